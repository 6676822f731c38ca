// Pictures and the BMP file format. A picture is 24-bit: rows of blue, green, red bytes, each row
// padded to a multiple of four bytes, top row first. It remembers the colour depth and colour
// table of the file it came from, which palettes are made from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace plat::ui {

struct Picture {
    int width = 0;
    int height = 0;
    int sourceBits = 24;               // bits per pixel of the file it was read from
    int colorsUsed = 0;                // the file's used-colours count (0: all of its depth)
    std::vector<COLORREF> colorTable;  // the file's colour table (empty above 8 bits)
    std::vector<std::uint8_t> rows;    // stride() bytes per row, top row first

    static int strideFor(int width) { return (width * 3 + 3) & ~3; }
    int stride() const { return strideFor(width); }
    COLORREF pixel(int x, int y) const;
    void setPixel(int x, int y, COLORREF color);
    // A picture of the size filled with one colour.
    static Picture filled(int width, int height, COLORREF color);
};

// Reads a BMP file: 1, 4, 8, 16, 24 or 32 bits per pixel, uncompressed (16 and 32 bits also with
// bit-field masks), top-down or bottom-up, with a core (12-byte) or info (40-byte and longer)
// header. 0, or 13 (not a BMP, cut short, compressed, or absurd sizes).
std::uint32_t readBmp(std::string_view bytes, Picture& out);

// A 24-bit BMP file of the picture (bottom-up rows, 40-byte header).
std::string writeBmp(const Picture& picture);

// The first 256 entries of an 8-bit (or smaller) BMP's colour table in the file's order; a test
// builds fixtures with it.
std::string writeBmpIndexed(int width, int height, int bits, const std::vector<COLORREF>& table,
                            const std::vector<std::uint8_t>& indexes);

}  // namespace plat::ui
