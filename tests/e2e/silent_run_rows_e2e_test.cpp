// The silent runner where runs meet one another, the user or a node of the user's own: two runs at
// once, a runner interrupted by Ctrl+C or a termination request, a change on a cluster member of
// the sample domain and an install on a node made with mirel-sim. Each row runs on a fresh copy of
// the sample domain and asserts what is on the node afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/node_state_testing.h"
#include "e2e/silent_run_testing.h"
#include "platform/files.h"

using namespace silentrun;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
const std::vector<std::string> kProducts = {kRuntime, kVolumeManager, kConsole};

std::vector<std::string> install(const std::string& node) {
    return {"INSTALL_MODE=1", "SOLUTION=1", "NODE=" + node, "RELEASE=Installer"};
}

class SilentRunRows : public SilentRunTest {
public:
    std::unique_ptr<Spawned> start(const std::vector<std::string>& args) {
        auto runner = std::make_unique<Spawned>(
            installer() / "Mirel", args,
            std::vector<std::string>{"MIREL_SIM_ROOT=" + domain_.string()}, installer(), work_);
        EXPECT_TRUE(runner->started());
        return runner;
    }
    // The runs' log folders on MASTER (host paths), each holding its Mirel.log.
    std::vector<fs::path> masterLogFolders() {
        std::vector<fs::path> out;
        const fs::path root =
            nodeDir("MASTER") / "drives" / "C" / "ProgramData" / "Calvory" / "Mirel" / "log";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root, ec))
            if (e.is_directory() && fs::exists(e.path() / "Mirel.log")) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A Mirel.log as text (UTF-16LE or UTF-8 on disk).
    static std::string logText(const fs::path& file) {
        const std::string bytes = readFile(file);
        if (bytes.size() >= 2 && bytes[1] == '\0') return plat::toUtf8(plat::fromUtf16le(bytes));
        return bytes;
    }
    void expectInstalled(const std::string& node) {
        const std::set<std::string> now = products(node);
        for (const auto& code : kProducts) {
            EXPECT_TRUE(now.count(code)) << node << " " << code;
            EXPECT_TRUE(hasUninstallEntry(node, code)) << node << " " << code;
        }
        EXPECT_TRUE(hasUninstallEntry(node, kSolutionEntry)) << node;
    }
};

bool statusIs(const Outcome& run, const std::string& hex) {
    return run.lastLine().rfind("Mirel: status " + hex, 0) == 0;
}

}  // namespace

// Two runs against NODE1 at once: the one that reserves the node installs; the other is refused
// with the reason that the node is busy, never a reason about what the first is changing. Each
// has a log of its own.
TEST_F(SilentRunRows, TwoRunsAgainstOneNode) {
    // The first run to get to a package waits there, so the other surely meets it.
    gatePackages("NODE1");
    auto first = start(install("NODE1"));
    auto second = start(install("NODE1"));
    ASSERT_TRUE(waitReal([&] { return first->ended() || second->ended(); }));
    Spawned& refusedRunner = first->ended() ? *first : *second;
    Spawned& winner = first->ended() ? *second : *first;
    const Outcome refused = refusedRunner.wait();
    ASSERT_TRUE(waitReal([&] { return atGate("NODE1") || winner.ended(); }));
    ASSERT_TRUE(atGate("NODE1")) << "the winner never reached a package\n"
                                 << refused.out << "----\n"
                                 << winner.wait().out;
    openGate();
    const Outcome won = winner.wait();

    EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
    EXPECT_TRUE(statusIs(refused, "0xC00101F1")) << refused.out;
    EXPECT_TRUE(
        refused.says("The computer NODE1 is busy: another installer run (MASTER, log "
                     "folder C:\\ProgramData\\Calvory\\Mirel\\log\\"))
        << refused.out;
    EXPECT_FALSE(refused.says("Could not check the package")) << refused.out;
    EXPECT_EQ(won.exit, 0) << won.out << won.err;
    EXPECT_TRUE(statusIs(won, "0x00000000")) << won.out;
    expectInstalled("NODE1");

    const std::vector<fs::path> logs = masterLogFolders();
    ASSERT_EQ(logs.size(), 2u);
    const std::string a = logText(logs[0] / "Mirel.log"), b = logText(logs[1] / "Mirel.log");
    // Exactly one of the two logs tells of the refusal.
    EXPECT_NE(a.find("is busy with another run") != std::string::npos,
              b.find("is busy with another run") != std::string::npos)
        << a << "\n----\n"
        << b;
}

