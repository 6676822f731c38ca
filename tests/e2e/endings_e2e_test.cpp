// How runs end when something goes wrong after the packages, or before anything starts: a node's
// post-operation warning ends the silent runner with the warning's text and status, and a new
// user's first mistakes each get one line that names the cause, with exit 1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/silent_run_testing.h"
#include "platform/sim/state.h"

using namespace silentrun;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
const std::vector<std::string> kInstallNode1 = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1",
                                                "RELEASE=Installer"};

bool endsWithStatus(const Outcome& run, const std::string& status) {
    return run.lastLine().rfind("Mirel: status " + status, 0) == 0;
}

}  // namespace

// A step after the packages fails on the node: the products are there, the runner prints the
// warning's text and ends with it as its status and exit 1 (never "success").
TEST_F(SilentRunTest, PostOperationWarningsEndTheRunWithTheirStatus) {
    struct Case {
        const char* label;
        const char* fault;
        const char* value;
        const char* status;
        const char* text;
    } cases[] = {
        {"the update-service registration fails", "fault.update_service", "0x80004005",
         "0x80020015", "WARNING: Failed to register product with Freshline."},
        {"the post-action registry write fails", "fault.registry_value_denied",
         "InstallStatus=Complete", "0x80020001",
         "WARNING: Failed to update registry during post operation task."},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!first) fresh();
        first = false;
        nodeConf("NODE1", c.fault, c.value);
        const Outcome run = mirel(kInstallNode1);
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        expectNoRawInserts(run);
        EXPECT_TRUE(run.says(std::string(c.text) + "\n")) << run.out;
        EXPECT_EQ(run.lastLine(), std::string("Mirel: status ") + c.status + " " + c.text)
            << run.out;
        EXPECT_FALSE(run.says("The operation completed successfully.")) << run.out;
        // The packages were installed: the warning is about what came after them.
        const std::set<std::string> now = products("NODE1");
        for (const char* code : {kRuntime, kVolumeManager, kConsole}) {
            EXPECT_TRUE(now.count(code)) << code;
            EXPECT_TRUE(hasUninstallEntry("NODE1", code)) << code;
        }
        const std::string hive = this->hive("NODE1");
        if (std::string(c.fault) == "fault.update_service") {
            EXPECT_TRUE(plat::updateRegistrations(nodeDir("NODE1")).empty());
            EXPECT_NE(hive.find("\"InstallStatus\"=sz:Complete"), std::string::npos) << hive;
        } else {
            // The solution's record still says the install is under way, as the warning said.
            EXPECT_EQ(hive.find("\"InstallStatus\"=sz:Complete"), std::string::npos) << hive;
            EXPECT_NE(hive.find("\"InstallStatus\"=sz:InProgress"), std::string::npos) << hive;
        }
    }
}

