// Every operation of the silent runner on the sample nodes, one row per case, each on a fresh copy
// of the sample domain: what the node holds afterwards (products and their versions, uninstall
// entries, the installer engine's record of package operations), not only how the run ended.
#include <gtest/gtest.h>

#include <map>

#include "e2e/silent_run_testing.h"

using namespace silentrun;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kReplication = "{490E14E9-16C6-4251-BFCB-DCD54807DC20}";
// The uninstall entries the plans write for the solution: this release and LEGACY1's.
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
constexpr const char* kLegacySolutionEntry = "{57A0E3C1-94B2-4D6F-8E17-2C5D9B0A6F43}";
// LEGACY1's Volume Manager 5.0 package.
constexpr const char* kLegacyVolumeManager = "{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}";

const std::vector<std::string> kInstallNode1 = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1",
                                                "RELEASE=Installer"};

// One entry of a node's record of package operations: "<kind> <code> <result>".
std::vector<std::string> operations(SilentRunTest& t, const std::string& node) {
    std::vector<std::string> out;
    for (const auto& o : plat::pkgstore::operations(t.nodeDir(node)))
        out.push_back(o.value("kind") + " " + o.value("code") + " " + o.value("result"));
    return out;
}

// Installed products and their versions.
std::map<std::string, std::string> versions(SilentRunTest& t, const std::string& node) {
    std::map<std::string, std::string> out;
    for (const auto& p : plat::pkgstore::products(t.nodeDir(node)))
        out[p.value("code")] = p.value("version");
    return out;
}

void expectInstalledWithEntry(SilentRunTest& t, const std::string& node,
                              const std::vector<std::string>& codes) {
    const auto now = versions(t, node);
    for (const auto& code : codes) {
        EXPECT_EQ(now.count(code) ? now.at(code) : "<absent>", "5.1.00012") << node << " " << code;
        EXPECT_TRUE(t.hasUninstallEntry(node, code)) << node << " " << code;
    }
}

void expectGone(SilentRunTest& t, const std::string& node, const std::vector<std::string>& codes) {
    const auto now = t.products(node);
    for (const auto& code : codes) {
        EXPECT_FALSE(now.count(code)) << node << " " << code;
        EXPECT_FALSE(t.hasUninstallEntry(node, code)) << node << " " << code;
    }
}

bool endsWithStatus(const Outcome& run, const std::string& hex) {
    return run.lastLine().rfind("Mirel: status " + hex, 0) == 0;
}

// A run that failed: exit 1 and a status that is not success.
void expectFailed(const Outcome& run) {
    EXPECT_EQ(run.exit, 1) << run.out << run.err;
    EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
    EXPECT_EQ(run.lastLine().find("0x00000000"), std::string::npos) << run.out;
}

// LEGACY1 ready for an upgrade: its pending run-once entry gone and a driver-signing policy that
// lets drivers in.
void prepareLegacy1(SilentRunTest& t) {
    t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                    L"vmrunonce", 0, nullptr);
    const std::string warn(1, '\x01');
    t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy",
                    plat::REG_BINARY, &warn);
}

