/*
 * Gathers the helpers for registry paths, list and path splitting, name checks, child processes
 * and folder removal. Most hand their result back through a reference argument and return 0 or an
 * error code, while the clean-up and copy functions log or ignore failures and return 0. The
 * functions keep no state between calls and reach the system through the platform layer. The
 * recursive delete is the most delicate part: it must sort out symbolic links before it enters a
 * folder.
 */
#include "foundation/utils.h"

#include <optional>
#include <set>
#include <string_view>

#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kErrEmptyList = 12;
constexpr std::uint32_t kErrTooLong = 206;
constexpr std::uint32_t kErrBufferTooSmall = 122;

// Returns a view into s, so the characters behind s must outlive the result; splitList copies each
// item into its list at once.
std::wstring_view trimmed(std::wstring_view s) {
    constexpr std::wstring_view blanks = L" \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    // A text of blanks only ends here; going on would call substr with npos, which throws.
    if (b == std::wstring_view::npos) return {};
    std::size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool forbiddenNameChar(wchar_t c) {
    // Control characters are refused too: a NUL or a tab in a node name would reach paths.
    if (c < 0x20 || c == 0x7F || c >= 0x80) return true;
    // Of printable ASCII this leaves letters, digits and % & - . _ ` as allowed. The dot is
    // allowed, which is why isValidNameChars refuses "." and ".." as whole names.
    return std::wstring_view(L"~!@#$^*()=+[]{}\\|;:'\",<>/? ").find(c) != std::wstring_view::npos;
}

// A drive root already ends with a backslash, so "C:\" and "a" give "C:\a" and not a doubled
// separator.
std::wstring childPath(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

// Symbolic links are never followed: the walk deletes the link and leaves its target alone.
bool isSymbolicLink(const std::wstring& path) { return plat::isSymbolicLink(path); }

// Names of the symbolic links in a folder, dangling ones included (the folder listing skips them);
// nullopt when they cannot be listed.
std::optional<std::set<std::wstring, plat::ILess>> symbolicLinksIn(const std::wstring& folder) {
    std::vector<std::wstring> links;
    if (plat::listSymbolicLinks(folder, links) != 0) return std::nullopt;
    return std::set<std::wstring, plat::ILess>(links.begin(), links.end());
}

constexpr const wchar_t* kCleanUpName = L"HostCleanUp::deleteFilesRecursive";

// The line argument is a log format that must take exactly one %s, the path. Failure is only
// logged, so one stubborn file does not stop the walk over the others.
void deleteOneFile(const std::wstring& path, const wchar_t* line, bool link) {
    MIREL_LOG_IN(kCleanUpName, kDbgInfo, line, path);
    // A file left read-only fails the delete below, which is logged.
    if (!link) (void)plat::setAttributes(path, plat::kAttrNormal);
    if (std::uint32_t rc = plat::deleteFile(path))
        MIREL_LOG_IN(kCleanUpName, kDbgInfo, L"Delete file failed for %s with errorCode=%0x", path,
                     rc);
}

}  // namespace

// Writes path only on success; on an error the caller's string keeps its old value. The
// Wow6432Node part needs is64BitNode 1 and isLocal other than 1. With kind 1, isLocal 0 and
// is64BitNode 1 the result is SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall, and
// subPath is not used.
std::uint32_t getProductRegistryPath(const wchar_t* subPath, std::wstring& path, int isLocal,
                                     int is64BitNode, int kind) {
    std::wstring out = L"SOFTWARE";
    if (is64BitNode == 1 && isLocal != 1) out += L"\\Wow6432Node";
    if (kind == 1) {
        out += L"\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    } else {
        out += L"\\Calvory\\Mirel";
        if (subPath && *subPath) {
            out += L'\\';
            out += subPath;
        }
    }
    // Counted in UTF-16 units, since wchar_t is wider on some platforms. A length equal to the
    // limit is refused as well, which leaves room for a terminator in an array of
    // kProductPathChars.
    if (plat::utf16Length(out) >= kProductPathChars) return kErrBufferTooSmall;
    path = std::move(out);
    return 0;
}

std::wstring nodeInstallerLanguage(std::wstring masterValue) {
    if (masterValue.empty()) masterValue = L"1033";
    return masterValue;
}

std::uint32_t getRegistryAccessCode(bool, plat::REGSAM& access) {
    access = plat::KEY_ALL_ACCESS;
    return 0;
}

bool isWow64() { return plat::isWow64Process(); }

namespace {

// The remainder as the log shows it: its start only, so a list of thousands of entries logs in
// linear time rather than the whole remainder once per entry.
std::wstring_view logged(std::wstring_view rest) {
    constexpr std::size_t kShown = 200;
    return rest.size() > kShown ? rest.substr(0, kShown) : rest;
}

}  // namespace

// Appends the trimmed, non-empty items to list without clearing it. "a, ,b," with a comma gives a
// and b: the blank item is dropped, and the empty remainder after the last comma ends the loop
// with 0. Only a wholly empty text returns kErrEmptyList; a text of blanks returns 0 and adds
// nothing.
int splitList(const std::wstring& text, std::vector<std::wstring>& list, wchar_t separator) {
    TRACE_SCOPE(L"splitList");
    // This view points into text, so text must not be an element of list: growing the vector could
    // move the characters away.
    std::wstring_view rest(text);
    for (bool first = true;; first = false) {
        if (rest.empty()) {
            // An empty remainder after a separator is no failure.
            MIREL_LOG(first ? kDbgError : kDbgInfo, L"Key is empty.");
            return first ? int(kErrEmptyList) : 0;
        }
        MIREL_LOG(kDbgInfo, L"Parsing key = %s.\n", logged(rest));
        // One quote is taken off each end of the remainder, again in every round. Quotes do not
        // protect separators: "a,b" written inside quotes still becomes the two items a and b.
        if (rest.front() == L'"') rest.remove_prefix(1);
        // Tested for emptiness again because a remainder of a single quote is used up by the line
        // above, and back() needs a character.
        if (!rest.empty() && rest.back() == L'"') rest.remove_suffix(1);
        MIREL_LOG(kDbgInfo, L"Parsing key = %s.\n", logged(rest));

        std::size_t at = rest.find(separator);
        if (at == std::wstring_view::npos) {
            std::wstring_view item = trimmed(rest);
            if (!item.empty()) {
                MIREL_LOG(kDbgInfo, L"No separator found, Only one key.\n");
                MIREL_LOG(kDbgInfo, L"key:\n");
                list.emplace_back(item);
            }
            return 0;
        }
        std::wstring_view item = trimmed(rest.substr(0, at));
        if (!item.empty()) list.emplace_back(item);
        rest.remove_prefix(at + 1);
    }
}

// Conversion goes through wideToInt, so "7x" becomes 7 and an item without leading digits becomes
// 0; neither changes the return code. Blank items add no number, so positions can shift against
// the text.
int splitIntList(const std::wstring& text, std::vector<int>& list, wchar_t separator) {
    std::vector<std::wstring> items;
    int rc = splitList(text, items, separator);
    for (const auto& item : items) list.push_back(wideToInt(item));
    return rc;
}

// Without a dot anywhere, the whole path counts as a folder and fileName keeps what the caller had
// in it. Otherwise the last backslash is the cut and belongs to neither part: "C:\a\b.txt" gives
// "C:\a" and "b.txt".
int splitPath(const std::wstring& path, std::wstring& folder, std::wstring& fileName) {
    if (path.find(L'.') == std::wstring::npos) {
        folder = path;
        return 0;
    }
    std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) {
        folder.clear();
        fileName = path;
    } else {
        folder = path.substr(0, cut);
        fileName = path.substr(cut + 1);
    }
    return 0;
}

