// The cluster checks of probecore run through the loaded plug-in, as the checker host runs them,
// on a copy of the sample domain that each case changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/plan_testing.h"
#include "foundation/messages.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/sim/conf.h"
#include "probes/common/check_interfaces.h"
#include "probes/common/plugin_testing.h"
#include "probes/core/node_cluster_checks.h"
#include "repository/check_option.h"
#include "repository/cluster_dr.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"

namespace {

namespace fs = std::filesystem;

GetCheckManagerFn* plugin() { return probe_testing::pluginEntry("probecore.so"); }

using probe_testing::msg;

struct Outcome {
    CheckResult rc = 0;
    std::wstring status;   // the status buffer
    std::wstring summary;  // kept by the check
    int hostStatus = 0;    // Status on the node's option, 0 when none
    std::wstring report;   // ErrorMsg on the node's option
};

class ClusterChecks : public plan_testing::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        ASSERT_NE(plugin(), nullptr);
        fs::create_directory_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / "enu", programDir_ / "enu");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "Checks.xml", programDir_ / "Checks.xml");
        ASSERT_EQ(repo_.loadChecks(), 0);
        manager_ = plugin()(group(), &repo_);
        ASSERT_NE(manager_, nullptr);
        (void)loadMessageLibrary(L"enu\\lexicon.dll", plat::fromUtf8(MIREL_TEST_MEDIA_DIR));
    }
    void TearDown() override {
        if (list_) list_->Release();
        if (manager_) manager_->Release();
        PlanTest::TearDown();
    }

    DbKey* group() { return repo_.getKey(L"Checks\\Cluster"); }
    DbKey* hostResults(const std::wstring& node) {
        DbKey* host = repo_.getKey(L"Results\\Hosts\\" + node);
        if (!host) {
            host = repo_.addKey(L"Results\\Hosts\\" + node);
            (void)host->addChild(group()->clone());
        }
        return host;
    }

    // The node's ClusSvc: absent (state 0) or recorded in that state.
    void clusSvc(const std::wstring& node, int state) {
        const fs::path path =
            sim_.root() / "nodes" / plat::toUtf8(node) / "state" / "services.conf";
        plat::Conf conf = plat::Conf::load(path).value_or(plat::Conf());
        std::erase_if(conf.all(), [](const plat::ConfSection& s) {
            return s.name == "service" && s.value("name") == "ClusSvc";
        });
        if (state) {
            plat::ConfSection& s = conf.add("service");
            s.set("name", "ClusSvc");
            s.set("binary_path", "C:\\WINDOWS\\cluster\\clussvc.exe");
            s.set("start_type", "2");
            s.set("state", std::to_string(state));
        }
        ASSERT_TRUE(conf.save(path));
    }

    // The hosts of the run, the first (spelled as given) marked primary.
    void hosts(const std::vector<std::wstring>& names) {
        if (DbKey* old = repo_.getKey(L"UserInput\\Hosts")) old->destroy();
        bool first = true;
        for (const auto& n : names) {
            ui().addHost(n, L"CORP", first);
            first = false;
        }
    }
    // An item below the node's option of the id: title, Value, IsSelected.
    void item(const std::wstring& node, int id, const std::wstring& title,
              const std::wstring& value, int selected = 1) {
        DbKey* opt = repo_.getCheckOption(id, hostResults(node));
        ASSERT_NE(opt, nullptr);
        DbKey* list = opt->addKey(L"SubOptions");
        DbKey* it = list->addKey(L"I" + std::to_wstring(list->childCount()));
        it->setStringProperty(L"DisplayTitle", title);
        it->setStringProperty(L"Value", value);
        it->setIntProperty(L"IsSelected", selected);
    }
    void clearItems(const std::wstring& node, int id) {
        if (DbKey* list = repo_.getCheckOption(id, hostResults(node))->getKey(L"SubOptions"))
            list->destroy();
    }
    // Status of each item of the node's option, in order.
    std::vector<int> itemStatus(const std::wstring& node, int id) {
        std::vector<int> out;
        if (DbKey* list = repo_.getCheckOption(id, hostResults(node))->getKey(L"SubOptions"))
            for (DbKey* it : list->children()) {
                int st = 0;
                (void)it->getIntProperty(L"Status", st);
                out.push_back(st);
            }
        return out;
    }
    std::wstring itemProp(const std::wstring& node, int id, int index, const wchar_t* name) {
        std::wstring v;
        DbKey* list = repo_.getCheckOption(id, hostResults(node))->getKey(L"SubOptions");
        (void)list->children().at(index)->getStringProperty(name, v);
        return v;
    }

    // Runs the check of the id on the node, as the host does, with the node's result tree made.
    Outcome run(int id, const std::wstring& node, bool results = true) {
        if (results) (void)hostResults(node);
        if (list_) list_->Release();
        list_ = nullptr;
        std::vector<std::int32_t> ids = {id};
        EXPECT_EQ(manager_->CreateChecks(&list_, &ids), kCheckOk);
        ICheck* check = nullptr;
        EXPECT_EQ(list_->GetAt(0, &check), kCheckOk);
        Outcome out;
        if (!check) return out;
        wchar_t status[32] = L"-";
        out.rc = check->GetCheckSummary(status, 32, node.c_str(), L"CORP");
        out.status = status;
        wchar_t summary[1024] = L"";
        int length = 1024;
        (void)check->GetSummary(summary, node.c_str(), L"CORP", &length);
        out.summary = summary;
        if (DbKey* opt = results ? repo_.getCheckOption(id, hostResults(node)) : nullptr) {
            (void)opt->getIntProperty(L"Status", out.hostStatus);
            out.report = asCheckOption(opt).getErrorMsg();
        }
        return out;
    }

    ICheckManager* manager_ = nullptr;
    ICheckList* list_ = nullptr;
};

}  // namespace

