// The web front end's snapshot of a GUI thread's windows as JSON, with the drawing objects and web
// views it names (the only ones the server hands out).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>

namespace plat::ui::web::detail {

struct Snapshot {
    nlohmann::json windows = nlohmann::json::array();  // top-level windows, front first
    std::set<std::uintptr_t> images;                   // bitmaps, icons and image lists
    std::set<std::uintptr_t> webViews;
};
// Call on the GUI thread, between messages.
Snapshot takeSnapshot(std::uint32_t guiThread);

}  // namespace plat::ui::web::detail
