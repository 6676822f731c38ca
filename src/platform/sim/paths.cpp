#include "platform/paths.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/sim/node.h"
#include "platform/system.h"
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

bool within(const fs::path& p, const fs::path& folder) {
    fs::path rest;
    return !folder.empty() && underPrefix(p, folder, rest);
}

bool isNodePath(std::wstring_view p) {
    return (p.size() >= 2 && isLetter(p[0]) && p[1] == L':') ||
           (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\');
}

// The program's folder on the host, absolute and without "." or "..": with a domain the one host
// folder a path may name besides those the user handed (programs run from the build tree).
fs::path programFolderHost() {
    std::error_code ec;
    fs::path dir = fs::absolute(programDirHost(), ec);
    return ec ? fs::path() : dir.lexically_normal();
}

// Host paths the user handed this program on its command line (commandLinePath), and host
// folders a test binary opened to its own process (openHostFolderForTests).
std::mutex g_handedMutex;
std::vector<std::string>& handedPaths() {
    static auto* paths = new std::vector<std::string>;  // threads may outlive main
    return *paths;
}
std::vector<fs::path>& testFolders() {
    static auto* folders = new std::vector<fs::path>;
    return *folders;
}

// A handed path, or the temporary file the platform writes beside one before it renames it into
// place ("<path>.<pid>.<hex>.tmp"); a path within a folder a test opened.
bool handed(const fs::path& path) {
    const std::string& p = path.native();
    std::lock_guard lock(g_handedMutex);
    for (const std::string& h : handedPaths())
        if (p == h || (p.size() > h.size() + 5 && p.starts_with(h) && p[h.size()] == '.' &&
                       p.ends_with(".tmp") && p.find('/', h.size()) == std::string::npos))
            return true;
    for (const fs::path& folder : testFolders())
        if (within(path, folder)) return true;
    return false;
}

// The arguments of this process's own command line, as the operating system keeps them.
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t i = 0; i < all.size();) {
        const std::size_t end = all.find('\0', i);
        args.push_back(all.substr(i, end == std::string::npos ? end : end - i));
        i = end == std::string::npos ? all.size() : end + 1;
    }
    return args;
}

// The process's working folder on the node: the host working folder when it lies on a drive of a
// node (in Windows form) or within the program's folder (a host folder when the program runs from
// the build tree), else the program's folder. Exactly one of the two is set.
struct WorkingFolder {
    std::wstring node;
    fs::path host;
};

WorkingFolder workingFolder(const fs::path& program) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        std::wstring w = toWindowsPath(cwd);
        if (isNodePath(w)) return {std::move(w), {}};
        if (within(cwd.lexically_normal(), program)) return {{}, cwd.lexically_normal()};
    }
    std::wstring w = toWindowsPath(program);
    if (isNodePath(w)) return {std::move(w), {}};
    return {{}, program};
}

// The root of the working folder's drive ("C:", "\\NODE\C$"); the system drive when the working
// folder is the program's folder on the host.
std::wstring workingDrive(const WorkingFolder& wf) {
    if (wf.node.empty()) return windowsFolder().substr(0, 2);
    if (wf.node[1] == L':') return wf.node.substr(0, 2);
    const std::size_t server = wf.node.find(L'\\', 2);
    return wf.node.substr(0,
                          server == std::wstring::npos ? server : wf.node.find(L'\\', server + 1));
}

// With a domain, a path that is neither a drive nor a share path resolves on the node: a host
// path only when it lies in the program's folder or was handed on the command line; a rooted one
// ("\Temp\x", "/etc/hostname") on the drive of the working folder; a relative one below the
// working folder.
std::uint32_t mapOnNode(std::wstring_view path, MappedPath& out) {
    std::string host = toUtf8(path);
    for (char& c : host)
        if (c == '\\') c = '/';
    const fs::path given(host);
    const fs::path program = programFolderHost();
    if (given.is_absolute()) {
        fs::path normal = given.lexically_normal();
        if (within(normal, program) || handed(normal)) {
            out.host = std::move(normal);
            return kOk;
        }
        // A file of a node's drive named by its host path is that drive's file, reached as its
        // share path is (the node's checks apply).
        if (const std::wstring onNode = toWindowsPath(normal); isNodePath(onNode))
            return mapPath(onNode, out);
        const std::wstring drive = workingDrive(workingFolder(program));
        if (!isNodePath(drive)) return kErrPathNotFound;
        return mapPath(drive + std::wstring(path), out);
    }
    const WorkingFolder wf = workingFolder(program);
    if (!wf.node.empty()) return mapPath(wf.node + L"\\" + std::wstring(path), out);
    fs::path joined = (wf.host / given).lexically_normal();
    // ".." above the program's folder, as above a drive's root.
    if (!within(joined, program)) return kErrPathNotFound;
    out.host = std::move(joined);
    return kOk;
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
    if (path.empty()) return kErrPathNotFound;
    if (haveSim()) {
        try {
            return mapOnNode(path, out);
        } catch (const SimError&) {
            return kErrPathNotFound;
        }
    }
    // Without a domain the programs run from the build tree: a path is the host's.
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
    std::wstring out;
    return GetCurrentDirectory(out) == 0 ? out : std::wstring();
}

std::uint32_t GetCurrentDirectory(std::wstring& out) {
    if (haveSim()) {
        try {
            WorkingFolder wf = workingFolder(programFolderHost());
            out = wf.node.empty() ? fromUtf8(wf.host.string()) : std::move(wf.node);
            return 0;
        } catch (const SimError&) {
            return kErrPathNotFound;
        }
    }
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) return fromErrno(ec.value());
    out = toWindowsPath(here);
    return 0;
}

void openHostFolderForTests(const fs::path& folder) {
    std::error_code ec;
    fs::path abs = fs::absolute(folder, ec);
    if (ec || folder.empty()) return;
    std::lock_guard lock(g_handedMutex);
    testFolders().push_back(abs.lexically_normal());
}

std::uint32_t commandLinePath(std::wstring_view argument, std::wstring& path) {
    path.clear();
    if (argument.empty()) return kErrInvalidParameter;
    if (!haveSim() || isNodePath(argument)) {
        path = argument;
        return 0;
    }
    const std::string given = toUtf8(argument);
    const std::vector<std::string> args = processArguments();
    // The first is the program itself.
    if (args.size() < 2 || std::find(args.begin() + 1, args.end(), given) == args.end())
        return kErrInvalidParameter;
    std::error_code ec;
    const fs::path host = fs::absolute(fs::path(given), ec).lexically_normal();
    if (ec) return kErrInvalidParameter;
    {
        std::lock_guard lock(g_handedMutex);
        handedPaths().push_back(host.string());
    }
    path = fromUtf8(host.string());
    return 0;
}

}  // namespace plat
