/*
 * Checks the directory and network look-ups against a small simulated network of two domains in
 * one forest, a domain without a directory and a workgroup. The fixture builds the nodes and then
 * patches keys into the domain files; a test changes the network through the builder or by editing
 * files, and calls again to see the new state. Steps inside a test stand on the ones before, so a
 * node switched off or a fault set early still counts further down. Calls that pass null for the
 * computer ask as the local node, which is MASTER until a test makes another one local.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/security.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/text.h"

using namespace plat;

namespace {

// CORP (controllers DC1, the primary, and DC2; NODE2 off; APP1 kept in the unit "Servers"), its
// child domain SALES in the same forest, a domain without a directory (OLDNT) and a workgroup.
class DirectoryTest : public ::testing::Test {
protected:
    // The order of the nodes shows in the expected lists: the browser answers MASTER, DC1, DC2,
    // NODE1, APP1 for CORP. DC1 comes before DC2 and is therefore the primary, since the first
    // controller is the default one.
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"DC1").controller();
        sim.node(L"DC2").controller();
        sim.node(L"NODE1");
        sim.node(L"NODE2").offline();
        sim.node(L"APP1");
        sim.node(L"SDC1").domain(L"SALES").controller();
        sim.node(L"NTDC").domain(L"OLDNT").controller();
        sim.node(L"LAB1").workgroup(L"LAB");
        // Takes APP1 out of the "Computers" container, which is why the listings of that container
        // further down expect three names and not four.
        patchDomain(L"CORP", {{"ou.Servers", "APP1"}});
        // The forest key ties SALES to CORP's root domain, so a global catalog look-up for SALES
        // ends at dc1.corp.example.test. Its own site gives the forest a second one to list.
        patchDomain(L"SALES", {{"dns_name", "sales.corp.example.test"},
                               {"forest", "corp.example.test"},
                               {"site", "Branch"}});
        // OLDNT stays reachable by its NetBIOS name, but a look-up that requires a directory
        // service, or a name translation bound to it, has to fail.
        patchDomain(L"OLDNT", {{"directory", "0"}});
    }

    // The builder rewrites the domain files on every node change: patch them afterwards.
    void patchDomain(std::wstring_view name, std::map<std::string, std::string> keys) {
        auto file = sim.root() / "domains" / (toUtf8(name) + ".conf");
        auto conf = Conf::load(file);
        // A failed assertion leaves only this helper, not the test that called it: the failure is
        // recorded and the caller goes on with an unpatched domain file.
        ASSERT_TRUE(conf);
        for (const auto& [k, v] : keys) conf->top().set(k, v);
        ASSERT_TRUE(conf->save(file));
    }

    // Drops the return code, so a failure shows only as an empty name. Where the reason matters,
    // call NetGetDCName itself.
    static std::wstring dcOf(const wchar_t* domain) {
        std::wstring dc;
        // An unknown domain leaves it empty, which the tests compare.
        (void)NetGetDCName(nullptr, domain, dc);
        return dc;
    }

    SimDomainBuilder sim;
};

TEST_F(DirectoryTest, LocatesControllersByNetBiosNameAndThroughTheDirectory) {
    // The netbios field picks the call under test. Rows for NetGetDCName leave domainName and
    // forest null because the loop moves on before it compares them; a row for DsGetDcName needs
    // real strings there, empty ones for a failure.
    struct Case {
        bool netbios;
        const wchar_t* domain;
        std::uint32_t flags;
        std::uint32_t rc;
        const wchar_t* dc;
        const wchar_t* domainName;
        const wchar_t* forest;
    } cases[] = {
        {true, nullptr, 0, 0, L"\\\\DC1", nullptr, nullptr},
        {true, L"corp", 0, 0, L"\\\\DC1", nullptr, nullptr},
        {true, L"corp.example.test", 0, kNerrDcNotFound, L"", nullptr, nullptr},
        {true, L"LAB", 0, kNerrDcNotFound, L"", nullptr, nullptr},
        {false, L"CORP", DS_DIRECTORY_SERVICE_REQUIRED | DS_RETURN_DNS_NAME, 0,
         L"\\\\dc1.corp.example.test", L"corp.example.test", L"corp.example.test"},
        {false, L"corp.example.test", DS_IS_DNS_NAME | DS_PDC_REQUIRED, 0,
         L"\\\\dc1.corp.example.test", L"corp.example.test", L"corp.example.test"},
        {false, L"CORP", DS_IS_DNS_NAME | DS_PDC_REQUIRED, kErrNoSuchDomain, L"", L"", L""},
        {false, L"CORP", DS_RETURN_FLAT_NAME, 0, L"\\\\DC1", L"CORP", L"corp.example.test"},
        // A child domain's global catalog comes from the forest's root domain.
        {false, L"sales.corp.example.test", DS_GC_SERVER_REQUIRED, 0, L"\\\\dc1.corp.example.test",
         L"corp.example.test", L"corp.example.test"},
        {false, L"sales", DS_PDC_REQUIRED, 0, L"\\\\sdc1.sales.corp.example.test",
         L"sales.corp.example.test", L"corp.example.test"},
        {false, L"OLDNT", DS_DIRECTORY_SERVICE_REQUIRED, kErrNoSuchDomain, L"", L"", L""},
        {false, L"OLDNT", 0, 0, L"\\\\NTDC", L"OLDNT", L""},
        {false, L"LAB", 0, kErrNoSuchDomain, L"", L"", L""},
        {false, L"CORP", DS_RETURN_DNS_NAME | DS_RETURN_FLAT_NAME, kErrInvalidParameter, L"", L"",
         L""},
    };
    for (const auto& c : cases) {
        // The own-domain row has a null domain, which must be replaced before the conversion to
        // text.
        SCOPED_TRACE(toUtf8(c.domain ? c.domain : L"(own)") + " flags " + std::to_string(c.flags));
        if (c.netbios) {
            std::wstring dc;
            EXPECT_EQ(NetGetDCName(nullptr, c.domain, dc), c.rc);
            EXPECT_EQ(dc, c.dc);
            continue;
        }
        // A new object for each row, so the empty strings expected of a failing row show that the
        // call left nothing half filled in.
        DomainControllerInfo info;
        EXPECT_EQ(DsGetDcName(nullptr, c.domain, c.flags, info), c.rc);
        EXPECT_EQ(info.DomainControllerName, c.dc);
        EXPECT_EQ(info.DomainName, c.domainName);
        EXPECT_EQ(info.DnsForestName, c.forest);
    }
}

TEST_F(DirectoryTest, ControllerLookupsFollowTheNetwork) {
    // With the primary off, the two ways of looking up part: the NetBIOS one finds nothing, while
    // the directory one moves on to DC2, whose flags must then lack DS_PDC_FLAG.
    sim.node(L"DC1").offline();
    EXPECT_EQ(dcOf(L"CORP"), L"");  // only the primary answers a NetBIOS look-up
    DomainControllerInfo info;
    EXPECT_EQ(DsGetDcName(nullptr, L"CORP", 0, info), 0u);
    EXPECT_EQ(info.DomainControllerName, L"\\\\dc2.corp.example.test");
    EXPECT_EQ(info.Flags & DS_PDC_FLAG, 0u);
    // Asking for the primary rules out the move to DC2, so the same network now gives 1355.
    EXPECT_EQ(DsGetDcName(nullptr, L"CORP", DS_PDC_REQUIRED, info), kErrNoSuchDomain);

    // DC1 has to run again first; otherwise the empty NetBIOS answer below could come from the
    // missing primary instead of the fault.
    sim.node(L"DC1").online();
    // The fault belongs to the computer that asks, not to the controller. It stops only the
    // NetBIOS look-up, as the DsGetDcName call after it shows.
    sim.node(L"MASTER").fault("netbios_down");
    EXPECT_EQ(dcOf(nullptr), L"");
    EXPECT_EQ(DsGetDcName(nullptr, nullptr, DS_DIRECTORY_SERVICE_REQUIRED, info), 0u);

    WkstaInfo100 ws;
    EXPECT_EQ(NetWkstaGetInfo(nullptr, ws), 0u);
    EXPECT_EQ(ws.langroup, L"CORP");
    EXPECT_EQ(NetWkstaGetInfo(L"\\\\LAB1", ws), 0u);
    EXPECT_EQ(ws.langroup, L"LAB");
    EXPECT_EQ(NetWkstaGetInfo(L"\\\\NODE2", ws), kErrBadNetPath);
}

TEST_F(DirectoryTest, AnyControllerOfANodesDomainAndItsGroups) {
    std::wstring dc;
    // With a null domain the named server supplies it: NODE1 leads to CORP's controllers, and SDC1
    // further down leads to SALES.
    EXPECT_EQ(NetGetAnyDCName(L"\\\\NODE1", nullptr, dc), 0u);
    EXPECT_EQ(dc, L"\\\\DC1");
    sim.node(L"DC1").offline();
    EXPECT_EQ(NetGetAnyDCName(L"\\\\NODE1", nullptr, dc), 0u);
    EXPECT_EQ(dc, L"\\\\DC2");  // any running controller, not only the primary
    sim.node(L"DC2").offline();
    EXPECT_EQ(NetGetAnyDCName(L"\\\\NODE1", nullptr, dc), kNerrDcNotFound);
    // The variable still held \\DC2 from the call before, so this shows that a failing call clears
    // its result.
    EXPECT_EQ(dc, L"");
    EXPECT_EQ(NetGetAnyDCName(L"\\\\SDC1", nullptr, dc), 0u);
    EXPECT_EQ(dc, L"\\\\SDC1");
    EXPECT_EQ(NetGetAnyDCName(nullptr, L"SALES", dc), 0u);
    // LAB1 answers but belongs to no domain, which gives 2453. NODE2 in the next call is in CORP
    // but switched off, so the question about its domain never gets an answer and the result is
    // 53.
    EXPECT_EQ(NetGetAnyDCName(L"\\\\LAB1", nullptr, dc), kNerrDcNotFound);
    EXPECT_EQ(NetGetAnyDCName(L"\\\\NODE2", nullptr, dc), kErrBadNetPath);

    // The domain accounts file: a group of CORP, a user of the same name in SALES.
    {
        // The stream lives in its own block so that it is closed, and the text written out, before
        // the first call reads the accounts.
        std::ofstream f(sim.root() / "security.conf");
        f << "[group]\nname = CORP\\Mail Servers\nmembers = NODE1$\n\n"
             "[user]\nname = SALES\\Mail Servers\n";
    }
    // The cases below ask DC1, which was switched off above. DC2 stays off, as no case needs it.
    sim.node(L"DC1").online();
    // SHY joins CORP, which has the group, so the 5 expected from it can only come from its
    // refusal of the user.
    sim.node(L"SHY").refuseUser(L"*").controller();
    std::wstring group;
    struct Case {
        const wchar_t* server;
        const wchar_t* group;
        std::uint32_t level;
        std::uint32_t rc;
    } cases[] = {
        {L"\\\\DC1", L"Mail Servers", 0, 0},
        {L"\\\\DC1", L"mail servers", 0, 0},
        {L"\\\\DC1", L"Mail Admins", 0, kNerrGroupNotFound},
        {L"\\\\SDC1", L"Mail Servers", 0, kNerrGroupNotFound},  // a user there, not a group
        {L"\\\\DC1", L"Mail Servers", 1, kErrInvalidLevel},
        {L"\\\\NODE2", L"Mail Servers", 0, kErrBadNetPath},
        {L"\\\\NOPE", L"Mail Servers", 0, kErrBadNetPath},
        {L"\\\\SHY", L"Mail Servers", 0, kErrAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.server) + " " + toUtf8(c.group));
        // The same string is passed for every row. The failing rows that follow a success
        // therefore also prove that the old name is cleared, and the row asking for "mail servers"
        // that the name comes back as stored.
        EXPECT_EQ(NetGroupGetInfo(c.server, c.group, c.level, group), c.rc);
        EXPECT_EQ(group, c.rc == 0 ? L"Mail Servers" : L"");
    }
}

TEST_F(DirectoryTest, BrowserListsRunningComputersAndDomains) {
    std::vector<std::wstring> names;
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, L"CORP", names), 0u);
    // NODE2 is missing because it is off. APP1 is there, since the unit a computer is kept in does
    // not matter to the browser.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"MASTER", L"DC1", L"DC2", L"NODE1", L"APP1"}));
    // The two controller bits do not overlap: this one matches the primary alone, and
    // SV_TYPE_DOMAIN_BAKCTRL only the other controller.
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_DOMAIN_CTRL, nullptr, names), 0u);
    EXPECT_EQ(names, std::vector<std::wstring>{L"DC1"});
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_DOMAIN_BAKCTRL, nullptr, names), 0u);
    EXPECT_EQ(names, std::vector<std::wstring>{L"DC2"});
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, L"lab", names), 0u);
    EXPECT_EQ(names, std::vector<std::wstring>{L"LAB1"});
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, L"corp.example.test", names),
              kErrNoBrowserServersFound);
    // The list held LAB1 before the failing call, so the failure must have emptied it.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_DOMAIN_ENUM, nullptr, names), 0u);
    // The domains come first, in the order of their file names, and the workgroup follows them.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"CORP", L"OLDNT", L"SALES", L"LAB"}));
    patchDomain(L"OLDNT", {{"browse", "0"}});
    // NTDC is still running, so the error comes from the domain no longer being announced and not
    // from a lack of computers.
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, L"OLDNT", names), kErrNoBrowserServersFound);
}

TEST_F(DirectoryTest, BrowserFaultFailsTheGivenNumberOfCalls) {
    std::vector<std::wstring> names;
    // The count covers calls of either kind: the server list uses up the first failure, the domain
    // list the second, and the third call succeeds with the usual five computers.
    sim.node(L"MASTER").fault("browser_error", "51").fault("browser_error_count", "2");
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, nullptr, names), kErrRemNotList);
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_DOMAIN_ENUM, nullptr, names), kErrRemNotList);
    EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, nullptr, names), 0u);
    EXPECT_EQ(names.size(), 5u);
    // Without a count every call fails.
    sim.node(L"MASTER").clearFault("browser_error_count");
    // Three calls are one more than the earlier count of two, so a leftover limit would show.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NetServerEnum(nullptr, SV_TYPE_SERVER, nullptr, names), kErrRemNotList);
}

TEST_F(DirectoryTest, SitesDomainsAndNameForms) {
    DsHandle h;
    ASSERT_EQ(DsBind(nullptr, nullptr, h), 0u);
    std::vector<std::wstring> sites, domains;
    ASSERT_EQ(DsListSites(h, sites), 0u);
    // Both names end in the forest root's DC parts, even for Branch, which only SALES has, because
    // the configuration container belongs to the forest and not to one domain.
    EXPECT_EQ(
        sites,
        (std::vector<std::wstring>{
            L"CN=Default-First-Site-Name,CN=Sites,CN=Configuration,DC=corp,DC=example,DC=test",
            L"CN=Branch,CN=Sites,CN=Configuration,DC=corp,DC=example,DC=test"}));
    // The site is passed as the distinguished name DsListSites returned, not as the bare "Branch",
    // so the output of one call fits the next.
    ASSERT_EQ(DsListDomainsInSite(h, sites[1], domains), 0u);
    EXPECT_EQ(domains, std::vector<std::wstring>{L"DC=sales,DC=corp,DC=example,DC=test"});

    std::vector<DsNameResult> cracked;
    // The call returns 0 although two of the four names do not exist. Failures are told per name,
    // in the status of the result at the same position, so a caller has to look at both.
    ASSERT_EQ(
        DsCrackNames(
            h, DS_FQDN_1779_NAME, DS_CANONICAL_NAME,
            {L"DC=corp,DC=example,DC=test", L"CN=NODE1,CN=Computers,DC=corp,DC=example,DC=test",
             L"DC=nowhere,DC=test", L"CN=DC1,CN=Computers,DC=corp,DC=example,DC=test"},
            cracked),
        0u);
    ASSERT_EQ(cracked.size(), 4u);
    EXPECT_EQ(cracked[0].name, L"corp.example.test/");
    EXPECT_EQ(cracked[1].name, L"corp.example.test/Computers/NODE1");
    EXPECT_EQ(cracked[2].status, DS_NAME_ERROR_NOT_FOUND);
    EXPECT_EQ(cracked[3].status, DS_NAME_ERROR_NOT_FOUND);  // controllers live in their own unit
    EXPECT_EQ(DsUnBind(h), 0u);
    // Releasing the handle clears its binding, and a later use answers with an error instead of
    // reaching the old domain.
    EXPECT_EQ(DsListSites(h, sites), kErrInvalidHandle);

    // The computer that asks is now in a workgroup. Null arguments mean its own domain, and it has
    // none to bind to.
    sim.node(L"LAB1").local();
    EXPECT_EQ(DsBind(nullptr, nullptr, h), kErrNoSuchDomain);
}

TEST_F(DirectoryTest, NameTranslationOfContainers) {
    // The rows cover a unit, a container in other letter case, a computer inside a unit, a missing
    // object and a path starting with a NetBIOS name. The last fails because a canonical name
    // begins with the DNS name.
    struct Case {
        const wchar_t* canonical;
        std::uint32_t rc;
        const wchar_t* dn;
    } cases[] = {
        {L"corp.example.test/Domain Controllers", 0,
         L"OU=Domain Controllers,DC=corp,DC=example,DC=test"},
        {L"CORP.example.test/computers", 0, L"CN=Computers,DC=corp,DC=example,DC=test"},
        {L"corp.example.test/Servers/APP1", 0, L"CN=APP1,OU=Servers,DC=corp,DC=example,DC=test"},
        {L"corp.example.test/Nothing", kHrDsNameNotFound, L""},
        {L"CORP/Computers", kHrDsNameNotFound, L""},
    };
    // One object serves all the rows. After "Nothing" fails, Get must answer kHrUnexpected and not
    // the APP1 object set by the row before, so a failed Set drops the earlier object.
    NameTranslate nt;
    ASSERT_EQ(nt.Init(ADS_NAME_INITTYPE_DOMAIN, L"corp.example.test"), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.canonical));
        EXPECT_EQ(nt.Set(ADS_NAME_TYPE_CANONICAL, c.canonical), c.rc);
        std::wstring dn;
        EXPECT_EQ(nt.Get(ADS_NAME_TYPE_1779, dn), c.rc ? kHrUnexpected : 0u);
        EXPECT_EQ(dn, c.dn);
    }
    NameTranslate other;
    EXPECT_EQ(other.Set(ADS_NAME_TYPE_CANONICAL, L"corp.example.test/Computers"), kHrUnexpected);
    // LAB and OLDNT fail alike: the first is no domain, the second is one but has no directory to
    // bind to.
    EXPECT_EQ(other.Init(ADS_NAME_INITTYPE_DOMAIN, L"LAB"), kHrNoSuchDomain);
    EXPECT_EQ(other.Init(ADS_NAME_INITTYPE_DOMAIN, L"OLDNT"), kHrNoSuchDomain);
}

TEST_F(DirectoryTest, ContainersListTheirComputersAndHonourFaults) {
    // Returns the names and hands the result code out by reference, so one call can be checked for
    // both. The code must be compared in a later statement, after the call has run.
    auto cns = [](std::wstring_view path, std::uint32_t& rc) {
        std::vector<DirectoryObject> children;
        rc = ADsOpenContainer(path, children);
        std::vector<std::wstring> out;
        for (const auto& c : children) out.push_back(c.cn);
        return out;
    };
    const std::wstring computers =
        L"LDAP://corp.example.test/CN=Computers,DC=corp,DC=example,DC=test";
    const std::wstring controllers =
        L"LDAP://corp.example.test/OU=Domain Controllers,DC=corp,DC=example,DC=test";
    // Starts at a value other than 0, so the check for success below cannot pass unless the call
    // has set it.
    std::uint32_t rc = 1;
    // The directory lists computers that are switched off; other units are not in "Computers".
    EXPECT_EQ(cns(computers, rc), (std::vector<std::wstring>{L"MASTER", L"NODE1", L"NODE2"}));
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(cns(controllers, rc), (std::vector<std::wstring>{L"DC1", L"DC2"}));
    EXPECT_EQ(cns(L"LDAP://corp.example.test/OU=Servers,DC=corp,DC=example,DC=test", rc),
              std::vector<std::wstring>{L"APP1"});
    cns(L"LDAP://corp.example.test/CN=Nothing,DC=corp,DC=example,DC=test", rc);
    EXPECT_EQ(rc, kHrDsNoSuchObject);
    cns(L"LDAP://corp.example.test/DC=sales,DC=corp,DC=example,DC=test", rc);
    EXPECT_EQ(rc, kHrDsNoSuchObject);  // another domain's object is not served here

    // The fault names one container, so "Domain Controllers" can still be read through the same
    // controller.
    sim.node(L"DC1").fault("directory_unreadable", "Computers");
    EXPECT_TRUE(cns(computers, rc).empty());
    EXPECT_EQ(rc, kHrAccessDenied);
    EXPECT_EQ(cns(controllers, rc).size(), 2u);

    sim.node(L"DC1").offline();  // DC2 serves, without the fault
    EXPECT_EQ(cns(computers, rc).size(), 3u);
    // With no controller left the error changes from a refusal to 0x8007203A: nobody is there to
    // serve the container at all.
    sim.node(L"DC2").offline();
    cns(computers, rc);
    EXPECT_EQ(rc, kHrDsServerDown);
}

// The domain file still lists NODE1 after its own node.conf (edited as another process would)
// moved it to a workgroup: the directory no longer holds it, and holds it again once it is back.
TEST_F(DirectoryTest, AComputerWhoseFactsLeftTheDomainIsNoMember) {
    const auto file = sim.root() / "nodes" / "NODE1" / "node.conf";
    // Writes node.conf directly, not through the builder, which would rewrite the domain files as
    // well. The "domain" key holds the workgroup's name when "workgroup" is "1", so ("1", "LAB")
    // moves the node into LAB and ("0", "CORP") brings it back.
    auto setFacts = [&](const char* workgroup, const char* domain) {
        auto conf = Conf::load(file);
        ASSERT_TRUE(conf);
        conf->top().set("workgroup", workgroup);
        conf->top().set("domain", domain);
        ASSERT_TRUE(conf->save(file));
    };
    const std::wstring computers =
        L"LDAP://corp.example.test/CN=Computers,DC=corp,DC=example,DC=test";
    auto listed = [&] {
        std::vector<DirectoryObject> children;
        EXPECT_EQ(ADsOpenContainer(computers, children), 0u);
        std::vector<std::wstring> out;
        for (const auto& c : children) out.push_back(c.cn);
        return out;
    };
    // Binds anew on each use. An empty result turns into DS_NAME_ERROR_RESOLVING, a status no
    // check here expects, so it cannot pass for a found or a missing object.
    auto cracked = [] {
        DsHandle h;
        EXPECT_EQ(DsBind(nullptr, nullptr, h), 0u);
        std::vector<DsNameResult> r;
        EXPECT_EQ(DsCrackNames(h, DS_FQDN_1779_NAME, DS_CANONICAL_NAME,
                               {L"CN=NODE1,CN=Computers,DC=corp,DC=example,DC=test"}, r),
                  0u);
        return r.empty() ? DS_NAME_ERROR_RESOLVING : r[0].status;
    };
    auto d = findDomain(L"CORP");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isMember(L"node1"));
    EXPECT_EQ(cracked(), DS_NAME_NO_ERROR);

    setFacts("1", "LAB");
    // This is the SimDomain read before the move. Its answer changes all the same, because
    // isMember looks at the computer's facts when asked; only the list of names is a snapshot.
    EXPECT_FALSE(d->isMember(L"NODE1"));
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"MASTER", L"NODE2"}));
    EXPECT_EQ(cracked(), DS_NAME_ERROR_NOT_FOUND);
    d = findDomain(L"corp.example.test");
    ASSERT_TRUE(d);
    const std::vector<std::wstring> members = d->members();
    EXPECT_EQ(std::count(members.begin(), members.end(), L"NODE1"), 0);
    // NODE2 is switched off but still counts: membership follows a computer's facts, not whether
    // it runs.
    EXPECT_EQ(std::count(members.begin(), members.end(), L"NODE2"), 1);
    EXPECT_TRUE(d->isMember(L"DC1"));  // a controller is a member whatever its facts say

    setFacts("0", "SALES");  // another domain
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"MASTER", L"NODE2"}));
    setFacts("0", "CORP");
    EXPECT_EQ(listed(), (std::vector<std::wstring>{L"MASTER", L"NODE1", L"NODE2"}));
    EXPECT_EQ(cracked(), DS_NAME_NO_ERROR);
}

// Another process edits the domain's files in place (no rename, no change count, the same size)
// right after they were read, again before the file's time moved on, and once it settled: every
// look-up answers from what the files hold.
TEST_F(DirectoryTest, SeesInPlaceEditsOfDomainFilesAndSimConf) {
    namespace fs = std::filesystem;
    // Has to exist before sim.conf can name it as the local node further down.
    sim.node(L"BACKUP");
    auto edit = [](const fs::path& file, const std::string& from, const std::string& to) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << file << ": " << from;
        // Both texts must have the same length, as with MASTER and BACKUP. The file is written
        // over without being truncated, so a shorter text would leave old bytes at the end, and
        // the size must not give the edit away.
        text.replace(at, from.size(), to);
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);  // same inode
        out << text;
    };
    // Sets the file's time back a minute, so that it looks settled when read and the next edit
    // gives it a clearly newer time.
    auto age = [](const fs::path& file) {
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::minutes(1));
    };
    const fs::path domain = sim.root() / "domains" / "CORP.conf";
    const fs::path simConf = sim.root() / "sim.conf";
    for (const fs::path& f : {domain, simConf}) age(f);
    ASSERT_TRUE(findDomain(L"corp.example.test"));
    EXPECT_EQ(localNodeName(), L"MASTER");

    edit(domain, "dns_name = corp.example.test", "dns_name = corp.example.tesx");
    edit(simConf, "local_node = MASTER", "local_node = BACKUP");
    // The old name must stop working as well as the new one start; a remembered copy of the file
    // would still find it.
    EXPECT_FALSE(findDomain(L"corp.example.test"));
    ASSERT_TRUE(findDomain(L"corp.example.tesx"));
    EXPECT_EQ(localNodeName(), L"BACKUP");
    // Edited again at once: the same size, and likely the same file time.
    edit(domain, "dns_name = corp.example.tesx", "dns_name = corp.example.tesy");
    edit(simConf, "local_node = BACKUP", "local_node = MASTER");
    EXPECT_TRUE(findDomain(L"corp.example.tesy"));
    EXPECT_EQ(localNodeName(), L"MASTER");

    for (const fs::path& f : {domain, simConf}) age(f);
    ASSERT_TRUE(findDomain(L"corp.example.tesy"));
    EXPECT_EQ(localNodeName(), L"MASTER");
    edit(domain, "dns_name = corp.example.tesy", "dns_name = corp.example.test");
    edit(simConf, "local_node = MASTER", "local_node = BACKUP");
    EXPECT_TRUE(findDomain(L"corp.example.test"));
    EXPECT_EQ(localNodeName(), L"BACKUP");
}

TEST_F(DirectoryTest, ValidatesNames) {
    // Some rows differ only in the use asked for: CORP is fine as an existing domain but a
    // duplicate as a new one. LAB exists, yet only as a workgroup, so as a domain it gives 1355.
    // The overlong computer name has 21 characters.
    struct Case {
        const wchar_t* name;
        NetSetupNameType type;
        std::uint32_t rc;
    } cases[] = {
        {L"NEWBOX", NetSetupMachine, 0},
        {L"NODE1", NetSetupMachine, kErrDupName},
        {L"A-NAME-LONGER-THAN-15", NetSetupMachine, kErrInvalidComputerName},
        {L"bad*name", NetSetupMachine, kErrInvalidComputerName},
        {L"node1.corp.example.test", NetSetupDnsMachine, kErrDupName},
        {L"new-box.corp.example.test", NetSetupDnsMachine, 0},
        {L"-bad.corp", NetSetupDnsMachine, kErrInvalidName},
        {L"CORP", NetSetupDomain, 0},
        {L"corp.example.test", NetSetupDomain, 0},
        {L"NOWHERE", NetSetupDomain, kErrNoSuchDomain},
        {L"LAB", NetSetupDomain, kErrNoSuchDomain},
        {L"bad|domain", NetSetupDomain, kErrInvalidName},
        {L"", NetSetupDomain, kErrInvalidName},
        {L"CORP", NetSetupNonExistentDomain, kErrDupName},
        {L"NEWDOM", NetSetupNonExistentDomain, 0},
        {L"MY GROUP", NetSetupWorkgroup, 0},
        {L"a:b", NetSetupWorkgroup, kErrInvalidName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        EXPECT_EQ(NetValidateName(nullptr, c.name, c.type), c.rc);
    }
    // Without a controller of its own domain nobody says what is no domain.
    sim.node(L"DC1").offline().node(L"DC2").offline();
    // CORP exists but neither of its controllers answers, which gives 1908 and not 1355.
    EXPECT_EQ(NetValidateName(nullptr, L"CORP", NetSetupDomain), kErrDcNotFound);
    EXPECT_EQ(NetValidateName(nullptr, L"NOWHERE", NetSetupDomain), kErrDcNotFound);
    // SDC1 still runs and can speak for SALES, so the silence of the computer's own controllers
    // does not matter here.
    EXPECT_EQ(NetValidateName(nullptr, L"SALES", NetSetupDomain), 0u);
    // A malformed name needs no controller to be turned down, so it keeps its own error.
    EXPECT_EQ(NetValidateName(nullptr, L"bad|domain", NetSetupDomain), kErrInvalidName);
    // The fault's value replaces the 1908 that the same call gave a few lines above.
    sim.node(L"MASTER").fault("name_validation", "1722");
    EXPECT_EQ(NetValidateName(nullptr, L"CORP", NetSetupDomain), kErrRpcServerUnavailable);
}

}  // namespace

TEST_F(DirectoryTest, PolicyGivesTheDnsDomainOfEachNode) {
    // Length counts two bytes per character whatever the size of wchar_t: 8 for "CORP" makes four
    // characters. A null Buffer reads as empty text, so a name left out compares equal to an empty
    // one.
    auto text = [](const LSA_UNICODE_STRING& s) {
        return s.Buffer ? std::wstring(s.Buffer, s.Length / 2) : std::wstring();
    };
    struct Case {
        const wchar_t* system;  // null: this computer
        NTSTATUS open;
        const wchar_t *name = nullptr, *dns = nullptr, *forest = nullptr;
    } cases[] = {
        {nullptr, 0, L"CORP", L"corp.example.test", L"corp.example.test"},
        {L"\\\\SDC1", 0, L"SALES", L"sales.example.test", L"corp.example.test"},
        {L"LAB1", 0, L"LAB", L"", L""},
        {L"NODE2", NTSTATUS(RPC_NT_SERVER_UNAVAILABLE)},
        {L"NOSUCH", NTSTATUS(RPC_NT_SERVER_UNAVAILABLE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.system ? c.system : L"(this computer)"));
        // Must outlive the call, since the counted text only points into it. For "LAB1" the
        // lengths are 8 bytes and, with room for the closing NUL, 10.
        std::wstring name = c.system ? c.system : L"";
        LSA_UNICODE_STRING system{static_cast<std::uint16_t>(name.size() * 2),
                                  static_cast<std::uint16_t>(name.size() * 2 + 2), name.data()};
        LSA_OBJECT_ATTRIBUTES attributes;
        LSA_HANDLE policy = nullptr;
        ASSERT_EQ(LsaOpenPolicy(c.system ? &system : nullptr, &attributes,
                                POLICY_VIEW_LOCAL_INFORMATION, &policy),
                  c.open);
        // A failed open leaves the handle null, so there is nothing to query or close, and the
        // row's null names are never compared.
        if (c.open != 0) {
            EXPECT_EQ(policy, nullptr);
            continue;
        }
        void* buffer = nullptr;
        ASSERT_EQ(LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer), 0);
        const auto* info = static_cast<POLICY_DNS_DOMAIN_INFO*>(buffer);
        EXPECT_EQ(text(info->Name), c.name);
        EXPECT_EQ(text(info->DnsDomainName), c.dns);
        EXPECT_EQ(text(info->DnsForestName), c.forest);
        // The answer is a separate allocation that the caller has to free; info points into it and
        // must not be used after this.
        EXPECT_EQ(LsaFreeMemory(buffer), 0);
        EXPECT_EQ(LsaClose(policy), 0);
    }
}

TEST_F(DirectoryTest, PolicyFaultsAndStatusTranslation) {
    // Without a value the fault answers the default status for opening, access denied; the one on
    // APP1 gives its own status as a number.
    sim.node(L"NODE1").fault("lsa_open").save();
    sim.node(L"APP1").fault("lsa_query", "0xC0020017").save();
    std::wstring node1 = L"NODE1", app1 = L"APP1";
    // Five characters make 10 bytes and four make 8; the second number adds two for the closing
    // NUL.
    LSA_UNICODE_STRING n1{10, 12, node1.data()}, a1{8, 10, app1.data()};
    LSA_HANDLE policy = nullptr;
    EXPECT_EQ(LsaOpenPolicy(&n1, nullptr, POLICY_VIEW_LOCAL_INFORMATION, &policy),
              NTSTATUS(STATUS_ACCESS_DENIED));
    // APP1 opens normally, because its fault applies to the query alone.
    ASSERT_EQ(LsaOpenPolicy(&a1, nullptr, POLICY_VIEW_LOCAL_INFORMATION, &policy), 0);
    void* buffer = nullptr;
    EXPECT_EQ(LsaQueryInformationPolicy(policy, PolicyDnsDomainInformation, &buffer),
              NTSTATUS(RPC_NT_SERVER_UNAVAILABLE));
    EXPECT_EQ(buffer, nullptr);
    // The query fault is still set, yet the answer is about the class, so an unsupported class is
    // turned down before the fault is looked at.
    EXPECT_EQ(LsaQueryInformationPolicy(policy, POLICY_INFORMATION_CLASS(3), &buffer),
              NTSTATUS(STATUS_NOT_IMPLEMENTED));
    EXPECT_EQ(LsaClose(policy), 0);
    EXPECT_EQ(LsaClose(nullptr), NTSTATUS(STATUS_INVALID_HANDLE));

    EXPECT_EQ(LsaNtStatusToWinError(0), 0u);
    EXPECT_EQ(LsaNtStatusToWinError(NTSTATUS(STATUS_ACCESS_DENIED)), 5u);
    EXPECT_EQ(LsaNtStatusToWinError(NTSTATUS(RPC_NT_SERVER_UNAVAILABLE)), 1722u);
    // A status without a mapping becomes 317 instead of being passed through.
    EXPECT_EQ(LsaNtStatusToWinError(NTSTATUS(0xC0001234)), 317u);
}

TEST_F(DirectoryTest, ADomainsDnsNameReachesItsFirstRunningController) {
    WkstaInfo100 info;
    // The name given is a domain's, not a computer's, so the reported computer name shows which
    // controller answered: DC1, then DC2 once DC1 is off.
    ASSERT_EQ(NetWkstaGetInfo(L"\\\\corp.example.test", info), 0u);
    EXPECT_EQ(info.computerName, L"DC1");
    sim.node(L"DC1").offline().save();
    ASSERT_EQ(NetWkstaGetInfo(L"\\\\corp.example.test", info), 0u);
    EXPECT_EQ(info.computerName, L"DC2");
    sim.node(L"DC2").offline().save();
    // A known domain with no running controller gives the same 53 as a name nobody has, so a
    // caller cannot tell the two apart by the code.
    EXPECT_EQ(NetWkstaGetInfo(L"\\\\corp.example.test", info), 53u);
    EXPECT_EQ(NetWkstaGetInfo(L"\\\\nosuch.example.test", info), 53u);
}
