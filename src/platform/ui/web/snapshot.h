// The web front end's snapshot of a GUI thread's windows: each window's own fields as JSON text
// (its children apart), with the drawing objects and web views it names (the only ones the
// server hands out).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace plat::ui::web::detail {

struct Snapshot {
    struct Window {
        std::uintptr_t id = 0;
        std::string own;                       // a JSON object: its fields, no "children"
        std::vector<std::uintptr_t> children;  // top first
    };
    std::vector<std::uintptr_t> tops;  // top-level windows, front first
    std::vector<Window> windows;       // children before their parent
    std::set<std::uintptr_t> images;   // bitmaps, icons and image lists
    std::set<std::uintptr_t> webViews;
};
// Call on the GUI thread, between messages.
Snapshot takeSnapshot(std::uint32_t guiThread);

}  // namespace plat::ui::web::detail