// A run from C:\Media\Installer while a temporary file of another run's write stands beside the
// programs (the dump a refused run writes as it ends): held open as its writer holds it while it
// writes, or left by a writer that was killed. The copy of the installer folder leaves it out, as
// it may be gone or held by the time its turn comes, so the install goes through, and the node
// never gets the file.
TEST_F(SilentRunRows, CopyLeavesOutAnotherRunsTemporaryFile) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    struct Case {
        const char* label;
        pid_t writer;
        bool heldOpen;
    } cases[] = {
        {"another run writing its dump", ::getpid(), true},
        {"what a killed run left", dead, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!first) fresh();
        first = false;
        const std::string temp = "repositoryDump.xml." + std::to_string(c.writer) + ".0badf00d.tmp";
        plat::File writing;
        ASSERT_EQ(writing.open(L"C:\\Media\\Installer\\" + plat::fromUtf8(temp), plat::kAccessWrite,
                               plat::kShareNone, plat::Disposition::CreateNew),
                  0u);
        if (!c.heldOpen) writing.close();

        const Outcome run = mirel(install("NODE1"));
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_TRUE(statusIs(run, "0x00000000")) << run.out;
        expectInstalled("NODE1");
        for (const auto& e : fs::recursive_directory_iterator(nodeDir("NODE1") / "drives"))
            EXPECT_NE(e.path().filename().string(), temp) << e.path();
    }
}

