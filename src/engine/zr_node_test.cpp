#include "engine/zr_node.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_testing.h"
#include "foundation/utils.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/sim/state.h"
#include "platform/system.h"
#include "repository/prodinfo_testing.h"

using namespace enginetest;

namespace {

std::wstring messageText(int event, int stage) { return makeEvent(event, stage).toXML(); }

void send(zrNode& node, const std::wstring& text) {
    EXPECT_EQ(node.OnMessage(messageSize(text), text.c_str(), 0), 0);
}

}  // namespace

TEST(ZrNodeIdentity, LocalConstructorSplitsTheFullNameAtTheFirstDot) {
    struct Case {
        bool workgroup;
        const wchar_t* dns;
        const wchar_t* node;
        const wchar_t* domain;
    } cases[] = {
        {false, L"corp.example.test", L"MASTER", L"corp.example.test"},
        {true, L"", L"MASTER", L""},
    };
    for (const auto& c : cases) {
        plat::SimDomainBuilder sim;
        if (!c.workgroup) sim.domain(L"CORP", c.dns);
        sim.node(L"MASTER").local();
        if (c.workgroup) sim.node(L"MASTER").workgroup();
        zrNode::s_rollbackInProgress = 1;
        zrNode node;
        EXPECT_EQ(node.GetNodeName(), c.node);
        EXPECT_EQ(node.GetDomainName(), c.domain);
        EXPECT_EQ(node.getName(), c.node);
        int type = 0;
        EXPECT_EQ(node.getIntProperty(L"KeyType", type), 0u);
        EXPECT_EQ(type, 4);
        EXPECT_EQ(zrNode::s_rollbackInProgress.load(), 0);
        EXPECT_EQ(node.IsLocalNode(), 1);
    }
}

TEST_F(DomainFixture, IsLocalNodeIgnoresCaseAndKeyCopyTakesTheSolution) {
    EXPECT_EQ(zrNode(L"master", L"CORP").IsLocalNode(), 1);
    EXPECT_EQ(zrNode(L"N1", L"CORP").IsLocalNode(), 0);

    DbKey key(L"N1");
    key.setStringProperty(L"Extra", L"x");
    (void)key.addKey(L"Plain");
    DbKey* solution = key.addKey(L"S.one");
    solution->setIntProperty(L"KeyType", 2);
    zrNode copy(key);
    EXPECT_EQ(copy.GetNodeName(), L"N1");
    EXPECT_EQ(copy.GetDomainName(), L"");
    ASSERT_NE(copy.getSolutionKey(), nullptr);
    EXPECT_EQ(copy.getSolutionKey()->getName(), L"S.one");
    EXPECT_EQ(copy.getSolutionKey()->getParent(), &copy);
    std::wstring extra;
    EXPECT_EQ(copy.getStringProperty(L"Extra", extra), 0u);

    DbKey other(L"S.two");
    other.setIntProperty(L"KeyType", 2);
    EXPECT_EQ(copy.setSolution(&other), 0);
    EXPECT_EQ(copy.getKey(L"S.one"), nullptr);
    EXPECT_EQ(copy.getSolutionKey(), copy.getKey(L"S.two"));
    EXPECT_NE(copy.getKey(L"Plain"), nullptr);

    // A clone is a node too.
    std::unique_ptr<DbKey> clone(copy.clone());
    ASSERT_NE(dynamic_cast<zrNode*>(clone.get()), nullptr);
}

TEST_F(DomainFixture, RemotePathsGoThroughAdministrativeShares) {
    zrNode remote(L"N1", L"CORP"), local(L"MASTER", L"CORP");
    struct Case {
        zrNode* node;
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {&remote, L"D:\\Data\\x.txt", L"\\\\N1\\D$\\Data\\x.txt"},
        {&remote, L"c:\\Program Files", L"\\\\N1\\c$\\Program Files"},
        {&remote, L"\\\\SRV\\share\\f.txt", L"\\\\SRV\\share\\f.txt"},
        {&remote, L"relative\\f.txt", L""},
        {&remote, L"", L""},
        {&local, L"D:\\Data\\x.txt", L"D:\\Data\\x.txt"},
        {&local, L"relative\\f.txt", L"relative\\f.txt"},
    };
    for (const auto& c : cases) {
        std::wstring out = L"stale";
        c.node->GetRemotePath(out, c.path);
        EXPECT_EQ(out, c.expected) << c.path;
    }
}

