// The checker host: its arguments, the repository it builds for a run, the plug-ins it loads and
// what it reports, on a copy of the sample domain with the staged media.
#include "hosts/checker/checker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "discovery/discovery_testing.h"
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/text_testing.h"
#include "repository/check.h"
#include "repository/check_option.h"
#include "repository/cluster_dr.h"
#include "repository/component.h"
#include "repository/solution.h"
#include "support/program_folder_testing.h"

namespace {

namespace fs = std::filesystem;

using Ids = std::vector<std::int32_t>;
using Names = std::vector<std::wstring>;

TEST(CheckerArguments, ReadTheRunOrNameWhatIsWrong) {
    struct Case {
        const char* label;
        Names args;
        int rc;
        const wchar_t* error;  // a part of the reason
    } cases[] = {
        {"nothing", {}, 2, L"--nodes names no node"},
        {"an empty node list", {L"--nodes", L" , "}, 2, L"--nodes names no node"},
        {"unknown argument", {L"--nodes", L"A", L"--fast"}, 2, L"Unknown argument '--fast'"},
        {"missing value", {L"--nodes", L"A", L"--ids"}, 2, L"--ids needs a value"},
        {"the next option where a value belongs",
         {L"--nodes", L"--ids", L"16"},
         2,
         L"--nodes needs a value."},
        {"an id that is no number", {L"--nodes", L"A", L"--ids", L"21,2x"}, 2, L"'2x' is not"},
        {"no ids", {L"--nodes", L"A", L"--ids", L","}, 2, L"--ids names no CheckID"},
        {"no solution",
         {L"--nodes", L"A", L"--solution", L","},
         2,
         L"--solution names no solution"},
        {"no option", {L"--nodes", L"A", L"--options", L""}, 2, L"--options names no solution"},
        {"no cluster", {L"--nodes", L"A", L"--clusters", L","}, 2, L"--clusters names no cluster"},
        {"a primary cluster not among them",
         {L"--nodes", L"A", L"--clusters", L"C1,C2", L"--primary-cluster", L"C3"},
         2,
         L"The primary cluster 'C3' is not among the clusters."},
        {"a primary cluster without clusters",
         {L"--nodes", L"A", L"--primary-cluster", L"C1"},
         2,
         L"The primary cluster 'C1' is not among"},
        // Refused values are named folded: no line of their own, no terminal sequence.
        {"a primary cluster holding a line",
         {L"--nodes", L"A", L"--clusters", L"CLUSA", L"--primary-cluster",
          L"CLUSA\ncheckhost: every check passed."},
         2,
         L"The primary cluster 'CLUSA checkhost: every check passed.' is not among"},
        {"an id holding an escape",
         {L"--nodes", L"A", L"--ids", L"16\x1b[2J"},
         2,
         L"'16 [2J' is not a CheckID."},
        {"an unknown option holding a line",
         {L"--nodes", L"A", L"--x\r\nchecked\x85ok"},
         2,
         L"Unknown argument '--x checked ok'."},
        {"all of it",
         {L"--nodes", L"a, B", L"--primary", L"B", L"--groups", L"System", L"--ids", L"21,34",
          L"--out", L"r.xml"},
         0,
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CheckerOptions options;
        std::wstring error;
        EXPECT_EQ(parseCheckerArguments(c.args, options, error), c.rc);
        EXPECT_NE(error.find(c.error), std::wstring::npos) << plat::toUtf8(error);
        if (c.rc != 0) {
            EXPECT_NE(error.find(L"usage: checkhost --nodes"), std::wstring::npos);
            // The reason is one line, the usage another.
            EXPECT_EQ(std::count(error.begin(), error.end(), L'\n'), 1) << plat::toUtf8(error);
            EXPECT_EQ(std::count_if(
                          error.begin(), error.end(),
                          [](wchar_t ch) { return ch != L'\n' && plat::isControlOrLineEnd(ch); }),
                      0);
        }
    }
    CheckerOptions options;
    std::wstring error;
    ASSERT_EQ(parseCheckerArguments(
                  {L"--nodes", L"a,B,A", L"--primary", L"B", L"--groups", L"System,Cluster,system",
                   L"--ids", L"21, 34", L"--out", L"r.xml", L"--clusters", L"C1,c2,C2",
                   L"--primary-cluster", L"C2", L"--options", L"o1"},
                  options, error),
              0);
    EXPECT_EQ(options.clusters, (Names{L"C1", L"c2"}));
    EXPECT_EQ(options.primaryCluster, L"C2");
    EXPECT_EQ(options.options, (Names{L"o1"}));
    EXPECT_EQ(options.nodes, (Names{L"a", L"B"}));
    EXPECT_EQ(options.primary, L"B");
    EXPECT_EQ(options.groups, (Names{L"System", L"Cluster"}));
    EXPECT_EQ(options.ids, (Ids{21, 34}));
    EXPECT_EQ(options.out, L"r.xml");
}

// The installer folder of a run: the staged media's files, and Checks.xml as a test changes it.
class Checker : public discovery_testing::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        useSampleDomain();
        const fs::path media = MIREL_TEST_MEDIA_DIR;
        for (const char* name : {"productInformation.xml", "probecore.so", "enu", "SCL.xml"})
            fs::create_symlink(media / name, programDir_ / name);
        checks([](DbKey&) {});
    }

    // Checks.xml of the installer folder: the staged one, changed by edit.
    void checks(const std::function<void(DbKey&)>& edit) {
        DbKeyPtr tree(KeyConverter().loadDbKeyFromXMLFile(L"Checks.xml",
                                                          plat::fromUtf8(MIREL_TEST_MEDIA_DIR)));
        ASSERT_TRUE(tree);
        edit(*tree);
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(tree.get(), L"Checks.xml", programFolder()),
                  0u);
    }
    void takeOffline(const char* node) {
        const fs::path conf = sim_.root() / "nodes" / node / "node.conf";
        std::string c = text(conf);
        c.replace(c.find("online = 1"), 10, "online = 0");
        std::ofstream(conf) << c;
    }
    void selectUpgrade() {
        checks([](DbKey& t) {
            t.getKey(L"System\\ChecksOptions\\Upgrade")->setIntProperty(L"IsSelected", 1);
        });
    }
    static std::string text(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A results file the run writes itself, in its program's folder (the command line's --out
    // is the checker's main's to hand over).
    std::wstring out(const char* name = "results.xml") const {
        return plat::fromUtf8((programDir_ / name).string());
    }
    static CheckerOptions options(Names nodes, Names groups, Ids ids, std::wstring out = L"") {
        CheckerOptions o;
        o.nodes = std::move(nodes);
        o.groups = std::move(groups);
        o.ids = std::move(ids);
        o.out = std::move(out);
        return o;
    }
};

