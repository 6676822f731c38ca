/*
 * Checks the cluster database twice over: first the pure text conversion (parse, format, fits),
 * then the same text as a file that a domain object locks, loads and rewrites on a simulated
 * primary controller. The text tests build records with small helpers and compare whole databases
 * through one printed form. The file tests share a fixture that sets up the simulated machines,
 * connects a domain object and looks at the database file directly, so that a change is checked
 * both in the object's answers and in the bytes on disk. Database operations need a connection
 * first and then the lock; one test runs this same binary again as a second process to compete for
 * that lock.
 */
#include "ncim/cluster_db.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ncim/domain.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// "CLUS1#3[NODEA#0{DBAgent 2.1/17/P-1/V/99},NODEB#1{}]" per cluster, blank-separated.
std::string describe(const CLUSTER_DB& db) {
    // NICs are left out because the file does not keep them; a database that was saved and loaded
    // again must still print the same.
    std::string out;
    for (const auto& c : db.clusters) {
        out += (out.empty() ? "" : " ") + toUtf8(c.name) + "#" + std::to_string(c.id) + "[";
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            const auto& n = c.nodes[i];
            out += (i ? "," : "") + toUtf8(n.name) + "#" + std::to_string(n.id) + "{";
            for (std::size_t j = 0; j < n.agents.size(); ++j) {
                const auto& a = n.agents[j];
                out += (j ? "," : "") + toUtf8(a.name) + " " + toUtf8(a.version) + "/" +
                       toUtf8(a.buildNumber) + "/" + toUtf8(a.productId) + "/" + toUtf8(a.vendor) +
                       "/" + std::to_string(a.installDate);
            }
            out += "}";
        }
        out += "]";
    }
    return out;
}

// Everything but name and version is fixed, so agent(L"DBAgent") prints as "DBAgent
// 1.0/17/P-1/V/99" in describe().
AGENT_INFO agent(const wchar_t* name, const wchar_t* version = L"1.0") {
    AGENT_INFO a(name);
    a.version = version;
    a.buildNumber = L"17";
    a.productId = L"P-1";
    a.vendor = L"V";
    a.installDate = 99;
    return a;
}

NODE_INFO node(const wchar_t* name, int id, std::vector<AGENT_INFO> agents = {}) {
    NODE_INFO n;
    n.name = name;
    n.id = id;
    n.agents = std::move(agents);
    return n;
}

CLUSTER_INFO cluster(const wchar_t* name, int id, std::vector<NODE_INFO> nodes = {}) {
    CLUSTER_INFO c;
    c.name = name;
    c.id = id;
    c.nodes = std::move(nodes);
    return c;
}

