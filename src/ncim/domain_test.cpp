/*
 * Runs NCIMDomain against a simulated network instead of real machines. The fixture builds the
 * domain and its computers anew for each test; a test then changes nodes or sets faults on them
 * and checks what the domain object reports. Faults on MASTER strike the calls made from the local
 * computer, while one on DC1 makes a directory container unreadable. Some checks read a fault's
 * counter back from the node's file to prove how many calls were made.
 */
#include "ncim/domain.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/directory.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

using namespace plat;

namespace {

using Names = std::vector<std::wstring>;

// CORP (corp.example.test) with its controller DC1, the local computer MASTER, NODE1 and NODE2,
// and a workgroup computer LAB1.
class DomainTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"DC1").controller();
        sim.node(L"NODE1");
        sim.node(L"NODE2");
        sim.node(L"LAB1").workgroup(L"LAB");
    }

    // The builder rewrites domain files on node changes: patch them afterwards.
    void patchDomain(std::wstring_view name, std::map<std::string, std::string> keys) {
        auto file = sim.root() / "domains" / (toUtf8(name) + ".conf");
        auto conf = Conf::load(file);
        // A domain that has no file yet starts from an empty configuration.
        if (!conf) conf = Conf();
        for (const auto& [k, v] : keys) conf->top().set(k, v);
        // A fatal assertion leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(conf->save(file));
    }

    // Reads the fault as it now stands on disk, so a test can see how far a countdown has run. A
    // missing file gives an empty string.
    std::string nodeFault(std::wstring_view node, std::string_view key) {
        auto conf = Conf::load(sim.root() / "nodes" / toUtf8(node) / "node.conf");
        return conf ? conf->top().value("fault." + std::string(key)) : "";
    }

    SimDomainBuilder sim;
};

// Needs no fixture, since the comparison works on the two strings alone.
TEST(DomainNames, IsSameDomain) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"corp.example.test", L"Corp", true},
        {L"CORP.EXAMPLE.TEST", L"corp.example.test", true},
        {L"corp.example.test", L"corp.other.test", false},
        {L"corp.example.test", L"CORPORATE", false},
        {L"CORP", L"corp", true},
        {L"", L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.a) + " / " + toUtf8(c.b));
        EXPECT_EQ(NCIMDomain::IsSameDomain(c.a, c.b), c.same);
        // The comparison must give the same answer with its arguments swapped.
        EXPECT_EQ(NCIMDomain::IsSameDomain(c.b, c.a), c.same);
    }
}

TEST_F(DomainTest, EmptyNameConnectsToTheLocalDomainThroughNetBios) {
    NCIMDomain d(L"");
    ASSERT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetName(), L"CORP");
    EXPECT_TRUE(d.IsLocalDomain());
    EXPECT_TRUE(d.UsesNetBIOS());
    EXPECT_EQ(d.GetNameOfPDC(), L"DC1");
    // DC1 could serve the directory too, but a successful NetBIOS look-up ends the search before
    // forest and catalog are asked for.
    EXPECT_EQ(d.GetForestName(), L"");
    EXPECT_EQ(d.GetNameOfGC(), L"");
    EXPECT_EQ(d.GetFQNForNode(L"NODE1"), L"NODE1");
    // LAB1 is missing because it belongs to a workgroup. The order is the browser's, unlike the
    // controllers-first order of the directory listing.
    EXPECT_EQ(d.GetNodeNames(), (Names{L"MASTER", L"DC1", L"NODE1", L"NODE2"}));
}

TEST_F(DomainTest, DnsNameConnectsThroughTheDirectory) {
    NCIMDomain d;
    ASSERT_EQ(d.Connect(L"CORP.example.test"), 0);
    EXPECT_FALSE(d.UsesNetBIOS());
    // The name is in the directory's lower-case spelling, not the mixed case passed to Connect.
    EXPECT_EQ(d.GetName(), L"corp.example.test");
    // The local name is the short "CORP", so this match rests on the first label.
    EXPECT_TRUE(d.IsLocalDomain());
    EXPECT_EQ(d.GetForestName(), L"corp.example.test");
    EXPECT_EQ(d.GetNameOfGC(), L"dc1.corp.example.test");
    EXPECT_EQ(d.GetNameOfPDC(), L"dc1.corp.example.test");
    EXPECT_EQ(d.GetFQNForNode(L"NODE1"), L"NODE1.corp.example.test");
    EXPECT_EQ(d.GetFQNForNode(L"NODE1.elsewhere.test"), L"NODE1.elsewhere.test");

    // When the NetBIOS look-up fails, even the NetBIOS name connects through the directory.
    sim.node(L"MASTER").fault("netbios_down");
    // The object is still connected here; Connect drops that connection before it looks again.
    ASSERT_EQ(d.Connect(L"CORP"), 0);
    EXPECT_FALSE(d.UsesNetBIOS());
    EXPECT_EQ(d.GetName(), L"corp.example.test");
}