// Needs no dot, unlike splitPath: "C:\a\b" gives "b", and a path ending with a backslash gives an
// empty name.
int getFileName(const std::wstring& path, std::wstring& fileName) {
    std::size_t cut = path.rfind(L'\\');
    fileName = cut == std::wstring::npos ? path : path.substr(cut + 1);
    return 0;
}

void getModuleDirectory(std::wstring& folder) { folder = getModuleFolder(); }

// Keeps the part before the first dot, so "node.domain" becomes "node"; a name without a dot stays
// whole.
int getLocalHostName(std::wstring& name) {
    name = plat::computerFqn();
    std::size_t dot = name.find(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return 0;
}

std::uint16_t getSystemLanguageId() { return plat::systemLanguageId(); }

std::wstring stringToUpper(const std::wstring& text) { return plat::toUpperAscii(text); }

// An empty name passes, as the loop then finds nothing to refuse; a caller that needs a name must
// test for that itself.
bool isValidNameChars(const std::wstring& name) {
    TRACE_SCOPE(L"isValidNameChars");
    MIREL_LOG(kDbgInfo, L"copied key to tchar[%s]\n", name);
    MIREL_LOG(kDbgInfo, L"Key len is [%d]\n", int(name.size()));
    if (name == L"." || name == L"..") {
        MIREL_LOG(kDbgInfo, L"The name [%s] is not a valid name.\n", name);
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        MIREL_LOG(kDbgInfo, L"the char [%d] is [%c]\n", int(i), c);
        if (forbiddenNameChar(c)) {
            MIREL_LOG(kDbgInfo, L"Found a new line or none ascii char [%c], error return.\n", c);
            return false;
        }
    }
    return true;
}

// Type 1 leaves folder untouched. The named types replace it, so 3 gives "RollupPatches\", while
// any other type only appends a backslash to what the caller passed in.
int getSolutionTypeFolder(std::wstring& folder, int type) {
    switch (type) {
        case 1:
            return 0;
        case 3:
            folder = L"RollupPatches";
            break;
        case 4:
            folder = L"MaintenancePacks";
            break;
        case 5:
            folder = L"HotFixes";
            break;
        case 6:
            folder = L"AddOns";
            break;
        default:
            break;
    }
    folder += L'\\';
    return 0;
}

// One return value carries the refusal, the start error, the timeout and the child's own exit
// code, so a caller cannot tell from the number alone which it was. The unnamed bool has no
// effect.
std::uint32_t runProcessAndWait(const std::wstring& commandLine, bool wait, bool,
                                std::uint32_t timeoutMs) {
    // A cut command line could run something else than asked: refuse it.
    if (plat::utf16Length(commandLine) > kMaxCommandLine) return kErrTooLong;
    plat::Process child;
    plat::SpawnOptions options;
    options.newProcessGroup = true;
    if (std::uint32_t rc = child.start(commandLine, options)) return rc;
    // With wait false the child is not waited for, and exitCode is read right after the start. Of
    // the results of wait only the timeout is handled here; after any other the exit code is the
    // answer.
    if (wait && child.wait(timeoutMs) == plat::kErrWaitTimeout) {
        (void)child.kill();  // the timeout is the answer; a child that ended needs no kill
        return plat::kErrWaitTimeout;
    }
    return child.exitCode();
}

bool IsConsoleLogin() {
    TRACE_SCOPE(L"IsConsoleLogin");
    // The console and services session is 0; a remote-desktop logon has its own.
    const std::uint32_t consoleSession = 0;
    const std::uint32_t processSession = plat::currentSessionId();
    MIREL_LOG(kDbgInfo, L"dwordConsoleLogin Session id is %x", consoleSession);
    MIREL_LOG(kDbgInfo, L"Session id is %x", processSession);
    // Compares with a literal 0, while consoleSession feeds only the log; change both together or
    // the log will contradict the result.
    return processSession == 0;
}

std::uint32_t GetConsoleHostLogFileLocation(std::wstring& folder) {
    TRACE_SCOPE(L"GetConsoleHostLogFileLocation");
    plat::REGSAM access = plat::KEY_ALL_ACCESS;
    if (std::uint32_t rc = getRegistryAccessCode(isWow64(), access)) {
        MIREL_LOG(kDbgError,
                  L"Failed to get registry access code, default to 32 bit registry. Error code "
                  L"'%0x'",
                  rc);
        access = plat::KEY_ALL_ACCESS;
    }
    std::wstring keyPath;
    // isLocal 1 leaves out Wow6432Node and the empty subPath adds nothing, so LogPath is read from
    // the product's own key.
    getProductRegistryPath(L"", keyPath, 1, 0, 0);
    wchar_t buffer[kProductPathChars] = {};
    RegistryAccess reg;
    std::uint32_t rc = reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, keyPath.c_str(), L"LogPath",
                                              buffer, kProductPathChars, access);
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Reg_ReadStringItem(...) failed with error code: '%0x'", rc);
        return rc;
    }
    // Registry strings can be stored without a terminator, and the assignment below reads up to
    // the first NUL; this bounds it to the array.
    buffer[kProductPathChars - 1] = 0;
    folder = buffer;
    MIREL_LOG(kDbgInfo, L"The log file location is: [%s]", folder);
    return 0;
}

