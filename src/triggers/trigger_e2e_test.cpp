// The built programs on a copy of the sample domain, as the cluster engine and a person run them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// The starting exit value stands for a program that could not be started, so a check for 0 fails
// in that case too.
struct ProgramRun {
    std::uint32_t exit = 0xFFFFFFFF;
    std::string out;
};

// Runs a program to its end with captured output. domain and node reach it through the
// environment, which is how one machine can act as different cluster nodes.
ProgramRun runProgram(const fs::path& program, std::vector<std::string> args,
                      const fs::path& domain, const std::string& node) {
    std::vector<std::wstring> argv = {plat::fromUtf8(program.string())};
    for (const auto& a : args) argv.push_back(plat::fromUtf8(a));
    plat::SpawnOptions options;
    options.captureStdout = true;
    options.environment = {
        {"MIREL_SIM_ROOT", domain.string()}, {"MIREL_SIM_NODE", node}, {"MIREL_PROGRAM_DIR", ""}};
    plat::Process p;
    ProgramRun r;
    if (p.start(argv, options) != 0) return r;
    // A minute of real time, whatever the clock's scale.
    EXPECT_EQ(p.wait(std::uint32_t(60000 / plat::timeScale())), 0u) << program;
    r.exit = p.exitCode();
    r.out = p.output();
    return r;
}

// The engine asks for CLUS1, but the group must end up on CLUS2, where its replication server
// runs. The result is checked three ways: exit code, cluster state and the order of log ids.
TEST(TriggerEndToEnd, EnqueueGroupFailsOverToTheReplicationServerOfTheSampleCluster) {
    // The process id keeps test runs going on at the same time out of each other's directories;
    // the removal below clears what an earlier process with the same id left.
    fs::path tmp = fs::temp_directory_path() / ("mirel-trigger-e2e-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::path domain = tmp / "dom";
    const fs::path mirelSim = fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim";
    ASSERT_EQ(runProgram(mirelSim, {"init", domain.string()}, tmp, "").exit, 0u);

    ProgramRun trigger = runProgram(fs::path(MIREL_TEST_MEDIA_DIR) / "nwtrigger",
                                    {"CLUS1", "PRD_ASCS", "FAILOVER"}, domain, "CLUS1");
    EXPECT_EQ(trigger.exit, 0u);

    ProgramRun show = runProgram(mirelSim, {"show-cluster", domain.string(), "CLUSA"}, domain, "");
    EXPECT_EQ(show.exit, 0u);
    EXPECT_NE(show.out.find("group PRD_ASCS: CLUS1 offline, CLUS2 online\n"), std::string::npos)
        << show.out;
    // The request names CLUS1 as the requester, showing that the trigger on that node moved the
    // group.
    EXPECT_NE(show.out.find("online PRD_ASCS on CLUS2 requested by CLUS1 at "), std::string::npos)
        << show.out;

    // Each line is read as date, time, severity and id; getline takes the rest, so spaces in the
    // message do no harm.
    std::ifstream log(domain / "nodes" / "CLUS1" / "state" / "cluster-engine.log");
    std::vector<int> ids;
    std::string date, time, sev, rest;
    int id = 0;
    while (log >> date >> time >> sev >> id && std::getline(log, rest)) ids.push_back(id);
    // The exact path: enqueue search (501xx) with an A resource found (50112), placement (503xx),
    // then 50014 for the failover. The ids 50010 to 50013 are absent because the requested system
    // was not used as a fallback.
    const std::vector<int> expected = {50001, 50004, 50005, 50101, 50104, 50106, 50109,
                                       50112, 50116, 50301, 50304, 50306, 50330, 50306,
                                       50309, 50312, 50315, 50316, 50319, 50320, 50327,
                                       50322, 50324, 50326, 50330, 50009, 50014, 50017};
    EXPECT_EQ(ids, expected);
    fs::remove_all(tmp);
}

}  // namespace
