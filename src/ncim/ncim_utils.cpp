/*
 * Implements helpers for texts, paths, folders, computer names and property values on top of the
 * platform layer. File operations return system error codes, with 0 for success. The path checks
 * build on one another: a path is split into names that go through the file name check, and the
 * well-formed check adds the demand for a drive or a server and share. Folder creation tests the
 * form of its path itself and does not use those checks.
 */
#include "ncim/ncim_utils.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// '*' any run, '?' one character; ASCII letters compare folded.
bool wildcardMatch(std::wstring_view pattern, std::wstring_view name) {
    // starP and starN remember the last '*' and where its run ends in name. On a mismatch the run
    // grows by one character and matching resumes after the star. With "*b" and "abab" the b at
    // index 1 matches first but leaves "ab" over, so the run grows until the b at index 3 ends the
    // name.
    std::size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == L'?' || plat::foldAscii(pattern[p]) == plat::foldAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// Puts in a backslash unconditionally, so a folder that already ends in one would get two; the
// tree deletion strips a trailing one before it calls this.
std::wstring join(std::wstring_view folder, std::wstring_view name) {
    std::wstring out(folder);
    out += L'\\';
    out += name;
    return out;
}

// The profile folder of the current user on this node, by the layout of its Windows version.
std::wstring profileFolder(bool& newLayout) {
    std::wstring user = plat::currentUser();
    // The user may come as DOMAIN\name; only the part after the last backslash names the profile
    // folder.
    std::size_t slash = user.rfind(L'\\');
    if (slash != std::wstring::npos) user.erase(0, slash + 1);
    // newLayout is not set on this path, so a caller must test the result for empty before it
    // relies on the flag.
    if (user.empty()) return {};
    std::wstring windows = plat::windowsFolder();
    std::wstring drive = windows.size() >= 2 && windows[1] == L':' ? windows.substr(0, 2) : L"C:";
    // Windows 6.0 and later keep profiles under \Users and call the documents folder Documents
    // instead of My Documents.
    newLayout = plat::osVersion().major >= 6;
    return drive + (newLayout ? L"\\Users\\" : L"\\Documents and Settings\\") + user;
}

}  // namespace

// ---- texts ----------------------------------------------------------------------------------

std::wstring NCIMIntToString(int value) { return std::to_wstring(value); }

std::wstring NCIMIntToHexString(std::uint32_t value) { return plat::wsprintf(L"%08x", value); }

std::wstring NCIMToUpper(std::wstring_view text) { return plat::toUpperAscii(text); }