// Everyone (S-1-1-0) gets read rights, the built-in Administrators (S-1-5-32-544) and the local
// system account (S-1-5-18) get full rights. Kind 2 uses registry key rights, any other kind file
// rights. The list is cleared first, so a reused attributes object does not collect entries.
void createDaclSecurityDescriptorEx(plat::SecurityAttributes& attributes, int kind) {
    const bool key = kind == 2;
    const std::uint32_t readRights = key ? plat::KEY_READ : 0x1200A9u;        // read and execute
    const std::uint32_t fullRights = key ? plat::KEY_ALL_ACCESS : 0x1F01FFu;  // full control
    attributes.length = 12;
    attributes.inheritHandle = false;
    attributes.dacl.clear();
    attributes.dacl.push_back({L"S-1-1-0", plat::TRUSTEE_IS_WELL_KNOWN_GROUP, readRights});
    attributes.dacl.push_back({L"S-1-5-32-544", plat::TRUSTEE_IS_GROUP, fullRights});
    attributes.dacl.push_back({L"S-1-5-18", plat::TRUSTEE_IS_GROUP, fullRights});
}

// Removes a file, a link or a whole folder tree, depth first. The result is 0 whatever happens, so
// a caller that must know whether the path is gone has to check it afterwards.
int HostCleanUp::deleteFilesRecursive(const std::wstring& path) {
    TRACE_SCOPE(kCleanUpName);
    if (path.empty()) return 0;

    std::uint32_t attrs = plat::kInvalidAttributes;
    std::uint32_t rc = plat::getAttributes(path, attrs);
    const bool link = isSymbolicLink(path);
    // The link test comes first, because a link to a folder may carry the directory attribute and
    // its target's contents would then be deleted. A path that is no link and whose attributes
    // cannot be read goes on as a folder, where failures are logged.
    if (link || (rc == 0 && !(attrs & plat::kAttrDirectory))) {
        deleteOneFile(path, L"Deleting file %s", link);
        return 0;
    }

    std::vector<plat::DirEntry> entries;
    if (std::uint32_t err = plat::listDirectory(path, entries))
        MIREL_LOG(kDbgInfo, L"List dir failed for %s with errorCode=%0x", path, err);
    auto linksRead = symbolicLinksIn(path);
    // Without the links known, a link to a folder would be walked into: walk into nothing.
    if (!linksRead) entries.clear();
    auto links = linksRead.value_or(std::set<std::wstring, plat::ILess>{});
    for (const auto& e : entries) {
        std::wstring child = childPath(path, e.name);
        // Must stay ahead of the directory test, for the same reason as at the top of the
        // function.
        if (links.count(e.name)) {
            deleteOneFile(child, L"Deleting file %s ", true);
            // Erased once handled, so that what remains after the loop is just the links the
            // listing did not return, such as dangling ones.
            links.erase(e.name);
        } else if (e.attrs & plat::kAttrDirectory) {
            // A folder left read-only fails its removal, which is logged.
            (void)plat::setAttributes(child, plat::kAttrNormal);
            deleteFilesRecursive(child);
        } else {
            deleteOneFile(child, L"Deleting file %s ", false);
        }
    }
    // Has to run before the removal below, as a folder that still holds a link is not empty.
    for (const auto& name : links) deleteOneFile(childPath(path, name), L"Deleting file %s ", true);

    MIREL_LOG(kDbgInfo, L"RemoveDirectory dir %s", path);
    if (std::uint32_t err = plat::removeDirectory(path))
        MIREL_LOG(kDbgInfo, L"Delete dir failed for %s with errorCode=%0x", path, err);
    return 0;
}

