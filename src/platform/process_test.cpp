#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/clock.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "support/testsvc_fixture.h"

namespace fs = std::filesystem;
using plat::Process;
using plat::SpawnOptions;

namespace {

// A scratch folder that also serves as the program folder of this process.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mirel-proc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv(plat::kEnvProgramDir);
        if (old) oldProgramDir_ = old;
        hadProgramDir_ = old != nullptr;
        ::setenv(plat::kEnvProgramDir, dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadProgramDir_)
            ::setenv(plat::kEnvProgramDir, oldProgramDir_.c_str(), 1);
        else
            ::unsetenv(plat::kEnvProgramDir);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path writeFile(const std::string& name, const std::string& text, fs::perms perms) {
        fs::path p = dir_ / name;
        std::ofstream(p) << text;
        fs::permissions(p, perms);
        return p;
    }
    fs::path script(const std::string& name, const std::string& body) {
        return writeFile(name, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
    }

    fs::path dir_;
    std::string oldProgramDir_;
    bool hadProgramDir_ = false;
};

// True once the child is gone from the process table (reaped), without reaping it here.
bool reapedWithin(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD)
            return true;
        plat::sleepMs(1);
    }
    return false;
}

}  // namespace

TEST(WindowsArgv, SplitsByWindowsArgvRules) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> argv;
    } cases[] = {
        {L"prog a b", {L"prog", L"a", L"b"}},
        {L"  prog\t a   b  ", {L"prog", L"a", L"b"}},
        {L"\"C:\\Program Files\\x.exe\" -q", {L"C:\\Program Files\\x.exe", L"-q"}},
        {L"C:\\dir\\\"x y\" z", {L"C:\\dir\\x y", L"z"}},  // no escapes in the program name
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\"b c\"d", {L"p", L"ab cd"}},
        {L"p \"\" x", {L"p", L"", L"x"}},
        {L"p a\\\\b", {L"p", L"a\\\\b"}},        // backslashes not before a quote stay
        {L"p a\\\"b", {L"p", L"a\"b"}},          // odd: literal quote
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},  // even: half, quote toggles
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},    // three: one backslash and a quote
        {L"p \"C:\\dir\\\\\" next", {L"p", L"C:\\dir\\", L"next"}},
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},  // doubled quote inside quotes
        {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::splitCommandLine(c.line), c.argv) << plat::toUtf8(c.line);
        if (!c.argv.empty()) {
            EXPECT_EQ(plat::splitCommandLine(plat::joinCommandLine(c.argv)), c.argv)
                << "round trip of " << plat::toUtf8(c.line);
        }
    }
}

TEST_F(ProcessTest, ReportsExitCodeAndStillActiveWhileRunning) {
    Process done;
    ASSERT_EQ(done.start(L"/bin/sh -c \"exit 3\""), 0u);
    EXPECT_EQ(done.wait(), 0u);
    EXPECT_EQ(done.exitCode(), 3u);

    Process slow;
    ASSERT_EQ(slow.start(L"/bin/sleep 30"), 0u);
    EXPECT_EQ(slow.exitCode(), 259u);
    EXPECT_EQ(slow.wait(20), 258u);
    EXPECT_TRUE(slow.running());
    EXPECT_EQ(slow.kill(7), 0u);
    EXPECT_EQ(slow.exitCode(), 7u);
    EXPECT_EQ(slow.wait(0), 0u);

    Process none;
    EXPECT_EQ(none.wait(1), 6u);
}

TEST_F(ProcessTest, StartFailuresGiveWin32Numbers) {
    writeFile("plain", "not a program\n", fs::perms::owner_read | fs::perms::owner_write);
    writeFile("junk", "no interpreter line\n", fs::perms::owner_all);
    fs::create_directory(dir_ / "folder");
    struct Case {
        std::wstring line;
        std::wstring workDir;
        std::uint32_t code;
    } cases[] = {
        {L"no-such-program-here.exe", L"", 2},
        {L"/no/such/folder/prog", L"", 3},
        {plat::fromUtf8((dir_ / "plain").string()), L"", 5},
        {plat::fromUtf8((dir_ / "junk").string()), L"", 193},
        {L"/bin/true", plat::fromUtf8((dir_ / "missing").string()), 267},
        {L"   ", L"", 87},
    };
    for (const auto& c : cases) {
        Process p;
        SpawnOptions o;
        o.workingFolder = c.workDir;
        EXPECT_EQ(p.start(c.line, o), c.code) << plat::toUtf8(c.line);
        EXPECT_FALSE(p.started());
    }
}

