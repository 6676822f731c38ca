#include "analysis/package_code.h"

#include "platform/conf.h"
#include "platform/files.h"
#include "platform/text.h"

namespace package_code {

namespace {
// Package files are small text files; anything larger is not a package this build can read.
constexpr std::size_t kMaxPackageBytes = 1 << 20;
constexpr std::uint32_t kErrFileNotFound = 2;
constexpr std::uint32_t kErrBadPackage = 1620;
}  // namespace

std::uint32_t read(const std::wstring& packagePath, std::wstring& code) {
    code.clear();
    std::string bytes;
    if (plat::readFile(packagePath, bytes) != 0) return kErrFileNotFound;
    if (bytes.size() > kMaxPackageBytes) return kErrBadPackage;
    const auto conf = plat::Conf::parse(bytes);
    if (!conf) return kErrBadPackage;
    const std::string* v = conf->top().get("product_code");
    if (!v || v->empty()) return kErrBadPackage;
    code = plat::fromUtf8(*v);
    return 0;
}

}  // namespace package_code