// The attributes are set even after a failed copy, so an older target left in place gets them too.
// The result is 0 either way; a caller that depends on the copy must check the target.
int copyFileNormal(const std::wstring& source, const std::wstring& target) {
    // A failed copy is ignored, as this function promises: the target keeps what it had.
    (void)plat::copyFile(source, target, false);
    (void)plat::setAttributes(target, plat::kAttrArchive);  // best effort, as the copy
    return 0;
}

bool fileExists(const std::wstring& folder, const std::wstring& fileName) {
    std::wstring path = folder.empty() ? fileName : folder + L"\\" + fileName;
    plat::File file;
    // Full sharing, so a package another run is copying or reading is not taken for missing; a
    // holder that denies even that still proves the file is there.
    const std::uint32_t rc = file.open(path, plat::kAccessRead,
                                       plat::kShareRead | plat::kShareWrite | plat::kShareDelete,
                                       plat::Disposition::OpenExisting);
    // Any other open error counts as missing, whereas pathExists counts unlisted errors as
    // present.
    return rc == 0 || rc == plat::kErrSharingViolation;
}

bool pathExists(const std::wstring& path) {
    if (path.empty()) return false;
    std::uint32_t attrs = 0;
    // Only these four codes mean the path is missing; success and every other error give true.
    switch (plat::getAttributes(path, attrs)) {
        case 2:
        case 3:
        case 53:
        case 67:
            return false;
        default:
            return true;
    }
}

// Cuts from the left, so that the four parts joined in order give the path again:
// "C:\a.b\x.tar.gz" becomes "C:", "\a.b\", "x.tar" and ".gz". The folder goes before the dot is
// looked for, or the dot in "a.b" would start the extension of a file without one.
WindowsPathParts splitWindowsPath(std::wstring_view path) {
    WindowsPathParts parts;
    if (path.size() >= 2 && path[1] == L':') {
        parts.drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) {
        parts.folder = path.substr(0, slash + 1);
        path.remove_prefix(slash + 1);
    }
    const std::size_t dot = path.rfind(L'.');
    // Without a dot, dot is npos and substr takes the whole rest as the name; for ".txt" the name
    // is empty and the extension is ".txt".
    parts.name = path.substr(0, dot);
    if (dot != std::wstring_view::npos) parts.extension = path.substr(dot);
    return parts;
}