// Each case gives a text, the code expected for it and the records that must be in the database
// afterwards, also when parsing stops at a syntax error.
TEST(ClusterDBText, Parses) {
    // The part before the value takes 20 bytes and the value 1000, so the 1023-byte limit falls at
    // the first letter of BuildNumber: the version is read, and the keys after it are cut off.
    const std::string longAgent =
        "  AGENT A: Version=\"" + std::string(1000, 'x') + "\" BuildNumber=\"7\" InstallDate=5\n";
    struct Case {
        const char* what;
        std::string text;
        int rc;
        // Expected describe() text; on a syntax error it holds the records read before the bad
        // line. Null marks the cut-line case, which is checked field by field instead.
        const char* db;
    } cases[] = {
        {"records in file order",
         "ClusterName C1 3\r\nNODE: N1 ID: 0\r\n  AGENT DBAgent: Version=\"2.1\" "
         "BuildNumber=\"17\" "
         "ProductID=\"P-1\" Vendor=\"V\" InstallDate=99\r\nNODE: N2 ID: 1\r\n\r\nClusterName C2 "
         "4\n",
         0, "C1#3[N1#0{DBAgent 2.1/17/P-1/V/99},N2#1{}] C2#4[]"},
        {"extra tokens after a cluster line", "ClusterName C1 3 spare tokens\n", 0, "C1#3[]"},
        {"ids read as far as they are digits", "ClusterName C1 -12abc\nNODE: N1 ID: x\n", 0,
         "C1#-12[N1#0{}]"},
        {"other keywords and agent keys ignored",
         "Comment here\nClusterName C1 3\n# note\nNODE: N1 ID: 0\n  AGENT A Colour=\"red\" "
         "Version=\"1\"\nnode: lower case is another keyword\n",
         0, "C1#3[N1#0{A 1////0}]"},
        {"agent read up to a key without '='",
         "ClusterName C1 3\nNODE: N1 ID: 0\n  AGENT A: Version \"1\"\n", 0, "C1#3[N1#0{A ////0}]"},
        {"an empty value does not end the agent",
         "ClusterName C1 3\nNODE: N1 ID: 0\n  AGENT A: Version=\"\" Vendor=\"V\"\n", 0,
         "C1#3[N1#0{A ///V/0}]"},
        {"quoted agent name",
         "ClusterName C1 3\nNODE: N1 ID: 0\n  AGENT \"DB Agent 2.0\": Version=\"1\"\n", 0,
         "C1#3[N1#0{DB Agent 2.0 1////0}]"},
        {"only 1023 bytes of a line count", "ClusterName C1 3\nNODE: N1 ID: 0\n" + longAgent, 0,
         nullptr},
        {"node before any cluster", "NODE: N1 ID: 0\nClusterName C1 3\n", int(NCIM_E_CLUSDB_SYNTAX),
         ""},
        {"node line with five tokens", "ClusterName C1 3\nNODE: N1 ID: 0 spare\n",
         int(NCIM_E_CLUSDB_SYNTAX), "C1#3[]"},
        {"node line without ID", "ClusterName C1 3\nNODE: N1 Id: 0\n", int(NCIM_E_CLUSDB_SYNTAX),
         "C1#3[]"},
        {"cluster line without id", "ClusterName C1\n", int(NCIM_E_CLUSDB_SYNTAX), ""},
        {"agent before its cluster's first node",
         "ClusterName C1 3\nNODE: N1 ID: 0\nClusterName C2 4\n  AGENT A: Version=\"1\"\n",
         int(NCIM_E_CLUSDB_SYNTAX), "C1#3[N1#0{}] C2#4[]"},
        {"agent without a name", "ClusterName C1 3\nNODE: N1 ID: 0\n  AGENT\n",
         int(NCIM_E_CLUSDB_SYNTAX), "C1#3[N1#0{}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh database for each case, because ParseClusterDB appends to what it is given.
        CLUSTER_DB db;
        EXPECT_EQ(ParseClusterDB(c.text, db), c.rc);
        if (c.db) {
            EXPECT_EQ(describe(db), c.db);
        } else {
            // The value ran past the cut, so its closing quote and the keys after it are lost.
            ASSERT_EQ(db.clusters.at(0).nodes.at(0).agents.size(), 1u);
            const AGENT_INFO& a = db.clusters[0].nodes[0].agents[0];
            EXPECT_EQ(a.installDate, 0);
            EXPECT_EQ(a.buildNumber, L"");
        }
    }
}

// Pins the exact bytes: CR LF line ends, agent lines indented by two blanks, the install date
// unquoted, and an empty line closing the cluster block even when its last node has no agents.
TEST(ClusterDBText, WritesBlocksWithCrLf) {
    CLUSTER_DB db;
    db.clusters.push_back(
        cluster(L"CLUS1", 3, {node(L"NODEA", 0, {agent(L"DBAgent")}), node(L"NODEB", 1)}));
    EXPECT_EQ(FormatClusterDB(db),
              "ClusterName CLUS1 3\r\n"
              "NODE: NODEA ID: 0\r\n"
              "  AGENT DBAgent: Version=\"1.0\" BuildNumber=\"17\" ProductID=\"P-1\" Vendor=\"V\" "
              "InstallDate=99\r\n"
              "NODE: NODEB ID: 1\r\n"
              "\r\n");
}

// Round trip of values that need quoting, escaping or UTF-8. The id -5 is an ordinary one: only -1
// marks a record without an id.
TEST(ClusterDBText, AwkwardValuesSurviveASaveAndLoad) {
    CLUSTER_DB db;
    AGENT_INFO odd = agent(L"Agent v2.0", L"say \"hi\"");
    // The last backslash stands right before the closing quote in the file. Written unescaped, it
    // would make that quote part of the value and the rest of the line would be misread.
    odd.productId = L"C:\\\\share\\";  // two backslashes in a row, one at the end
    odd.vendor = L"Vendør";
    db.clusters.push_back(cluster(L"Clüster", -5, {node(L"N1", 7, {odd, agent(L"plain")})}));
    CLUSTER_DB back;
    ASSERT_EQ(ParseClusterDB(FormatClusterDB(db), back), 0);
    EXPECT_EQ(describe(back), describe(db));
}

// The checks go downwards: a cluster is refused for a bad node in it, and a node for a bad agent
// in it.
TEST(ClusterDBText, RecordsThatCannotBeWrittenFaithfully) {
    // A blank is fine in an agent name, which gets quoted, but not in a cluster or node name,
    // which is written bare and would split into two tokens.
    EXPECT_TRUE(ClusterRecordFits(cluster(L"C1", 1, {node(L"N1", 0, {agent(L"A b")})})));
    EXPECT_FALSE(ClusterRecordFits(cluster(L"", 1)));
    EXPECT_FALSE(ClusterRecordFits(cluster(L"two words", 1)));
    EXPECT_FALSE(ClusterRecordFits(cluster(L"C1", 1, {node(L"N:1", 0)})));
    EXPECT_FALSE(NodeRecordFits(node(L"N1", 0, {agent(L"A", L"line\nbreak")})));
    // 1100 characters of version alone exceed the 1023 bytes that the reader takes from a line, so
    // the record would come back shortened.
    EXPECT_FALSE(AgentRecordFits(agent(L"A", std::wstring(1100, L'x').c_str())));
    EXPECT_FALSE(AgentRecordFits(AGENT_INFO()));
}

// ---- the database on the primary controller ----------------------------------------------------

// A child run of this test binary holds the lock until it is killed (see
// LockIsRefusedToAnotherProcess). A suite named *Child is not registered as a test of its own.
TEST(ClusDBLockHolderChild, HoldsTheLockUntilKilled) {
    const char* marker = std::getenv("MIREL_CLUSDB_HOLDER");
    // The variable both switches this body on and names the file to report to; without it, a plain
    // run of the binary would sit here holding the lock.
    if (!marker) GTEST_SKIP() << "runs only as the child of the cross-process lock test";
    NCIMDomain d(L"");
    int rc = d.LockClusDB();
    // Written only after the lock attempt, so the file's existence tells the parent that the
    // attempt is over, and its content says how it went: "0" for success.
    ASSERT_TRUE(writeFileAtomic(marker, std::to_string(rc)));
    // The loop has an end, so a child whose parent died before killing it does not hold the lock
    // forever.
    for (int i = 0; i < 60000; ++i) sleepMs(1000);
}

class ClusDBTest : public ::testing::Test {
protected:
    // The machines and the controller's registry value are described before Connect, so the domain
    // object finds them when it looks for its controller.
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        // The database's share is the controller's system drive, as its registry names it.
        sim.node(L"DC1").controller().regString(
            L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot",
            L"C:\\WINDOWS");
        // The host directory behind the controller's C: drive, which lets the tests read and write
        // the database without going through the domain object.
        folder = sim.node(L"DC1").driveDir(L'C') / "Program Files" / "CALVORY" / "rulo_pdc";
        ASSERT_TRUE(domain.Connect(L"") == 0);
    }

    // A missing file gives "<missing>", which keeps it apart from an existing but empty database,
    // for which this returns "".
    std::string fileText() { return readFileBytes(folder / "RuloPDC.conf").value_or("<missing>"); }
    // Creates the folder too, as tests call this before any lock has had a chance to create it.
    void writeDb(std::string_view text) {
        fs::create_directories(folder);
        ASSERT_TRUE(writeFileAtomic(folder / "RuloPDC.conf", text));
    }

    // Declared before domain and therefore destroyed after it: a test may end with the lock still
    // held, and the locked file lies in a directory of the simulated machines.
    SimDomainBuilder sim;
    fs::path folder;
    NCIMDomain domain;
};

