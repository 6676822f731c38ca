// The configuration checker with the mail and database server plug-ins on a copy of the sample
// domain: the cluster pair CLUSA and CLUSB read from the domain's cluster files, the mail server
// checks on CLUSB's nodes and the database server checks on CLUSA's, as their golden tables say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/program_folder_testing.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    std::uint32_t exit = 0xFFFFFFFF;
    std::string out;
};

// A built program on the domain given, its output captured.
ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& domain) {
    std::vector<std::wstring> argv = {plat::fromUtf8(program.string())};
    for (const auto& a : args) argv.push_back(plat::fromUtf8(a));
    plat::SpawnOptions options;
    options.captureStdout = true;
    options.environment = {{"MIREL_SIM_ROOT", domain.string()},
                           {"MIREL_SIM_NODE", ""},
                           {"MIREL_PROGRAM_DIR", program.parent_path().string()}};
    plat::Process p;
    ProgramRun r;
    if (p.start(argv, options) != 0) return r;
    // A few minutes of real time at most, whatever the clock's scale: only a hang ends it.
    EXPECT_EQ(p.wait(std::uint32_t(180000 / plat::timeScale())), 0u) << program;
    r.exit = p.exitCode();
    r.out = p.output();
    return r;
}

std::string golden(const char* name) {
    std::ifstream in(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CheckHostMailDb : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = fs::temp_directory_path() /
               ("mirel-checkhost-maildb-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp_);
        domain_ = tmp_ / "dom";
        ASSERT_EQ(runProgram(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim",
                             {"init", domain_.string()}, tmp_)
                      .exit,
                  0u);
    }
    void TearDown() override { fs::remove_all(tmp_); }

    ProgramRun check(const std::string& nodes, const std::string& primary,
                     const std::string& group) {
        return runProgram(programfolder::linkedProgram(tmp_ / "media", "checkhost"),
                          {"--nodes", nodes, "--primary", primary, "--clusters", "CLUSA,CLUSB",
                           "--groups", group, "--out", (tmp_ / "results.xml").string()},
                          domain_);
    }

    fs::path tmp_, domain_;
};

}  // namespace

// CLUS4 has the POP3 service and an unsupported mail server build; the mail service groups of the
// two clusters have different virtual names, so both nodes of the secondary fail 47.
TEST_F(CheckHostMailDb, MailServerChecksOnTheSecondaryClustersNodes) {
    const ProgramRun run = check("CLUS3,CLUS4", "CLUS3", "MailServer");
    EXPECT_EQ(run.exit, 1u);
    EXPECT_EQ(run.out, golden("checkhost_mail.txt"));
}

// CLUS1 has the second listed database server, CLUS2 none; both are nodes of the primary, so the
// service group passes there; the quorum policy fails everywhere.
TEST_F(CheckHostMailDb, DatabaseServerChecksOnThePrimaryClustersNodes) {
    const ProgramRun run = check("CLUS1,CLUS2", "CLUS1", "DatabaseServer");
    EXPECT_EQ(run.exit, 1u);
    EXPECT_EQ(run.out, golden("checkhost_db.txt"));
}