TEST_F(ProcessTest, ExeNamesMapToBuiltProgramsInProgramFolderFirst) {
    script("Hello", "echo \"hello $1\"");
    // A program folder entry wins over the host's program of the same name.
    script("true", "echo mine");
    struct Case {
        std::wstring line;
        std::string out;
    } cases[] = {
        {L"Hello.exe world", "hello world\n"},
        {L"hello.EXE \"big world\"", "hello big world\n"},
        {plat::fromUtf8((dir_ / "Hello.exe").string()) + L" path", "hello path\n"},
        {L"true.exe", "mine\n"},
    };
    for (const auto& c : cases) {
        Process p;
        SpawnOptions o;
        o.captureStdout = true;
        ASSERT_EQ(p.start(c.line, o), 0u) << plat::toUtf8(c.line);
        ASSERT_EQ(p.wait(), 0u);
        EXPECT_EQ(p.output(), c.out) << plat::toUtf8(c.line);
        EXPECT_EQ(p.exitCode(), 0u);
    }
}

// On a simulated drive only a built program copied there runs, or the built stand-in a marker
// file names; a script or any other file there is never run on the host, nor what a link there
// leads to out of the domain's folder (a link within it is followed).
TEST_F(ProcessTest, ProgramsOnASimulatedDriveRunAsBuiltProgramsOrMarkedStandIns) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local().x64();
    // Stand-ins: a built one in the program folder, one in an extra stand-in folder, a script.
    fs::copy_file("/bin/sh", dir_ / "ShellStandIn");
    fs::permissions(dir_ / "ShellStandIn", fs::perms::owner_all);
    const fs::path extra = dir_ / "extra";
    fs::create_directory(extra);
    fs::copy_file("/bin/echo", extra / "EchoStandIn");
    fs::permissions(extra / "EchoStandIn", fs::perms::owner_all);
    script("ScriptStandIn", "echo ran");
    ::setenv(plat::kEnvStandInDirs, (":" + extra.string() + ":/nowhere").c_str(), 1);

    const fs::path drive = sim.node(L"MASTER").dir() / "drives" / "C";
    fs::create_directories(drive / "Tools");
    fs::copy_file("/bin/echo", drive / "Tools" / "echo.exe");
    fs::permissions(drive / "Tools" / "echo.exe", fs::perms::owner_all);
    auto onDrive = [&](const char* name, const std::string& text) {
        sim.node(L"MASTER").file(L"C:\\Program Files\\Vendor\\" + plat::fromUtf8(name), text);
        fs::permissions(drive / "Program Files" / "Vendor" / name, fs::perms::owner_all);
    };
    onDrive("Shell.exe", "mirel-stand-in ShellStandIn\r\nthe rest is the outside program's\n");
    onDrive("Echo.exe", "MIREL-STAND-IN  EchoStandIn \n");
    onDrive("Script.exe", "#!/bin/sh\necho ran\n");
    onDrive("Text.exe", "just text\n");
    onDrive("ToScript.exe", "mirel-stand-in ScriptStandIn\n");
    onDrive("ToPath.exe", "mirel-stand-in /bin/sh\n");
    onDrive("ToParent.exe", "mirel-stand-in ..\n");
    onDrive("ToNothing.exe", "mirel-stand-in NoSuchStandIn\n");
    fs::create_symlink("/bin/sh", drive / "Tools" / "sh.exe");
    fs::create_directory_symlink("/bin", drive / "HostBin");
    fs::create_symlink(drive / "Tools" / "echo.exe", drive / "Tools" / "again.exe");

    struct Case {
        std::wstring line;
        std::uint32_t code;
        std::string out;
    } cases[] = {
        {L"C:\\Tools\\echo.exe built", 0, "built\n"},
        {L"\"C:\\Program Files\\Vendor\\Shell.exe\" -c \"echo $0 $MIREL_PROGRAM_DIR\"", 0,
         (dir_ / "ShellStandIn").string() + " " + (drive / "Program Files" / "Vendor").string() +
             "\n"},
        {L"\"C:\\Program Files\\Vendor\\Echo.exe\" \"a b\" c", 0, "a b c\n"},
        {L"\"C:\\Program Files\\Vendor\\Script.exe\"", 193, ""},
        {L"\"C:\\Program Files\\Vendor\\Text.exe\"", 193, ""},
        {L"\"C:\\Program Files\\Vendor\\ToScript.exe\"", 193, ""},
        {L"\"C:\\Program Files\\Vendor\\ToPath.exe\"", 193, ""},
        {L"\"C:\\Program Files\\Vendor\\ToParent.exe\"", 193, ""},
        {L"\"C:\\Program Files\\Vendor\\ToNothing.exe\"", 2, ""},
        {L"C:\\Tools\\sh.exe -c \"echo host\"", 1921, ""},
        {L"C:\\HostBin\\echo.exe host", 1921, ""},
        {L"C:\\Tools\\again.exe within", 0, "within\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.line));
        Process p;
        SpawnOptions o;
        o.captureStdout = true;
        ASSERT_EQ(p.start(c.line, o), c.code);
        if (c.code != 0) continue;
        ASSERT_EQ(p.wait(), 0u);
        EXPECT_EQ(p.output(), c.out);
    }
    ::unsetenv(plat::kEnvStandInDirs);
}

