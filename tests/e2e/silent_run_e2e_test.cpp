// The silent runner end to end: run from the master's copy of the media on a copy of the sample
// domain, it discovers and analyses the node, writes its plan, copies the installer to it, starts
// the node service program there and follows it to the end.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/silent_run_testing.h"
#include "foundation/progress_event.h"

using namespace silentrun;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
// The solution's own uninstall entry, which the plan writes.
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
const std::vector<std::string> kProducts = {kRuntime, kVolumeManager, kConsole};

const std::vector<std::string> kInstallNode1 = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1",
                                                "RELEASE=Installer"};

std::string hex(std::uint32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return buf;
}

}  // namespace

TEST_F(SilentRunTest, FreshInstallOnNode1ThenRepairAndUninstall) {
    Outcome install = mirel(kInstallNode1);
    ASSERT_EQ(install.exit, 0) << install.out << install.err;
    EXPECT_TRUE(
        install.says("The solution \"Mirel Volume Manager\" will be installed on node "
                     "\"NODE1\""))
        << install.out;
    EXPECT_TRUE(install.says("Files are copied to the system.")) << install.out;
    EXPECT_TRUE(install.says("'Mirel Volume Manager (x64)' is installed successfully."))
        << install.out;
    EXPECT_TRUE(install.says("Operation completed successfully.")) << install.out;
    EXPECT_EQ(install.lastLine(), "Mirel: status 0x00000000 The operation completed successfully.")
        << install.out;
    const std::set<std::string> installed = products("NODE1");
    for (const auto& code : kProducts) {
        EXPECT_TRUE(installed.count(code)) << code;
        EXPECT_TRUE(hasUninstallEntry("NODE1", code)) << code;
    }
    EXPECT_TRUE(hasUninstallEntry("NODE1", kSolutionEntry));
    EXPECT_TRUE(waitReal([&] { return nodeServiceState("NODE1") == "1"; }, 30));
    // No INSTALLDIR: the node's 32-bit program files folder and Calvory.
    EXPECT_EQ(dumped(L"UserInput\\Hosts\\NODE1", L"InstallPath"),
              L"C:\\Program Files (x86)\\Calvory\\");

    Outcome repair = mirel({"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"});
    ASSERT_EQ(repair.exit, 0) << repair.out << repair.err;
    EXPECT_TRUE(repair.says("will be modified on node \"NODE1\"")) << repair.out;
    EXPECT_EQ(products("NODE1"), installed);

    Outcome uninstall = mirel({"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"});
    ASSERT_EQ(uninstall.exit, 0) << uninstall.out << uninstall.err;
    EXPECT_TRUE(uninstall.says("will be un-installed on node \"NODE1\"")) << uninstall.out;
    const std::set<std::string> left = products("NODE1");
    for (const char* code : {kVolumeManager, kConsole, kSolutionEntry}) {
        EXPECT_FALSE(left.count(code)) << code;
        EXPECT_FALSE(hasUninstallEntry("NODE1", code)) << code;
    }
    // The shared runtime is not removable: it stays with its entry.
    EXPECT_TRUE(left.count(kRuntime));
    EXPECT_TRUE(waitReal([&] { return nodeServiceState("NODE1") == "1"; }, 30));
}

// LEGACY1 holds the earlier release; with its pending run-once entry gone, a driver-signing policy
// that lets drivers in and the multi-path option it had chosen, the install is an upgrade.
TEST_F(SilentRunTest, UpgradeOnLegacy1) {
    // As the sample has it, the upgrade is refused: the first line of its reasons (what a user
    // reads first under the solution's title) says why, where it was empty; nothing changes.
    const std::set<std::string> before = products("LEGACY1");
    const Outcome refused =
        mirel({"INSTALL_MODE=3", "SOLUTION=1", "NODE=LEGACY1", "OPTIONS=MPL", "RELEASE=Installer"});
    EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.lastLine(), "Mirel: status 0xC0030012 Computer is rejected.") << refused.out;
    const std::vector<std::string> lines = refused.lines();
    const auto reason = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.starts_with("\t"); });
    ASSERT_NE(reason, lines.end()) << refused.out;
    EXPECT_EQ(*reason, "\tRunOnce error\r") << refused.out;
    EXPECT_EQ(products("LEGACY1"), before);
    EXPECT_TRUE(hasUninstallEntry("LEGACY1", "{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}"));

    registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                  L"vmrunonce", 0, nullptr);
    const std::string warn(1, '\x01');
    registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy",
                  plat::REG_BINARY, &warn);
    Outcome upgrade =
        mirel({"INSTALL_MODE=1", "SOLUTION=1", "NODE=LEGACY1", "OPTIONS=MPL", "RELEASE=Installer"});
    ASSERT_EQ(upgrade.exit, 0) << upgrade.out << upgrade.err;
    EXPECT_TRUE(upgrade.says("'Mirel Volume Manager (x64)' is upgraded successfully."))
        << upgrade.out;
    EXPECT_TRUE(products("LEGACY1").count(kVolumeManager));
    EXPECT_TRUE(hasUninstallEntry("LEGACY1", kVolumeManager));
}

