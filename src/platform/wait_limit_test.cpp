// Time-outs that wait for something to happen: the scaled clock with a floor in real time; pauses
// scale without one.
#include "platform/wait_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/process.h"

namespace plat {
namespace {

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// MIREL_SIM_TIMESCALE: a finite number no smaller than the clock can follow, as the whole text.
TEST(TimeScale, TheVariableTakesFiniteScalesFromTheSmallestOn) {
    struct Case {
        const char* text;
        std::optional<double> scale;
    } cases[] = {
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"1e-9", std::nullopt},
        {"", std::nullopt},
        {"0.5s", std::nullopt},
        {"0.0009", std::nullopt},
        {"0.01", 0.01},
        {"0.001", 0.001},
        {"2", 2.0},
        {"5", 5.0},
        {"5.5", std::nullopt},
        {"1e9", std::nullopt},
        {"1e308", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(timeScaleFrom(c.text), c.scale) << c.text;
    // A test's own scale is kept only when it is one.
    const double before = timeScale();
    setTimeScale(std::numeric_limits<double>::infinity());
    setTimeScale(-1);
    setTimeScale(1e308);
    EXPECT_EQ(timeScale(), before);
}

TEST(WaitLimit, ALongLimitKeepsItsRealFloorUntilTheClockIsMoved) {
    ASSERT_LT(timeScale(), 0.01);  // the test binary's scale
    const WaitLimit none(0), never(kInfinite), tenMinutes(10 * 60 * 1000);
    EXPECT_TRUE(none.expired());
    EXPECT_FALSE(never.expired());
    EXPECT_EQ(never.realLeftMs(), kInfinite);
    // Scaled alone, ten minutes would be gone after 0.6 s; the floor keeps it for 30 s.
    sleepMs(1000000);  // a second of real time
    EXPECT_FALSE(tenMinutes.expired());
    EXPECT_GT(tenMinutes.realLeftMs(), 20000u);
    // Moving the clock counts towards both: a test sees the limit run out at once.
    advanceClock(10 * 60 * 1000);
    EXPECT_TRUE(tenMinutes.expired());
    EXPECT_FALSE(never.expired());
}

TEST(WaitLimit, AShortWaitLastsItsOwnRealTimeAPauseIsScaled) {
    EventHandle e;
    ASSERT_EQ(CreateEvent(L"", true, false, e), 0u);
    // 200 ms of simulated time, below the floor: about 200 ms of real time, not 0.2 ms.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForEvent(e, 200), kErrWaitTimeout);
    EXPECT_GE(since(start).count(), 200);
    // A pause a stop event cuts short scales fully: ten minutes are 0.6 s, not 30.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(PauseOnEvent(e, 10 * 60 * 1000), kErrWaitTimeout);
    EXPECT_LT(since(start).count(), 20000);
    // Either ends at once when the event is set.
    ASSERT_EQ(SetEvent(e), 0u);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForEvent(e, 10 * 60 * 1000), 0u);
    EXPECT_EQ(PauseOnEvent(e, 10 * 60 * 1000), 0u);
    EXPECT_LT(since(start).count(), 20000);
}

}  // namespace
}  // namespace plat
