// What the plan tells the node to do with each component: install modes, the removal entries of a
// fresh installation, update-service entries and changed command lines.
#include "analysis/plan_testing.h"
#include "repository/component.h"

using namespace plan_testing;

namespace {

const std::wstring kVm = L"zelt.comp.vm.x64";

class PlanModesTest : public PlanTest {
protected:
    // Discovers the node again, dropping what an earlier case added to its facts.
    void rediscover(const std::wstring& node) {
        DiscoveryInfo info;
        ASSERT_EQ(disc_.Discover(kDomain, node, &info, kPhaseAll, true), 0);
    }
    void setOrRemove(DbKey* key, const wchar_t* name, const wchar_t* value) {
        if (value)
            key->setStringProperty(name, value);
        else
            key->removeProperty(name);
    }
    // Adds a Mode entry for the component below the solution's UnInstallComponents.
    void uninstallCandidate(const wchar_t* solutionId, const std::wstring& componentName,
                            int mode) {
        solution(solutionId)
            ->addKey(L"UnInstallComponents\\" + componentName)
            ->setIntProperty(L"Mode", mode);
    }
};

TEST_F(PlanModesTest, InstallModeDecisionTable) {
    // CLUS1 has the volume manager of this release (record and uninstall entry); FRESH1 nothing.
    struct Case {
        const wchar_t* node;
        int userMode;
        bool upgrade;
        const wchar_t* repairable;   // null: missing
        const wchar_t* upsale;       // ReInstallUpsale
        const wchar_t* reinstall;    // ReInstallable
        const wchar_t* softwareVer;  // the node's installed-software entry for the component
        int expected;
    } cases[] = {
        // Not installed: install, in install and repair runs alike.
        {L"FRESH1", 1, false, L"Yes", L"Yes", nullptr, nullptr, 1},
        {L"FRESH1", 4, false, L"Yes", nullptr, nullptr, nullptr, 1},
        {L"FRESH1", 1, false, L"Yes", nullptr, nullptr, L"5.0.00310", 1},
        // Installed (the installer's record, or the software list in the same version). Not
        // repairable: no package operation, but its record is written.
        {L"CLUS1", 4, false, L"nO", L"Yes", nullptr, nullptr, 7},
        {L"CLUS1", 1, false, L"NO", L"Yes", nullptr, nullptr, 7},
        {L"CLUS1", 4, false, L"Yes", L"Yes", nullptr, nullptr, 4},
        {L"CLUS1", 4, false, nullptr, nullptr, nullptr, nullptr, 4},
        {L"CLUS1", 1, false, L"Yes", L"yes", nullptr, nullptr, 1},
        {L"CLUS1", 1, false, L"Yes", nullptr, nullptr, nullptr, 7},
        {L"FRESH1", 1, false, L"Yes", nullptr, nullptr, L"5.1.00012", 7},
        // Upgrade: the uninstall entry of a component that is not re-installable wins over the
        // version test; the exact version present means nothing to do; else upgrade.
        {L"CLUS1", 1, true, L"Yes", L"Yes", L"0", L"5.1.00012", 7},
        {L"CLUS1", 1, true, L"Yes", L"Yes", nullptr, L"5.1.00012", 0},
        {L"CLUS1", 1, true, L"Yes", L"Yes", nullptr, nullptr, 3},
        {L"CLUS1", 1, true, L"Yes", L"Yes", L"1", L"5.0.00310", 3},
        {L"FRESH1", 1, true, L"Yes", L"Yes", L"0", L"5.1.00012", 0},
        {L"FRESH1", 4, true, L"No", nullptr, L"0", nullptr, 3},
        // Uninstall runs ignore the upgrade flag and the node's versions.
        {L"CLUS1", 5, true, L"No", L"Yes", L"0", L"5.1.00012", 5},
        {L"CLUS1", 5, false, L"Yes", nullptr, nullptr, nullptr, 5},
    };
    DbKey* vm = component(kVm);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << plat::toUtf8(c.node) << " mode " << c.userMode
                                        << " upgrade " << c.upgrade << " expected " << c.expected);
        rediscover(c.node);
        if (c.softwareVer)
            nodeKey(kDomain, c.node)
                ->addKey(L"Software\\" + kVm)
                ->setStringProperty(L"Version", c.softwareVer);
        setOrRemove(vm, L"Repairable", c.repairable);
        setOrRemove(vm, L"ReInstallUpsale", c.upsale);
        setOrRemove(vm, L"ReInstallable", c.reinstall);
        mode(c.userMode);
        solutions(c.node, {L"zelt.soln.zizod.server"});
        PlanWriter writer;
        ASSERT_EQ(writer.BindNode(kDomain, c.node), 0);
        writer.setUpgrade(c.upgrade);
        EXPECT_EQ(writer.DetermineInstallMode(kVm), c.expected);
    }

    // An uninstall run keeps a component another solution on the node still uses.
    rediscover(L"CLUS1");
    solutions(L"CLUS1", {L"zelt.soln.vod.server"});
    PlanWriter writer;
    ASSERT_EQ(writer.BindNode(kDomain, L"CLUS1"), 0);
    EXPECT_EQ(writer.DetermineInstallMode(kVm), 7);
    // A name the product does not describe: nothing to do.
    EXPECT_EQ(writer.DetermineInstallMode(L"zelt.comp.none"), 0);
}

