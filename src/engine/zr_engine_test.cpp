/*
 * Checks the engine at two levels: EngineInit gives it a bare repository to test list building and
 * message delivery, and EngineWalk runs whole installations against simulated computers. The walk
 * tests set a mode, add hosts, call Initialize and performOperation, then judge the run by the
 * events a RecordingListener collected and by what is left on each simulated node. Hosts are
 * handled in the reverse of the order they were added, which many expectations rest on. Outside
 * silent mode performOperation returns while node halves may still run, so those tests wait for a
 * final result per node before they read it.
 */
#include "engine/zr_engine.h"

#include <gtest/gtest.h>

#include "engine/engine_run_testing.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/security.h"
#include "platform/sim/access_counter.h"
#include "platform/sim/state.h"

using namespace enginerun;
using enginetest::RecordingListener;

namespace {

// Gives the names in list order, which is the order of the walk. A null entry shows up as a name
// of its own instead of crashing the test.
std::vector<std::wstring> nodeNames(const zrEngine& engine) {
    std::vector<std::wstring> names;
    for (zrNode* n : engine.nodes()) names.push_back(n ? n->GetNodeName() : L"<null>");
    return names;
}

// A repository of its own, with MirelDb pointing at it for the test.
class EngineInit : public ::testing::Test {
protected:
    // The engine reaches the repository only through the global MirelDb, so the pointer is swapped
    // for the test and put back in TearDown for the tests that follow.
    void SetUp() override {
        saved_ = MirelDb;
        MirelDb = &repo_;
    }
    void TearDown() override { MirelDb = saved_; }
    // The node becomes a child of Hosts and belongs to the tree, so the tests never delete it.
    // Each call adds to the same Hosts key.
    zrNode* host(const wchar_t* name, bool selected) {
        auto* node = new zrNode(name, L"CORP");
        node->SetSelected(selected ? 1 : 0);
        return static_cast<zrNode*>(repo_.addKey(L"Hosts")->addChild(node));
    }
    MirelRepository repo_{L"Mirel"};
    MirelRepository* saved_ = nullptr;
};

}  // namespace

TEST_F(EngineInit, SelectedHostsInReverseOrderAndTheCodesOfAMissingRepositoryPart) {
    zrEngine engine;
    // The repository is still empty, and UserInput is looked for before Hosts: first 8, then 87
    // once UserInput exists.
    EXPECT_EQ(engine.Initialize(), zrEngine::kNoUserInput);
    repo_.addKey(L"UserInput");
    EXPECT_EQ(engine.Initialize(), zrEngine::kNoHosts);
    EXPECT_TRUE(engine.nodes().empty());

    host(L"A", true);
    host(L"B", false);
    host(L"C", true);
    EXPECT_EQ(engine.Initialize(), 0);
    // B is not selected; A is put in front first and C then goes before it.
    EXPECT_EQ(nodeNames(engine), (std::vector<std::wstring>{L"C", L"A"}));
    // A second call adds them again.
    EXPECT_EQ(engine.Initialize(), 0);
    // The list is not cleared between calls: A and then C are put in front of the existing C, A.
    EXPECT_EQ(nodeNames(engine), (std::vector<std::wstring>{L"C", L"A", L"C", L"A"}));

    // A child of Hosts that is no node ends the walk with 87; nodes before it stay.
    zrEngine second;
    (void)repo_.getKey(L"Hosts")->addKey(L"Stray");
    // Hosts now holds A, B, C, Stray, D. The walk stops at Stray, so D is missing from the list
    // although it is selected.
    host(L"D", true);
    EXPECT_EQ(second.Initialize(), zrEngine::kNoHosts);
    EXPECT_EQ(nodeNames(second), (std::vector<std::wstring>{L"C", L"A"}));

    EXPECT_EQ(second.GetSilentMode(), 0);
    second.SetSilentMode(1);
    EXPECT_EQ(second.GetSilentMode(), 1);
}

