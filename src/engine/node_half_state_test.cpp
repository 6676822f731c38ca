#include "engine/node_half_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/service_control.h"
#include "engine/zr_node.h"
#include "support/testsvc_fixture.h"

namespace {

using State = NodeHalfState;

class NodeHalfStateTest : public testsvc::ServiceFixture {
protected:
    void TearDown() override {
        noteNodeHalfNotStarted(L"N1");
        ServiceFixture::TearDown();
    }
};

// The one rule of "what is the node half doing": never started, runs, ended, cannot tell.
TEST_F(NodeHalfStateTest, TheNodeIsAskedAsItIsNow) {
    EXPECT_EQ(startedNodeHalves(), State::NeverStarted);
    EXPECT_EQ(startedNodeHalvesUnasked(), State::NeverStarted);

    ASSERT_TRUE(noteNodeHalfStarting(L"N1", false));
    noteNodeHalfAsked(L"N1");
    // A service that is gone has ended with it.
    EXPECT_EQ(startedNodeHalves(), State::Ended);
    EXPECT_EQ(startedNodeHalvesUnasked(), State::CannotTell);

    ServiceControl sc;
    ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);
    const std::wstring path = L"\"" + program_ + L"\"";
    ASSERT_EQ(sc.InstallService(zrNode::kServiceName, path.c_str(), nullptr, nullptr, nullptr,
                                plat::SERVICE_DEMAND_START, nullptr, plat::SERVICE_ERROR_IGNORE),
              0u);
    EXPECT_EQ(queryNodeHalf(L"N1", false), State::Ended);
    ASSERT_EQ(sc.StartService(), 0u);
    EXPECT_EQ(startedNodeHalves(), State::Runs);

    // The node unreachable while its half runs: it may go on, never "ended".
    sim_.node(L"N1").offline();
    EXPECT_EQ(startedNodeHalves(), State::CannotTell);
    sim_.node(L"N1").online();
    EXPECT_EQ(startedNodeHalves(), State::Runs);

    ASSERT_EQ(sc.StopService(), 0u);
    EXPECT_EQ(startedNodeHalves(), State::Ended);

    // A start that failed is withdrawn: nothing was started.
    noteNodeHalfNotStarted(L"N1");
    EXPECT_EQ(startedNodeHalves(), State::NeverStarted);
}

// An interruption closes the starts before it reads them: a start being asked for is waited for,
// so what it reads next stays true, and no half starts after it. (A process of its own: the
// starts stay closed for the rest of it.)
TEST(NodeHalfStartsDeathTest, AnInterruptionClosesTheStarts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> asked{false};
            const bool noted = noteNodeHalfStarting(L"N1", false);
            std::thread start([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                asked = true;
                noteNodeHalfAsked(L"N1");
            });
            closeNodeHalfStarts();
            const bool waited = asked.load();
            start.join();
            const bool refused = !noteNodeHalfStarting(L"N2", false);
            std::fprintf(stderr, "noted %d waited %d refused %d", noted, waited, refused);
            std::fflush(stderr);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "noted 1 waited 1 refused 1$");
}

}  // namespace