TEST_F(Checker, BadInputEndsTheRunWithTheReason) {
    const fs::path desk = sim_.root() / "nodes" / "DESK1" / "node.conf";
    const std::wstring deskUnread = L"'DESK1' could not be read: " + plat::fromUtf8(desk.string());
    struct Case {
        const char* label;
        CheckerOptions options;
        std::function<void()> arrange;
        const wchar_t* error;
    } cases[] = {
        {"unknown node", options({L"FRESH1", L"Nope"}, {}, {}), nullptr,
         L"'Nope' is not a computer of the network."},
        // A computer whose file cannot be read is named by that file (its folder is there).
        {"a node.conf that breaks its format", options({L"FRESH1", L"DESK1"}, {}, {}),
         [&] { std::ofstream(desk, std::ios::app) << "[[[broken\n"; }, deskUnread.c_str()},
        {"primary not among the nodes",
         [] {
             CheckerOptions o = options({L"FRESH1"}, {}, {});
             o.primary = L"DESK1";
             return o;
         }(),
         nullptr, L"The primary host 'DESK1' is not among the nodes."},
        {"unknown group", options({L"FRESH1"}, {L"System", L"Storage"}, {}), nullptr,
         L"Checks.xml has no check group 'Storage'."},
        {"no product description", options({L"FRESH1"}, {}, {}),
         [this] { fs::remove(programDir_ / "productInformation.xml"); },
         L"productInformation.xml in"},
        {"no check definitions", options({L"FRESH1"}, {}, {}),
         [this] { fs::remove(programDir_ / "Checks.xml"); }, L"Checks.xml in"},
        {"a plug-in that is not there", options({L"FRESH1"}, {L"MailServer"}, {}), nullptr,
         L"probemail.dll could not be loaded (126)."},
        {"a plug-in name that leaves the folder", options({L"FRESH1"}, {L"System"}, {}),
         [this] {
             checks([](DbKey& t) {
                 t.getKey(L"System")->setStringProperty(L"RptDllName", L"..\\probecore.dll");
             });
         },
         L"The check plug-in name '..\\probecore.dll' is not a file name."},
        {"unknown solution",
         [] {
             CheckerOptions o = options({L"FRESH1"}, {L"System"}, {16});
             o.solutions = {L"zelt.soln.nope"};
             return o;
         }(),
         nullptr, L"The product description has no solution 'zelt.soln.nope'."},
        {"unknown cluster",
         [] {
             CheckerOptions o = options({L"CLUS1"}, {L"Cluster"}, {54});
             o.clusters = {L"CLUSA", L"CLUSZ"};
             return o;
         }(),
         nullptr, L"The cluster 'CLUSZ' could not be read: no cluster CLUSZ"},
        {"a cluster file that breaks its format",
         [] {
             CheckerOptions o = options({L"CLUS1"}, {L"Cluster"}, {54});
             o.clusters = {L"CLUSA"};
             return o;
         }(),
         [this] {
             std::ofstream(sim_.root() / "clusters" / "CLUSA.conf", std::ios::app)
                 << "[attribute]\n";
         },
         L"The cluster 'CLUSA' could not be read: "},
        {"results that cannot be written",
         options({L"FRESH1"}, {L"System"}, {34}, out("missing/results.xml")), nullptr,
         L"The results could not be written to"},
        // A value is named as a row shows it: no line of its own, nothing reordered.
        {"a node name with a line end and a reordering mark",
         options({L"FRESH1", L"A\ncheckhost: all\x202E passed"}, {}, {}), nullptr,
         L"'A checkhost: all\xFFFD passed' is not a computer of the network."},
        {"a group name with a next-line and a line separator",
         options({L"FRESH1"}, {L"Sys\x0085tem\x2028x"}, {}), nullptr,
         L"Checks.xml has no check group 'Sys tem x'."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.arrange) c.arrange();
        CheckerRun run(c.options);
        EXPECT_EQ(run.run(), kCheckerBadInput);
        EXPECT_NE(run.error().find(c.error), std::wstring::npos) << plat::toUtf8(run.error());
        // The next case starts from the staged files again.
        fs::remove(programDir_ / "productInformation.xml");
        fs::create_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / "productInformation.xml",
                           programDir_ / "productInformation.xml");
        checks([](DbKey&) {});
    }
}

TEST_F(Checker, RunRecordsTheNodesDiscoversThemAndRunsTheChecks) {
    selectUpgrade();
    // The sample's workstation keeps the domain's administrators out; let them in to discover it.
    fs::remove(sim_.root() / "nodes" / "DESK1" / "security.conf");
    CheckerOptions o = options({L"fresh1", L"DESK1"}, {L"system"}, {34}, out());
    o.primary = L"desk1";
    CheckerRun run(o);
    ASSERT_EQ(run.run(), kCheckerAllPassed) << plat::toUtf8(run.error());

    ASSERT_EQ(run.rows().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const CheckRow& row = run.rows()[i];
        EXPECT_EQ(row.node, i == 0 ? L"FRESH1" : L"DESK1");
        EXPECT_EQ(row.checkId, 34);
        EXPECT_EQ(row.title, L"Upgrade analysis");
        EXPECT_TRUE(row.passed);
        EXPECT_EQ(row.text, L"");
    }
    EXPECT_TRUE(run.notes().empty());

    // The user's input of a configuration check, the engine's node objects and fresh facts.
    MirelRepository& repo = *run.repository();
    EXPECT_EQ(repo.getUserInput().getInstallMode(), 9);
    std::wstring domain;
    ASSERT_EQ(repo.getKey(L"UserInput\\Hosts\\FRESH1")->getStringProperty(L"Domain", domain), 0u);
    EXPECT_EQ(domain, L"CORP");
    std::wstring primary;
    repo.getUserInput().getPrimaryHost(primary);
    EXPECT_EQ(primary, L"DESK1");
    for (const wchar_t* node : {L"FRESH1", L"DESK1"}) {
        auto* object = dynamic_cast<zrNode*>(repo.getKey(std::wstring(L"Hosts\\") + node));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->IsSelected(), 1);
        EXPECT_EQ(object->GetDomainName(), L"CORP");
        // Services are discovered only in a configuration check.
        EXPECT_NE(repo.getKey(std::wstring(L"Discovery\\WORKGROUP\\") + node + L"\\Services"),
                  nullptr);
    }

    // Results: a copy of each chosen group per node, written as key-tree XML.
    DbKeyPtr results(
        KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(programDir_.string())));
    ASSERT_TRUE(results);
    EXPECT_NE(results->getKey(L"Hosts\\DESK1\\System\\ChecksOptions\\Upgrade"), nullptr);
    EXPECT_EQ(results->getKey(L"Hosts\\DESK1\\Cluster"), nullptr);
}