// Follows one lock from start to end. The first lock creates the database and a note naming the
// holder; unlocking removes the note but leaves the database in place.
TEST_F(ClusDBTest, LockCreatesAnEmptyDatabaseAndNamesTheHolder) {
    EXPECT_FALSE(domain.DoesClusDBExists());
    ASSERT_EQ(domain.LockClusDB(), 0);
    EXPECT_TRUE(domain.IsClusDBLocked());
    EXPECT_TRUE(domain.DoesClusDBExists());
    EXPECT_EQ(fileText(), "");
    EXPECT_TRUE(domain.GetClusterIDsFromClusDB().empty());
    LOCK_INFO holder = domain.GetClusDBLockInfo();
    EXPECT_EQ(holder.node, L"MASTER.corp.example.test");
    EXPECT_TRUE(fs::exists(folder / "RuloPDC_lockedby.txt"));
    try {
        (void)domain.LockClusDB();  // throws before it answers
        // Locking twice through the same object is a calling error and throws, whereas a lock held
        // by another object is reported by a return code.
        ADD_FAILURE() << "a second lock by the same object did not throw";
    } catch (const CNCIMException& e) {
        EXPECT_EQ(e.GetMessage(), L"[NCIMDomain::LockClusDB] ClusDB already locked");
    }

    ASSERT_EQ(domain.UnlockClusDB(), 0);
    EXPECT_FALSE(domain.IsClusDBLocked());
    EXPECT_FALSE(fs::exists(folder / "RuloPDC_lockedby.txt"));
    EXPECT_FALSE(domain.GetClusDBLockInfo().IsValid());
    EXPECT_TRUE(domain.DoesClusDBExists());
}

