/*
 * Works out colours, rectangles and paths from plain values, with no window or device context
 * involved. Both shape functions share addRuns for scanning a row and differ in the row order and
 * the transparent colour they give it. No state is kept between calls.
 */
#include "frame/skin_looks.h"

#include <algorithm>

using namespace plat::ui;

COLORREF ButtonTextColor(const ButtonLook& look, COLORREF systemButtonText) {
    if (look.highContrast) return systemButtonText;
    // A press counts as hovering. Black is rgb(0, 0, 0), which equals 0, so it cannot serve as a
    // hover or visited colour.
    if (look.showHover && look.hover != 0 && (look.hovering || look.pressed)) return look.hover;
    if (look.visited != 0 && look.wasVisited) return look.visited;
    return look.link;
}

COLORREF StaticTextColor(COLORREF link, COLORREF visited, COLORREF hover, bool hovering,
                         bool showHover, bool wasVisited) {
    if (hovering && showHover) return hover;
    return wasVisited ? visited : link;
}

// Only the height is cut: a centred text 120 wide in an item from 0 to 100 starts at -10.
RECT FitTextRect(const RECT& item, SIZE text, std::uint32_t style) {
    int w = text.cx, h = std::min(text.cy, item.height());
    int left = (style & 0x100)   ? item.left
               : (style & 0x200) ? item.right - w
                                 : (item.right - w) / 2;
    int top = (style & 0x400)   ? item.top
              : (style & 0x800) ? item.bottom - h
                                : (item.bottom - h) / 2;
    return {left, top, left + w, top + h};
}

namespace {

void addRuns(const Picture& p, int y, COLORREF transparent, std::vector<RECT>& out) {
    int x = 0;
    while (x < p.width) {
        while (x < p.width && p.pixel(x, y) == transparent) ++x;
        int start = x;
        while (x < p.width && p.pixel(x, y) != transparent) ++x;
        // A row that ends in transparent pixels leaves x equal to start, and that empty run is
        // dropped.
        if (x > start) out.push_back({start, y, x, y + 1});
    }
}

}  // namespace

std::vector<RECT> ShapeFromMask(const Picture& mask) {
    std::vector<RECT> out;
    for (int y = mask.height - 1; y >= 0; --y) addRuns(mask, y, rgb(255, 255, 255), out);
    return out;
}

std::vector<RECT> ShapeFromPicture(const Picture& picture) {
    std::vector<RECT> out;
    // Checked first because the corner pixel is read next.
    if (picture.width <= 0 || picture.height <= 0) return out;
    COLORREF transparent = picture.pixel(0, 0);
    for (int y = 0; y < picture.height; ++y) addRuns(picture, y, transparent, out);
    return out;
}

std::wstring ExpandLinkTarget(std::wstring_view target, std::wstring_view currentFolder) {
    if (!target.starts_with(L".\\")) return std::wstring(target);
    // Skips any mix of dots and backslashes, so .\..\x also ends up as x in the current folder.
    std::size_t rest = target.find_first_not_of(L".\\");
    std::wstring out(currentFolder);
    out += L'\\';
    if (rest != std::wstring_view::npos) out += target.substr(rest);
    return out;
}
