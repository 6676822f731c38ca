/*
 * Sends shutdown, restart and log-off requests to simulated nodes and reads back what was recorded
 * in each target's folder. Refused requests must leave no record there. Privileges belong to the
 * whole process, so the fixture turns them off around each test and a test enables just what it
 * needs. The last test also runs the offline period on a faster clock and watches the node come
 * back with a later start time.
 */
#include "platform/power.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/security.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"

using namespace plat;

namespace {

class Power : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"N1");
        // Privileges are a state of the process: every test starts without them.
        enable(L"SeShutdownPrivilege", false);
        enable(L"SeRemoteShutdownPrivilege", false);
    }
    // Running the setup again switches off whatever the test enabled, so nothing leaks into later
    // tests of the same process.
    void TearDown() override { SetUp(); }

    // Opens this process's token, looks up the privilege's identifier and switches it. A failed
    // assertion returns from this helper only, not from the calling test.
    static void enable(const wchar_t* name, bool on) {
        ProcessToken token;
        Luid luid;
        ASSERT_EQ(OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token), 0u);
        ASSERT_EQ(LookupPrivilegeValue(nullptr, name, &luid), 0u);
        ASSERT_EQ(AdjustTokenPrivilege(token, luid, on), 0u);
    }

    SimDomainBuilder sim;
};

}  // namespace

TEST_F(Power, RequestsNeedTheirPrivilegeAndAreRecordedOnTheTarget) {
    // The missing privilege shows differently by target: 5 for another node, 1314 for this one.
    EXPECT_EQ(InitiateSystemShutdown(L"\\\\N1", L"Installing", 30, true, true), kErrAccessDenied);
    EXPECT_EQ(ExitWindowsEx(EWX_REBOOT, 0), kErrPrivilegeNotHeld);
    EXPECT_EQ(InitiateSystemShutdown(nullptr, nullptr, 0, false, true), kErrPrivilegeNotHeld);
    EXPECT_TRUE(powerRequests(sim.node(L"N1").dir()).empty());
    EXPECT_TRUE(powerRequests(sim.node(L"MASTER").dir()).empty());

    enable(L"SeRemoteShutdownPrivilege", true);
    ASSERT_EQ(InitiateSystemShutdown(L"\\\\N1", L"Installing", 30, true, true), 0u);
    auto n1 = powerRequests(sim.node(L"N1").dir());
    ASSERT_EQ(n1.size(), 1u);
    EXPECT_EQ(n1[0].action, L"restart");
    EXPECT_EQ(n1[0].requestedBy, L"MASTER");
    EXPECT_EQ(n1[0].user, L"CORP\\Administrator");
    EXPECT_EQ(n1[0].message, L"Installing");
    EXPECT_EQ(n1[0].timeoutSeconds, 30u);
    EXPECT_TRUE(n1[0].force);
    EXPECT_TRUE(isNodeOnline(L"N1"));  // no offline period configured

    enable(L"SeShutdownPrivilege", true);
    // The force flag is separate from the action: 1 | 4 records a shutdown with force set.
    ASSERT_EQ(ExitWindowsEx(EWX_SHUTDOWN | EWX_FORCE, 0), 0u);
    ASSERT_EQ(ExitWindowsEx(EWX_LOGOFF, 0), 0u);
    auto master = powerRequests(sim.node(L"MASTER").dir());
    ASSERT_EQ(master.size(), 2u);
    EXPECT_EQ(master[0].action, L"shutdown");
    EXPECT_TRUE(master[0].force);
    EXPECT_EQ(master[1].action, L"logoff");
    // The two local requests went to MASTER only, so N1 still has its single record.
    EXPECT_EQ(powerRequests(sim.node(L"N1").dir()).size(), 1u);

    // A line break in the message cannot forge a second request.
    ASSERT_EQ(InitiateSystemShutdown(L"N1", L"Two\r\n[request]\naction = shutdown", 0, false, true),
              0u);
    n1 = powerRequests(sim.node(L"N1").dir());
    ASSERT_EQ(n1.size(), 2u);
    EXPECT_EQ(n1[1].action, L"restart");
    // Carriage return and line feed each become a blank, hence two blanks after "Two" and one
    // before "action". The whole text stays one message value.
    EXPECT_EQ(n1[1].message, L"Two  [request] action = shutdown");
}

