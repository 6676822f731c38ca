// Every operation of the silent runner on the sample nodes, one row per case, each on a fresh copy
// of the sample domain: what the node holds afterwards (products and their versions, uninstall
// entries, the installer engine's record of package operations), not only how the run ended.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>

#include "e2e/silent_run_testing.h"
#include "support/test_part.h"

using namespace silentrun;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kReplication = "{490E14E9-16C6-4251-BFCB-DCD54807DC20}";
// The volume manager's hotfix, a patch of its product.
constexpr const char* kHotfix = "{538F3B7E-1D33-47C6-9527-521C18E7D6C4}";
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

// The volume manager's record on the node: "<features> | <patches>", or "<absent>".
std::string volumeManagerState(SilentRunTest& t, const std::string& node) {
    for (const auto& p : plat::pkgstore::products(t.nodeDir(node)))
        if (p.value("code") == kVolumeManager)
            return p.value("features") + " | " + p.value("patches");
    return "<absent>";
}

// Sets the free bytes of MASTER's C: drive (its [drive] section of node.conf).
void masterDriveFree(SilentRunTest& t, const std::string& free) {
    const fs::path file = t.nodeDir("MASTER") / "node.conf";
    auto conf = plat::Conf::load(file);
    ASSERT_TRUE(conf);
    bool found = false;
    for (auto& section : conf->all())
        if (plat::iequals(section.name, std::string("drive")) && section.value("letter") == "C") {
            section.set("free", free);
            found = true;
        }
    ASSERT_TRUE(found);
    ASSERT_TRUE(conf->save(file));
}