TEST_F(ProcessTest, ChildGetsNodeWorkingFolderAndFullOutput) {
    Process p;
    SpawnOptions o;
    o.captureStdout = true;
    o.node = L"NODE1";
    o.workingFolder = plat::fromUtf8(dir_.string());
    ASSERT_EQ(p.start(L"/bin/sh -c \"printf '%s:' \\\"$MIREL_SIM_NODE\\\"; pwd -P\"", o), 0u);
    ASSERT_EQ(p.wait(), 0u);
    EXPECT_EQ(p.output(), "NODE1:" + fs::canonical(dir_).string() + "\n");

    // More than a pipe holds: waiting drains it instead of deadlocking.
    Process big;
    ASSERT_EQ(big.start(L"/bin/sh -c \"head -c 300000 /dev/zero\"", o), 0u);
    ASSERT_EQ(big.wait(), 0u);
    EXPECT_EQ(big.output().size(), 300000u);
    EXPECT_EQ(big.exitCode(), 0u);
}

TEST_F(ProcessTest, NoZombieLeftBehind) {
    pid_t waited, dropped, droppedRunning;
    {
        Process p;
        ASSERT_EQ(p.start(L"/bin/true"), 0u);
        waited = p.pid();
        EXPECT_EQ(p.wait(), 0u);
    }
    {
        Process p;
        ASSERT_EQ(p.start(L"/bin/true"), 0u);
        dropped = p.pid();
    }
    {
        Process p;
        ASSERT_EQ(p.start(L"/bin/sleep 0.2"), 0u);
        droppedRunning = p.pid();
        Process moved = std::move(p);  // the moved-from handle must not reap or orphan it
        EXPECT_FALSE(p.started());
        EXPECT_EQ(moved.pid(), droppedRunning);
    }
    EXPECT_TRUE(reapedWithin(waited, std::chrono::seconds(1)));
    EXPECT_TRUE(reapedWithin(dropped, std::chrono::seconds(60)));
    EXPECT_TRUE(reapedWithin(droppedRunning, std::chrono::seconds(60)));
}

