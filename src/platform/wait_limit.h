// Time-outs that wait for something to happen, on the platform clock (clock.h) with a floor in
// real time.
#pragma once

#include <chrono>
#include <cstdint>

namespace plat {

// The real-time floor of a time-out that waits for something to happen. Scaled alone, a limit of
// minutes shrinks to a fraction of a second, which a peer on a loaded machine misses.
inline constexpr std::uint32_t kWaitFloorRealMs = 30000;

// A time-out on something to happen (a peer, a child, a signal, a state), as opposed to a
// deliberate pause: it runs out once timeoutMs of simulated time have passed and at least
// min(timeoutMs, kWaitFloorRealMs) of real time. Without a time scale the two are the same; with
// one, a long limit still gives seconds while a short one stays short. Moving the clock
// (advanceClock) counts towards both. kInfinite (0xFFFFFFFF) never runs out.
class WaitLimit {
public:
    explicit WaitLimit(std::uint32_t timeoutMs);
    // With a floor of its own (real milliseconds, at most timeoutMs), for a wait whose usual end
    // is at once and whose time-out is a rare case a test may meet many times.
    WaitLimit(std::uint32_t timeoutMs, std::uint32_t floorRealMs);
    bool infinite() const { return timeout_ == 0xFFFFFFFFu; }
    bool expired() const { return !infinite() && realLeftMs() == 0; }
    // Real milliseconds until it may run out (0 once it has; 0xFFFFFFFF without a limit).
    std::uint32_t realLeftMs() const;

private:
    std::uint32_t timeout_;
    std::uint32_t floor_;
    std::uint64_t startTick_;
    std::uint64_t startAdvanced_;
    std::chrono::steady_clock::time_point startReal_;
};

// The real milliseconds a wait of timeoutMs for something to happen lasts at most, counted from
// now: the scaled time-out, at least min(timeoutMs, kWaitFloorRealMs).
std::uint32_t waitRealMs(std::uint32_t timeoutMs);

}  // namespace plat
