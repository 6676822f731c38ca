/*
 * Checks the cluster API and the cluster file loader against small simulated domains. The fixture
 * makes three nodes, two of them in cluster C, and writes C.conf; a test then goes through
 * RuloApiInit, RuloClusterOpenLocal, the calls under test, RuloClusterClose and RuloApiExit.
 * Results are compared with the file's text, and after a group goes online the file is loaded
 * again to see what was stored. The initialisation count lives in the process and not in the
 * fixture, so a test that initialises also has to exit.
 */
#include "platform/cluster/zoverer_ir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/sim/builder.h"
#include "platform/sim/cluster.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// The tests rely on its details: G gives no state for N1, H writes state.n1 in lower case, and a
// comment line stands above resource r.
const char* kCluster =
    "[cluster]\n"
    "name = C\n"
    "systems = N1, N2\n"
    "\n"
    "[group]\n"
    "name = G\n"
    "state.N2 = faulted\n"
    "\n"
    "[group]\n"
    "name = H\n"
    "state.n1 = online\n"
    "\n"
    "# the resource of G\n"
    "[resource]\n"
    "name = r\n"
    "group = G\n"
    "type = ZERUR04\n"
    "attr.SAPSID = PRD\n"
    "\n"
    "[resource]\n"
    "name = ip\n"
    "group = H\n"
    "type = IP\n"
    "state.N1 = online\n";

class ClusterApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* n : {L"N1", L"N2"})
            sim_.node(n).regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"ClusterName", L"C");
        // LONE gets no ClusterName, which makes it the node in no cluster.
        sim_.node(L"LONE");
        sim_.currentNode(L"N1");
        write(kCluster);
    }
    // Replaces C.conf as a whole. The [faults] table goes last, so the given lines fall into it
    // and not into a section of text. The stream is a temporary, closed before the next API call
    // reads the file.
    void write(const std::string& text, const std::string& faults = "") {
        fs::create_directories(sim_.root() / "clusters");
        std::ofstream(sim_.root() / "clusters" / "C.conf") << text << "[faults]\n" << faults;
    }
    // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. Pair it
    // with close, or the initialisation count stays raised for later tests.
    RuloHandle open() {
        EXPECT_EQ(RuloApiInit(0, 0), 0);
        RuloHandle h = RuloClusterOpenLocal(-1, 0);
        EXPECT_NE(h, nullptr);
        return h;
    }
    void close(RuloHandle h) {
        EXPECT_EQ(RuloClusterClose(h, 0), 0);
        EXPECT_EQ(RuloApiExit(0), 0);
    }
    std::uint32_t lastError() {
        const RuloErrorInfo* e = RuloApiGetLastError();
        // The code is read before RuloFreeError, which resets the record that e points to.
        std::uint32_t code = e ? e->code : 0;
        RuloFreeError();
        return code;
    }
    SimDomainBuilder sim_;
};

TEST(SimClusterFile, BrokenFilesAreRefusedWithTheReason) {
    SimDomainBuilder sim;
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[group]\nname = G\n", "[cluster] needs a name"},
        {"[cluster]\nname = C\n", "needs its systems"},
        {"[cluster]\nname = C\nsystems = N1\n[group]\nstate.N1 = online\n",
         "a [group] needs a name"},
        {"[cluster]\nname = C\nsystems = N1\n[group]\nname = G\nstate.N1 = up\n",
         "state 'up' is not online, offline or faulted"},
        {"[cluster]\nname = C\nsystems = N1\n[group]\nname = G\nstate.N9 = online\n",
         "N9 is not a system of the cluster"},
        {"[cluster]\nname = C\nsystems = N1\n[resource]\nname = r\ngroup = G\n",
         "resource r needs a group and a type"},
        {"[cluster]\nname = C\nsystems = N1\nnot a line\n", "line 4"},
    };
    fs::create_directories(sim.root() / "clusters");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(sim.root() / "clusters" / "C.conf") << c.text;
        std::string why;
        EXPECT_FALSE(SimCluster::load("c", &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(SimCluster::load("../C", &why));
    EXPECT_NE(why.find("is not a cluster name"), std::string::npos) << why;
}

TEST_F(ClusterApiTest, OpensOnlyTheClusterOfTheCurrentNodeAfterInit) {
    // Holds only while no RuloApiInit is outstanding in the process, so earlier tests must have
    // balanced theirs.
    EXPECT_EQ(RuloClusterOpenLocal(-1, 0), nullptr);
    EXPECT_EQ(lastError(), RULO_E_NOT_READY);

    sim_.currentNode(L"LONE");
    ASSERT_EQ(RuloApiInit(0, 0), 0);
    EXPECT_EQ(RuloClusterOpenLocal(-1, 0), nullptr);
    const RuloErrorInfo* e = RuloApiGetLastError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, RULO_E_NOT_FOUND);
    EXPECT_STREQ(e->function, "RuloClusterOpenLocal");
    EXPECT_NE(std::string(e->text).find("LONE is in no cluster"), std::string::npos) << e->text;
    RuloFreeError();
    EXPECT_EQ(RuloApiGetLastError(), nullptr);
    EXPECT_EQ(RuloApiExit(0), 0);
}