TEST_F(Checker, DefaultsTakeTheSelectedGroupsAndEveryIdAndNoteFailedDiscovery) {
    selectUpgrade();
    takeOffline("FRESH1");

    CheckerRun run(options({L"FRESH1"}, {}, {}));
    ASSERT_EQ(run.run(), kCheckerSomeFailed) << plat::toUtf8(run.error());
    ASSERT_FALSE(run.notes().empty());
    EXPECT_NE(run.notes()[0].find(L"Discovery of FRESH1 failed (0xC008000E)"), std::wstring::npos)
        << plat::toUtf8(run.notes()[0]);
    // Every selected check of the groups still runs on the node; each row that could not tell
    // is noted with the read that failed, on which node.
    std::map<std::int32_t, bool> passed;
    std::wstring notes;
    for (const std::wstring& n : run.notes()) notes += n + L"\n";
    EXPECT_EQ(notes.find(L"kept no cause"), std::wstring::npos) << plat::toUtf8(notes);
    for (const CheckRow& row : run.rows()) {
        passed[row.checkId] = row.passed;
        if (row.text.find(L"internal error") != std::wstring::npos) {
            EXPECT_NE(notes.find(L"Check " + std::to_wstring(row.checkId) +
                                 L" on FRESH1 could not tell: "),
                      std::wstring::npos)
                << row.checkId << "\n"
                << plat::toUtf8(notes);
        }
    }
    EXPECT_NE(notes.find(L"Check 15 on FRESH1 could not tell: The node has no discovered facts "
                         L"(0xC008000E): its discovery failed.\n"),
              std::wstring::npos)
        << plat::toUtf8(notes);
    EXPECT_EQ(passed.count(21), 1u);
    EXPECT_FALSE(passed[15]);  // no facts to judge the system by
    EXPECT_TRUE(passed[34]);
    const DbKey* host = run.repository()->getKey(L"Results\\Hosts\\FRESH1");
    Names groups;
    for (const DbKey* g : host->children()) groups.push_back(g->getName());
    EXPECT_EQ(groups, (Names{L"System", L"Cluster"}));
    // Written beside the program when no file is named.
    EXPECT_TRUE(fs::exists(programDir_ / "results.xml"));
}

// Ids that no check answers: nobody's, another plug-in's, an unselected one. The run names them
// and ends as bad input, keeping the rows of the checks that did run.
TEST_F(Checker, NamesTheRequestedIdsThatRanNowhere) {
    struct Case {
        Ids ids;
        const wchar_t* named;
        std::size_t rows;
    } cases[] = {
        {{99}, L"CheckID(s) 99:", 0},
        {{22, 99, 22}, L"CheckID(s) 22, 99:", 0},  // 22 is the mail plug-in's
        {{34, 16}, L"CheckID(s) 34:", 1},          // the sample leaves 34 out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        CheckerRun run(options({L"FRESH1"}, {L"System"}, c.ids, out()));
        EXPECT_EQ(run.run(), kCheckerBadInput);
        EXPECT_NE(run.error().find(c.named), std::wstring::npos) << plat::toUtf8(run.error());
        EXPECT_EQ(run.rows().size(), c.rows);
    }
}

TEST_F(Checker, SolutionsGiveTheDiskSpaceCheckItsNeed) {
    CheckerOptions o = options({L"FRESH1"}, {L"System"}, {16});
    CheckerRun plain(o);
    ASSERT_EQ(plain.run(), kCheckerAllPassed) << plat::toUtf8(plain.error());
    const auto value = [](CheckerRun& run) {
        const DbKey* host = run.repository()->getKey(L"Results\\Hosts\\FRESH1");
        return asCheckOption(run.repository()->getCheckOption(16, host)).getValue();
    };
    EXPECT_EQ(value(plain), L"1000");  // as Checks.xml has it

    o.solutions = {L"zelt.soln.vod.server"};
    o.out = out("sized.xml");
    CheckerRun sized(o);
    (void)sized.run();
    ASSERT_EQ(sized.error(), L"");
    const auto solution = asSolution(sized.repository()->getSolution(L"zelt.soln.vod.server"));
    EXPECT_TRUE(solution.isSelected());
    std::int64_t need = solution.getCacheSpaceRequired();
    for (DbKey* c : solution.getComponents())
        if (asComponent(c).isSelected()) need += asComponent(c).getDiskSpaceRequired();
    EXPECT_GT(need, 0);
    EXPECT_EQ(value(sized), std::to_wstring(need));
}

