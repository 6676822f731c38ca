// Hooks of the window model into its web front end: a GUI thread went idle after a change (its
// windows go to the active front end; in web mode the process's front end starts first); a box
// needs a provider (in web mode the front end's shows it).
#pragma once

#include <cstdint>

namespace plat::ui::web::detail {

void onGuiIdle(std::uint32_t guiThread);
void ensureWebFrontEnd();

}  // namespace plat::ui::web::detail
