// XBrowseForFolder: the folder browser of the install folder, over the window model's folder
// dialog (answered by the front end or a test's script). Only an existing folder that is not a
// link can be chosen.
#pragma once

#include <cstddef>

#include "platform/ui/types.h"

// Opens the browser on the starting folder (the current folder when none or empty is given; at
// most 518 characters of it). True when a folder was chosen: its path, cut to size - 1 characters
// and terminated, is in buffer. False, with nothing shown, for a missing buffer or one shorter
// than 260 characters; false with an empty buffer when the user cancels or the choice is no
// existing folder or is a link.
bool XBrowseForFolder(plat::ui::HWND owner, const wchar_t* startFolder, wchar_t* buffer,
                      std::size_t size);
