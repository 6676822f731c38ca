// probedb.so loaded as the checker host loads it: its CheckID table, the installed database
// server against the option's product list, the database service group and the quorum policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/common/check.h"
#include "probes/common/plugin_testing.h"

namespace {

using probe_testing::msg;
using probe_testing::Outcome;

constexpr const wchar_t* kUninstall =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kTitle = L"Database server version";

// Discovery finds the two servers that the media's option lists by their registry keys.
constexpr const wchar_t* kTaskList =
    L"<_T_><_Components_>"
    L"<_Db2005_ _ID_=\"dbserver.2005\" _DiscoverRegKey_=\"SOFTWARE\\Vendor\\Db\\2005\" "
    L"_DisplayVersionProp_=\"Version\" _InstallLocationProp_=\"Dir\" _ProductCodeProp_=\"Code\" "
    L"_DisplayName_=\"Database Server 2005\"></_Db2005_>"
    L"<_Db2008_ _ID_=\"dbserver.2008\" _DiscoverRegKey_=\"SOFTWARE\\Vendor\\Db\\2008\" "
    L"_DisplayVersionProp_=\"Version\" _InstallLocationProp_=\"Dir\" _ProductCodeProp_=\"Code\" "
    L"_DisplayName_=\"Database Server 2008\"></_Db2008_>"
    L"</_Components_></_T_>";

class DbChecks : public probe_testing::PluginTest {
protected:
    DbChecks() : PluginTest("probedb.so", L"DatabaseServer") {}
    void SetUp() override {
        PluginTest::SetUp();
        taskList(kTaskList);
    }
    // A database node, discovered under the domain key given.
    void discovered(const std::wstring& node, const std::wstring& domain = L"WORKGROUP") {
        DiscoveryInfo info;
        ASSERT_EQ(disc_.Discover(domain, node, &info, kPhaseAll, false), 0) << plat::toUtf8(node);
    }
};

}  // namespace

TEST_F(DbChecks, CreatesItsOwnSelectedAndRequestedIdsOnly) {
    DbKey* options = group()->getKey(L"ChecksOptions");
    DbKey* foreign = options->addKey(L"MailWeb");
    foreign->setIntProperty(L"CheckID", 22);
    foreign->setIntProperty(L"IsSelected", 1);
    DbKey* twice = options->addKey(L"GroupAgain");
    twice->setIntProperty(L"CheckID", 46);
    twice->setIntProperty(L"IsSelected", 1);
    EXPECT_EQ(created({22, 44, 46, 52}), (std::vector<int>{44, 46, 52, 46}));
    EXPECT_EQ(created({22, 46}), (std::vector<int>{46, 46}));  // 44 not requested
    option(52)->setIntProperty(L"IsSelected", 0);
    EXPECT_EQ(created({52}), (std::vector<int>{}));

    // Report checks need the node's result key.
    for (int id : {44, 46}) {
        const Outcome o = run(id, L"DB1", L"CORP", false);
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.summary, L"");
        EXPECT_EQ(repo_.getKey(L"Results"), nullptr);
    }
}

TEST_F(DbChecks, OneOfTheListedProductsIsInstalled) {
    healthy(L"DB1").regString(L"HKLM\\SOFTWARE\\Vendor\\Db\\2008", L"Version", L"10.00.1600");
    healthy(L"DB2")
        .regString(std::wstring(kUninstall) + L"{DB2005}", L"DisplayName", L"Database Server 2005")
        .regString(std::wstring(kUninstall) + L"{DB2005}", L"DisplayVersion", L"9.00.1399.06");
    healthy(L"DB3")
        .regString(std::wstring(kUninstall) + L"{DB2005}", L"DisplayName", L"Database Server 2005")
        .regString(std::wstring(kUninstall) + L"{DB2005}", L"DisplayVersion", L"8.00.2039");
    healthy(L"DB4");
    healthy(L"DB5").regString(L"HKLM\\SOFTWARE\\Vendor\\Db\\2008", L"Version", L"10.00.1600");
    for (const wchar_t* node : {L"DB1", L"DB2", L"DB3", L"DB4"}) discovered(node);
    struct Case {
        const wchar_t* node;
        bool passed;
        std::uint32_t reason;
    } cases[] = {
        {L"DB1", true, 0},            // the second product, by its discovery record
        {L"DB2", true, 0},            // the first, only by its uninstall entry
        {L"DB3", false, 0xC00A00BA},  // an uninstall entry of another version
        {L"DB4", false, 0xC00A00BA},  // neither
        {L"DB5", false, 0xC00A004A},  // not discovered: nothing was looked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.node));
        asCheckOption(repo_.getCheckOption(44, hostResults(c.node))).setStatus(2);
        const Outcome o = run(44, c.node);
        EXPECT_EQ(o.rc, c.passed ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, c.passed ? L"Passed" : L"Failed");
        EXPECT_EQ(o.summary, c.passed ? L"" : msg(c.reason));
        EXPECT_EQ(o.hostStatus, c.passed ? 1 : 2);
        EXPECT_EQ(o.report,
                  CCheck::reportText(kTitle, c.passed ? 1 : 2, c.passed ? L"" : msg(c.reason)));
    }

    // Without a product list the version check fails.
    repo_.getCheckOption(44, hostResults(L"DB1"))->getKey(L"MustExistProducts")->destroy();
    EXPECT_EQ(run(44, L"DB1").summary, msg(0xC00A00BA));
}

