// Test support for runs of the master side: a domain with MASTER (this process) and nodes that
// discovery can read, a repository loaded from the staged media with the user's choices, the
// master's program folder (what the engine copies to every node) holding a node half, the plans
// beside it, and waits for a node's final result. Header only; tests include it.
//
//   addHost(L"N1");                 // discoverable x64 node, selected, with a solution and folder
//   nodeHalf(testNodeProgram());    // the node half in the program folder
//   zrEngine engine; engine.RegisterMsgListener(&listener); engine.Initialize();
//   engine.performOperation();
//   ASSERT_TRUE(waitUntil([&] { return finalOf(listener, L"N1") >= 0; }));
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "discovery/discovery_testing.h"
#include "engine/engine_testing.h"
#include "engine/zr_node.h"
#include "platform/clock.h"
#include "platform/sim/context.h"
#include "platform/sim/state.h"
#include "support/testsvc_fixture.h"

namespace enginerun {

namespace fs = std::filesystem;

inline constexpr const wchar_t* kProductKey = L"HKLM\\SOFTWARE\\Calvory\\Mirel";
inline constexpr const wchar_t* kSolution = L"zelt.soln.vod.server";
inline constexpr const wchar_t* kInstallPath = L"C:\\Program Files\\Calvory";
inline constexpr const wchar_t* kMasterLog =
    L"C:\\ProgramData\\Calvory\\Mirel\\log\\20240102_030405";

// The stand-in node half of this build (tests/support/testnode_main.cpp).
inline fs::path testNodeProgram() {
    return fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testnode";
}

// Polls on the platform clock, about 20 ms of real time apart, until cond holds or about
// realSeconds of real time have passed.
template <typename F>
bool waitUntil(F cond, std::uint32_t realSeconds = 60) {
    const std::uint32_t step = enginetest::realMs(20);
    for (std::uint32_t i = 0; i < realSeconds * 50; ++i) {
        if (cond()) return true;
        plat::sleepMs(step);
    }
    return cond();
}

// The events of one node, in the order they arrived.
inline std::vector<DetailedProgressEvent> eventsOf(enginetest::RecordingListener& listener,
                                                   const std::wstring& node) {
    std::vector<DetailedProgressEvent> out;
    for (auto& e : listener.events())
        if (e.node == node) out.push_back(e);
    return out;
}

// The stage of the node's last whole-operation event that ended its run (1 or 2), or -1.
inline int finalOf(enginetest::RecordingListener& listener, const std::wstring& node) {
    int stage = -1;
    for (auto& e : eventsOf(listener, node))
        if (e.event == 11 && (e.stage == 1 || e.stage == 2)) stage = e.stage;
    return stage;
}

class EngineRunTest : public discovery_testing::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        healthy(L"MASTER");
        ASSERT_EQ(repo_.initFromProdInfoXML(nullptr, mediaDir().c_str(), nullptr), 0);
        repo_.setLogPath(kMasterLog);
        ui().setInstallMode(1);
        sim_.node(L"MASTER")
            .regString(kProductKey, L"SourcePath", mediaDir())
            .regString(kProductKey, L"InstallerLanguage", L"1033");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "productInformation.xml",
                      programDir_ / "productInformation.xml");
    }

    void TearDown() override {
        for (const auto& name : names_) testsvc::killServices(sim_.node(name).dir());
        ::unsetenv(plat::kEnvStandInDirs);
        // A failed run keeps its domain (the nodes' logs) when asked to, for a look afterwards.
        if (HasFailure() && std::getenv("MIREL_KEEP_FAILED_SIM")) {
            sim_.keep();
            std::fprintf(stderr, "simulated domain kept in %s\n", sim_.root().c_str());
        }
        DiscoveryTest::TearDown();
    }

    static std::wstring mediaDir() { return plat::fromUtf8(MIREL_TEST_MEDIA_DIR); }
    UserInputView ui() { return repo_.getUserInput(); }

    // A selected x64 node (made discoverable unless it is MASTER), recorded with the volume
    // manager and the install folder, its plan beside the program, and its node object in Hosts.
    zrNode* addHost(const std::wstring& name, bool selected = true) {
        if (name != L"MASTER") healthy(name).x64();
        ui().addHost(name, L"CORP", false);
        repo_.setHostSolutions(name, {kSolution});
        ui().setInstallPath(name, kInstallPath);
        std::ofstream(programDir_ / (plat::toUtf8(name) + "-install.xml"))
            << "plan of " << plat::toUtf8(name);
        auto* node = new zrNode(name, L"CORP");
        node->SetSelected(selected ? 1 : 0);
        DbKey* added = repo_.addKey(L"Hosts")->addChild(node);
        names_.push_back(name);
        return static_cast<zrNode*>(added);
    }

    // The program folder's node half: a marker naming the given built program as its stand-in
    // (so a test needs no copy of a large program on every node), found in its own folder.
    void nodeHalf(const fs::path& program) {
        const fs::path marker = programDir_ / "daRuzozuvod";
        std::ofstream(marker) << "mirel-stand-in " << program.filename().string() << "\n";
        fs::permissions(marker, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        ::setenv(plat::kEnvStandInDirs, program.parent_path().c_str(), 1);
    }
    // testnode.conf beside the node half (see tests/support/testnode_main.cpp).
    void nodeConf(const std::string& lines) {
        std::ofstream(programDir_ / "testnode.conf") << lines;
    }

    // The node's installer folder (node-local) and its host folder.
    std::wstring installerFolder(zrNode& node) {
        std::wstring folder;
        node.getMirelDirectory(folder);
        return folder;
    }
    fs::path hostPath(const std::wstring& node, const std::wstring& localPath) {
        // C:\rest of the node
        std::string rest = plat::toUtf8(localPath.substr(3));
        for (char& c : rest)
            if (c == '\\') c = '/';
        return sim_.node(node).driveDir(localPath[0]) / rest;
    }

    // The node's service database entry for the node service, "" keys when there is none.
    std::map<std::string, std::string> serviceEntry(const std::wstring& node) {
        std::map<std::string, std::string> out;
        std::ifstream in(plat::svcdb::databaseFile(sim_.node(node).dir()));
        bool ours = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("[", 0) == 0) {
                ours = false;
                continue;
            }
            auto eq = line.find(" = ");
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq), value = line.substr(eq + 3);
            if (key == "name") ours = value == "daRuzozuvod";
            if (ours) out[key] = value;
        }
        return out;
    }

    std::vector<std::wstring> names_;
};

}  // namespace enginerun
