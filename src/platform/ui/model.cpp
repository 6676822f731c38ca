/*
 * Holds the pieces the window model shares: rectangle arithmetic, the one lock, the change
 * counter, handle numbers and a log line on standard error. changed() bumps the counter, so two
 * equal readings of modelVersion() mean no counted change lay between them.
 */
#include "platform/ui/model.h"

#include <atomic>
#include <cstdio>

#include "platform/text.h"

namespace plat::ui {

RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that only touch share no area: left 0 to 10 against 10 to 20 gives all zeros.
    if (r.empty()) return RECT{};
    return r;
}

RECT offsetRect(RECT r, int dx, int dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

RECT inflateRect(RECT r, int dx, int dy) {
    r.left -= dx;
    r.right += dx;
    r.top -= dy;
    r.bottom += dy;
    return r;
}

namespace detail {
namespace {
std::atomic<std::uint64_t> g_version{0};
}

std::mutex& mu() {
    static auto* m = new std::mutex;  // never destroyed: threads may outlive main
    return *m;
}

void changed() { g_version.fetch_add(1, std::memory_order_relaxed); }

std::uintptr_t newHandle() {
    // Even numbers well above the reserved pseudo handles (TVI_ROOT, HWND_BOTTOM, ...).
    static std::atomic<std::uintptr_t> next{0x10000};
    // Steps of 4 keep the low two bits clear: 0x10000, 0x10004, 0x10008.
    return next.fetch_add(4);
}

void uiLog(const std::wstring& line) {
    std::string text = "[ui] " + toUtf8(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace detail

std::uint64_t modelVersion() { return detail::g_version.load(); }

}  // namespace plat::ui