TEST_F(DbChecks, DiscoveryLookUpUsesTheDomainOfTheRun) {
    healthy(L"DB1").regString(L"HKLM\\SOFTWARE\\Vendor\\Db\\2008", L"Version", L"10.00.1600");
    healthy(L"DB2").regString(L"HKLM\\SOFTWARE\\Vendor\\Db\\2008", L"Version", L"10.00.1600");
    // A configuration check keeps the facts under the node's domain.
    setInstallMode(9);
    discovered(L"DB1", L"CORP");
    repo_.getKey(L"UserInput")->destroy();
    // An empty domain, or one without a key, looks under WORKGROUP, where DB1 is not.
    EXPECT_EQ(run(44, L"DB1", L"").rc, kCheckFail);
    EXPECT_EQ(run(44, L"DB1", L"CORP").rc, kCheckOk);
    discovered(L"DB2");
    EXPECT_EQ(run(44, L"DB2", L"").rc, kCheckOk);
    EXPECT_EQ(run(44, L"DB2", L"SALES").rc, kCheckOk);

    // GetSummary runs the check for a new node with the domain it is given.
    (void)hostResults(L"DB1");
    ICheck* c = check(44);
    wchar_t summary[256] = L"-";
    int length = 256;
    EXPECT_EQ(c->GetSummary(summary, L"DB1", L"CORP", &length), kCheckOk);
    EXPECT_STREQ(summary, L"");
    int status = 0;
    (void)repo_.getCheckOption(44, hostResults(L"DB1"))->getIntProperty(L"Status", status);
    EXPECT_EQ(status, 1);
}

TEST_F(DbChecks, ServiceGroupVirtualNames) {
    const std::wstring title = L"Database service group", differ = msg(0xC00A00B6);
    struct Case {
        const char* name;
        const wchar_t *type, *a, *b;
        int status;
        std::wstring reason;
    } cases[] = {
        {"equal ignoring case", L"SQLServer2005", L"DBVS", L"dbvs", 1, L""},
        {"different", L"SQLServer2005", L"DBVS", L"DBVS2", 2, differ},
        {"older server", L"SQLServer2000", L"DBVS", L"DBVS2", 2, differ},
        {"no database group", L"ZERUR04", L"DBVS", L"DBVS", 2, msg(0xC00A004A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        noClusters();
        cluster(L"CLA", 1, {L"N1", L"N2"},
                {{L"DB", L"sql", c.type, L""}, {L"DB", L"net", L"Lanman", c.a}});
        cluster(L"CLB", 0, {L"N3", L"N4"},
                {{L"DB", L"sql", c.type, L""}, {L"DB", L"net", L"Lanman", c.b}});
        for (const wchar_t* node : {L"N3", L"N1"}) {
            SCOPED_TRACE(plat::toUtf8(node));
            asCheckOption(repo_.getCheckOption(46, hostResults(node))).setStatus(2);
            const Outcome o = run(46, node);
            const int status = node == std::wstring(L"N1") ? 1 : c.status;
            EXPECT_EQ(o.rc, status == 1 ? kCheckOk : kCheckFail);
            EXPECT_EQ(o.status, L"Failed");
            EXPECT_EQ(o.hostStatus, status);
            EXPECT_EQ(o.report, CCheck::reportText(title, status, c.reason));
        }
    }
    // A node its cluster files do not list: nothing compared, and the reason says so.
    const Outcome o = run(46, L"N9");
    const std::wstring neither = FormatResourceMessage(0xC00A00D1, L"N9", L"CLA", L"CLB");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, neither);
    EXPECT_EQ(o.report, CCheck::reportText(title, 2, neither));
}

TEST_F(DbChecks, QuorumPolicyFailsEveryNode) {
    for (const wchar_t* node : {L"DB1", L"NOSUCHNODE"}) {
        const Outcome o = run(52, node);
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.status, L"Failed");
        EXPECT_EQ(o.summary, L"");
        EXPECT_EQ(o.hostStatus, 0) << "no record";
    }
}
