// Writes the window model's character widths (code point and tenths of the em, one a line) for
// the web front end's font maker: the font is built to the model's own measure.
//   ui-font-widths <out file>
#include <cstdio>

#include "platform/ui/char_widths.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui-font-widths <out file>\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    for (unsigned c = 0x20; c < 0x2E80; ++c)
        std::fprintf(out, "%04X %d\n", c, plat::ui::charWidthTenths(wchar_t(c)));
    return std::fclose(out) == 0 ? 0 : 1;
}