// Two objects in one process exclude each other as well. The refused one does not count as locked,
// yet it can still ask who the holder is.
TEST_F(ClusDBTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    NCIMDomain other(L"corp.example.test");  // the PDC by its DNS name reaches the same file
    ASSERT_EQ(domain.LockClusDB(), 0);
    EXPECT_EQ(other.LockClusDB(), int(NCIM_E_CLUSDB_LOCKED));
    EXPECT_FALSE(other.IsClusDBLocked());
    EXPECT_EQ(other.GetClusDBLockInfo().node, L"MASTER.corp.example.test");
    domain.Disconnect();  // releases the lock
    EXPECT_FALSE(domain.IsClusDBLocked());
    EXPECT_EQ(other.LockClusDB(), 0);
}

// The lock must hold across processes and must end with its holder, even if the holder never
// unlocks.
TEST_F(ClusDBTest, LockIsRefusedToAnotherProcessUntilItEnds) {
    fs::path marker = sim.root() / "holder.txt";
    SpawnOptions opts;
    opts.environment = {{"MIREL_CLUSDB_HOLDER", marker.string()}};
    opts.nullStdio = true;
    Process child;
    // Starts this same test binary with a filter that leaves only the holder test to run.
    ASSERT_EQ(
        child.start({programFileHost().wstring(), L"--gtest_filter=ClusDBLockHolderChild.*"}, opts),
        0u);
    // Polls until the child has reported, has ended early or the tries run out; the next check
    // tells these apart by the marker's content.
    for (int i = 0; i < 20000 && !fs::exists(marker) && child.running(); ++i) sleepMs(1000);
    ASSERT_EQ(readFileBytes(marker).value_or("child never locked"), "0");

    EXPECT_EQ(domain.LockClusDB(), int(NCIM_E_CLUSDB_LOCKED));
    EXPECT_TRUE(domain.GetClusDBLockInfo().IsValid());
    // A killed process gets no chance to call UnlockClusDB, so the lock below succeeds only if
    // ownership ended with the process and nothing it left behind counts as a lock.
    ASSERT_EQ(child.kill(), 0u);
    EXPECT_EQ(domain.LockClusDB(), 0);
}

