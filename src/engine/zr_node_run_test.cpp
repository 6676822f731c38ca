// The node half's run over the fixture plan testdata/plans/three.xml: the runtime program, then
// packages a.msi (plug-in P) and b.msi (plug-in Q), on node N1, with the master reading the
// communication file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/plugin_testing.h"
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace fs = std::filesystem;
namespace pm = plat::pipemsg;

namespace {

// The codes under which the store lists the three products; those of Alpha and Beta must match the
// package files written in SetUp.
const char* const kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
const char* const kAlpha = "{A0000000-0000-4000-8000-00000000000A}";
const char* const kBeta = "{B0000000-0000-4000-8000-00000000000B}";
// The master listens on this file and the node writes to it.
const wchar_t* const kComm = L"C:\\Mirel\\MirelCOMM.log";

std::wstring mrlrt() {
    return plat::fromUtf8(std::string(MIREL_TEST_MEDIA_DIR) +
                          "/Packages/x64/Runtime/mrlrt_x64.exe");
}

// A component report as "<id>:<operation>:<stage>:<detail>", an operation report as
// "op:<stage>:<detail>"; progress reports are left out.
std::vector<std::string> reports(const std::vector<DetailedProgressEvent>& events) {
    // Reading the figures: operation 1 is an install, 5 an uninstall and 0 a skipped package;
    // stage 1 is completed and 2 a fatal error. So "2:1:2:1603" says that installing component 2
    // failed with 1603.
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.event == zrNode::kEventComponent && e.stage != ProgressEvent::PROGRESS)
            out.push_back(std::to_string(e.componentID) + ":" + std::to_string(e.currentOperation) +
                          ":" + std::to_string(e.stage) + ":" + std::to_string(e.iDetails));
        else if (e.event == zrNode::kEventOperation)
            out.push_back("op:" + std::to_string(e.stage) + ":" + std::to_string(e.iDetails));
    }
    return out;
}

