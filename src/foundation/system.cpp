#include "foundation/system.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/text.h"

extern char** environ;

namespace fs = std::filesystem;

std::wstring getModuleFolder() {
    std::wstring folder = plat::programFolder();
    // The program file sits below the folder: cut any final separator so callers can append "\".
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

std::wstring folderFilePath(std::wstring_view folder, std::wstring_view fileName) {
    std::wstring path = folder.empty() ? getModuleFolder() : std::wstring(folder);
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += fileName;
    return path;
}

std::wstring getEnvVariable(std::wstring_view name) {
    if (name.empty() || name.find(L'=') != std::wstring_view::npos) return {};
    std::string key = plat::toUtf8(name);
    if (const char* v = std::getenv(key.c_str())) return plat::fromUtf8(v);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && plat::iequals(entry.substr(0, eq), key))
            return plat::fromUtf8(entry.substr(eq + 1));
    }
    return {};
}

namespace {

// The file name of the executable a process runs, or empty when it cannot be read (a kernel
// thread, a process that already exited).
std::string processExeName(const fs::path& procDir) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(procDir / "exe", ec);
    if (ec) return {};
    std::string name = exe.filename().string();
    // A program rebuilt while it runs still runs: its link names the replaced file.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
        name.resize(name.size() - kDeleted.size());
    return name;
}

bool isPid(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool isProcessRunning(std::wstring_view exeName) {
    if (exeName.empty()) return false;
    std::string want = plat::toUtf8(exeName);
    std::error_code ec;
    // Processes come and go during the walk: step with error codes, never throw.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& dir = it->path();
        if (!isPid(dir.filename().string())) continue;
        std::string name = processExeName(dir);
        if (name.empty()) continue;
        if (plat::iequals(std::string_view(name), std::string_view(want))) return true;
        if (want.size() == name.size() + 4 &&
            plat::iequals(std::string_view(want).substr(0, name.size()), name) &&
            plat::iequals(std::string_view(want).substr(name.size()), std::string_view(".exe")))
            return true;
    }
    return false;
}
