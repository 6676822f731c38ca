// Reloading a web view's document: the count of reloads is part of what the front end shows, so
// a refresh makes it load the document (and the file it names) again.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"

namespace plat::ui {

// Reloads the shown document: false without one.
bool webRefresh(HWND view);
std::uint32_t webReloadCount(HWND view);

}  // namespace plat::ui