TEST_F(ClusterChecks, SystemClusterServiceAgainstTheSelection) {
    const std::wstring notInstalled = msg(0xC00A0041), running = msg(0xC00A0048),
                       stopped = msg(0xC00A0049), noHa = msg(0x40090030),
                       needsMscs = msg(0x40090075);
    struct Case {
        const char* name;
        int service;  // 0 not installed, else its state
        const wchar_t* solution;
        const wchar_t* option;
        CheckResult rc;
        std::wstring summary;
    } cases[] = {
        {"neither, running", 4, nullptr, nullptr, kCheckOk, running},
        {"neither, absent", 0, nullptr, nullptr, kCheckOk, notInstalled},
        {"HA without the service", 0, L"zelt.soln.zizod.server", nullptr, kCheckOk, notInstalled},
        {"HA and OPT, running", 4, L"zelt.soln.zizod.server", L"zelt.soln.opt.mscs", kCheckFail,
         running + noHa},
        {"HA, stopped", 1, L"zelt.soln.zizod.server", nullptr, kCheckFail, stopped + noHa},
        {"OPT running", 4, nullptr, L"zelt.soln.opt.mscs", kCheckOk, running},
        {"OPT stopped", 1, nullptr, L"zelt.soln.opt.mscs", kCheckFail, stopped + needsMscs},
        {"OPT absent", 0, nullptr, L"zelt.soln.opt.mscs", kCheckFail, notInstalled + needsMscs},
        {"OPT paused", 7, nullptr, L"ZELT.Soln.Opt.MSCS", kCheckFail, stopped + needsMscs},
        {"HA in other case", 4, L"Zelt.Soln.ZIZOD.Server", nullptr, kCheckFail, running + noHa},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (DbKey* sel = repo_.getKey(L"UserInput\\Solutions")) sel->destroy();
        if (c.solution) repo_.addKey(L"UserInput\\Solutions")->addProperty(c.solution);
        if (c.option) repo_.addKey(L"UserInput\\Solutions\\SolutionOptions")->addProperty(c.option);
        clusSvc(L"CLUS1", c.service);
        const Outcome o = run(30, L"CLUS1");
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.status, c.rc == kCheckOk ? L"Passed" : L"Failed");
        EXPECT_EQ(o.summary, c.summary);
        EXPECT_EQ(o.hostStatus, 0) << "plain style";
    }
    // A service manager that cannot be opened: failed whatever the selection.
    const Outcome o = run(30, L"NOSUCHNODE");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A0042));
}

TEST_F(ClusterChecks, PrivateLinksCountAdaptersWithoutDhcp) {
    mode(9);  // the configuration check's facts
    discover(L"CLUS1");
    DbKey* nics = repo_.getKey(L"Discovery\\WORKGROUP\\CLUS1\\NICS");
    ASSERT_NE(nics, nullptr);
    // The sample node's three adapters have fixed addresses.
    EXPECT_EQ(nics->childCount(), 3u);
    Outcome o = run(28, L"CLUS1");
    EXPECT_EQ(o.rc, kCheckOk);
    EXPECT_EQ(o.hostStatus, 1);
    EXPECT_TRUE(o.report.ends_with(L"Passed")) << plat::toUtf8(o.report);

    struct Nic {
        const wchar_t* dhcp;  // null: no DHCPEnabled
        const wchar_t* ip;
    };
    struct Case {
        const char* name;
        std::vector<Nic> nics;
        int status, total, usable;
    } cases[] = {
        {"two fixed", {{L"0", L"10.0.0.1"}, {L"0", L"10.0.0.2"}}, 1, 2, 2},
        {"DHCP with an address", {{L"0", L"10.0.0.1"}, {L"1", L"10.0.0.2"}}, 2, 2, 1},
        {"DHCP without an address", {{L"0", L"10.0.0.1"}, {L"1", L""}}, 1, 2, 2},
        {"DHCPEnabled missing", {{nullptr, L"10.0.0.1"}, {L"0", L"10.0.0.2"}}, 1, 2, 2},
        {"no adapters", {}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DbKey* a : nics->getChildren()) a->destroy();
        int i = 0;
        for (const Nic& n : c.nics) {
            DbKey* a = nics->addKey(L"00-00-00-00-00-0" + std::to_wstring(++i));
            if (n.dhcp) a->setStringProperty(dlayout::kDhcpEnabled, n.dhcp);
            a->setStringProperty(dlayout::kIP, n.ip);
        }
        o = run(28, L"CLUS1");
        EXPECT_EQ(o.rc, c.status == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, L"Failed") << "the status text stays";
        EXPECT_EQ(o.hostStatus, c.status);
        if (c.status == 2) {
            const std::wstring reason =
                msg(0xC00A003F) + FormatResourceMessage(0xC00A003E, c.total, c.usable);
            EXPECT_EQ(o.summary, reason);
            EXPECT_TRUE(o.report.ends_with(reason)) << plat::toUtf8(o.report);
        }
    }
}

