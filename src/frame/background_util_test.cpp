/*
 * Checks picture resampling and the loading, palettes and drawing of backgrounds against a
 * simulated machine. The resampling tests compare output bytes with averages worked out by hand or
 * with the same resize done in two explicit steps. The background tests share a fixture that puts
 * bitmaps and a settings file on the simulated disk and points the program folder at the test
 * media, so a load can end at a file or at a resource. Results are read back from the object's
 * size fields, its palettes and the operations recorded on a device context.
 */
#include "frame/background_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/sim/builder.h"
#include "platform/system.h"
#include "platform/ui/bmp.h"

using namespace plat::ui;

namespace {

// A picture whose channels follow no pattern a bug could hide behind.
Picture noise(int width, int height) {
    Picture p = Picture::filled(width, height, 0);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined, and the
            // fixed seed makes it the same on each run. Bits 16 to 23 are taken because the low
            // bits of such a generator repeat after a few steps.
            seed = seed * 1103515245u + 12345u;
            p.rows[std::size_t(y) * p.stride() + std::size_t(x)] = std::uint8_t(seed >> 16);
        }
    return p;
}

TEST(Resampler, HalvingAveragesEachTwoByTwoBlockRoundedDown) {
    Picture src = noise(400, 300);
    Picture out = ResizePicture(src, 200, 150);
    ASSERT_EQ(out.width, 200);
    ASSERT_EQ(out.height, 150);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            auto at = [&](int xx, int yy, int ch) {
                return int(src.rows[std::size_t(yy) * src.stride() + std::size_t(xx) * 3 +
                                    std::size_t(ch)]);
            };
            for (int ch = 0; ch < 3; ++ch) {
                // Four bytes add up to at most 1020, hence the int. The expected value drops the
                // remainder: 10 + 11 + 11 + 11 = 43 gives 10, not 11.
                int sum = at(2 * x, 2 * y, ch) + at(2 * x + 1, 2 * y, ch) +
                          at(2 * x, 2 * y + 1, ch) + at(2 * x + 1, 2 * y + 1, ch);
                ASSERT_EQ(int(out.rows[std::size_t(y) * out.stride() + std::size_t(x) * 3 +
                                       std::size_t(ch)]),
                          sum / 4)
                    << x << "," << y << " channel " << ch;
            }
        }
}

TEST(Resampler, SameSizeCopiesAndEnlargingRepeatsOrBlends) {
    Picture src = noise(37, 23);
    EXPECT_EQ(ResizePicture(src, 37, 23).rows, src.rows);

    Picture two = Picture::filled(2, 1, rgb(0, 0, 0));
    two.setPixel(1, 0, rgb(200, 100, 50));
    // Each source pixel covers exactly two output pixels, so nothing is mixed.
    Picture four = ResizePicture(two, 4, 1);
    EXPECT_EQ(four.pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(four.pixel(1, 0), rgb(0, 0, 0));
    EXPECT_EQ(four.pixel(2, 0), rgb(200, 100, 50));
    EXPECT_EQ(four.pixel(3, 0), rgb(200, 100, 50));
    // Two pixels over three: the middle one is half of each.
    Picture three = ResizePicture(two, 3, 1);
    EXPECT_EQ(three.pixel(1, 0), rgb(100, 50, 25));
    EXPECT_EQ(three.pixel(2, 0), rgb(200, 100, 50));
}

TEST(Resampler, ShrinkingOneWayAndGrowingTheOtherTakesTwoPasses) {
    Picture src = noise(100, 100);
    Picture out = ResizePicture(src, 50, 200);
    ASSERT_EQ(out.width, 50);
    ASSERT_EQ(out.height, 200);
    // The width is expected to change first. Rounding in the first pass feeds the second, so the
    // two orders need not agree byte for byte, and the comparison fixes the order.
    Picture narrowed = ResizePicture(src, 50, 100);
    EXPECT_EQ(out.rows, ResizePicture(narrowed, 50, 200).rows);
    // The other way round as well: first the new width at the old height.
    Picture wide = ResizePicture(src, 200, 50);
    EXPECT_EQ(wide.rows, ResizePicture(ResizePicture(src, 200, 100), 200, 50).rows);
    // The bitmap form leaves its source alone.
    HBITMAP b = createBitmap(src);
    HBITMAP r = CBackgroundUtil::ResizeBitmap(b, 50, 200);
    Picture back;
    ASSERT_TRUE(getBitmapPicture(r, back));
    EXPECT_EQ(back.rows, out.rows);
    EXPECT_EQ(bitmapSize(b), (SIZE{100, 100}));
}

// The frame's resource module is found in the program's folder: the staged media.
class BackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is copied into a string before setenv, because the pointer from getenv
        // need not survive a change of the environment.
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
        Picture p = Picture::filled(10, 8, rgb(1, 2, 3));
        // The "broken" entry names the settings file itself: it exists but is no bitmap, which
        // tests a failed decode and not a missing file.
        sim.node(L"MASTER")
            .local()
            .file(L"C:\\Setup\\panel.bmp", writeBmp(p))
            .file(L"C:\\Setup\\indexed.bmp",
                  writeBmpIndexed(2, 2, 8, {rgb(255, 0, 255), rgb(9, 8, 7)}, {0, 1, 1, 0}))
            .file(L"C:\\Setup\\settings.xml",
                  "<Settings>"
                  "<e name='empty'><filename></filename></e>"
                  "<e name='file'><filename>C:\\Setup\\panel.bmp</filename></e>"
                  "<e name='broken'><filename>C:\\Setup\\settings.xml</filename></e>"
                  "</Settings>");
    }
    void TearDown() override {
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }
    plat::SimDomainBuilder sim;
    // Empty when the variable was not set at all, so that TearDown can remove it again instead of
    // leaving it set to an empty string.
    std::optional<std::string> oldProgramDir;
};