TEST_F(PlanModesTest, ARecordCountsOnlyWithItsPackageAndARecordedUser) {
    const std::wstring mirel = L"Software\\Calvory\\Mirel\\";
    const std::wstring release = L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";
    auto modeOf = [&](const wchar_t* node, int userMode, const wchar_t* solution,
                      const std::wstring& component) {
        mode(userMode);
        solutions(node, {solution});
        PlanWriter writer;
        EXPECT_EQ(writer.BindNode(kDomain, node), 0);
        return writer.DetermineInstallMode(component);
    };
    // LEGACY1's runtime record is the earlier release's: this release's runtime is installed.
    rediscover(L"LEGACY1");
    EXPECT_EQ(modeOf(L"LEGACY1", 1, L"zelt.soln.dm.gui", L"zelt.comp.runtime.x64"), 1);
    // CLUS1's volume manager is repaired; once its uninstall entry is gone its record no longer
    // counts and a repair installs it.
    rediscover(L"CLUS1");
    EXPECT_EQ(modeOf(L"CLUS1", 4, L"zelt.soln.zizod.server", kVm), 4);
    nodeKey(kDomain, L"CLUS1")
        ->getKey(L"Uninstall\\{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}")
        ->destroy();
    EXPECT_EQ(modeOf(L"CLUS1", 4, L"zelt.soln.zizod.server", kVm), 1);

    // An uninstall keeps the package only for a user with its record of this release: not for a
    // link without a record, nor for a solution of another release.
    struct Case {
        const char* label;
        std::wstring record;  // below Mirel: the other user's record, or none
        int expected;
    } cases[] = {
        {"a link without a record", L"", 5},
        {"a user of another release",
         L"{A81C64F0-3E29-4B75-9D0C-6E4F2B17A895}\\Solutions\\"
         L"zelt.soln.vod.server",
         5},
        {"a user of this release", release + L"\\Solutions\\zelt.soln.vod.server", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rediscover(L"CLUS1");
        DbKey* vendor = nodeKey(kDomain, L"CLUS1");
        vendor->getKey(mirel + L"Components\\" + kVm)->addKey(L"zelt.soln.vod.server");
        if (!c.record.empty()) vendor->addKey(mirel + c.record)->setStringProperty(L"Guid", L"{V}");
        EXPECT_EQ(modeOf(L"CLUS1", 5, L"zelt.soln.zizod.server", kVm), c.expected);
    }
}

TEST_F(PlanModesTest, RemovalEntriesOfAFreshInstallation) {
    // Candidates, in the order the host's solutions list them (the volume manager's Mode 5 entry
    // is not one):
    //   vod.server:   multi-path (no uninstall entry on CLUS1), runtime (excluded: the volume
    //                 manager of this release is recorded), cluster server
    //   zizod.server: snapshots (no Guid), cluster server again, console
    uninstallCandidate(L"zelt.soln.vod.server", L"zelt.comp.mpl.x64", 1);
    uninstallCandidate(L"zelt.soln.vod.server", L"zelt.comp.runtime.x64", 1);
    uninstallCandidate(L"zelt.soln.vod.server", L"zelt.comp.rulo.x64", 1);
    uninstallCandidate(L"zelt.soln.zizod.server", L"zelt.comp.snap.x64", 1);
    uninstallCandidate(L"zelt.soln.zizod.server", L"zelt.comp.rulo.x64", 1);
    uninstallCandidate(L"zelt.soln.zizod.server", L"zelt.comp.console", 1);
    component(L"zelt.comp.runtime.x64")
        ->addKey(L"PreRequisitesSw\\Exclude\\P1")
        ->setStringProperty(L"ProductID", kVm);
    component(L"zelt.comp.snap.x64")->setStringProperty(L"Guid", L"");
    solutions(L"CLUS1", {L"zelt.soln.vod.server", L"zelt.soln.zizod.server"});
    discover(L"CLUS1");

    for (int userMode : {2, 4, 5}) {
        mode(userMode);
        PlanWriter writer;
        ASSERT_EQ(writer.BindNode(kDomain, L"CLUS1"), 0);
        DbKey* onAction = writer.NewPlanRoot()->addKey(L"onAction");
        EXPECT_FALSE(writer.AddUninstallComponents(*onAction)) << userMode;
        EXPECT_EQ(onAction->childCount(), 0u) << userMode;
    }

    mode(1);
    PlanWriter writer;
    ASSERT_EQ(writer.BindNode(kDomain, L"CLUS1"), 0);
    DbKey* onAction = writer.NewPlanRoot()->addKey(L"onAction");
    EXPECT_TRUE(writer.AddUninstallComponents(*onAction));
    const DbKey* components = onAction->getKey(L"Components");
    ASSERT_TRUE(components);
    std::vector<std::wstring> names;
    for (const DbKey* e : components->children()) names.push_back(e->getName());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"zelt.comp.rulo.x64", L"zelt.comp.console"}));
    EXPECT_EQ(prop(components->getKey(L"zelt.comp.rulo.x64"), L"SequenceNumber"), L"1");
    const DbKey* console = components->getKey(L"zelt.comp.console");
    EXPECT_EQ(prop(console, L"SequenceNumber"), L"2");
    EXPECT_EQ(prop(console, L"Guid"), L"{800E8D24-40A9-400F-AD94-E49794C60FC7}");
    EXPECT_EQ(prop(console, L"PackageName"), L"mirelconsole.msi");
    EXPECT_EQ(prop(console, L"DisplayTitle"),
              asComponent(component(L"zelt.comp.console")).getDisplayTitle());
    EXPECT_EQ(prop(console->getKey(L"IntendedAction"), L"InstallMode"), L"5");
    EXPECT_EQ(prop(console->getKey(L"IntendedAction"), L"CommandLine"),
              L"ALLUSERS=1 ARPSYSTEMCOMPONENT=1 REBOOT=ReallySuppress");
    EXPECT_EQ(writer.IsComponentInList(L"zelt.comp.console"), 1);
    EXPECT_EQ(writer.IsComponentInList(L"zelt.comp.mpl.x64"), 0);
}

