// Wide string helpers shared by the whole system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Appends the parts of text between occurrences of sep. Empty parts between two separators and
// before a leading separator are kept; a trailing separator adds no empty part; an empty text adds
// nothing. sep is never empty.
void splitString(std::wstring_view text, std::wstring_view sep, std::vector<std::wstring>& out);

// Equal code unit by code unit, or with ignoreCase ASCII letters folded (nothing else folds).
bool compareStrings(std::wstring_view a, std::wstring_view b, bool ignoreCase);

// Index of the first element equal to text by compareStrings, or -1.
int indexOfString(const std::vector<std::wstring>& list, std::wstring_view text, bool ignoreCase);

// The integer at the start of a text, as the C runtime's wide text-to-integer conversion reads it:
// leading white space skipped, one optional sign, digits up to the first non-digit (0 when there
// are none), clamped to the 32-bit range.
int wideToInt(std::wstring_view text);

// A copy with a-z replaced by A-Z.
std::wstring toUpper(std::wstring_view text);

// count copies of c; empty for a count of 0 or less.
std::wstring repeatChar(int count, wchar_t c);

// Byte-to-code-unit widening of a narrow text (each byte becomes the code unit of the same value,
// as the C locale does); empty for null.
std::wstring toWideString(const char* text);

// Narrowing of a wide text into a zero-filled buffer of length + 1 bytes; conversion stops at the
// first character above 0xFF. The caller frees it with delete[].
char* toMultiByteString(std::wstring_view text);