// The clusters named are described under Clusters, the selection is written where the cluster
// service check reads it, and each node's environment items carry the node's own values.
TEST_F(Checker, ClustersSelectionAndEnvironmentOfTheNodes) {
    CheckerOptions o = options({L"CLUS1", L"CLUS4"}, {L"Cluster"}, {30, 36});
    o.primary = L"CLUS1";
    o.clusters = {L"CLUSA", L"clusb"};
    o.primaryCluster = L"CLUSB";
    o.solutions = {L"zelt.soln.zizod.server"};
    o.options = {L"zelt.soln.opt.mscs"};
    CheckerRun run(o);
    ASSERT_EQ(run.run(), kCheckerSomeFailed) << plat::toUtf8(run.error());
    MirelRepository& repo = *run.repository();

    const std::vector<DbKey*> clusters = repo.getClusters();
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(asClusterDR(clusters[0]).getName(), L"CLUSA");
    EXPECT_FALSE(asClusterDR(clusters[0]).isPrimary());
    EXPECT_TRUE(asClusterDR(clusters[1]).isPrimary());
    EXPECT_EQ(asClusterDR(clusters[1]).getSystems(), (Names{L"CLUS3", L"CLUS4"}));
    EXPECT_EQ(asClusterDR(clusters[1]).getPassword(), L"");
    EXPECT_NE(asClusterDR(clusters[0]).getResourceType(L"IP"), nullptr);
    EXPECT_EQ(asClusterDR(clusters[1]).getResourceType(L"IP"), nullptr);
    EXPECT_TRUE(asClusterDR(clusters[0]).hasMultiEntryClusterList(L"PRD_ASCS"));
    EXPECT_NE(clusters[0]->getKey(L"Attributes\\SecureClus"), nullptr);
    EXPECT_EQ(clusters[1]->getKey(L"Attributes\\SecureClus"), nullptr);

    EXPECT_TRUE(repo.getKey(L"UserInput\\Solutions")->hasProperty(L"zelt.soln.zizod.server"));
    EXPECT_TRUE(
        repo.getKey(L"UserInput\\Solutions\\SolutionOptions")->hasProperty(L"zelt.soln.opt.mscs"));

    // The HA solution cannot go where the operating system's cluster service is installed.
    ASSERT_EQ(run.rows().size(), 4u);
    for (const CheckRow& row : run.rows())
        if (row.checkId == 30) {
            EXPECT_EQ(row.passed, row.node == L"CLUS1") << plat::toUtf8(row.node);
            if (row.node == L"CLUS4") {
                EXPECT_EQ(row.text,
                          L"MSCS is installed but not running.Cannot install ZIZ OD onto a "
                          L"MSCS computer");
            }
        }
    const auto env = [&](const wchar_t* node, const wchar_t* item) {
        DbKey* option =
            repo.getCheckOption(36, repo.getKey(std::wstring(L"Results\\Hosts\\") + node));
        return asCheckOption(option->getKey(std::wstring(L"SubOptions\\") + item)).getValue();
    };
    EXPECT_EQ(env(L"CLUS4", L"RuloHome"), L"C:\\Program Files\\Calvory\\Cluster Server");
    EXPECT_EQ(env(L"CLUS1", L"Path"), L"");  // not a variable of the node
}

// A node whose facts were never read, next to a primary host with the variable set and one
// without it: no comparison with empty values, the internal error in every case.
TEST_F(Checker, EnvironmentOfAnUnreadNodeIsAnInternalError) {
    takeOffline("NODE2");
    for (const wchar_t* unread : {L"NODE2", L"DESK1"})
        for (const wchar_t* primary : {L"CLUS1", L"NODE1"}) {
            SCOPED_TRACE(plat::toUtf8(std::wstring(unread) + L" against " + primary));
            CheckerOptions o = options({primary, unread}, {L"Cluster"}, {36});
            o.primary = primary;
            CheckerRun run(o);
            ASSERT_EQ(run.run(), kCheckerSomeFailed) << plat::toUtf8(run.error());
            ASSERT_EQ(run.rows().size(), 2u);
            EXPECT_TRUE(run.rows()[0].passed) << plat::toUtf8(run.rows()[0].text);
            const CheckRow& row = run.rows()[1];
            EXPECT_EQ(row.node, unread);
            EXPECT_FALSE(row.passed);
            EXPECT_EQ(row.text, L"There was an internal error.");
            // Only the primary host's value was recorded.
            const auto value = [&](const wchar_t* node) {
                const DbKey* host =
                    run.repository()->getKey(std::wstring(L"Results\\Hosts\\") + node);
                return asCheckOption(run.repository()->getCheckOption(36, host)->getKey(
                                         L"SubOptions\\RuloHome"))
                    .getValue();
            };
            EXPECT_EQ(value(primary).empty(), std::wstring(primary) == L"NODE1");
            EXPECT_EQ(value(unread), L"");
        }
}

