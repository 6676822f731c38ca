#include "analysis/package_code.h"

#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

namespace package_code {

namespace {
// Package files are small text files; anything larger is not a package this build can read.
constexpr std::size_t kMaxPackageBytes = 1 << 20;
constexpr std::uint32_t kErrFileNotFound = 2;
constexpr std::uint32_t kErrBadPackage = 1620;

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}
}  // namespace

std::uint32_t read(const std::wstring& packagePath, std::wstring& code) {
    code.clear();
    std::string bytes;
    if (plat::readFile(packagePath, bytes) != 0) return kErrFileNotFound;
    if (bytes.size() > kMaxPackageBytes) return kErrBadPackage;
    // "key = value" lines; the first product_code line names the product.
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "product_code") continue;
        const std::string_view value = trim(line.substr(eq + 1));
        if (value.empty()) return kErrBadPackage;
        code = plat::fromUtf8(value);
        return 0;
    }
    return kErrBadPackage;
}

}  // namespace package_code
