// Every class of character against the one rule of what counts as a control character or line end
// (plat::isControlOrLineEnd), each as a program gets it in its arguments: UTF-8 bytes, decoded by
// plat::fromUtf8. The command line and the wizard's entry refuse what the rule names and a byte
// that is not UTF-8; a row of the check host folds what the rule names into a blank.
#pragma once

#include <string>
#include <vector>

#include "platform/text.h"

namespace texttest {

struct CharacterClass {
    const char* label;
    const char* bytes;  // one character (or one stray byte), as UTF-8 bytes
    bool lineEnd;       // the rule names it: rows fold it, values are refused
    bool notUtf8;       // no UTF-8 at all: values are refused, rows keep what it became
    std::wstring text() const { return plat::fromUtf8(bytes); }
    bool refused() const { return lineEnd || notUtf8; }
};

inline const std::vector<CharacterClass>& characterClasses() {
    static const std::vector<CharacterClass> all = {
        {"tab", "\t", true, false},
        {"line feed", "\n", true, false},
        {"carriage return", "\r", true, false},
        {"vertical tab", "\x0b", true, false},
        {"form feed", "\x0c", true, false},
        {"escape", "\x1b", true, false},
        {"unit separator (last C0)", "\x1f", true, false},
        {"delete", "\x7f", true, false},
        {"U+0080 (first C1)", "\xc2\x80", true, false},
        {"next line U+0085", "\xc2\x85", true, false},
        {"control sequence introducer U+009B", "\xc2\x9b", true, false},
        {"U+009F (last C1)", "\xc2\x9f", true, false},
        {"line separator U+2028", "\xe2\x80\xa8", true, false},
        {"paragraph separator U+2029", "\xe2\x80\xa9", true, false},
        {"a raw 0x85 byte (next line in Latin-1)", "\x85", false, true},
        {"a cut UTF-8 sequence", "\xe2\x80", false, true},
        {"tilde (last printable ASCII)", "~", false, false},
        {"no-break space U+00A0 (first after C1)", "\xc2\xa0", false, false},
        {"e acute U+00E9", "\xc3\xa9", false, false},
        {"hyphenation point U+2027", "\xe2\x80\xa7", false, false},
        {"hiragana a U+3042", "\xe3\x81\x82", false, false},
        {"beyond the BMP U+1F600", "\xf0\x9f\x98\x80", false, false},
    };
    return all;
}

}  // namespace texttest