TEST_F(ClusterApiTest, NamesAttributesAndStatesComeFromTheFile) {
    RuloHandle h = open();
    const char* typeInGroup[] = {"ZERUR04", "G"};
    RuloCntlInfo* info = nullptr;
    ASSERT_EQ(RuloFillCntlInfo(RULO_CNTL_TYPE_IN_GROUP, typeInGroup, 2, &info), 0);
    RuloNameList* names = nullptr;
    // Resource r matches in type and group; ip fails on both.
    ASSERT_EQ(RuloObjGetNames(h, RULO_OBJ_RESOURCE, 0, &names, info), 0);
    ASSERT_EQ(names->count, 1);
    EXPECT_STREQ(names->names[0], "r");
    RuloFreeObjNames(names);
    RuloFreeCntlInfo(info);
    ASSERT_EQ(RuloObjGetNames(h, RULO_OBJ_GROUP, 0, &names, nullptr), 0);
    EXPECT_EQ(names->count, 2);
    RuloFreeObjNames(names);
    // A kind with the wrong number of entries is refused.
    EXPECT_EQ(RuloFillCntlInfo(RULO_CNTL_TYPE, typeInGroup, 2, &info), RULO_E_INVALID_PARAMETER);
    // Before the refused call info still held the address of the freed record; the call clears its
    // output before it checks the kind.
    EXPECT_EQ(info, nullptr);
    RuloFreeError();

    RuloAttribute* attr = nullptr;
    char* text = nullptr;
    // Attribute names match without regard to case, while the object name "R" further down must
    // not find r.
    ASSERT_EQ(RuloObjGetAttribute(h, RULO_OBJ_RESOURCE, "r", "sapsid", nullptr, &attr, 0), 0);
    ASSERT_EQ(RuloAttrGetStr(attr, 0, 0, &text, nullptr), 0);
    EXPECT_STREQ(text, "PRD");
    RuloFreeStr(text);
    // "Type" is the resource's type unless the file gives the attribute.
    ASSERT_EQ(RuloObjGetAttribute(h, RULO_OBJ_RESOURCE, "r", "Type", nullptr, &attr, 0), 0);
    ASSERT_EQ(RuloAttrGetStr(attr, 0, 0, &text, nullptr), 0);
    EXPECT_STREQ(text, "ZERUR04");
    RuloFreeStr(text);
    EXPECT_EQ(RuloObjGetAttribute(h, RULO_OBJ_RESOURCE, "r", "InstType", nullptr, &attr, 0),
              RULO_E_NOT_FOUND);
    EXPECT_EQ(RuloObjGetAttribute(h, RULO_OBJ_RESOURCE, "R", "SAPSID", nullptr, &attr, 0),
              RULO_E_NOT_FOUND);
    RuloFreeError();

    RuloStateInfo* state = nullptr;
    ASSERT_EQ(RuloObjGetState(h, RULO_OBJ_GROUP, "G", 0, &state, nullptr), 0);
    ASSERT_EQ(state->count, 2);
    EXPECT_STREQ(state->entries[0].system, "N1");
    // The file gives G no state on N1, which reads as offline.
    EXPECT_EQ(state->entries[0].state, RULO_STATE_OFFLINE);
    EXPECT_EQ(state->entries[1].state, RULO_STATE_FAULTED);
    RuloFreeStateInfo(state);
    // Control information of kind 17 keeps one system's entry; a stranger has none.
    for (const char* sys : {"n1", "N9"}) {
        ASSERT_EQ(RuloFillCntlInfo(RULO_CNTL_SYSTEM, &sys, 1, &info), 0);
        ASSERT_EQ(RuloObjGetState(h, RULO_OBJ_GROUP, "H", 0, &state, info), 0);
        // "n1" differs in case from the system N1 and still matches; N9 succeeds with no entries.
        if (std::string(sys) == "n1") {
            ASSERT_EQ(state->count, 1);
            EXPECT_EQ(state->entries[0].state, RULO_STATE_ONLINE);
        } else {
            EXPECT_EQ(state->count, 0);
        }
        RuloFreeStateInfo(state);
        RuloFreeCntlInfo(info);
    }
    close(h);
}