// A program of the node that uses only the platform's calls makes each call that once reached
// the host: a host path, a path without a drive, a relative name, the host's C library by name,
// soname and file, its getenv through a module of the node, a shell by bare name and host path.
// Each resolves on the node or is refused with its error. Without a domain the same program, run
// from the build tree, reaches the host as a tool does.
// The lines of "mirel-testsvc --node-calls" by call.
std::map<std::string, std::string> nodeCallLines(const std::wstring& program,
                                                 const std::wstring& folder,
                                                 const std::string& hostFile,
                                                 SpawnOptions options = {}) {
    Process p;
    options.captureStdout = true;
    options.workingFolder = folder;
    EXPECT_EQ(p.start({program, L"--node-calls", plat::fromUtf8(hostFile)}, options), 0u);
    EXPECT_EQ(p.wait(), 0u);
    EXPECT_EQ(p.exitCode(), 0u);
    std::map<std::string, std::string> lines;
    std::istringstream out(p.output());
    for (std::string line; std::getline(out, line);) {
        // "<call> <result>[ <more>]"; a call may hold one blank ("load libc").
        std::size_t cut = line.find(' ');
        if (line.starts_with("load ") || line.starts_with("proc ") || line.starts_with("start "))
            cut = line.find(' ', cut + 1);
        lines[line.substr(0, cut)] = cut == std::string::npos ? "" : line.substr(cut + 1);
    }
    return lines;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using NodeCalls = testsvc::ServiceFixture;

TEST_F(NodeCalls, ResolveOnTheNodeOrAreRefused) {
    const fs::path c = sim_.node(L"N1").driveDir(L'C');
    fs::create_directories(c / "Work");
    fs::create_directories(c / "Temp");
    testing_support::placeBuilt(MIREL_TEST_PLATFORM_PROBE, c / "Svc" / "platprobe.so");
    const std::map<std::string, std::string> expected = {
        {"read-host-file", "3"},  // C:\etc\hostname: no such folder on the node
        {"write-without-drive", "0"},
        {"write-relative", "0"},
        {"load libc", "126"},
        {"load libc.so.6", "126"},
        {"load /lib/x86_64-linux-gnu/libc.so.6", "126"},
        {"load platprobe.dll", "0"},
        {"proc getenv", "127"},
        {"proc ProbeNodeAccesses", "0"},
        {"start sh", "2"},
        {"start /bin/sh", "3"},
        {"working-folder", "0 C:\\Work"},
    };
    SpawnOptions asNode;
    asNode.node = L"N1";
    const std::wstring program = L"\\\\N1\\C$\\Svc\\testsvc.exe", work = L"\\\\N1\\C$\\Work";
    EXPECT_EQ(nodeCallLines(program, work, "/etc/hostname", asNode), expected);
    // What was written is on the node, where Windows puts it.
    EXPECT_EQ(readText(c / "Temp" / "x"), "without a drive");
    EXPECT_EQ(readText(c / "Work" / "relative.txt"), "relative");
    EXPECT_FALSE(fs::exists("/Temp/x"));

    // The node's own file by the same path.
    fs::create_directories(c / "etc");
    std::ofstream(c / "etc" / "hostname") << "N1's own\n";
    EXPECT_EQ(nodeCallLines(program, work, "/etc/hostname", asNode)["read-host-file"],
              "0 N1's own");
}

TEST(NodeCallsWithoutADomain, TheBuildTreesProgramsUseTheHost) {
    ASSERT_FALSE(plat::haveSim());
    std::string tmpl = (fs::temp_directory_path() / "mirel-nodecalls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path work = tmpl;
    std::ofstream(work / "host.txt") << "the host's\n";
    auto lines = nodeCallLines(plat::fromUtf8(testsvc::programHost().string()),
                               plat::fromUtf8(work.string()), (work / "host.txt").string());
    EXPECT_EQ(lines["read-host-file"], "0 the host's");
    EXPECT_EQ(lines["write-relative"], "0");
    EXPECT_EQ(readText(work / "relative.txt"), "relative");
    EXPECT_EQ(lines["start sh"], "0 7");  // along the host's PATH
    EXPECT_EQ(lines["working-folder"], "0 " + fs::canonical(work).string());
    fs::remove_all(work);
}

// A Windows program's exit code has 32 bits; the host keeps 8 of them.
TEST(ProcessExitCode, TheWholeCodeOfExitProcessReachesTheParent) {
    const std::wstring self =
        plat::fromUtf8(std::filesystem::read_symlink("/proc/self/exe").string());
    for (std::uint32_t code : {0u, 3u, 256u, 1603u, 3010u, 0x80070005u}) {
        plat::Process child;
        plat::SpawnOptions options;
        options.environment = {{"MIREL_TEST_EXIT_CODE", std::to_string(code)}};
        ASSERT_EQ(child.start({self, L"--gtest_filter=ExitCodeChild.Exits"}, options), 0u);
        EXPECT_EQ(child.wait(), 0u);
        EXPECT_EQ(child.exitCode(), code);
    }
}

// Runs only as the child of the test above.
TEST(ExitCodeChild, Exits) {
    plat::ExitProcess(
        std::uint32_t(std::strtoul(std::getenv("MIREL_TEST_EXIT_CODE"), nullptr, 10)));
}