// A new user's first mistakes: each ends with one line that names the cause, and exit 1.
TEST_F(SilentRunTest, ANewUsersMistakesAreNamed) {
    const std::string noDomain = "no simulated domain: set MIREL_SIM_ROOT to a domain folder";
    const fs::path file = work_ / "not-a-domain";
    std::ofstream(file) << "x\n";
    struct Domain {
        const char* label;
        std::optional<std::string> root;  // none: unset
        std::string said;
    } domains[] = {
        {"MIREL_SIM_ROOT unset", std::nullopt, noDomain},
        {"MIREL_SIM_ROOT empty", std::string(), noDomain},
        {"a missing folder", (work_ / "missing").string(),
         "MIREL_SIM_ROOT=" + (work_ / "missing").string() + " is not a simulated domain"},
        {"a file", file.string(), "MIREL_SIM_ROOT=" + file.string() + " is not a simulated domain"},
    };
    const std::string saved = domain_.string();
    for (const Domain& d : domains) {
        SCOPED_TRACE(d.label);
        std::vector<std::string> env;
        if (d.root) env.push_back("MIREL_SIM_ROOT=" + *d.root);
        ::unsetenv("MIREL_SIM_ROOT");
        const Outcome mirelRun =
            runProgram(installer() / "Mirel", kInstallNode1, env, installer(), work_, 60);
        const Outcome setupRun =
            runProgram(installer() / "Setup", {"--ui", "none", "INSTALL_MODE=1", "SOLUTION=1"}, env,
                       installer(), work_, 60);
        ::setenv("MIREL_SIM_ROOT", saved.c_str(), 1);
        EXPECT_EQ(mirelRun.exit, 1) << mirelRun.out << mirelRun.err;
        EXPECT_EQ(mirelRun.lines().size(), 1u) << mirelRun.out;
        EXPECT_TRUE(endsWithStatus(mirelRun, "0x00000015 " + d.said)) << mirelRun.out;
        EXPECT_EQ(setupRun.exit, 1) << setupRun.out << setupRun.err;
        EXPECT_EQ(setupRun.out, "result 0x00000015\n");
        EXPECT_EQ(setupRun.err.rfind("Setup: " + d.said, 0), 0u) << setupRun.err;
        EXPECT_EQ(std::count(setupRun.err.begin(), setupRun.err.end(), '\n'), 1) << setupRun.err;
    }

    // A line end in a value: refused before anything prints it, so no line can be faked.
    const Outcome faked = mirel(
        {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "OPTIONS=x\nMirel: status 0x00000000"});
    EXPECT_EQ(faked.exit, 1) << faked.out << faked.err;
    EXPECT_EQ(faked.lastLine(),
              "Mirel: status 0xC003001D The value of 'OPTIONS' holds a line end, another control "
              "character or a byte that is not UTF-8.")
        << faked.out;
    for (const std::string& line : faked.lines())
        EXPECT_NE(line, "Mirel: status 0x00000000") << faked.out;
    EXPECT_TRUE(products("NODE1").empty());
    // Line ends outside ASCII, and a byte that is not UTF-8 (NEL to a Latin-1 viewer), in a key
    // or a value: refused the same way, the value named, nothing printed raw.
    const struct {
        const char* argument;
        const char* named;
    } lineEnds[] = {
        {"BOGUS=x\xe2\x80\xa8Mirel: status 0x00000000", "BOGUS"},
        {"INSTALLDIR=C:\\Mi\xc2\x85rel", "INSTALLDIR"},
        {"INSTALLDIR=C:\\Mi\x85rel", "INSTALLDIR"},
        {"NO\xe2\x80\xa9"
         "DE=NODE1",
         "NO?DE"},
        // An encoded surrogate is no UTF-8 either: counted as a character, this one installed.
        {"INSTALL_MODE=1\xed\xa0\x80", "INSTALL_MODE"},
    };
    for (const auto& c : lineEnds) {
        SCOPED_TRACE(c.argument);
        std::vector<std::string> args = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1"};
        if (std::string_view(c.argument).starts_with("INSTALL_MODE="))
            args[0] = c.argument;
        else
            args.push_back(c.argument);
        const Outcome refused = mirel(args);
        EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
        EXPECT_EQ(refused.lines().size(), 1u) << refused.out;
        EXPECT_EQ(refused.lastLine(), std::string("Mirel: status 0xC003001D The value of '") +
                                          c.named +
                                          "' holds a line end, another control character or a "
                                          "byte that is not UTF-8.")
            << refused.out;
        for (const std::string* text : {&refused.out, &refused.err})
            for (const char* raw :
                 {"\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\x85", "\x85", "\xed\xa0\x80"})
                EXPECT_EQ(text->find(raw), std::string::npos) << *text;
        EXPECT_TRUE(products("NODE1").empty());
        EXPECT_FALSE(hasUninstallEntry("NODE1", kVolumeManager));
    }
    // The wizard's entry names the value too, not the line's first parameter (its box says it;
    // the result comes back).
    const Outcome entry =
        runProgram(installer() / "Setup",
                   {"--ui", "none", "INSTALL_MODE=1", "SOLUTION=1", "INSTALLDIR=C:\\a\tb"},
                   {"MIREL_SIM_ROOT=" + domain_.string()}, installer(), work_, 60);
    EXPECT_EQ(entry.exit, 1) << entry.out << entry.err;
    EXPECT_EQ(entry.lastLine(), "result 0xC003001D") << entry.out << entry.err;
    EXPECT_TRUE(products("NODE1").empty());

    // No product description beside the runner.
    fs::remove(installer() / "productInformation.xml");
    const Outcome noDescription = mirel(kInstallNode1);
    EXPECT_EQ(noDescription.exit, 1) << noDescription.out << noDescription.err;
    EXPECT_EQ(noDescription.lastLine(),
              "Mirel: status 0xC003001C The product description productInformation.xml could not "
              "be loaded.")
        << noDescription.out;
    EXPECT_TRUE(products("NODE1").empty());

    // No message library for the wizard: Setup still ends with its result line.
    fresh();
    fs::remove(installer() / "enu" / "lexicon.so");
    const Outcome noLexicon =
        runProgram(installer() / "Setup", {"--ui", "none", "INSTALL_MODE=1", "SOLUTION=1"},
                   {"MIREL_SIM_ROOT=" + domain_.string()}, installer(), work_, 60);
    EXPECT_EQ(noLexicon.exit, 1) << noLexicon.out << noLexicon.err;
    EXPECT_EQ(noLexicon.lastLine(), "result 0x00000643") << noLexicon.out << noLexicon.err;
}

