// The values of the frame settings file (settings.xml, settings_ja.xml) as the skinned wizard
// reads them: below the root, at any depth, one element per named control (its "name"
// attribute), each value a child element of that element. Lengths are dialog units with
// fractions, integers and flags leading decimal digits, colours hexadecimal 0x00BBGGRR; a value
// that is missing reads as the empty text, 0 or black.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/zr_xml_parser.h"
#include "platform/ui/types.h"

// A length: a decimal number with an optional fraction after leading blanks; what follows the
// number is ignored ("12abc" is 12); 0 when there is none.
double ParseSettingLength(std::wstring_view text);
// Leading decimal digits after blanks and an optional sign; 0 when there are none.
int ParseSettingInteger(std::wstring_view text);
// Hexadecimal digits after blanks, an optional sign and an optional "0x"; 0 when there are none.
plat::ui::COLORREF ParseSettingColor(std::wstring_view text);

// Dialog units to pixels: value x base unit / divisor (4 across, 8 down), to the nearest
// integer with halves away from zero.
int SettingUnitsToPixels(double value, int baseUnit, int divisor);

// The names of the text pair for a frame style: "text" and "ResId" for style 0, otherwise each
// followed by the style number ("text2", "ResId2").
struct SettingTextPair {
    std::wstring text;
    std::wstring resId;
};
SettingTextPair SettingTextPairFor(int frameStyle);

// The language library's string shown when a button's or link's "url" is empty (0: none).
std::uint32_t SettingLinkFallback(std::wstring_view element);

// Reads the values of one loaded settings document.
class CFrameSettings {
public:
    explicit CFrameSettings(CZrXmlParser& document) : doc_(document) {}

    std::wstring Text(const std::wstring& element, const std::wstring& value) const;
    double Length(const std::wstring& element, const std::wstring& value) const {
        return ParseSettingLength(Text(element, value));
    }
    int Integer(const std::wstring& element, const std::wstring& value) const {
        return ParseSettingInteger(Text(element, value));
    }
    bool Flag(const std::wstring& element, const std::wstring& value) const {
        return Integer(element, value) != 0;
    }
    plat::ui::COLORREF Color(const std::wstring& element, const std::wstring& value) const {
        return ParseSettingColor(Text(element, value));
    }
    // xpos, ypos, cxpos and cypos of the element in pixels with the base units.
    plat::ui::RECT Place(const std::wstring& element, plat::ui::SIZE baseUnits) const;
    // The text value of the pair; when it is empty and the resource-id value is a non-zero
    // integer, that string of the language resource library.
    std::wstring PairText(const std::wstring& element, const SettingTextPair& pair) const;
    // The element's "url", or the fallback string of the language library when it is empty.
    std::wstring Link(const std::wstring& element, const std::wstring& value = L"url") const;

private:
    CZrXmlParser& doc_;
};
