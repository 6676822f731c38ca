// Clean-up entries: retiring the products an upgrade replaces, a plain solution that its
// high-availability successor replaces, and the GUIDs of components not yet on the node.
#include "analysis/plan_testing.h"
#include "repository/component.h"

using namespace plan_testing;

namespace {

const std::wstring kVod = L"zelt.soln.vod.server";
const std::wstring kGui = L"zelt.soln.dm.gui";
const std::wstring kHa = L"zelt.soln.zizod.server";
const std::wstring kHaGui = L"zelt.soln.zizod.gui";
const std::wstring kRulo = L"zelt.soln.rulo.server";
const std::wstring kG = L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";
const std::wstring kOldRelease = L"{A81C64F0-3E29-4B75-9D0C-6E4F2B17A895}";
const std::wstring kOldCode = L"{57A0E3C1-94B2-4D6F-8E17-2C5D9B0A6F43}";
const std::wstring kMirelLocation = CAnalysisInstall::kProductLocation;
const std::wstring kUninstall = CAnalysisInstall::kUninstallLocation;

class PlanCleanupTest : public PlanTest {
protected:
    void rediscover(const std::wstring& node) {
        DiscoveryInfo info;
        ASSERT_EQ(disc_.Discover(kDomain, node, &info, kPhaseAll, true), 0);
    }
    DbKey* mirelKey(const std::wstring& node) {
        return nodeKey(kDomain, node)->addKey(L"Software\\Calvory\\Mirel");
    }
    // A solution of this release recorded as installed on the node.
    void installed(const std::wstring& node, const std::wstring& id, const std::wstring& guid,
                   const std::wstring& version = L"5.1.00012") {
        DbKey* r = mirelKey(node)->addKey(kG + L"\\Solutions\\" + id);
        r->setStringProperty(L"Guid", guid);
        r->setStringProperty(L"Version", version);
    }
    // The node lists the solution under its component key, and has the package that record
    // stands for (the component's own product: the record names no code).
    void usedBy(const std::wstring& node, const std::wstring& componentName,
                const std::wstring& id) {
        mirelKey(node)->addKey(L"Components\\" + componentName + L"\\" + id);
        packageOn(node, componentName);
    }
    void packageOn(const std::wstring& node, const std::wstring& componentName) {
        nodeKey(kDomain, node)
            ->addKey(dlayout::kUninstall)
            ->addKey(asComponent(repo_.getComponent(componentName)).getGuid());
    }
    DbKey* bind(const std::wstring& node) {
        EXPECT_EQ(writer_.BindNode(kDomain, node), 0);
        return writer_.NewPlanRoot()->addKey(L"PostAction");
    }

