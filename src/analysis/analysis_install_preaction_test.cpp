// The pre-action section: the installer's record of the run on the node, the uninstall entries of
// a fresh installation, the update-service removals of an uninstall run and what the section
// selects and decides for the component actions after it.
#include "analysis/plan_testing.h"
#include "foundation/registry_access.h"
#include "platform/registry.h"
#include "repository/component.h"

using namespace plan_testing;

namespace {

const std::wstring kVod = L"zelt.soln.vod.server";
const std::wstring kHa = L"zelt.soln.zizod.server";
const std::wstring kGui = L"zelt.soln.dm.gui";
const std::wstring kMail = L"zelt.soln.mail.server";
const std::wstring kG = L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";
const std::wstring kSetup = L"\"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG +
                            L"\\{5.1.0.0}\\Setup.exe\" RELEASE=" + kG;

class PlanPreActionTest : public PlanTest {
protected:
    // A writer bound to the node with an empty plan, and the section written into it.
    DbKey* writeSection(const std::wstring& node, int expected = 0) {
        EXPECT_EQ(writer_.BindNode(kDomain, node), 0);
        DbKey* pre = writer_.NewPlanRoot()->addKey(L"preAction");
        EXPECT_EQ(writer_.generatePreActionKey(*pre), expected);
        return pre;
    }
    // The node's discovered record of an installed solution of this release.
    DbKey* installedRecord(const std::wstring& node, const std::wstring& id) {
        return nodeKey(kDomain, node)
            ->addKey(L"Software\\Calvory\\Mirel\\" + kG + L"\\Solutions\\" + id);
    }

    PlanWriter writer_;
};

TEST_F(PlanPreActionTest, FreshInstallationRecordAndUninstallEntries) {
    mode(1);
    solutions(L"FRESH1", {kVod, kGui});
    for (const std::wstring& id : {kVod, kGui}) asSolution(solution(id)).setSelected(true);
    options(L"FRESH1", kVod, {L"zelt.soln.opt.mpl"});
    folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");
    repo_.setLogPath(L"C:\\ProgramData\\Calvory\\Mirel\\log\\run1");
    // The client is neither repairable nor has options; the server is both.
    solution(kGui)->setIntProperty(L"Repairable", 0);
    // The master's language value is read whole, however long.
    const std::wstring language(300, L'7');
    ASSERT_EQ(RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, plat::REG_SZ,
                                             L"SOFTWARE\\Calvory\\Mirel", L"InstallerLanguage",
                                             language, plat::KEY_ALL_ACCESS),
              0u);
    discover(L"FRESH1");

    PlanWriter writer;
    ASSERT_EQ(writer.GenerateInstallXML(kDomain, L"FRESH1"), 0);
    DbKeyPtr plan = readPlan(L"FRESH1");
    ASSERT_TRUE(plan);
    const DbKey* regEntries = plan->getKey(L"preAction\\RegEntries");
    ASSERT_TRUE(regEntries);
    EXPECT_FALSE(plan->getKey(L"preAction\\FRLOperations"));

    const DbKey* e1 = regEntries->getKey(L"Entry1");
    EXPECT_EQ(prop(e1, L"Location"), L"HKEY_LOCAL_MACHINE\\Software\\Calvory");
    EXPECT_EQ(prop(e1, L"Operation"), L"3");
    const DbKey* mirel = e1->getKey(L"Mirel");
    EXPECT_EQ(prop(mirel, L"MirelVersion"), repo_.getVersion());
    EXPECT_EQ(prop(mirel, L"LOGFILE"), L"C:\\ProgramData\\Calvory\\Mirel\\log\\run1");
    EXPECT_EQ(prop(mirel, L"InstallerLanguage"), language);
    // The record of an option the node does not have yet is marked in progress before any
    // package and settled with the package that carries it (the volume manager's), so a run
    // killed in between leaves the mark for the next run.
    EXPECT_EQ(prop(mirel->getKey(kG + L"\\SolutionOptions\\zelt.soln.opt.mpl"), L"InstallStatus"),
              L"InProgress");
    const DbKey* settled = plan->getKey(
        L"onAction\\Components\\zelt.comp.vm.x64\\IntendedAction\\RegEntries\\OptionRecord\\"
        L"zelt.soln.opt.mpl");
    EXPECT_EQ(prop(settled, L"DisplayTitle"), L"Multi-path I/O");
    EXPECT_EQ(prop(settled, L"InstallStatus"), L"Complete");

