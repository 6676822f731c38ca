// The one clock of the system. Every sleep, tick and time-out goes through it, scaled by
// MIREL_SIM_TIMESCALE (default 1; tests use about 0.001) with a 1 ms floor on real sleeps.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Scale of simulated time to real time; read once from MIREL_SIM_TIMESCALE as the platform is
// loaded (a value it ignores is named in one line on standard error, and the scale is then 1), or
// set by a test (a finite positive number).
double timeScale();
void setTimeScale(double scale);

// The smallest scale the variable takes (the unit tests' own): a real millisecond, the floor of
// every real sleep, is then a simulated second. Below it each short sleep costs the simulated
// clock far more than it asked for, so a simulated time-out would pass within a few polls.
inline constexpr double kMinTimeScale = 0.001;
// The largest scale the variable takes: a simulated wait of ten minutes (the longest a node half
// or plug-in host waits for a peer to come, or pauses between its steps) then lasts 50 minutes of
// real time, so no process of a killed run waits for hours (1e308 would stop its clock).
inline constexpr double kMaxTimeScale = 5;
// The scale a MIREL_SIM_TIMESCALE text gives: the whole text a number from kMinTimeScale to
// kMaxTimeScale; none for any other (empty, inf, nan, 0, negative, not a number, too small, too
// large).
std::optional<double> timeScaleFrom(std::string_view text);

// Sleeps for the given simulated milliseconds.
void sleepMs(std::uint32_t ms);
// Real milliseconds a simulated wait of ms takes (at least 1 for a non-zero wait).
std::uint32_t scaledMs(std::uint32_t ms);
// Monotonic simulated milliseconds since an arbitrary start (like a tick count).
std::uint64_t tickMs();
// Moves tickMs forward by ms (tests: timers come due at once); sleeps are not shortened.
void advanceClock(std::uint64_t ms);

// Local broken-down time of "now". A test may fix it so log lines and folder names are golden.
std::tm localNow();
void setFixedLocalTime(std::optional<std::tm> t);

// Wall time in seconds since 1970-01-01 UTC (real time: the time scale never applies to it).
std::int64_t wallTime();
// Wall time as a file time: 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t systemTimeAsFileTime();
// The local broken-down time of a wall time; false when it has none.
[[nodiscard]] bool localTime(std::int64_t wall, std::tm& out);
// A broken-down time through a format that takes its fields by position (as wsprintf): 1 month,
// 2 day, 3 year, 4 hour, 5 minute, 6 second; "%3$d/%1$02d/%2$02d" is a year-first date.
std::wstring formatTime(const std::tm& t, std::wstring_view format);

}  // namespace plat