TEST_F(ClusterChecks, PrivateLinksWithoutResultsOrDiscovery) {
    // No result tree for the node: nothing written, failed.
    Outcome o = run(28, L"CLUS2", false);
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(repo_.getKey(L"Results\\Hosts\\CLUS2"), nullptr);
    // Not discovered: an internal error, not a pass.
    o = run(28, L"CLUS2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.hostStatus, 2);
    EXPECT_EQ(o.summary, msg(0xC00A004A));
}

// The check's own count through the node's management facts, over adapters of several types:
// Ethernet with DHCP off, on, and without a readable configuration; token ring; one without a
// type. The rule itself reads only the discovered adapters.
TEST_F(ClusterChecks, NicCountThroughTheFactsTakesEthernetAdaptersOnly) {
    std::ofstream(sim_.root() / "nodes" / "CLUS2" / "facts.conf") << R"(
[Win32_NetworkAdapter]
DeviceID = 1
AdapterType = Ethernet 802.3
[Win32_NetworkAdapter]
DeviceID = 2
AdapterType = 802.3
[Win32_NetworkAdapter]
DeviceID = 3
AdapterType = Token Ring 802.5
[Win32_NetworkAdapter]
DeviceID = 4
[Win32_NetworkAdapter]
DeviceID = 5
AdapterType = Ethernet 802.3
[Win32_NetworkAdapterConfiguration]
Index = 1
DHCPEnabled = false
[Win32_NetworkAdapterConfiguration]
Index = 2
DHCPEnabled = true
[Win32_NetworkAdapterConfiguration]
Index = 3
DHCPEnabled = false
[Win32_NetworkAdapterSetting]
Element = Win32_NetworkAdapter.DeviceID="1"
Setting = Win32_NetworkAdapterConfiguration.Index=1
[Win32_NetworkAdapterSetting]
Element = Win32_NetworkAdapter.DeviceID="2"
Setting = Win32_NetworkAdapterConfiguration.Index=2
[Win32_NetworkAdapterSetting]
Element = Win32_NetworkAdapter.DeviceID="3"
Setting = Win32_NetworkAdapterConfiguration.Index=3
)";
    struct Case {
        const wchar_t* node;
        int rc, ethernet, dhcpDisabled;
    } cases[] = {
        {L"CLUS2", 0, 3, 1},  // adapter 5 has no configuration; 3 is not Ethernet
        {L"CLUS1", 0, 3, 3},  // the sample's three private and public links
        {L"NOPE9", int(kCheckFail), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.node));
        CRCWNICCheck check(repo_.getCheckOption(28));
        wchar_t status[16];
        (void)check.GetCheckSummary(status, 16, c.node, L"CORP");  // names the last node
        int ethernet = -1, disabled = -1;
        if (check.Connect() != 0) {
            EXPECT_EQ(c.rc, int(kCheckFail));
            EXPECT_EQ(check.GetNicInfo(ethernet, disabled), int(kCheckFail));
        } else {
            EXPECT_EQ(check.GetNicInfo(ethernet, disabled), c.rc);
        }
        EXPECT_EQ(ethernet, c.ethernet);
        EXPECT_EQ(disabled, c.dhcpDisabled);
    }
}

