// The decisions of the skinned wizard's owner-drawn buttons and statics, kept apart from their
// windows: which colour a text is drawn in, where a fitted text goes, which pixels of a picture
// make a control's shape, and how a relative link target is completed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/bmp.h"
#include "platform/ui/types.h"

// A button's text colour in its pressed and normal looks. A hover or visited colour of 0 counts
// as not set; in high contrast the system's button-text colour wins.
struct ButtonLook {
    plat::ui::COLORREF link = 0, visited = 0, hover = 0;
    bool showHover = false;
    bool hovering = false, pressed = false, wasVisited = false;
    bool highContrast = false;
};
plat::ui::COLORREF ButtonTextColor(const ButtonLook& look, plat::ui::COLORREF systemButtonText);

// A static's text colour: hover under the mouse (when shown), else visited, else link.
plat::ui::COLORREF StaticTextColor(plat::ui::COLORREF link, plat::ui::COLORREF visited,
                                   plat::ui::COLORREF hover, bool hovering, bool showHover,
                                   bool wasVisited);

// Where a measured text goes in the item by the button's alignment style bits (0x100 left,
// else 0x200 right; 0x400 top, else 0x800 bottom; centred otherwise). A text taller than the
// item is cut to it.
plat::ui::RECT FitTextRect(const plat::ui::RECT& item, plat::ui::SIZE text, std::uint32_t style);

// A shape as one-pixel-high rectangles: every maximal run of a row's pixels whose colour is not
// the transparent one. FromMask scans from the bottom row up with white as transparent; FromPicture
// takes the colour of the top-left pixel as transparent.
std::vector<plat::ui::RECT> ShapeFromMask(const plat::ui::Picture& mask);
std::vector<plat::ui::RECT> ShapeFromPicture(const plat::ui::Picture& picture);

// A link target beginning with ".\" loses its leading dots and backslashes and gets the current
// folder and a backslash in front; any other target is kept as it is.
std::wstring ExpandLinkTarget(std::wstring_view target, std::wstring_view currentFolder);