TEST_F(ClusterApiTest, GroupOnlineRewritesTheFileAndRecordsTheRequest) {
    RuloHandle h = open();
    RuloCntlInfo* online = nullptr;
    ASSERT_EQ(RuloFillCntlInfo(RULO_CNTL_ONLINE, nullptr, 0, &online), 0);
    // This and the next two requests are refused and must leave nothing behind, which the count of
    // requests below confirms.
    EXPECT_EQ(RuloGrpOnline(h, "G", "N9", 0, online), RULO_E_INVALID_PARAMETER);
    EXPECT_EQ(RuloGrpOnline(h, "X", "N1", 0, online), RULO_E_NOT_FOUND);
    EXPECT_EQ(RuloGrpOnline(h, "G", "N1", 0, nullptr), RULO_E_INVALID_PARAMETER);
    RuloFreeError();
    // The system is accepted in lower case, and the request is stored with the cluster's spelling,
    // N2.
    ASSERT_EQ(RuloGrpOnline(h, "G", "n2", 0, online), 0);
    RuloFreeCntlInfo(online);
    close(h);

    auto c = SimCluster::load("C");
    ASSERT_TRUE(c);
    EXPECT_STREQ(clusterStateWord(c->state(*c->group("G"), "N2")), "online");
    // Resource r belongs to G and follows it online; ip belongs to H and stays offline on N2.
    EXPECT_STREQ(clusterStateWord(c->state(*c->resource("r"), "N2")), "online");
    EXPECT_STREQ(clusterStateWord(c->state(*c->group("G"), "N1")), "offline");
    EXPECT_STREQ(clusterStateWord(c->state(*c->resource("ip"), "N2")), "offline");
    ASSERT_EQ(c->requests().size(), 1u);
    EXPECT_EQ(c->requests()[0].group, "G");
    EXPECT_EQ(c->requests()[0].system, "N2");
    EXPECT_EQ(c->requests()[0].requestedBy, "N1");
    std::ifstream in(c->file());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rewriting the file must keep its comment lines.
    EXPECT_NE(text.find("# the resource of G"), std::string::npos);
}

TEST_F(ClusterApiTest, EngineLogTakesOneLinePerMessage) {
    RuloHandle h = open();
    // The line break must become a space while the tab stays as it is.
    ASSERT_EQ(RuloLogAddMsg(h, 'E', "group [a\nb]\tend", 0, 50012, 0), 0);
    ASSERT_EQ(RuloLogAddMsg(h, 'N', "second", 0, 50017, 0), 0);
    close(h);
    std::ifstream in(sim_.node(L"N1").dir() / "state" / "cluster-engine.log");
    std::string first, second, more;
    std::getline(in, first);
    std::getline(in, second);
    // A third line would mean that the break in the first message had split it.
    EXPECT_FALSE(std::getline(in, more));
    EXPECT_TRUE(std::regex_match(
        first, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d E 50012 group \[a b\]\tend)")))
        << first;
    EXPECT_NE(second.find(" N 50017 second"), std::string::npos) << second;
}

TEST_F(ClusterApiTest, FaultsFailTheNamedCallOrOneKindOfIt) {
    // The suffix 2 is the object kind of groups, so the state call for a resource still succeeds;
    // RuloGrpOnline has no suffix and fails whatever its arguments.
    write(kCluster, "RuloObjGetState.2 = 1722\nRuloGrpOnline = 5\n");
    RuloHandle h = open();
    RuloStateInfo* state = nullptr;
    EXPECT_EQ(RuloObjGetState(h, RULO_OBJ_GROUP, "G", 0, &state, nullptr), 1722);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(lastError(), 1722u);
    ASSERT_EQ(RuloObjGetState(h, RULO_OBJ_RESOURCE, "r", 0, &state, nullptr), 0);
    RuloFreeStateInfo(state);
    RuloCntlInfo* online = nullptr;
    ASSERT_EQ(RuloFillCntlInfo(RULO_CNTL_ONLINE, nullptr, 0, &online), 0);
    EXPECT_EQ(RuloGrpOnline(h, "G", "N1", 0, online), 5);
    RuloFreeCntlInfo(online);
    close(h);
    // The fault ends RuloGrpOnline before onlineGroup runs, so the file holds no request.
    EXPECT_TRUE(SimCluster::load("C")->requests().empty());
}

}  // namespace