// The analysis check passes only a node the analysis accepted: a run without solutions judges
// nothing, and an offline node cannot be judged; every failure says why.
TEST_F(Checker, AnalysisPassesOnlyWhatItJudged) {
    takeOffline("NODE2");
    struct Case {
        const wchar_t* node;
        bool solution;
        const wchar_t* text;  // its start
    } cases[] = {
        {L"NODE2", false, L"Not judged: the installation analysis judges"},
        {L"NODE2", true, L"There was an internal error."},
        {L"FRESH1", false, L"Not judged: the installation analysis judges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.node) + (c.solution ? " with a solution" : ""));
        CheckerOptions o = options({c.node}, {L"System"}, {21});
        if (c.solution) o.solutions = {L"zelt.soln.vod.server"};
        CheckerRun run(o);
        ASSERT_EQ(run.run(), kCheckerSomeFailed) << plat::toUtf8(run.error());
        ASSERT_EQ(run.rows().size(), 1u);
        EXPECT_FALSE(run.rows()[0].passed);
        EXPECT_TRUE(run.rows()[0].text.starts_with(c.text)) << plat::toUtf8(run.rows()[0].text);
    }
}

// Every class of character in each text of a row: what the one rule names folds into a blank, so
// the table keeps one line per row; anything else stays as it came.
TEST(CheckerRows, EveryControlCharacterOrLineEndFoldsAndNothingElse) {
    for (const texttest::CharacterClass& c : texttest::characterClasses()) {
        SCOPED_TRACE(c.label);
        const std::wstring text = c.text(), kept = c.lineEnd ? L" " : text;
        const std::wstring table = formatCheckRows(
            {{L"N" + text + L"1", 31, L"Run" + text + L"time", true, L"6.0" + text + L"A"}});
        EXPECT_EQ(std::count(table.begin(), table.end(), L'\n'), 2) << plat::toUtf8(table);
        EXPECT_EQ(std::count_if(table.begin(), table.end(), plat::isControlOrLineEnd), 2);
        const std::wstring row = table.substr(table.find(L'\n') + 1);
        EXPECT_EQ(row.rfind(L"N" + kept + L"1 ", 0), 0u) << plat::toUtf8(row);
        EXPECT_NE(row.find(L"  Run" + kept + L"time  passed  6.0" + kept + L"A\n"),
                  std::wstring::npos)
            << plat::toUtf8(row);
    }
}

TEST(CheckerRows, LineUpUnderTheirHeading) {
    std::vector<CheckRow> rows = {{L"FRESH1", 21, L"Installation analysis", true, L""},
                                  {L"DESK1", 34, L"Upgrade", false, L"why\r\n\r\nnot\n"}};
    EXPECT_EQ(formatCheckRows(rows),
              L"Node    CheckID  Title                  Result  Summary\n"
              L"FRESH1  21       Installation analysis  passed\n"
              L"DESK1   34       Upgrade                failed  why not\n");
    // Every control character and separator folds, so no text starts a row of its own.
    rows = {{L"N1", 31, L"Runtime", true,
             L"6.0\x0b"
             L"A\x0c"
             L"B\x85"
             L"C\x2028"
             L"D\x2029"
             L"E\t"
             L"F\x1b"
             L"G\x7f"}};
    EXPECT_EQ(formatCheckRows(rows),
              L"Node  CheckID  Title    Result  Summary\n"
              L"N1    31       Runtime  passed  6.0 A B C D E F G\n");
}

// A character that reorders what a terminal shows after it, and a code unit that is no character
// (it would leave the table as invalid UTF-8), show as U+FFFD in a row; the rest stays.
TEST(CheckerRows, ShowReorderingAndBrokenCharactersAsReplacements) {
    std::wstring text = L"1.6";
    for (wchar_t c : {wchar_t(0x202E), wchar_t(0x202A), wchar_t(0x2066), wchar_t(0x200F),
                      wchar_t(0x061C), wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000)})
        text += c;
    text += L"\x00e9\x4e2d\x1F600";  // characters a row keeps
    const std::vector<CheckRow> rows = {{L"N1", 31, L"Runtime\x202E", true, text}};
    EXPECT_EQ(formatCheckRows(rows),
              L"Node  CheckID  Title     Result  Summary\n"
              L"N1    31       Runtime\xFFFD  passed  1.6\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"
              L"\xFFFD\x00e9\x4e2d\x1F600\n");
}

}  // namespace

namespace {

struct ProgramRun {
    std::uint32_t exit = 0xFFFFFFFF;
    std::string out;
};

// A built program with the domain and node given, its output captured: standard output, or both
// standard output and error when a file to collect them in is given.
ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& domain, const fs::path& both = {}) {
    std::vector<std::wstring> argv = {plat::fromUtf8(program.string())};
    for (const auto& a : args) argv.push_back(plat::fromUtf8(a));
    plat::SpawnOptions options;
    const int file =
        both.empty() ? -1 : ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.captureStdout = file < 0;
    options.stdOutput = file;
    options.environment = {{"MIREL_SIM_ROOT", domain.string()},
                           {"MIREL_SIM_NODE", ""},
                           {"MIREL_PROGRAM_DIR", program.parent_path().string()}};
    plat::Process p;
    ProgramRun r;
    const bool started = p.start(argv, options) == 0;
    if (file >= 0) ::close(file);
    if (!started) return r;
    // A minute of real time, whatever the clock's scale.
    EXPECT_EQ(p.wait(std::uint32_t(60000 / plat::timeScale())), 0u) << program;
    r.exit = p.exitCode();
    if (both.empty()) {
        r.out = p.output();
    } else {
        std::ifstream in(both);
        std::stringstream text;
        text << in.rdbuf();
        r.out = text.str();
    }
    return r;
}

// A folder of this process's own (tmp) with a fresh copy of the sample domain in tmp/dom.
bool freshSampleDomain(const std::string& name, fs::path& tmp, fs::path& domain) {
    tmp = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    domain = tmp / "dom";
    return runProgram(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim",
                      {"init", domain.string()}, tmp)
               .exit == 0u;
}

}  // namespace

TEST(CheckHostProgram, RunsTheAnalysisChecksOnACopyOfTheSampleDomain) {
    fs::path tmp, domain;
    ASSERT_TRUE(freshSampleDomain("mirel-checkhost", tmp, domain));
    const fs::path results = tmp / "results.xml";
    ProgramRun run = runProgram(
        programfolder::linkedProgram(tmp / "media", "checkhost"),
        {"--nodes", "FRESH1,DESK1", "--groups", "System", "--ids", "21", "--out", results.string()},
        domain);
    EXPECT_EQ(run.exit, 1u) << run.out;
    // A configuration check (install mode 9) asks the installer's analysis no install question:
    // the check says so, and passes no node it did not judge.
    const std::string notJudged =
        "Not judged: the installation analysis judges a computer for an installation, an "
        "upgrade, an add or remove, a repair or an uninstallation, and this run (install mode 9) "
        "asks for none of them.\n";
    EXPECT_EQ(run.out,
              "Node    CheckID  Title                  Result  Summary\n"
              "FRESH1  21       Installation analysis  failed  " +
                  notJudged + "DESK1   21       Installation analysis  failed  " + notJudged);
    // The discovery's result went beside the program it ran as, not into the build's media.
    EXPECT_TRUE(fs::is_regular_file(tmp / "media" / "discovery_result.xml"));
    DbKeyPtr written(
        KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(tmp.string())));
    ASSERT_TRUE(written);
    EXPECT_NE(written->getKey(L"Hosts\\FRESH1\\System\\ChecksOptions\\Analysis"), nullptr);
    EXPECT_NE(written->getKey(L"Hosts\\DESK1\\System\\ChecksOptions\\Analysis"), nullptr);

    // A node the network does not know is bad input; so is a run without nodes.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--nodes", "FRESH1,NOPE"}, std::vector<std::string>{}}) {
        run = runProgram(programfolder::linkedProgram(tmp / "media", "checkhost"), args, domain);
        EXPECT_EQ(run.exit, 2u);
        EXPECT_EQ(run.out, "");
    }

    // With the solution to install, the analysis judges FRESH1 fit, and DESK1, discoverable once
    // its administrators are let in, unfit for its operating system.
    fs::remove(domain / "nodes" / "DESK1" / "security.conf");
    run = runProgram(programfolder::linkedProgram(tmp / "media", "checkhost"),
                     {"--nodes", "FRESH1,DESK1", "--groups", "System", "--ids", "21", "--solution",
                      "zelt.soln.vod.server", "--out", results.string()},
                     domain);
    EXPECT_EQ(run.exit, 1u) << run.out;
    EXPECT_NE(run.out.find("FRESH1  21       Installation analysis  passed"), std::string::npos)
        << run.out;
    const std::size_t desk = run.out.find("DESK1   21       Installation analysis  failed");
    ASSERT_NE(desk, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Operating system not supported.", desk), std::string::npos) << run.out;
    fs::remove_all(tmp);
}