TEST_F(ClusterChecks, EnvironmentAgainstThePrimaryHost) {
    hosts({L"clus1", L"CLUS2"});
    for (const wchar_t* n : {L"CLUS1", L"CLUS2"}) discover(n);
    for (const wchar_t* n : {L"CLUS1", L"CLUS2"}) clearItems(n, 36);
    item(L"CLUS1", 36, L"RULO_HOME", L"C:\\Rulo");
    item(L"CLUS1", 36, L"TEMP", L"C:\\Temp");
    item(L"CLUS1", 36, L"LANG", L"en", 0);
    item(L"CLUS2", 36, L"rulo_home", L"c:\\rulo");  // same ignoring case
    item(L"CLUS2", 36, L"TEMP", L"D:\\Temp");
    item(L"CLUS2", 36, L"LANG", L"en");    // not selected on the primary
    item(L"CLUS2", 36, L"PATH", L"x", 0);  // not selected here: untouched

    // The primary host (named in another case): every selected item passes.
    Outcome o = run(36, L"CLUS1");
    EXPECT_EQ(o.rc, kCheckOk);
    EXPECT_EQ(o.status, L"Failed") << "the status text stays";
    EXPECT_EQ(o.hostStatus, 1);
    EXPECT_EQ(itemStatus(L"CLUS1", 36), (std::vector<int>{1, 1, 0}));

    o = run(36, L"CLUS2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.hostStatus, 2);
    EXPECT_EQ(itemStatus(L"CLUS2", 36), (std::vector<int>{1, 2, 4, 0}));
    const std::wstring reason = FormatResourceMessage(0xC00A00AF, L"CLUS2", L"clus1");
    EXPECT_TRUE(o.report.ends_with(msg(0x4001012F) + L"\r\n" + msg(0xC00A00AC) + reason))
        << plat::toUtf8(o.report);
    EXPECT_TRUE(itemProp(L"CLUS2", 36, 2, L"ErrorMsg").ends_with(reason));

    // Values of a node whose facts were never read say nothing: without the node's or the
    // primary host's facts the check is an internal error, never a comparison.
    for (const wchar_t* unread : {L"CLUS2", L"CLUS1"}) {
        SCOPED_TRACE(plat::toUtf8(unread));
        DiscoveryInfo::RemoveNode(unread, L"");
        for (const wchar_t* node : {L"CLUS1", L"CLUS2"}) {
            o = run(36, node);
            const bool judged = std::wstring(node) == L"CLUS1" && std::wstring(unread) == L"CLUS2";
            EXPECT_EQ(o.rc, judged ? kCheckOk : kCheckFail) << plat::toUtf8(node);
            EXPECT_EQ(o.summary, judged ? L"" : msg(0xC00A004A)) << plat::toUtf8(node);
        }
        discover(unread);
    }

    // The primary host without its option: an internal error, not a pass.
    repo_.getCheckOption(36, hostResults(L"CLUS1"))->destroy();
    o = run(36, L"CLUS2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A004A));
    // No UserInput: failed, nothing written.
    repo_.getKey(L"UserInput")->destroy();
    repo_.getCheckOption(36, hostResults(L"CLUS2"))->removeProperty(L"Status");
    o = run(36, L"CLUS2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.hostStatus, 0);
}

TEST_F(ClusterChecks, ServicesGiveTheSameResultInEitherNodeOrder) {
    hosts({L"CLUS1", L"CLUS2"});
    // RuloTlk stopped on CLUS2 only.
    const fs::path path = sim_.root() / "nodes" / "CLUS2" / "state" / "services.conf";
    plat::Conf conf = *plat::Conf::load(path);
    for (plat::ConfSection& s : conf.all())
        if (s.value("name") == "RuloTlk") s.set("state", "1");
    ASSERT_TRUE(conf.save(path));
    // A host reads an item's Value as the state the check found.
    auto stateOf = [&](const wchar_t* node, int index) {
        int v = -1;
        DbKey* list = repo_.getCheckOption(35, hostResults(node))->getKey(L"SubOptions");
        return list->children().at(index)->getIntProperty(L"Value", v) == 0 ? v : -1;
    };
    for (const auto& order : {std::vector<std::wstring>{L"CLUS2", L"CLUS1"},
                              std::vector<std::wstring>{L"CLUS1", L"CLUS2"}}) {
        SCOPED_TRACE(plat::toUtf8(order[0]) + " first");
        for (const wchar_t* n : {L"CLUS1", L"CLUS2"}) {
            clearItems(n, 35);
            item(n, 35, L"Volume Manager", L"vmsvc");
            item(n, 35, L"Transport", L"RuloTlk");
            item(n, 35, L"Missing", L"NoSuchSvc");
        }
        item(L"CLUS2", 35, L"Installer", L"msiserver");  // not selected on the primary
        std::vector<Outcome> out;
        for (const auto& n : order) out.push_back(run(35, n));
        const Outcome& two = order[0] == L"CLUS2" ? out[0] : out[1];
        const Outcome& one = order[0] == L"CLUS2" ? out[1] : out[0];
        EXPECT_EQ(one.rc, kCheckOk);
        EXPECT_EQ(itemStatus(L"CLUS1", 35), (std::vector<int>{1, 1, 0}));
        EXPECT_EQ(two.rc, kCheckFail);
        EXPECT_EQ(two.hostStatus, 2);
        EXPECT_EQ(itemStatus(L"CLUS2", 35), (std::vector<int>{1, 2, 0, 4}));
        EXPECT_TRUE(two.report.ends_with(FormatResourceMessage(0xC00A00CE, L"CLUS2", L"CLUS1")));
        EXPECT_TRUE(
            itemProp(L"CLUS2", 35, 1, L"ErrorMsg")
                .ends_with(FormatResourceMessage(0xC00A0074, L"Transport", L"CLUS2", L"CLUS1")));
        // Each opened item's Value now holds the state (1 stopped, 4 running); a service the
        // node lacks keeps its name.
        EXPECT_EQ(stateOf(L"CLUS2", 1), 1);
        EXPECT_EQ(stateOf(L"CLUS1", 1), 4);
        EXPECT_EQ(stateOf(L"CLUS2", 0), 4);
        EXPECT_EQ(itemProp(L"CLUS2", 35, 2, L"Value"), L"NoSuchSvc");
        EXPECT_FALSE(repo_.getCheckOption(35, hostResults(L"CLUS2"))
                         ->getKey(L"SubOptions")
                         ->children()
                         .at(1)
                         ->hasProperty(L"State"));
    }
    // A node whose service manager cannot be opened: an internal error.
    hosts({L"CLUS1", L"NOSUCHNODE"});
    clearItems(L"NOSUCHNODE", 35);
    item(L"NOSUCHNODE", 35, L"Volume Manager", L"vmsvc");
    const Outcome o = run(35, L"NOSUCHNODE");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.hostStatus, 2);
    EXPECT_EQ(o.summary, msg(0xC00A004A));
}

TEST_F(ClusterChecks, FailoverDriveLettersInUse) {
    hosts({L"CLUS1", L"CLUS2"});
    // CLUS2's fixed disks: C: and f:.
    const fs::path path = sim_.root() / "nodes" / "CLUS2" / "facts.conf";
    plat::Conf conf = *plat::Conf::load(path);
    for (plat::ConfSection& s : conf.all())
        if (s.name == "Win32_LogicalDisk" && s.value("DeviceID") == "D:") s.set("DeviceID", "f:");
    ASSERT_TRUE(conf.save(path));
    for (const wchar_t* n : {L"CLUS1", L"CLUS2"}) {
        clearItems(n, 50);
        item(n, 50, L"F:", L"", 0);
        item(n, 50, L"G:", L"");
    }
    Outcome o = run(50, L"CLUS2");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.status, L"-") << "the status buffer is not written";
    EXPECT_EQ(o.hostStatus, 2);
    EXPECT_EQ(itemStatus(L"CLUS2", 50), (std::vector<int>{2, 1}));
    EXPECT_TRUE(o.report.ends_with(msg(0xC00A00B4)));
    // The primary host: nothing tested, only the option passes.
    o = run(50, L"CLUS1");
    EXPECT_EQ(o.rc, kCheckOk);
    EXPECT_EQ(o.hostStatus, 1);
    EXPECT_EQ(itemStatus(L"CLUS1", 50), (std::vector<int>{0, 0}));
    // No drive list: an internal error.
    hosts({L"CLUS1", L"NOSUCHNODE"});
    o = run(50, L"NOSUCHNODE");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.summary, msg(0xC00A004A));
}