TEST_F(DomainFixture, PlanPathsLieInTheProgramFolder) {
    zrNode node(L"N1", L"CORP");
    std::wstring folder, plan, tasks;
    getModuleDirectory(folder);
    node.getInstallXmlPath(plan);
    node.getDiscoveryTasksPath(tasks);
    EXPECT_EQ(plan, folder + L"\\N1-install.xml");
    EXPECT_EQ(tasks, folder + L"\\N1-discovery-tasks.xml");
}

namespace {

class MirelDirectoryTest : public prodinfo_testing::RepositoryTest {
protected:
    // Host N1 (install folder D:\Apps\) with the given solutions, in that install mode; N1 has
    // S.child and S.sel installed with their cache folders.
    void build(int mode, const std::wstring& hostSolutions) {
        repo_.setStringProperty(L"Guid", L"G");
        repo_.setStringProperty(L"Version", L"5.1");
        load(
            L"<_R_><_Solutions_>"
            L"<_S.sel_ _SolutionID_=\"S.sel\" _Type_=\"4\"></_S.sel_>"
            L"<_S.child_ _SolutionID_=\"S.child\" _Type_=\"1\"></_S.child_>"
            L"</_Solutions_><_UserInput_ _InstallMode_=\"" +
            std::to_wstring(mode) +
            L"\"><_Hosts_><_N1_ _Domain_=\"\" _InstallPath_=\"D:\\Apps\\\"><_Solutions_>" +
            hostSolutions +
            L"</_Solutions_></_N1_></_Hosts_></_UserInput_>"
            L"<_Discovery_><_WORKGROUP_><_N1_ _Cached_=\"1\"><_Software_><_Calvory_><_Mirel_>"
            L"<_G_><_Solutions_>"
            L"<_S.child_ _CachePath_=\"G:\\Cache\\Child\" _Guid_=\"{C}\"></_S.child_>"
            L"<_S.sel_ _CachePath_=\"G:\\Cache\\Sel\" _Guid_=\"{S}\"></_S.sel_>"
            L"</_Solutions_></_G_></_Mirel_></_Calvory_></_Software_></_N1_></_WORKGROUP_>"
            L"</_Discovery_></_R_>");
    }
};

}  // namespace

TEST_F(MirelDirectoryTest, FolderFollowsInstallModeAndSolution) {
    const std::wstring sel = L"<_S.sel_></_S.sel_>", child = L"<_S.child_></_S.child_>";
    struct Case {
        int mode;
        std::wstring solutions;
        const wchar_t* expected;
    } cases[] = {
        // An install or upgrade over the solution's record of this release: the cache it names.
        {1, sel, L"G:\\Cache\\Sel"},
        {3, child, L"G:\\Cache\\Child"},
        {9, sel, L"G:\\Cache\\Child"},  // the first solution installed on the node
        {4, sel, L"G:\\Cache\\Sel"},    // the host's solution as installed
        {5, child, L"G:\\Cache\\Child"},
        {5, L"", L""},
        {4, L"<_S.unknown_></_S.unknown_>", L""},
    };
    for (const auto& c : cases) {
        if (DbKey* old = repo_.getKey(L"UserInput")) old->destroy();
        if (DbKey* old = repo_.getKey(L"Discovery")) old->destroy();
        build(c.mode, c.solutions);
        zrNode node(L"N1", L"");
        ASSERT_EQ(node.discoveryInfo().CacheNodeInfo(L"", L"N1"), 0);
        std::wstring folder = L"stale";
        node.getMirelDirectory(folder);
        EXPECT_EQ(folder, c.expected) << c.mode << " " << plat::toUtf8(c.solutions);
    }
    // Without a record: the release's own cache below the host's folder.
    for (const auto& [mode, solutions, expected] :
         {std::tuple{1, sel, L"D:\\Apps\\Calvory Shared\\Mirel\\G\\MaintenancePacks\\{5.1}"},
          std::tuple{3, child, L"D:\\Apps\\Calvory Shared\\Mirel\\G\\{5.1}"}}) {
        if (DbKey* old = repo_.getKey(L"UserInput")) old->destroy();
        if (DbKey* old = repo_.getKey(L"Discovery")) old->destroy();
        build(mode, solutions);
        repo_.getKey(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\G")->destroy();
        zrNode node(L"N1", L"");
        ASSERT_EQ(node.discoveryInfo().CacheNodeInfo(L"", L"N1"), 0);
        std::wstring folder;
        node.getMirelDirectory(folder);
        EXPECT_EQ(folder, expected) << mode;
    }
}

TEST(ZrNodeMessages, ListenersNewestFirstWithPrivateCopy) {
    zrNode node(L"N1", L"CORP");
    std::vector<std::wstring> order;
    RecordingListener a(&order, L"A"), b(&order, L"B");
    EXPECT_EQ(node.RegisterMsgListener(&a), 0);
    EXPECT_EQ(node.RegisterMsgListener(nullptr), 0);  // ignored
    EXPECT_EQ(node.RegisterMsgListener(&b), 0);
    EXPECT_EQ(node.UnregisterMsgListener(&b), 0);  // no effect
    std::wstring text = messageText(5, 1);
    send(node, text);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"A"}));
    EXPECT_EQ(a.texts().at(0), text);

    // The byte count bounds the copy.
    EXPECT_EQ(node.OnMessage(2 * 3, text.c_str(), 0), 0);
    EXPECT_EQ(a.texts().at(1), text.substr(0, 3));
}

