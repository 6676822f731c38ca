// probemail.so loaded as the checker host loads it: its CheckID table and its seven checks on
// nodes of a domain of the builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "probes/common/check.h"
#include "probes/common/plugin_testing.h"

namespace {

using probe_testing::msg;
using probe_testing::Outcome;
using probe_testing::Resource;

// Registry key under which the tests put the version and build values.
constexpr const wchar_t* kSetup = L"HKLM\\SOFTWARE\\Microsoft\\Exchange\\Setup";

// Fixture in which a fresh test starts from a good state: controller DC1, server MX1 and a domain
// that has the mail servers group. A test then takes away or breaks what its check looks at.
class MailChecks : public probe_testing::PluginTest {
protected:
    MailChecks() : PluginTest("probemail.so", L"MailServer") {}
    void SetUp() override {
        PluginTest::SetUp();
        sim_.node(L"DC1").controller();
        sim_.node(L"MX1");
        domainGroups("[group]\nname = CORP\\Exchange Domain Servers\nmembers = MX1$\n");
    }
    // Opening the stream truncates the file, so each call replaces the whole group list. Writing a
    // list without the mail servers group is how a test removes that group.
    void domainGroups(const std::string& text) {
        std::ofstream(sim_.root() / "security.conf") << text;
    }
    // A mail server installation's services on MX1, the IIS ones as given.
    void mailServices(std::vector<std::pair<std::string, int>> iis = {
                          {"SMTPSVC", 2}, {"NNTPSVC", 2}, {"W3SVC", 2}, {"IISADMIN", 2}}) {
        // The list is taken by value, so adding the two mail server services leaves the caller's
        // case table unchanged.
        iis.push_back({"MSExchangeSA", 2});
        iis.push_back({"MSExchangeIS", 2});
        services(L"MX1", iis);
    }
};

}  // namespace

TEST_F(MailChecks, CreatesItsOwnSelectedAndRequestedIdsOnly) {
    DbKey* options = group()->getKey(L"ChecksOptions");
    DbKey* foreign = options->addKey(L"CoreNic");
    // Id 28 is selected and requested below but is not in the plug-in's table, so no check may
    // come out for it.
    foreign->setIntProperty(L"CheckID", 28);
    foreign->setIntProperty(L"IsSelected", 1);
    DbKey* twice = options->addKey(L"StateServiceAgain");  // the state service listed twice
    twice->setIntProperty(L"CheckID", 23);
    twice->setIntProperty(L"IsSelected", 1);
    // Id 24 is in the table and requested, so only its cleared selection can keep it out.
    option(24)->setIntProperty(L"IsSelected", 0);

    // 28 and 44 drop out as foreign ids and 24 as unselected. The second 23 comes from
    // StateServiceAgain: each option gets a check of its own, and it stands after 47 instead of
    // beside the first 23.
    EXPECT_EQ(created({22, 23, 24, 25, 26, 27, 47, 28, 44}),
              (std::vector<int>{22, 23, 25, 26, 27, 47, 23}));
    EXPECT_EQ(created({47, 28}), (std::vector<int>{47}));  // 22..27 not requested
    EXPECT_TRUE(created({}).empty());
}

// The last argument of run is false here. Services and a version are in place, so the failure
// cannot be put down to a missing installation.
TEST_F(MailChecks, ReportChecksNeedTheNodesResultKey) {
    mailServices();
    sim_.node(L"MX1").regDword(kSetup, L"Services Version", 65);
    for (int id : {27, 47}) {
        SCOPED_TRACE(id);
        const Outcome o = run(id, L"MX1", L"CORP", false);
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.status, L"Failed");
        EXPECT_EQ(o.summary, L"");
        // A failing run must not create the missing key on its way out.
        EXPECT_EQ(repo_.getKey(L"Results"), nullptr) << "nothing written";
    }
}