    const DbKey* record = mirel->getKey(kG + L"\\Solutions\\" + kVod);
    ASSERT_TRUE(record);
    const std::map<std::wstring, std::wstring> expected = {
        {L"Guid", L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}"},
        {L"InstalledLanguage", L"ENU"},
        {L"DisplayTitle", L"Mirel Volume Manager"},
        {L"CachePath",
         L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG + L"\\{5.1.0.0}"},
        {L"InstallLocation", L"C:\\Program Files\\Calvory\\"},
        {L"Version", L"5.1.00012"},
        {L"InstallStatus", L"InProgress"},
        {L"InstallMode", L"1"},
        {L"Type", L"1"},
        {L"UninstallString", kSetup + L" SOLUTION=1 INSTALL_MODE=5"}};
    EXPECT_EQ(record->properties(), (DbKey::PropertyMap(expected.begin(), expected.end())));
    const DbKey* os = record->getKey(L"OS");
    EXPECT_EQ(prop(os, L"MajorVersion"), L"6");
    EXPECT_EQ(prop(os, L"MinorVersion"), L"1");
    EXPECT_EQ(prop(os, L"Value"), L"21");
    // The runtime (a shared component) is kept apart from the solution's list.
    const DbKey* listed = record->getKey(L"Components");
    EXPECT_TRUE(listed->getKey(L"zelt.comp.vm.x64"));
    EXPECT_FALSE(listed->getKey(L"zelt.comp.runtime.x64"));
    // Every component with a product code goes below Components: nothing is on the node yet.
    const DbKey* guids = mirel->getKey(L"Components");
    EXPECT_EQ(prop(guids->getKey(L"zelt.comp.snap.x64"), L"Guid"),
              L"{A5747770-4855-4BD9-863F-6F1351BEDC7C}");
    EXPECT_EQ(guids->childCount(), repo_.getComponents(3).size());

    const DbKey* e2 = regEntries->getKey(L"Entry2");
    EXPECT_EQ(prop(e2, L"Location"),
              L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    EXPECT_EQ(prop(e2, L"Operation"), L"1");
    ASSERT_EQ(e2->childCount(), 2u);
    const DbKey* arp = e2->getKey(L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}");
    EXPECT_EQ(prop(arp, L"InstallDate"), L"11.10.2005.11.10 10:33:24 PST");
    EXPECT_EQ(prop(arp, L"DisplayName"), L"Mirel Volume Manager");
    EXPECT_EQ(prop(arp, L"DisplayVersion"), L"5.1.00012");
    EXPECT_EQ(prop(arp, L"ProductCode"), L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}");
    EXPECT_EQ(prop(arp, L"Publisher"), L"Calvory");
    EXPECT_EQ(prop(arp, L"DisplayIcon"), L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" +
                                             kG + L"\\{5.1.0.0}\\mirel.ico");
    EXPECT_EQ(prop(arp, L"UninstallString"), kSetup + L" SOLUTION=1 INSTALL_MODE=5");
    // Both entries may be modified: the flags of the whole host decide.
    EXPECT_EQ(prop(arp, L"ModifyPath"), kSetup + L" SOLUTION=1 INSTALL_MODE=2");
    for (const DbKey* entry : e2->children()) {
        EXPECT_TRUE(prop(entry, L"ModifyPath")) << plat::toUtf8(entry->getName());
        EXPECT_TRUE(prop(entry, L"HelpLink")) << plat::toUtf8(entry->getName());
    }

    // The component actions follow in the same plan.
    EXPECT_TRUE(plan->getKey(L"onAction\\Components\\zelt.comp.vm.x64"));
}

// A master without a language of its own gives the node English, never an empty value that
// would leave the wizard there without a language module.
TEST_F(PlanPreActionTest, AFreshInstallationFromAMasterWithoutALanguageRecordsEnglish) {
    mode(1);
    solutions(L"FRESH1", {kGui});
    folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");
    discover(L"FRESH1");
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "empty" : "none");
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                               plat::KEY_ALL_ACCESS, &key) == 0) {
            // Gone or never there: either way the master is without it.
            (void)plat::RegDeleteValue(key, L"InstallerLanguage");
            plat::RegCloseKey(key);
        }
        if (present) {
            ASSERT_EQ(RegistryAccess().Reg_WriteItem(
                          plat::HKEY_LOCAL_MACHINE, plat::REG_SZ, L"SOFTWARE\\Calvory\\Mirel",
                          L"InstallerLanguage", L"", plat::KEY_ALL_ACCESS),
                      0u);
        }
        const DbKey* pre = writeSection(L"FRESH1");
        EXPECT_EQ(prop(pre->getKey(L"RegEntries\\Entry1\\Mirel"), L"InstallerLanguage"), L"1033");
    }
}

