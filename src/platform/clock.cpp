/*
 * Keeps simulated time as real steady-clock time divided by one scale, plus an amount that
 * advanceClock adds, while sleeps and waits are turned into real milliseconds by multiplying by
 * the same scale. WaitLimit joins the two views: it runs until both the simulated time-out and a
 * floor of real time are used up. Wall time ignores the scale, and localNow gives a fixed time
 * instead when one is set. The scale and the added amount are atomics; the fixed time is guarded
 * by a mutex.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/format.h"
#include "platform/wait_limit.h"

namespace plat {
namespace {

// A function-local static is set up on first use, so static initialisers elsewhere may ask for the
// scale before this file's own have run.
std::atomic<double>& scaleRef() {
    static std::atomic<double> scale = [] {
        const char* v = std::getenv("MIREL_SIM_TIMESCALE");
        if (!v || !*v) return 1.0;
        if (std::optional<double> d = timeScaleFrom(v)) return *d;
        // One line, once per process: a scale that is not taken must not go unnoticed (inf would
        // stop the clock, the others silently run in real time).
        std::string shown(v, std::min<std::size_t>(std::strlen(v), 40));
        // Control characters such as a line break would split the one-line message.
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        std::fprintf(stderr,
                     "MIREL_SIM_TIMESCALE=%s is ignored: the time scale is a number from %g to "
                     "%g; the clock runs in real time.\n",
                     shown.c_str(), kMinTimeScale, kMaxTimeScale);
        return 1.0;
    }();
    return scale;
}

// Read as the platform is loaded, so every program says so at its start.
[[maybe_unused]] const double g_startScale = scaleRef().load();

std::mutex g_timeMutex;
std::atomic<std::uint64_t> g_advanced{0};
std::optional<std::tm> g_fixedTime;

}  // namespace

std::optional<double> timeScaleFrom(std::string_view text) {
    const std::string whole(text);
    char* end = nullptr;
    const double d = std::strtod(whole.c_str(), &end);
    // The end pointer must reach the end of the copy, so "0.5x" is refused rather than read as
    // 0.5.
    if (whole.empty() || end != whole.c_str() + whole.size()) return std::nullopt;
    // NaN needs the isfinite test, since both range comparisons are false for it.
    if (!std::isfinite(d) || d < kMinTimeScale || d > kMaxTimeScale) return std::nullopt;
    return d;
}

double timeScale() { return scaleRef().load(); }
void setTimeScale(double scale) {
    // The lower bound is 0 here, not kMinTimeScale, so a caller may go below what the variable
    // takes. A refused value, NaN included, leaves the scale as it was.
    if (scale > 0 && scale <= kMaxTimeScale) scaleRef().store(scale);
}

std::uint32_t scaledMs(std::uint32_t ms) {
    if (ms == 0) return 0;
    double real = double(ms) * timeScale();
    if (real < 1) return 1;
    // The cap keeps the cast in range and the result below 0xFFFFFFFF, which waits use for "no
    // limit". At 0.001, 2500 gives 2, and 300 gives 0.3 and so 1.
    if (real > 4e9) return 4000000000u;
    return std::uint32_t(real);
}

void sleepMs(std::uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(scaledMs(ms)));
}

std::uint64_t tickMs() {
    // Set on the first call, before the second reading of the clock, so the difference can't be
    // negative. At scale 0.001, 5 real ms count as 5000.
    static const auto start = std::chrono::steady_clock::now();
    auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    return std::uint64_t(real.count() / timeScale()) + g_advanced.load();
}

void advanceClock(std::uint64_t ms) { g_advanced.fetch_add(ms); }

WaitLimit::WaitLimit(std::uint32_t timeoutMs)
    : WaitLimit(timeoutMs, std::min(timeoutMs, kWaitFloorRealMs)) {}

WaitLimit::WaitLimit(std::uint32_t timeoutMs, std::uint32_t floorRealMs)
    : timeout_(timeoutMs),
      floor_(std::min(timeoutMs, floorRealMs)),
      startTick_(tickMs()),
      startAdvanced_(g_advanced.load()),
      startReal_(std::chrono::steady_clock::now()) {}

// The larger remainder wins. With a time-out of 5000, a floor of 200 and scale 0.001, 50 real ms
// use up the simulated part but leave 150 of the floor, so 150 is returned.
std::uint32_t WaitLimit::realLeftMs() const {
    if (infinite()) return 0xFFFFFFFFu;
    const std::uint64_t simElapsed = tickMs() - startTick_;
    const std::uint64_t simLeft = simElapsed >= timeout_ ? 0 : timeout_ - simElapsed;
    const std::uint32_t scaledLeft = simLeft ? scaledMs(std::uint32_t(simLeft)) : 0;
    const std::uint64_t floor = floor_;
    const std::uint64_t realElapsed =
        std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - startReal_)
                          .count());
    // Advanced time counts towards the floor one for one; otherwise a test that moves the clock
    // past the time-out would still wait out the floor in real time.
    const std::uint64_t counted = realElapsed + (g_advanced.load() - startAdvanced_);
    const std::uint64_t floorLeft = counted >= floor ? 0 : floor - counted;
    return std::uint32_t(std::max<std::uint64_t>(scaledLeft, floorLeft));
}

std::uint32_t waitRealMs(std::uint32_t timeoutMs) {
    // The no-limit value must pass through unscaled, or it would become a finite wait.
    if (timeoutMs == 0xFFFFFFFFu) return timeoutMs;
    return std::max(scaledMs(timeoutMs), std::min(timeoutMs, kWaitFloorRealMs));
}

std::tm localNow() {
    {
        std::lock_guard<std::mutex> lock(g_timeMutex);
        if (g_fixedTime) return *g_fixedTime;
    }
    std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void setFixedLocalTime(std::optional<std::tm> t) {
    std::lock_guard<std::mutex> lock(g_timeMutex);
    g_fixedTime = t;
}

std::int64_t wallTime() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint64_t systemTimeAsFileTime() {
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970
    auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The constant is in 100 ns units, so the nanoseconds are divided before the sum.
    return kEpochDifference + std::uint64_t(since1970.count() / 100);
}

bool localTime(std::int64_t wall, std::tm& out) {
    std::time_t t = std::time_t(wall);
    out = std::tm{};
    return localtime_r(&t, &out) != nullptr;
}

std::wstring formatTime(const std::tm& t, std::wstring_view format) {
    // tm_mon counts from 0 and tm_year from 1900: 0 and 126 become 1 and 2026.
    return wsprintf(format, t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min,
                    t.tm_sec);
}

}  // namespace plat