// Puts both halves into one process: a listening master and a node that writes to the same file,
// over a simulated machine N1 and a freshly loaded plan. Plug-in hosts exist only in tests that
// call startPlugins; the others run with no plug-ins set up.
class NodeRun : public enginetest::DomainFixture {
protected:
    void SetUp() override {
        DomainFixture::SetUp();
        sim_.node(L"N1")
            .x64()
            .file(L"C:\\Pkgs\\a.msi",
                  "product_code = {A0000000-0000-4000-8000-00000000000A}\nproduct_name = Alpha\n")
            .file(L"C:\\Pkgs\\b.msi",
                  "product_code = {B0000000-0000-4000-8000-00000000000B}\nproduct_name = Beta\n")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath", L"C:\\Logs");
        sim_.currentNode(L"N1");
        ASSERT_EQ(plat::createDirectories(L"C:\\Mirel"), 0u);

        // The plan, with the runtime program's place filled in, as the plan writer writes it
        // (UTF-16LE).
        std::ifstream in(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / "plans" / "three.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each search starts from the beginning and ends because the path put in does not contain
        // the marker; 7 is the marker's length.
        for (std::size_t at; (at = text.find("@MRLRT@")) != std::string::npos;)
            text.replace(at, 7, plat::toUtf8(mrlrt()));
        // The directory behind the simulated drive C:, so that ordinary streams can write the plan
        // there.
        const fs::path plan = sim_.node(L"N1").driveDir(L'C') / "Plan";  // the node's own file
        fs::create_directories(plan);
        std::ofstream(plan / "install.xml", std::ios::binary)
            << plat::toUtf16le(plat::fromUtf8(text));
        // The global that the run reads its components from. The fixture owns it and deletes it in
        // TearDown.
        MirelDb = new MirelRepository(L"MirelRepository");
        ASSERT_EQ(
            MirelDb->initFromInstallXML(L"install.xml", plat::fromUtf8(plan.string()).c_str()), 0);

        // The master is set up first, with its listener registered before it starts to listen, so
        // that the node's first report already finds a reader.
        master_.SetMode(FileCommunication::kModeListen);
        ASSERT_EQ(master_.setCommunicationFile(kComm), 0);
        ASSERT_EQ(master_.RegisterMsgListener(&listener_), 0);
        ASSERT_EQ(master_.Connect(), 0);
        ASSERT_EQ(master_.Listen(), 0);
        node_ = std::make_unique<zrNode>();
        node_->SetCompletionLimit(enginetest::realMs(30000));
        node_->communication().SetMode(FileCommunication::kModeWrite);
        ASSERT_EQ(node_->communication().setCommunicationFile(kComm), 0);
        ASSERT_EQ(node_->communication().Connect(), 0);
    }
    // The node goes first, while the plug-in folder and the plan still exist: it keeps pointers to
    // actions inside the plan. The global is set back to null because the run tests it before use.
    void TearDown() override {
        node_.reset();
        master_.StopListening();
        master_.disconnect();
        plugins_.reset();
        delete MirelDb;
        MirelDb = nullptr;
    }

    // Returns the live key of the plan, so a test can change a component before or between runs.
    DbKey* component(const wchar_t* name) {
        return MirelDb->getKey(std::wstring(L"onAction\\Components\\") + name);
    }
    std::vector<std::string> products() {
        std::vector<std::string> out;
        for (const auto& p : plat::pkgstore::products(sim_.node(L"N1").dir()))
            out.push_back(p.value("code"));
        return out;
    }
    // Gives "?" for a product that is not installed, which keeps it apart from one installed
    // without options.
    std::string options(const char* code) {
        for (const auto& p : plat::pkgstore::products(sim_.node(L"N1").dir()))
            if (p.value("code") == code) return p.value("options");
        return "?";
    }
    // Opening a key returns 0 on success, so a result other than 0 is taken as no uninstall entry.
    bool hasEntry(const char* code) {
        plat::HKEY key = nullptr;
        std::wstring path =
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + plat::fromUtf8(code);
        if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ, &key))
            return false;
        plat::RegCloseKey(key);
        return true;
    }
    bool componentRecorded(const wchar_t* name) {
        plat::HKEY key = nullptr;
        std::wstring path = std::wstring(L"SOFTWARE\\Calvory\\Mirel\\Components\\") + name;
        if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ, &key))
            return false;
        plat::RegCloseKey(key);
        return true;
    }
    // Removes every product and its entry, as the store does.
    void uninstallAll() {
        // The list is a copy, so removing products does not disturb the loop. Each removal is
        // waited for before the next one starts.
        for (const std::string& code : products()) {
            InstallEngine engine;
            ASSERT_EQ(engine.UninstallProduct(plat::fromUtf8(code).c_str()), 0);
            ASSERT_EQ(engine.WaitIdle(enginetest::realMs(20000)), 0u);
        }
    }
    // Writes the value that checkInstruction reads; the run sees it after the component it is
    // working on.
    void instruction(std::uint32_t value) {
        sim_.node(L"N1").regDword(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\UPDATE", L"INSTRUCTION", value);
    }
    // The reports the master has read once it has read `last` (or what it has after a while).
    std::vector<std::string> readUntil(const std::string& last) {
        std::vector<std::string> got;
        // The master reads the file in its own time, so the reports may lag behind the end of the
        // run. If the awaited one never comes, the caller's comparison shows what did arrive.
        enginetest::eventually([&] {
            got = reports(listener_.events());
            return !got.empty() && got.back() == last;
        });
        return got;
    }
    // The hosts of P (component 2) and Q (component 3), as the pre-operation tasks leave them.
    void startPlugins(const std::string& p, const std::string& q) {
        plugins_ = std::make_unique<enginetest::PluginFolder>("plugins");
        plugins_->add("P", p);
        plugins_->add("Q", q);
        PluginController& c = node_->pluginController();
        c.SetWaitLimits(enginetest::realMs(20000), enginetest::realMs(20000),
                        enginetest::realMs(20000));
        c.SetLogSink([](const wchar_t*) {});
        // One entry per component position: the empty name stands for the runtime program, which
        // has no plug-in.
        c.SetPlugins({L"", L"P", L"Q"});
        c.SetPluginActions(
            {pm::MSG_ENGINE_INSTALL, pm::MSG_ENGINE_INSTALL, pm::MSG_ENGINE_INSTALL});
        ASSERT_EQ(c.LaunchHosts(L"Manager.exe"), PluginController::kPluginSuccess);
        ASSERT_EQ(c.InitController(nullptr), PluginController::kPluginSuccess);
        ASSERT_EQ(c.DiscoveryController(nullptr), PluginController::kPluginSuccess);
    }

    FileCommunication master_;
    enginetest::RecordingListener listener_;
    std::unique_ptr<zrNode> node_;
    std::unique_ptr<enginetest::PluginFolder> plugins_;
};

}  // namespace

