// The node half's tasks around the component run: the pre-operation tasks (registry operations,
// plug-in lists and hosts, update-service withdrawals), the discovery tasks, the post-operation
// tasks (registrations, reboot) and the maintenance packs, on node N1 with the master reading the
// communication file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/plugin_testing.h"
#include "engine/zr_node.h"
#include "foundation/messages.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/update_service.h"
#include "repository/repository.h"
#include "support/built_files_testing.h"

namespace fs = std::filesystem;
namespace pm = plat::pipemsg;

namespace {

// Both ends of the channel use this one file: master_ listens on it and the node writes to it.
const wchar_t* const kComm = L"C:\\Mirel\\MirelCOMM.log";

// A report as "<event>:<stage>:<detail>", and with its operation as "<event>:<stage>:<detail>@op".
std::string reportOf(const DetailedProgressEvent& e, bool withOperation) {
    // The detail is printed as unsigned so that codes with the top bit set compare plainly:
    // 0x80004005 gives 2147500037, not a negative number.
    std::string s = std::to_string(e.event) + ":" + std::to_string(e.stage) + ":" +
                    std::to_string(unsigned(e.iDetails));
    if (withOperation) s += "@" + std::to_string(e.currentOperation);
    return s;
}

// Public, so the cases' set-up functions reach it.
class NodeTasks : public enginetest::DomainFixture {
public:
    using enginetest::DomainFixture::sim_;

    // The order counts: N1 becomes the current node before C:\Mirel is made, so that the path
    // lands on its drive, and the master is listening before the node opens the same file for
    // writing.
    void SetUp() override {
        DomainFixture::SetUp();
        sim_.node(L"N1").x64().regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath",
                                         L"C:\\Logs");
        sim_.currentNode(L"N1");
        ASSERT_EQ(plat::createDirectories(L"C:\\Mirel"), 0u);
        // The expected texts in the cases come from FormatResourceMessage, which needs the message
        // library loaded.
        ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", MIREL_TEST_MEDIA_DIR L"/enu"), 0u);
        // The plan is a global the fixture owns: resetPlan deletes and replaces it, and TearDown
        // deletes it. Its keys are made empty because an empty section differs from a missing one:
        // with no preAction the pre-tasks answer 11, with no onAction 87, while the empty keys
        // made here let them succeed.
        MirelDb = new MirelRepository(L"MirelRepository");
        MirelDb->addKey(L"preAction\\RegEntries");
        MirelDb->addKey(L"PostAction\\RegEntries");
        MirelDb->addKey(L"onAction\\Components");

        master_.SetMode(FileCommunication::kModeListen);
        ASSERT_EQ(master_.setCommunicationFile(kComm), 0);
        ASSERT_EQ(master_.RegisterMsgListener(&listener_), 0);
        ASSERT_EQ(master_.Connect(), 0);
        ASSERT_EQ(master_.Listen(), 0);
        node_ = std::make_unique<zrNode>();
        node_->communication().SetMode(FileCommunication::kModeWrite);
        ASSERT_EQ(node_->communication().setCommunicationFile(kComm), 0);
        ASSERT_EQ(node_->communication().Connect(), 0);
        node_->pluginController().SetWaitLimits(
            enginetest::realMs(20000), enginetest::realMs(20000), enginetest::realMs(20000));
    }
    // The node goes first, while the channel it writes to and the folder its plug-ins were started
    // from still exist.
    void TearDown() override {
        node_.reset();
        // listener_ is declared after master_ and is therefore destroyed before it. The master
        // holds a pointer to it, so reading has to end here.
        master_.StopListening();
        master_.disconnect();
        plugins_.reset();
        delete MirelDb;
        MirelDb = nullptr;
    }