// The runner killed while its node half works (held at the volume manager's package): the half
// goes on alone and keeps the node, so the next run at once is refused as busy, naming the killed
// run, and changes nothing. Once the half has ended, or died too, the next run goes through.
TEST_F(SilentRunRows, RunnerKilledWhileItsNodeHalfWorks) {
    const std::string hold = "fault.package_hold.vmbase_x64.msi";
    struct Case {
        const char* label;
        std::string node;
        std::vector<std::string> args;
        bool killHalf;  // the half dies too: its lock goes with it
    } cases[] = {
        {"an install, its half let go", "NODE1", install("NODE1"), false},
        {"a change of HA on CLUS1, its half let go",
         "CLUS1",
         {"INSTALL_MODE=2", "SOLUTION=2", "NODE=CLUS1", "OPTIONS=MPL,BLINKCOPY"},
         false},
        {"an install, its half killed", "NODE1", install("NODE1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        const fs::path mark = domain_ / ".package_hold" / c.node;
        nodeConf(c.node, hold, "journal");
        auto killed = start(c.args);
        ASSERT_TRUE(waitReal([&] { return fs::exists(mark) || killed->ended(); }));
        auto held = plat::Conf::load(mark);
        ASSERT_TRUE(held) << "the run ended before its package\n" << killed->outputSoFar();
        killed->signal(SIGKILL);
        EXPECT_EQ(killed->wait().exit, 128 + SIGKILL);

        const nodestate::NodeState before = nodestate::read(*this, c.node);
        const Outcome refused = mirel(c.args);
        EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
        EXPECT_TRUE(statusIs(refused, "0xC00101F1")) << refused.out;
        EXPECT_TRUE(refused.says("The computer " + c.node +
                                 " is busy: another installer run (MASTER, log folder "
                                 "C:\\ProgramData\\Calvory\\Mirel\\log\\"))
            << refused.out;
        EXPECT_EQ(nodestate::read(*this, c.node), before);
        EXPECT_TRUE(fs::exists(mark)) << "the half was not held while the run was refused";

        auto conf = plat::Conf::load(nodeDir(c.node) / "node.conf");
        ASSERT_TRUE(conf);
        conf->top().erase(hold);
        ASSERT_TRUE(conf->save(nodeDir(c.node) / "node.conf"));
        if (c.killHalf) {
            ASSERT_EQ(::kill(std::stoi(held->top().value("pid")), SIGKILL), 0);
            fs::remove(mark);
        } else {
            // Let go, the half ends its run and stops.
            fs::remove(mark);
            ASSERT_TRUE(waitReal([&] { return nodeServiceState(c.node) == "1"; }));
        }
        const Outcome next = mirel(c.args);
        EXPECT_EQ(next.exit, 0) << next.out << next.err;
        EXPECT_FALSE(next.says("is busy")) << next.out;
        const nodestate::NodeState after = nodestate::read(*this, c.node);
        if (c.node == "NODE1") {
            expectInstalled("NODE1");
        } else {
            EXPECT_EQ(after.features(kVolumeManager), "MultiPath,Blinkcopy") << after.describe();
            EXPECT_TRUE(after.options.count("zelt.soln.opt.blinkcopy")) << after.describe();
        }
    }
}

// The runner killed after it started its node half and before the half took the node's lock
// (held at the open of nodehalf.lock): the started half keeps the node all the same. The next run
// at once is refused as busy, naming the killed run, and changes nothing; the half, let go, does
// its run alone; once it has ended, the next run gets the node.
TEST_F(SilentRunRows, RunnerKilledBeforeItsNodeHalfHoldsTheNode) {
    const fs::path mark = domain_ / ".package_hold" / "NODE1";
    nodeConf("NODE1", "fault.file_hold", "nodehalf.lock");
    auto killed = start(install("NODE1"));
    ASSERT_TRUE(waitReal([&] { return fs::exists(mark) || killed->ended(); }));
    auto held = plat::Conf::load(mark);
    ASSERT_TRUE(held) << "the run ended before its half took its lock\n" << killed->outputSoFar();
    EXPECT_EQ(held->top().value("point"), "file");
    EXPECT_EQ(held->top().value("pid"), nodeHalfPid("NODE1"));
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->wait().exit, 128 + SIGKILL);

    const nodestate::NodeState before = nodestate::read(*this, "NODE1");
    const Outcome refused = mirel(install("NODE1"));
    EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
    EXPECT_TRUE(statusIs(refused, "0xC00101F1")) << refused.out;
    EXPECT_TRUE(
        refused.says("The computer NODE1 is busy: another installer run (MASTER, log "
                     "folder C:\\ProgramData\\Calvory\\Mirel\\log\\"))
        << refused.out;
    EXPECT_EQ(nodestate::read(*this, "NODE1"), before);
    EXPECT_TRUE(fs::exists(mark)) << "the half was not held while the run was refused";

    // Let go, the half takes its lock and does the killed run's install alone.
    auto conf = plat::Conf::load(nodeDir("NODE1") / "node.conf");
    ASSERT_TRUE(conf);
    conf->top().erase("fault.file_hold");
    ASSERT_TRUE(conf->save(nodeDir("NODE1") / "node.conf"));
    fs::remove(mark);
    ASSERT_TRUE(waitReal([&] { return nodeServiceState("NODE1") == "1"; }));
    expectInstalled("NODE1");
    const nodestate::NodeState installed = nodestate::read(*this, "NODE1");
    ASSERT_TRUE(installed.records.count("zelt.soln.vod.server")) << installed.describe();
    EXPECT_EQ(installed.records.at("zelt.soln.vod.server").status, "Complete")
        << installed.describe();

    // The next run gets the node: a repair, which finds the install whole.
    const Outcome next = mirel({"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"});
    EXPECT_EQ(next.exit, 0) << next.out << next.err;
    EXPECT_FALSE(next.says("is busy")) << next.out;
    EXPECT_EQ(nodestate::read(*this, "NODE1"), installed) << installed.describe();
}

// NODE1 and FRESH1 at once, while a package of the media is held open as a copy holds its source:
// both install, and each run logs in a folder of its own.
TEST_F(SilentRunRows, TwoRunsAgainstTwoNodesSharingThePackages) {
    plat::File copying;
    ASSERT_EQ(copying.open(L"C:\\Media\\Installer\\Packages\\x64\\Runtime\\mrlrt_x64.exe",
                           plat::kAccessRead, plat::kShareRead, plat::Disposition::OpenExisting),
              0u);
    auto one = start(install("NODE1"));
    auto two = start(install("FRESH1"));
    const Outcome first = one->wait(), second = two->wait();
    for (const Outcome* run : {&first, &second}) {
        EXPECT_EQ(run->exit, 0) << run->out << run->err;
        EXPECT_FALSE(run->says("Could not check the package")) << run->out;
    }
    expectInstalled("NODE1");
    expectInstalled("FRESH1");
    const std::vector<fs::path> logs = masterLogFolders();
    ASSERT_EQ(logs.size(), 2u);
    const std::string a = logText(logs[0] / "Mirel.log"), b = logText(logs[1] / "Mirel.log");
    // Each log follows one of the runs.
    auto follows = [](const std::string& log, const std::string& node) {
        return log.find("Local node name: " + node + ",") != std::string::npos;
    };
    EXPECT_TRUE((follows(a, "NODE1") && follows(b, "FRESH1")) ||
                (follows(a, "FRESH1") && follows(b, "NODE1")));
    EXPECT_FALSE(follows(a, "NODE1") && follows(a, "FRESH1"));
}

// Ctrl+C or a termination request at fixed points of a run against NODE1: the runner logs it and
// ends with 1 and a status line that names NODE1 and says what the node is at that moment. Before
// the node service runs (the command line read, the copy held on the plan) nothing was started
// and nothing is left on the node; while its packages are held the node half goes on alone, as
// the line says, and ends the install, its log where the line said.
TEST_F(SilentRunRows, InterruptedRunner) {
    enum Point { kCommandLineRead, kCopy, kPackages };
    struct Case {
        const char* label;
        Point point;
        int signo;
        const char* logged;
    } cases[] = {
        {"Ctrl+C after the command line is read", kCommandLineRead, SIGINT,
         "The run was interrupted (Ctrl+C)."},
        {"Ctrl+C during the copy", kCopy, SIGINT, "The run was interrupted (Ctrl+C)."},
        {"Ctrl+C during the packages", kPackages, SIGINT, "The run was interrupted (Ctrl+C)."},
        {"termination request during the packages", kPackages, SIGTERM,
         "The run was interrupted (termination request)."},
    };
    const std::string nodeLog = "\\\\NODE1\\C$\\ProgramData\\Calvory\\Mirel\\log\\";
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!first) fresh();
        first = false;
        // Held where the row interrupts it: the plan's copy to the node, or its first package.
        if (c.point == kPackages)
            gatePackages("NODE1");
        else
            nodeConf("NODE1", "fault.copy_slow_ms.install.xml", "100000000");
        auto runner = start(install("NODE1"));
        auto reached = [&] {
            switch (c.point) {
                case kCommandLineRead: {
                    // The repository's set-up, the first step after the command line is read.
                    const std::vector<fs::path> logs = masterLogFolders();
                    return !logs.empty() &&
                           logText(logs[0] / "Mirel.log")
                                   .find("Loading 'productInformation.xml'") != std::string::npos;
                }
                case kCopy:
                    return runner->outputSoFar().find("Files are getting copied") !=
                               std::string::npos &&
                           fs::exists(nodeDir("NODE1") / "drives" / "C" / "Program Files (x86)" /
                                      "Calvory");
                case kPackages:
                    return atGate("NODE1");
            }
            return false;
        };
        ASSERT_TRUE(waitReal([&] { return reached() || runner->ended(); }));
        ASSERT_TRUE(reached()) << "the run ended before the point";
        runner->signal(c.signo);
        const Outcome run = runner->wait(60);
        if (c.point == kPackages) openGate();

        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        expectNoRawInserts(run);
        const std::vector<fs::path> logs = masterLogFolders();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(logText(logs[0] / "Mirel.log").find(c.logged), std::string::npos);
        const fs::path nodeLogFolder = nodeDir("NODE1") / "drives" / "C" / "ProgramData" /
                                       "Calvory" / "Mirel" / "log" / logs[0].filename();
        if (c.point != kPackages) {
            EXPECT_EQ(run.lastLine(),
                      "Mirel: status 0xC00101F2 The run was interrupted before anything was "
                      "started on NODE1.")
                << run.out;
            // No node service was registered or started, no log folder made, nothing installed.
            EXPECT_EQ(nodeServiceState("NODE1"), "");
            EXPECT_FALSE(fs::exists(nodeLogFolder)) << nodeLogFolder;
            EXPECT_TRUE(products("NODE1").empty());
            continue;
        }
        EXPECT_TRUE(statusIs(run, "0xC00101F3")) << run.out;
        EXPECT_NE(run.lastLine().find("The run was interrupted. The operation on NODE1 goes on "
                                      "without it; its log is in " +
                                      nodeLog),
                  std::string::npos)
            << run.out;
        // The node half goes on to the end, and its log is where the line said.
        EXPECT_TRUE(waitReal([&] { return nodeServiceState("NODE1") == "1"; }));
        expectInstalled("NODE1");
        EXPECT_TRUE(fs::exists(nodeLogFolder / "daRuzozuvod.log")) << nodeLogFolder;
    }
}

