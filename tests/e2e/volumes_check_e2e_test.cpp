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

#include "e2e/check_host_testing.h"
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

using checkhost_testing::fileText;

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

    // A volume manager that refuses to start examined no volume: the node is not passed. A node
    // without any volume manager has nothing to check: it passes, with no group recorded.
    const std::string healthy = c;
    struct Row {
        const char* label;
        const char* volumesConf;  // null: no file
        std::uint32_t exit;
        const char* summary;
    } table[] = {
        {"the volume manager refuses to start", "fault.vm_init = 0x80070005\n", 1,
         "CLUS2  40       Volume health  failed  Volume health Status: Failed Reason: There was an "
         "internal error.\n"},
        {"no volume manager", nullptr, 0,
         "CLUS2  40       Volume health  passed  Volume health Status: Passed\n"},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.label);
        fs::remove(conf);
        if (r.volumesConf) std::ofstream(conf) << r.volumesConf << healthy;
        run = runProgram(
            checkhost,
            {"--nodes", "CLUS2", "--groups", "System", "--ids", "40", "--out", results.string()},
            domain, program);
        EXPECT_EQ(run.exit, r.exit) << run.out;
        EXPECT_NE(run.out.find(r.summary), std::string::npos) << run.out;
        DbKeyPtr saved(
            KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(tmp.string())));
        ASSERT_TRUE(saved);
        const std::wstring option = L"Hosts\\CLUS2\\System\\ChecksOptions\\VolumesHealth";
        ASSERT_NE(saved->getKey(option), nullptr);
        EXPECT_EQ(asCheckOption(saved->getKey(option)).getStatus(), r.exit == 0 ? 1 : 2);
        EXPECT_EQ(saved->getKey(option + L"\\SubOptions"), nullptr);
    }
    std::ofstream(conf) << healthy;

    // The discovery library named by the check is not there: the node half's discovery fails,
    // and the check says the node could not be checked, judging no volume.
    {
        const std::wstring folder = plat::fromUtf8(program.string());
        DbKeyPtr checks(KeyConverter().loadDbKeyFromXMLFile(L"Checks.xml", folder));
        ASSERT_TRUE(checks);
        DbKey* option = checks->getKey(L"System\\ChecksOptions\\VolumesHealth");
        ASSERT_NE(option, nullptr);
        option->setStringProperty(L"DiscoveryDLL", L"nothere.dll");
        fs::remove(program / "Checks.xml");  // the link to the build's media
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(checks.get(), L"Checks.xml", folder), 0u);
    }
    run = runProgram(
        checkhost,
        {"--nodes", "CLUS2", "--groups", "System", "--ids", "40", "--out", results.string()},
        domain, program);
    EXPECT_EQ(run.exit, 1u) << run.out;
    EXPECT_EQ(verdicts(run.out)["CLUS2"], "failed") << run.out;
    EXPECT_NE(run.out.find("Volume health Status: Failed Reason: There was an internal error."),
              std::string::npos)
        << run.out;
    written.reset(
        KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(tmp.string())));
    ASSERT_TRUE(written);
    const std::wstring option = L"Hosts\\CLUS2\\System\\ChecksOptions\\VolumesHealth";
    ASSERT_NE(written->getKey(option), nullptr);
    EXPECT_EQ(asCheckOption(written->getKey(option)).getStatus(), 2);
    EXPECT_EQ(written->getKey(option + L"\\SubOptions"), nullptr);
    fs::remove_all(tmp);
}

// The System and Cluster groups, the volumes check with them, over the sample nodes in two
// orders: the workstation (discovery refused) and an offline node first, then last. Each node's
// verdict and reason is the same in both: no node's run changes the facts another is judged by.
TEST(VolumesCheckEndToEnd, VerdictsDoNotDependOnTheOrderOfTheNodes) {
    const fs::path tmp =
        fs::temp_directory_path() / ("mirel-checkhost-orders-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    // node and id -> "passed|failed  summary"
    using Verdicts = std::map<std::string, std::string>;
    auto runIn = [&](const std::string& name, const std::string& nodes) {
        const fs::path domain = tmp / (name + "-dom");
        EXPECT_EQ(runProgram(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim",
                             {"init", domain.string()}, tmp)
                      .exit,
                  0u);
        const fs::path conf = domain / "nodes" / "NODE2" / "node.conf";
        std::string c = fileText(conf);
        c.replace(c.find("online = 1"), 10, "online = 0");
        std::ofstream(conf) << c;
        const fs::path program = tmp / (name + "-media");
        ProgramRun run = runProgram(programfolder::linkedProgram(program, "checkhost"),
                                    {"--nodes", nodes, "--primary", "NODE1", "--groups",
                                     "System,Cluster", "--out", (tmp / (name + ".xml")).string()},
                                    domain, program);
        EXPECT_EQ(run.exit, 1u) << run.out;
        // The rows under their heading.
        Verdicts verdicts;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string node, id;
            words >> node >> id;
            if (nodes.find(node) == std::string::npos || id.empty() ||
                id.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::size_t at = line.find("  passed");
            if (at == std::string::npos) at = line.find("  failed");
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) verdicts[node + " " + id] = line.substr(at + 2);
        }
        return verdicts;
    };
    const Verdicts first = runIn("first", "DESK1,NODE2,NODE1,CLUS1,CLUS2");
    const Verdicts last = runIn("last", "NODE1,CLUS1,CLUS2,DESK1,NODE2");
    EXPECT_GT(first.size(), 100u);
    for (const auto& [row, verdict] : first) {
        const auto other = last.find(row);
        ASSERT_NE(other, last.end()) << row;
        EXPECT_EQ(verdict, other->second) << row;
    }
    EXPECT_EQ(first.size(), last.size());

    // What the rows rest on: NODE1's and CLUS1's own facts, CLUS2's unhealthy volume, and for the
    // nodes without facts the internal error; NODE1, without this installer's products, has no
    // volume of them for the volumes check.
    auto starts = [&](const std::string& row, const std::string& text) {
        const auto found = first.find(row);
        ASSERT_NE(found, first.end()) << row;
        EXPECT_EQ(found->second.rfind(text, 0), 0u) << row << ": " << found->second;
    };
    for (const char* id : {"15", "16", "29"}) starts(std::string("NODE1 ") + id, "passed");
    starts("CLUS1 28", "passed");
    starts("CLUS1 40", "passed");
    starts("CLUS2 40", "failed  Volume health Status: Failed Reason: Some volumes are not in");
    auto text = [&](const std::string& row) {
        const auto found = first.find(row);
        return found == first.end() ? std::string() : found->second;
    };
    const std::string internal = "There was an internal error.";
    for (const char* node : {"DESK1", "NODE2"})
        for (const char* id : {"15", "16", "28", "29", "40", "48"}) {
            const std::string row = std::string(node) + " " + id;
            starts(row, "failed");
            EXPECT_NE(text(row).find(internal), std::string::npos) << row << ": " << text(row);
        }
    // No installer folder known on NODE1: no volume manager of this installer to judge.
    starts("NODE1 40", "passed");
    fs::remove_all(tmp);
}