namespace {

// One cluster of the pair: systems, a SecureClus attribute (empty: none), group APPGRP with its
// attributes, resource types.
struct ClusterSpec {
    const wchar_t* name;
    int primary;  // -1: no IsPrimary
    std::vector<std::wstring> systems;
    std::wstring secure;
    std::vector<std::pair<std::wstring, std::wstring>> groupAttributes;
    std::vector<std::pair<std::wstring, std::wstring>> resourceTypes;  // type, its Value
};

DbKey* makeCluster(const ClusterSpec& s) {
    auto* c = new ClusterDR(std::wstring_view(s.name));
    c->setName(s.name);
    if (s.primary >= 0) c->setPrimary(s.primary);
    c->setSystems(s.systems);
    if (!s.secure.empty())
        c->addKey(L"Attributes\\SecureClus")->setStringProperty(L"Value", s.secure);
    c->addGroup(L"APPGRP");
    for (const auto& [a, v] : s.groupAttributes)
        c->getGroup(L"APPGRP")->addKey(L"Attributes\\" + a)->setStringProperty(L"Value", v);
    for (const auto& [t, v] : s.resourceTypes) {
        c->addResourceType(t);
        c->getResourceType(t)->setStringProperty(L"Value", v);
    }
    return c;
}

}  // namespace

