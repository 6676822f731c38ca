// The silent runner end to end: run from the master's copy of the media on a copy of the sample
// domain, it discovers and analyses the node, writes its plan, copies the installer to it, starts
// the node service program there and follows it to the end.
#include <gtest/gtest.h>

#include "e2e/silent_run_testing.h"

using namespace silentrun;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
// The solution's own uninstall entry, which the plan writes.
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";

}  // namespace

TEST_F(SilentRunTest, FreshInstallOnNode1ThenUninstall) {
    Outcome install = mirel({"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"});
    ASSERT_EQ(install.exit, 0) << install.out << install.err;
    EXPECT_TRUE(
        install.says("The solution \"Mirel Volume Manager\" will be installed on node "
                     "\"NODE1\""))
        << install.out;
    EXPECT_TRUE(install.says("Files are copied to the system.")) << install.out;
    EXPECT_TRUE(install.says("Operation completed successfully.")) << install.out;
    EXPECT_EQ(install.lastLine().rfind("Mirel: status 0x00000000", 0), 0u) << install.out;
    const std::set<std::string> installed = products("NODE1");
    for (const char* code : {kRuntime, kVolumeManager, kConsole}) {
        EXPECT_TRUE(installed.count(code)) << code;
        EXPECT_TRUE(hasUninstallEntry("NODE1", code)) << code;
    }
    EXPECT_TRUE(hasUninstallEntry("NODE1", kSolutionEntry));
    EXPECT_EQ(nodeServiceState("NODE1"), "1");
    EXPECT_TRUE(fs::exists(installer() / "repositoryDump.xml"));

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
    EXPECT_EQ(nodeServiceState("NODE1"), "1");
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
