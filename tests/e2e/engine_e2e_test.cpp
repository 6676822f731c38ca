// The whole road of an installation from the master: the engine copies the staged installer
// folder (the node service program, the plug-in host, the sample plug-ins, the platform library)
// with the sample packages and a fixture plan to each node of a builder domain, registers and
// starts the node service there, and follows each node to its final result through the node's
// own channel.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_run_testing.h"
#include "engine/zr_engine.h"
#include "platform/errors.h"
#include "platform/sim/package_store.h"
#include "support/program_folder_testing.h"

using namespace enginerun;
using enginetest::RecordingListener;

namespace {

constexpr const char* kRuntimeCode = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManagerCode = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";

class EngineEndToEnd : public EngineRunTest {
protected:
    void SetUp() override {
        EngineRunTest::SetUp();
        // The master's program folder is the staged installer folder, entry by entry.
        programfolder::linkMedia(programDir_);
    }

    // The fixture plan of a node, beside the program as the summary page writes it, its packages
    // in the node's package folder.
    void plan(const std::wstring& node) {
        std::ifstream in(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / "plan.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zrNode* n = static_cast<zrNode*>(repo_.getKey(L"Hosts\\" + node));
        std::wstring folder;
        n->getPkgDirectory(folder, 1);
        const std::string dir = plat::toUtf8(folder);
        for (std::size_t at = 0; (at = text.find("@DIR@", at)) != std::string::npos;
             at += dir.size())
            text.replace(at, 5, dir);
        std::ofstream(programDir_ / (plat::toUtf8(node) + "-install.xml"), std::ios::binary)
            << plat::toUtf16le(plat::fromUtf8(text));
    }

    std::vector<std::string> products(const std::wstring& node) {
        std::vector<std::string> out;
        for (const auto& p : plat::pkgstore::products(sim_.node(node).dir()))
            out.push_back(p.value("code"));
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace

TEST_F(EngineEndToEnd, ThreeNodesRunTheirHalvesAtOnceToTheirProducts) {
    const std::vector<std::wstring> nodes = {L"N1", L"N2", L"N3"};
    for (const auto& n : nodes) {
        addHost(n);
        plan(n);
        // Each node's package waits until all three are under way, and fails if they never are:
        // a master that ran the nodes one after another fails this test whatever the machine's
        // speed.
        sim_.node(n).fault("package_meet", "3");
        sim_.node(n).fault("package_slow_ms", std::to_string(enginetest::realMs(400)));
    }
    RecordingListener listener;
    {
        zrEngine engine;
        engine.RegisterMsgListener(&listener);
        ASSERT_EQ(engine.Initialize(), 0);
        ASSERT_EQ(engine.performOperation(), 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::all_of(nodes.begin(), nodes.end(),
                                   [&](auto& n) { return finalOf(listener, n) >= 0; });
            },
            400));
    }
    const std::vector<std::string> want = {kVolumeManagerCode, kRuntimeCode};
    for (const auto& n : nodes) {
        SCOPED_TRACE(plat::toUtf8(n));
        EXPECT_EQ(finalOf(listener, n), 1);
        EXPECT_EQ(products(n), want);
        // The service stops itself after its final report: give it the moment that takes.
        EXPECT_TRUE(waitUntil([&] { return serviceEntry(n)["state"] == "1"; }));
    }
}

TEST_F(EngineEndToEnd, SilentModeRunsTheLocalNodeInTheForegroundWithoutAService) {
    addHost(L"MASTER");
    plan(L"MASTER");
    RecordingListener listener;
    zrEngine engine;
    engine.SetSilentMode(1);
    engine.RegisterMsgListener(&listener);
    ASSERT_EQ(engine.Initialize(), 0);
    ASSERT_EQ(engine.performOperation(), 0);
    EXPECT_EQ(finalOf(listener, L"MASTER"), 1);
    EXPECT_TRUE(serviceEntry(L"MASTER").empty());
    EXPECT_EQ(products(L"MASTER"), (std::vector<std::string>{kVolumeManagerCode, kRuntimeCode}));
}

TEST_F(EngineEndToEnd, ANodeServiceKilledMidRunIsReportedAndTheOthersFinish) {
    const std::vector<std::wstring> nodes = {L"N1", L"N2", L"N3"};
    for (const auto& n : nodes) {
        addHost(n);
        plan(n);
        sim_.node(n).fault("package_slow_ms", std::to_string(enginetest::realMs(1000)));
    }
    // N2's package waits for a second node that never comes, so the kill below always finds
    // it mid-install, however late the master hears of its progress.
    sim_.node(L"N2").fault("package_meet", "2");
    RecordingListener listener;
    zrEngine engine;
    engine.RegisterMsgListener(&listener);
    ASSERT_EQ(engine.Initialize(), 0);
    ASSERT_EQ(engine.performOperation(), 0);
    // N2's half is installing its package: end its service's process.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(sim_.root() / ".package_meet" / "N2"); }));
    testsvc::killServices(sim_.node(L"N2").dir());
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(nodes.begin(), nodes.end(),
                               [&](auto& n) { return finalOf(listener, n) >= 0; });
        },
        120));
    EXPECT_EQ(finalOf(listener, L"N1"), 1);
    EXPECT_EQ(finalOf(listener, L"N3"), 1);
    EXPECT_EQ(finalOf(listener, L"N2"), 2);
    EXPECT_EQ(eventsOf(listener, L"N2").back().iDetails, int(plat::kErrProcessAborted));
}