TEST_F(EngineInit, MessagesReachEveryListenerNewestFirst) {
    zrEngine engine;
    std::vector<std::wstring> order;
    RecordingListener first(&order, L"first"), second(&order, L"second");
    EXPECT_EQ(engine.RegisterMsgListener(&first), 0);
    // A null listener is accepted with 0 but not stored, so it leaves no gap in the delivery
    // order.
    EXPECT_EQ(engine.RegisterMsgListener(nullptr), 0);
    EXPECT_EQ(engine.RegisterMsgListener(&second), 0);
    // Unregistering returns 0 and leaves the listener in place: the message below still reaches
    // it, and reaches it first.
    EXPECT_EQ(engine.UnregisterMsgListener(&second), 0);
    // The numbers all differ, so two arguments swapped on their way into the record and back out
    // of the XML would show.
    EXPECT_EQ(engine.NotifyGUI(L"N1", L"CORP", 3, 2, L"Core", 1, 5, 4, L"text", 7), 0);
    // Both listeners write their label into the shared vector when called, so it shows the order
    // of delivery.
    EXPECT_EQ(order, (std::vector<std::wstring>{L"second", L"first"}));
    auto events = first.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].node, L"N1");
    EXPECT_EQ(events[0].component, L"Core");
    EXPECT_EQ(events[0].totalComponents, 3);
    EXPECT_EQ(events[0].componentID, 2);
    EXPECT_EQ(events[0].event, 5);
    EXPECT_EQ(events[0].stage, 4);
    EXPECT_EQ(events[0].sDetails, L"text");
    EXPECT_EQ(events[0].iDetails, 7);
    EXPECT_EQ(engine.GetStatus(), 1);
}

// Hosts that are not in the domain: every one fails to connect.
class EngineWalk : public EngineRunTest {};

TEST_F(EngineWalk, NodesAreWalkedInReverseAndAFailedConnectIsReportedOncePerNode) {
    repo_.addKey(L"Hosts");
    for (const wchar_t* n : {L"A", L"B", L"C"}) {
        auto* node = new zrNode(n, L"CORP");
        node->SetSelected(1);
        (void)repo_.getKey(L"Hosts")->addChild(node);
    }
    // Mode 1 enters through the install range and mode 9 through the configuration check; both
    // must reach the same walk.
    for (int mode : {1, 9}) {
        SCOPED_TRACE(mode);
        ui().setInstallMode(mode);
        zrEngine engine;
        RecordingListener listener;
        engine.RegisterMsgListener(&listener);
        ASSERT_EQ(engine.Initialize(), 0);
        // The result is that of the last node walked, A. The constant is unsigned, hence the cast
        // to int.
        EXPECT_EQ(engine.performOperation(), int(kDiscCannotConnect));
        auto events = listener.events();
        // One event per node: after a failed connect no copy start and no second failure is sent.
        // The assertion also keeps the indexing below within bounds.
        ASSERT_EQ(events.size(), 3u);
        const wchar_t* order[] = {L"C", L"B", L"A"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(events[i].node, order[i]);
            EXPECT_EQ(events[i].domain, L"CORP");
            EXPECT_EQ(events[i].event, 0);
            // Stage 2 is a fatal error, here under event 0 because the connect comes before the
            // operation itself.
            EXPECT_EQ(events[i].stage, 2);
            EXPECT_EQ(std::uint32_t(events[i].iDetails), kDiscCannotConnect);
            // The engine's own messages carry operation 1 in mode 9 too.
            EXPECT_EQ(events[i].currentOperation, 1);
        }
    }
}

TEST_F(EngineWalk, ModesItDoesNotRunEndBeforeAnyNodeIsTouched) {
    addHost(L"N1");
    for (int mode : {0, 6, 7, 8}) {
        SCOPED_TRACE(mode);
        ui().setInstallMode(mode);
        zrEngine engine;
        RecordingListener listener;
        engine.RegisterMsgListener(&listener);
        ASSERT_EQ(engine.Initialize(), 0);
        // Taken after Initialize, so that only accesses made by performOperation could change it.
        const std::uint64_t before = plat::simNodeAccesses();
        EXPECT_EQ(engine.performOperation(), int(zrEngine::kFail));
        EXPECT_EQ(plat::simNodeAccesses(), before);
        // A refused mode is logged and returned, but listeners hear nothing of it.
        EXPECT_EQ(listener.count(), 0u);
    }
    // No nodes: nothing to do.
    ui().setInstallMode(1);
    // Initialize is not called, so the list is empty and the loop leaves the result at its
    // starting 0.
    zrEngine empty;
    EXPECT_EQ(empty.performOperation(), 0);
}

