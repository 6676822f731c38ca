/*
 * Checks the facts the platform layer reports about the user, the node and running programs
 * against a simulated domain. A test first describes the domain through SimDomainBuilder and then
 * calls plain plat functions, which take no handle to it, so the simulation reaches them as shared
 * state. Node facts follow the current node: after currentNode() the same call describes another
 * machine. The user's settings are made on the builder itself, not on a node.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"

using namespace plat;

namespace {

TEST(SystemFacts, TheUsersLocaleLanguageContrastAndTemporaryFolder) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"NODE2");
    // Defaults: English everywhere, no high contrast, the profile's temporary folder.
    EXPECT_EQ(userDefaultLcid(), 1033u);
    EXPECT_EQ(userDefaultUiLanguage(), 1033);
    EXPECT_FALSE(highContrastOn());
    EXPECT_EQ(userTempPath(), L"C:\\Documents and Settings\\Administrator\\Local Settings\\Temp\\");
    std::uint32_t attrs = 0;
    EXPECT_EQ(getAttributes(userTempPath(), attrs), 0u);

    // Locale and UI language get different values here, so a function that mixed the two up would
    // fail below.
    sim.userLocale(0x0407).uiLanguage(1041).highContrast().userTemp(L"D:\\tmp\\");
    EXPECT_EQ(userDefaultLcid(), 0x0407u);
    EXPECT_EQ(userDefaultLangId(), 0x0407);
    EXPECT_EQ(userDefaultUiLanguage(), 1041);
    EXPECT_TRUE(highContrastOn());
    std::wstring lang;
    EXPECT_EQ(getLocaleInfo(kLocaleUserDefault, kLocaleILanguage, lang), 0u);
    EXPECT_EQ(lang, L"0407");
    EXPECT_EQ(getLocaleInfo(0x0804, kLocaleILanguage, lang), 0u);
    EXPECT_EQ(lang, L"0804");
    // 87 is Win32's ERROR_INVALID_PARAMETER.
    EXPECT_EQ(getLocaleInfo(kLocaleUserDefault, 0x1001, lang), 87u);
    sim.currentNode(L"NODE2");
    EXPECT_EQ(userTempPath(), L"D:\\tmp\\");  // the same folder on whichever node runs it
}

TEST(SystemFacts, DescribeTheCurrentNode) {
    SimDomainBuilder sim;
    sim.domain(L"CORP", L"corp.example.test");
    sim.node(L"MASTER").local().x64().servicePack(2).language(1041);
    sim.node(L"Node2")
        .x86()
        .workgroup(L"LAB")
        .os(L"Windows Server 2008", 6, 0, 6001)
        .servicePack(0);

    EXPECT_EQ(computerName(), L"MASTER");
    EXPECT_EQ(computerFqn(), L"MASTER.corp.example.test");
    EXPECT_EQ(dnsDomainName(), L"corp.example.test");
    EXPECT_EQ(netbiosDomainName(), L"CORP");
    EXPECT_FALSE(inWorkgroup());
    EXPECT_EQ(currentUser(), L"CORP\\Administrator");
    EXPECT_EQ(nodeAddress(), L"127.0.1.1");
    EXPECT_EQ(systemLanguageId(), 1041);
    EXPECT_TRUE(is64BitOs());
    EXPECT_EQ(processorArchitecture(), kArchX64);
    OsVersion v = osVersion();
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.build, 3790u);
    EXPECT_EQ(v.servicePackMajor, 2u);
    EXPECT_EQ(v.csdVersion, L"Service Pack 2");
    EXPECT_EQ(v.productType, kProductServer);
    EXPECT_EQ(windowsFolder(), L"C:\\WINDOWS");
    EXPECT_EQ(commonAppDataFolder(), L"C:\\ProgramData");

    // The node was declared as Node2: the lookup ignores case, while computerName() returns the
    // declared spelling.
    sim.currentNode(L"NODE2");
    EXPECT_EQ(computerName(), L"Node2");
    EXPECT_EQ(computerFqn(), L"Node2");
    EXPECT_TRUE(inWorkgroup());
    EXPECT_EQ(dnsDomainName(), L"");
    EXPECT_EQ(netbiosDomainName(), L"LAB");
    EXPECT_FALSE(is64BitOs());
    EXPECT_EQ(processorArchitecture(), kArchX86);
    EXPECT_EQ(osVersion().major, 6u);
    EXPECT_EQ(osVersion().csdVersion, L"");

    // The temporary folder is there on every node, even after it was removed.
    std::filesystem::remove_all(sim.root() / "nodes/Node2/drives/C/WINDOWS/Temp");
    std::uint32_t attrs = 0;
    // The folder was just deleted on disk, so it has to be recreated within these two calls.
    ASSERT_EQ(getAttributes(tempFolder(), attrs), 0u);
    EXPECT_EQ(attrs, kAttrDirectory);
    EXPECT_EQ(std::string(MIREL_VERSION), "5.1.0.0");
}

}  // namespace

// A program counts as running only when its process was started for the current node of the
// current domain: the same program running for another node, or outside any domain, does not.
TEST(SystemFacts, ProgramRunningCountsOnlyTheCurrentNodesProcesses) {
    SimDomainBuilder sim;
    sim.domain(L"CORP", L"corp.example.test");
    sim.node(L"MASTER").local();
    sim.node(L"NODE2");

    std::filesystem::path exe = sim.root() / "mirel-sleeper";
    // The running program is recognised by its file name, so sleep is copied under a name of its
    // own. A symbolic link would not do, since /proc shows the resolved file.
    std::filesystem::copy_file("/bin/sleep", exe);
    std::string rootVar = std::string(kEnvSimRoot) + "=" + sim.root().string();
    auto start = [&](const char* node) {
        std::string nodeVar = std::string(kEnvSimNode) + "=" + (node ? node : "");
        std::vector<char*> env;
        if (node) {
            env.push_back(rootVar.data());
            env.push_back(nodeVar.data());
        }
        // posix_spawn gives the child this list as its whole environment and needs the null at its
        // end. With no node the list is just that null, so the child inherits no simulation
        // variables.
        env.push_back(nullptr);
        std::string path = exe.string();
        char arg1[] = "30";
        char* argv[] = {path.data(), arg1, nullptr};
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, env.data()), 0);
        return pid;
    };
    // Waiting after the kill reaps the child; otherwise a zombie would keep its /proc entry into
    // the next check.
    auto stop = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    // The child's /proc entry names its program once exec has happened.
    auto waitExec = [&](pid_t pid) {
        // Up to 500 tries 10 ms apart, about 5 seconds. The error_code overload turns an
        // unreadable link into another try instead of an exception.
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            auto link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (!ec && link.filename() == "mirel-sleeper") return;
            ::usleep(10000);
        }
        // FAIL() returns from this lambda alone, so the test body goes on after it.
        FAIL() << "child did not start";
    };

    pid_t other = start("NODE2");
    pid_t outside = start(nullptr);
    waitExec(other);
    waitExec(outside);
    EXPECT_FALSE(isProgramRunning(L"mirel-sleeper.exe"));
    sim.currentNode(L"NODE2");
    EXPECT_TRUE(isProgramRunning(L"mirel-sleeper.exe"));
    stop(other);
    // The child outside the domain still runs here, so this also shows that it is not counted for
    // NODE2.
    EXPECT_FALSE(isProgramRunning(L"mirel-sleeper.exe"));
    stop(outside);
}