// The console of a run that lost its dump and lines of its log to a full disk: both named, with
// the reason, before the status line.
void expectFullDiskNamed(const Outcome& run) {
    const std::string full = " could not be written: There is not enough space on the disk.";
    EXPECT_TRUE(
        run.says("Warning: the repository dump C:\\Media\\Installer\\repositoryDump.xml" + full))
        << run.out;
    EXPECT_TRUE(run.says(" of the log C:\\ProgramData\\Calvory\\Mirel\\log\\")) << run.out;
    EXPECT_TRUE(run.says("\\Mirel.log" + full)) << run.out;
    EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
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

// An add-on solution (Type 6) on a cluster member: install, repair (a real repair of its agent
// package), uninstall (the agent gone, no entry of it left, shown or hidden).
void addOnCycle(SilentRunTest& t, const std::string& node, const std::string& solution,
                const std::string& agent) {
    const std::string target = "NODE=" + node, choice = "SOLUTION=" + solution;
    Outcome install = t.mirel({"INSTALL_MODE=1", choice, target, "RELEASE=Installer"});
    ASSERT_EQ(install.exit, 0) << install.out << install.err;
    expectNoRawInserts(install);
    expectInstalledWithEntry(t, node, {agent});

    const std::size_t before = operations(t, node).size();
    Outcome repair = t.mirel({"INSTALL_MODE=4", choice, target});
    ASSERT_EQ(repair.exit, 0) << repair.out << repair.err;
    expectNoRawInserts(repair);
    auto ops = operations(t, node);
    ops.erase(ops.begin(), ops.begin() + std::ptrdiff_t(before));
    EXPECT_EQ(ops, std::vector<std::string>{"repair " + agent + " 0"});
    expectInstalledWithEntry(t, node, {agent});
    // The solution keeps its package cache, which an uninstall needs.
    EXPECT_EQ(t.hive(node).find("\"CachePath\"=sz:\n"), std::string::npos);

    Outcome uninstall = t.mirel({"INSTALL_MODE=5", choice, target});
    ASSERT_EQ(uninstall.exit, 0) << uninstall.out << uninstall.err;
    expectNoRawInserts(uninstall);
    expectGone(t, node, {agent});
    const auto last = operations(t, node).back();
    EXPECT_EQ(last, "uninstall " + agent + " 0");
    // The HA solution under it stays.
    expectInstalledWithEntry(t, node, {kVolumeManager, kConsole});
}

// The node's plan as the master copied it into its installer folder (empty when none is there).
fs::path nodePlan(SilentRunTest& t, const std::string& node) {
    std::error_code ec;
    const fs::path root = t.nodeDir(node) / "drives" / "C";
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "install.xml") return it->path();
    return {};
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
        // Maintenance keeps what the node has: the hotfix's patch, the options installed.
        {"FRESH1: install, change, repair and reinstalls keep the hotfix",
         [](SilentRunTest& t) {
             const std::string patched = std::string(" | ") + kHotfix;
             Outcome install =
                 t.mirel({"INSTALL_MODE=1", "SOLUTION=1", "NODE=FRESH1", "RELEASE=Installer"});
             ASSERT_EQ(install.exit, 0) << install.out << install.err;
             expectNoRawInserts(install);
             EXPECT_EQ(volumeManagerState(t, "FRESH1"), patched);
             struct Step {
                 const char* label;
                 std::vector<std::string> args;
                 const char* kind;  // the volume manager's operation the step makes
             } steps[] = {
                 {"change",
                  {"INSTALL_MODE=2", "SOLUTION=1", "NODE=FRESH1", "OPTIONS=MPL"},
                  "install"},
                 {"repair", {"INSTALL_MODE=4", "SOLUTION=1", "NODE=FRESH1"}, "repair"},
                 {"install again",
                  {"INSTALL_MODE=1", "SOLUTION=1", "NODE=FRESH1", "OPTIONS=MPL",
                   "RELEASE=Installer"},
                  "install"},
                 {"upgrade to the same release",
                  {"INSTALL_MODE=3", "SOLUTION=1", "NODE=FRESH1", "OPTIONS=MPL",
                   "RELEASE=Installer"},
                  "install"},
             };
             for (const Step& step : steps) {
                 SCOPED_TRACE(step.label);
                 const std::size_t before = operations(t, "FRESH1").size();
                 Outcome run = t.mirel(step.args);
                 ASSERT_EQ(run.exit, 0) << run.out << run.err;
                 expectNoRawInserts(run);
                 // The package was really run again, and the node still has what it had.
                 const auto ops = operations(t, "FRESH1");
                 EXPECT_NE(std::find(ops.begin() + std::ptrdiff_t(before), ops.end(),
                                     std::string(step.kind) + " " + kVolumeManager + " 0"),
                           ops.end());
                 EXPECT_EQ(volumeManagerState(t, "FRESH1"), "MultiPath" + patched);
                 expectInstalledWithEntry(t, "FRESH1", {kRuntime, kVolumeManager, kConsole});
             }
         }},
        {"STOR1: a change keeps the options it has",
         [](SilentRunTest& t) {
             // The sample's record lists no features: its options give Blinkcopy.
             Outcome change =
                 t.mirel({"INSTALL_MODE=2", "SOLUTION=1", "NODE=STOR1", "OPTIONS=MPL,BLINKCOPY"});
             ASSERT_EQ(change.exit, 0) << change.out << change.err;
             expectNoRawInserts(change);
             EXPECT_EQ(volumeManagerState(t, "STOR1"),
                       std::string("Blinkcopy,MultiPath | ") + kHotfix);
             expectInstalledWithEntry(t, "STOR1", {kVolumeManager, kConsole});
         }},
        {"a package cut inside its product code",
         [](SilentRunTest& t) {
             const fs::path package =
                 t.installer() / "Packages" / "x64" / "VolumeManager" / "vmbase_x64.msi";
             const std::string whole = readFile(package);
             const std::size_t at = whole.find("product_code = {0FAD8FC4");
             ASSERT_NE(at, std::string::npos);
             std::ofstream(package, std::ios::binary | std::ios::trunc)
                 << whole.substr(0, at + std::strlen("product_code = {0FAD8FC4"));
             Outcome run = t.mirel(kInstallNode1);
             expectFailed(run);
             expectNoRawInserts(run);
             EXPECT_TRUE(run.says("Failed to install 'Mirel Volume Manager (x64)'.")) << run.out;
             // The operation's failure names its reason: no blank line in its place.
             for (const std::string& line : run.lines()) EXPECT_FALSE(line.empty()) << run.out;
             // No product of the cut code or of the real one, and no uninstall entry of either.
             for (const std::string& code : t.products("NODE1"))
                 EXPECT_EQ(code.rfind("{0FAD8FC4", 0), std::string::npos) << code;
             EXPECT_EQ(t.hive("NODE1").find("\\Uninstall\\{0FAD8FC4"), std::string::npos);
             expectGone(t, "NODE1", {kVolumeManager, kConsole, kSolutionEntry});
             const auto ops = operations(t, "NODE1");
             EXPECT_NE(std::find(ops.begin(), ops.end(), "install  1620"), ops.end());
         }},
        {"a cut enu/lexicon.so on the master",
         [](SilentRunTest& t) {
             const fs::path lexicon = t.installer() / "enu" / "lexicon.so";
             fs::resize_file(lexicon, fs::file_size(lexicon) / 2);
             // The run goes as without the texts: no signal, the texts the runner has of its
             // own, the node installed.
             Outcome run = t.mirel(kInstallNode1);
             EXPECT_EQ(run.exit, 0) << run.out << run.err;
             expectNoRawInserts(run);
             EXPECT_TRUE(endsWithStatus(run, "0x00000000")) << run.out;
             EXPECT_TRUE(run.says("'Mirel Volume Manager (x64)' is installed successfully."))
                 << run.out;
             expectInstalledWithEntry(t, "NODE1", {kRuntime, kVolumeManager, kConsole});
             // It says why its lines are plain, and none is blank.
             EXPECT_TRUE(
                 run.says("Warning: the message texts C:\\Media\\Installer\\enu\\"
                          "lexicon.dll could not be loaded: C:\\Media\\Installer\\enu\\"
                          "lexicon.dll is not a valid"))
                 << run.out;
             for (const std::string& line : run.lines()) EXPECT_FALSE(line.empty()) << run.out;
             // What is stored takes the empty text, as every key does without the library: the
             // lines that name a message are for the console alone.
             auto dumpHoldsNoLine = [&] {
                 const std::wstring dump =
                     plat::fromUtf16le(readFile(t.installer() / "repositoryDump.xml"));
                 EXPECT_FALSE(dump.empty());
                 EXPECT_EQ(dump.find(L"its text is not loaded"), std::wstring::npos);
             };
             dumpHoldsNoLine();
             EXPECT_EQ(t.dumped(L"Hosts\\NODE1\\Analysis", L"Results"), L"");
             // A rejected run still names what its text would have named.
             Outcome nope = t.mirel({"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1", "RELEASE=Nope"});
             expectFailed(nope);
             expectNoRawInserts(nope);
             EXPECT_TRUE(nope.says("Runtime\\mrlrt_x64.exe")) << nope.out;
             for (const std::string& line : nope.lines()) EXPECT_FALSE(line.empty()) << nope.out;
             dumpHoldsNoLine();
             EXPECT_EQ(t.dumped(L"Hosts\\NODE1\\Analysis", L"Details"), L"");
             // The wizard's host ends as with a library of random bytes: its error, exit 1.
             auto setup = [&] {
                 return runProgram(
                     t.installer() / "Setup",
                     {"--ui", "none", "INSTALL_MODE=1", "SOLUTION=1", "RELEASE=Installer"},
                     {"MIREL_SIM_ROOT=" + t.domain_.string()}, t.installer(), t.work_, 120);
             };
             const Outcome cut = setup();
             std::string noise(fs::file_size(lexicon), '\0');
             for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
             std::ofstream(lexicon, std::ios::binary | std::ios::trunc) << noise;
             const Outcome random = setup();
             EXPECT_EQ(cut.exit, 1) << cut.out << cut.err;
             EXPECT_EQ(cut.exit, random.exit);
             EXPECT_EQ(cut.out, random.out);
             EXPECT_EQ(cut.err, random.err);
             expectNoRawInserts(cut);
             // The library's own path, once, with why it is no program.
             const std::string log = readFile(t.domain_ / "nodes" / "MASTER" / "drives" / "C" /
                                              "WINDOWS" / "hkinst.log");
             EXPECT_NE(
                 log.find("Unable to load C:\\Media\\Installer\\enu\\lexicon.dll (error 193)"),
                 std::string::npos)
                 << log;
             EXPECT_EQ(log.find("Bin\\C:"), std::string::npos) << log;
         }},
        {"MASTER's drive full before the run",
         [](SilentRunTest& t) {
             // A dump of an earlier run stays whole.
             const std::string earlier = plat::toUtf16le(L"<_Earlier_>\r\n</_Earlier_>");
             std::ofstream(t.installer() / "repositoryDump.xml", std::ios::binary) << earlier;
             masterDriveFree(t, "0");
             Outcome run = t.mirel(kInstallNode1);
             expectFailed(run);
             expectNoRawInserts(run);
             expectFullDiskNamed(run);
             // The status says what stopped the run: nothing could be started on the node.
             EXPECT_TRUE(endsWithStatus(run,
                                        "0xC00100BC An error occurred while generating "
                                        "install XML file for NODE1."))
                 << run.out;
             EXPECT_EQ(readFile(t.installer() / "repositoryDump.xml"), earlier);
             for (const auto& e : fs::directory_iterator(t.installer()))
                 EXPECT_NE(e.path().extension(), ".tmp") << e.path();
             EXPECT_TRUE(t.products("NODE1").empty());
             EXPECT_TRUE(operations(t, "NODE1").empty());
         }},
        {"MASTER's drive fills while the node installs",
         [](SilentRunTest& t) {
             const std::string earlier = plat::toUtf16le(L"<_Earlier_>\r\n</_Earlier_>");
             std::ofstream(t.installer() / "repositoryDump.xml", std::ios::binary) << earlier;
             t.gatePackages("NODE1");
             std::future<Outcome> running = t.mirelAsync(kInstallNode1);
             ASSERT_TRUE(waitReal([&] {
                 return t.atGate("NODE1") ||
                        running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
             }));
             ASSERT_TRUE(t.atGate("NODE1")) << "no package reached the gate";
             masterDriveFree(t, "0");
             t.openGate();
             const Outcome run = running.get();
             // The node did what the run reports; what the master lost is named.
             EXPECT_EQ(run.exit, 0) << run.out << run.err;
             expectNoRawInserts(run);
             EXPECT_TRUE(endsWithStatus(run, "0x00000000")) << run.out;
             expectFullDiskNamed(run);
             expectInstalledWithEntry(t, "NODE1", {kRuntime, kVolumeManager, kConsole});
             EXPECT_EQ(readFile(t.installer() / "repositoryDump.xml"), earlier);
         }},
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
        // Add-on solutions keep their records below their type's folder; later runs find them.
        {"CLUS3: the mail agents (solution 6) installed, repaired and uninstalled",
         [](SilentRunTest& t) {
             addOnCycle(t, "CLUS3", "6", "{7B61C718-270F-4B93-8CDE-205D37D736A1}");
         }},
        {"CLUS1: the database agents (solution 7) installed, repaired and uninstalled",
         [](SilentRunTest& t) {
             addOnCycle(t, "CLUS1", "7", "{455D7B63-4B54-42EF-BFCB-ED5D5E2A69DC}");
         }},
        // The plan is cut on the node while the master's copy of it is held; the node half
        // refuses it before its first package.
        {"a cut node plan fails before the first package",
         [](SilentRunTest& t) {
             t.nodeConf("NODE1", "fault.copy_slow_ms.install.xml", "500000");
             std::future<Outcome> running = t.mirelAsync(kInstallNode1);
             // The master's plan, once the node's copy of it is whole.
             std::string whole;
             fs::path plan;
             auto copied = [&] {
                 whole = readFile(t.installer() / "NODE1-install.xml");
                 plan = nodePlan(t, "NODE1");
                 return !plan.empty() && !whole.empty() && readFile(plan) == whole;
             };
             ASSERT_TRUE(waitReal([&] {
                 return copied() ||
                        running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
             }));
             ASSERT_TRUE(copied()) << "the plan never reached the node";
             // It ends before the action of its third component.
             std::size_t at = 0;
             for (int i = 0; i < 3; ++i)
                 at = whole.find(plat::toUtf16le(L"<_IntendedAction_"), at + 2);
             ASSERT_NE(at, std::string::npos);
             std::ofstream(plan, std::ios::binary | std::ios::trunc) << whole.substr(0, at);
             const Outcome run = running.get();
             expectFailed(run);
             expectNoRawInserts(run);
             EXPECT_TRUE(run.says("install.xml is cut short; nothing was done.")) << run.out;
             EXPECT_TRUE(t.products("NODE1").empty());
             EXPECT_TRUE(operations(t, "NODE1").empty());
             expectGone(t, "NODE1", {kSolutionEntry});
         }},
        // A release folder without packages, or none given on a media that never recorded
        // one: the reason names the package once, with single separators.
        {"RELEASE=Nope and no RELEASE",
         [](SilentRunTest& t) {
             struct Case {
                 std::vector<std::string> args;
                 std::string package;
             } cases[] = {
                 {{"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1"},
                  "\\Packages\\x64\\Runtime\\mrlrt_x64.exe"},
                 {{"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Nope"},
                  "C:\\Media\\Nope\\Packages\\x64\\Runtime\\mrlrt_x64.exe"},
             };
             for (const auto& c : cases) {
                 SCOPED_TRACE(c.package);
                 const Outcome run = t.mirel(c.args);
                 expectFailed(run);
                 expectNoRawInserts(run);
                 const auto lines = run.lines();
                 EXPECT_NE(std::find(lines.begin(), lines.end(),
                                     "Could not check the package " + c.package + "."),
                           lines.end())
                     << run.out;
                 std::size_t mentions = 0;
                 for (std::size_t at = 0;
                      (at = run.out.find("Could not check the package", at)) != std::string::npos;
                      ++at)
                     ++mentions;
                 EXPECT_EQ(mentions, 1u) << run.out;
                 EXPECT_TRUE(endsWithStatus(run, "0xC0030012")) << run.out;
             }
             EXPECT_TRUE(t.products("NODE1").empty());
         }},
        // A node that cannot be reached: its discovery fails, and the result file says so.
        {"an offline node's run leaves discovery_result.xml with its error",
         [](SilentRunTest& t) {
             t.nodeConf("NODE1", "online", "0");
             const Outcome run = t.mirel(kInstallNode1);
             expectFailed(run);
             expectNoRawInserts(run);
             EXPECT_TRUE(endsWithStatus(run, "0xC008000E")) << run.out;
             const std::string bytes = readFile(t.installer() / "discovery_result.xml");
             ASSERT_FALSE(bytes.empty());
             std::unique_ptr<DbKey> result(
                 KeyConverter().convertXMLToDbKey(plat::fromUtf16le(bytes)));
             ASSERT_TRUE(result);
             const DbKey* node = result->getKey(L"WORKGROUP\\NODE1");
             ASSERT_TRUE(node);
             std::wstring error;
             node->getStringProperty(L"DiscoveryErrorMsg", error);
             EXPECT_EQ(error, L"Cannot connect to the specified computer");
             EXPECT_TRUE(operations(t, "NODE1").empty());
         }},
    };
    bool first = true;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (!testpart::mine(i)) continue;
        SCOPED_TRACE(rows[i].label);
        if (!first) fresh();
        first = false;
        rows[i].run(*this);
    }
}

