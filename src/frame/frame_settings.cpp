/*
 * Turns the text of settings values into numbers, colours, rectangles and strings. Each typed read
 * goes through Text, which asks the document, and then through a tolerant parser that takes the
 * leading part it understands and yields 0 when there is none. PairText and Link have a second
 * source: when the document's text is empty, a string id leads to the language library.
 */
#include "frame/frame_settings.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "frame/resource_loaders.h"

namespace {

std::size_t skipBlanks(std::wstring_view t) {
    std::size_t i = 0;
    while (i < t.size() && (t[i] == L' ' || t[i] == L'\t' || t[i] == L'\r' || t[i] == L'\n')) ++i;
    return i;
}

// Letters count from 10, so in base 10 an "a" gives 10 and is refused like any other character; 99
// lies above both bases used here.
int digitValue(wchar_t c, int base) {
    int v = c >= L'0' && c <= L'9'   ? c - L'0'
            : c >= L'a' && c <= L'f' ? c - L'a' + 10
            : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                     : 99;
    return v < base ? v : -1;
}

// The leading number in the base: sign, digits; saturates rather than overflows.
long long leadingNumber(std::wstring_view t, int base) {
    std::size_t i = skipBlanks(t);
    bool negative = false;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) negative = t[i++] == L'-';
    // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" is read as the
    // digit 0 and stops at the x.
    if (base == 16 && i + 1 < t.size() && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X') &&
        i + 2 < t.size() && digitValue(t[i + 2], 16) >= 0)
        i += 2;
    long long v = 0;
    // Once v reaches 2^40 further digits are consumed but not added, so v stays below 2^44 even in
    // base 16, and the callers still see a value beyond 32 bits.
    for (int d; i < t.size() && (d = digitValue(t[i], base)) >= 0; ++i)
        if (v < (1LL << 40)) v = v * base + d;
    return negative ? -v : v;
}

}  // namespace

double ParseSettingLength(std::wstring_view text) {
    // Only the characters of a plain decimal number reach the conversion, so the locale and
    // forms such as "inf" or hexadecimal play no part.
    std::size_t i = skipBlanks(text);
    std::string number;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) number += char(text[i++]);
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            digits = true;
            number += char(c);
        } else if (c == L'.' && !point) {
            point = true;
            number += '.';
        } else {
            break;
        }
    }
    // A sign or a point alone is no number: "-" and "." give 0.
    return digits ? std::strtod(number.c_str(), nullptr) : 0.0;
}

int ParseSettingInteger(std::wstring_view text) {
    long long v = leadingNumber(text, 10);
    // The range is symmetric: "-2147483648" becomes -2147483647.
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : int(v);
}

plat::ui::COLORREF ParseSettingColor(std::wstring_view text) {
    // The mask keeps the low 32 bits, so "123456789" gives 0x23456789.
    return plat::ui::COLORREF(leadingNumber(text, 16) & 0xFFFFFFFF);
}

int SettingUnitsToPixels(double value, int baseUnit, int divisor) {
    // The product is a double, so the division keeps its fraction until the one rounding: 12.5 * 6
    // / 4 is 18.75, hence 19.
    return int(std::lround(value * baseUnit / divisor));
}

SettingTextPair SettingTextPairFor(int frameStyle) {
    if (frameStyle == 0) return {L"text", L"ResId"};
    std::wstring n = std::to_wstring(frameStyle);
    return {L"text" + n, L"ResId" + n};
}

std::uint32_t SettingLinkFallback(std::wstring_view element) {
    struct Fallback {
        const wchar_t* element;
        std::uint32_t id;
    };
    static constexpr Fallback kFallbacks[] = {
        {L"m_HyperLink1", 1664}, {L"m_HyperLink2", 1666}, {L"m_HyperLink3", 1668},
        {L"m_Misc", 1587},       {L"m_Back", 93},         {L"m_Next", 92},
        {L"m_Cancel", 94},       {L"m_logo2", 1669},
    };
    for (const auto& f : kFallbacks)
        if (element == f.element) return f.id;
    return 0;
}

std::wstring CFrameSettings::Text(const std::wstring& element, const std::wstring& value) const {
    return doc_.GetValue(element, value);
}

plat::ui::RECT CFrameSettings::Place(const std::wstring& element, plat::ui::SIZE baseUnits) const {
    // Position and size are rounded separately. With a base unit of 6, xpos 1 and cxpos 1 give 2 +
    // 2, a right edge of 4, where rounding the sum would give 3.
    int x = SettingUnitsToPixels(Length(element, L"xpos"), baseUnits.cx, 4);
    int y = SettingUnitsToPixels(Length(element, L"ypos"), baseUnits.cy, 8);
    int cx = SettingUnitsToPixels(Length(element, L"cxpos"), baseUnits.cx, 4);
    int cy = SettingUnitsToPixels(Length(element, L"cypos"), baseUnits.cy, 8);
    return {x, y, x + cx, y + cy};
}

std::wstring CFrameSettings::PairText(const std::wstring& element,
                                      const SettingTextPair& pair) const {
    std::wstring text = Text(element, pair.text);
    if (!text.empty()) return text;
    int id = Integer(element, pair.resId);
    if (id != 0) LoadResourceString(std::uint32_t(id), text);
    return text;
}

std::wstring CFrameSettings::Link(const std::wstring& element, const std::wstring& value) const {
    std::wstring link = Text(element, value);
    // Only elements in the fallback table get a string here; for others the id is 0 and the link
    // stays empty.
    if (link.empty())
        if (std::uint32_t id = SettingLinkFallback(element)) LoadResourceString(id, link);
    return link;
}
