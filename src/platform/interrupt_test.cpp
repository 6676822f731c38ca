// The interrupt handler runs off the signal's context, once, and its code ends the program.
#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Waits (real time, bounded) for the handler to end the process; 99 when it never does.
[[noreturn]] void awaitEnd() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::_exit(99);
}

TEST(InterruptDeathTest, HandlerRunsOnceAndItsCodeEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int signo;
        const char* said;
        int code;
    } cases[] = {{SIGINT, "break", 7}, {SIGTERM, "terminate", 9}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                static std::atomic<int> calls{0};
                plat::setInterruptHandler([](plat::Interrupt why) {
                    // Printed after a second request came in: it must not run the handler again.
                    ::raise(SIGINT);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    std::fprintf(stderr, "%s %d",
                                 why == plat::Interrupt::Break ? "break" : "terminate", ++calls);
                    return why == plat::Interrupt::Break ? 7 : 9;
                });
                ::raise(c.signo);
                awaitEnd();
            },
            ::testing::ExitedWithCode(c.code), std::string(c.said) + " 1$");
    }
}

TEST(InterruptDeathTest, ASecondRequestEndsAtOnceThroughTheSecondHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> first{false};
            plat::setInterruptHandler(
                [](plat::Interrupt) {
                    // A handler that never comes back (a node that never answers).
                    first = true;
                    awaitEnd();
                    return 1;
                },
                [](plat::Interrupt why) {
                    std::fprintf(stderr, "again %s %d",
                                 why == plat::Interrupt::Break ? "break" : "terminate",
                                 first.load() ? 1 : 0);
                    return 5;
                });
            ::raise(SIGINT);
            while (!first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::raise(SIGTERM);
            awaitEnd();
        },
        ::testing::ExitedWithCode(5), "again terminate 1$");
}

// Once the handler runs, the console is its own: a line another thread would write meanwhile
// waits for the program's end, so the handler's text is the program's last, however the threads
// are timed.
TEST(InterruptDeathTest, TheHandlersTextIsTheProgramsLast) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> writing{false};
            plat::setInterruptHandler([](plat::Interrupt) {
                plat::writeConsole(2, "the handler's last words\n");
                // The run goes on meanwhile: none of its lines may come after these.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return 4;
            });
            std::thread([] {
                for (int i = 0;; ++i) {
                    plat::writeConsole(2, "the run goes on " + std::to_string(i) + "\n");
                    writing = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }).detach();
            while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::raise(SIGINT);
            awaitEnd();
        },
        ::testing::ExitedWithCode(4), "the run goes on [0-9]+\nthe handler's last words\n$");
}

TEST(InterruptDeathTest, WithoutHandlerTheSystemEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::setInterruptHandler([](plat::Interrupt) { return 3; });
            plat::setInterruptHandler(nullptr);
            ::raise(SIGTERM);
            awaitEnd();
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