TEST(ZrNodeMessages, WholeOperationStageAndResultFollowTheLastEvent) {
    struct Step {
        int event, stage;
        int expectedStage, expectedStatus;
    } steps[] = {
        {5, 1, 8, 0},   // a component changes nothing
        {11, 0, 0, 0},  // started
        {11, 1, 1, 1},  // succeeded
        {5, 2, 1, 1},   // a component failure is not the operation's
        {11, 2, 2, 0},  // a later failure: not successful
        {11, 1, 1, 1},  //
        {11, 3, 3, 0},  // progress error
        {11, 4, 4, 0},  // in progress keeps the result
    };
    zrNode node(L"N1", L"CORP");
    EXPECT_EQ(node.GetStatus(), 0);
    EXPECT_EQ(node.GetOperationStage(), 8);
    for (const auto& s : steps) {
        send(node, messageText(s.event, s.stage));
        EXPECT_EQ(node.GetOperationStage(), s.expectedStage) << s.event << "/" << s.stage;
        EXPECT_EQ(node.GetStatus(), s.expectedStatus) << s.event << "/" << s.stage;
    }
    send(node, L"not a message");
    EXPECT_EQ(node.GetOperationStage(), 4);
}

TEST(ZrNodeCallbacks, AddIgnoresNullRemoveTakesFirstEntry) {
    struct Callback : InstallCallback {
        int OnComplete(ProgressEvent*) override { return 0; }
        int OnProgress(ProgressEvent*) override { return 0; }
    } cb;
    zrNode node(L"N1", L"");
    EXPECT_EQ(node.AddCallback(nullptr), 0);
    EXPECT_EQ(node.AddCallback(&cb), 0);
    EXPECT_EQ(node.RemoveCallback(&cb), 0);
    EXPECT_EQ(node.RemoveCallback(&cb), 0);  // not there: nothing changes
}

TEST_F(DomainFixture, NodeGoesAwayCleanlyWhileItsReaderWaits) {
    ASSERT_EQ(plat::createDirectories(L"C:\\Mirel"), 0u);
    RecordingListener got;
    {
        auto node = std::make_unique<zrNode>(L"MASTER", L"CORP");
        node->RegisterMsgListener(&got);
        FileCommunication& comm = node->communication();
        comm.SetMode(FileCommunication::kModeListen);
        ASSERT_EQ(comm.setCommunicationFile(L"C:\\Mirel\\MirelCOMM.log"), 0);
        ASSERT_EQ(comm.RegisterMsgListener(node.get()), 0);
        ASSERT_EQ(comm.Connect(), 0);
        ASSERT_EQ(comm.Listen(), 0);
        appendShared(L"C:\\Mirel\\MirelCOMM.log", comm::makeRecord(messageText(11, 1)));
        // The listeners get the message first, then the node takes its result.
        ASSERT_TRUE(eventually([&] { return got.count() == 1 && node->GetStatus() == 1; }));
        node.reset();  // its reader waits for record 1
    }
    EXPECT_EQ(got.count(), 1u);
}

TEST_F(DomainFixture, RebootSystemRecordsAForcedRestartOfThisNode) {
    zrNode node(L"MASTER", L"CORP");
    EXPECT_EQ(node.RebootSystem(), 0);
    auto requests = plat::powerRequests(sim_.node(L"MASTER").dir());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, L"restart");
    EXPECT_TRUE(requests[0].force);
    EXPECT_TRUE(plat::powerRequests(sim_.node(L"N1").dir()).empty());

    std::wstring name;
    EXPECT_EQ(zrNode::getLocalServerName(name), 0u);
    EXPECT_EQ(name, L"MASTER");
}