TEST_F(NodeRun, ThreeComponentsInSequenceOrder) {
    EXPECT_EQ(node_->PerformSlaveOperations(), 0);
    EXPECT_EQ(products(), (std::vector<std::string>{kRuntime, kAlpha, kBeta}));
    EXPECT_EQ(options(kAlpha), "INSTALLDIR=\"C:\\Program Files\\Alpha\"");
    for (const char* code : {kRuntime, kAlpha, kBeta}) EXPECT_TRUE(hasEntry(code)) << code;
    for (const wchar_t* name : {L"runtime", L"alpha", L"beta"})
        EXPECT_TRUE(componentRecorded(name));
    EXPECT_EQ(readUntil("3:1:1:0"), (std::vector<std::string>{"1:1:1:0", "2:1:1:0", "3:1:1:0"}));
    // Progress of a component rises and starts again with the next one.
    std::vector<int> figures;
    for (const auto& e : listener_.events())
        if (e.event == zrNode::kEventComponent && e.stage == ProgressEvent::PROGRESS &&
            e.componentID == 2)
            figures.push_back(e.iDetails);
    // NotifyMaster lets a figure through only when it rises, and starts again from 0 for component
    // 2, so 25 appears whatever the runtime program had reached.
    EXPECT_EQ(figures, (std::vector<int>{25, 50, 75, 100}));
}

TEST_F(NodeRun, PlanErrorsEndTheRunWith87) {
    // A gap in the sequence: the component after it is never handled.
    component(L"beta")->setIntProperty(L"SequenceNumber", 4);
    EXPECT_EQ(node_->PerformSlaveOperations(), 87);
    // The missing component never brought its own mode, so the report for position 3 still shows
    // operation 1 from component 2.
    EXPECT_EQ(readUntil("op:2:87"),
              (std::vector<std::string>{"1:1:1:0", "2:1:1:0", "3:1:2:87", "op:2:87"}));
    EXPECT_EQ(products(), (std::vector<std::string>{kRuntime, kAlpha}));

    // A plug-in with a path, a component without its action, a plan without components.
    component(L"beta")->setIntProperty(L"SequenceNumber", 3);
    component(L"runtime")->setStringProperty(L"PlugInDllName", L"..\\evil");
    EXPECT_EQ(node_->PerformSlaveOperations(), 87);
    // The plug-in name is put right first. It is checked before the action, so otherwise it would
    // end the next run with the same 87 and the missing action would not be reached.
    component(L"runtime")->setStringProperty(L"PlugInDllName", L"");
    component(L"runtime")->getKey(L"IntendedAction")->destroy();
    EXPECT_EQ(node_->PerformSlaveOperations(), 87);
    MirelDb->getKey(L"onAction")->destroy();
    EXPECT_EQ(node_->PerformSlaveOperations(), 87);
}

// Each case makes one package return a given code and states the run's result, the products left
// on the node and the one product that must have no uninstall entry.
TEST_F(NodeRun, FailuresAndWhatTheyLeave) {
    struct Case {
        const char* what;
        const char* fault;
        const char* value;
        int result;
        std::vector<std::string> products;
        const char* noEntry;
    } cases[] = {
        // The first failing package ends the run; what came before stays.
        {"a.msi fails", "package_fail.a.msi", "1603", 1603, {kRuntime}, kAlpha},
        // A program asking for a restart succeeded.
        {"the runtime asks for a restart",
         "package_fail.mrlrt_x64.exe",
         "3010",
         0,
         {kAlpha, kBeta},
         kRuntime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.node(L"N1").fault(c.fault, c.value);
        EXPECT_EQ(node_->PerformSlaveOperations(), c.result);
        EXPECT_EQ(products(), c.products);
        for (const std::string& code : c.products) EXPECT_TRUE(hasEntry(code.c_str()));
        EXPECT_FALSE(hasEntry(c.noEntry));
        // The fault and the products are removed so that the next case starts from an empty node.
        sim_.node(L"N1").clearFault(c.fault);
        uninstallAll();
    }
    // The first run's reports: component 2 and the whole operation failed.
    std::vector<std::string> got = reports(listener_.events());
    // The listener keeps the events of every run in this test, so only the first three belong to
    // the first case.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
              (std::vector<std::string>{"1:1:1:0", "2:1:2:1603", "op:2:1603"}));

    // A failed registry list is the run's result, yet the run goes on.
    DbKey* bad = component(L"alpha")->getKey(L"IntendedAction\\RegEntries")->addKey(L"Entry2");
    bad->setStringProperty(L"Location", L"HKEY_LOCAL_MACHINE\\SOFTWARE");
    bad->setIntProperty(L"Operation", 9);
    bad->addKey(L"X");
    EXPECT_EQ(node_->PerformSlaveOperations(), 11);
    EXPECT_EQ(products(), (std::vector<std::string>{kRuntime, kAlpha, kBeta}));
    // All three components were completed, so the final report for the whole operation is what
    // carries the 11 to the master as the run's result.
    EXPECT_EQ(readUntil("op:2:11").back(), "op:2:11");
}