TEST_F(PlanPreActionTest, NoModifyPathWithoutOptionsOrRepair) {
    mode(1);
    solutions(L"FRESH1", {kGui});
    solution(kGui)->setIntProperty(L"Repairable", 0);
    folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");
    discover(L"FRESH1");
    const DbKey* pre = writeSection(L"FRESH1");
    const DbKey* arp = pre->getKey(L"RegEntries\\Entry2\\{96FE5544-AF40-4754-9FF2-0DED172B0623}");
    ASSERT_TRUE(arp);
    EXPECT_FALSE(prop(arp, L"ModifyPath"));
    EXPECT_TRUE(prop(arp, L"UninstallString"));
}

TEST_F(PlanPreActionTest, UninstallRunUnregistersAndTakesDependents) {
    mode(5);
    solutions(L"CLUS2", {kHa});
    discover(L"CLUS2");

    // Nothing registered with the update service: the list is still written, empty.
    solution(kHa)->setIntProperty(L"RegisterWithFRL", 0);
    const DbKey* pre = writeSection(L"CLUS2");
    ASSERT_TRUE(pre->getKey(L"FRLOperations"));
    EXPECT_EQ(pre->getKey(L"FRLOperations")->childCount(), 0u);

    // The client depends on the HA solution on this node; so does a solution the product does
    // not know, which is passed over.
    solution(kHa)->setIntProperty(L"RegisterWithFRL", 1);
    solution(kGui)->setIntProperty(L"RegisterWithFRL", 1);
    DbKey* ha = installedRecord(L"CLUS2", kHa);
    ha->addKey(L"DependentSolutions\\" + kGui);
    ha->addKey(L"DependentSolutions\\zelt.soln.unknown");
    installedRecord(L"CLUS2", kGui)->setStringProperty(L"Version", L"5.1.00012");
    installedRecord(L"CLUS2", L"zelt.soln.unknown")->setStringProperty(L"Version", L"1.0");
    pre = writeSection(L"CLUS2");
    const DbKey* frl = pre->getKey(L"FRLOperations");
    std::vector<std::wstring> names;
    for (const DbKey* e : frl->children()) names.push_back(e->getName());
    EXPECT_EQ(names, (std::vector<std::wstring>{kHa + L"5.1.00012", kGui + L"5.1.00012"}));
    EXPECT_EQ(prop(frl->getKey(kGui + L"5.1.00012"), L"CurrentOperation"), L"2");
    EXPECT_TRUE(asSolution(solution(kGui)).isSelected());
    EXPECT_TRUE(asComponent(component(L"zelt.comp.console")).isSelected());
    // The installed option is selected with its components, for the removal to find them.
    EXPECT_TRUE(asComponent(component(L"zelt.comp.mpl.x64")).isSelected());

    // Nothing of a fresh installation.
    const DbKey* mirel = pre->getKey(L"RegEntries\\Entry1\\Mirel");
    EXPECT_FALSE(prop(mirel, L"InstallerLanguage"));
    EXPECT_FALSE(pre->getKey(L"RegEntries\\Entry2"));
    const DbKey* record = mirel->getKey(kG + L"\\Solutions\\" + kHa);
    EXPECT_FALSE(prop(record, L"InstalledLanguage"));
    EXPECT_EQ(prop(record, L"InstallMode"), L"5");
    EXPECT_EQ(prop(record, L"InstallLocation"), L"C:\\Program Files\\Calvory");

    // The node's maintenance pack, which the removal runs first.
    const std::vector<SolutionInfo> packs = writer_.GetNodeReader().GetMirelInstalledMPs(L"");
    ASSERT_EQ(packs.size(), 1u);
    EXPECT_EQ(packs[0].ID, L"zelt.soln.zizod.server.mp1");
    EXPECT_NE(packs[0].UninstallString.find(L"INSTALL_MODE=5"), std::wstring::npos);
    EXPECT_TRUE(writer_.GetNodeReader().GetDiscoveryKey(packs[0].GUID));
}

// An uninstall marks the record of each option it removes in progress before any package, and
// the package that carries the option's feature removes it: a run killed after that package and
// before the record went leaves the mark, which the next install completes, never a record that
// reads as settled beside a node without the feature.
TEST_F(PlanPreActionTest, UninstallMarksTheOptionsItRemoves) {
    mode(5);
    solutions(L"CLUS2", {kHa});
    asSolution(solution(kHa)).setSelected(true);
    folder(L"CLUS2", L"C:\\Program Files\\Calvory\\");
    discover(L"CLUS2");
    PlanWriter writer;
    ASSERT_EQ(writer.GenerateInstallXML(kDomain, L"CLUS2"), 0);
    DbKeyPtr plan = readPlan(L"CLUS2");
    ASSERT_TRUE(plan);
    const DbKey* options =
        plan->getKey(L"preAction\\RegEntries\\Entry1\\Mirel\\" + kG + L"\\SolutionOptions");
    ASSERT_TRUE(options);
    // CLUS2 has the multi-path option alone: only its record is marked, and with its status only.
    EXPECT_EQ(childNames(options), std::vector<std::wstring>{L"zelt.soln.opt.mpl"});
    const DbKey* mark = options->getKey(L"zelt.soln.opt.mpl");
    EXPECT_EQ(mark->properties(), (DbKey::PropertyMap{{L"InstallStatus", L"InProgress"}}));
    EXPECT_TRUE(
        plan->getKey(L"onAction\\Components\\zelt.comp.vm.x64\\IntendedAction\\RegEntries\\"
                     L"OptionRecordGone\\zelt.soln.opt.mpl"));
}