TEST_F(MailChecks, WebServicesInstalledAndEnabled) {
    const std::wstring ready = msg(0xC00A0035);
    struct Case {
        const char* name;
        // Service name and start type: 2 automatic, 3 on demand, 4 disabled. Text after a bar in
        // the name is a fault setting for that service.
        std::vector<std::pair<std::string, int>> iis;
        CheckResult rc;
        std::wstring summary;
    } cases[] = {
        {"all automatic",
         {{"SMTPSVC", 2}, {"NNTPSVC", 2}, {"W3SVC", 2}, {"IISADMIN", 2}},
         0,
         ready},
        {"admin on demand",
         {{"SMTPSVC", 2}, {"NNTPSVC", 2}, {"W3SVC", 2}, {"IISADMIN", 3}},
         0,
         ready},
        {"news missing, web disabled",
         {{"SMTPSVC", 2}, {"W3SVC", 4}, {"IISADMIN", 2}},
         kCheckFail,
         L"Following IIS services are not installed:  - NNTPSVC .Following IIS services are not "
         L"enabled:  - W3SVC\n."},
        {"two missing",
         {{"W3SVC", 2}, {"NNTPSVC", 2}},
         kCheckFail,
         L"Following IIS services are not installed:  - SMTPSVC  - IISADMIN ."},
        {"two disabled",
         {{"SMTPSVC", 4}, {"NNTPSVC", 2}, {"W3SVC", 2}, {"IISADMIN", 4}},
         kCheckFail,
         L"Following IIS services are not enabled:  - SMTPSVC\n - IISADMIN\n."},
        // A start type that cannot be read proves nothing.
        {"web unreadable",
         {{"SMTPSVC", 2}, {"NNTPSVC", 2}, {"W3SVC|fail_query = 1009", 2}, {"IISADMIN", 2}},
         kCheckFail,
         msg(0xC00A0030)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share MX1, so each call has to replace the services of the case before. "two
        // missing" relies on this, since SMTPSVC was installed by the earlier cases.
        mailServices(c.iis);
        const Outcome o = run(22, L"MX1");
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.status, c.rc == kCheckOk ? L"Passed" : L"Failed");
        // Missing services are listed before disabled ones, in the order of the check's own table
        // and not of the case. Missing names end in a blank and disabled ones in a line break,
        // hence the different spacing before the full stop.
        EXPECT_EQ(o.summary, c.summary);
        EXPECT_EQ(o.hostStatus, 0) << "no record";
    }
}

// The two checks read presence in opposite ways: aspnet_state must be there and POP3SVC must not.
// Start types play no part, so aspnet_state with start type 4 still passes.
TEST_F(MailChecks, StateServiceAndPop3Service) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> services;
        CheckResult aspRc, popRc;
        std::uint32_t aspMsg, popMsg;
    } cases[] = {
        {"state service, no POP3", {{"aspnet_state", 3}}, 0, 0, 0xC00A002C, 0xC00A0029},
        {"POP3, no state service",
         {{"POP3SVC", 2}},
         kCheckFail,
         kCheckFail,
         0xC00A002B,
         0xC00A0027},
        // A refused open of POP3SVC does not show it is absent.
        {"POP3 refused",
         {{"aspnet_state", 4}, {"POP3SVC|deny_open = 1", 2}},
         0,
         kCheckFail,
         0xC00A002C,
         0xC00A0028},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services(L"MX1", c.services);
        Outcome o = run(23, L"MX1");
        EXPECT_EQ(o.rc, c.aspRc);
        EXPECT_EQ(o.status, c.aspRc == kCheckOk ? L"Passed" : L"Failed");
        EXPECT_EQ(o.summary, msg(c.aspMsg));
        o = run(24, L"MX1");
        EXPECT_EQ(o.rc, c.popRc);
        EXPECT_EQ(o.status, c.popRc == kCheckOk ? L"Passed" : L"Failed");
        EXPECT_EQ(o.summary, msg(c.popMsg));
    }
}

TEST_F(MailChecks, RefusedServiceManagerIsNotDetermined) {
    // The services are installed, so a check that took the refused manager for an absent service
    // would give the wrong message here.
    mailServices();
    sim_.node(L"MX1").fault("scm_open");
    for (auto [id, text] : {std::pair{22, 0xC00A0030u}, {23, 0xC00A002Au}, {24, 0xC00A0028u}}) {
        SCOPED_TRACE(id);
        const Outcome o = run(id, L"MX1");
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.status, L"Failed");
        EXPECT_EQ(o.summary, msg(text));
    }
    // The version check cannot tell whether the server is installed.
    const Outcome o = run(27, L"MX1");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A0036));
    // Unlike the three service checks, the version check also records its failure in the node's
    // result, as status 2.
    EXPECT_EQ(o.hostStatus, 2);
}