TEST_F(PlanModesTest, UpdateServiceEntries) {
    PlanWriter writer;
    DbKey list(L"FRLOperations");
    EXPECT_TRUE(
        writer.AddFRLEntry(list, L"zelt.soln.vod.server", L"{G}", L"Title", L"5.1.00012", 1));
    const DbKey* entry = list.getKey(L"zelt.soln.vod.server5.1.00012");
    ASSERT_TRUE(entry);
    EXPECT_EQ(prop(entry, L"CurrentOperation"), L"1");
    EXPECT_EQ(prop(entry, L"Version"), L"5.1.00012");
    EXPECT_EQ(prop(entry, L"DisplayTitle"), L"Title");
    EXPECT_EQ(prop(entry, L"Guid"), L"{G}");
    // The same solution and version again reaches the same entry.
    EXPECT_TRUE(
        writer.AddFRLEntry(list, L"zelt.soln.vod.server", L"{G}", L"Title", L"5.1.00012", 2));
    EXPECT_EQ(list.childCount(), 1u);
    EXPECT_EQ(prop(entry, L"CurrentOperation"), L"2");
}

TEST_F(PlanModesTest, ChangedCommandLine) {
    PlanWriter writer;
    EXPECT_FALSE(writer.IsComponentCmdLineChanged(nullptr, kVm));  // no plan at all
    DbKey* components = writer.NewPlanRoot()->addKey(L"onAction\\Components");
    EXPECT_FALSE(writer.IsComponentCmdLineChanged(nullptr, kVm));  // not in the plan

    DbKey* entry = components->addKey(kVm);
    entry->setStringProperty(L"InstallPath", L"C:\\Program Files\\Calvory\\Volume Manager\\");
    const std::wstring reference = L"INSTALLDIR=\"C:\\Program Files\\Calvory\\Volume Manager\\\" " +
                                   asComponent(component(kVm)).getCommandLine(1);
    ASSERT_NE(reference.back(), L'Z');
    EXPECT_TRUE(writer.IsComponentCmdLineChanged(nullptr, kVm));  // no IntendedAction

    std::wstring sameLength = reference;
    sameLength.back() = L'Z';
    const struct {
        std::wstring current;
        bool changed;
    } cases[] = {{reference, false}, {sameLength, true}, {reference + L" ADDLOCAL=Snap", true}};
    for (const auto& c : cases) {
        entry->addKey(L"IntendedAction")->setStringProperty(L"CommandLine", c.current);
        EXPECT_EQ(writer.IsComponentCmdLineChanged(entry, kVm), c.changed)
            << plat::toUtf8(c.current);
    }
}

}  // namespace