TEST_F(PlanPreActionTest, ParentProductAndUpgradeFlag) {
    // The mail add-on lists its parent, the HA solution on CLUS2, among its upgradable products.
    DbKey* parent = solution(kMail)->addKey(L"UpgradableProducts\\HA");
    parent->setStringProperty(L"ProductID", kHa);
    parent->setStringProperty(L"Version", L"5.1.00012");
    parent->setIntProperty(L"IsParent", 1);
    parent->setIntProperty(L"Type", 1);
    mode(1);
    solutions(L"CLUS2", {kMail});
    folder(L"CLUS2", L"D:\\Apps\\");
    discover(L"CLUS2");
    const DbKey* pre = writeSection(L"CLUS2");
    const DbKey* release = pre->getKey(L"RegEntries\\Entry1\\Mirel\\" + kG);
    const DbKey* below = release->getKey(L"Solutions\\" + kHa + L"\\" + kMail);
    ASSERT_TRUE(below);
    EXPECT_TRUE(below->properties().empty());
    // The add-on's record lies in its own type's folder and goes where its parent is.
    const DbKey* record = release->getKey(L"AddOns\\Solutions\\" + kMail);
    EXPECT_EQ(prop(record, L"InstallLocation"), L"C:\\Program Files\\Calvory");
    EXPECT_TRUE(pre->getKey(L"RegEntries\\Entry1\\Mirel\\AddOns\\Components"));
    // The same version installed is no upgrade.
    EXPECT_FALSE(writer_.IsUpgrade());

    // The earlier volume manager on LEGACY1 is.
    solutions(L"LEGACY1", {kVod});
    folder(L"LEGACY1", L"C:\\Program Files\\Calvory\\");
    discover(L"LEGACY1");
    PlanWriter legacy;
    ASSERT_EQ(legacy.BindNode(kDomain, L"LEGACY1"), 0);
    DbKey* legacyPre = legacy.NewPlanRoot()->addKey(L"preAction");
    EXPECT_EQ(legacy.generatePreActionKey(*legacyPre), 0);
    EXPECT_TRUE(legacy.IsUpgrade());
}

TEST_F(PlanPreActionTest, OperatingSystemOfTheRecord) {
    solutions(L"CLUS2", {kHa});
    discover(L"CLUS2");
    // The system the solution was installed on was an older one.
    DbKey* installedOs = installedRecord(L"CLUS2", kHa)->addKey(L"OS");
    installedOs->setStringProperty(L"MajorVersion", L"5");
    installedOs->setStringProperty(L"MinorVersion", L"0");
    installedOs->setStringProperty(L"Value", L"5");
    const struct {
        int mode;
        const wchar_t* major;
        const wchar_t* minor;
        const wchar_t* value;
    } cases[] = {{2, L"5", L"0", L"5"}, {4, L"5", L"2", L"11"}};
    for (const auto& c : cases) {
        mode(c.mode);
        const DbKey* pre = writeSection(L"CLUS2");
        const DbKey* os =
            pre->getKey(L"RegEntries\\Entry1\\Mirel\\" + kG + L"\\Solutions\\" + kHa + L"\\OS");
        EXPECT_EQ(prop(os, L"MajorVersion"), c.major) << c.mode;
        EXPECT_EQ(prop(os, L"MinorVersion"), c.minor) << c.mode;
        EXPECT_EQ(prop(os, L"Value"), c.value) << c.mode;
    }
}

TEST_F(PlanPreActionTest, EmptyReleaseGuidStopsTheSection) {
    mode(1);
    solutions(L"FRESH1", {kVod});
    folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");
    discover(L"FRESH1");
    repo_.setStringProperty(L"Guid", L"");
    const DbKey* pre = writeSection(L"FRESH1", static_cast<int>(0xC0060001));
    const DbKey* mirel = pre->getKey(L"RegEntries\\Entry1\\Mirel");
    ASSERT_TRUE(mirel);
    EXPECT_EQ(mirel->childCount(), 0u);
    EXPECT_FALSE(pre->getKey(L"RegEntries\\Entry2"));
}

}  // namespace
