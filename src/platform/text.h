// Text conversion shared by every layer: UTF-16LE on disk and on the wire, UTF-8 for people,
// ASCII-only case folding for names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// UTF-16LE bytes of a wide text (no byte-order mark, no terminator). Code points above U+FFFF
// become surrogate pairs; lone surrogates are kept as single code units.
std::string toUtf16le(std::wstring_view text);
// Wide text of UTF-16LE bytes. Valid surrogate pairs join into one character; lone surrogates are
// kept as they are; an odd trailing byte is dropped.
std::wstring fromUtf16le(std::string_view bytes);
// Appends the UTF-16LE bytes of text to out (avoids a copy on hot paths).
void appendUtf16le(std::string& out, std::wstring_view text);

// UTF-8. A lone surrogate (a UTF-16 unit of a pair without its other half) has no UTF-8 form and
// is written as U+FFFD, as is a value beyond U+10FFFF.
std::string toUtf8(std::wstring_view text);
// Appends the UTF-8 bytes of text to out (avoids a copy on hot paths).
void appendUtf8(std::string& out, std::wstring_view text);
// Each byte that is not part of well-formed UTF-8 becomes U+FFFD (kNotUtf8): also an overlong
// form and an encoded surrogate (ED A0 80 to ED BF BF), which no UTF-8 text holds.
std::wstring fromUtf8(std::string_view bytes);
inline constexpr wchar_t kNotUtf8 = 0xFFFD;
// A UTF-16 surrogate unit in a wide text: the codecs join every pair into one character, so one
// that stands alone (what UTF-16 data may hold, UTF-8 text never).
inline constexpr bool isLoneSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Number of UTF-16 code units the text takes.
std::size_t utf16Length(std::wstring_view text);

// True when the bytes look like UTF-16LE text: a UTF-16LE byte-order mark, or (without a UTF-8
// one) a "<" code unit at an even offset that the text read as UTF-8 does not explain: its first
// "<" is that very one, or is not followed by "_", or has a zero byte or invalid UTF-8 before it.
// Zero bytes elsewhere decide nothing (a UTF-8 text may hold U+0000). Used to tell a system file
// from a file written by a person.
bool looksLikeUtf16le(std::string_view bytes);
// Decodes a text file's bytes: UTF-16LE when it looks so (a BOM stays in the text as U+FEFF),
// UTF-8 otherwise (a UTF-8 BOM is dropped).
std::wstring decodeTextFile(std::string_view bytes);

// The one rule of what may start a line of its own when shown: C0 controls, DEL, the C1 controls
// (NEL among them) and the line and paragraph separators. Command-line values holding one are
// refused; rows and console lines fold them.
inline bool isControlOrLineEnd(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The one rule for showing a text this program did not write (a node's file, registry value or
// message, a lock's holder) as part of one line: each run of control characters and line ends
// (isControlOrLineEnd) becomes one blank, none leading or trailing; a character that would reorder
// what a terminal shows after it (a bidirectional embedding, override, isolate or mark) or is no
// character (a lone surrogate, a value past U+10FFFF) shows as U+FFFD. So no such text prints a
// line or a terminal sequence of its own.
std::wstring foldLine(std::wstring_view text);
// The most characters of such a text a console or log line shows.
inline constexpr std::size_t kShownTextLimit = 1024;
// foldLine bounded: a text that folds to more than limit characters is cut there and ends with
// "..." (only the part shown is looked at, so a text of any size costs at most that).
std::wstring shownText(std::wstring_view text, std::size_t limit = kShownTextLimit);

inline wchar_t foldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c; }
inline wchar_t upperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c; }

// Equality and ordering with ASCII letters folded; nothing else folds.
bool iequals(std::wstring_view a, std::wstring_view b);
int icompare(std::wstring_view a, std::wstring_view b);
bool istartsWith(std::wstring_view text, std::wstring_view prefix);
std::size_t ifind(std::wstring_view text, std::wstring_view needle, std::size_t from = 0);
std::wstring toUpperAscii(std::wstring_view text);
// The text without the line ends (CR, LF) it ends with, as a message text comes.
std::wstring withoutLineEnd(std::wstring text);
std::wstring toLowerAscii(std::wstring_view text);

// Narrow helpers for file names and configuration keys.
bool iequals(std::string_view a, std::string_view b);
std::string toUpperAscii(std::string_view text);

// Comparator for ordered containers keyed case-insensitively.
struct ILess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return icompare(a, b) < 0; }
};

}  // namespace plat
