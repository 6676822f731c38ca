// Names before discovery: the local computer, domains, the computers of a domain or workgroup,
// domain validity and a node's fixed drives.
#include <algorithm>

#include "discovery/discovery_testing.h"
#include "platform/sim/access_counter.h"

using namespace discovery_testing;
using namespace dlayout;

namespace {

using Names = std::vector<std::wstring>;

// Checks the name lookups against a small simulated network: the domain CORP with DC1, MASTER and
// N1, and the workgroup LAB with W1, W2 and the offline W3. Faults switch off one source after
// another, so that each fallback is reached in turn. Lists that start with "kept" show whether a
// call replaces or appends, and repo_ shows which domains were stored as keys.
Names sorted(Names v) {
    std::sort(v.begin(), v.end());
    return v;
}

class NamesTest : public DiscoveryTest {
protected:
    void SetUp() override {
        // The base set-up comes first, and the nodes are then added to its simulator. W3 is
        // offline and must be missing from every list of computers below.
        DiscoveryTest::SetUp();
        sim_.node(L"DC1").controller();
        sim_.node(L"N1");
        sim_.node(L"W1").workgroup(L"LAB");
        sim_.node(L"W2").workgroup(L"LAB");
        sim_.node(L"W3").workgroup(L"LAB").offline();
    }
};

TEST_F(NamesTest, LocalNodeNameIsTheFirstLabelInUpperCase) {
    struct Row {
        const wchar_t* node;
        bool workgroup;
        const wchar_t* expected;
    };
    // One node belongs to the domain and one to a workgroup, so names with and without a domain
    // part are both covered.
    const Row rows[] = {{L"web01", false, L"WEB01"}, {L"lab7", true, L"LAB7"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(plat::toUtf8(r.node));
        plat::NodeBuilder& n = sim_.node(r.node);
        if (r.workgroup) n.workgroup(L"LAB");
        sim_.currentNode(r.node);
        EXPECT_EQ(disc_.GetLocalNodeName(), r.expected);
    }
    EXPECT_TRUE(repo_.getKey(kDiscovery));
}

TEST_F(NamesTest, DomainNamesGetTheirKeysAndFallBackToTheLocalDomain) {
    Names names;
    EXPECT_EQ(disc_.GetDomainNames(names), 0);
    EXPECT_NE(std::find(names.begin(), names.end(), L"CORP"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"LAB"), names.end());
    for (const auto& n : names) EXPECT_TRUE(repo_.getKey(L"Discovery\\" + n)) << plat::toUtf8(n);

    // Nothing announced and no directory to ask: the local domain alone.
    sim_.node(L"DC1").offline();
    // With both sources gone, the single name CORP comes from the fallback. The list was already
    // filled above, so the exact match also proves that it is replaced.
    sim_.node(L"MASTER").fault("browser_error", "6118");
    EXPECT_EQ(disc_.GetDomainNames(names), 0);
    EXPECT_EQ(names, Names{L"CORP"});
}

TEST_F(NamesTest, ComputersOfADomainAWorkgroupAndTheNetwork) {
    Names names{L"kept"};
    EXPECT_EQ(disc_.GetNodeNames(L"", names), 0);
    EXPECT_EQ(names, Names{L"kept"});

    // A domain answers from its directory; the list is replaced.
    EXPECT_EQ(disc_.GetNodeNames(L"CORP", names), 0);
    // Sorted before comparing, so the directory's order does not matter here.
    EXPECT_EQ(sorted(names), (Names{L"DC1", L"MASTER", L"N1"}));

    // A workgroup has no controller: the server enumeration appends its running members.
    names = {L"kept"};
    EXPECT_EQ(disc_.GetNodeNames(L"LAB", names), 0);
    EXPECT_EQ(names, (Names{L"kept", L"W1", L"W2"}));

    // The browser of this computer fails: the network enumeration lists them, without "\\".
    sim_.node(L"MASTER").fault("browser_error", "6118");
    // Needed because the network enumeration appends to the list.
    names.clear();
    EXPECT_EQ(disc_.GetNodeNames(L"LAB", names), 0);
    EXPECT_EQ(names, (Names{L"W1", L"W2"}));

    // Now the last source fails too, and the call still returns 0, with an empty list.
    sim_.node(L"MASTER").fault("network_enum", "1222");
    names.clear();
    EXPECT_EQ(disc_.GetNodeNames(L"LAB", names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(NamesTest, NetworkEnumerationFromTheTopVisitsEveryDomain) {
    Names names;
    EXPECT_EQ(disc_.EnumLocalNetwork(nullptr, names), 0);
    // The domains themselves are entered but not listed, so only the five running computers
    // appear.
    EXPECT_EQ(sorted(names), (Names{L"DC1", L"MASTER", L"N1", L"W1", L"W2"}));
}

TEST_F(NamesTest, ServerEnumerationAppendsOrReportsItsError) {
    Names names{L"kept"};
    EXPECT_EQ(disc_.GetServers(L"LAB", 0xFFFFFFFF, names), 0u);
    EXPECT_EQ(names, (Names{L"kept", L"W1", L"W2"}));
    EXPECT_EQ(disc_.GetServers(L"NOWHERE", 0xFFFFFFFF, names), 6118u);
    // Still the three names from the first call: an enumeration that fails adds nothing.
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(NamesTest, ValidDomainsAreRememberedAndKnownDomainsNeedNoNetwork) {
    EXPECT_FALSE(disc_.IsValidDomain(L"NOPE"));
    // A failed check must leave no key, since IsValidDomainEx would take one as proof that the
    // domain is known.
    EXPECT_FALSE(repo_.getKey(L"Discovery\\NOPE"));

    EXPECT_TRUE(disc_.IsValidDomain(L"CORP"));
    EXPECT_EQ(prop(repo_.getKey(L"Discovery\\CORP"), kValidDomainProp), L"1");
    sim_.node(L"DC1").offline();
    // The unchanged counter proves that both answers come from the stored key, with the controller
    // offline as a second guard.
    std::uint64_t before = plat::simNodeAccesses();
    EXPECT_TRUE(disc_.IsValidDomain(L"CORP"));
    EXPECT_TRUE(disc_.IsValidDomainEx(L"CORP", L"N1"));
    EXPECT_EQ(plat::simNodeAccesses(), before);

    // Without a key: a directory controller with DNS and forest names is needed.
    sim_.node(L"DC1").online();
    EXPECT_TRUE(disc_.IsValidDomainEx(L"corp.example.test", L""));
    EXPECT_FALSE(repo_.getKey(L"Discovery\\corp.example.test"));
    // LAB has no key in this test, so the directory is asked, and a workgroup has no controller to
    // answer.
    EXPECT_FALSE(disc_.IsValidDomainEx(L"LAB", L""));
    EXPECT_FALSE(disc_.IsValidDomainEx(L"NOPE", L"N1"));
}

TEST_F(NamesTest, DriveLettersOfTheFixedDisks) {
    // E is a CD drive, so it must not appear among the fixed ones.
    sim_.node(L"N1")
        .drive(L'C', 40_GB, 10_GB)
        .drive(L'D', 80_GB, 10_GB)
        .drive(L'E', 1_GB, 0, L"CD", L"CDFS", L"cdrom");
    Names drives;
    EXPECT_EQ(disc_.GetDriveLetters(L"N1", drives), 0);
    EXPECT_EQ(drives, (Names{L"C:", L"D:"}));

    struct Row {
        const char* name;
        void (*fault)(plat::NodeBuilder&);
        std::uint32_t code;
    };
    // The order matters: the second row brings N1 online again before refusing users, otherwise it
    // would report the connection error of the first.
    const Row rows[] = {
        {"offline", [](plat::NodeBuilder& n) { n.offline(); }, kDiscCannotConnect},
        {"refusing", [](plat::NodeBuilder& n) { n.online().refuseUser(L"*"); }, kDiscNotAdmin},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.fault(sim_.node(L"N1"));
        drives.clear();
        EXPECT_EQ(std::uint32_t(disc_.GetDriveLetters(L"N1", drives)), r.code);
        EXPECT_TRUE(drives.empty());
    }
    // A new node, free of the faults of N1. The connection succeeds and the disk query fails,
    // which has its own error code.
    sim_.node(L"N2").fault("facts_slow_ms", "5000");
    EXPECT_EQ(std::uint32_t(disc_.GetDriveLetters(L"N2", drives)), kDiscWmiDown);
}

}  // namespace
