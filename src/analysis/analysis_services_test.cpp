// Service and node queries of the analysis over the simulated service database, and the small
// operations that need no node.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/analysis.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "repository/discovery_info.h"

namespace {

// CORP with MASTER (this process, the default service database), N1 with a hand-written one and
// N2 offline.
class ServiceQueries : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N2").offline();
        // States as the database keeps them (4 running, 3 stop pending, 1 stopped); no process
        // is recorded, so they stand as written.
        std::ofstream(sim_.node(L"N1").dir() / "state" / "services.conf") << R"(
[service]
name = daRuzozuvod
start_type = 3
state = 4

[service]
name = Stopping
start_type = 2
state = 3

[service]
name = Off
start_type = 4
state = 1

[service]
name = Denied
start_type = 3
state = 4
deny_open = 1

[service]
name = Unqueried
start_type = 3
state = 4
fail_query = 5
)";
    }

    plat::SimDomainBuilder sim_;
};

}  // namespace

TEST_F(ServiceQueries, RunningAndDisabledAsTheNodeReportsThem) {
    struct Case {
        const wchar_t *node, *service;
        int running, disabled, installedFlag;
    } cases[] = {
        {L"N1", L"Missing", 1, 0, -1},  // not installed: the flag stays as it was
        {L"N1", L"daRuzozuvod", 3, 0, 1},
        {L"n1", L"DARUZOZUVOD", 3, 0, 1},
        {L"N1", L"Stopping", 4, 0, 1},
        {L"N1", L"Off", 4, 1, 1},
        {L"", L"MSIServer", 4, 0, 1},  // the local node's default database: on demand, stopped
        // Nothing that could not be read is disabled (2: cannot tell) or in a state (0).
        {L"N2", L"daRuzozuvod", 0, 2, -1},  // offline
        {L"N9", L"daRuzozuvod", 0, 2, -1},
        {L"N1", L"Denied", 0, 2, -1},    // there, but refused: not even installed is known
        {L"N1", L"Unqueried", 3, 2, 1},  // running, its start type cannot be read
    };
    CAnalysis analysis;
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(std::wstring(c.node) + L" " + c.service));
        EXPECT_EQ(analysis.ServiceIsRunning(c.node, c.service), c.running);
        int installed = -1;
        EXPECT_EQ(analysis.ServiceIsDisabled(c.node, c.service, &installed), c.disabled);
        EXPECT_EQ(installed, c.installedFlag);
    }
}

TEST_F(ServiceQueries, LocalNodeIsTheShortName) {
    EXPECT_EQ(CAnalysis::IsLocalNode(L"master"), 1);
    EXPECT_EQ(CAnalysis::IsLocalNode(L"MASTER"), 1);
    EXPECT_EQ(CAnalysis::IsLocalNode(L"MASTER.corp.example.test"), 0);
    EXPECT_EQ(CAnalysis::IsLocalNode(L"N1"), 0);
    EXPECT_EQ(CAnalysis::IsLocalNode(L""), 0);
}

// The operations nothing in the system calls, one row each.
TEST(AnalysisSmallOperations, Table) {
    CAnalysis analysis;
    std::wstring abbreviation = L"old";
    std::vector<std::wstring> missing{L"kept"}, unselected;
    struct Row {
        const char* operation;
        bool actual, expected;
    } rows[] = {
        {"abbreviation of the ZIZ OD server",
         CAnalysis::GetProductAbbreviation(L"zelt.soln.zizod.server", abbreviation) &&
             abbreviation == L"CZIZ OD",
         true},
        {"abbreviation of the VOD server",
         CAnalysis::GetProductAbbreviation(L"zelt.soln.vod.server", abbreviation) &&
             abbreviation == L"CDMW",
         true},
        {"no abbreviation, text emptied",
         CAnalysis::GetProductAbbreviation(L"zelt.soln.vod.gui", abbreviation) ||
             !abbreviation.empty(),
         false},
        {"missing items in order",
         (CAnalysis::GetMissingItems({L"a", L"B", L"c", L"a"}, {L"b", L"c"}, missing), missing) ==
             std::vector<std::wstring>{L"kept", L"a", L"B", L"a"},
         true},
        {"always true", CAnalysis::AlwaysTrue(nullptr, nullptr, 0) == 1, true},
        {"always false", CAnalysis::AlwaysFalse(nullptr, nullptr) == 0, true},
        {"in list exactly", CAnalysis::IsInList(L"b", {L"a", L"b"}), true},
        {"in list, case counts", CAnalysis::IsInList(L"B", {L"a", L"b"}), false},
        {"unselected pair member adds nothing",
         analysis.GetUnselectedPairMember({SolutionInfo{}}, {L"x"}, unselected) &&
             unselected.empty(),
         true},
    };
    for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.operation;
}
