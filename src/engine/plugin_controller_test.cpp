// The plug-in controller with the real host program (Manager) and the test plug-in, copied under
// the names the tests give it.
#include "engine/plugin_controller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/plugin_testing.h"
#include "platform/clock.h"
#include "platform/pipes.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"

namespace fs = std::filesystem;
namespace pm = plat::pipemsg;

namespace {

constexpr int kOk = PluginController::kPluginSuccess;
constexpr int kFailed = PluginController::kPluginFailed;

// What the controller writes to its log sink.
std::mutex g_logMutex;
std::vector<std::wstring> g_log;
void sink(const wchar_t* text) {
    std::lock_guard lk(g_logMutex);
    g_log.emplace_back(text);
}
std::vector<std::wstring> takeLog() {
    std::lock_guard lk(g_logMutex);
    std::vector<std::wstring> out;
    out.swap(g_log);
    return out;
}
// The replies among the lines, in order ("MSG_PLUGIN_..." lines).
std::vector<std::wstring> replies(const std::vector<std::wstring>& lines) {
    std::vector<std::wstring> out;
    for (const auto& l : lines)
        if (l.rfind(L"MSG_", 0) == 0) out.push_back(l);
    return out;
}

// The controller over a folder of plug-ins.
class PluginFixture : public enginetest::DomainFixture {
protected:
    void SetUp() override {
        DomainFixture::SetUp();
        folder_ = std::make_unique<enginetest::PluginFolder>("plugins");
        takeLog();
        controller_.SetLogSink(sink);
        // Generous in real time: hosts start under a loaded machine.
        controller_.SetWaitLimits(enginetest::realMs(20000), enginetest::realMs(20000),
                                  enginetest::realMs(20000));
    }
    void TearDown() override { folder_.reset(); }

    void plugin(const std::string& name, const std::string& lines) { folder_->add(name, lines); }
    std::vector<std::string> calls(const std::string& name) { return folder_->calls(name); }
    // Starts the hosts of the names and brings them through INIT and DISCOVERY.
    void start(const std::vector<std::wstring>& names, const std::vector<int>& actions) {
        controller_.SetPlugins(names);
        controller_.SetPluginActions(actions);
        ASSERT_EQ(controller_.LaunchHosts(L"Manager.exe"), kOk);
        ASSERT_EQ(controller_.InitController(nullptr), kOk);
        ASSERT_EQ(controller_.DiscoveryController(nullptr), kOk);
        takeLog();
    }

    std::unique_ptr<enginetest::PluginFolder> folder_;
    PluginController controller_;
};

using enginetest::callOf;

}  // namespace

TEST_F(PluginFixture, ExchangesEndAtDoneOrCloseAndKeepWhatTheHostSaid) {
    const std::string big(3000, 'x');
    plugin("A",
           "fill = 0 2 4 5 6 12 16 17\n"
           "reply.2 = update:u; error:e; log:l\n"
           "reply.16 = cmdparams:first; cmdparams:second\n"
           "reply.17 = data:0\n"
           "reply.4 = update:" +
               big + "\n");
    start({L"A"}, {pm::MSG_ENGINE_ADDFEATURE});
    CNamedPipe* a = controller_.GetPipes().at(0);
    ASSERT_TRUE(a);

    // UPDATE, ERROR and LOG are read up to DONE; the ERROR makes the exchange fail.
    EXPECT_EQ(controller_.ExchangeMessage(a, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                          pm::MSG_ENGINE_INSTALL, nullptr),
              kFailed);
    std::vector<std::wstring> log = takeLog();
    EXPECT_EQ(log.at(0), L"Engine Message  - MSG_ENGINE_INSTALL\n");
    EXPECT_EQ(log.at(1), L"Engine Level  - MSG_LEVEL_PKG\n");
    EXPECT_EQ(log.at(2), L"Engine Type - MSG_TYPE_PRE\n");
    std::vector<std::wstring> got = replies(log);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1], L"MSG_PLUGIN_UPDATE : u\n");
    EXPECT_EQ(got[2], L"MSG_PLUGIN_ERROR : e\n");
    EXPECT_EQ(got[3], L"MSG_PLUGIN_LOG : l\n");
    EXPECT_EQ(got[5], L"MSG_PLUGIN_DONE : Done\n");

    // Of two command-parameter answers the second stays; a data answer is kept.
    EXPECT_EQ(controller_.ExchangeMessage(a, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                          pm::MSG_ENGINE_INSTALL_PARAMS, nullptr),
              kOk);
    EXPECT_EQ(controller_.GetCmdParamReplies(), std::vector<std::wstring>{L"second"});
    controller_.ClearDataReplies();
    EXPECT_EQ(controller_.ExchangeMessage(a, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                          pm::MSG_ENGINE_INSTALL_CHECK, nullptr),
              kOk);
    EXPECT_EQ(controller_.GetDataReplies(), std::vector<std::wstring>{L"0"});
    takeLog();

    // A request and a reply above one read's 1024 bytes arrive whole.
    std::wstring details = L"<_Big_ _Text_=\"" + plat::fromUtf8(big) + L"\"></_Big_>";
    EXPECT_EQ(controller_.ExchangeMessage(a, pm::MSG_TYPE_POST, pm::MSG_LEVEL_HOST,
                                          pm::MSG_ENGINE_UPGRADE, details.c_str()),
              kOk);
    got = replies(takeLog());
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], L"MSG_PLUGIN_UPDATE : " + plat::fromUtf8(big) + L"\n");
    ASSERT_FALSE(calls("A").empty());
    EXPECT_NE(calls("A").back().find("_Text_=\"" + big + "\""), std::string::npos);

    // ADDFEATURE is followed by REMOVEFEATURE, each waiting for its own end.
    EXPECT_EQ(controller_.PrePhaseHostController(nullptr), kOk);
    std::vector<std::string> c = calls("A");
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[c.size() - 2].rfind(callOf(5, 0, 1), 0), 0u);
    EXPECT_EQ(c[c.size() - 1].rfind(callOf(6, 0, 1), 0), 0u);

    // FINISH is answered with CLOSE at once.
    takeLog();
    EXPECT_EQ(controller_.FinishController(nullptr), kOk);
    EXPECT_EQ(replies(takeLog()), std::vector<std::wstring>{L"MSG_PLUGIN_CLOSE : Close\n"});
}

