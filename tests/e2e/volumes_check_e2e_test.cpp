// The volumes check from the configuration checker down to the nodes: checkhost on a copy of the
// sample domain runs probecore's check 40 on CLUS1 and CLUS2; its engine copies the installer
// folder to each node and starts the node service program through the node's service database,
// which loads volscout; the check reads each node's vm-discovery file back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "repository/check_option.h"
#include "support/program_folder_testing.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    std::uint32_t exit = 0xFFFFFFFF;
    std::string out;
};

// A built program with the domain and its program folder given, its output captured.
ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& domain, const fs::path& programDir = {}) {
    std::vector<std::wstring> argv = {plat::fromUtf8(program.string())};
    for (const auto& a : args) argv.push_back(plat::fromUtf8(a));
    plat::SpawnOptions options;
    options.captureStdout = true;
    options.environment = {{"MIREL_SIM_ROOT", domain.string()},
                           {"MIREL_SIM_NODE", ""},
                           {"MIREL_PROGRAM_DIR", programDir.string()}};
    plat::Process p;
    ProgramRun r;
    if (p.start(argv, options) != 0) return r;
    // Two minutes of real time, whatever the clock's scale.
    EXPECT_EQ(p.wait(std::uint32_t(120000 / plat::timeScale())), 0u) << program;
    r.exit = p.exitCode();
    r.out = p.output();
    return r;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(VolumesCheckEndToEnd, CheckhostRunsTheDiscoveryOnEachNode) {
    const fs::path tmp =
        fs::temp_directory_path() / ("mirel-checkhost-volumes-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    const fs::path domain = tmp / "dom";
    ASSERT_EQ(runProgram(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim",
                         {"init", domain.string()}, tmp)
                  .exit,
              0u);
    // The checker's folder: the staged installer folder entry by entry, so the plans and the
    // results the check writes beside the program stay out of the build's media.
    const fs::path program = tmp / "media";
    const fs::path checkhost = programfolder::linkedProgram(program, "checkhost");
    const fs::path results = tmp / "results.xml";
    const std::vector<std::string> args = {"--nodes", "CLUS1,CLUS2", "--groups", "System",
                                           "--ids",   "40",          "--out",    results.string()};
    auto verdicts = [](const std::string& out) {
        std::map<std::string, std::string> rows;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string node, id;
            words >> node >> id;
            if (id != "40") continue;
            rows[node] = line.find("  passed") != std::string::npos ? "passed" : "failed";
        }
        return rows;
    };

    ProgramRun run = runProgram(checkhost, args, domain, program);
    EXPECT_EQ(run.exit, 1u) << run.out;
    auto rows = verdicts(run.out);
    EXPECT_EQ(rows["CLUS1"], "passed") << run.out;
    EXPECT_EQ(rows["CLUS2"], "failed") << run.out;
    EXPECT_NE(run.out.find("Some volumes are not in healthy state!"), std::string::npos) << run.out;

    // Each node ran its half through its service database and wrote the file in its installer
    // folder, where the check read it.
    for (const char* node : {"CLUS1", "CLUS2"}) {
        SCOPED_TRACE(node);
        const fs::path dir = domain / "nodes" / node;
        EXPECT_NE(fileText(dir / "state" / "services.conf").find("daRuzozuvod"), std::string::npos);
        fs::path found;
        for (const auto& e : fs::recursive_directory_iterator(dir / "drives"))
            if (e.path().filename() == std::string(node) + "-vm-discovery.xml") found = e.path();
        ASSERT_FALSE(found.empty());
        EXPECT_TRUE(fs::exists(found.parent_path() / "volscout.so"));
    }
    DbKeyPtr written(
        KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(tmp.string())));
    ASSERT_TRUE(written);
    const std::wstring group =
        L"Hosts\\CLUS2\\System\\ChecksOptions\\VolumesHealth\\SubOptions\\ClusDG";
    ASSERT_NE(written->getKey(group), nullptr);
    EXPECT_EQ(asCheckOption(written->getKey(group)).getStatus(), 2);
    EXPECT_EQ(asCheckOption(written->getKey(group + L"\\LogVol")).getStatus(), 2);
    EXPECT_EQ(asCheckOption(written->getKey(group + L"\\AppVol")).getStatus(), 1);

    // The volume is healthy again: the next run passes on both nodes.
    const fs::path conf = domain / "nodes" / "CLUS2" / "state" / "volumes.conf";
    std::string c = fileText(conf);
    ASSERT_NE(c.rfind("state = 5"), std::string::npos);
    c.replace(c.rfind("state = 5"), 9, "state = 2");
    std::ofstream(conf) << c;
    run = runProgram(checkhost, args, domain, program);
    EXPECT_EQ(run.exit, 0u) << run.out;
    rows = verdicts(run.out);
    EXPECT_EQ(rows["CLUS1"], "passed") << run.out;
    EXPECT_EQ(rows["CLUS2"], "passed") << run.out;
    fs::remove_all(tmp);
}
