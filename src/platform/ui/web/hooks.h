// Hooks of the window model into its web front end: a GUI thread went idle after a change (its
// windows go to the active front end; in web mode the process's front end starts first); a box
// needs a provider (in web mode the front end's shows it).
#pragma once

#include <cstdint>
#include <string>

namespace plat::ui::web::detail {

void onGuiIdle(std::uint32_t guiThread);
void ensureWebFrontEnd();
// The host folder children register their front ends in (made on first use, removed at exit);
// empty when the process is not in web mode or the folder cannot be made.
std::string childRegistryFolder();

}  // namespace plat::ui::web::detail