TEST_F(PluginFixture, AnEmptyNameHasNoPipeAndTheActionsStayInStep) {
    plugin("A", "fill = 0 1 2 7\nreply.1 = error:refused");
    plugin("B", "fill = 0 1 2 7");
    start({L"A", L"", L"B"},
          {pm::MSG_ENGINE_INSTALL, pm::MSG_ENGINE_UNINSTALL, pm::MSG_ENGINE_REPAIR});
    std::vector<CNamedPipe*> pipes = controller_.GetPipes();
    ASSERT_EQ(pipes.size(), 3u);
    EXPECT_TRUE(pipes[0] && !pipes[1] && pipes[2]);
    EXPECT_EQ(controller_.GetPluginNames().size(), 3u);

    EXPECT_EQ(controller_.PrePhaseHostController(nullptr), kOk);
    EXPECT_EQ(calls("A").back().rfind(callOf(2, 0, 1), 0), 0u);  // INSTALL
    EXPECT_EQ(calls("B").back().rfind(callOf(7, 0, 1), 0), 0u);  // REPAIR, the third action

    // A refuses FINISH: B is not asked.
    const std::size_t before = calls("B").size();
    EXPECT_EQ(controller_.PreFinishController(), kFailed);
    EXPECT_EQ(calls("B").size(), before);
}

// A request the host does not expect in its state runs no handler: the host answers ERROR, and
// the phase fails naming the plug-in.
TEST_F(PluginFixture, ARequestOutOfTurnFailsThePhaseNamingThePlugIn) {
    plugin("Late", "fill = 0 1 2 7");
    start({L"Late"}, {pm::MSG_ENGINE_DISCOVERY});  // DISCOVERY again, after DISCOVERY
    const std::size_t before = calls("Late").size();
    EXPECT_EQ(controller_.PrePhaseHostController(nullptr), kFailed);
    EXPECT_EQ(calls("Late").size(), before);
    const std::vector<std::wstring> log = takeLog();
    const std::vector<std::wstring> got = replies(log);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind(L"MSG_PLUGIN_ERROR : Manager : Request ignored - MsgAction 1", 0), 0u)
        << plat::toUtf8(got[0]);
    EXPECT_EQ(got[1], L"MSG_PLUGIN_DONE : Done\n");
    EXPECT_EQ(log.back(), L"Plug-in 'Late' answered MSG_ENGINE_DISCOVERY with an error.\n");
    // The host is still there and serves a request in turn.
    EXPECT_EQ(controller_.ExchangeMessage(controller_.GetPipes().at(0), pm::MSG_TYPE_PRE,
                                          pm::MSG_LEVEL_HOST, pm::MSG_ENGINE_INSTALL, nullptr),
              kOk);
}

