/*
 * Runs the searches and the whole trigger in-process against small clusters written as text, and
 * judges them by return values, log ids and recorded online requests. The first tests cover role
 * choice and the wording of each agent, the next ones the refusals and quiet endings, and the last
 * ones inject a failure into one API call at a time. Most runs start from a removed log file or a
 * new fixture, because the checks look for ids anywhere in the log.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "triggers/trigger_testing.h"

using namespace triggers;
using namespace triggers::testing;

namespace {

// One search in group G: the resources put there, and the kind, name and log line expected. The
// ids follow the base of the search, so outcome x+11 is 50111 for enqueue and 50211 for
// replication.
struct SearchCase {
    const char* name;
    const TriggerParams* params;
    bool enqrep;  // FindEnqrepResource instead of FindEnqueueResource
    std::vector<std::pair<std::string, std::string>> resources;  // name and InstType in group G
    int kind;
    const char* resource;  // "" when none is found
    int outcomeId;         // the log line that tells the outcome
};

// Covers the precedence of J, A and plain, the last-one-wins rule within a role, and the roles the
// second agent does not have.
TEST_F(TriggerTest, ResourceSearchPicksTheVariantOverThePlainValue) {
    const SearchCase cases[] = {
        {"A and J: the J resource",
         &kNwTrigger,
         false,
         {{"a", "AENQUEUE"}, {"j", "JENQUEUE"}},
         kEnqJ,
         "j",
         50111},
        {"A alone", &kNwTrigger, false, {{"p", "ENQUEUE"}, {"a", "AENQUEUE"}}, kEnqA, "a", 50112},
        {"J beats plain",
         &kNwTrigger,
         false,
         {{"j", "JENQUEUE"}, {"p", "ENQUEUE"}},
         kEnqJ,
         "j",
         50113},
        {"a later plain one replaces an earlier",
         &kNwTrigger,
         false,
         {{"p1", "ENQUEUE"}, {"p2", "ENQUEUE"}},
         kEnqPlain,
         "p2",
         50114},
        {"roles compare case-sensitively",
         &kNwTrigger,
         false,
         {{"p", "enqueue"}},
         kEnqNone,
         "",
         50110},
        {"no A variant for the second agent",
         &kWasTrigger,
         false,
         {{"a", "AENQUEUE"}},
         kEnqNone,
         "",
         50110},
        {"plain for the second agent",
         &kWasTrigger,
         false,
         {{"p", "ENQUEUE"}},
         kEnqPlain,
         "p",
         50114},
        {"replication A and J",
         &kNwTrigger,
         true,
         {{"a", "AENQREP"}, {"j", "JENQREP"}},
         kEnqJ,
         "j",
         50211},
        {"replication plain, second agent",
         &kWasTrigger,
         true,
         {{"r", "ENQREP"}},
         kEnqPlain,
         "r",
         50214},
        {"replication search passes enqueue servers",
         &kNwTrigger,
         true,
         {{"a", "AENQUEUE"}},
         kEnqNone,
         "",
         50215},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is removed for each case; otherwise an outcome line of an earlier case would
        // satisfy the check of a later one.
        std::filesystem::remove(logFile());
        ClusterText t({"CLUS1", "CLUS2"});
        t.group("G").group("H");
        for (const auto& [name, role] : c.resources)
            t.resource(name, "G", {{"InstType", role}}, {}, c.params->agentType);
        // Same type in another group, and another type in this one: neither is looked at.
        t.resource("elsewhere", "H", {{"InstType", "ENQUEUE"}}, {}, c.params->agentType);
        // Its InstType would match as plain, so only the type filter keeps it out. In the cases
        // expecting kEnqNone it would show up as a wrong find.
        t.resource("ip", "G", {{"InstType", "ENQUEUE"}}, {}, "IP");
        writeCluster(t);

        OpenCluster open(*c.params);
        std::string resource;
        bool found = false;
        int kind = c.enqrep ? FindEnqrepResource("G", resource, found)
                            : FindEnqueueResource("G", resource, found);
        EXPECT_EQ(kind, c.kind);
        // found and the kind must agree: true goes with each kind except kEnqNone.
        EXPECT_EQ(found, kind != kEnqNone);
        // The name is compared only after a find, since a search without one leaves resource as it
        // was.
        EXPECT_EQ(found ? resource : "", c.resource);
        EXPECT_TRUE(logged(c.outcomeId)) << c.outcomeId;
        // The closing line x+16 is written only on success, so its presence must equal found.
        EXPECT_EQ(logged(c.enqrep ? 50216 : 50116), found);
    }
}

// Checks the rewriting of the shared texts, which are written for the first agent: the type is
// replaced wherever it appears, and the marker disappears.
TEST_F(TriggerTest, SecondAgentWritesItsOwnTypeAndNoVariantMarker) {
    writeCluster(ClusterText({"CLUS1", "CLUS2"})
                     .group("G")
                     .resource("p", "G", {{"InstType", "ENQUEUE"}}, {}, "RADOveVO"));
    {
        OpenCluster open(kWasTrigger);
        std::string resource;
        bool found = false;
        FindEnqueueResource("G", resource, found);
        // Group G has no replication resource, which makes this search log the "none" text, the
        // one that carries the marker.
        FindEnqrepResource("G", resource, found);
    }
    EXPECT_EQ(line(50114)->text, "ENQUEUE Resource [p] of type RADOveVO found in the group [G].");
    // Written in the table as "No [A/J]ENQREP Resource of type ZERUR04 ..."; both the marker and
    // the type change for this agent.
    EXPECT_EQ(line(50215)->text, "No ENQREP Resource of type RADOveVO found in the group [G].");
    EXPECT_EQ(line(50104)->text, "[1] Objects of type RADOveVO found in group [G].");
}

// The reason is compared exactly: "MANUAL" returns before the library is loaded, while "manual"
// runs through and is logged.
TEST_F(TriggerTest, ReasonManualLeavesTheGroupAloneOtherCasesGoOn) {
    writeCluster(ClusterText({"CLUS1", "CLUS2"}).group("G"));
    RunResult r = run(kNwTrigger, {"CLUS1", "G", "MANUAL"});
    EXPECT_EQ(r.exit, 99);
    // The missing file shows that the run stopped before the cluster was opened, which the exit
    // code alone cannot tell, as both runs end with 99.
    EXPECT_FALSE(std::filesystem::exists(logFile()));

    r = run(kNwTrigger, {"CLUS1", "G", "manual"});
    EXPECT_EQ(r.exit, 99);
    EXPECT_EQ(line(50004)->text,
              "nwtrigger trigger is called with whyonlining[manual] for the "
              "group[G].");
}

// With no resource of the agent's type both searches end at their x+5 warning, and the trigger
// leaves the group to the engine.
TEST_F(TriggerTest, GroupWithoutAgentResourcesLogsTheWholeSearchAndExits99) {
    for (const TriggerParams* params : {&kNwTrigger, &kWasTrigger}) {
        SCOPED_TRACE(params->program);
        std::filesystem::remove(logFile());
        writeCluster(ClusterText({"CLUS1", "CLUS2"})
                         .group("G")
                         .resource("ip", "G", {{"InstType", "ENQUEUE"}}, {}, "IP"));
        RunResult r = run(*params, {"CLUS1", "G", "FAILOVER", "CLUS2"});
        EXPECT_EQ(r.exit, 99);
        // The full order: opening lines, enqueue search (50101, 50105), replication search (50201,
        // 50205), the closing verdict 50016 and the close 50017.
        EXPECT_EQ(ids(), (std::vector<int>{50001, 50004, 50005, 50101, 50105, 50015, 50201, 50205,
                                           50016, 50017}));
        EXPECT_EQ(line(50105)->severity, 'W');
        EXPECT_TRUE(onlineRequests().empty());
    }
    // Both programs name themselves as the first did; the rest carries the agent's own words.
    EXPECT_EQ(line(50004)->text,
              "nwtrigger trigger is called with whyonlining[FAILOVER] for the group[G].");
    // Read after the loop, so this is the log of its last pass, the one for kWasTrigger; hence
    // that agent's type and no marker.
    EXPECT_EQ(line(50016)->text,
              "No Resource existed of type RADOveVO with \t\t\t\t\t\t InstType = ENQREP in the "
              "group [G]. Exiting the trigger ... ");
}

// The resource has the right type but an InstType in lower case, so it is listed, logged as
// unrecognised (50110) and ends the first search at 50115 without a find.
TEST_F(TriggerTest, UnrecognisedEnqueueRoleFallsThroughToTheReplicationSearch) {
    writeCluster(
        ClusterText({"CLUS1", "CLUS2"}).group("G").resource("p", "G", {{"InstType", "enqueue"}}));
    RunResult r = run(kNwTrigger, {"CLUS1", "G", "FAILOVER"});
    EXPECT_EQ(r.exit, 99);
    std::vector<int> got = ids();
    // Gives the position of the first line with that id, or the size of the list if there is none,
    // which is past all logged positions.
    auto at = [&](int id) { return std::find(got.begin(), got.end(), id) - got.begin(); };
    EXPECT_LT(at(50110), at(50115));
    EXPECT_LT(at(50115), at(50015));
    EXPECT_LT(at(50015), at(50210));
    // The same resource is unrecognised a second time in the replication search, before the final
    // 50016.
    EXPECT_LT(at(50210), at(50016));
}

// Three refusals that happen before the cluster is open, so their messages go to err instead of
// the cluster log, and each run ends with 99.
TEST_F(TriggerTest, ProgramRefusalsGoToStandardErrorWithoutTouchingTheCluster) {
    writeCluster(ClusterText({"CLUS1", "CLUS2"}).group("G"));
    // The reason is missing: with the program name argc is 3, below the 4 that TriggerMain needs.
    RunResult r = run(kNwTrigger, {"CLUS1", "G"});
    EXPECT_EQ(r.exit, 99);
    EXPECT_NE(r.err.find("usage: nwtrigger <system> <service group> <whyonlining>"),
              std::string::npos)
        << r.err;

    // No library where the program looks for it.
    std::filesystem::path empty = sim_.root() / "empty-program-dir";
    std::filesystem::create_directories(empty);
    ::setenv("MIREL_PROGRAM_DIR", empty.c_str(), 1);
    r = run(kWasTrigger, {"CLUS1", "G", "FAILOVER"});
    EXPECT_EQ(r.exit, 99);
    // The message begins with the name from the parameters in use, here the second agent's.
    EXPECT_NE(r.err.find("wastrigger: cannot load zoverer_ir.dll"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(logFile()));

    // No domain: the message tells how to make one.
    std::string root = std::getenv("MIREL_SIM_ROOT");
    ::unsetenv("MIREL_SIM_ROOT");
    // This stops at the system check, which comes before the library is loaded.
    r = run(kNwTrigger, {"CLUS1", "G", "FAILOVER"});
    ::setenv("MIREL_SIM_ROOT", root.c_str(), 1);
    EXPECT_EQ(r.exit, 99);
    EXPECT_NE(r.err.find("MIREL_SIM_ROOT"), std::string::npos) << r.err;
}

// The run fails before it has a cluster handle, so neither err nor the log receives anything; the
// error record is the only trace.
TEST_F(TriggerTest, NodeInNoClusterEndsQuietlyWith99) {
    writeCluster(ClusterText({"CLUS1", "CLUS2"}).group("G"));
    sim_.currentNode(L"LONE");
    RunResult r = run(kNwTrigger, {"LONE", "G", "FAILOVER"});
    EXPECT_EQ(r.exit, 99);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(logFile(L"LONE")));
    // 33 is the kind RecordApiError sets for a failed call, as against the -1 of an empty record.
    EXPECT_EQ(g_clusterApiError.kind, 33);
    EXPECT_EQ(g_clusterApiError.code, 2);
}

// ---- a failing cluster API call: its E line and the code the run ends with

enum class Scenario {
    EnqueueReplicaOnClus2,  // enqueue group; the replication server runs on CLUS2
    EnqueueReplicaOffline,  // enqueue group; the replication server runs nowhere
    Replication,            // replication group; the enqueue server runs on CLUS1
};

// Builds the smallest cluster for a case: group ENQ with its enqueue server and group ERS with its
// replication server, tied by SAPSID and EnqSrvResName. In each state pair the first value is for
// CLUS1 and the second for CLUS2.
ClusterText scenario(Scenario s) {
    const std::string rep = s == Scenario::EnqueueReplicaOnClus2 ? "online" : "offline";
    // The enqueue server is online only for the replication case; in the other two its group is
    // the one being brought online.
    const std::string enq = s == Scenario::Replication ? "online" : "offline";
    ClusterText t({"CLUS1", "CLUS2"});
    t.group("ENQ", {enq, "offline"})
        .group("ERS", {"offline", rep})
        .resource("enq", "ENQ", {{"InstType", "AENQUEUE"}, {"SAPSID", "PRD"}}, {enq, "offline"})
        .resource("rep", "ERS",
                  {{"InstType", "AENQREP"}, {"SAPSID", "PRD"}, {"EnqSrvResName", "enq"}},
                  {"offline", rep});
    return t;
}

// One injected failure and how the run must end. An errorId of 0 means that no "E" line at all may
// appear.
struct FaultCase {
    Scenario scenario;
    const char* fault;  // key of [faults]
    int errorId;        // the E line; 0 when nothing is logged
    int exit;
};

// Walks the failures in the order the calls are made. The exit code depends on how far the run
// got: 99 when the engine is to go on, 0 when the fallback brought the group online or only the
// closing failed, 1 when the online request at the replication server failed.
TEST_F(TriggerTest, EachFailingCallLogsItsErrorAndEndsWithItsCode) {
    using S = Scenario;
    const FaultCase cases[] = {
        {S::EnqueueReplicaOnClus2, "RuloApiInit", 0, 99},
        {S::EnqueueReplicaOnClus2, "RuloClusterOpenLocal", 0, 99},
        {S::EnqueueReplicaOnClus2, "RuloFillCntlInfo.16", 50102, 99},
        {S::EnqueueReplicaOnClus2, "RuloObjGetNames", 50103, 99},
        {S::EnqueueReplicaOnClus2, "RuloObjGetAttribute.InstType", 50107, 99},
        {S::EnqueueReplicaOnClus2, "RuloAttrGetStr.InstType", 50108, 99},
        // The enqueue routine fails before it finds a replication server: the program brings the
        // group online on the requested system itself.
        {S::EnqueueReplicaOnClus2, "RuloFillCntlInfo.18", 50302, 0},
        {S::EnqueueReplicaOnClus2, "RuloObjGetAttribute.SAPSID", 50310, 0},
        {S::EnqueueReplicaOnClus2, "RuloAttrGetStr.SAPSID", 50311, 0},
        {S::EnqueueReplicaOnClus2, "RuloObjGetAttribute.EnqSrvResName", 50317, 0},
        {S::EnqueueReplicaOnClus2, "RuloAttrGetStr.EnqSrvResName", 50318, 0},
        {S::EnqueueReplicaOnClus2, "RuloObjGetState", 50321, 0},
        // A failed online request where the replication server runs is no failover.
        {S::EnqueueReplicaOnClus2, "RuloFillCntlInfo.48", 50323, 99},
        {S::EnqueueReplicaOnClus2, "RuloGrpOnline", 50325, 1},
        // Closing and ending fail quietly and change nothing.
        {S::EnqueueReplicaOnClus2, "RuloClusterClose", 0, 0},
        {S::EnqueueReplicaOnClus2, "RuloApiExit", 0, 0},
        {S::EnqueueReplicaOffline, "RuloFillCntlInfo.48", 50010, 99},
        {S::EnqueueReplicaOffline, "RuloGrpOnline", 50012, 99},
        {S::Replication, "RuloObjGetAttribute.EnqSrvResName", 50402, 99},
        {S::Replication, "RuloAttrGetStr.EnqSrvResName", 50403, 99},
        {S::Replication, "RuloObjGetAttribute.Type", 50405, 99},
        {S::Replication, "RuloAttrGetStr.Type", 50406, 99},
        {S::Replication, "RuloObjGetAttribute.SAPSID", 50412, 99},
        {S::Replication, "RuloAttrGetStr.SAPSID", 50413, 99},
        {S::Replication, "RuloObjGetState.3", 50420, 99},
        {S::Replication, "RuloFillCntlInfo.17", 50302, 99},
        {S::Replication, "RuloObjGetState.2", 50924, 99},
        {S::Replication, "RuloFillCntlInfo.48", 50425, 99},
        {S::Replication, "RuloGrpOnline", 50427, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        std::filesystem::remove(logFile());
        writeCluster(scenario(c.scenario).fault(c.fault, "5"));
        // The group must suit the scenario: ERS sends Decide past the enqueue search to the
        // replication part, ENQ stops at the first search.
        const char* group = c.scenario == Scenario::Replication ? "ERS" : "ENQ";
        RunResult r = run(kNwTrigger, {"CLUS1", group, "FAILOVER"});
        EXPECT_EQ(r.exit, c.exit);
        std::vector<int> errors;
        for (const auto& l : log())
            if (l.severity == 'E') errors.push_back(l.id);
        if (c.errorId == 0) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_FALSE(errors.empty());
            // Only the first error is compared, because one failure can lead to a second line:
            // after 50325 from the placement routine, Decide adds its own 50012.
            EXPECT_EQ(errors.front(), c.errorId);
        }
        EXPECT_EQ(g_clusterApiError.kind, 33);
        // The 5 given to the fault comes back as the recorded code, even where the run went on and
        // succeeded through the fallback.
        EXPECT_EQ(g_clusterApiError.code, 5);
        // Logging needs the open cluster; once it is open, the run always closes it.
        bool opened =
            std::string(c.fault) != "RuloApiInit" && std::string(c.fault) != "RuloClusterOpenLocal";
        EXPECT_EQ(logged(50017), opened);
    }
}

// Follows one failed failover to its end: the placement routine's code 1 passes through Decide
// unchanged, and no second attempt is made on the requested system.
TEST_F(TriggerTest, FailedFailoverIsReportedWithTheSystemItTried) {
    writeCluster(scenario(Scenario::EnqueueReplicaOnClus2).fault("RuloGrpOnline", "1722"));
    RunResult r = run(kNwTrigger, {"CLUS1", "ENQ", "FAILOVER"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_FALSE(logged(50014));
    auto lines = log();
    // Stops the test on a short log, where size() - 5 would wrap round to a huge index.
    ASSERT_GE(lines.size(), 5u);
    std::vector<int> tail;
    for (std::size_t i = lines.size() - 5; i < lines.size(); ++i) tail.push_back(lines[i].id);
    // The failed request, the routine's exit line, the returned code, Decide's own error and the
    // close. 50012 takes the place that 50014 has after a successful failover.
    EXPECT_EQ(tail, (std::vector<int>{50325, 50330, 50009, 50012, 50017}));
    // Fourth from the end, which is the 50330 line in the tail above.
    EXPECT_EQ(lines[lines.size() - 4].text,
              "Corresponding Replication Server found for the Enqueue Server. Exiting with Return "
              "code [1]");
    // The system named is CLUS2, where the request was made, and not CLUS1, which the engine had
    // asked for.
    EXPECT_EQ(line(50012, 'E')->text, "Failed to Online the group [ENQ] on system [CLUS2].");
    EXPECT_TRUE(onlineRequests().empty());
}

}  // namespace