TEST_F(BackgroundTest, TheSettingsFileNamesTheFileAndAnEmptyOrBadOneFallsBackToTheResource) {
    struct Case {
        const wchar_t* control;
        SIZE size;  // of the picture loaded (bitmap 1094 of the frame pack is 200 x 130)
    } cases[] = {
        {L"empty", {200, 130}},
        {L"file", {10, 8}},
        {L"broken", {200, 130}},
        {L"absent", {200, 130}},
    };
    for (const auto& c : cases) {
        CBackgroundUtil bg;
        // The call returns 1 for the fallback too, so only the size tells which picture was
        // loaded.
        EXPECT_EQ(bg.LoadBackground(1094, c.control, L"C:\\Setup\\settings.xml", 0, 0), 1)
            << c.control;
        EXPECT_EQ((SIZE{bg.m_width, bg.m_height}), c.size) << c.control;
    }
    CBackgroundUtil scaled;
    // A size other than 0 x 0 scales the picture: the 10 x 8 file becomes 33 x 44.
    EXPECT_EQ(scaled.LoadBackground(1094, L"file", L"C:\\Setup\\settings.xml", 33, 44), 1);
    EXPECT_EQ((SIZE{scaled.m_width, scaled.m_height}), (SIZE{33, 44}));
    // Id 0 succeeds and leaves no bitmap, dropping the one loaded above, so drawing then answers
    // 0. An id without a resource is a failure instead.
    EXPECT_EQ(scaled.LoadBackgroundById(0, 10, 10), 1);
    EXPECT_EQ(scaled.m_bitmap, nullptr);
    EXPECT_EQ(scaled.DrawBackground(nullptr, 0, 0), 0);
    EXPECT_EQ(scaled.LoadBackgroundById(424242, 10, 10), 0);
}

TEST_F(BackgroundTest, PalettesAndDrawing) {
    CBackgroundUtil bg;
    HBITMAP b = nullptr;
    HPALETTE pal = nullptr;
    // A picture of at most 256 colours brings its own; a deeper one the halftone palette.
    ASSERT_EQ(bg.LoadImageFile(L"C:\\Setup\\indexed.bmp", b, pal, 0, 0), 1);
    std::vector<PALETTEENTRY> entries;
    ASSERT_TRUE(getPaletteEntries(pal, entries));
    EXPECT_EQ(entries, (std::vector<PALETTEENTRY>{{255, 0, 255, 0}, {9, 8, 7, 0}}));
    ASSERT_EQ(bg.LoadImageFile(L"C:\\Setup\\panel.bmp", b, pal, 0, 0), 1);
    EXPECT_TRUE(isHalftonePalette(pal));
    // The handle still holds the previous picture here, so the null below shows that a failed load
    // resets it.
    EXPECT_EQ(bg.LoadImageFile(L"C:\\Setup\\none.bmp", b, pal, 0, 0), 0);
    EXPECT_EQ(b, nullptr);

    ASSERT_EQ(bg.LoadBackground(0, L"file", L"C:\\Setup\\settings.xml", 0, 0), 1);
    HDC dc = createCompatibleDC(nullptr);
    EXPECT_EQ(bg.DrawBackground(dc, 5, 6), 1);
    // Tiles 10 wide over 25 start at 0, 10 and 20. These three and the single draw before them
    // make the four operations.
    EXPECT_EQ(bg.TileBackground(dc, RECT{0, 0, 25, 8}), 1);
    auto ops = displayList(dc);
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].rect, (RECT{5, 6, 15, 14}));
    EXPECT_EQ(ops[0].bitmap, bg.m_bitmap);
    EXPECT_EQ(ops[3].rect, (RECT{20, 0, 25, 8}));  // the last tile is cut
    deleteDC(dc);
}

TEST(HighContrast, FollowsThePlatformSwitch) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    EXPECT_EQ(IsHighContrastOn(), 0);
    COLORREF normal = getSysColor(COLOR_BTNFACE);
    sim.highContrast();
    EXPECT_EQ(IsHighContrastOn(), 1);
    EXPECT_NE(getSysColor(COLOR_BTNFACE), normal);
}

}  // namespace