    // A component of the plan at that position.
    DbKey* component(const std::wstring& name, int sequence, const std::wstring& plugin, int mode) {
        // Sequence numbers run from 1 without a gap: with 1, 2 and 4 the pre-tasks answer 87.
        // IntendedAction is made even for a negative mode, which leaves out only InstallMode,
        // because a component without that key fails the tasks.
        DbKey* c = MirelDb->addKey(L"onAction\\Components\\" + name);
        c->setIntProperty(L"SequenceNumber", sequence);
        c->setStringProperty(L"PlugInDllName", plugin);
        DbKey* action = c->addKey(L"IntendedAction");
        if (mode >= 0) action->setIntProperty(L"InstallMode", mode);
        return c;
    }
    DbKey* frlEntry(const wchar_t* section, const wchar_t* name, int operation,
                    const wchar_t* guid) {
        // In the cases below operation 1 registers the product and 2 withdraws it; a negative one
        // leaves CurrentOperation out, and the entry then does nothing. The title is built from
        // the key's name, so entry "b" becomes "Title b".
        DbKey* e = MirelDb->addKey(std::wstring(section) + L"\\FRLOperations\\" + name);
        if (operation >= 0) e->setIntProperty(L"CurrentOperation", operation);
        e->setStringProperty(L"Version", L"5.1.00012");
        e->setStringProperty(L"DisplayTitle", std::wstring(L"Title ") + name);
        e->setStringProperty(L"Guid", guid);
        return e;
    }
    // A registry entry that cannot be applied (operation 9).
    void badRegistryEntry(const wchar_t* section) {
        // The same entry weighs differently by section: under preAction it ends the tasks with 11,
        // under PostAction it costs a warning and the result stays 0.
        DbKey* bad = MirelDb->addKey(std::wstring(section) + L"\\RegEntries\\Entry1");
        bad->setStringProperty(L"Location", L"HKEY_LOCAL_MACHINE\\SOFTWARE");
        bad->setIntProperty(L"Operation", 9);
        bad->addKey(L"X");
    }

    // Once everything sent so far has been read (a marker goes out and is waited for): the
    // number of reports read, the marker's included.
    std::size_t settle() {
        // Each call uses a new number, so a marker from an earlier call cannot end the wait. The
        // marker has to be the last report read, so nothing else may be sent meanwhile. The count
        // returned serves as the start index for reportsAfter, and a second settle giving from + 1
        // shows that nothing but the marker was reported in between. If the wait runs out, the
        // count last seen is returned.
        const int marker = ++marker_;
        node_->NotifyMaster(0, L"", 0, kMarker, 1, L"", marker);
        std::size_t n = 0;
        enginetest::eventually([&] {
            const auto all = listener_.events();
            n = all.size();
            return n > 0 && all.back().event == kMarker && all.back().iDetails == marker;
        });
        return n;
    }
    // The reports after the first `from` once there are `count` of them (or what there is after
    // a while).
    std::vector<std::string> reportsAfter(std::size_t from, std::size_t count,
                                          bool withOperation = false) {
        // Waits for at least `count` reports but returns all that have been read by then, so a
        // surplus one already there makes the comparison fail. If fewer than `from` were read the
        // loop does not run and the result is empty.
        std::vector<DetailedProgressEvent> all;
        enginetest::eventually([&] {
            all = listener_.events();
            return all.size() >= from + count;
        });
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i)
            out.push_back(reportOf(all[i], withOperation));
        return out;
    }
    std::vector<DetailedProgressEvent> events() { return listener_.events(); }
    // A fresh plan, as SetUp makes it, and fresh plug-in copies.
    void resetPlan() {
        // Lets one test loop over several plans: the plan, the plug-in folder, the controller's
        // list and the update-service fault start afresh. The reports already read stay in
        // listener_, which is why each pass takes a new start index from settle.
        delete MirelDb;
        MirelDb = new MirelRepository(L"MirelRepository");
        MirelDb->addKey(L"preAction\\RegEntries");
        MirelDb->addKey(L"PostAction\\RegEntries");
        MirelDb->addKey(L"onAction\\Components");
        plugins_.reset();
        node_->pluginController().SetPlugins({});
        sim_.node(L"N1").clearFault("update_service");
    }

    std::vector<plat::UpdateRegistration> registrations() {
        return plat::updateRegistrations(sim_.node(L"N1").dir());
    }
    void registerProduct(const wchar_t* id) {
        ASSERT_EQ(node_->RegisterWithFRL(1, L"Old", L"1.0", L"Old product", id, L""), 0);
    }

    enginetest::PluginFolder& plugins() {
        // The folder is made on first use and numbered upwards, pl1 and then pl2 after a
        // resetPlan, so calls recorded for one case are not found by the next. The reference
        // returned is good only until resetPlan or TearDown.
        if (!plugins_)
            plugins_ =
                std::make_unique<enginetest::PluginFolder>("pl" + std::to_string(++pluginFolders_));
        return *plugins_;
    }

    FileCommunication master_;
    enginetest::RecordingListener listener_;
    std::unique_ptr<zrNode> node_;
    std::unique_ptr<enginetest::PluginFolder> plugins_;
    int marker_ = 0;
    int pluginFolders_ = 0;
    // An event number that none of the reports expected in these cases carries, so settle cannot
    // take a task's report for its marker.
    static constexpr int kMarker = 99;
};

}  // namespace

// ---- pre-operation tasks