TEST_F(DomainTest, WorkgroupDoesNotConnectAndQueriesThrow) {
    // Moving the local computer to LAB1 changes the process identity, so the name cached for
    // MASTER is not reused.
    sim.node(L"LAB1").local();
    EXPECT_EQ(NCIMDomain::GetLocalDomainName(), L"LAB");
    NCIMDomain d;
    EXPECT_EQ(d.Connect(L"LAB"), int(NCIM_E_DOMAIN_NOT_FOUND));
    EXPECT_FALSE(d.IsConnected());
    // An empty name fails as well: a workgroup has a name but no controller to find.
    EXPECT_EQ(d.Connect(L""), int(NCIM_E_DOMAIN_NOT_FOUND));

    // Each query is paired with its own name because the exception text carries it, as in
    // "[NCIMDomain::GetName] domain not connected".
    std::pair<const wchar_t*, std::function<void()>> queries[] = {
        {L"GetName", [&] { d.GetName(); }},
        {L"GetNameOfPDC", [&] { d.GetNameOfPDC(); }},
        {L"GetForestName", [&] { d.GetForestName(); }},
        {L"GetNameOfGC", [&] { d.GetNameOfGC(); }},
        {L"UsesNetBIOS", [&] { d.UsesNetBIOS(); }},
        {L"IsLocalDomain", [&] { d.IsLocalDomain(); }},
        {L"GetNodeNames", [&] { d.GetNodeNames(); }},
        {L"GetFQNForNode", [&] { d.GetFQNForNode(L"NODE1"); }},
    };
    for (const auto& [op, call] : queries) {
        try {
            call();
            ADD_FAILURE() << toUtf8(op) << " did not throw";
        } catch (const CNCIMException& e) {
            EXPECT_EQ(e.GetMessage(),
                      std::wstring(L"[NCIMDomain::") + op + L"] domain not connected");
        }
    }
    // A dotted name is returned before the connection is tested, so this call must not throw.
    EXPECT_EQ(d.GetFQNForNode(L"NODE1.corp.example.test"), L"NODE1.corp.example.test");
}

TEST_F(DomainTest, BrowserRetriesOnError51AtMostFiveCalls) {
    NCIMDomain d(L"CORP");
    ASSERT_TRUE(d.UsesNetBIOS());
    // Four calls fail and the fifth succeeds, which is the last one allowed. The counter falls
    // from 4 to 0.
    sim.node(L"MASTER").fault("browser_error", "51").fault("browser_error_count", "4");
    EXPECT_EQ(d.GetNodeNames().size(), 4u);
    EXPECT_EQ(nodeFault(L"MASTER", "browser_error_count"), "0");

    // With six failures waiting, five calls use up five of them and the remaining 1 shows that no
    // sixth call was made.
    sim.node(L"MASTER").fault("browser_error_count", "6");
    EXPECT_TRUE(d.GetNodeNames().empty());  // a NetBIOS connection has no directory to fall back on
    EXPECT_EQ(nodeFault(L"MASTER", "browser_error_count"), "1");
}

TEST_F(DomainTest, DirectoryListsComputersWhenTheBrowserFails) {
    // This code is not 51, so the browser is asked once and the directory is read straight away.
    sim.node(L"MASTER").fault("browser_error", "6118");
    sim.node(L"NODE2").offline();  // the directory still knows it
    NCIMDomain d(L"corp.example.test");
    ASSERT_FALSE(d.UsesNetBIOS());
    // DC1 comes first because "Domain Controllers" is read before "Computers".
    EXPECT_EQ(d.GetNodeNames(), (Names{L"DC1", L"MASTER", L"NODE1", L"NODE2"}));

    // A "Computers" container that cannot be read empties the list, controllers and all.
    sim.node(L"DC1").fault("directory_unreadable", "Computers");
    EXPECT_TRUE(d.GetNodeNames().empty());
}

TEST_F(DomainTest, DomainNamesFromDirectoryAndBrowserEachOnce) {
    // SALES is a child domain the browser does not announce; LAB is only browsed.
    sim.node(L"SDC1").domain(L"SALES").controller();
    patchDomain(L"SALES", {{"dns_name", "sales.corp.example.test"},
                           {"forest", "corp.example.test"},
                           {"browse", "0"}});
    // CORP is known to both sources and still appears once.
    EXPECT_EQ(NCIMDomain::GetDomainNames(), (Names{L"CORP", L"LAB", L"SALES"}));
    sim.node(L"MASTER").fault("browser_error", "51");
    // Domain enumeration does not retry on 51, so the names known only to the browser are lost and
    // the directory's remain.
    EXPECT_EQ(NCIMDomain::GetDomainNames(), (Names{L"CORP", L"SALES"}));
}

TEST_F(DomainTest, CheckDomainExists) {
    struct Case {
        const wchar_t* name;
        int rc;
    } cases[] = {
        {L"CORP", 0},
        {L"corp.example.test", 0},
        {L"NOWHERE", int(NCIM_E_DOMAIN_NOT_FOUND)},
        {L"LAB", int(NCIM_E_DOMAIN_NOT_FOUND)},
        {L"bad|name", int(NCIM_E_DOMAIN_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        EXPECT_EQ(NCIMDomain::CheckDomainExists(c.name), c.rc);
    }
    // Another validation failure falls back to the NetBIOS look-up.
    sim.node(L"MASTER").fault("name_validation", "1722");
    EXPECT_EQ(NCIMDomain::CheckDomainExists(L"CORP"), 0);
    // The look-up's own error comes back unmapped here, unlike NCIM_E_DOMAIN_NOT_FOUND in the
    // table above.
    EXPECT_EQ(NCIMDomain::CheckDomainExists(L"NOWHERE"), int(kNerrDcNotFound));
}

}  // namespace