void upgradeLegacy1(SilentRunTest& t, const char* mode) {
    prepareLegacy1(t);
    Outcome run = t.mirel({mode, "SOLUTION=1", "NODE=LEGACY1", "OPTIONS=MPL", "RELEASE=Installer"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_TRUE(run.says("'Mirel Volume Manager (x64)' is upgraded successfully.")) << run.out;
    // Every component of the new release is there with its entry, and so is the release's own
    // entry; the earlier release's entry is gone.
    expectInstalledWithEntry(t, "LEGACY1", {kRuntime, kVolumeManager, kConsole});
    EXPECT_TRUE(t.hasUninstallEntry("LEGACY1", kSolutionEntry));
    // The earlier release is gone: its package, the package's entry and the release's entry.
    expectGone(t, "LEGACY1", {kLegacyVolumeManager, kLegacySolutionEntry});
    // The old package was removed before the packages of the new media were installed.
    const auto ops = operations(t, "LEGACY1");
    const auto removed =
        std::find(ops.begin(), ops.end(), std::string("uninstall ") + kLegacyVolumeManager + " 0");
    const auto installed =
        std::find(ops.begin(), ops.end(), std::string("install ") + kVolumeManager + " 0");
    EXPECT_NE(removed, ops.end()) << "no removal of the old package";
    EXPECT_NE(installed, ops.end()) << "no install of the new package";
    EXPECT_LT(removed - ops.begin(), installed - ops.begin()) << "removed after the install";
}

}  // namespace

TEST_F(SilentRunTest, EveryOperationLeavesTheNodeInTheStateItReports) {
    struct Row {
        const char* label;
        void (*run)(SilentRunTest&);
    };
    const Row rows[] = {
        {"NODE1: install, change, repair, uninstall",
         [](SilentRunTest& t) {
             Outcome install = t.mirel(kInstallNode1);
             ASSERT_EQ(install.exit, 0) << install.out << install.err;
             expectInstalledWithEntry(t, "NODE1", {kRuntime, kVolumeManager, kConsole});
             EXPECT_TRUE(t.hasUninstallEntry("NODE1", kSolutionEntry));

             // A change adds the replication option from the node's own package cache.
             Outcome change =
                 t.mirel({"INSTALL_MODE=2", "SOLUTION=1", "NODE=NODE1", "OPTIONS=NRP"});
             ASSERT_EQ(change.exit, 0) << change.out << change.err;
             expectInstalledWithEntry(t, "NODE1",
                                      {kRuntime, kVolumeManager, kConsole, kReplication});

             // A repair repairs each repairable component the node has, and nothing else.
             const std::size_t before = operations(t, "NODE1").size();
             const auto installed = versions(t, "NODE1");
             Outcome repair = t.mirel({"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"});
             ASSERT_EQ(repair.exit, 0) << repair.out << repair.err;
             auto ops = operations(t, "NODE1");
             ops.erase(ops.begin(), ops.begin() + std::ptrdiff_t(before));
             std::sort(ops.begin(), ops.end());
             std::vector<std::string> repaired;
             for (const char* code : {kVolumeManager, kConsole, kReplication})
                 repaired.push_back(std::string("repair ") + code + " 0");
             std::sort(repaired.begin(), repaired.end());
             EXPECT_EQ(ops, repaired);
             EXPECT_EQ(versions(t, "NODE1"), installed);

             Outcome uninstall = t.mirel({"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"});
             ASSERT_EQ(uninstall.exit, 0) << uninstall.out << uninstall.err;
             expectGone(t, "NODE1", {kVolumeManager, kConsole, kReplication, kSolutionEntry});
             // The shared runtime is not removable: it stays with its entry.
             expectInstalledWithEntry(t, "NODE1", {kRuntime});
         }},
        {"LEGACY1: upgrade asked for as such",
         [](SilentRunTest& t) { upgradeLegacy1(t, "INSTALL_MODE=3"); }},
        {"LEGACY1: upgrade found by an install",
         [](SilentRunTest& t) { upgradeLegacy1(t, "INSTALL_MODE=1"); }},
        {"FRESH1: repair and change of what it does not have are refused",
         [](SilentRunTest& t) {
             const auto before = versions(t, "FRESH1");
             for (const char* mode : {"INSTALL_MODE=4", "INSTALL_MODE=2"}) {
                 SCOPED_TRACE(mode);
                 Outcome run = t.mirel({mode, "SOLUTION=1", "NODE=FRESH1", "OPTIONS=NRP"});
                 expectFailed(run);
                 EXPECT_TRUE(run.says("The selected product is not installed")) << run.out;
                 EXPECT_TRUE(endsWithStatus(run, "0xC0030012")) << run.out;
             }
             EXPECT_TRUE(operations(t, "FRESH1").empty());
             EXPECT_EQ(versions(t, "FRESH1"), before);
         }},
        {"a damaged package",
         [](SilentRunTest& t) {
             const fs::path package =
                 t.installer() / "Packages" / "x64" / "VolumeManager" / "vmbase_x64.msi";
             ASSERT_TRUE(fs::exists(package));
             std::ofstream(package, std::ios::binary | std::ios::trunc)
                 << std::string("\x8f\x02\xfe\x00\x17\xc3\x99\x41\x10\x00\xee", 11);
             Outcome run = t.mirel(kInstallNode1);
             expectFailed(run);
             EXPECT_FALSE(run.says("'Mirel Volume Manager (x64)' is installed successfully."))
                 << run.out;
             for (const auto& p : plat::pkgstore::products(t.nodeDir("NODE1")))
                 EXPECT_NE(p.value("name"), "vmbase_x64");
             // Nothing claims the solution: no entry of its own, none of its packages.
             expectGone(t, "NODE1", {kVolumeManager, kConsole, kSolutionEntry});
             t.expectWholeOrAbsent("NODE1", {kRuntime});
             const auto ops = operations(t, "NODE1");
             EXPECT_NE(std::find(ops.begin(), ops.end(), "install  1620"), ops.end());
         }},
        {"NODE1 goes offline in the middle of the copy",
         [](SilentRunTest& t) {
             t.nodeConf("NODE1", "fault.offline_after_copies", "3");
             Outcome run = t.mirel(kInstallNode1);
             expectFailed(run);
             EXPECT_TRUE(run.says("The network path was not found.")) << run.out;
             EXPECT_TRUE(endsWithStatus(run, "0x00000035")) << run.out;
             EXPECT_TRUE(t.products("NODE1").empty());
             EXPECT_TRUE(operations(t, "NODE1").empty());
             expectGone(t, "NODE1", {kRuntime, kVolumeManager, kConsole, kSolutionEntry});
         }},
    };
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (!first) fresh();
        first = false;
        row.run(*this);
    }
}