TEST_F(EngineWalk, EveryNodeRunsToItsFinalResultAndAFailedCopyStopsOnlyItsNode) {
    nodeHalf(testNodeProgram());
    // The plain key holds for the nodes in general, and a key with a node's name in front replaces
    // it for that node: N2 ends with failure and code 1603.
    nodeConf("final = 1\nN2.final = 2\nN2.code = 1603\n");
    addHost(L"N1");
    addHost(L"N2");
    addHost(L"N3");
    // The first node handled cannot take the copy.
    sim_.node(L"N3").drive(L'C', 40_GB, 0);

    RecordingListener listener;
    {
        // The engine ends with this block, before the events are examined. Its destructor detaches
        // the nodes, so nothing more is added to the listener while the checks run.
        zrEngine engine;
        engine.RegisterMsgListener(&listener);
        ASSERT_EQ(engine.Initialize(), 0);
        // N3 fails its copy and N2 fails later on its own, yet the status is 0: N1 is walked last,
        // and its start succeeded.
        EXPECT_EQ(engine.performOperation(), 0);  // the last node handled succeeded
        ASSERT_TRUE(waitUntil(
            [&] { return finalOf(listener, L"N1") >= 0 && finalOf(listener, L"N2") >= 0; }));
    }
    EXPECT_EQ(finalOf(listener, L"N1"), 1);
    EXPECT_EQ(finalOf(listener, L"N2"), 2);

    // N3: the copy's start, its start figure and its failure; nothing after it.
    auto n3 = eventsOf(listener, L"N3");
    // Exactly three: the engine sends the start, the copy sends the other two, and the engine adds
    // no failure of its own.
    ASSERT_EQ(n3.size(), 3u);
    EXPECT_EQ(n3[0].event, 0);
    EXPECT_EQ(n3[0].stage, 0);
    EXPECT_EQ(n3[1].stage, 4);
    EXPECT_EQ(n3[2].stage, 2);
    EXPECT_EQ(n3[2].iDetails, int(plat::kErrDiskFull));
    // The failed copy ends the work on N3 before its service is registered.
    EXPECT_TRUE(serviceEntry(L"N3").empty());

    // N2: copy, START through its channel, then its own failure.
    auto n2 = eventsOf(listener, L"N2");
    ASSERT_GE(n2.size(), 4u);
    EXPECT_EQ(n2.front().event, 0);
    EXPECT_EQ(n2.front().stage, 0);
    auto copyEnd =
        std::find_if(n2.begin(), n2.end(), [](auto& e) { return e.event == 0 && e.stage == 1; });
    // Checked before the iterator is used, since a missing event would leave it at the end.
    ASSERT_NE(copyEnd, n2.end());
    EXPECT_EQ(copyEnd->iDetails, 100);
    auto start =
        std::find_if(n2.begin(), n2.end(), [](auto& e) { return e.event == 11 && e.stage == 0; });
    ASSERT_NE(start, n2.end());
    // Iterators of one vector compare by position, so this says the copy was complete before the
    // operation started.
    EXPECT_LT(copyEnd, start);
    EXPECT_EQ(start->component, L"START");
    // The code set for N2 above comes through its channel unchanged as the last event.
    EXPECT_EQ(n2.back().iDetails, 1603);

    // What a node got: the installer folder with the plan and marker, its service, its values.
    zrNode* n1 = static_cast<zrNode*>(repo_.getKey(L"Hosts\\N1"));
    const fs::path folder = hostPath(L"N1", installerFolder(*n1));
    EXPECT_TRUE(fs::exists(folder / "daRuzozuvod"));
    EXPECT_TRUE(fs::exists(folder / "MirelCopyFiles.log"));
    std::ifstream plan(folder / "install.xml");
    std::string planText((std::istreambuf_iterator<char>(plan)), {});
    // The text names N1, so a plan that belongs to another node would fail here.
    EXPECT_EQ(planText, "plan of N1");
    auto service = serviceEntry(L"N1");
    // The path is stored in quotes.
    EXPECT_EQ(service["binary_path"],
              "\"" + plat::toUtf8(installerFolder(*n1)) + "\\daRuzozuvod.exe\"");
    EXPECT_EQ(service["state"], "1");
}

