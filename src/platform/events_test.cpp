/*
 * Tests events through their public calls: sharing by name, the two reset kinds, and wake-ups
 * between threads. Waits of 0 serve as polls that read an event's state, and for an auto-reset
 * event a successful poll also consumes it. Threads are released by signals and joined before
 * their test ends.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"

using namespace plat;

TEST(Events, NamedEventsAreSharedUntilTheLastHandleGoes) {
    EventHandle a, b, c;
    EXPECT_EQ(OpenEvent(L"COPYFILES", a), kErrFileNotFound);
    ASSERT_EQ(CreateEvent(L"COPYFILES", false, false, a), 0u);
    // A second create opens the same event with its own kind and state.
    ASSERT_EQ(CreateEvent(L"COPYFILES", true, true, b), kErrAlreadyExists);
    EXPECT_EQ(a, b);
    // The time-out shows that the initial state of true asked for by the second create was
    // ignored.
    EXPECT_EQ(WaitForEvent(b, 0), kErrWaitTimeout);
    ASSERT_EQ(OpenEvent(L"COPYFILES", c), 0u);
    EXPECT_EQ(OpenEvent(L"copyfiles", c), kErrFileNotFound);  // names compare exactly
    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(OpenEvent(L"COPYFILES", a), kErrFileNotFound);
    // With the old event gone, the same name makes a new one, and this time the requested kind and
    // state count.
    EXPECT_EQ(CreateEvent(L"COPYFILES", true, true, a), 0u);
    EXPECT_EQ(WaitForEvent(a, 0), 0u);

    EventHandle none;
    EXPECT_EQ(SetEvent(none), kErrInvalidHandle);
    EXPECT_EQ(ResetEvent(none), kErrInvalidHandle);
    EXPECT_EQ(WaitForEvent(none, 0), kErrInvalidHandle);
}

TEST(Events, ManualResetStaysSetAutoResetLetsOneWaiterThrough) {
    EventHandle manual, automatic;
    ASSERT_EQ(CreateEvent({}, true, false, manual), 0u);
    ASSERT_EQ(CreateEvent({}, false, true, automatic), 0u);
    EXPECT_EQ(WaitForEvent(automatic, 0), 0u);
    EXPECT_EQ(WaitForEvent(automatic, 10), kErrWaitTimeout);  // reset by the wait

    ASSERT_EQ(SetEvent(manual), 0u);
    EXPECT_EQ(WaitForEvent(manual, 0), 0u);
    EXPECT_EQ(WaitForEvent(manual, 0), 0u);
    ASSERT_EQ(ResetEvent(manual), 0u);
    EXPECT_EQ(WaitForEvent(manual, 10), kErrWaitTimeout);

    // Four waiters: each signal lets exactly one through.
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (WaitForEvent(automatic, kInfinite) == 0) ++through;
        });
    // The next signal waits until the last one has let its thread through, as two signals in a row
    // could merge into one. The extra 5 ms give a second thread time to show up if it was wrongly
    // released.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(SetEvent(automatic), 0u);
        for (int i = 0; i < 60000 && through.load() < k; ++i) sleepMs(1);
        sleepMs(5);
        EXPECT_EQ(through.load(), k);
    }
    for (auto& t : waiters) t.join();
}

TEST(Events, WaitEndsWhenAnotherThreadSignals) {
    EventHandle e;
    ASSERT_EQ(CreateEvent(L"INSTALL", false, false, e), 0u);
    std::thread t([] {
        EventHandle same;
        // Finds the event by name alone; the handle e in the main thread keeps it in the table.
        ASSERT_EQ(OpenEvent(L"INSTALL", same), 0u);
        sleepMs(100);
        EXPECT_EQ(SetEvent(same), 0u);
    });
    EXPECT_EQ(WaitForEvent(e, kInfinite), 0u);
    t.join();
}
