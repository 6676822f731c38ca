// Small helpers the management API's classes share: text tests and conversions, folder creation
// and deletion, directory listing, name and path checks, the file time, and the first text of a
// string-array property value. They keep no state and throw nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- texts ------------------------------------------------------------------------------------

std::wstring NCIMIntToString(int value);
// Exactly eight lower-case hexadecimal digits.
std::wstring NCIMIntToHexString(std::uint32_t value);
// a-z become A-Z; nothing else changes.
std::wstring NCIMToUpper(std::wstring_view text);
// False for an empty text or one shorter than the prefix; case counts.
bool NCIMStartsWith(std::wstring_view text, std::wstring_view prefix);
bool NCIMEndsWith(std::wstring_view text, std::wstring_view suffix);
bool NCIMStartsWithChar(std::wstring_view text, wchar_t c);
bool NCIMEndsWithChar(std::wstring_view text, wchar_t c);
void NCIMRemoveSuffix(std::wstring& text, std::wstring_view suffix);
// Drops trailing blanks, CR, LF and tabs.
void NCIMTrimRight(std::wstring& text);
// The one figure rule: decimal digits, blanks and tabs around them allowed (as the management
// facts give sizes and the registry a 32-bit number's text). False for anything else and for a
// number above max (by default, too big for 64 bits): neither is a reading.
bool NCIMReadFigure(std::wstring_view text, std::uint64_t& value, std::uint64_t max = UINT64_MAX);
// Appends text to target with every LF written as CR LF and every CR dropped; returns the length
// of text.
std::size_t NCIMToCRLF(std::wstring_view text, std::wstring& target);
std::string NCIMToUTF8(std::wstring_view text);
// Null gives an empty text.
std::wstring NCIMFromUTF8(const char* bytes);
std::wstring NCIMFromUTF8(std::string_view bytes);
// A null-terminated array of UTF-8 strings (or null) as a list, in array order.
std::vector<std::wstring> NCIMFromUTF8List(const char* const* list);
// The character at index; no check, as the callers index within the text.
const wchar_t* NCIMCharAt(const std::wstring& text, std::size_t index);
bool NCIMHasNoDot(std::wstring_view name);
// The part before the first '.', upper-cased.
std::wstring NCIMGetShortDomainName(std::wstring_view name);

// ---- paths and files ----------------------------------------------------------------------------

// Creates every missing folder of "X:\..." or "\\server\share\...": 0, 87 for any other form, or
// the first error other than "exists".
std::uint32_t NCIMCreateDirectoryPath(std::wstring_view path);
// Deletes the folder with its files and sub-folders. A read-only file is not made writable: its
// delete fails, the walk stops with that error and the folder stays.
std::uint32_t NCIMDeleteDirectoryTree(std::wstring_view folder);
// Appends folder\name for every entry matching pattern ('*' and '?', ASCII case ignored): files
// when files is set, else folders. 0; the listing's error; 2 when nothing matches.
std::uint32_t NCIMListDirectory(std::wstring_view folder, std::wstring_view pattern, bool files,
                                std::vector<std::wstring>& out);
// The current user's documents folder, empty when the user is not known.
std::wstring NCIMGetDocumentsFolder();
// The current user's desktop folder, empty when the user is not known.
std::wstring NCIMGetDesktopFolder();
// From the first '.' to the end, the dot included; empty without a dot.
std::wstring NCIMGetFileExtension(std::wstring_view path);
// 1 to 256 characters, none of \ / : * ? " < > |.
bool NCIMIsValidFileName(std::wstring_view name);
// At most 256 characters; an optional drive letter (or a leading "\\" for a share path, which
// then may not hold a drive); every folder name and the file name valid. A path that starts with
// three or more backslashes is not valid (it names no server).
bool NCIMIsValidPath(std::wstring_view path);

// The current UTC time in 100-nanosecond units since 1601-01-01.
std::uint64_t NCIMGetFileTimeNow();

// ---- what node objects and discovery use --------------------------------------------------------

// Both names with a '.': equal ignoring case; otherwise the parts before the first '.' are equal
// exactly.
bool IsSameComputerName(std::wstring_view a, std::wstring_view b);
// A drive path (letter, colon, valid names) or "\\server\share[\...]" of valid names; at most 256
// characters.
bool IsWellFormedPath(std::wstring_view path);
// NCIMCreateDirectoryPath under the name node objects use.
std::uint32_t CreateDirectoryTree(std::wstring_view path);
// NCIMDeleteDirectoryTree under the name node objects use (2 or 3 when it does not exist).
std::uint32_t DeleteDirectoryTree(std::wstring_view path);

// ---- property values ----------------------------------------------------------------------------

// A management property value as the API sees it: a type (the system's variant numbering) and
// its data.
struct NCIMVariant {
    enum : std::uint16_t {
        VT_EMPTY = 0,
        VT_NULL = 1,
        VT_I4 = 3,
        VT_BSTR = 8,
        VT_BOOL = 11,
        VT_ARRAY = 0x2000,
    };
    std::uint16_t vt = VT_EMPTY;
    std::int64_t number = 0;
    std::wstring text;                // VT_BSTR
    std::vector<std::wstring> texts;  // VT_ARRAY | VT_BSTR
};

// Element 0 of a string array; an empty text for any other value and for an empty array.
std::wstring GetFirstString(const NCIMVariant& value);