class ClusterPair : public ClusterChecks {
protected:
    void clusters(const std::vector<ClusterSpec>& specs) {
        if (DbKey* old = repo_.getKey(L"Clusters")) old->destroy();
        for (const auto& s : specs) ASSERT_EQ(repo_.addCluster(makeCluster(s)), 0);
    }
    // Items of the node's 41 option: APPGRP with the attributes given, and a second group.
    void groupItems(const std::wstring& node, const std::vector<std::wstring>& attributes) {
        clearItems(node, 41);
        item(node, 41, L"APPGRP", L"");
        item(node, 41, L"DBGRP", L"");
        DbKey* g =
            repo_.getCheckOption(41, hostResults(node))->getKey(L"SubOptions")->children()[0];
        int i = 0;
        for (const auto& a : attributes) {
            DbKey* k = g->addKey(L"SubOptions\\A" + std::to_wstring(i++));
            k->setStringProperty(L"DisplayTitle", a);
            k->setIntProperty(L"IsSelected", 1);
        }
    }
    std::vector<int> attributeStatus(const std::wstring& node) {
        std::vector<int> out;
        DbKey* g =
            repo_.getCheckOption(41, hostResults(node))->getKey(L"SubOptions")->children()[0];
        for (DbKey* a : g->getKey(L"SubOptions")->children()) {
            int st = 0;
            (void)a->getIntProperty(L"Status", st);
            out.push_back(st);
        }
        return out;
    }
};

TEST_F(ClusterPair, OneClusterPassesWithoutItems) {
    clusters({{L"CLUSA", 1, {L"CLUS1"}, L"1", {}, {}}});
    groupItems(L"CLUS9", {L"Priority"});
    for (int id : {54, 41, 43}) {
        SCOPED_TRACE(id);
        const Outcome o = run(id, L"CLUS9");
        EXPECT_EQ(o.rc, kCheckOk);
        EXPECT_EQ(o.hostStatus, 1);
        EXPECT_TRUE(o.report.ends_with(msg(0xC00A0014)));
    }
    EXPECT_EQ(itemStatus(L"CLUS9", 41), (std::vector<int>{0, 0}));
}

TEST_F(ClusterPair, SecurityModeTable) {
    const std::wstring reason =
        FormatResourceMessage(0xC00A00C8, L"SecureClus", L"CLUSA", L"CLUSB");
    struct Case {
        const char* name;
        int aPrimary, bPrimary;
        std::wstring aSecure, bSecure;
        const wchar_t* node;
        int status;
    } cases[] = {
        {"secondary, same", 1, 0, L"1", L"1", L"CLUS3", 1},
        {"secondary, other case", 1, 0, L"On", L"oN", L"CLUS3", 1},
        {"only in the primary", 1, 0, L"1", L"", L"CLUS3", 2},
        {"node of the primary", 1, 0, L"1", L"", L"clus1", 1},
        {"node in both counts as primary", 1, 0, L"1", L"", L"CLUS5", 1},
        {"node in neither", 1, 0, L"1", L"1", L"CLUS9", 2},
        // Neither marked: the second (CLUSA here) is the primary, CLUS3's cluster the secondary.
        {"neither primary", -1, -1, L"1", L"", L"CLUS3", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool neither = c.aPrimary < 0;
        std::vector<ClusterSpec> specs = {
            {L"CLUSA", c.aPrimary, {L"CLUS1", L"CLUS2", L"CLUS5"}, c.aSecure, {}, {}},
            {L"CLUSB", c.bPrimary, {L"CLUS3", L"CLUS4", L"CLUS5"}, c.bSecure, {}, {}}};
        if (neither) std::swap(specs[0], specs[1]);
        clusters(specs);
        const Outcome o = run(54, c.node);
        EXPECT_EQ(o.rc, c.status == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, L"Failed");
        EXPECT_EQ(o.hostStatus, c.status);
        // A node of neither cluster had nothing compared: no attribute is called inconsistent.
        const std::wstring neitherReason =
            FormatResourceMessage(0xC00A00D1, L"CLUS9", L"CLUSA", L"CLUSB");
        EXPECT_EQ(o.summary, c.status == 1                      ? L""
                             : c.node == std::wstring(L"CLUS9") ? neitherReason
                                                                : reason);
    }
    // No result tree: nothing written.
    EXPECT_EQ(run(54, L"CLUS8", false).rc, kCheckFail);
    EXPECT_EQ(repo_.getKey(L"Results\\Hosts\\CLUS8"), nullptr);
}

TEST_F(ClusterPair, ServiceGroupsCompareSelectedAttributes) {
    clusters({{L"CLUSA", 1, {L"CLUS1"}, L"", {{L"Priority", L"High"}, {L"Mode", L"A"}}, {}},
              {L"CLUSB", 0, {L"CLUS3"}, L"", {{L"Priority", L"high"}, {L"Mode", L"B"}}, {}}});
    groupItems(L"CLUS3", {L"Priority", L"Mode", L"Absent"});
    Outcome o = run(41, L"CLUS3");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.hostStatus, 2);
    EXPECT_TRUE(o.report.ends_with(msg(0xC00A00AC))) << "empty option reason";
    // Equal ignoring case; different; missing in both.
    EXPECT_EQ(attributeStatus(L"CLUS3"), (std::vector<int>{1, 2, 2}));
    // APPGRP fails on Mode, DBGRP is in neither cluster.
    EXPECT_EQ(itemStatus(L"CLUS3", 41), (std::vector<int>{2, 2}));
    EXPECT_TRUE(itemProp(L"CLUS3", 41, 1, L"ErrorMsg")
                    .ends_with(FormatResourceMessage(0xC00A0064, L"DBGRP", L"CLUSA", L"CLUSB")));

    // A node in neither cluster: both groups fail saying so (no attribute was compared, so none
    // is called inconsistent), their attributes are not written.
    groupItems(L"CLUS9", {L"Priority"});
    o = run(41, L"CLUS9");
    const std::wstring neither = FormatResourceMessage(0xC00A00D1, L"CLUS9", L"CLUSA", L"CLUSB");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_TRUE(o.report.ends_with(msg(0xC00A00AC) + neither)) << plat::toUtf8(o.report);
    EXPECT_EQ(itemStatus(L"CLUS9", 41), (std::vector<int>{2, 2}));
    for (int i : {0, 1}) EXPECT_TRUE(itemProp(L"CLUS9", 41, i, L"ErrorMsg").ends_with(neither));
    EXPECT_EQ(attributeStatus(L"CLUS9"), (std::vector<int>{0}));
}