TEST_F(PluginFixture, HostsThatFailAreLeftOutWithinTheLimits) {
    // Short simulated limits: below the clock's real floor, each lasts about as long in real time.
    controller_.SetWaitLimits(300, 300, 300);
    // A program that never connects: the plug-in is dropped, the phases go on without it.
    controller_.SetPlugins({L"A"});
    const std::uint64_t started = plat::tickMs();
    EXPECT_EQ(controller_.LaunchHosts(L"true"), kFailed);
    EXPECT_LT(plat::tickMs() - started, enginetest::realMs(5000));
    EXPECT_EQ(controller_.GetPipes().at(0), nullptr);
    EXPECT_EQ(controller_.InitController(nullptr), kOk);

    // A host that dies in the middle of an exchange, and one that never ends it.
    plugin("Dies", "fill = 0 1 2 4\nreply.2 = update:going\nexit.2 = 3");
    plugin("Hangs", "fill = 0 1 2 4\nhang.2 = 1");
    controller_.SetWaitLimits(enginetest::realMs(20000), 300, 300);
    start({L"Dies", L"Hangs"}, {pm::MSG_ENGINE_INSTALL, pm::MSG_ENGINE_INSTALL});
    EXPECT_EQ(controller_.PrePhaseHostController(nullptr), kFailed);
    EXPECT_EQ(controller_.GetPipes().at(0), nullptr);
    EXPECT_TRUE(controller_.GetPipes().at(1));
    EXPECT_EQ(controller_.PrePhaseHostController(nullptr), kFailed);
    EXPECT_EQ(controller_.GetPipes().at(1), nullptr);
    // Nobody is left to ask.
    EXPECT_EQ(controller_.PostPhaseHostController(nullptr), kOk);
}

TEST_F(PluginFixture, PackagePhaseRunsEachPluginsPackageBetweenItsMessages) {
    sim_.node(L"MASTER")
        .file(L"C:\\Media\\a.msi", "product_code = {AAAA0000-0000-4000-8000-000000000001}\n")
        .file(L"C:\\Media\\b.msi", "product_code = {BBBB0000-0000-4000-8000-000000000002}\n");
    plugin("A", "fill = 0 1 2 12 16 17 18\nreply.16 = cmdparams:ADDLOCAL=All");
    controller_.SetPlugins({L"A", L""});
    controller_.SetPluginActions({pm::MSG_ENGINE_INSTALL, pm::MSG_ENGINE_INSTALL});
    ASSERT_EQ(controller_.LaunchHosts(L"Manager.exe"), kOk);
    ASSERT_EQ(controller_.InitController(nullptr), kOk);
    ASSERT_EQ(controller_.DiscoveryController(nullptr), kOk);
    controller_.SetPackageFiles({L"a.msi", L"b.msi"});
    controller_.SetPackageFolders({L"C:\\Media", L"C:\\Media"});
    controller_.SetInstallDirs({L"C:\\A", L"C:\\B"});

    EXPECT_EQ(controller_.PackagePhaseController(nullptr), kOk);
    // Both packages: the command line carries the install folder and, for the first only, the
    // host's command parameters.
    std::vector<plat::ConfSection> products = plat::pkgstore::products(sim_.node(L"MASTER").dir());
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].value("options"), "INSTALLDIR=\"C:\\A\"  ADDLOCAL=All");
    EXPECT_EQ(products[1].value("options"), "INSTALLDIR=\"C:\\B\"");
    // The checks, the parameters, the action, then POST.
    std::vector<std::string> c = calls("A");
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[2].rfind(callOf(17, 0, 2), 0), 0u);
    EXPECT_EQ(c[3].rfind(callOf(18, 0, 2), 0), 0u);
    EXPECT_EQ(c[4].rfind(callOf(16, 0, 2), 0), 0u);
    EXPECT_EQ(c[5].rfind(callOf(2, 0, 2), 0), 0u);
    EXPECT_EQ(c[6].rfind(callOf(2, 1, 2), 0), 0u);
}

TEST_F(PluginFixture, APackageOperationWaitsForItsCompletion) {
    sim_.node(L"MASTER").file(L"C:\\Media\\a.msi",
                              "product_code = {AAAA0000-0000-4000-8000-000000000001}\n");
    auto installed = [&] { return !plat::pkgstore::products(sim_.node(L"MASTER").dir()).empty(); };
    EXPECT_EQ(controller_.PerformPackageOperation(pm::MSG_ENGINE_INSTALL, L"a.msi", L"C:\\Media",
                                                  L"INSTALLDIR=\"C:\\A\""),
              kOk);
    EXPECT_TRUE(installed());
    // Removal goes by the product code the package names.
    EXPECT_EQ(
        controller_.PerformPackageOperation(pm::MSG_ENGINE_UNINSTALL, L"a.msi", L"C:\\Media", L""),
        kOk);
    EXPECT_FALSE(installed());
    // A failing operation, one that cannot start, and an action without one.
    sim_.node(L"MASTER").fault("package_fail", "1603");
    EXPECT_EQ(
        controller_.PerformPackageOperation(pm::MSG_ENGINE_INSTALL, L"a.msi", L"C:\\Media", L""),
        kFailed);
    EXPECT_EQ(
        controller_.PerformPackageOperation(pm::MSG_ENGINE_UNINSTALL, L"a.msi", L"C:\\Media", L""),
        kFailed);
    EXPECT_EQ(
        controller_.PerformPackageOperation(pm::MSG_ENGINE_FINISH, L"a.msi", L"C:\\Media", L""),
        kOk);
    EXPECT_FALSE(installed());
    // The engine's reports reached the log.
    bool completion = false;
    for (const auto& l : takeLog()) completion = completion || l.rfind(L"1603 : a.msi", 0) == 0;
    EXPECT_TRUE(completion);
}
