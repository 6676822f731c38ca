#include "platform/paths.h"

#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/sim/node.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Characters Windows refuses in a file name.
bool validComponent(std::wstring_view c) {
    for (wchar_t ch : c)
        if (ch < 32 || ch == L'<' || ch == L'>' || ch == L':' || ch == L'"' || ch == L'|' ||
            ch == L'?' || ch == L'*')
            return false;
    return true;
}

// Splits the rest of a Windows path into components, dropping "." and applying ".." lexically
// as Windows does. Returns 3 when ".." would climb above the drive root, 123 for a bad name.
std::uint32_t splitRest(std::wstring_view rest, std::vector<std::wstring_view>& parts) {
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !isSep(rest[j])) ++j;
        std::wstring_view c = rest.substr(i, j - i);
        i = j;
        if (c.empty() || c == L".") continue;
        if (c == L"..") {
            if (parts.empty()) return kErrPathNotFound;
            parts.pop_back();
            continue;
        }
        if (!validComponent(c)) return kErrInvalidName;
        parts.push_back(c);
    }
    return kOk;
}

// Appends the components to base, resolving existing levels case-insensitively; once a level
// does not exist the rest keeps the spelling given.
fs::path resolveUnder(fs::path base, const std::vector<std::wstring_view>& parts) {
    bool exists = true;
    for (auto c : parts) {
        std::string name = toUtf8(c);
        if (exists) {
            fs::path found;
            if (findEntryIgnoringCase(base, name, found)) {
                base = std::move(found);
                continue;
            }
            exists = false;
        }
        base /= name;
    }
    return base;
}

// The drive folder of a node, or an empty path when the node has no such drive.
fs::path driveDir(const fs::path& nodeDir, wchar_t letter) {
    fs::path drives = nodeDir / "drives";
    fs::path found;
    std::error_code ec;
    if (findEntryIgnoringCase(drives, std::string(1, char(upperAscii(letter))), found) &&
        fs::is_directory(found, ec))
        return found;
    return {};
}

std::uint32_t mapDrive(const fs::path& nodeDir, std::wstring_view nodeName, wchar_t letter,
                       std::wstring_view rest, std::uint32_t noDrive, MappedPath& out) {
    std::vector<std::wstring_view> parts;
    if (std::uint32_t rc = splitRest(rest, parts)) return rc;
    fs::path drive = driveDir(nodeDir, letter);
    if (drive.empty()) return noDrive;
    out.host = resolveUnder(std::move(drive), parts);
    out.nodeDir = nodeDir;
    out.node = nodeName;
    out.drive = upperAscii(letter);
    return kOk;
}

std::uint32_t mapUnc(std::wstring_view p, MappedPath& out) {
    // p starts after the leading "\\".
    std::size_t s = 0;
    while (s < p.size() && !isSep(p[s])) ++s;
    std::wstring_view server = p.substr(0, s);
    if (server.empty()) return kErrBadNetPath;
    if (!haveSim()) return kErrBadNetPath;
    auto dir = resolveNodeDir(server);
    if (!dir) return kErrBadNetPath;
    auto info = nodeInfoAt(*dir);
    if (!info || !info->online) return kErrBadNetPath;
    if (info->refuses(simUser())) return kErrAccessDenied;
    std::wstring_view rest = p.substr(s);
    while (!rest.empty() && isSep(rest.front())) rest.remove_prefix(1);
    std::size_t e = 0;
    while (e < rest.size() && !isSep(rest[e])) ++e;
    std::wstring_view share = rest.substr(0, e);
    rest.remove_prefix(e);
    if (share.size() != 2 || !isLetter(share[0]) || share[1] != L'$') return kErrBadNetName;
    return mapDrive(*dir, fromUtf8(dir->filename().string()), share[0], rest, kErrBadNetName, out);
}

