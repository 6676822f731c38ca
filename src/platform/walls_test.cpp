// The walls of a node's process: the variables that decide its domain, node, program folder,
// stand-in folders and clock scale stay what the process began with, whatever its code asks of
// the platform, and a child started for another node meets that node's access checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/system.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

std::optional<std::string> hostVariable(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

const char* const kWalls[] = {kEnvSimRoot,     kEnvSimNode,   kEnvProgramDir,
                              kEnvStandInDirs, kEnvTimeScale, "MIREL_EXIT_FD"};

std::wstring self() { return fromUtf8(fs::read_symlink("/proc/self/exe").string()); }

// Each wall set to another value or removed, in its own spelling and in lower case: refused,
// and the process's value as it was. Another variable still changes.
TEST(Walls, ThePlatformRefusesToChangeAWall) {
    SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    sim.node(L"NODE2");
    sim.currentNode(L"MASTER");
    ::setenv(kEnvStandInDirs, "/nowhere", 1);
    for (const char* wall : kWalls) {
        const auto before = hostVariable(wall);
        std::string lower(wall);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& name : {std::string(wall), lower})
            for (const wchar_t* value : {L"/", L"NODE2", L""}) {
                EXPECT_EQ(setEnvironmentVariable(fromUtf8(name), value), 5u) << name;
                EXPECT_EQ(hostVariable(wall), before) << name;
            }
    }
    EXPECT_EQ(currentNode(), L"MASTER");
    EXPECT_EQ(simRoot(), sim.root());
    EXPECT_EQ(setEnvironmentVariable(L"MIREL_WALLS_TEST", L"x"), 0u);
    EXPECT_EQ(environmentVariable(L"MIREL_WALLS_TEST"), L"x");
    EXPECT_EQ(setEnvironmentVariable(L"MIREL_WALLS_TEST", L""), 0u);
    ::unsetenv(kEnvStandInDirs);
}

// A process started for another node: refused where the node refuses the user, unknown or offline
// as its shares are; started where the user may reach it.
TEST(Walls, AProcessOfAnotherNodeMeetsItsAccessChecks) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"NODE2").refuseUser(L"CORP\\Administrator");
    sim.node(L"NODE3").offline();
    sim.node(L"NODE4");
    ASSERT_EQ(simUser(), L"CORP\\Administrator");
    const struct {
        const wchar_t* node;
        std::uint32_t rc;
    } cases[] = {{L"NODE2", 5}, {L"NODE3", 53}, {L"NOSUCH", 53}, {L"node4", 0}, {L"MASTER", 0}};
    for (const auto& c : cases) {
        Process p;
        SpawnOptions o;
        o.node = c.node;
        o.environment = {{"MIREL_TEST_EXIT_CODE", "0"}};
        EXPECT_EQ(p.start({self(), L"--gtest_filter=ExitCodeChild.Exits"}, o), c.rc)
            << toUtf8(c.node);
        if (c.rc == 0) {
            EXPECT_EQ(p.wait(), 0u);
            EXPECT_EQ(p.exitCode(), 0u);
        }
    }
}

// A process of a node (this binary, started in the domain) tries every wall on a child: through
// SpawnOptions.environment and through the platform's own call. The child reports what it began
// with.
TEST(Walls, AProcessOfANodeGivesItsChildrenTheWallsItBeganWith) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"NODE2").refuseUser(L"CORP\\Administrator");
    sim.currentNode(L"MASTER");
    Process p;
    SpawnOptions o;
    o.captureStdout = true;
    o.environment = {{kEnvStandInDirs, "/nowhere"}};
    ASSERT_EQ(p.start({self(), L"--gtest_filter=WallsChild.TriesEachWall"}, o), 0u);
    ASSERT_EQ(p.wait(), 0u);
    EXPECT_EQ(p.exitCode(), 0u) << p.output();
    const std::string expected = "walls: " + sim.root().string() + "|MASTER|" +
                                 fs::path(toUtf8(self())).parent_path().string() + "|/nowhere|\n";
    EXPECT_NE(p.output().find(expected), std::string::npos) << expected << "\n" << p.output();
}

TEST(WallsChild, TriesEachWall) {
    // This process began in the domain its parent made.
    ASSERT_TRUE(hostVariable(kEnvSimRoot));
    for (const char* wall : {kEnvSimRoot, kEnvSimNode, kEnvProgramDir, kEnvStandInDirs})
        EXPECT_EQ(setEnvironmentVariable(fromUtf8(wall), L"/"), 5u) << wall;
    Process child;
    SpawnOptions o;
    o.captureStdout = true;
    o.environment = {{kEnvSimRoot, ""},     {kEnvSimNode, "NODE2"},    {"mirel_sim_node", "NODE2"},
                     {kEnvProgramDir, "/"}, {kEnvStandInDirs, "/bin"}, {"MIREL_EXIT_FD", "1"}};
    ASSERT_EQ(child.start({self(), L"--gtest_filter=WallsChild.Reports"}, o), 0u);
    ASSERT_EQ(child.wait(), 0u);
    EXPECT_EQ(child.exitCode(), 0u);
    std::fputs(child.output().c_str(), stdout);
    // Nor does naming the node that refuses the user start a process of it.
    Process other;
    o.node = L"NODE2";
    o.environment.clear();
    EXPECT_EQ(other.start({self(), L"--gtest_filter=WallsChild.Reports"}, o), 5u);
}

TEST(WallsChild, Reports) {
    std::string line = "walls: ";
    for (const char* wall : {kEnvSimRoot, kEnvSimNode, kEnvProgramDir, kEnvStandInDirs})
        line += hostVariable(wall).value_or("") + "|";
    line += hostVariable("mirel_sim_node").value_or("");
    std::printf("%s\n", line.c_str());
    // The whole exit code still comes back through the platform's own descriptor.
    ExitProcess(0);
}

}  // namespace