// A change on the cluster member CLUS2: the snapshots option is added to the HA solution from the
// package cache the installed solution keeps on the node.
TEST_F(SilentRunRows, ChangeOnClus2AddsAnOptionFromTheCache) {
    const Outcome change =
        mirel({"INSTALL_MODE=2", "SOLUTION=2", "NODE=CLUS2", "OPTIONS=MPL,BLINKCOPY"});
    ASSERT_EQ(change.exit, 0) << change.out << change.err;
    EXPECT_TRUE(change.says("will be modified on node \"CLUS2\"")) << change.out;
    EXPECT_TRUE(statusIs(change, "0x00000000")) << change.out;
    bool found = false;
    for (const auto& p : plat::pkgstore::products(nodeDir("CLUS2"))) {
        if (p.value("code") != kVolumeManager) continue;
        found = true;
        EXPECT_EQ(p.value("version"), "5.1.00012");
        EXPECT_NE(p.value("options").find("ADDLOCAL=Blinkcopy"), std::string::npos)
            << p.value("options");
        EXPECT_EQ(p.value("package_path"),
                  "C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\"
                  "{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}\\Packages\\x64\\VolumeManager\\"
                  "vmbase_x64.msi");
    }
    EXPECT_TRUE(found);
    // Every product of the solution is there with its uninstall entry.
    for (const char* code : {kVolumeManager, kConsole, "{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}"}) {
        EXPECT_TRUE(products("CLUS2").count(code)) << code;
        EXPECT_TRUE(hasUninstallEntry("CLUS2", code)) << code;
    }
    EXPECT_NE(hive("CLUS2").find("\\SolutionOptions\\zelt.soln.opt.blinkcopy]"), std::string::npos);
}