bool underPrefix(const fs::path& p, const fs::path& prefix, fs::path& rest) {
    auto pi = p.begin();
    for (auto qi = prefix.begin(); qi != prefix.end(); ++qi, ++pi) {
        if (qi->empty()) continue;  // trailing separator of the prefix
        if (pi == p.end() || *pi != *qi) return false;
    }
    rest.clear();
    for (; pi != p.end(); ++pi) rest /= *pi;
    return true;
}

}  // namespace

bool findEntryIgnoringCase(const fs::path& dir, const std::string& name, fs::path& out) {
    std::error_code ec;
    fs::path exact = dir / name;
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) {
        out = std::move(exact);
        return true;
    }
    // Step with error codes: an entry may vanish during the walk.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (iequals(it->path().filename().string(), name)) {
            out = it->path();
            return true;
        }
    }
    return false;
}

std::uint32_t mapPath(std::wstring_view path, MappedPath& out) {
    out = MappedPath{};
    // The long-path prefixes name the same files.
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        path.remove_prefix(8);
        return mapUnc(path, out);
    }
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) path.remove_prefix(4);
    if (path.size() >= 2 && path[0] == L'\\' && isSep(path[1])) return mapUnc(path.substr(2), out);
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == L':') {
        if (!haveSim()) return kErrPathNotFound;
        try {
            fs::path nodeDir = currentNodeDir();
            return mapDrive(nodeDir, fromUtf8(nodeDir.filename().string()), path[0], path.substr(2),
                            kErrPathNotFound, out);
        } catch (const SimError&) {
            return kErrPathNotFound;
        }
    }
    std::string host = toUtf8(path);
    for (char& c : host)
        if (c == '\\') c = '/';
    out.host = fs::path(host);
    return kOk;
}

fs::path hostPath(std::wstring_view path) {
    MappedPath m;
    return mapPath(path, m) == kOk ? std::move(m.host) : fs::path();
}

std::wstring toWindowsPath(const fs::path& host) {
    std::error_code ec;
    fs::path abs = fs::absolute(host, ec);
    if (ec) abs = host;
    abs = abs.lexically_normal();
    if (!haveSim()) return fromUtf8(host.string());
    try {
        fs::path nodes = fs::absolute(simRoot() / "nodes", ec).lexically_normal();
        fs::path rest;
        bool under = underPrefix(abs, nodes, rest);
        if (!under) {
            // The domain may be reached through a symbolic link (a temporary folder).
            fs::path canonNodes = fs::weakly_canonical(nodes, ec);
            fs::path canonAbs = fs::weakly_canonical(abs, ec);
            under = !ec && underPrefix(canonAbs, canonNodes, rest);
        }
        if (under) {
            std::vector<fs::path> parts(rest.begin(), rest.end());
            if (parts.size() >= 3 && parts[1] == "drives" && parts[2].string().size() == 1 &&
                isLetter(wchar_t(parts[2].string()[0]))) {
                std::wstring node = fromUtf8(parts[0].string());
                wchar_t letter = upperAscii(wchar_t(parts[2].string()[0]));
                std::wstring out;
                if (iequals(node, currentNode())) {
                    out = std::wstring(1, letter) + L":\\";
                } else {
                    out = L"\\\\" + node + L"\\" + letter + L"$\\";
                }
                for (std::size_t i = 3; i < parts.size(); ++i) {
                    if (parts[i].empty()) continue;
                    if (out.back() != L'\\') out += L'\\';
                    out += fromUtf8(parts[i].string());
                }
                return out;
            }
        }
    } catch (const SimError&) {
    }
    return fromUtf8(host.string());
}

std::wstring programFolder() { return toWindowsPath(programDirHost()); }
std::wstring programFile() { return toWindowsPath(programFileHost()); }
std::wstring currentFolder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::wstring() : toWindowsPath(cwd);
}

std::uint32_t GetCurrentDirectory(std::wstring& out) {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) return fromErrno(ec.value());
    out = toWindowsPath(here);
    return 0;
}

}  // namespace plat