// Setup in web mode whose front end cannot start ends at once, naming the port, with the error as
// its result: a wizard nobody can see would wait for ever.
TEST_F(SilentRunTest, SetupWithoutItsWebFrontEndEndsAtOnceNamingThePort) {
    // A port another program holds on the loopback.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    struct Case {
        std::string port, result, said;
    } cases[] = {
        {port, "0x00002740",
         "[ui] the web front end cannot listen on port " + port +
             " of the loopback: another program holds it (10048)"},
        {"12abc", "0x00000057", "[ui] MIREL_UI_PORT=12abc names no port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Outcome run =
            runProgram(installer() / "Setup", {"--ui", "web", "INSTALL_MODE=1", "SOLUTION=1"},
                       {"MIREL_SIM_ROOT=" + domain_.string(), "MIREL_UI_PORT=" + c.port},
                       installer(), work_, 30);
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "result " + c.result + "\n") << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Setup: the wizard cannot be shown without its web front end"),
                  std::string::npos)
            << run.err;
        // Nothing was started: no log of the wizard on the computer.
        EXPECT_FALSE(fs::exists(nodeDir("MASTER") / "drives" / "C" / "ProgramData" / "Calvory"));
    }
    ::close(held);
}

// Ctrl+C in Setup while the wizard waits at its welcome page: nothing was started on any computer,
// so nothing is said to go on.
TEST_F(SilentRunTest, CtrlCInSetupAtTheWelcomePageSaysNothingGoesOn) {
    Spawned setup(installer() / "Setup", {"--ui", "dump", "INSTALL_MODE=1", "SOLUTION=1"},
                  {"MIREL_SIM_ROOT=" + domain_.string()}, installer(), work_);
    ASSERT_TRUE(setup.started());
    // The window tree is dumped once the first page is up and idle.
    ASSERT_TRUE(waitReal(
        [&] { return setup.errorSoFar().find("Welcome") != std::string::npos || setup.ended(); }));
    ASSERT_FALSE(setup.ended()) << setup.errorSoFar();
    setup.signal(SIGINT);
    const Outcome run = setup.wait(60);
    EXPECT_EQ(run.exit, 1) << run.out << run.err;
    EXPECT_EQ(run.lastLine(), "result 0x000004C7") << run.out;
    EXPECT_NE(run.err.find("Setup: Ctrl+C ended the wizard before its result.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("go on"), std::string::npos) << run.err;
    EXPECT_TRUE(products("NODE1").empty());
}

// What a lock file on the node holds is the node's text: a holder written with terminal sequences
// and a status line of its own (in run.lock while a repair holds the node, or in nodehalf.lock
// while its half works), or ten megabytes, is named folded into one bounded line, and the refused
// run's last line is its own status. A lock that is no file the runs can use is named, with the
// way out, and changes nothing.
TEST_F(SilentRunTest, TextsReadFromANodeShowAsOneBoundedLine) {
    const std::vector<std::string> repair = {"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"};
    const Outcome installed = mirel(kInstallNode1);
    ASSERT_EQ(installed.exit, 0) << installed.out << installed.err;
    const fs::path locks = nodeDir("NODE1") / "drives" / "C" / "ProgramData" / "Calvory" / "Mirel";
    const std::string faked =
        "X\x1b[31mRED\x1b[0m\r\nMirel: status 0x00000000 The operation completed successfully.";
    struct Case {
        const char* label;
        const char* lock;
        std::string holder;
    } cases[] = {
        {"run.lock, a faked status", "run.lock", faked},
        {"nodehalf.lock, a faked status", "nodehalf.lock", faked},
        {"run.lock, ten megabytes", "run.lock", std::string(10'000'000, 'h')},
    };
    const fs::path mark = domain_ / ".package_hold" / "NODE1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool half = std::string(c.lock) == "nodehalf.lock";
        nodeConf("NODE1", "fault.package_hold", "journal");
        Spawned holding(installer() / "Mirel", repair, {"MIREL_SIM_ROOT=" + domain_.string()},
                        installer(), work_);
        ASSERT_TRUE(waitReal([&] { return fs::exists(mark) || holding.ended(); }));
        ASSERT_TRUE(fs::exists(mark)) << "the repair never held the node\n"
                                      << holding.outputSoFar();
        // Its master killed, the half keeps the node by its own lock.
        if (half) holding.signal(SIGKILL);
        std::ofstream(locks / c.lock, std::ios::binary | std::ios::trunc) << c.holder;
        const Outcome refused = mirel(repair);
        EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
        EXPECT_TRUE(endsWithStatus(refused, "0xC00101F1 The computer NODE1 is busy"))
            << refused.out;
        for (const std::string* text : {&refused.out, &refused.err}) {
            EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
            EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
            EXPECT_LT(text->size(), 64'000u);
        }
        for (const std::string& line : refused.lines())
            EXPECT_NE(line.rfind("Mirel: status 0x00000000", 0), 0u) << refused.out;
        if (c.holder == faked)
            EXPECT_TRUE(
                refused.says("(X [31mRED [0m Mirel: status 0x00000000 The operation "
                             "completed successfully.)"))
                << refused.out;
        else
            EXPECT_TRUE(refused.says(std::string(plat::kShownTextLimit, 'h') + "...)"))
                << refused.out;
        auto conf = plat::Conf::load(nodeDir("NODE1") / "node.conf");
        ASSERT_TRUE(conf);
        conf->top().erase("fault.package_hold");
        ASSERT_TRUE(conf->save(nodeDir("NODE1") / "node.conf"));
        fs::remove(mark);
        const Outcome held = holding.wait();
        if (half)
            ASSERT_TRUE(waitReal([&] { return nodeServiceState("NODE1") == "1"; }));
        else
            EXPECT_EQ(held.exit, 0) << held.out << held.err;
    }

    const std::set<std::string> before = products("NODE1");
    struct NoFile {
        const char* label;
        const char* lock;
        void (*make)(const fs::path&);
    } noFiles[] = {
        {"run.lock a folder", "run.lock", [](const fs::path& f) { fs::create_directories(f); }},
        {"run.lock a link to nothing", "run.lock",
         [](const fs::path& f) { fs::create_symlink("gone", f); }},
        {"nodehalf.lock a folder", "nodehalf.lock",
         [](const fs::path& f) { fs::create_directories(f); }},
    };
    for (const NoFile& n : noFiles) {
        SCOPED_TRACE(n.label);
        fs::remove_all(locks / n.lock);
        n.make(locks / n.lock);
        const Outcome refused = mirel(repair);
        EXPECT_EQ(refused.exit, 1) << refused.out << refused.err;
        EXPECT_TRUE(refused.says(std::string("The lock C:\\ProgramData\\Calvory\\Mirel\\") +
                                 n.lock + " on NODE1 could not be opened: "))
            << refused.out;
        EXPECT_TRUE(
            refused.says("Remove it from NODE1, or make it a file the runs may read and "
                         "write, and start this run again."))
            << refused.out;
        EXPECT_FALSE(refused.says("successfully.")) << refused.out;
        EXPECT_EQ(refused.lastLine().find("0x00000000"), std::string::npos) << refused.out;
        EXPECT_EQ(products("NODE1"), before);
        EXPECT_FALSE(fs::exists(locks / "gone"));
        fs::remove_all(locks / n.lock);
    }
}
