/*
 * Checks where the two groups are placed by describing a small cluster as text, running a trigger
 * on it and comparing the exit code, the online requests and the logged message ids. Most checks
 * are tables in which each row changes the states or attributes that matter to one decision. One
 * test calls the enqueue routine directly, to see the outputs that a complete run does not show.
 * The tables share one log file, which is removed before each row so that a row sees only its own
 * messages.
 */
#include <gtest/gtest.h>

#include "triggers/trigger_testing.h"

using namespace triggers;
using namespace triggers::testing;

namespace {

// ---- the enqueue group goes where its replication server runs

struct EnqueueCase {
    const char* name;
    // Used for both the group ERS and its resource rep, so that the two agree in every row.
    std::vector<std::string> repStates;  // CLUS1, CLUS2, CLUS3
    // SAPSID, EnqSrvResName and InstType of rep. The defaults describe a matching partner of enq,
    // and a refusal row departs from them in one value.
    std::string repSid = "PRD";
    std::string repEnqName = "enq";
    std::string repRole = "AENQREP";
    int exit = 0;
    std::vector<std::string> requests;  // the online requests made
    // Ids that have to appear; others may appear too, so a row lists just those that show the path
    // taken.
    std::vector<int> mustLog;
};

TEST_F(TriggerTest, EnqueueGroupFollowsItsReplicationServer) {
    // Each run asks for CLUS1, so a request for CLUS2 shows that the replication server decided.
    // In the second row no entry is online: the walk logs 50327, the routine ends with 50337, and
    // the trigger then brings ENQ online on CLUS1 as asked. The refusal rows keep rep online on
    // CLUS2, so a wrongly accepted partner would show up as ENQ@CLUS2.
    const EnqueueCase cases[] = {
        {"replication server on CLUS2, engine asked for CLUS1",
         {"offline", "online", "offline"},
         "PRD",
         "enq",
         "AENQREP",
         0,
         {"ENQ@CLUS2"},
         {50322, 50324, 50326, 50330, 50014}},
        {"replication server online nowhere: the requested system",
         {"offline", "offline", "faulted"},
         "PRD",
         "enq",
         "AENQREP",
         0,
         {"ENQ@CLUS1"},
         {50327, 50337, 50011, 50013}},
        {"SAPSID differing only in case matches",
         {"offline", "online", "offline"},
         "prd",
         "enq",
         "AENQREP",
         0,
         {"ENQ@CLUS2"},
         {50316, 50014}},
        {"partner name differing only in case matches",
         {"offline", "online", "offline"},
         "PRD",
         "ENQ",
         "aenqrep",
         0,
         {"ENQ@CLUS2"},
         {50320, 50014}},
        {"other SAPSID",
         {"offline", "online", "offline"},
         "QAS",
         "enq",
         "AENQREP",
         0,
         {"ENQ@CLUS1"},
         {50329, 50337, 50013}},
        {"partner of another enqueue server",
         {"offline", "online", "offline"},
         "PRD",
         "enq2",
         "AENQREP",
         0,
         {"ENQ@CLUS1"},
         {50328, 50337}},
        {"replication server of another kind",
         {"offline", "online", "offline"},
         "PRD",
         "enq",
         "JENQREP",
         0,
         {"ENQ@CLUS1"},
         {50337}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile());
        writeCluster(ClusterText({"CLUS1", "CLUS2", "CLUS3"})
                         .group("ENQ", {"offline", "offline", "offline"})
                         .group("ERS", c.repStates)
                         .resource("enq", "ENQ", {{"InstType", "AENQUEUE"}, {"SAPSID", "PRD"}})
                         .resource("rep", "ERS",
                                   {{"InstType", c.repRole},
                                    {"SAPSID", c.repSid},
                                    {"EnqSrvResName", c.repEnqName}},
                                   c.repStates));
        RunResult r = run(kNwTrigger, {"CLUS1", "ENQ", "FAILOVER"});
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(onlineRequests(), c.requests);
        for (int id : c.mustLog) EXPECT_TRUE(logged(id)) << id;
        // Needs at least one expected request, because front() on an empty vector is undefined. A
        // row that expects none would have to change this line first.
        const bool failover = c.requests.front() != "ENQ@CLUS1";
        // Exactly one of the two messages is expected: 50014 after a move to the partner's system,
        // 50009 with severity C otherwise.
        EXPECT_EQ(logged(50014), failover);
        EXPECT_EQ(logged(50009, 'C'), !failover);
        // After a move the group must still be offline on CLUS1, so it is not started in two
        // places.
        EXPECT_EQ(groupState("ENQ", "CLUS1"), failover ? "offline" : "online");
    }
}

TEST_F(TriggerTest, EnqueueRoutineWalksTheSystemsInOrder) {
    writeCluster(
        ClusterText({"CLUS1", "CLUS2", "CLUS3"})
            .group("ENQ")
            .group("ERS")
            .resource("enq", "ENQ", {{"InstType", "JENQUEUE"}, {"SAPSID", "PRD"}})
            .resource("rep", "ERS",
                      {{"InstType", "JENQREP"}, {"SAPSID", "PRD"}, {"EnqSrvResName", "enq"}},
                      {"offline", "faulted", "online"}));
    // The routine is called without run here, so the cluster has to be opened first.
    OpenCluster open(kNwTrigger);
    bool found = false;
    std::string tried;
    // CLUS1 is passed as the requested system, yet the group must go to CLUS3, the only system
    // with rep online.
    int rc = OnlineEnqueueOnCorrespondingEnqrepNode("enq", "ENQ", "CLUS1", found, kEnqJ, tried);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(tried, "CLUS3");
    std::vector<std::string> notRight;
    for (const auto& l : log())
        if (l.id == 50327) notRight.push_back(l.text);
    // Comparing the complete list checks the order of the walk and also that the closing 50327
    // message, meant for a partner online nowhere, is absent.
    EXPECT_EQ(notRight,
              (std::vector<std::string>{
                  "system [CLUS1] is not right one to online the ENQUEUE Server Group.",
                  "system [CLUS2] is not right one to online the ENQUEUE Server Group."}));
}

// ---- the replication group goes where the enqueue server does not run and that did not fail

struct ReplicationCase {
    const char* name;
    std::vector<std::string> enqStates;  // CLUS1, CLUS2, CLUS3
    std::string requested;
    // Holds no element or one. An empty list leaves the argument out altogether instead of passing
    // an empty name.
    std::vector<std::string> faulted;  // the optional fourth argument
    int exit;
    std::string target;  // "" when no online request is made
    std::vector<int> mustLog;
    // Placed last with a default so that only the row with the group already online has to give
    // it.
    std::vector<std::string> ersStates = {"offline", "offline", "offline"};
};

TEST_F(TriggerTest, ReplicationGroupAvoidsTheEnqueueServerAndTheFaultedSystem) {
    // Second row traced: CLUS1 is requested but runs the enqueue server (50421), CLUS2 qualifies
    // and becomes the target, CLUS3 is refused as faulted (50423), so CLUS2 stands. Without the
    // faulted system CLUS3 would overwrite it, which the fourth row shows. In the last row CLUS2
    // is chosen, but ERS is already online there, so the run ends with 1 and no request.
    const ReplicationCase cases[] = {
        {"requested system qualifies: the walk stops there",
         {"offline", "offline", "offline"},
         "CLUS1",
         {},
         0,
         "CLUS1",
         {50422}},
        {"enqueue on the requested system, faulted CLUS3: CLUS2",
         {"online", "offline", "offline"},
         "CLUS1",
         {"CLUS3"},
         0,
         "CLUS2",
         {50421, 50423}},
        {"faulted system compares ignoring case",
         {"online", "offline", "offline"},
         "CLUS1",
         {"clus3"},
         0,
         "CLUS2",
         {50423}},
        {"no faulted system: the last qualifying one",
         {"online", "offline", "offline"},
         "CLUS1",
         {},
         0,
         "CLUS3",
         {50421}},
        {"enqueue elsewhere is passed by",
         {"offline", "online", "online"},
         "CLUS3",
         {},
         0,
         "CLUS1",
         {50424}},
        {"no system left",
         {"online", "offline", "online"},
         "CLUS1",
         {"CLUS2"},
         1,
         "",
         {50421, 50423, 50424, 50429}},
        {"target group already online there",
         {"online", "offline", "online"},
         "CLUS1",
         {},
         1,
         "",
         {50425, 50900, 50922, 50923},
         {"offline", "online", "offline"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile());
        writeCluster(
            ClusterText({"CLUS1", "CLUS2", "CLUS3"})
                .group("ENQ", c.enqStates)
                .group("ERS", c.ersStates)
                .resource("enq", "ENQ", {{"InstType", "AENQUEUE"}, {"SAPSID", "PRD"}}, c.enqStates)
                .resource("rep", "ERS",
                          {{"InstType", "AENQREP"}, {"SAPSID", "PRD"}, {"EnqSrvResName", "enq"}}));
        std::vector<std::string> args = {c.requested, "ERS", "FAULT"};
        // The faulted system follows the requested system, the group and the reason.
        args.insert(args.end(), c.faulted.begin(), c.faulted.end());
        RunResult r = run(kNwTrigger, args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(onlineRequests(), c.target.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"ERS@" + c.target});
        for (int id : c.mustLog) EXPECT_TRUE(logged(id)) << id;
        if (!c.target.empty()) {
            EXPECT_EQ(line(50425)->text, "Target system [" + c.target + "].");
            EXPECT_EQ(groupState("ERS", c.target), "online");
        }
        // No faulted system given refuses none.
        if (c.faulted.empty()) {
            EXPECT_FALSE(logged(50423));
        }
    }
    // The last case: the target's state entry is the only one listed.
    EXPECT_EQ(line(50900)->text, "Number of systems [1] and the system name [CLUS2].");
    EXPECT_EQ(line(50923, 'E')->text,
              " The Group [ERS] is NOT Offline on the target node [CLUS2].");
}

struct MismatchCase {
    const char* name;
    // Type, InstType and SAPSID of the enqueue resource, in the order in which the routine checks
    // them.
    std::string enqType, enqRole, enqSid;
    int id;  // the E line that refuses
};

TEST_F(TriggerTest, ReplicationGroupRefusesAnEnqueueServerThatIsNoPartner) {
    // Each row is wrong in one value only, so the expected id proves which check refused it.
    const MismatchCase cases[] = {
        {"enqueue resource of another type", "IP", "AENQUEUE", "PRD", 50432},
        {"enqueue server of another kind", "ZERUR04", "JENQUEUE", "PRD", 50431},
        {"another SAPSID", "ZERUR04", "AENQUEUE", "QAS", 50430},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(logFile());
        writeCluster(
            ClusterText({"CLUS1", "CLUS2"})
                .group("ENQ")
                .group("ERS")
                .resource("enq", "ENQ", {{"InstType", c.enqRole}, {"SAPSID", c.enqSid}}, {},
                          c.enqType)
                .resource("rep", "ERS",
                          {{"InstType", "AENQREP"}, {"SAPSID", "PRD"}, {"EnqSrvResName", "enq"}}));
        RunResult r = run(kNwTrigger, {"CLUS1", "ERS", "FAULT"});
        // A refused partner ends with 99, unlike the 1 of a walk that finds no target.
        EXPECT_EQ(r.exit, 99);
        EXPECT_TRUE(logged(c.id, 'E'));
        // 50419 comes just before the states are read, so its absence shows that the refusal came
        // first.
        EXPECT_FALSE(logged(50419));
        EXPECT_TRUE(onlineRequests().empty());
    }
}

// The second agent's roles carry no A or J prefix. Type, InstType and SAPSID are written in
// differing case on purpose, so the run succeeds only if these comparisons ignore case.
TEST_F(TriggerTest, SecondAgentPlacesAPlainReplicationServer) {
    writeCluster(
        ClusterText({"CLUS1", "CLUS2"})
            .group("ENQ", {"online", "offline"})
            .group("ERS")
            .resource("enq", "ENQ", {{"InstType", "enqueue"}, {"SAPSID", "prd"}},
                      {"online", "offline"}, "radovevo")
            .resource("rep", "ERS",
                      {{"InstType", "ENQREP"}, {"SAPSID", "PRD"}, {"EnqSrvResName", "enq"}}, {},
                      "RADOveVO"));
    RunResult r = run(kWasTrigger, {"CLUS1", "ERS", "FAULT"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(onlineRequests(), std::vector<std::string>{"ERS@CLUS2"});
    // The message text in the code begins the role with "[A/J]"; for this trigger it must be
    // logged without that prefix.
    EXPECT_EQ(line(50419)->text, "Checking the state of the ENQUEUE Resource [enq].");
    EXPECT_EQ(line(50426)->text,
              "Failing Over the ENQREP Server Service Group[ERS] onto the Node [CLUS2].");
}

}  // namespace