TEST_F(EngineWalk, SilentModeRunsTheLocalNodeDirectlyAndWaitsForEachNode) {
    nodeHalf(testNodeProgram());
    nodeConf("final = 1\n");
    addHost(L"N1");
    // MASTER is the local computer. Added last, it is walked first.
    addHost(L"MASTER");
    for (int run = 0; run < 2; ++run) {
        // The second run: the same nodes again, under an engine of their own once the first
        // has let them go.
        SCOPED_TRACE(run);
        // Declared before the engine and therefore destroyed after it, so the engine has let go of
        // the nodes while the listener still exists.
        RecordingListener listener;
        zrEngine engine;
        engine.SetSilentMode(1);
        engine.RegisterMsgListener(&listener);
        ASSERT_EQ(engine.Initialize(), 0);
        // There is no waitUntil after this call: in silent mode PerformOperation returns only when
        // the node has finished.
        EXPECT_EQ(engine.performOperation(), 0);
        // Waited for: both finished before the walk ended.
        EXPECT_EQ(finalOf(listener, L"MASTER"), 1);
        EXPECT_EQ(finalOf(listener, L"N1"), 1);
        // The local node ran without a service, while N1 as a remote node still needed one.
        EXPECT_TRUE(serviceEntry(L"MASTER").empty());
        EXPECT_FALSE(serviceEntry(L"N1").empty());
        // MASTER went first and had finished before N1 started.
        auto all = listener.events();
        auto masterEnd = std::find_if(all.begin(), all.end(), [](auto& e) {
            return e.node == L"MASTER" && e.event == 11 && e.stage == 1;
        });
        auto n1Start = std::find_if(all.begin(), all.end(),
                                    [](auto& e) { return e.node == L"N1" && e.event == 0; });
        // Had MASTER's end been missing, its iterator would be the end of the vector and this
        // would fail.
        EXPECT_LT(masterEnd, n1Start);
    }
}

// Failures of a node half, each reported as that node's final result.
TEST_F(EngineWalk, NodeHalvesThatEndBadlyAreReportedWithTheirCodes) {
    nodeHalf(testNodeProgram());
    // N1 ends without its final record; N2 is killed while it runs; N3 finishes.
    nodeConf("final = 1\nN1.final = none\nN1.work_ms = 50000\nN2.hold = 1\n");
    addHost(L"N1");
    addHost(L"N2");
    addHost(L"N3");
    RecordingListener listener;
    zrEngine engine;
    engine.RegisterMsgListener(&listener);
    ASSERT_EQ(engine.Initialize(), 0);
    // Zero although two nodes are going to fail: the status covers starting the node halves, not
    // how they end.
    ASSERT_EQ(engine.performOperation(), 0);
    // N2 has reported its START: it runs; end it.
    ASSERT_TRUE(waitUntil([&] {
        for (auto& e : eventsOf(listener, L"N2"))
            if (e.event == 11 && e.stage == 0) return true;
        return false;
    }));
    // Killed only after its START arrived, so the case is a service lost while running and not one
    // that never began.
    testsvc::killServices(sim_.node(L"N2").dir());
    ASSERT_TRUE(waitUntil([&] {
        return finalOf(listener, L"N1") >= 0 && finalOf(listener, L"N2") >= 0 &&
               finalOf(listener, L"N3") >= 0;
    }));
    // The two bad ends keep separate codes: a node half that stops without a final record counts
    // as a broken connection, a killed one as an aborted process.
    EXPECT_EQ(eventsOf(listener, L"N1").back().iDetails, int(zrNode::kConnectionBroken));
    EXPECT_EQ(eventsOf(listener, L"N1").back().event, 11);
    EXPECT_EQ(eventsOf(listener, L"N2").back().iDetails, int(plat::kErrProcessAborted));
    // N3 completes regardless of the failures of the other two.
    EXPECT_EQ(finalOf(listener, L"N3"), 1);
}

