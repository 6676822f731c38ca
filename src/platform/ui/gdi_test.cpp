/*
 * Checks the BMP reader and writer, region arithmetic and text layout against values worked out by
 * hand. The BMP tests assemble small files in memory with the put helpers and the bmp builder,
 * read them back and compare pixels, so they need no files on disk. The region and text tests go
 * through handles, which they delete at the end. Expected text sizes are plain numbers because the
 * fonts of the window model do not depend on the machine.
 */
#include "platform/ui/gdi.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/errors.h"
#include "platform/ui/bmp.h"

using namespace plat::ui;

namespace {

void put16(std::string& s, std::uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A 2 x 2 BMP of the given depth with raw rows (bottom-up unless topDown), an optional colour
// table (RGBQUAD bytes) and bit-field masks.
std::string bmp(int bits, const std::vector<std::string>& rows, bool topDown = false,
                std::string table = {}, std::vector<std::uint32_t> masks = {}) {
    std::string body;
    for (const auto& r : rows) body += r;
    // The pixel data starts after the 14-byte file header, the 40-byte info header, the masks and
    // the colour table: 54 for a plain 24-bit file, 54 + 4 * 4 = 70 with four colours.
    std::uint32_t offset = 14 + 40 + std::uint32_t(masks.size() * 4 + table.size());
    std::string out = "BM";
    put32(out, offset + std::uint32_t(body.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, 2);
    put32(out, topDown ? std::uint32_t(-2) : 2);
    put16(out, 1);
    put16(out, std::uint32_t(bits));
    put32(out, masks.empty() ? 0 : 3);
    put32(out, std::uint32_t(body.size()));
    put32(out, 0);
    put32(out, 0);
    // The number of colours in the table. Without it a reader would take a 4-bit file to have 16
    // entries, while the tests supply only four.
    put32(out, std::uint32_t(table.size() / 4));
    put32(out, 0);
    for (auto m : masks) put32(out, m);
    return out + table + body;
}

std::string rgbquad(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::string{char(b), char(g), char(r), '\0'};
}

const COLORREF kRed = rgb(255, 0, 0), kGreen = rgb(0, 255, 0), kBlue = rgb(0, 0, 255),
               kWhite = rgb(255, 255, 255);

TEST(Bmp, EveryDepthReadsIntoTheSamePicture) {
    // Top row red, green; bottom row blue, white (file rows are bottom-up).
    std::string table =
        rgbquad(255, 0, 0) + rgbquad(0, 255, 0) + rgbquad(0, 0, 255) + rgbquad(255, 255, 255);
    // Rows are padded to four bytes, so two 24-bit pixels take 6 + 2. The explicit lengths keep
    // zero bytes that would otherwise end the literal. In 5-5-5, the bytes 00 7C are 0x7C00, red
    // 31 of 31, which has to widen to 255 to equal kRed; a bare shift by three would give 248.
    struct Case {
        const char* what;
        std::string file;
        int bits;
    } cases[] = {
        {"1 bit",
         bmp(1, {std::string("\x40\0\0\0", 4), std::string("\x80\0\0\0", 4)}, false,
             rgbquad(0, 0, 255) + rgbquad(255, 255, 255)),
         1},
        {"4 bits",
         bmp(4, {std::string("\x23\0\0\0", 4), std::string("\x01\0\0\0", 4)}, false, table), 4},
        {"8 bits",
         bmp(8, {std::string("\x02\x03\0\0", 4), std::string("\x00\x01\0\0", 4)}, false, table), 8},
        {"8 bits top-down",
         bmp(8, {std::string("\x00\x01\0\0", 4), std::string("\x02\x03\0\0", 4)}, true, table), 8},
        {"16 bits 5-5-5",
         bmp(16, {std::string("\x1F\x00\xFF\x7F", 4), std::string("\x00\x7C\xE0\x03", 4)}), 16},
        {"16 bits 5-6-5",
         bmp(16, {std::string("\x1F\x00\xFF\xFF", 4), std::string("\x00\xF8\xE0\x07", 4)}, false,
             {}, {0xF800, 0x07E0, 0x001F}),
         16},
        {"24 bits",
         bmp(24,
             {std::string("\xFF\0\0\xFF\xFF\xFF\0\0", 8), std::string("\0\0\xFF\0\xFF\0\0\0", 8)}),
         24},
        {"32 bits",
         bmp(32,
             {std::string("\xFF\0\0\0\xFF\xFF\xFF\0", 8), std::string("\0\0\xFF\0\0\xFF\0\0", 8)}),
         32},
    };
    // The 1-bit picture has only two colours: its top row is blue, white; its bottom white, blue.
    for (const auto& c : cases) {
        Picture p;
        ASSERT_EQ(readBmp(c.file, p), 0u) << c.what;
        EXPECT_EQ(p.width, 2) << c.what;
        EXPECT_EQ(p.height, 2) << c.what;
        EXPECT_EQ(p.sourceBits, c.bits) << c.what;
        // The first file row, 0x40, has the bits 0 then 1: blue, white, at the bottom. The second,
        // 0x80, gives white, blue at the top.
        if (c.bits == 1) {
            EXPECT_EQ(p.pixel(0, 0), kWhite) << c.what;
            EXPECT_EQ(p.pixel(1, 0), kBlue) << c.what;
            EXPECT_EQ(p.pixel(0, 1), kBlue) << c.what;
            EXPECT_EQ(p.pixel(1, 1), kWhite) << c.what;
            continue;
        }
        EXPECT_EQ(p.pixel(0, 0), kRed) << c.what;
        EXPECT_EQ(p.pixel(1, 0), kGreen) << c.what;
        EXPECT_EQ(p.pixel(0, 1), kBlue) << c.what;
        EXPECT_EQ(p.pixel(1, 1), kWhite) << c.what;
        if (c.bits <= 8) {
            EXPECT_EQ(p.colorTable.size(), 4u) << c.what;
        }
    }
}

TEST(Bmp, WhatItCannotReadIsRefused) {
    std::string good = bmp(24, {std::string(8, '\0'), std::string(8, '\0')});
    std::string rle = good;
    // Offset 30 is the low byte of the compression field: 14 bytes of file header, then 16 into
    // the info header.
    rle[30] = 1;  // BI_RLE8
    std::string noWidth = good;
    std::memset(&noWidth[18], 0, 4);
    std::string huge = good;
    put32(huge, 0);                                 // (appended bytes do not matter)
    std::memcpy(&huge[18], "\x00\x00\x01\x00", 4);  // 65536 wide
    // Cutting one byte removes only padding of the last row, and even that is refused.
    for (const std::string& bad : {std::string("BM"), std::string("PK\3\4") + good.substr(4), rle,
                                   noWidth, good.substr(0, good.size() - 1), huge}) {
        Picture p;
        EXPECT_EQ(readBmp(bad, p), plat::kErrInvalidData);
    }
    Picture p;
    // The unchanged file must read, or the refusals above would prove nothing.
    ASSERT_EQ(readBmp(good, p), 0u);
    // What writeBmp makes reads back the same.
    Picture q = Picture::filled(3, 2, rgb(1, 2, 3));
    q.setPixel(2, 1, kRed);
    Picture back;
    ASSERT_EQ(readBmp(writeBmp(q), back), 0u);
    EXPECT_EQ(back.rows, q.rows);
}

TEST(Regions, ARectangleWithAHoleAndUnionsOfRuns) {
    HRGN outer = createRectRgn(0, 0, 100, 50);
    HRGN hole = createRectRgn(20, 10, 60, 30);
    HRGN page = createRectRgn(0, 0, 0, 0);
    EXPECT_EQ(combineRgn(page, outer, hole, RGN_DIFF), COMPLEXREGION);
    EXPECT_TRUE(ptInRegion(page, 5, 5));
    EXPECT_FALSE(ptInRegion(page, 30, 20));
    // Right and bottom edges are exclusive: the hole ends at x = 59, so 60 is in the region again,
    // and 100 is outside it.
    EXPECT_TRUE(ptInRegion(page, 60, 20));
    EXPECT_FALSE(ptInRegion(page, 100, 20));
    int area = 0;
    for (const RECT& r : regionRects(page)) area += r.width() * r.height();
    EXPECT_EQ(area, 100 * 50 - 40 * 20);
    // Overlapping rectangles joined count their pixels once.
    HRGN a = createRectRgn(0, 0, 10, 10), b = createRectRgn(5, 5, 15, 15);
    // The destination is also a source here, so the result must not overwrite it before both are
    // read. The areas give 100 + 100 - 25 = 175.
    combineRgn(a, a, b, RGN_OR);
    area = 0;
    for (const RECT& r : regionRects(a)) area += r.width() * r.height();
    EXPECT_EQ(area, 175);
    RECT box;
    EXPECT_EQ(getRgnBox(a, box), COMPLEXREGION);
    EXPECT_EQ(box, (RECT{0, 0, 15, 15}));
    for (HRGN r : {outer, hole, page, a, b}) deleteObject(r);
}

TEST(Text, MetricsAndLayoutAreFixed) {
    LOGFONT ms;
    ms.height = -11;
    // 11 + (11 + 3) / 5 is 11 + 2 in whole numbers.
    EXPECT_EQ(fontMetrics(ms).height, 13);
    EXPECT_EQ(textExtent(ms, L"Next").cx, 7 + 6 + 6 + 4);
    LOGFONT bold = ms;
    bold.weight = 700;
    // Bold widens each of the four characters by one pixel, although 11 / 20 is less than one.
    EXPECT_EQ(textExtent(bold, L"Next").cx, 7 + 6 + 6 + 4 + 4);
    EXPECT_EQ(stripPrefixes(L"&Next && more"), L"Next & more");
    TextLayout l = layoutText(ms, L"Copy the files to the node", 60, DT_WORDBREAK);
    EXPECT_EQ(l.lines, (std::vector<std::wstring>{L"Copy the", L"files to the", L"node"}));
    EXPECT_EQ(l.size.cy, 3 * 13);
    // A word wider than the line stands alone.
    l = layoutText(ms, L"a Administrators b", 30, DT_WORDBREAK);
    EXPECT_EQ(l.lines, (std::vector<std::wstring>{L"a", L"Administrators", L"b"}));
    HDC dc = createCompatibleDC(nullptr);
    HFONT f = createFontIndirect(ms);
    selectObject(dc, f);
    RECT r{0, 0, 60, 0};
    EXPECT_EQ(drawText(dc, L"Copy the files to the node", r, DT_WORDBREAK | DT_CALCRECT), 39);
    EXPECT_EQ(r.bottom, 39);
    EXPECT_TRUE(displayList(dc).empty());  // measuring draws nothing
    // The context goes first, because the font is still selected into it.
    deleteDC(dc);
    deleteObject(f);
}

}  // namespace