TEST_F(NodeRun, PluginsDecideAndAddParameters) {
    // P answers the check with "0": its package is left alone. Q adds command parameters.
    startPlugins("fill = 0 2 12 16 17\nreply.17 = data:0",
                 "fill = 0 2 12 16 17\nreply.16 = cmdparams:ADDLOCAL=ALL");
    // Message 17 is the check before an install and 16 the request for parameters, so P answers
    // the first and Q the second.
    EXPECT_EQ(node_->PerformSlaveOperations(), 0);
    EXPECT_EQ(products(), (std::vector<std::string>{kRuntime, kBeta}));
    EXPECT_FALSE(componentRecorded(L"alpha"));
    // The plan's command comes first, then one space and the plug-in's parameters.
    EXPECT_EQ(options(kBeta), "INSTALLDIR=\"C:\\Program Files\\Beta\" ADDLOCAL=ALL");
    // The "0" from P turns the operation of component 2 into 0, yet its stage is completed and its
    // detail 0: a skipped package is no failure.
    EXPECT_EQ(readUntil("3:1:1:0"), (std::vector<std::string>{"1:1:1:0", "2:0:1:0", "3:1:1:0"}));
    // P still got the parameters request, its action and the message after the package.
    std::vector<std::string> calls = plugins_->calls("P");
    // Two calls come from starting the controller, before the run. The other four are the check,
    // the parameters, the action before the package and the same action after it.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2].rfind(enginetest::callOf(17, 0, 2), 0), 0u);
    EXPECT_EQ(calls[3].rfind(enginetest::callOf(16, 0, 2), 0), 0u);
    EXPECT_EQ(calls[4].rfind(enginetest::callOf(2, 0, 2), 0), 0u);
    EXPECT_EQ(calls[5].rfind(enginetest::callOf(2, 1, 2), 0), 0u);
}

TEST_F(NodeRun, ACancelRollsBackWhatWasDoneLastFirst) {
    // Slows the packages down, so that the cancel can be written while component 2 is still at
    // work. Written later, it would be read after component 3 and three components would be rolled
    // back.
    sim_.node(L"N1").fault("package_slow_ms", "200000");
    int result = -1;
    std::thread run([&] { result = node_->PerformSlaveOperations(); });
    // Once component 2 has recorded its product the master asks to cancel.
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        for (const auto& code : products()) seen = seen || code == kAlpha;
        if (!seen) ::usleep(1000);
    }
    // Written even if Alpha was never seen. The test is checked only after the join, because
    // leaving the function with the thread still running would end the whole program.
    instruction(zrNode::kInstructionCancel);
    run.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(result, int(plat::kErrCancelled));
    EXPECT_TRUE(products().empty());
    EXPECT_FALSE(hasEntry(kRuntime));
    EXPECT_FALSE(hasEntry(kAlpha));
    // Components 1 and 2 go in, then 2 and 1 are uninstalled. The last component report stands at
    // position 0: its stage says completed, while its detail holds the cancel code 1223.
    EXPECT_EQ(readUntil("op:2:1223"),
              (std::vector<std::string>{"1:1:1:0", "2:1:1:0", "2:5:1:0", "1:5:1:0", "0:5:1:1223",
                                        "op:2:1223"}));
    // The runtime was removed with its rollback command.
    EXPECT_TRUE(fs::exists(sim_.node(L"N1").driveDir(L'C') / "Logs" / "rollback-rt.log"));
}

TEST_F(NodeRun, APauseHoldsTheRunUntilResume) {
    // Pauses long enough in real time to look in between.
    const double scale = plat::timeScale();
    plat::setTimeScale(0.005);
    // The time scale is shared by the whole process, so it is put back however the test ends.
    struct Restore {
        double s;
        ~Restore() { plat::setTimeScale(s); }
    } restore{scale};
    // Set before the run starts, so the first reading, after component 1, already finds the pause.
    instruction(zrNode::kInstructionPause);
    int result = -1;
    std::thread run([&] { result = node_->PerformSlaveOperations(); });
    // Waits for the runtime program to be stored, then gives the run time to go on to Alpha if the
    // pause did not hold it.
    bool first = false;
    for (int i = 0; i < 20000 && !first; ++i) {
        first = !products().empty();
        if (!first) ::usleep(1000);
    }
    ::usleep(100000);  // twenty pauses of the run
    EXPECT_EQ(products(), std::vector<std::string>{kRuntime});
    // Overwrites the pause; the run's next reading finds it and the two remaining components
    // follow.
    instruction(zrNode::kInstructionResume);
    run.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(products(), (std::vector<std::string>{kRuntime, kAlpha, kBeta}));
}