TEST_F(ClusDBTest, ASyntaxErrorFailsTheLockAndReleasesTheFile) {
    // A node line before any cluster line is a syntax error, so the lock gets the file but cannot
    // load it.
    writeDb("NODE: N1 ID: 0\r\n");
    EXPECT_EQ(domain.LockClusDB(), int(NCIM_E_CLUSDB_SYNTAX));
    EXPECT_FALSE(domain.IsClusDBLocked());
    // If the failed lock had kept hold of the file, this rewrite or the lock after it would fail.
    writeDb("ClusterName C1 3\r\nNODE: N1 ID: 0\r\n\r\n");
    ASSERT_EQ(domain.LockClusDB(), 0);
    EXPECT_EQ(domain.GetNodeNamesFromClusDB(3), std::vector<std::wstring>{L"N1"});
}

// Runs through the results of each change: 0 when done, the already-exists and not-found codes
// when there is nothing to do, the invalid-record code when the record cannot be stored.
TEST_F(ClusDBTest, ChangesAreWrittenAtOnce) {
    ASSERT_EQ(domain.LockClusDB(), 0);
    EXPECT_EQ(domain.AddClusterInfoToClusDB(cluster(L"C1", -1)), int(NCIM_E_INVALID_RECORD));
    EXPECT_EQ(domain.AddClusterInfoToClusDB(cluster(L"bad name", 3)), int(NCIM_E_INVALID_RECORD));
    EXPECT_EQ(domain.AddClusterInfoToClusDB(cluster(L"C1", 3)), 0);
    // The id decides for clusters: a different name with id 3 is still a duplicate.
    EXPECT_EQ(domain.AddClusterInfoToClusDB(cluster(L"Other", 3)), int(NCIM_S_ALREADY_EXISTS));
    EXPECT_EQ(domain.AddNodeInfoToClusDB(3, node(L"NODEA", 0)), 0);
    // A node is a duplicate if either its name, ignoring case, or its id is taken in the cluster.
    // Here the name clashes; on the next line NODEB is new but id 0 belongs to NODEA.
    EXPECT_EQ(domain.AddNodeInfoToClusDB(3, node(L"nodea", 1)), int(NCIM_S_ALREADY_EXISTS));
    EXPECT_EQ(domain.AddNodeInfoToClusDB(3, node(L"NODEB", 0)), int(NCIM_S_ALREADY_EXISTS));
    EXPECT_EQ(domain.AddNodeInfoToClusDB(3, node(L"NODEB", -1)), int(NCIM_E_INVALID_RECORD));
    EXPECT_EQ(domain.AddNodeInfoToClusDB(9, node(L"NODEB", 1)), int(NCIM_S_NOT_FOUND));
    EXPECT_EQ(domain.AddNodeInfoToClusDB(3, node(L"NODEB", 1)), 0);
    EXPECT_EQ(domain.AddAgentInfoToClusDB(3, L"NodeA", agent(L"DBAgent", L"say \"hi\"")), 0);
    EXPECT_EQ(domain.AddAgentInfoToClusDB(3, L"NODEA", agent(L"dbagent")),
              int(NCIM_S_ALREADY_EXISTS));
    EXPECT_EQ(domain.AddAgentInfoToClusDB(3, L"NODEC", agent(L"A")), int(NCIM_S_NOT_FOUND));
    EXPECT_EQ(domain.AddAgentInfoToClusDB(3, L"NODEA", AGENT_INFO()), int(NCIM_E_INVALID_RECORD));

    CLUSTER_DB expected;
    expected.clusters.push_back(cluster(
        L"C1", 3, {node(L"NODEA", 0, {agent(L"DBAgent", L"say \"hi\"")}), node(L"NODEB", 1)}));
    // Compared while the lock is still held, so each change must already have reached the file
    // without an unlock or an explicit save.
    EXPECT_EQ(fileText(), FormatClusterDB(expected));
    // Another holder later reads what was written.
    domain.UnlockClusDB();
    ASSERT_EQ(domain.LockClusDB(), 0);
    // The single cluster is wrapped in a database so that describe() can compare all its nodes and
    // agents at once.
    EXPECT_EQ(describe(CLUSTER_DB{{domain.GetClusterInfoFromClusDB(3)}}), describe(expected));
    EXPECT_EQ(domain.GetClusterNamesFromClusDB(), std::vector<std::wstring>{L"C1"});
    // An unknown cluster is no error for the readers: they give an empty name, or a record with id
    // -1 and no nodes.
    EXPECT_EQ(domain.FindClusterNameFromClusDB(4), L"");
    CLUSTER_INFO absent = domain.GetClusterInfoFromClusDB(4);
    EXPECT_EQ(absent.id, -1);
    EXPECT_TRUE(absent.nodes.empty());
    ASSERT_NE(domain.FindNodeInClusDB(3, 1), nullptr);
    EXPECT_EQ(domain.FindNodeInClusDB(3, 1)->name, L"NODEB");

    EXPECT_EQ(domain.RemoveAgentInfoFromClusDB(3, L"NODEA", L"nothing"), int(NCIM_S_NOT_FOUND));
    EXPECT_EQ(domain.RemoveNodeInfoFromClusDB(3, L"nodeb"), 0);
    EXPECT_EQ(domain.RemoveNodeInfoFromClusDB(3, L"NODEB"), int(NCIM_S_NOT_FOUND));
    EXPECT_EQ(domain.RemoveClusterInfoFromClusDB(4), int(NCIM_S_NOT_FOUND));
    EXPECT_EQ(domain.RemoveClusterInfoFromClusDB(3), 0);
    EXPECT_EQ(fileText(), "");  // a shorter database leaves no tail of the longer one
}