// A computer of the user's own, made with mirel-sim add-node and its defaults: discovered,
// accepted and installed like the sample's nodes, in the domain and in a workgroup.
TEST_F(SilentRunRows, NodeMadeWithMirelSimInstalls) {
    const fs::path tool = fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim";
    struct Case {
        const char* node;
        std::vector<std::string> options;
    } cases[] = {{"NODE7", {"--x64", "--domain", "CORP"}}, {"WG7", {"--workgroup", "LAB"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        std::vector<std::string> args{"add-node", domain_.string(), c.node};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome made = runProgram(tool, args, {}, work_, work_, 60);
        ASSERT_EQ(made.exit, 0) << made.out << made.err;
        const Outcome run = mirel(install(c.node));
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_TRUE(statusIs(run, "0x00000000")) << run.out;
        expectInstalled(c.node);
    }
}

// Ctrl+C while the node half waits at its gate and the node cannot be reached: the runner cannot
// read the half's state, so it says the operation may go on (never "had ended"), names its log,
// and the half does go on once the node is back. A second Ctrl+C at once ends the run with the
// same words.
TEST_F(SilentRunRows, InterruptWithTheNodeUnreachable) {
    const std::string said =
        "The run was interrupted. The state of the operation on NODE1 could not be read: it may "
        "go on without it; its log is in \\\\NODE1\\C$\\ProgramData\\Calvory\\Mirel\\log\\";
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        if (signals == 2) fresh();
        gatePackages("NODE1");
        auto runner = start(install("NODE1"));
        ASSERT_TRUE(waitReal([&] { return atGate("NODE1") || runner->ended(); }));
        ASSERT_TRUE(atGate("NODE1")) << "the run ended before its first package";
        nodeConf("NODE1", "online", "0");
        for (int i = 0; i < signals; ++i) runner->signal(SIGINT);
        const Outcome run = runner->wait(60);
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        expectNoRawInserts(run);
        EXPECT_TRUE(statusIs(run, "0xC00101F5")) << run.out;
        EXPECT_NE(run.lastLine().find(said), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("had ended"), std::string::npos) << run.out;
        // It did go on: back online and let through, the node half installs the solution.
        nodeConf("NODE1", "online", "1");
        openGate();
        EXPECT_TRUE(waitReal([&] { return nodeServiceState("NODE1") == "1"; }));
        expectInstalled("NODE1");
    }
}