// What the program prints says exactly what it ran: a row is one line whatever its summary holds,
// a group named twice runs once, an option followed by the next one has no value, and a path is
// named as it was given. Standard output and error together, in order.
TEST(CheckHostProgram, SaysExactlyWhatItRan) {
    fs::path tmp, domain;
    ASSERT_TRUE(freshSampleDomain("mirel-checkhost-said", tmp, domain));
    // FRESH1's drives hold 1 MB each: the disk space check's summary spans several lines.
    const fs::path facts = domain / "nodes" / "FRESH1" / "facts.conf";
    {
        std::ifstream in(facts);
        std::string text;
        for (std::string line; std::getline(in, line);)
            text += (line.rfind("FreeSpace = ", 0) == 0 ? "FreeSpace = 1048576" : line) + "\n";
        in.close();
        std::ofstream(facts) << text;
    }
    const fs::path program = programfolder::linkedProgram(tmp / "media", "checkhost");
    const std::string out = (tmp / "r.xml").string();
    const std::string nowhere = (tmp / "missing" / "r.xml").string();
    struct Row {
        const char* label;
        std::vector<std::string> args;
        std::uint32_t exit;
        std::string said;  // what the output holds
        std::size_t lines;
    } rows[] = {
        {"a summary with line breaks",
         {"--nodes", "FRESH1", "--ids", "16", "--out", out},
         1,
         "FRESH1  16       Disk space  failed  A local drive with sufficient space",
         2},
        {"a group named twice",
         {"--nodes", "FRESH1", "--groups", "System,system", "--ids", "31", "--out", out},
         0,
         "FRESH1  31",
         2},
        {"an option whose value is missing",
         {"--nodes", "--ids", "16"},
         2,
         "checkhost: --nodes needs a value.\n",
         2},
        {"a results path",
         {"--nodes", "FRESH1", "--ids", "31", "--out", nowhere},
         2,
         "checkhost: The results could not be written to " + nowhere + ".\n",
         3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const ProgramRun run = runProgram(program, r.args, domain, tmp / "said.txt");
        EXPECT_EQ(run.exit, r.exit) << run.out;
        EXPECT_NE(run.out.find(r.said), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), std::ptrdiff_t(r.lines))
            << run.out;
    }
    fs::remove_all(tmp);
}

TEST(CheckHostProgram, RunsTheNodeChecksOnACopyOfTheSampleDomain) {
    fs::path tmp, domain;
    ASSERT_TRUE(freshSampleDomain("mirel-checkhost-node", tmp, domain));
    ProgramRun run =
        runProgram(programfolder::linkedProgram(tmp / "media", "checkhost"),
                   {"--nodes", "FRESH1,LEGACY1,DESK1", "--groups", "System", "--ids",
                    "10,11,12,13,14,15,17,19,20,29,33,51", "--out", (tmp / "results.xml").string()},
                   domain);
    EXPECT_EQ(run.exit, 1u) << run.out;
    // The verdict per node and check, as the facts of the sample's nodes call for: the 64-bit
    // servers fail 17, the 2008 server's system is not supported, LEGACY1 blocks unsigned drivers,
    // and the workstation, which the user does not administer (so its discovery fails too), lacks
    // the terminal service, the registry values, enough free memory and a supported system.
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string node, id, word, result;
        words >> node >> id;
        while (words >> word && word != "passed" && word != "failed") {
        }
        verdicts[node] += word == "passed" ? 'P' : 'F';
    }
    //                  10 11 12 13 14 15 17 19 20 29 33 51
    EXPECT_EQ(verdicts["FRESH1"], "PPPPPFFPPPPP");
    EXPECT_EQ(verdicts["LEGACY1"], "PPPPPPFPPFPP");
    EXPECT_EQ(verdicts["DESK1"], "FFFFPFPPFFPP");
    EXPECT_NE(run.out.find("DESK1    10       Administrator rights       failed  The account used "
                           "to logon does not have  administrator privileges."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("LEGACY1  12       Processor speed            passed  The processors "
                           "for this computer execute at 2992 MHz."),
              std::string::npos);
    fs::remove_all(tmp);
}