// Every early way out writes the dump (except a failed start of the run), prints its final text
// and ends with 1 and the status line.
TEST_F(SilentRunTest, EarlyExits) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::uint32_t status;
        std::string text;
        bool dump;
    };
    const Case cases[] = {
        {"nothing selected in a configuration check",
         {"INSTALL_MODE=9"},
         0xC0030001,
         "Please select valid product.",
         true},
        {"no SOLUTION: the start of the run fails",
         {"INSTALL_MODE=1"},
         0xC003000B,
         "INTERNAL ERROR. Repository is in incorrect state.",
         false},
        {"unknown option",
         {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "OPTIONS=MPL,BOGUS"},
         0xC0030005,
         "The entered option 'BOGUS' is invalid.",
         true},
        {"rejected node",
         {"INSTALL_MODE=1", "SOLUTION=1", "NODE=DESK1", "INSTALLDIR=\"C:\\Apps\\Calvory\\\"",
          "RELEASE=Installer"},
         0xC0030012,
         "Computer is rejected.",
         true},
        {"plan cannot be written", kInstallNode1, 0xC00100BC,
         "An error occurred while generating install XML file for NODE1.", true},
    };
    // DESK1 lets the current user administer it here, so its analysis is what rejects it.
    fs::remove(nodeDir("DESK1") / "security.conf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(installer() / "repositoryDump.xml");
        if (c.status == 0xC00100BC) fs::create_directories(installer() / "NODE1-install.xml");
        Outcome run = mirel(c.args);
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_TRUE(run.says(c.text)) << run.out;
        EXPECT_EQ(run.lastLine().rfind("Mirel: status " + hex(c.status), 0), 0u) << run.out;
        EXPECT_EQ(fs::exists(installer() / "repositoryDump.xml"), c.dump);
        if (c.status == 0xC0030005) {
            EXPECT_LT(run.out.find("Usage:"), run.out.find(c.text)) << run.out;
        }
        if (c.status == 0xC0030012) {
            // A quoted folder with a trailing backslash keeps exactly one.
            EXPECT_EQ(dumped(L"UserInput\\Hosts\\DESK1", L"InstallPath"), L"C:\\Apps\\Calvory\\");
        }
    }

    // A solution that cannot be installed remotely (a test copy of the product description):
    // nothing is discovered.
    const fs::path description = installer() / "productInformation.xml";
    std::wstring text = plat::fromUtf16le(readFile(description));
    const std::wstring from = L"_RemoteInstallable_=\"1\"";
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::wstring::npos);
    text.replace(at, from.size(), L"_RemoteInstallable_=\"0\"");
    std::ofstream(description, std::ios::binary) << plat::toUtf16le(text);
    fs::remove(installer() / "repositoryDump.xml");
    Outcome remote = mirel(kInstallNode1);
    EXPECT_EQ(remote.exit, 1) << remote.out << remote.err;
    EXPECT_TRUE(remote.says("Remote installation is not supported")) << remote.out;
    EXPECT_EQ(remote.lastLine().rfind("Mirel: status 0xC0030019", 0), 0u) << remote.out;
    auto root = dump();
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->getKey(L"Discovery\\WORKGROUP\\NODE1"));
}

// With PIPE_OUTPUT=1 standard output is the stream of raw event texts a parent reads; the texts
// go to standard error. REBOOT other than 0 asks the node for a restart after the success.
TEST_F(SilentRunTest, PipeOutputWritesOnlyEventTextsAndRebootIsRequested) {
    std::vector<std::string> args = kInstallNode1;
    args.push_back("PIPE_OUTPUT=1");
    args.push_back("REBOOT=2");
    Outcome run = mirel(args);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("Rebooting the node..."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Mirel: status 0x00000000"), std::string::npos) << run.err;
    const std::string power = readFile(nodeDir("NODE1") / "state" / "power.conf");
    EXPECT_NE(power.find("action = restart"), std::string::npos) << power;
    EXPECT_NE(power.find("requested_by = MASTER"), std::string::npos) << power;
    ASSERT_EQ(run.out.size() % 2, 0u);
    const std::wstring stream = plat::fromUtf16le(run.out);
    const std::wstring end = L"</_zrDEvent_>";
    std::vector<DetailedProgressEvent> events;
    std::size_t from = 0;
    for (std::size_t at; (at = stream.find(end, from)) != std::wstring::npos;
         from = at + end.size()) {
        DetailedProgressEvent e;
        ASSERT_EQ(e.fromXML(stream.substr(from, at + end.size() - from)), 0u)
            << plat::toUtf8(stream.substr(from, at + end.size() - from));
        events.push_back(e);
    }
    EXPECT_EQ(stream.substr(from).find_first_not_of(L"\r\n\t "), std::wstring::npos);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().node, L"NODE1");
    EXPECT_EQ(events.back().event, 11);
    EXPECT_EQ(events.back().stage, 1);
}