TEST_F(ClusDBTest, RemovingAllAgentsRewritesOnlyWhenThereWereAny) {
    writeDb(
        "ClusterName C1 3\r\nNODE: N1 ID: 0\r\n  AGENT A: Version=\"1\"\r\n  AGENT B: "
        "Version=\"2\"\r\n\r\n");
    ASSERT_EQ(domain.LockClusDB(), 0);
    // An unknown node gives the not-found code, while a known node without agents, further down,
    // gives 0.
    EXPECT_EQ(domain.RemoveAllAgentsFromClusDB(3, L"N2"), int(NCIM_S_NOT_FOUND));
    EXPECT_EQ(domain.RemoveAllAgentsFromClusDB(3, L"N1"), 0);
    EXPECT_EQ(fileText(), "ClusterName C1 3\r\nNODE: N1 ID: 0\r\n\r\n");
    {
        // Mark the file behind the holder's back; a call that writes nothing leaves the mark.
        std::ofstream mark(folder / "RuloPDC.conf", std::ios::app | std::ios::binary);
        // The enclosing block closes the stream, so the mark has reached the file before the next
        // call.
        mark << "# mark\r\n";
    }
    // A rewrite would produce the file from the records alone and drop the mark, so its survival
    // shows that nothing was written.
    EXPECT_EQ(domain.RemoveAllAgentsFromClusDB(3, L"N1"), 0);
    EXPECT_EQ(fileText(), "ClusterName C1 3\r\nNODE: N1 ID: 0\r\n\r\n# mark\r\n");
    EXPECT_TRUE(domain.GetAgentsFromClusDB(3, L"N1").empty());
}