TEST_F(NodeTasks, PreTasksMapEachOperationToItsPluginAction) {
    // The order of the rows matters, because a component without InstallMode takes over the action
    // of the one before it: the third row expects ADDFEATURE only because the second has mode 2.
    // The first row has nothing before it and gets install, as do modes 0, 1, 7, 8 and 10.
    struct Case {
        int mode;  // -1: the component has no InstallMode
        int action;
    } cases[] = {
        {-1, pm::MSG_ENGINE_INSTALL},  // before any code: install
        {2, pm::MSG_ENGINE_ADDFEATURE},
        {-1, pm::MSG_ENGINE_ADDFEATURE},  // keeps the code of the component before
        {3, pm::MSG_ENGINE_UPGRADE},
        {4, pm::MSG_ENGINE_REPAIR},
        {5, pm::MSG_ENGINE_UNINSTALL},
        {7, pm::MSG_ENGINE_INSTALL},
        {8, pm::MSG_ENGINE_INSTALL},
        {9, 17},
        {0, pm::MSG_ENGINE_INSTALL},
        {10, pm::MSG_ENGINE_INSTALL},
        {1, pm::MSG_ENGINE_INSTALL},
    };
    std::vector<int> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Positions start at 1, so row 0 becomes component c0 with sequence number 1.
        component(L"c" + std::to_wstring(i), int(i) + 1, L"", cases[i].mode);
        expected.push_back(cases[i].action);
    }
    const std::size_t from = settle();
    EXPECT_EQ(node_->PerformPreOperationTasks(), 0);
    EXPECT_EQ(node_->pluginController().GetPluginActions(), expected);
    // A component without a plug-in still takes a place in the lists: twelve rows give twelve
    // empty names beside twelve actions, and both lists can be read by the same index.
    EXPECT_EQ(node_->pluginController().GetPluginNames(),
              std::vector<std::wstring>(std::size(cases)));
    EXPECT_EQ(reportsAfter(from, 2, true), (std::vector<std::string>{"2:0:0@0", "2:1:0@10"}));
}

TEST_F(NodeTasks, PreTasksStartThePluginsAndSendInitDiscoveryAndTheirPhase) {
    // The numbers are not in calling order: P lists 0 5 6 12 and is called with 0, 12, 5 and 6, as
    // checked below.
    plugins().add("P", "fill = 0 5 6 12");
    plugins().add("Q", "fill = 0 12 3");
    component(L"runtime", 1, L"", 1);
    component(L"alpha", 2, L"P", 2);
    component(L"beta", 3, L"Q", 5);
    const std::size_t from = settle();
    EXPECT_EQ(node_->PerformPreOperationTasks(), 0);
    // The hosts stay up for the run, in step with the components.
    const std::vector<CNamedPipe*> pipes = node_->pluginController().GetPipes();
    // A pipe's index is the component's sequence number less one: runtime, number 1, has no
    // plug-in and leaves a null at 0, while alpha, number 2, has its pipe at 1. The size is
    // asserted first because the lines below index into the list.
    ASSERT_EQ(pipes.size(), 3u);
    EXPECT_EQ(pipes[0], nullptr);
    EXPECT_NE(pipes[1], nullptr);
    EXPECT_NE(pipes[2], nullptr);
    using enginetest::callOf;
    const std::vector<std::string> p = plugins().calls("P"), q = plugins().calls("Q");
    ASSERT_EQ(p.size(), 4u);
    // rfind with position 0 matches only at the very start, so this compares the beginning of the
    // recorded call and leaves the rest of the line open.
    EXPECT_EQ(p[0].rfind(callOf(0, 0, 1), 0), 0u);   // INIT
    EXPECT_EQ(p[1].rfind(callOf(12, 0, 1), 0), 0u);  // DISCOVERY
    EXPECT_EQ(p[2].rfind(callOf(5, 0, 1), 0), 0u);   // ADDFEATURE, then REMOVEFEATURE
    EXPECT_EQ(p[3].rfind(callOf(6, 0, 1), 0), 0u);
    // One call fewer than P: mode 5 leads to a single call after the two common ones, where mode 2
    // leads to two.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[2].rfind(callOf(3, 0, 1), 0), 0u);  // UNINSTALL
    EXPECT_EQ(reportsAfter(from, 2), (std::vector<std::string>{"2:0:0", "2:1:0"}));
}