// Faults during a run: it ends with a failure status, nothing hangs, and each product of the
// solution on the node is either recorded with its uninstall entry or absent.
TEST_F(SilentRunTest, Faults) {
    struct Case {
        const char* label;
        void (*before)(SilentRunTest&);                 // before the run starts
        void (*atGate)(SilentRunTest&);                 // while the node's first package waits
        void (*after)(SilentRunTest&, const Outcome&);  // checks of the row
        bool releaseAfterRun = false;                   // the gate opens once the run has ended
    };
    const Case cases[] = {
        // The master loses the node while its package is held; the half ends on its own after.
        {"node taken offline during a package", [](SilentRunTest& t) { t.gatePackages("NODE1"); },
         [](SilentRunTest& t) { t.nodeConf("NODE1", "online", "0"); },
         [](SilentRunTest& t, const Outcome& run) {
             EXPECT_EQ(run.lastLine().rfind("Mirel: status 0xC001001A", 0), 0u) << run.out;
             EXPECT_TRUE(waitReal([&] { return t.nodeServiceState("NODE1") == "1"; }));
             t.nodeConf("NODE1", "online", "1");
         },
         true},
        {"node service killed mid-run", [](SilentRunTest& t) { t.gatePackages("NODE1"); },
         [](SilentRunTest& t) { testsvc::killServices(t.nodeDir("NODE1")); }, nullptr},
        {"package fails with 1603",
         [](SilentRunTest& t) { t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "1603"); },
         nullptr,
         [](SilentRunTest& t, const Outcome& run) {
             EXPECT_TRUE(run.says("Failed to install 'Mirel Volume Manager (x64)'.")) << run.out;
             EXPECT_TRUE(run.says("Installation failed.")) << run.out;
             EXPECT_EQ(run.lastLine().rfind("Mirel: status 0xC001001A", 0), 0u) << run.out;
             // The runtime came before it and stays.
             EXPECT_TRUE(t.products("NODE1").count(kRuntime));
         }},
        {"cancel written during the run", [](SilentRunTest& t) { t.gatePackages("NODE1"); },
         [](SilentRunTest& t) {
             const std::string cancel("\x01\0\0\0", 4);
             t.registryValue(L"NODE1", L"HKLM\\SOFTWARE\\Calvory\\Mirel\\UPDATE", L"INSTRUCTION",
                             plat::REG_DWORD, &cancel);
             t.openGate();
         },
         [](SilentRunTest& t, const Outcome&) {
             EXPECT_FALSE(t.products("NODE1").count(kConsole));
         }},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!first) fresh();
        first = false;
        c.before(*this);
        std::future<Outcome> running = mirelAsync(kInstallNode1);
        if (c.atGate) {
            // A run that ends before any package got there fails the row at once.
            ASSERT_TRUE(waitReal([&] {
                return atGate("NODE1") ||
                       running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            ASSERT_TRUE(atGate("NODE1")) << "no package reached the gate";
            c.atGate(*this);
        }
        const Outcome run = running.get();
        if (c.releaseAfterRun) openGate();
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
        EXPECT_EQ(run.lastLine().find("0x00000000"), std::string::npos) << run.out;
        if (c.after) c.after(*this, run);
        expectWholeOrAbsent("NODE1", kProducts);
    }
}

// The README's main command, on this build's programs.
TEST(Demo, InstallsOnTwoNodes) {
    std::string tmpl = (fs::temp_directory_path() / "mirel-demo-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path work = tmpl;
    Outcome demo =
        runProgram(fs::path(MIREL_TEST_SOURCE_ROOT) / "scripts" / "demo", {MIREL_TEST_BINARY_ROOT},
                   {"TMPDIR=" + work.string()}, work, work, 240);
    EXPECT_EQ(demo.exit, 0) << demo.out << demo.err;
    for (const char* node : {"NODE1", "NODE2"})
        EXPECT_TRUE(demo.says(std::string("NODE=") + node)) << demo.out;
    EXPECT_TRUE(demo.says("Mirel Volume Manager")) << demo.out;
    EXPECT_TRUE(demo.says("demo: both runs succeeded")) << demo.out;
    for (const auto& e : fs::directory_iterator(work))
        if (e.path().filename().string().rfind("mirel-demo.", 0) == 0)
            for (const char* node : {"NODE1", "NODE2"})
                testsvc::killServices(e.path() / "domain" / "nodes" / node);
    std::error_code ec;
    fs::remove_all(work, ec);
}