TEST_F(Power, UnreachableTargets) {
    // With the privilege on, a 5 below must come from the target and not from this process.
    enable(L"SeRemoteShutdownPrivilege", true);
    sim.node(L"OFF").offline();
    sim.node(L"SHY").refuseUser(L"*");
    sim.node(L"STUBBORN").fault("shutdown_refused", "1");
    struct Case {
        const wchar_t* machine;
        std::uint32_t rc;
    } cases[] = {{L"OFF", kErrBadNetPath},
                 {L"NOBODY", kErrBadNetPath},
                 {L"\\\\SHY", kErrAccessDenied},
                 {L"STUBBORN", kErrAccessDenied}};
    for (const auto& c : cases)
        EXPECT_EQ(InitiateSystemShutdown(c.machine, nullptr, 0, false, true), c.rc);
    // A node that refuses records nothing.
    EXPECT_TRUE(powerRequests(sim.node(L"SHY").dir()).empty());
    EXPECT_TRUE(powerRequests(sim.node(L"STUBBORN").dir()).empty());
}

TEST_F(Power, ARestartTakesTheNodeOfflineForAWhile) {
    // The offline time is simulated time: run on the test clock even when started by hand.
    const double scale = timeScale();
    // The scale is real time per simulated time, so 20000 simulated ms pass in about 20 real ms.
    setTimeScale(0.001);
    // Restores the clock from a destructor, so a failed assertion that leaves the test early
    // cannot change the speed of later tests.
    struct Restore {
        double s;
        ~Restore() { setTimeScale(s); }
    } restore{scale};
    enable(L"SeRemoteShutdownPrivilege", true);
    // The node's last start as its management facts give it.
    auto lastBoot = [] {
        std::shared_ptr<FactsConnection> c;
        FactEnum e;
        std::shared_ptr<const FactObject> os;
        // Any failed step gives "?" and a missing value gives an empty text; neither can pass the
        // length check of 25 below.
        if (FactsConnection::connect(L"\\\\N1\\root\\cimv2", c) ||
            c->instances(L"Win32_OperatingSystem", e) || e.next(1000, os))
            return std::wstring(L"?");
        auto v = os->value(L"LastBootUpTime");
        return v ? v->text : std::wstring();
    };
    auto restart = [&] {
        ASSERT_EQ(InitiateSystemShutdown(L"N1", nullptr, 0, true, true), 0u);
        // Must run within the offline period, so it follows the request directly.
        EXPECT_FALSE(isNodeOnline(L"N1"));
        bool back = false;
        // The number of tries is bounded, so a node that stays offline fails the test instead of
        // hanging it.
        for (int i = 0; i < 5000 && !back; ++i) {
            sleepMs(1);
            back = isNodeOnline(L"N1");
        }
        EXPECT_TRUE(back);
    };
    // A restart that does not take the node down leaves its start as it was.
    ASSERT_EQ(InitiateSystemShutdown(L"N1", nullptr, 0, true, true), 0u);
    EXPECT_EQ(lastBoot(), L"20000101000000.000000+000");
    sim.node(L"N1").fault("reboot_offline_ms", "20000");
    restart();
    auto conf = Conf::load(sim.node(L"N1").dir() / "node.conf");
    ASSERT_TRUE(conf);
    // Once the node is back, its configuration must hold no pending restart.
    EXPECT_EQ(conf->top().get("reboot_pending"), nullptr);
    const std::wstring first = lastBoot();
    ASSERT_EQ(first.size(), 25u) << toUtf8(first);
    // The 25 characters are 14 digits of date and time, a point, 6 digits of fraction and "+000";
    // the offset therefore starts at index 21.
    EXPECT_EQ(first.substr(14, 1) + first.substr(21), L".+000");
    restart();
    // Comparing as text gives time order, because the fields have fixed width, run from year to
    // fraction and share one offset.
    EXPECT_GT(lastBoot(), first);
}
