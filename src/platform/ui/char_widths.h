// The width of each character in the window model's font metrics: a fixed table, whatever the
// face, so layouts are the same everywhere. The web front end's font is made from the same table
// (ui/web/font/), so a browser draws every text within the width the model measured.
#pragma once

namespace plat::ui {

// A character's advance in tenths of the em (before the bold extra and rounding).
int charWidthTenths(wchar_t c);

}  // namespace plat::ui