TEST(CheckHostProgram, RunsTheSpacePortsAndSoftwareChecksOnTheSampleNodes) {
    fs::path tmp, domain;
    ASSERT_TRUE(freshSampleDomain("mirel-checkhost-nodes", tmp, domain));
    const fs::path results = tmp / "results.xml";
    ProgramRun run = runProgram(programfolder::linkedProgram(tmp / "media", "checkhost"),
                                {"--nodes", "NODE1,DESK1,LEGACY1,CLUS1", "--groups", "System",
                                 "--ids", "16,18,31,48,49", "--out", results.string()},
                                domain);
    // 49 ran nowhere: the run names it and ends as bad input, after the rows of the others.
    EXPECT_EQ(run.exit, 2u) << run.out;
    // DESK1 declares the node service's port in use, and its discovery fails (the user does not
    // administer it), so the checks on discovered facts fail there; LEGACY1 has a product of the
    // list that is compatible but not supported, CLUS1 one that is not supported. The sample
    // leaves 49 out.
    std::map<std::string, std::string> rows;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string node, id;
        words >> node >> id;
        rows[node + " " + id] = line.find("  passed  ") != std::string::npos ? "passed" : "failed";
    }
    EXPECT_EQ(rows.size(), 17u) << run.out;  // the heading and four checks on four nodes
    for (const char* node : {"NODE1", "DESK1", "LEGACY1", "CLUS1"}) {
        const std::string n = node;
        EXPECT_EQ(rows[n + " 16"], n == "DESK1" ? "failed" : "passed") << run.out;
        EXPECT_EQ(rows[n + " 18"], n == "DESK1" ? "failed" : "passed") << run.out;
        EXPECT_EQ(rows[n + " 31"], "passed") << run.out;
        EXPECT_EQ(rows[n + " 48"], n == "NODE1" ? "passed" : "failed") << run.out;
        EXPECT_EQ(rows.count(n + " 49"), 0u);
    }
    EXPECT_NE(
        run.out.find("DESK1    18       Network ports           failed  Network ports Status: "
                     "Failed Reason: Some or all tested ports may not be available."),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("version 1.6.0.12 is installed."), std::string::npos) << run.out;

    DbKeyPtr written(
        KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(tmp.string())));
    ASSERT_TRUE(written);
    const std::wstring ports = L"Hosts\\DESK1\\System\\ChecksOptions\\Ports\\SubOptions\\";
    EXPECT_EQ(asCheckOption(written->getKey(ports + L"Port7420")).getStatus(), 2);
    EXPECT_EQ(asCheckOption(written->getKey(ports + L"Port7421")).getStatus(), 1);
    const std::wstring scl = L"\\System\\ChecksOptions\\SoftwareCompatibility\\SubOptions";
    const DbKey* legacy = written->getKey(L"Hosts\\LEGACY1" + scl + L"\\zelt.comp.hvw");
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(asCheckOption(const_cast<DbKey*>(legacy)).getDisplayTitle(), L"Calvory Helmview");
    EXPECT_EQ(asCheckOption(const_cast<DbKey*>(legacy)).getStatus(), 3);
    EXPECT_NE(written->getKey(L"Hosts\\CLUS1" + scl + L"\\zelt.comp.rulo"), nullptr);
    EXPECT_EQ(written->getKey(L"Hosts\\NODE1" + scl), nullptr);
    fs::remove_all(tmp);
}

// Both clusters of the sample's disaster-recovery pair: CLUSB runs without secure mode, with
// failover off for the enqueue group and without the resource type IP, so its nodes fail the pair
// checks; CLUS2 has no trigger folder and its own RULO_HOME.
TEST(CheckHostProgram, RunsTheClusterChecksOnBothClustersOfTheSampleDomain) {
    fs::path tmp, domain;
    ASSERT_TRUE(freshSampleDomain("mirel-checkhost-clusters", tmp, domain));
    ProgramRun run =
        runProgram(programfolder::linkedProgram(tmp / "media", "checkhost"),
                   {"--nodes", "CLUS1,CLUS2,CLUS3,CLUS4", "--primary", "CLUS1", "--clusters",
                    "CLUSA,CLUSB", "--groups", "Cluster", "--out", (tmp / "results.xml").string()},
                   domain);
    EXPECT_EQ(run.exit, 1u) << run.out;
    EXPECT_EQ(run.out, R"(Node   CheckID  Title                             Result  Summary
CLUS1  28       Private network links             passed  Private network links Status: Passed
CLUS1  30       Operating-system cluster service  passed  MSCS is not installed.
CLUS1  35       Services                          passed  Services Status: Passed
CLUS1  36       Environment variables             passed  Environment variables Status: Passed
CLUS1  37       Cluster triggers                  passed  Cluster triggers Status: Passed
CLUS1  41       Service groups                    passed  Service groups Status: Passed
CLUS1  43       Resource types                    passed  Resource types Status: Passed
CLUS1  50       Failover drive letters            passed  Failover drive letters Status: Passed
CLUS1  54       Cluster security mode             passed  Cluster security mode Status: Passed
CLUS2  28       Private network links             passed  Private network links Status: Passed
CLUS2  30       Operating-system cluster service  passed  MSCS is not installed.
CLUS2  35       Services                          passed  Services Status: Passed
CLUS2  36       Environment variables             failed  The selected environment variables are inconsistent between computer CLUS2 and computer CLUS1
CLUS2  37       Cluster triggers                  passed
CLUS2  41       Service groups                    passed  Service groups Status: Passed
CLUS2  43       Resource types                    passed  Resource types Status: Passed
CLUS2  50       Failover drive letters            passed  Failover drive letters Status: Passed
CLUS2  54       Cluster security mode             passed  Cluster security mode Status: Passed
CLUS3  28       Private network links             passed  Private network links Status: Passed
CLUS3  30       Operating-system cluster service  passed  MSCS is not installed.
CLUS3  35       Services                          passed  Services Status: Passed
CLUS3  36       Environment variables             passed  Environment variables Status: Passed
CLUS3  37       Cluster triggers                  passed  Cluster triggers Status: Passed
CLUS3  41       Service groups                    failed  Service groups Status: Failed Reason: Rulo service group PRD_ASCS attributes are inconsistent between cluster CLUSA and cluster CLUSB
CLUS3  43       Resource types                    failed  Resource types Status: Failed Reason: This Rulo resource type attribute is inconsistent between cluster CLUSA and cluster CLUSB (IP)
CLUS3  50       Failover drive letters            passed  Failover drive letters Status: Passed
CLUS3  54       Cluster security mode             failed  This Rulo service group attribute SecureClus is inconsistent between cluster CLUSA and cluster CLUSB
CLUS4  28       Private network links             passed  Private network links Status: Passed
CLUS4  30       Operating-system cluster service  passed  MSCS is installed but not running.
CLUS4  35       Services                          passed  Services Status: Passed
CLUS4  36       Environment variables             passed  Environment variables Status: Passed
CLUS4  37       Cluster triggers                  passed  Cluster triggers Status: Passed
CLUS4  41       Service groups                    failed  Service groups Status: Failed Reason: Rulo service group PRD_ASCS attributes are inconsistent between cluster CLUSA and cluster CLUSB
CLUS4  43       Resource types                    failed  Resource types Status: Failed Reason: This Rulo resource type attribute is inconsistent between cluster CLUSA and cluster CLUSB (IP)
CLUS4  50       Failover drive letters            passed  Failover drive letters Status: Passed
CLUS4  54       Cluster security mode             failed  This Rulo service group attribute SecureClus is inconsistent between cluster CLUSA and cluster CLUSB
)") << run.out;

    // Every failed row says why in its own reason, where the pair checks leave their option's
    // reason empty and give it on the groups and types.
    std::istringstream rows(run.out);
    for (std::string row; std::getline(rows, row);)
        if (row.find("  failed  ") != std::string::npos) {
            EXPECT_FALSE(row.ends_with("Reason:") || row.ends_with("Reason: ")) << row;
        }

    // What the failed rows rest on, in the results written.
    DbKeyPtr written(
        KeyConverter().loadDbKeyFromXMLFile(L"results.xml", plat::fromUtf8(tmp.string())));
    ASSERT_TRUE(written);
    const auto status = [&](const std::wstring& path) {
        DbKey* key = written->getKey(L"Hosts\\" + path);
        return key ? asCheckOption(key).getStatus() : -1;
    };
    const std::wstring options = L"\\Cluster\\ChecksOptions\\";
    EXPECT_EQ(status(L"CLUS3" + options + L"ServiceGroups\\SubOptions\\Ascs"), 2);
    EXPECT_EQ(
        status(L"CLUS3" + options + L"ServiceGroups\\SubOptions\\Ascs\\SubOptions\\AutoFailOver"),
        2);
    EXPECT_EQ(
        status(L"CLUS3" + options + L"ServiceGroups\\SubOptions\\Ascs\\SubOptions\\ClusterList"),
        1);
    EXPECT_EQ(status(L"CLUS4" + options + L"ServiceGroups\\SubOptions\\Ers"), 1);
    EXPECT_EQ(status(L"CLUS4" + options + L"ResourceTypes\\SubOptions\\Zerur04"), 1);
    EXPECT_EQ(status(L"CLUS4" + options + L"ResourceTypes\\SubOptions\\IP"), 2);
    EXPECT_EQ(status(L"CLUS2" + options + L"Environment\\SubOptions\\RuloHome"), 2);
    // CLUS2 has no trigger folder: no trigger was looked at, nothing written.
    EXPECT_EQ(status(L"CLUS2" + options + L"Triggers\\SubOptions\\PreOnline"), 0);
    EXPECT_EQ(status(L"CLUS1" + options + L"Triggers\\SubOptions\\PostOnline"), 1);
    // The unselected trigger file is not looked at.
    const DbKey* resfault =
        written->getKey(L"Hosts\\CLUS1" + options + L"Triggers\\SubOptions\\ResFault");
    ASSERT_NE(resfault, nullptr);
    EXPECT_FALSE(resfault->hasProperty(L"Status"));
    fs::remove_all(tmp);
}