TEST_F(ClusterPair, ResourceTypesCompareWholeSubtrees) {
    clusters(
        {{L"CLUSA", 1, {L"CLUS1"}, L"", {}, {{L"IP", L"x"}, {L"Disk", L"1"}}},
         {L"CLUSB", 0, {L"CLUS3"}, L"", {}, {{L"IP", L"X"}, {L"Disk", L"2"}, {L"NIC", L"n"}}}});
    clearItems(L"CLUS3", 43);
    item(L"CLUS3", 43, L"IP", L"");
    item(L"CLUS3", 43, L"Disk", L"");
    item(L"CLUS3", 43, L"NIC", L"");  // only in the secondary
    item(L"CLUS3", 43, L"Mount", L"", 0);
    const Outcome o = run(43, L"CLUS3");
    EXPECT_EQ(o.rc, kCheckFail);
    EXPECT_EQ(o.status, L"-") << "the status buffer is not written";
    EXPECT_EQ(itemStatus(L"CLUS3", 43), (std::vector<int>{1, 2, 2, 0}));
    EXPECT_TRUE(itemProp(L"CLUS3", 43, 2, L"ErrorMsg")
                    .ends_with(FormatResourceMessage(0xC00A0066, L"CLUSA", L"CLUSB")));

    // A node in neither cluster: every type fails saying so.
    clearItems(L"CLUS9", 43);
    item(L"CLUS9", 43, L"IP", L"");
    const Outcome neither = run(43, L"CLUS9");
    const std::wstring reason = FormatResourceMessage(0xC00A00D1, L"CLUS9", L"CLUSA", L"CLUSB");
    EXPECT_EQ(neither.rc, kCheckFail);
    EXPECT_TRUE(neither.report.ends_with(msg(0xC00A00AC) + reason)) << plat::toUtf8(neither.report);
    EXPECT_TRUE(itemProp(L"CLUS9", 43, 0, L"ErrorMsg").ends_with(reason));
}