    PlanWriter writer_;
};

TEST_F(PlanCleanupTest, PlainSolutionsGiveWayToTheirSuccessors) {
    // The HA client is not on the media: a small description of it will do.
    DbKey* haGui = repo_.getKey(L"Solutions")->addKey(kHaGui);
    haGui->setStringProperty(L"SolutionID", kHaGui);
    haGui->setStringProperty(L"DisplayTitle", L"Mirel Volume Manager HA Client");

    auto pairs = [](const std::wstring& component, const std::wstring& id) {
        return std::vector<std::wstring>{component + id + L".del", component + id + L".add"};
    };
    struct Case {
        const char* what;
        const wchar_t* node;
        std::vector<std::wstring> selected;
        std::vector<std::wstring> installedIds;  // recorded in this release
        std::vector<std::wstring> expected;      // PostAction\RegEntries, empty: no RegEntries
    };
    std::vector<std::wstring> vodServer = {kVod + L".ArpRemove", kVod + L".Cleanup"};
    for (const auto& c : {L"zelt.comp.mpl.x64", L"zelt.comp.runtime.x64", L"zelt.comp.vm.x64"})
        for (const std::wstring& n : pairs(c, kVod)) vodServer.push_back(n);
    std::vector<std::wstring> clientOnly = {kGui + L".ArpRemove", kGui + L".Cleanup"};
    for (const std::wstring& n : pairs(L"zelt.comp.console", kGui)) clientOnly.push_back(n);
    // A failed run of the plain server left no record, but its links on the packages.
    const std::vector<std::wstring> linksOnly(vodServer.begin() + 2, vodServer.end());
    std::vector<std::wstring> both = vodServer;
    for (const std::wstring& n : pairs(L"zelt.comp.vm.x64", kRulo)) both.push_back(n);
    both.push_back(kRulo + L".ArpRemove");
    both.push_back(kRulo + L".Cleanup");

    const Case cases[] = {
        {"HA server over the plain server", L"LEGACY1", {kHa}, {kVod}, vodServer},
        {"HA client over the plain client", L"LEGACY1", {kHaGui}, {kVod, kGui}, clientOnly},
        // Nothing plain recorded: the links the node lists under a plain solution move all the
        // same.
        {"nothing plain installed",
         L"FRESH1",
         {kHa, kHaGui},
         {},
         pairs(L"zelt.comp.console", kGui)},
        {"plain server's links without its record", L"LEGACY1", {kHa}, {}, linksOnly},
        {"no successor selected", L"LEGACY1", {kVod, kGui}, {kVod, kGui}, {}},
        {"both products installed", L"LEGACY1", {kHa}, {kVod, kRulo}, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rediscover(c.node);
        // LEGACY1's records of the plain server name no code: they stand for this release's
        // packages, which the node is given here.
        for (const wchar_t* name :
             {L"zelt.comp.mpl.x64", L"zelt.comp.runtime.x64", L"zelt.comp.vm.x64"})
            packageOn(c.node, name);
        solutions(c.node, c.selected);
        for (const std::wstring& id : c.installedIds) {
            installed(c.node, id, id == kVod ? kOldCode : L"{" + id + L"}");
            if (id == kRulo) usedBy(c.node, L"zelt.comp.vm.x64", kRulo);
        }
        // Components the node lists under the plain solutions; a language pack and a
        // differently spelt id are not the plain solution.
        usedBy(c.node, L"zelt.comp.console", kGui);
        usedBy(c.node, L"zelt.comp.console", L"zelt.soln.vod.server.lp");
        usedBy(c.node, L"zelt.comp.console", L"ZELT.SOLN.VOD.SERVER");

        DbKey* post = bind(c.node);
        EXPECT_TRUE(writer_.CleanupVOD(*post, kDomain, c.node));
        EXPECT_TRUE(writer_.CleanupRulo(*post, kDomain, c.node));
        const DbKey* regEntries = post->getKey(L"RegEntries");
        if (c.expected.empty()) {
            EXPECT_FALSE(regEntries);
            continue;
        }
        ASSERT_TRUE(regEntries);
        EXPECT_EQ(childNames(regEntries), c.expected);
    }

    // The entries of the first case in detail.
    rediscover(L"LEGACY1");
    packageOn(L"LEGACY1", L"zelt.comp.vm.x64");
    solutions(L"LEGACY1", {kHa});
    installed(L"LEGACY1", kVod, kOldCode);
    DbKey* post = bind(L"LEGACY1");
    writer_.CleanupVOD(*post, kDomain, L"LEGACY1");
    const DbKey* r = post->getKey(L"RegEntries");
    const DbKey* arp = r->getKey(kVod + L".ArpRemove");
    EXPECT_EQ(prop(arp, L"Location"),
              L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall");
    EXPECT_EQ(prop(arp, L"Operation"), L"2");
    EXPECT_EQ(childNames(arp), std::vector<std::wstring>{kOldCode});
    const DbKey* cleanup = r->getKey(kVod + L".Cleanup");
    EXPECT_EQ(prop(cleanup, L"Location"), kMirelLocation + L"\\" + kG + L"\\Solutions");
    EXPECT_EQ(childNames(cleanup), std::vector<std::wstring>{kVod});
    const std::wstring location =
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\Components\\zelt.comp.vm.x64";
    const DbKey* del = r->getKey(L"zelt.comp.vm.x64" + kVod + L".del");
    EXPECT_EQ(prop(del, L"Location"), location);
    EXPECT_EQ(prop(del, L"Operation"), L"2");
    EXPECT_EQ(childNames(del), std::vector<std::wstring>{kVod});
    const DbKey* add = r->getKey(L"zelt.comp.vm.x64" + kVod + L".add");
    EXPECT_EQ(prop(add, L"Location"), location);
    EXPECT_EQ(prop(add, L"Operation"), L"1");
    EXPECT_EQ(prop(add->getKey(kHa), L"DisplayTitle"), L"Mirel Volume Manager HA");

    // A component whose package is gone (its product code has no uninstall entry) is not moved
    // to the new solution.
    mirelKey(L"LEGACY1")
        ->addKey(L"Components\\zelt.comp.nrp.x64")
        ->setStringProperty(L"Guid", L"{490E14E9-16C6-4251-BFCB-DCD54807DC20}");
    mirelKey(L"LEGACY1")->addKey(L"Components\\zelt.comp.nrp.x64\\" + kVod);
    DbKey* again = bind(L"LEGACY1");
    writer_.CleanupVOD(*again, kDomain, L"LEGACY1");
    EXPECT_TRUE(again->getKey(L"RegEntries\\zelt.comp.vm.x64" + kVod + L".add"));
    EXPECT_FALSE(again->getKey(L"RegEntries\\zelt.comp.nrp.x64" + kVod + L".add"));
    EXPECT_FALSE(again->getKey(L"RegEntries\\zelt.comp.nrp.x64" + kVod + L".del"));

    // A solution that is not on the node gives no entry: one naming no key would end the node's
    // registry pass.
    DbKey none(L"RegEntries");
    EXPECT_TRUE(writer_.AddArpRemoveEntry(none, L"zelt.soln.db.server", kDomain, L"LEGACY1"));
    EXPECT_EQ(none.childCount(), 0u);
}

TEST_F(PlanCleanupTest, UpgradeRetiresTheReplacedProduct) {
    mode(1);
    solutions(L"LEGACY1", {kVod});
    discover(L"LEGACY1");
    DbKey* old = solution(kVod)->getKey(L"UpgradableProducts\\VOD50");
    ASSERT_TRUE(old);

    DbKey* post = bind(L"LEGACY1");
    EXPECT_TRUE(writer_.AddUpgradeCleanupEntries(*post, kDomain, L"LEGACY1"));
    const DbKey* r = post->getKey(L"RegEntries");
    EXPECT_EQ(childNames(r), (std::vector<std::wstring>{L"CleanupOperations", L"REMOVEMIRELSOLS0",
                                                        L"ARPEntry0", L"REMOVEMIRELRELEASE"}));
    // No solution of the earlier release stays: its release key goes whole, option records and
    // all.
    const DbKey* gone = r->getKey(L"REMOVEMIRELRELEASE");
    EXPECT_EQ(prop(gone, L"Location"), kMirelLocation);
    EXPECT_EQ(prop(gone, L"Operation"), L"2");
    EXPECT_EQ(childNames(gone), std::vector<std::wstring>{kOldRelease});
    const DbKey* cleanupEntry = r->getKey(L"CleanupOperations");
    EXPECT_EQ(prop(cleanupEntry, L"Location"), kMirelLocation);
    EXPECT_EQ(prop(cleanupEntry, L"Operation"), L"1");
    const DbKey* cleanup = cleanupEntry->getKey(L"CleanupOperations");
    EXPECT_EQ(prop(cleanup, L"InstallMode"), L"3");
    const DbKey* record = cleanup->getKey(kVod);
    ASSERT_TRUE(record);
    EXPECT_EQ(prop(record, L"Type"), L"1");
    EXPECT_EQ(prop(record, L"Version"), L"5.0.00310");
    EXPECT_EQ(prop(record, L"Location"),
              L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kOldRelease);
    EXPECT_EQ(prop(record, L"Release"), kOldRelease);
    const DbKey* remove = r->getKey(L"REMOVEMIRELSOLS0");
    EXPECT_EQ(prop(remove, L"Location"), kMirelLocation + L"\\" + kOldRelease + L"\\Solutions");
    EXPECT_EQ(prop(remove, L"Operation"), L"2");
    EXPECT_EQ(childNames(remove), std::vector<std::wstring>{kVod});
    const DbKey* arp = r->getKey(L"ARPEntry0");
    EXPECT_EQ(prop(arp, L"Location"), kUninstall);
    EXPECT_EQ(childNames(arp), std::vector<std::wstring>{kOldCode});
    const DbKey* frl = post->getKey(L"FRLOperations\\" + kVod + L"5.0.00310");
    EXPECT_EQ(prop(frl, L"CurrentOperation"), L"2");
    EXPECT_EQ(prop(frl, L"Guid"), kOldCode);

    // A replaced product of this release keeps its cache: no clean-up record, the rest stays.
    old->setStringProperty(L"Guid", kG);
    post = bind(L"LEGACY1");
    writer_.AddUpgradeCleanupEntries(*post, kDomain, L"LEGACY1");
    r = post->getKey(L"RegEntries");
    EXPECT_EQ(r->getKey(L"CleanupOperations\\CleanupOperations")->childCount(), 0u);
    EXPECT_TRUE(r->getKey(L"REMOVEMIRELSOLS0"));
    EXPECT_TRUE(r->getKey(L"ARPEntry0"));
    EXPECT_TRUE(post->getKey(L"FRLOperations\\" + kVod + L"5.0.00310"));

    // Another solution of the earlier release stays: its release key stays.
    mirelKey(L"LEGACY1")
        ->addKey(kOldRelease + L"\\Solutions\\zelt.soln.dm.gui")
        ->setStringProperty(L"Guid", L"{C}");
    post = bind(L"LEGACY1");
    writer_.AddUpgradeCleanupEntries(*post, kDomain, L"LEGACY1");
    EXPECT_FALSE(post->getKey(L"RegEntries\\REMOVEMIRELRELEASE"));
}

TEST_F(PlanCleanupTest, UninstallRetiresAnEarlierReleaseOnlyOnceItsPackageIsGone) {
    mode(CAnalysisInstall::kRunUninstall);
    solutions(L"LEGACY1", {kVod});
    discover(L"LEGACY1");

    // 5.0's package is on the node: its records stand for it and stay.
    DbKey* post = bind(L"LEGACY1");
    EXPECT_TRUE(writer_.AddUpgradeCleanupEntries(*post, kDomain, L"LEGACY1", true));
    EXPECT_FALSE(post->getKey(L"RegEntries"));

    // An upgrade cut short removed it: its record, entry and release key go, in the
    // uninstall's own mode.
    const std::wstring vm50 = asComponent(component(L"zelt.comp.vm50.x64")).getGuid();
    DbKey* entry = nodeKey(kDomain, L"LEGACY1")->getKey(dlayout::kUninstall)->getKey(vm50);
    ASSERT_TRUE(entry);
    entry->destroy();
    post = bind(L"LEGACY1");
    writer_.AddUpgradeCleanupEntries(*post, kDomain, L"LEGACY1", true);
    const DbKey* r = post->getKey(L"RegEntries");
    ASSERT_TRUE(r);
    EXPECT_EQ(childNames(r), (std::vector<std::wstring>{L"CleanupOperations", L"REMOVEMIRELSOLS0",
                                                        L"ARPEntry0", L"REMOVEMIRELRELEASE"}));
    EXPECT_EQ(childNames(r->getKey(L"ARPEntry0")), std::vector<std::wstring>{kOldCode});
    EXPECT_EQ(prop(r->getKey(L"CleanupOperations\\CleanupOperations"), L"InstallMode"),
              std::nullopt);
}

TEST_F(PlanCleanupTest, UpgradeEntryPositions) {
    mode(1);
    discover(L"LEGACY1");
    // After the installed 5.0: one that is kept (its position still counts), then one the
    // installer never recorded but whose uninstall entry is on the node.
    DbKey* products = solution(kVod)->getKey(L"UpgradableProducts");
    DbKey* kept = products->addKey(L"Kept");
    kept->setStringProperty(L"ProductID", L"zelt.soln.kept");
    kept->setStringProperty(L"Guid", L"{3C6E07D2-95A1-4B8F-A2C4-7D18E5F93B06}");
    DbKey* foreign = products->addKey(L"Foreign");
    foreign->setStringProperty(L"ProductID", L"zelt.soln.foreign");
    foreign->setStringProperty(L"Version", L"1.0");
    foreign->setStringProperty(L"Guid", L"{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}");
    foreign->setIntProperty(L"RemoveOnUpgrade", 1);
    // The HA solution replaces 5.1 of the plain server, also at position 0, recorded in this
    // release: a REMOVEMIRELSOLS entry of its own, the uninstall entries in one.
    installed(L"LEGACY1", kVod, L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}");
    solutions(L"LEGACY1", {kVod, kHa});

    DbKey* post = bind(L"LEGACY1");
    writer_.AddUpgradeCleanupEntries(*post, kDomain, L"LEGACY1");
    const DbKey* r = post->getKey(L"RegEntries");
    EXPECT_EQ(childNames(r), (std::vector<std::wstring>{
                                 L"CleanupOperations", L"REMOVEMIRELSOLS0", L"ARPEntry0",
                                 L"ARPEntry2", L"REMOVEMIRELSOLS0_2", L"REMOVEMIRELRELEASE"}));
    EXPECT_EQ(childNames(r->getKey(L"ARPEntry2")),
              std::vector<std::wstring>{L"{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}"});
    EXPECT_EQ(prop(r->getKey(L"REMOVEMIRELSOLS0"), L"Location"),
              kMirelLocation + L"\\" + kOldRelease + L"\\Solutions");
    EXPECT_EQ(prop(r->getKey(L"REMOVEMIRELSOLS0_2"), L"Location"),
              kMirelLocation + L"\\" + kG + L"\\Solutions");
    EXPECT_EQ(childNames(r->getKey(L"ARPEntry0")),
              (std::vector<std::wstring>{kOldCode, L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}"}));
}

TEST_F(PlanCleanupTest, GuidsOfComponentsNotOnTheNode) {
    discover(L"CLUS2");
    bind(L"CLUS2");
    EXPECT_EQ(writer_.AddNotInstalledComponentGuids(kDomain, L"CLUS2", 5, 2, nullptr),
              static_cast<int>(0xC0060003));
    component(L"zelt.comp.snap.x64")->setStringProperty(L"Guid", L"");
    DbKey parent(L"Components");
    EXPECT_EQ(writer_.AddNotInstalledComponentGuids(kDomain, L"CLUS2", 5, 2, &parent), 0);
    EXPECT_EQ(prop(parent.getKey(L"zelt.comp.mpl.x64"), L"Guid"),
              L"{FC47D387-6B19-4F7F-AF14-4492D263B21E}");
    // What this installer put on the node, and a component without a product code, are left out.
    for (const wchar_t* name : {L"zelt.comp.vm.x64", L"zelt.comp.console", L"zelt.comp.snap.x64"})
        EXPECT_FALSE(parent.getKey(name)) << plat::toUtf8(name);
}

TEST_F(PlanCleanupTest, SolutionKindsAndModeTypeCodes) {
    const std::pair<const wchar_t*, int> kinds[] = {
        {L"zelt.soln.vod.server", 1}, {L"ZELT.SOLN.ZIZOD.SERVER", 2}, {L"zelt.soln.dm.gui", 3},
        {L"zelt.soln.zizod.gui", 4},  {L"zelt.soln.dmha.gui.lp", 5},  {L"zelt.soln.rulo.server", 6},
        {L"ZELT.SOLN.RULO.GUI", 7},   {L"zelt.soln.other", 1},
    };
    for (const auto& [id, kind] : kinds)
        EXPECT_EQ(CAnalysisInstall::GetSolutionKind(id), kind) << plat::toUtf8(id);
    EXPECT_EQ(CAnalysisInstall::GetModeTypeCode(5, 0), 1);
    EXPECT_EQ(CAnalysisInstall::GetModeTypeCode(5, 2), 3);
    EXPECT_EQ(CAnalysisInstall::GetModeTypeCode(5, 3), 0);
    EXPECT_EQ(CAnalysisInstall::GetModeTypeCode(1, 1), 0);
}

}  // namespace