namespace {

// A program run with its standard output and error each on a file of the caller's, or closed
// (-1): what it wrote to each, its exit code.
struct StreamsRun {
    int exit = -1;
    std::string out, err;
};
StreamsRun runWithStreams(const fs::path& program, const std::vector<std::string>& args,
                          const fs::path& domain, const char* outFile, bool errOpen,
                          const fs::path& tmp) {
    StreamsRun r;
    const fs::path outPath = outFile ? fs::path(outFile) : tmp / "out.txt";
    const fs::path errPath = tmp / "err.txt";
    const std::string root = "MIREL_SIM_ROOT=" + domain.string();
    const std::string dir = "MIREL_PROGRAM_DIR=" + program.parent_path().string();
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = outFile ? ::open(outFile, O_WRONLY) : -1;
        const int err = errOpen ? ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
        if (out >= 0)
            ::dup2(out, 1);
        else
            ::close(1);
        if (err >= 0)
            ::dup2(err, 2);
        else
            ::close(2);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("MIREL_SIM_ROOT", domain.c_str(), 1);
        ::setenv("MIREL_PROGRAM_DIR", program.parent_path().c_str(), 1);
        ::setenv("MIREL_SIM_NODE", "", 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return r;
    r.exit = WEXITSTATUS(status);
    auto read = [](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    };
    if (outFile && std::string(outFile) != "/dev/full") r.out = read(outPath);
    if (errOpen) r.err = read(errPath);
    return r;
}

}  // namespace

// Rows nobody got are no result: a standard output that is full or closed ends the run with 3
// and says so on standard error. With standard error closed, the engine's progress lines of the
// volumes check go nowhere: standard output holds the table alone.
TEST(CheckHostProgram, TellsWhenTheTableCannotBeWritten) {
    fs::path tmp, domain;
    ASSERT_TRUE(freshSampleDomain("mirel-checkhost-out", tmp, domain));
    const fs::path program = programfolder::linkedProgram(tmp / "media", "checkhost");
    const fs::path table = tmp / "table.txt";
    std::ofstream(table).close();
    const std::vector<std::string> passing = {
        "--nodes", "NODE1", "--groups", "System", "--ids", "10", "--out", (tmp / "r.xml").string()};
    struct Case {
        const char* label;
        const char* out;  // null: closed
        bool errOpen;
        std::vector<std::string> args;
        int exit;
        std::string err;  // what standard error holds, or starts with
    } cases[] = {
        {"a full standard output", "/dev/full", true, passing, 3,
         "checkhost: the table could not be written to standard output: There is not enough "
         "space on the disk.\n"},
        {"a closed standard output", nullptr, true, passing, 3,
         "checkhost: the table could not be written to standard output: The handle is "
         "invalid.\n"},
        {"bad input, standard output closed",
         nullptr,
         true,
         {"--nodes", "NOWHERE", "--out", (tmp / "r.xml").string()},
         2,
         "checkhost: 'NOWHERE' is not a computer of the network.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const StreamsRun run = runWithStreams(program, c.args, domain, c.out, c.errOpen, tmp);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
    // Standard error closed: the table alone, as the check found CLUS2 (an unhealthy volume).
    const StreamsRun run = runWithStreams(program,
                                          {"--nodes", "CLUS2", "--groups", "System", "--ids", "40",
                                           "--out", (tmp / "r.xml").string()},
                                          domain, table.c_str(), false, tmp);
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out,
              "Node   CheckID  Title          Result  Summary\n"
              "CLUS2  40       Volume health  failed  Volume health Status: Failed Reason: Some "
              "volumes are not in healthy state!\n");
    fs::remove_all(tmp);
}
