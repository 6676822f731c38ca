/*
 * Checks the look decisions on plain values and small pictures built in memory, so no window is
 * needed. The colour cases run through a table, with each case's name printed on failure. The
 * rectangles and shapes are compared whole, which fixes their order as well as their edges.
 */
#include "frame/skin_looks.h"

#include <gtest/gtest.h>

#include "platform/text.h"

using namespace plat::ui;

namespace {

// Each colour is different and none is 0, so a result points to one source and a colour counts as
// unset only where a case writes 0 itself.
constexpr COLORREF kLink = rgb(0, 0, 200), kVisited = rgb(90, 0, 90), kHover = rgb(255, 0, 0),
                   kSystem = rgb(1, 1, 1);

TEST(SkinLooks, ButtonTextColours) {
    struct Case {
        const char* what;
        // The initialisers follow ButtonLook's field order: link, visited, hover, showHover,
        // hovering, pressed, wasVisited, highContrast. Reordering the fields would silently change
        // the cases.
        ButtonLook look;
        COLORREF colour;
    } cases[] = {
        {"plain", {kLink, kVisited, kHover, true, false, false, false, false}, kLink},
        {"hovered", {kLink, kVisited, kHover, true, true, false, true, false}, kHover},
        {"pressed", {kLink, kVisited, kHover, true, false, true, false, false}, kHover},
        {"hover colour not shown",
         {kLink, kVisited, kHover, false, true, false, true, false},
         kVisited},
        {"no hover colour set", {kLink, kVisited, 0, true, true, false, false, false}, kLink},
        {"visited", {kLink, kVisited, kHover, true, false, false, true, false}, kVisited},
        {"no visited colour set", {kLink, 0, kHover, true, false, false, true, false}, kLink},
        {"high contrast", {kLink, kVisited, kHover, true, true, false, true, true}, kSystem},
    };
    for (const auto& c : cases) EXPECT_EQ(ButtonTextColor(c.look, kSystem), c.colour) << c.what;

    EXPECT_EQ(StaticTextColor(kLink, kVisited, kHover, true, true, true), kHover);
    EXPECT_EQ(StaticTextColor(kLink, kVisited, kHover, true, false, false), kLink);
    EXPECT_EQ(StaticTextColor(kLink, kVisited, kHover, false, true, true), kVisited);
}

TEST(SkinLooks, FittedTextPlacedByAlignment) {
    const RECT item{0, 0, 100, 20};
    const SIZE text{40, 12};
    // Centred: (100 - 40) / 2 = 30 across and (20 - 12) / 2 = 4 down.
    EXPECT_EQ(FitTextRect(item, text, 0), (RECT{30, 4, 70, 16}));
    EXPECT_EQ(FitTextRect(item, text, 0x100 | 0x400), (RECT{0, 0, 40, 12}));
    EXPECT_EQ(FitTextRect(item, text, 0x200 | 0x800), (RECT{60, 8, 100, 20}));
    EXPECT_EQ(FitTextRect(item, text, 0x100 | 0x200), (RECT{0, 4, 40, 16}));  // left wins
    EXPECT_EQ(FitTextRect(item, SIZE{40, 30}, 0), (RECT{30, 0, 70, 20}));     // cut to the item
}

TEST(SkinLooks, ShapesFromMasksAndPictures) {
    Picture mask = Picture::filled(4, 3, rgb(255, 255, 255));
    mask.setPixel(3, 1, rgb(0, 0, 0));  // the only non-white pixel, in the last column
    // Right and bottom are exclusive, so the single pixel at 3, 1 becomes 3, 1, 4, 2, and a run
    // reaching the last column still gets closed.
    EXPECT_EQ(ShapeFromMask(mask), (std::vector<RECT>{{3, 1, 4, 2}}));

    mask.setPixel(0, 2, rgb(0, 0, 0));
    mask.setPixel(1, 2, rgb(9, 9, 9));
    // Bottom row first; a run spans any non-white colours.
    EXPECT_EQ(ShapeFromMask(mask), (std::vector<RECT>{{0, 2, 2, 3}, {3, 1, 4, 2}}));

    const COLORREF magenta = rgb(255, 0, 255);
    Picture p = Picture::filled(5, 2, magenta);
    p.setPixel(1, 0, rgb(0, 0, 0));
    p.setPixel(2, 0, rgb(255, 255, 255));
    p.setPixel(4, 1, rgb(3, 3, 3));
    // The corner pixel makes magenta transparent, so white belongs to the shape here, unlike in a
    // mask.
    EXPECT_EQ(ShapeFromPicture(p), (std::vector<RECT>{{1, 0, 3, 1}, {4, 1, 5, 2}}));
    // An empty picture has no corner pixel to read and must give an empty shape.
    EXPECT_TRUE(ShapeFromPicture(Picture()).empty());
}

TEST(SkinLooks, RelativeLinkTargets) {
    EXPECT_EQ(ExpandLinkTarget(L".\\x", L"C:\\Setup"), L"C:\\Setup\\x");
    EXPECT_EQ(ExpandLinkTarget(L".\\.\\docs\\a.htm", L"C:\\Setup"), L"C:\\Setup\\docs\\a.htm");
    EXPECT_EQ(ExpandLinkTarget(L"..\\x", L"C:\\Setup"), L"..\\x");
    EXPECT_EQ(ExpandLinkTarget(L"https://www.calvory.example/", L"C:\\Setup"),
              L"https://www.calvory.example/");
}

}  // namespace