// The object's records and the file must stay in step: a change that cannot be written is taken
// back in memory as well.
TEST_F(ClusDBTest, AFailedWriteKeepsTheDatabaseAsTheFileHasIt) {
    ASSERT_EQ(domain.LockClusDB(), 0);
    ASSERT_EQ(domain.AddClusterInfoToClusDB(cluster(L"C1", 3)), 0);
    // Leaves no free space, and only after the first cluster is stored, so that there is something
    // a failed write could damage.
    sim.node(L"DC1").drive(L'C', 40_GB, 0);  // the controller's disk is full
    EXPECT_EQ(domain.AddClusterInfoToClusDB(cluster(L"C2", 4)), int(kErrDiskFull));
    // C2 was refused by the disk, so it must not show up here; otherwise the next successful
    // change would write it after all.
    EXPECT_EQ(domain.GetClusterIDsFromClusDB(), std::vector<std::int32_t>{3});
    EXPECT_EQ(fileText(), "ClusterName C1 3\r\n\r\n");
}

// Every operation in the table must throw with its own name in the message. ReloadClusDB stands
// under LoadFromClusDB because that is the name its message carries.
TEST_F(ClusDBTest, OperationsNeedTheLock) {
    CLUSTER_DB db;
    // Each call throws before it answers: there is no answer to check.
    std::pair<const wchar_t*, std::function<void()>> ops[] = {
        {L"LoadFromClusDB", [&] { (void)domain.LoadFromClusDB(db); }},
        {L"LoadFromClusDB", [&] { (void)domain.ReloadClusDB(); }},
        {L"SaveToClusDB", [&] { (void)domain.SaveToClusDB(db); }},
        {L"AddClusterInfoToClusDB", [&] { (void)domain.AddClusterInfoToClusDB(cluster(L"C", 1)); }},
        {L"RemoveClusterInfoFromClusDB", [&] { (void)domain.RemoveClusterInfoFromClusDB(1); }},
        {L"AddNodeInfoToClusDB", [&] { (void)domain.AddNodeInfoToClusDB(1, node(L"N", 1)); }},
        {L"RemoveNodeInfoFromClusDB", [&] { (void)domain.RemoveNodeInfoFromClusDB(1, L"N"); }},
        {L"AddAgentInfoToClusDB", [&] { (void)domain.AddAgentInfoToClusDB(1, L"N", agent(L"A")); }},
        {L"RemoveAgentInfoFromClusDB",
         [&] { (void)domain.RemoveAgentInfoFromClusDB(1, L"N", L"A"); }},
        {L"RemoveAllAgentsFromClusDB", [&] { (void)domain.RemoveAllAgentsFromClusDB(1, L"N"); }},
        {L"GetClusterIDsFromClusDB", [&] { domain.GetClusterIDsFromClusDB(); }},
        {L"GetClusterNamesFromClusDB", [&] { domain.GetClusterNamesFromClusDB(); }},
        {L"FindClusterNameFromClusDB", [&] { domain.FindClusterNameFromClusDB(1); }},
        {L"GetClusterInfoFromClusDB", [&] { domain.GetClusterInfoFromClusDB(1); }},
        {L"GetNodeNamesFromClusDB", [&] { domain.GetNodeNamesFromClusDB(1); }},
        {L"GetAgentsFromClusDB", [&] { domain.GetAgentsFromClusDB(1, L"N"); }},
        {L"UnlockClusDB", [&] { domain.UnlockClusDB(); }},
    };
    for (const auto& [op, call] : ops) {
        try {
            call();
            // Reached only when the call returned normally; a throw skips it and goes to the
            // message check.
            ADD_FAILURE() << toUtf8(op) << " did not throw";
        } catch (const CNCIMException& e) {
            EXPECT_EQ(e.GetMessage(), std::wstring(L"[NCIMDomain::") + op + L"] ClusDB not locked");
        }
    }
    EXPECT_EQ(domain.FindNodeInClusDB(1, L"N"), nullptr);  // no lock needed
    // Without a connection even taking the lock throws, as does asking whether the database
    // exists, which needs no lock otherwise.
    domain.Disconnect();
    EXPECT_THROW((void)domain.LockClusDB(), CNCIMException);  // throws before it answers
    EXPECT_THROW(domain.DoesClusDBExists(), CNCIMException);
}