TEST_F(MailChecks, DomainServersGroup) {
    Outcome o = run(25, L"MX1");
    EXPECT_EQ(o.rc, kCheckOk);
    EXPECT_EQ(o.status, L"Passed");
    EXPECT_EQ(o.summary, msg(0xC00A002F));
    EXPECT_EQ(o.hostStatus, 0) << "no record";

    // This replaces the list from SetUp, so the controller answers but the group is gone. That has
    // its own message, apart from the one for a question that got no answer.
    domainGroups("[group]\nname = CORP\\Domain Admins\nmembers = Administrator\n");
    o = run(25, L"MX1");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A002E));

    // The controller refuses the question (5), or no controller runs (2453).
    sim_.node(L"DC1").refuseUser(L"*");
    o = run(25, L"MX1");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A002D));
    // The empty name lifts the refusal first, so that this failure comes from the controller being
    // offline and not from the earlier setting.
    sim_.node(L"DC1").refuseUser(L"").offline();
    o = run(25, L"MX1");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.status, L"Failed");
    EXPECT_EQ(o.summary, msg(0xC00A002D));
}

TEST_F(MailChecks, ExistingClusterConfiguration) {
    Outcome o = run(26, L"MX1");
    EXPECT_EQ(o.rc, kCheckOk);
    EXPECT_EQ(o.status, L"Passed");
    EXPECT_EQ(o.summary, msg(0xC00A003D));

    // The configuration key alone fails the check; so does the cluster software's own record.
    sim_.node(L"MX1").regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\ExchConfig", L"Node", L"MX1");
    o = run(26, L"MX1");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A003C));

    // MX2 is a new node without the ExchConfig key, which shows that this record is enough by
    // itself.
    sim_.node(L"MX2").regDword(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\RuloE2KConfig", L"Installed", 1);
    o = run(26, L"MX2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A003C));

    // MX2 still has the record that just failed the check. Offline it must give the undetermined
    // message and not repeat the earlier finding.
    sim_.node(L"MX2").offline();
    o = run(26, L"MX2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.status, L"Failed");
    EXPECT_EQ(o.summary, msg(0xC00A003B));

    // A registry that cannot be read says nothing of the configuration: the check could not
    // determine it, on a node with the key and on one without.
    sim_.node(L"MX3");
    for (const wchar_t* node : {L"MX1", L"MX3"}) {
        SCOPED_TRACE(plat::toUtf8(node));
        sim_.node(node).fault("registry_remote_down");
        o = run(26, node);
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.summary, msg(0xC00A003B));
        // Setting the fault to 0 takes it back, so the next run reaches the registry and fails on
        // the damaged hive alone.
        sim_.node(node).fault("registry_remote_down", "0");
        // MX3 has had no registry values written, so its directory may not exist yet. The call
        // does no harm where it does.
        std::filesystem::create_directories(sim_.node(node).dir() / "registry");
        // Appending keeps the keys already in the file. MX1 therefore still has its configuration
        // key above the bad line, and the result must be undetermined all the same.
        std::ofstream(sim_.node(node).dir() / "registry" / "HKLM.reg", std::ios::app)
            << "no line of a hive\n";
        o = run(26, node);
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.summary, msg(0xC00A003B));
    }
}

// The build decides only for version 60: 6249 passes, 6248 or no build is unsupported. Version 65
// passes even beside 6248, and 55 fails without one. Values that are not plain figures count as
// undetermined, not as unsupported.
TEST_F(MailChecks, InstalledVersion) {
    struct Case {
        const char* name;
        bool store;  // MSExchangeIS installed beside MSExchangeSA
        const wchar_t* version;
        // Null and empty differ: for version 60 a missing build gives 0xC00A0038, while an empty
        // one cannot be read as a number and gives 0xC00A0039.
        const wchar_t* build;  // null: no ServicePackBuild
        std::uint32_t text;
    } cases[] = {
        {"65, without a build", true, L"65", L"6248", 0xC00A003A},
        {"60 with 6249", true, L"60", L"6249", 0xC00A003A},
        {"60 with 6248", true, L"60", L"6248", 0xC00A0038},
        {"60 without a build", true, L"60", nullptr, 0xC00A0038},
        {"55", true, L"55", nullptr, 0xC00A0038},
        {"empty", true, L"", nullptr, 0xC00A0039},
        {"missing", true, nullptr, nullptr, 0xC00A0039},
        // Text that is no figure is no version, however it starts.
        {"no number", true, L"abc", nullptr, 0xC00A0039},
        {"65 and more", true, L"65abc", nullptr, 0xC00A0039},
        {"beyond 64 bits", true, L"99999999999999999999", nullptr, 0xC00A0039},
        {"60 with a build that is no number", true, L"60", L"6249x", 0xC00A0039},
        {"60 with an empty build", true, L"60", L"", 0xC00A0039},
        {"blanks around figures", true, L" 60 ", L"\t6249", 0xC00A003A},
        {"system attendant without store", false, L"65", nullptr, 0xC00A0037},
    };
    const std::wstring title = L"Mail server version";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A node of its own for each case.
        const std::wstring node = L"V" + std::to_wstring(n++);
        std::vector<std::pair<std::string, int>> list = {{"MSExchangeSA", 2}};
        if (c.store) list.push_back({"MSExchangeIS", 2});
        // Creates the setup key with an unrelated value, so the "missing" case has the key but
        // lacks the version value.
        sim_.node(node).regString(kSetup, L"Placeholder", L"");
        services(node, list);
        if (c.version) sim_.node(node).regString(kSetup, L"Services Version", c.version);
        if (c.build) sim_.node(node).regString(kSetup, L"ServicePackBuild", c.build);
        // An earlier failed run's status does not stay.
        asCheckOption(repo_.getCheckOption(27, hostResults(node))).setStatus(2);
        const Outcome o = run(27, node);
        // A single message stands for success. Unsupported, undetermined and not installed share
        // return code, status text and record status 2, so only the message tells them apart.
        const bool passed = c.text == 0xC00A003A;
        EXPECT_EQ(o.rc, passed ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, passed ? L"Passed" : L"Failed");
        EXPECT_EQ(o.summary, msg(c.text));
        EXPECT_EQ(o.hostStatus, passed ? 1 : 2);
        EXPECT_EQ(o.report, CCheck::reportText(title, passed ? 1 : 2, msg(c.text)));
    }
}