TEST_F(ClusterChecks, TriggerFilesInTheClusterHome) {
    mode(9);  // the cluster details are configuration-check facts
    discover(L"CLUS1");
    (void)repo_.addKey(L"Hosts\\CLUS1");
    // CLUS1's cluster home is C:\Program Files\Calvory\Cluster Server: reached on its share.
    const std::wstring folder =
        L"\\\\CLUS1\\C$\\Program Files\\Calvory\\Cluster Server\\bin\\Triggers";
    const std::wstring missing = FormatResourceMessage(0xC00A0076, L"CLUS1");
    const std::wstring optionReason = FormatResourceMessage(0xC00A00B0, L"CLUS1");
    // The sample's trigger files go first: the steps make them again.
    for (const wchar_t* file : {L"\\preonline", L"\\postonline"})
        ASSERT_EQ(plat::deleteFile(folder + file), 0u);
    ASSERT_EQ(plat::removeDirectory(folder), 0u);
    // preonline and postonline selected, resfault not. Without a trigger folder there is no
    // trigger to look at: the check passes and writes nothing.
    struct Step {
        const char* name;
        const wchar_t* file;  // made before the run
        std::vector<int> items;
        int option;  // 0: nothing written
    } steps[] = {
        {"no folder", nullptr, {0, 0, 0}, 0},
        {"one of two", L"preonline", {1, 2, 0}, 2},
        {"both", L"postonline", {1, 1, 0}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.file) {
            ASSERT_EQ(plat::createDirectories(folder), 0u);
            ASSERT_EQ(plat::writeFile(folder + L"\\" + s.file, "@echo off\r\n"), 0u);
        }
        const Outcome o = run(37, L"CLUS1");
        EXPECT_EQ(o.rc, s.option == 2 ? kCheckFail : kCheckOk);
        if (s.option == 0) {
            EXPECT_EQ(o.report, L"");
        }
        EXPECT_EQ(o.status, L"Failed");
        EXPECT_EQ(o.hostStatus, s.option);
        EXPECT_EQ(itemStatus(L"CLUS1", 37), s.items);
        if (s.option == 2) {
            EXPECT_TRUE(o.report.ends_with(optionReason)) << plat::toUtf8(o.report);
            EXPECT_TRUE(itemProp(L"CLUS1", 37, 1, L"ErrorMsg").ends_with(missing));
        }
    }
    // A folder under a file's name is not a readable file.
    ASSERT_EQ(plat::deleteFile(folder + L"\\postonline"), 0u);
    ASSERT_EQ(plat::createDirectory(folder + L"\\postonline"), 0u);
    EXPECT_EQ(run(37, L"CLUS1").rc, kCheckFail);
    // Both files there, but the node cannot be reached after its discovery, or refuses the user:
    // no file was looked at, so none is missing. The items keep what they had.
    ASSERT_EQ(plat::removeDirectory(folder + L"\\postonline"), 0u);
    ASSERT_EQ(plat::writeFile(folder + L"\\postonline", "@echo off\r\n"), 0u);
    ASSERT_EQ(run(37, L"CLUS1").hostStatus, 1);
    const fs::path conf = sim_.root() / "nodes" / "CLUS1" / "node.conf";
    const std::string healthy = plat::readFileBytes(conf).value_or("");
    std::string offline = healthy;
    ASSERT_NE(offline.find("online = 1"), std::string::npos);
    offline.replace(offline.find("online = 1"), 10, "online = 0");
    for (const std::string& changed : {offline, "refused_users = *\n" + healthy}) {
        SCOPED_TRACE(changed.substr(0, 20));
        ASSERT_TRUE(plat::writeFileAtomic(conf, changed));
        const Outcome o = run(37, L"CLUS1");
        ASSERT_TRUE(plat::writeFileAtomic(conf, healthy));
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.hostStatus, 2);
        EXPECT_TRUE(o.report.ends_with(L"Reason: " + msg(0xC00A004A))) << plat::toUtf8(o.report);
        EXPECT_EQ(itemStatus(L"CLUS1", 37), (std::vector<int>{1, 1, 0}));
    }
    // Discovered facts without the cluster software: no trigger to look at, nothing written.
    // The cluster software's key without its home folder (a value discovery could not read):
    // the internal error, never a pass or a missing file.
    const std::wstring base = L"Discovery\\WORKGROUP\\CLUS1\\Software\\Calvory\\Rulo\\Base";
    ASSERT_EQ(repo_.getKey(base)->removeProperty(L"HomeDirectory"), 0u);
    Outcome unread = run(37, L"CLUS1");
    EXPECT_EQ(unread.rc, kCheckFail);
    EXPECT_EQ(unread.hostStatus, 2);
    EXPECT_TRUE(unread.report.ends_with(L"Reason: " + msg(0xC00A004A)));
    asCheckOption(repo_.getCheckOption(37, hostResults(L"CLUS1"))).setStatus(1);
    repo_.getKey(base)->destroy();
    const Outcome none = run(37, L"CLUS1");
    EXPECT_EQ(none.rc, kCheckOk);
    EXPECT_EQ(none.hostStatus, 1);  // as it was
    EXPECT_EQ(none.report, unread.report);
    // No discovered facts, then no node object: an internal error in the node's report. The
    // summary, which this check leaves as it was, takes no node's reason to the next node.
    for (const wchar_t* gone : {L"Discovery\\WORKGROUP\\CLUS1", L"Hosts\\CLUS1"}) {
        SCOPED_TRACE(plat::toUtf8(gone));
        repo_.getKey(gone)->destroy();
        const Outcome o = run(37, L"CLUS1");
        EXPECT_EQ(o.rc, kCheckFail);
        EXPECT_EQ(o.summary, L"");
        EXPECT_EQ(o.hostStatus, 2);
        EXPECT_TRUE(o.report.ends_with(L"Reason: " + msg(0xC00A004A))) << plat::toUtf8(o.report);
    }
}