// A save replaces the whole database. One record that cannot be written refuses all of it, and the
// clusters saved before stay.
TEST_F(ClusDBTest, SaveReplacesTheDatabaseAndRefusesUnwritableRecords) {
    ASSERT_EQ(domain.LockClusDB(), 0);
    CLUSTER_DB db;
    db.clusters.push_back(cluster(L"C1", 1, {node(L"N1", 0)}));
    db.clusters.push_back(cluster(L"C2", 2));
    ASSERT_EQ(domain.SaveToClusDB(db), 0);
    EXPECT_EQ(fileText(), FormatClusterDB(db));
    // The blank in "C 3" would make the cluster line read back as a different name and id.
    db.clusters.push_back(cluster(L"C 3", 3));
    EXPECT_EQ(domain.SaveToClusDB(db), int(NCIM_E_INVALID_RECORD));
    EXPECT_EQ(domain.GetClusterIDsFromClusDB(), (std::vector<std::int32_t>{1, 2}));
    CLUSTER_DB loaded;
    ASSERT_EQ(domain.LoadFromClusDB(loaded), 0);
    EXPECT_EQ(describe(loaded), "C1#1[N1#0{}] C2#2[]");
}

// Loading into the caller's copy must not empty the object's own: the next change would write
// the file without the clusters already in it.
TEST_F(ClusDBTest, LoadingIntoTheCallersCopyKeepsTheDatabaseWhole) {
    ASSERT_EQ(domain.LockClusDB(), 0);
    ASSERT_EQ(domain.AddClusterInfoToClusDB(cluster(L"C1", 1)), 0);
    CLUSTER_DB copy;
    ASSERT_EQ(domain.LoadFromClusDB(copy), 0);
    EXPECT_EQ(describe(copy), "C1#1[]");
    // The second add is the real probe: it rewrites the file from the object's own records, so C1
    // would vanish from the file if the load above had emptied them.
    ASSERT_EQ(domain.AddClusterInfoToClusDB(cluster(L"C2", 2)), 0);
    CLUSTER_DB expected;
    expected.clusters = {cluster(L"C1", 1), cluster(L"C2", 2)};
    EXPECT_EQ(fileText(), FormatClusterDB(expected));
    EXPECT_EQ(domain.GetClusterIDsFromClusDB(), (std::vector<std::int32_t>{1, 2}));
}

// With the local switch on, the database is kept on the computer the test runs as, MASTER, and not
// on the controller.
TEST_F(ClusDBTest, LocalDatabaseLivesInTheDocumentsFolder) {
    NCIMSetLocalClusDB(true);
    std::wstring folderPath;
    EXPECT_EQ(domain.GetClusDBFolder(folderPath), 0);
    int rc = domain.LockClusDB();
    // The switch applies to the whole process, so it is reset before the first check that can
    // leave the test; otherwise later tests would use the local folder too.
    NCIMSetLocalClusDB(false);
    EXPECT_EQ(folderPath, L"C:\\Documents and Settings\\Administrator\\My Documents");
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(sim.node(L"MASTER").driveDir(L'C') / "Documents and Settings" /
                           "Administrator" / "My Documents" / "RuloPDC.conf"));
}

// A controller that does not answer and one that refuses the user give different codes, and
// neither failure leaves the object locked.
TEST_F(ClusDBTest, UnreachableControllerGivesTheFolderCode) {
    sim.node(L"DC1").offline();
    EXPECT_EQ(domain.LockClusDB(), int(NCIM_E_CLUSDB_UNREACHABLE));
    // Brought back online first, so that the refusal is what stops the lock and not the missing
    // machine.
    sim.node(L"DC1").online().refuseUser(L"CORP\\Administrator");
    EXPECT_EQ(domain.LockClusDB(), int(NCIM_E_CLUSDB_ACCESS));
    EXPECT_FALSE(domain.IsClusDBLocked());
}

}  // namespace
