/*
 * Gives a character one of five fixed widths: the range from U+2E80 up is tested first, then the
 * narrow and wide exceptions, then the capitals.
 */
#include "platform/ui/char_widths.h"

namespace plat::ui {

int charWidthTenths(wchar_t c) {
    if (c >= 0x2E80) return 10;  // CJK and full-width forms
    switch (c) {
        case L'i':
        case L'l':
        case L'.':
        case L',':
        case L';':
        case L':':
        case L'!':
        case L'\'':
        case L'|':
        case L' ':
            return 3;
        case L'j':
        case L't':
        case L'f':
        case L'r':
        case L'I':
        case L'(':
        case L')':
        case L'[':
        case L']':
        case L'-':
            return 4;
        case L'm':
        case L'w':
        case L'M':
        case L'W':
        case L'@':
            return 8;
        default:
            break;
    }
    // I, M and W have returned above, so the other capitals get 6; digits and the remaining small
    // letters get 5.
    if (c >= L'A' && c <= L'Z') return 6;
    return 5;
}

}  // namespace plat::ui