// The node's record of operations is never lost nor silently left unwritten. One it cannot read
// whole (a garbage line, a cut section header, a folder) is kept byte for byte: the next run is
// refused naming it and the way out, and changes nothing. Moved aside, the next run writes a new
// record. What a writer killed before its rename left beside it (its temporary file) keeps no
// later run from writing its lines.
TEST_F(SilentRunTest, TheRecordOfOperationsIsKeptAndWritten) {
    Outcome install = mirel(kInstallNode1);
    ASSERT_EQ(install.exit, 0) << install.out << install.err;
    const fs::path record = nodeDir("NODE1") / "state" / "operations.conf";
    const std::string whole = readFile(record);
    const std::size_t installed = operations(*this, "NODE1").size();
    ASSERT_GT(installed, 0u);
    const auto products = versions(*this, "NODE1");
    const std::vector<std::string> repair = {"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"};
    struct Damage {
        const char* label;
        std::string bytes;  // empty: a folder in its place
    } damages[] = {
        {"a garbage line", whole + "garbage line\n"},
        {"a cut section header", whole + "[operation"},
        {"a folder", ""},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        fs::remove_all(record);
        if (d.bytes.empty())
            fs::create_directories(record / "kept");
        else
            std::ofstream(record, std::ios::binary) << d.bytes;
        const Outcome run = mirel(repair);
        expectFailed(run);
        expectNoRawInserts(run);
        EXPECT_TRUE(run.says("The record of operations of NODE1 (state/operations.conf): "))
            << run.out;
        EXPECT_TRUE(run.says("move the file aside to keep it")) << run.out;
        EXPECT_FALSE(run.says("successfully.")) << run.out;
        if (d.bytes.empty())
            EXPECT_TRUE(fs::is_directory(record / "kept"));
        else
            EXPECT_EQ(readFile(record), d.bytes);
        EXPECT_EQ(versions(*this, "NODE1"), products);
    }
    // Moved aside (kept), the record starts anew with the repair's lines.
    fs::remove_all(record);
    std::ofstream(nodeDir("NODE1") / "state" / "operations.conf.kept", std::ios::binary) << whole;
    Outcome repaired = mirel(repair);
    ASSERT_EQ(repaired.exit, 0) << repaired.out << repaired.err;
    std::vector<std::string> ops = operations(*this, "NODE1");
    std::sort(ops.begin(), ops.end());
    std::vector<std::string> expected;
    for (const char* code : {kVolumeManager, kConsole})
        expected.push_back(std::string("repair ") + code + " 0");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ops, expected);

    // A dead writer's temporary files (cut, and one named as this process's next would be) and
    // one of a writer that runs (this test): each later run adds its lines.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const fs::path state = nodeDir("NODE1") / "state";
    for (const std::string& left : {"operations.conf.tmp" + std::to_string(dead) + ".0",
                                    "operations.conf.tmp" + std::to_string(dead) + ".1",
                                    "operations.conf.tmp" + std::to_string(::getpid()) + ".0"})
        std::ofstream(state / left) << "[operation]\nkind = unins";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = operations(*this, "NODE1").size();
        Outcome again = mirel(repair);
        ASSERT_EQ(again.exit, 0) << again.out << again.err;
        EXPECT_EQ(operations(*this, "NODE1").size(), before + expected.size());
    }
    EXPECT_FALSE(fs::exists(state / ("operations.conf.tmp" + std::to_string(dead) + ".0")));
}
