/*
 * Splits, compares, searches and converts wide strings, leaving ASCII case folding to the platform
 * layer. The list search goes through the same comparison as single strings, so both fold alike.
 * The functions keep no state: splitting appends to the caller's vector, and narrowing hands out a
 * new heap buffer.
 */
#include "foundation/strings.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

void splitString(std::wstring_view text, std::wstring_view sep, std::vector<std::wstring>& out) {
    if (sep.empty()) return;
    std::size_t p = 0;
    // A separator at the very end moves p to text.size(), so no empty last part follows: "a\"
    // split at "\" gives only "a".
    while (p < text.size()) {
        std::size_t q = text.find(sep, p);
        if (q == std::wstring_view::npos) q = text.size();
        out.emplace_back(text.substr(p, q - p));
        p = q + sep.size();
    }
}

bool compareStrings(std::wstring_view a, std::wstring_view b, bool ignoreCase) {
    return ignoreCase ? plat::iequals(a, b) : a == b;
}

int indexOfString(const std::vector<std::wstring>& list, std::wstring_view text, bool ignoreCase) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (compareStrings(list[i], text, ignoreCase)) return int(i);
    return -1;
}

int wideToInt(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) neg = text[i++] == L'-';
    std::int64_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        v = v * 10 + (text[i] - L'0');
        // One past INT_MAX is kept so that negation can reach INT_MIN; without a minus sign the
        // final clamp brings it down to INT_MAX.
        if (v > std::int64_t(INT_MAX) + 1) v = std::int64_t(INT_MAX) + 1;  // saturate
    }
    if (neg) v = -v;
    return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

std::wstring toUpper(std::wstring_view text) { return plat::toUpperAscii(text); }

std::wstring repeatChar(int count, wchar_t c) {
    return count > 0 ? std::wstring(std::size_t(count), c) : std::wstring();
}

std::wstring toWideString(const char* text) {
    if (!text) return {};
    std::wstring out;
    // Goes through unsigned char because a signed char holding 0xE9 would widen to a negative
    // value.
    for (const char* p = text; *p; ++p) out.push_back(wchar_t(static_cast<unsigned char>(*p)));
    return out;
}

char* toMultiByteString(std::wstring_view text) {
    char* buf = new char[text.size() + 1];
    std::memset(buf, 0, text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned>(text[i]);
        if (c > 0xFF) break;
        buf[i] = char(c);
    }
    return buf;
}