TEST_F(MailChecks, ServiceGroupVirtualNames) {
    // Rebuilds both clusters from nothing, each with one MAIL group holding an ExchService and a
    // Lanman resource. Only the two virtual names and the primary mark of CLA vary; CLB is never
    // marked, and -1 leaves CLA unmarked too.
    auto pair = [&](const wchar_t* a, const wchar_t* b, int firstPrimary = -1) {
        noClusters();
        cluster(L"CLA", firstPrimary, {L"N1", L"N2"},
                {{L"MAIL", L"ex", L"ExchService", L""}, {L"MAIL", L"net", L"Lanman", a}});
        cluster(L"CLB", -1, {L"N3", L"N4"},
                {{L"MAIL", L"ex", L"ExchService", L""}, {L"MAIL", L"net", L"Lanman", b}});
    };
    const std::wstring title = L"Mail service group", differ = msg(0xC00A00B7);
    struct Case {
        const char* name;
        const wchar_t *a, *b;
        int firstPrimary;
        const wchar_t* node;
        int status;
        std::wstring reason;
    } cases[] = {
        {"equal ignoring case", L"MAILVS", L"mailvs", 1, L"N3", 1, L""},
        {"different", L"MAILVS", L"MAILVS2", 1, L"N4", 2, differ},
        {"node of the primary", L"MAILVS", L"MAILVS2", 1, L"N1", 1, L""},
        {"neither marked: the second is primary", L"MAILVS", L"MAILVS2", -1, L"N3", 1, L""},
        {"neither marked, node of the first", L"MAILVS", L"MAILVS2", -1, L"N1", 2, differ},
        {"node in neither", L"MAILVS", L"MAILVS", 1, L"N9", 2,
         FormatResourceMessage(0xC00A00D1, L"N9", L"CLA", L"CLB")},
        {"no Lanman name", L"", L"", 1, L"N3", 2, msg(0xC00A004A)},
        {"one name missing", L"MAILVS", L"", 1, L"N3", 2, msg(0xC00A004A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pair(c.a, c.b, c.firstPrimary);
        // A failure is recorded beforehand, so a passing case has to overwrite it with 1.
        asCheckOption(repo_.getCheckOption(47, hostResults(c.node))).setStatus(2);
        const Outcome o = run(47, c.node);
        EXPECT_EQ(o.rc, c.status == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, L"Failed") << "the status text stays";
        // The reason is empty on success. A node in neither cluster gets a text that names the
        // node and both clusters.
        EXPECT_EQ(o.summary, c.reason);
        EXPECT_EQ(o.hostStatus, c.status);
        EXPECT_EQ(o.report, CCheck::reportText(title, c.status, c.reason));
    }

    // One cluster, or none, passes.
    noClusters();
    // N9 is not a node of CLA, yet the check passes, because with fewer than two clusters there is
    // nothing to compare. With two clusters the same node fails.
    cluster(L"CLA", 1, {L"N1"}, {});
    EXPECT_EQ(run(47, L"N9").rc, kCheckOk);
    noClusters();
    EXPECT_EQ(run(47, L"N9").hostStatus, 1);
}