TEST_F(NodeTasks, PreTasksEndAtTheFirstFailure) {
    const std::string failed = std::to_string(PluginController::kPluginFailed);
    // Each row spoils one thing in a plan that would otherwise succeed: alpha with plug-in P at
    // position 1 and beta without a plug-in at 2. A failure gives three reports: the start, the
    // failed step with stage 2, and a closing event 11 with the same stage and code. pluginCalled
    // tells whether P received any call at all, which separates failures before INIT from those
    // after it.
    struct Case {
        const char* what;
        std::function<void(NodeTasks&)> arrange;
        int result;
        std::vector<std::string> reports;
        bool pluginCalled;
    } cases[] = {
        // A registry failure skips the plug-in steps and is reported as a registry update.
        {"registry",
         [](NodeTasks& t) { t.badRegistryEntry(L"preAction"); },
         11,
         {"2:0:0", "13:2:11", "11:2:11"},
         false},
        {"no preAction",
         [](NodeTasks&) { MirelDb->getKey(L"preAction")->destroy(); },
         11,
         {"2:0:0", "13:2:11", "11:2:11"},
         false},
        {"a gap in the sequence",
         [](NodeTasks& t) { t.component(L"gamma", 4, L"", 1); },
         87,
         {"2:0:0", "2:2:87", "11:2:87"},
         false},
        {"a component without its action",
         [](NodeTasks&) {
             // beta itself stays at position 2, so the sequence has no gap and the 87 comes from
             // the missing action alone.
             MirelDb->getKey(L"onAction\\Components\\beta\\IntendedAction")->destroy();
         },
         87,
         {"2:0:0", "2:2:87", "11:2:87"},
         false},
        {"no components",
         [](NodeTasks&) { MirelDb->getKey(L"onAction")->destroy(); },
         87,
         {"2:0:0", "2:2:87", "11:2:87"},
         false},
        // A host that is never started (its name holds a path) fails the tasks before INIT.
        {"a host that cannot start",
         [](NodeTasks&) {
             // The bad name belongs to beta, yet P, which is usable, is not called either.
             MirelDb->getKey(L"onAction\\Components\\beta")
                 ->setStringProperty(L"PlugInDllName", L"..\\Q");
         },
         PluginController::kPluginFailed,
         {"2:0:0", "2:2:" + failed, "11:2:" + failed},
         false},
        {"an error answer to INIT",
         [](NodeTasks& t) { t.plugins().add("P", "fill = 0 12 2\nreply.0 = error:no"); },
         PluginController::kPluginFailed,
         {"2:0:0", "2:2:" + failed, "11:2:" + failed},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlan();
        plugins().add("P", "fill = 0 12 2");
        component(L"alpha", 1, L"P", 1);
        component(L"beta", 2, L"", 1);
        // Applied after the common plan is complete, since the rows destroy or overwrite parts of
        // it.
        c.arrange(*this);
        const std::size_t from = settle();
        EXPECT_EQ(node_->PerformPreOperationTasks(), c.result);
        EXPECT_EQ(reportsAfter(from, c.reports.size()), c.reports);
        EXPECT_EQ(!plugins().calls("P").empty(), c.pluginCalled);
    }
}

TEST_F(NodeTasks, PreTasksWithEmptyComponentsStillRunTheControllerAndWithdrawRegistrations) {
    // The withdrawal goes by the identifier: {OLD} is the same here and in the plan's entry, while
    // the titles differ, "Old product" against "Title old".
    registerProduct(L"{OLD}");
    frlEntry(L"preAction", L"old", 2, L"{OLD}");
    const std::size_t from = settle();
    EXPECT_EQ(node_->PerformPreOperationTasks(), 0);
    EXPECT_TRUE(node_->pluginController().GetPluginNames().empty());
    EXPECT_TRUE(node_->pluginController().GetPluginActions().empty());
    EXPECT_TRUE(registrations().empty());
    EXPECT_EQ(reportsAfter(from, 2), (std::vector<std::string>{"2:0:0", "2:1:0"}));

    // A withdrawal the update service refuses is only logged.
    sim_.node(L"N1").fault("update_service", "0x80070005");
    // The same plan runs a second time, with {OLD} already withdrawn and the fault set; the result
    // is still 0.
    EXPECT_EQ(node_->PerformPreOperationTasks(), 0);
}

// ---- discovery tasks

TEST_F(NodeTasks, DiscoveryTasksRunEachLibraryAndTheLastResultWins) {
    // The program's folder holds the libraries: good (0), bad (0x80004005), one without the
    // export; "missing" is not there.
    const fs::path folder = sim_.root() / "prog";
    fs::create_directories(folder);
    const fs::path bin = fs::path(MIREL_TEST_BINARY_ROOT) / "bin";
    // good and bad are copies of one library; the bad.result file written beside the second is
    // what makes it answer with a failure. The plan names them with .dll although the files end in
    // .so.
    fs::copy_file(bin / "mirel-testdisc.so", folder / "good.so");
    fs::copy_file(bin / "mirel-testdisc.so", folder / "bad.so");
    fs::copy_file(bin / "mirel-testdisc-noexport.so", folder / "noexp.so");
    std::ofstream(folder / "bad.result") << "0x80004005\n";
    ::setenv(plat::kEnvProgramDir, folder.c_str(), 1);
    // The variable belongs to the whole process, so it has to go even when a failed ASSERT leaves
    // the test early. It is removed, not set back to an earlier value.
    struct Restore {
        ~Restore() { ::unsetenv(plat::kEnvProgramDir); }
    } restore;

    const std::string bad = std::to_string(0x80004005u);
    // Each library listed gives one report with operation 9, and a closing one with operation 11
    // repeats the last result. So bad, then good closes with 0, while good, then missing closes
    // with 126. The path ..\prog\good.dll leads to a file that does exist: it is refused with 87
    // for its form, not with 126 for being absent.
    struct Case {
        const char* what;
        std::vector<const wchar_t*> libraries;
        int result;
        std::vector<std::string> reports;  // <event>:<stage>:<detail>@<operation>
    } cases[] = {
        {"none listed", {}, 0, {"17:1:0@11"}},
        {"a failure, then a success: both reported, the last wins",
         {L"bad.dll", L"good.dll"},
         0,
         {"17:2:" + bad + "@9", "17:1:0@9", "17:1:0@11"}},
        // A library that answers nothing is a failed discovery, never skipped: one that is not
        // there, one without the export, a name with a path, no name.
        {"a missing library fails after a success",
         {L"good.dll", L"missing.dll"},
         126,
         {"17:1:0@9", "17:2:126@9", "17:2:126@11"}},
        {"a library without the export", {L"noexp.dll"}, 127, {"17:2:127@9", "17:2:127@11"}},
        {"a name with a path, and no name",
         {L"..\\prog\\good.dll", L""},
         87,
         {"17:2:87@9", "17:2:87@9", "17:2:87@11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbKey* section = MirelDb->addKey(L"DiscoveryAction");
        int i = 0;
        for (const wchar_t* lib : c.libraries)
            section->addKey(L"Task" + std::to_wstring(++i))
                ->setStringProperty(L"DiscoveryDLL", lib);
        const std::size_t from = settle();
        EXPECT_EQ(node_->PerformDiscoveryTasks(), c.result);
        EXPECT_EQ(reportsAfter(from, c.reports.size(), true), c.reports);
        // Task keys left over would run in the next row: the row with noexp.dll lists one library,
        // and Task2 would still name missing.dll from the row before and turn its 127 into 126.
        // After the last row this also leaves the plan without the section, which the end of the
        // test relies on.
        section->destroy();
    }
    // The libraries were called with the node's name and the bare output name.
    std::ifstream calls(folder / "good.calls");
    std::string line;
    ASSERT_TRUE(std::getline(calls, line));
    EXPECT_EQ(line, "N1 N1-vm-discovery.xml");
    // The library without the export was never called, so it left no record.
    EXPECT_FALSE(fs::exists(folder / "noexp.calls"));
    // A failure's report carries the message text of its code.
    int failures = 0;
    for (const auto& e : events())
        if (e.event == zrNode::kEventDiscovery && e.stage == ProgressEvent::FATALERROR &&
            e.sDetails == FormatResourceMessage(0x80004005u)) {
            ++failures;
            EXPECT_EQ(e.component, L"Discovery operation failed.");
        }
    // One, although the failing row sends two reports: bad.dll is listed once, and the closing
    // report of its row carries the success of good.dll.
    EXPECT_EQ(failures, 1);

    // A plan without the section: no report at all.
    const std::size_t from = settle();
    EXPECT_EQ(node_->PerformDiscoveryTasks(), zrNode::kBadRepository);
    // Only the marker of this second settle was added, so the tasks sent nothing, not even a
    // closing report.
    EXPECT_EQ(settle(), from + 1);
}

// ---- post-operation tasks

TEST_F(NodeTasks, PostTasksWarnForEachFailedStepAndAlwaysComplete) {
    // Converts as reportOf does, so an id with its top bit set still compares equal.
    auto id = [](int v) { return std::to_string(unsigned(v)); };
    // A failed step is reported with stage 6 and the tasks go on; the closing event 11 has stage 1
    // in each row and carries the id of the last warning, or kCompletedOk when there was none. The
    // return value stays 0 after such warnings, except in the row without PostAction, which
    // returns 11.
    struct Case {
        const char* what;
        std::function<void(NodeTasks&)> arrange;
        int result;
        std::vector<std::string> reports;
    } cases[] = {
        {"all well", [](NodeTasks&) {}, 0, {"9:0:0", "11:1:" + id(zrNode::kCompletedOk)}},
        // No PostAction: the registry step and the reboot step fail; the later id is kept.
        {"no PostAction",
         [](NodeTasks&) { MirelDb->getKey(L"PostAction")->destroy(); },
         11,
         {"9:0:0", "13:6:" + id(zrNode::kWarnRegistry), "9:6:" + id(zrNode::kWarnReboot),
          "11:1:" + id(zrNode::kWarnReboot)}},
        // Two failing steps: registry operations, then the update service.
        {"registry and update service",
         [](NodeTasks& t) {
             // The two faults lie in different steps, so both warnings appear and the update
             // service's, being later, is the one in the closing report.
             t.badRegistryEntry(L"PostAction");
             t.frlEntry(L"PostAction", L"a", 1, L"{A}");
             t.sim_.node(L"N1").fault("update_service", "1");
         },
         0,
         {"9:0:0", "13:6:" + id(zrNode::kWarnRegistry), "16:6:" + id(zrNode::kWarnUpdateService),
          "11:1:" + id(zrNode::kWarnUpdateService)}},
        // The plug-in's error answer to FINISH.
        {"a plug-in refuses FINISH",
         [](NodeTasks& t) {
             // The pre-tasks have to run first, since they start the host that is later asked to
             // finish.
             t.plugins().add("P", "fill = 0 12 2 1\nreply.1 = error:no");
             t.component(L"alpha", 1, L"P", 1);
             ASSERT_EQ(t.node_->PerformPreOperationTasks(), 0);
         },
         0,
         {"9:0:0", "9:6:" + id(zrNode::kWarnPlugins), "11:1:" + id(zrNode::kWarnPlugins)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetPlan();
        c.arrange(*this);
        // Taken after the arrangement: the last row runs the pre-tasks there, and their reports
        // must not be counted among those of the post-tasks.
        const std::size_t from = settle();
        EXPECT_EQ(node_->PerformPostOperationTasks(), c.result);
        EXPECT_EQ(reportsAfter(from, c.reports.size()), c.reports);
    }
}

TEST_F(NodeTasks, RegistrationsTryEveryEntryAndReturnTheFirstFailure) {
    // Registered in advance so that entry d has something to withdraw.
    registerProduct(L"{GONE}");
    frlEntry(L"PostAction", L"a", 1, L"");  // refused: no identifier
    frlEntry(L"PostAction", L"b", 1, L"{B}");
    frlEntry(L"PostAction", L"c", -1, L"{C}");  // no operation: nothing happens
    frlEntry(L"PostAction", L"d", 2, L"{GONE}");
    // The code is that of entry a, the first one. The entries after it are still carried out: b is
    // registered and d withdraws {GONE}, which leaves exactly one registration.
    EXPECT_EQ(node_->performFRLOperations(MirelDb->getKey(L"PostAction")), plat::kEInvalidArg);
    const std::vector<plat::UpdateRegistration> r = registrations();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, L"{B}");
    EXPECT_EQ(r[0].name, L"Title b");
    EXPECT_EQ(r[0].version, L"5.1.00012");
    // The plan's entry names no language; the registration gets this one all the same.
    EXPECT_EQ(r[0].language, L"English");
    EXPECT_EQ(
        r[0].properties,
        (std::vector<std::pair<std::wstring, std::wstring>>{{L"DescriptiveName", L"Title b"}}));
    // Without an FRLOperations key, or a section, there is nothing to do.
    EXPECT_EQ(node_->performFRLOperations(MirelDb->getKey(L"preAction")), 0);
    EXPECT_EQ(node_->performFRLOperations(nullptr), 0);
}

TEST_F(NodeTasks, RebootOnlyWhenThePlanSaysYES) {
    // The value is compared with case: "yes" completes the tasks without any restart request.
    MirelDb->getKey(L"PostAction")->setStringProperty(L"Reboot", L"yes");
    EXPECT_EQ(node_->PerformPostOperationTasks(), 0);
    EXPECT_TRUE(plat::powerRequests(sim_.node(L"N1").dir()).empty());

    MirelDb->getKey(L"PostAction")->setStringProperty(L"Reboot", L"YES");
    // The run with "yes" has sent reports of its own, which this index skips.
    const std::size_t from = settle();
    EXPECT_EQ(node_->PerformPostOperationTasks(), 0);
    const auto requests = plat::powerRequests(sim_.node(L"N1").dir());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, L"restart");
    // "Operation completed" goes out before the restart is asked for.
    const std::string last = "11:1:" + std::to_string(zrNode::kCompletedOk);
    // A restart adds a report: a completion with detail 0 goes out before the usual closing one,
    // where a run without a reboot sends only the latter.
    EXPECT_EQ(reportsAfter(from, 3), (std::vector<std::string>{"9:0:0", "11:1:0", last}));
    // from is a count of earlier reports and thus the index of 9:0:0, so from + 1 is the first of
    // the two completions.
    EXPECT_EQ(events()[from + 1].sDetails, L"Operation completed");
}

// ---- maintenance packs

class MaintenancePack : public NodeTasks {
protected:
    void SetUp() override {
        NodeTasks::SetUp();
        // The second folder has a space in its name, which makes the command line need quotes.
        runner("MP");
        runner("MP Pack");
    }
    fs::path dir(const char* sub) { return sim_.node(L"N1").driveDir(L'C') / sub; }
    // The stub runner as C:\<sub>\Mirel.exe on N1.
    void runner(const char* sub) {
        fs::create_directories(dir(sub));
        testing_support::placeBuilt(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testrunner",
                                    dir(sub) / "Mirel");
    }
    std::vector<std::string> argv(const char* sub) {
        std::vector<std::string> out;
        // A runner that has not run leaves no file, and the list is then empty; the cases that
        // must prove this check for the file itself.
        std::ifstream in(dir(sub) / "Mirel.argv");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The mode comes back as the operation in the pack's report: mode 4 shows as "@4".
    void pack(const wchar_t* section, const std::wstring& commandLine, int mode) {
        DbKey* s = MirelDb->addKey(section);
        s->setStringProperty(L"CommandLine", commandLine);
        s->setIntProperty(L"InstallMode", mode);
    }
};

TEST_F(MaintenancePack, RunsTheSilentRunnerBesideSetupAndReports) {
    // These follow the pack's own arguments, so "/a b" reaches the runner as /a, b, PIPE_OUTPUT=1,
    // /s.
    const std::vector<std::string> silent = {"PIPE_OUTPUT=1", "/s"};
    // Setup.exe in the command line only tells the folder: the program run is the Mirel placed
    // there, and the fixture puts no Setup.exe beside it. Phase 2 reads MP_PRE and phase 9
    // MP_POST. Phase 5 is refused, and its report carries operation 1 and not the pack's mode 4.
    struct Case {
        const char* what;
        const wchar_t* section;
        int phase;
        std::wstring commandLine;
        const char* folder;  // where the runner ran; null: it did not
        std::vector<std::string> args;
        int exitCode;
        int result;
        std::string report;  // <event>:<stage>:<detail>@<operation>
    } cases[] = {
        {"a plain folder",
         L"MP_PRE",
         2,
         L"C:\\MP\\Setup.exe /a b",
         "MP",
         {"/a", "b"},
         0,
         0,
         "15:1:0@4"},
        {"a quoted folder",
         L"MP_POST",
         9,
         L"\"C:\\MP Pack\\Setup.exe\" /a",
         "MP Pack",
         {"/a"},
         0,
         0,
         "15:1:0@4"},
        {"the runner's exit code", L"MP_PRE", 2, L"C:\\MP\\Setup.exe", "MP", {}, 3, 3, "15:2:3@4"},
        // "Setup.exe" is matched with case.
        {"no Setup.exe", L"MP_PRE", 2, L"C:\\MP\\setup.exe /a", nullptr, {}, 0, 87, "15:2:87@4"},
        {"phase 5",
         L"MP_PRE",
         5,
         L"C:\\MP\\Setup.exe",
         nullptr,
         {},
         0,
         zrNode::kNotSupported,
         "15:2:" + std::to_string(zrNode::kNotSupported) + "@1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Records of the row before would pass for a run of this one, above all in the rows where
        // the runner must not start.
        fs::remove(dir("MP") / "Mirel.argv");
        fs::remove(dir("MP Pack") / "Mirel.argv");
        // The temporary stream is closed at the end of the statement, so the code is in the file
        // before the runner starts.
        std::ofstream(dir("MP") / "Mirel.exit") << c.exitCode;
        pack(c.section, c.commandLine, 4);
        const std::size_t from = settle();
        EXPECT_EQ(node_->PerformOperationOnMP(c.phase), c.result);
        EXPECT_EQ(reportsAfter(from, 1, true), std::vector<std::string>{c.report});
        if (c.folder) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), silent.begin(), silent.end());
            EXPECT_EQ(argv(c.folder), args);
        } else {
            // Looking in MP is enough, since both rows without a run name that folder.
            EXPECT_FALSE(fs::exists(dir("MP") / "Mirel.argv"));
        }
        MirelDb->getKey(c.section)->destroy();
    }
    // A failed pack's report carries the text of its code.
    const DetailedProgressEvent last = events().back();
    EXPECT_EQ(last.component, L"MP operation failed.");
    EXPECT_EQ(last.sDetails, FormatResourceMessage(0x4002000Cu));
    // Without this, two failed look-ups that both gave an empty text would count as a match.
    EXPECT_FALSE(last.sDetails.empty());

    // Without the section there is nothing to do and nothing to report.
    const std::size_t from = settle();
    EXPECT_EQ(node_->PerformOperationOnMP(zrNode::kPhaseMpPost), 0);
    EXPECT_EQ(settle(), from + 1);
}

TEST_F(MaintenancePack, EveryPackOfTheSectionRunsInOrderUntilOneFails) {
    // The section's own pack, then the packs below it.
    pack(L"MP_PRE", L"C:\\MP\\Setup.exe /first", 5);
    // A pack below the section is described by the same two values as the section's own.
    DbKey* second = MirelDb->getKey(L"MP_PRE")->addKey(L"pack.two");
    second->setStringProperty(L"CommandLine", L"\"C:\\MP Pack\\Setup.exe\" /second");
    second->setIntProperty(L"InstallMode", 5);
    std::size_t from = settle();
    EXPECT_EQ(node_->PerformOperationOnMP(zrNode::kPhaseMpPre), 0);
    // One report for each pack, not one for the section; both packs have mode 5.
    EXPECT_EQ(reportsAfter(from, 2, true), (std::vector<std::string>{"15:1:0@5", "15:1:0@5"}));
    EXPECT_EQ(argv("MP"), (std::vector<std::string>{"/first", "PIPE_OUTPUT=1", "/s"}));
    EXPECT_EQ(argv("MP Pack"), (std::vector<std::string>{"/second", "PIPE_OUTPUT=1", "/s"}));

    // A pack that fails ends the operation: the next one does not run.
    fs::remove(dir("MP Pack") / "Mirel.argv");
    // Makes the section's own pack fail, the one that runs first. The other pack's record was
    // removed just before, so its absence below proves that it was not started again.
    std::ofstream(dir("MP") / "Mirel.exit") << 3;
    from = settle();
    EXPECT_EQ(node_->PerformOperationOnMP(zrNode::kPhaseMpPre), 3);
    // The failed pack's report is the only one, and the runner's exit code 3 is also the result of
    // the whole operation.
    EXPECT_EQ(reportsAfter(from, 1, true), std::vector<std::string>{"15:2:3@5"});
    EXPECT_FALSE(fs::exists(dir("MP Pack") / "Mirel.argv"));
}

TEST_F(MaintenancePack, TheRunnersFinishedEventsReachTheNodesListeners) {
    // One message a line: the key tree's text without its line breaks.
    auto event = [](int ev, int stage, int detail) {
        DetailedProgressEvent e = enginetest::makeEvent(ev, stage, 1);
        e.iDetails = detail;
        std::string text = plat::toUtf8(e.toXML());
        // Each line of the events file is one message, so breaks inside the text would cut it into
        // pieces.
        for (char& ch : text)
            if (ch == '\r' || ch == '\n') ch = ' ';
        return text;
    };
    // Of the three events only the two with stage 1 are expected to arrive; the first, stage 4
    // with detail 50, is not passed on.
    std::ofstream(dir("MP") / "Mirel.events") << event(5, 4, 50) << "\n"
                                              << event(5, 1, 0) << "\n"
                                              << event(11, 1, 0) << "\n";
    // Registered with the node itself, unlike listener_, which hears what the master reads from
    // the file.
    enginetest::RecordingListener relayed;
    node_->RegisterMsgListener(&relayed);
    pack(L"MP_PRE", L"C:\\MP\\Setup.exe", 1);
    EXPECT_EQ(node_->PerformOperationOnMP(zrNode::kPhaseMpPre), 0);
    std::vector<std::string> got;
    // Read without waiting: the events have to be delivered before PerformOperationOnMP returns.
    // The list is compared whole, so the node's own report for the pack, event 15, must not turn
    // up here.
    for (const auto& e : relayed.events()) got.push_back(reportOf(e, false));
    EXPECT_EQ(got, (std::vector<std::string>{"5:1:0", "11:1:0"}));
}