TEST_F(EngineWalk, AServiceWhoseStatusCannotBeReadEndsTheWaitAfterFiveReads) {
    nodeHalf(testNodeProgram());
    // Keeps the node half running, so that the node cannot finish before its service database is
    // spoiled.
    nodeConf("hold = 1\n");
    addHost(L"N1");
    RecordingListener listener;
    zrEngine engine;
    engine.RegisterMsgListener(&listener);
    ASSERT_EQ(engine.Initialize(), 0);
    ASSERT_EQ(engine.performOperation(), 0);
    ASSERT_TRUE(waitUntil([&] {
        for (auto& e : eventsOf(listener, L"N1"))
            if (e.event == 11 && e.stage == 0) return true;
        return false;
    }));
    // The service database becomes unreadable (and is given back, so the node can be ended).
    const fs::path db = plat::svcdb::databaseFile(sim_.node(L"N1").dir());
    fs::rename(db, db.string() + ".kept");
    // The section header is left unclosed, so the file exists but cannot be parsed.
    std::ofstream(db) << "[service\n";
    // Restores the database on every way out, including a failed assertion. Declared after the
    // engine, it is destroyed first, so the database is readable again when the engine's
    // destructor ends the node.
    struct Restore {
        fs::path db;
        ~Restore() {
            fs::remove(db);
            fs::rename(db.string() + ".kept", db);
        }
    } restore{db};
    ASSERT_TRUE(waitUntil([&] { return finalOf(listener, L"N1") >= 0; }));
    EXPECT_EQ(eventsOf(listener, L"N1").back().iDetails, int(plat::kErrServiceDatabaseBad));
}

TEST_F(EngineWalk, AFailedLogFolderGivesTheNodeItsFinalFailure) {
    nodeHalf(testNodeProgram());
    addHost(L"N1");
    // An empty log path makes CreateLogDirectory fail after the copy and the service registration
    // have gone through.
    repo_.setLogPath(L"");
    RecordingListener listener;
    zrEngine engine;
    engine.RegisterMsgListener(&listener);
    ASSERT_EQ(engine.Initialize(), 0);
    // This 11 is the status of the failed step and comes back in iDetails below; the event number
    // 11 there is the code for the operation.
    EXPECT_EQ(engine.performOperation(), 11);
    auto n1 = eventsOf(listener, L"N1");
    ASSERT_FALSE(n1.empty());
    EXPECT_EQ(n1.back().event, 11);
    EXPECT_EQ(n1.back().stage, 2);
    EXPECT_EQ(n1.back().iDetails, 11);
}

TEST_F(EngineWalk, RebootRecordsARestartOnTheLocalOrTheRemoteNode) {
    healthy(L"N1");
    zrEngine engine;
    // Written in lower case on purpose: the name must still match MASTER and take the local route.
    EXPECT_EQ(engine.RebootNode(L"master"), 0);
    EXPECT_EQ(engine.RebootNode(L"N1"), 0);
    auto local = plat::powerRequests(sim_.node(L"MASTER").dir());
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].action, L"restart");
    EXPECT_TRUE(local[0].force);
    auto remote = plat::powerRequests(sim_.node(L"N1").dir());
    ASSERT_EQ(remote.size(), 1u);
    // The request is recorded on N1 but names the computer that asked for it.
    EXPECT_EQ(remote[0].requestedBy, L"MASTER");
    EXPECT_EQ(remote[0].action, L"restart");

    // A user who does not hold the privilege on the master.
    std::ofstream(sim_.node(L"MASTER").dir() / "security.conf")
        << "[privilege]\nname = SeShutdownPrivilege\nholders = Nobody\n"
           "[privilege]\nname = SeRemoteShutdownPrivilege\nholders = Nobody\n";
    // Both routes stop when the privilege cannot be enabled, before a restart is requested.
    EXPECT_EQ(engine.RebootNode(L"MASTER"), int(plat::kErrNotAllAssigned));
    EXPECT_EQ(engine.RebootNode(L"N1"), int(plat::kErrNotAllAssigned));
    // Still the single request from the start of the test.
    EXPECT_EQ(plat::powerRequests(sim_.node(L"MASTER").dir()).size(), 1u);
}