bool NCIMStartsWith(std::wstring_view text, std::wstring_view prefix) {
    return !text.empty() && text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool NCIMEndsWith(std::wstring_view text, std::wstring_view suffix) {
    return !text.empty() && text.size() >= suffix.size() &&
           text.substr(text.size() - suffix.size()) == suffix;
}

bool NCIMStartsWithChar(std::wstring_view text, wchar_t c) {
    return !text.empty() && text.front() == c;
}

bool NCIMEndsWithChar(std::wstring_view text, wchar_t c) {
    return !text.empty() && text.back() == c;
}

void NCIMRemoveSuffix(std::wstring& text, std::wstring_view suffix) {
    if (NCIMEndsWith(text, suffix)) text.erase(text.size() - suffix.size());
}

void NCIMTrimRight(std::wstring& text) {
    // For a text of nothing but blanks the search gives npos, and the erase then starts at 0.
    std::size_t end = text.find_last_not_of(L" \r\n\t");
    text.erase(end == std::wstring::npos ? 0 : end + 1);
}

bool NCIMReadFigure(std::wstring_view t, std::uint64_t& value, std::uint64_t max) {
    while (!t.empty() && (t.front() == L' ' || t.front() == L'\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == L' ' || t.back() == L'\t')) t.remove_suffix(1);
    if (t.empty()) return false;
    std::uint64_t n = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return false;
        const std::uint64_t d = std::uint64_t(c - L'0');
        // Tests for overflow before the multiplication, as a wrapped result could not be told from
        // a valid one. With n at 1844674407370955161 a last digit of 5 gives exactly UINT64_MAX
        // and passes; for a 6 the bound drops to 1844674407370955160 and the text is refused.
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
    }
    if (n > max) return false;
    value = n;
    return true;
}

std::size_t NCIMToCRLF(std::wstring_view text, std::wstring& target) {
    target.reserve(target.size() + text.size() + text.size() / 16);
    for (wchar_t c : text) {
        // Dropping each CR and adding one before each LF turns both LF and CR LF into a single CR
        // LF, while a lone CR vanishes.
        if (c == L'\r') continue;
        if (c == L'\n') target += L'\r';
        target += c;
    }
    return text.size();
}

std::string NCIMToUTF8(std::wstring_view text) { return plat::toUtf8(text); }

std::wstring NCIMFromUTF8(const char* bytes) {
    return bytes ? plat::fromUtf8(bytes) : std::wstring();
}

std::wstring NCIMFromUTF8(std::string_view bytes) { return plat::fromUtf8(bytes); }

std::vector<std::wstring> NCIMFromUTF8List(const char* const* list) {
    std::vector<std::wstring> out;
    for (; list && *list; ++list) out.push_back(plat::fromUtf8(*list));
    return out;
}

const wchar_t* NCIMCharAt(const std::wstring& text, std::size_t index) {
    // An index equal to the length is accepted and points at the terminating null character;
    // beyond that the result is a null pointer.
    return index <= text.size() ? text.c_str() + index : nullptr;
}

bool NCIMHasNoDot(std::wstring_view name) { return name.find(L'.') == std::wstring_view::npos; }

std::wstring NCIMGetShortDomainName(std::wstring_view name) {
    return NCIMToUpper(name.substr(0, name.find(L'.')));
}

// ---- paths and files ------------------------------------------------------------------------

std::uint32_t NCIMCreateDirectoryPath(std::wstring_view path) {
    std::wstring p(path);
    // The loop below creates a folder at each backslash, so the closing one is needed for the last
    // folder. "C:" becomes a bare root this way, with nothing to create, and gives 0.
    if (p.empty() || p.back() != L'\\') p += L'\\';
    if (p.size() <= 2) return plat::kErrInvalidParameter;
    std::size_t start;
    if (isLetter(p[0]) && p[1] == L':' && p[2] == L'\\') {
        start = 3;
    } else if (p[0] == L'\\' && p[1] == L'\\') {
        std::size_t serverEnd = p.find(L'\\', 2);
        if (serverEnd == std::wstring::npos || serverEnd == 2) return plat::kErrInvalidParameter;
        std::size_t shareEnd = p.find(L'\\', serverEnd + 1);
        if (shareEnd == std::wstring::npos || shareEnd == serverEnd + 1)
            return plat::kErrInvalidParameter;
        // Creation starts after the share: for "\\N1\C$\a\b" the loop creates \\N1\C$\a, then
        // \\N1\C$\a\b, but not the share itself.
        start = shareEnd + 1;
    } else {
        return plat::kErrInvalidParameter;
    }
    for (std::size_t i = start; i < p.size(); ++i) {
        if (p[i] != L'\\') continue;
        std::uint32_t rc = plat::createDirectory(std::wstring_view(p).substr(0, i));
        if (rc != 0 && rc != plat::kErrAlreadyExists) return rc;
    }
    return 0;
}

std::uint32_t NCIMDeleteDirectoryTree(std::wstring_view folderIn) {
    std::wstring folder(folderIn);
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    std::uint32_t attrs = 0;
    if (std::uint32_t rc = plat::getAttributes(folder, attrs)) return rc;
    // Windows refuses to remove a read-only folder, so its mark goes first; it stays cleared if a
    // later step fails.
    if (attrs & plat::kAttrReadOnly) {
        if (std::uint32_t rc = plat::setAttributes(folder, attrs & ~plat::kAttrReadOnly)) return rc;
    }
    std::vector<plat::DirEntry> entries;
    if (std::uint32_t rc = plat::listDirectory(folder, entries)) return rc;
    // Files go before sub-folders, so a file that cannot be deleted ends the call while the
    // sub-folders are still untouched.
    for (const auto& e : entries) {
        if (e.attrs & plat::kAttrDirectory) continue;
        if (std::uint32_t rc = plat::deleteFile(join(folder, e.name))) return rc;
    }
    std::uint32_t sub = 0;
    for (const auto& e : entries) {
        if (!(e.attrs & plat::kAttrDirectory)) continue;
        sub = NCIMDeleteDirectoryTree(join(folder, e.name));
        if (sub) break;
    }
    // Tried even after a sub-folder failed. If that sub-folder is still there, this removal fails
    // in turn, and its error replaces the one from below; sub is returned only when the removal
    // succeeds.
    if (std::uint32_t rc = plat::removeDirectory(folder)) return rc;
    return sub;
}

std::uint32_t NCIMListDirectory(std::wstring_view folder, std::wstring_view pattern, bool files,
                                std::vector<std::wstring>& out) {
    std::vector<plat::DirEntry> entries;
    if (std::uint32_t rc = plat::listDirectory(folder, entries)) return rc;
    // "*.*" matches names without a dot as well.
    std::wstring pat(pattern == L"*.*" ? std::wstring_view(L"*") : pattern);
    // The system's search also finds "." and "..", so a pattern that matches them finds something.
    bool found = wildcardMatch(pat, L".");
    for (const auto& e : entries) {
        if (!wildcardMatch(pat, e.name)) continue;
        found = true;
        bool isDir = (e.attrs & plat::kAttrDirectory) != 0;
        if (files != isDir) out.push_back(join(folder, e.name));
    }
    // A match of the unwanted kind counts as found too, so asking for folders where only files
    // match gives 0 and adds nothing.
    return found ? 0u : std::uint32_t(plat::kErrFileNotFound);
}

std::wstring NCIMGetDocumentsFolder() {
    bool newLayout = false;
    std::wstring profile = profileFolder(newLayout);
    if (profile.empty()) return {};
    return profile + (newLayout ? L"\\Documents" : L"\\My Documents");
}

std::wstring NCIMGetDesktopFolder() {
    bool newLayout = false;
    std::wstring profile = profileFolder(newLayout);
    return profile.empty() ? std::wstring() : profile + L"\\Desktop";
}

std::wstring NCIMGetFileExtension(std::wstring_view path) {
    std::size_t dot = path.find(L'.');
    return dot == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(dot));
}

bool NCIMIsValidFileName(std::wstring_view name) {
    if (name.empty() || name.size() > 256) return false;
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring_view::npos;
}

bool NCIMIsValidPath(std::wstring_view path) {
    if (path.empty() || path.size() > 256) return false;
    std::wstring_view rest = path;
    bool share = false;
    if (rest.size() >= 2 && rest[0] == L'\\' && rest[1] == L'\\') {
        if (rest.size() >= 3 && rest[2] == L'\\') return false;
        rest.remove_prefix(2);
        share = true;
    }
    if (rest.size() >= 2 && rest[1] == L':') {
        if (share || !isLetter(rest[0])) return false;
        rest.remove_prefix(2);
    }
    std::size_t lastSep = rest.find_last_of(L"\\/");
    std::wstring_view dir =
        lastSep == std::wstring_view::npos ? std::wstring_view() : rest.substr(0, lastSep + 1);
    std::wstring_view file = lastSep == std::wstring_view::npos ? rest : rest.substr(lastSep + 1);
    // One leading separator marks the root; left in, it would count as an empty folder name and
    // fail.
    if (!dir.empty() && isSeparator(dir.front())) dir.remove_prefix(1);
    std::size_t from = 0;
    for (std::size_t i = 0; i < dir.size(); ++i) {
        if (!isSeparator(dir[i])) continue;
        // An empty name fails here, so doubled separators are refused: "C:\a\\b" yields the folder
        // names "a" and "".
        if (!NCIMIsValidFileName(dir.substr(from, i - from))) return false;
        from = i + 1;
    }
    return file.empty() || NCIMIsValidFileName(file);
}

std::uint64_t NCIMGetFileTimeNow() { return plat::systemTimeAsFileTime(); }

// ---- node objects and discovery -------------------------------------------------------------

bool IsSameComputerName(std::wstring_view a, std::wstring_view b) {
    bool aDot = a.find(L'.') != std::wstring_view::npos;
    bool bDot = b.find(L'.') != std::wstring_view::npos;
    if (aDot && bDot) return plat::iequals(a, b);
    // Cutting both names at the first dot lets a short name match the front of a full one.
    return a.substr(0, a.find(L'.')) == b.substr(0, b.find(L'.'));
}

bool IsWellFormedPath(std::wstring_view path) {
    if (path.empty() || path.size() > 256) return false;
    if (path.size() >= 2 && isLetter(path[0]) && path[1] == L':') {
        // Refuses a drive-relative path such as "C:dir", which NCIMIsValidPath accepts.
        if (path.size() > 2 && !isSeparator(path[2])) return false;
        return NCIMIsValidPath(path);
    }
    if (path.size() < 2 || path[0] != L'\\' || path[1] != L'\\') return false;
    std::wstring_view rest = path.substr(2);
    std::size_t serverEnd = rest.find(L'\\');
    if (serverEnd == std::wstring_view::npos) return false;
    std::wstring_view server = rest.substr(0, serverEnd);
    std::wstring_view afterServer = rest.substr(serverEnd + 1);
    // With no further backslash the whole rest is the share name. For a server followed by a lone
    // backslash it is empty and fails the name check below.
    std::wstring_view shareName = afterServer.substr(0, afterServer.find(L'\\'));
    if (!NCIMIsValidFileName(server) || !NCIMIsValidFileName(shareName)) return false;
    return NCIMIsValidPath(path);
}

std::uint32_t CreateDirectoryTree(std::wstring_view path) { return NCIMCreateDirectoryPath(path); }

std::uint32_t DeleteDirectoryTree(std::wstring_view path) { return NCIMDeleteDirectoryTree(path); }

// ---- property values ------------------------------------------------------------------------

std::wstring GetFirstString(const NCIMVariant& value) {
    // Compares the whole type, so a lone VT_BSTR or an array of another type gives an empty text.
    if (value.vt != (NCIMVariant::VT_ARRAY | NCIMVariant::VT_BSTR) || value.texts.empty())
        return {};
    return value.texts.front();
}
