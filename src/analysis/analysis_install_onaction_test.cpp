// The component entries of the plan: numbering after the removal entries, command lines of the
// package kinds, option components, the reverse order of an uninstall run and the registry record
// each entry carries.
#include "analysis/plan_testing.h"
#include "repository/component.h"

using namespace plan_testing;

namespace {

const std::wstring kVod = L"zelt.soln.vod.server";
const std::wstring kHa = L"zelt.soln.zizod.server";
const std::wstring kG = L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";
const std::wstring kCache = L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG;

class PlanOnActionTest : public PlanTest {
protected:
    // The run: mode, the host's one solution (selected, with its components), its folder, the
    // node discovered and a writer bound to it with an empty plan.
    DbKey* prepare(int installMode, const std::wstring& node, const std::wstring& solutionId) {
        mode(installMode);
        solutions(node, {solutionId});
        asSolution(solution(solutionId)).setSelected(true);
        folder(node, L"C:\\Program Files\\Calvory\\");
        discover(node);
        EXPECT_EQ(writer_.BindNode(kDomain, node), 0);
        return writer_.NewPlanRoot()->addKey(L"onAction");
    }
    const DbKey* generate(DbKey* onAction, const std::wstring& node) {
        EXPECT_EQ(writer_.generateOnActionKey(*onAction, kDomain, node, 0, 0, 0), 0);
        return onAction->getKey(L"Components");
    }
    static std::wstring commandLine(const DbKey* components, const std::wstring& name) {
        return prop(components->getKey(name + L"\\IntendedAction"), L"CommandLine").value_or(L"-");
    }

    PlanWriter writer_;
};

TEST_F(PlanOnActionTest, FreshInstallationAfterRemovalEntries) {
    DbKey* onAction = prepare(1, L"FRESH1", kVod);
    // Two removal entries as the removal list leaves them; the console is installed again.
    DbKey* removals = onAction->addKey(L"Components");
    removals->addKey(L"zelt.comp.old")->setIntProperty(L"SequenceNumber", 1);
    DbKey* console = removals->addKey(L"zelt.comp.console");
    console->setIntProperty(L"SequenceNumber", 2);
    console->addKey(L"IntendedAction")->setIntProperty(L"InstallMode", 5);
    // A program package with the folder placeholders and single quotes, and an installer
    // package without a command line of its own.
    component(L"zelt.comp.runtime.x64")
        ->setStringProperty(L"CommandLine", L"/q /dir='%INSTALLDIR%' /src='%MIRELCACHEDIR%'");
    component(L"zelt.comp.vmfix.x64")->setStringProperty(L"CommandLine", L"");

    const DbKey* c = generate(onAction, L"FRESH1");
    // Only the x64 packages suit the node; new entries follow in install order after the two.
    EXPECT_EQ(childNames(c), (std::vector<std::wstring>{
                                 L"zelt.comp.old", L"zelt.comp.console", L"zelt.comp.runtime.x64",
                                 L"zelt.comp.vm.x64", L"zelt.comp.vmfix.x64"}));
    const std::vector<std::pair<std::wstring, std::wstring>> numbers = {
        {L"zelt.comp.old", L"1"},
        {L"zelt.comp.console", L"2"},
        {L"zelt.comp.runtime.x64", L"3"},
        {L"zelt.comp.vm.x64", L"4"},
        {L"zelt.comp.vmfix.x64", L"5"}};
    for (const auto& [name, number] : numbers)
        EXPECT_EQ(prop(c->getKey(name), L"SequenceNumber"), number) << plat::toUtf8(name);

    // The reused entry gets an install entry's values.
    const std::wstring consoleDir = L"C:\\Program Files (x86)\\Common Files\\Calvory\\Console";
    EXPECT_EQ(prop(console, L"InstallPath"), consoleDir);
    EXPECT_EQ(prop(console, L"Guid"), L"{800E8D24-40A9-400F-AD94-E49794C60FC7}");
    EXPECT_EQ(prop(console->getKey(L"IntendedAction"), L"InstallMode"), L"1");
    EXPECT_EQ(commandLine(c, L"zelt.comp.console"),
              L"REBOOT=ReallySuppress INSTALLDIR=\"" + consoleDir + L"\"");
    EXPECT_EQ(prop(console->getKey(L"InstallStatus"), L"Installed"), L"0");

    const DbKey* runtime = c->getKey(L"zelt.comp.runtime.x64");
    const std::wstring runtimeDir = L"C:\\Program Files\\Common Files\\Calvory\\";
    const std::wstring source =
        L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG + L"\\Packages\\x64\\Runtime";
    EXPECT_EQ(prop(runtime, L"SourcePath"), source);
    EXPECT_EQ(prop(runtime, L"PackageType"), L"2");
    EXPECT_EQ(commandLine(c, L"zelt.comp.runtime.x64"),
              L"/q /dir=\"" + runtimeDir + L"\" /src=\"" + source + L"\"");
    EXPECT_EQ(prop(runtime->getKey(L"IntendedAction"), L"RollbackCommand"), runtimeDir);

    // An installer package without a command line gets the folder assignment alone.
    EXPECT_EQ(commandLine(c, L"zelt.comp.vmfix.x64"),
              L"INSTALLDIR=\"C:\\Program Files\\Calvory\\\"");
}

TEST_F(PlanOnActionTest, OptionComponentsJoinTheirParent) {
    DbKey* onAction = prepare(1, L"FRESH1", kVod);
    options(L"FRESH1", kVod, {L"zelt.soln.opt.mpl", L"zelt.soln.opt.blinkcopy"});
    // The snapshot option has neither text: it vanishes from the plan. The cluster's wide-area
    // option has no parent entry (the cluster is not part of this solution): an entry of its own.
    component(L"zelt.comp.snap.x64")->setStringProperty(L"CommandLine", L"");
    component(L"zelt.comp.snap.x64")->setStringProperty(L"CommandLineOptionForAdd", L"");
    asComponent(component(L"zelt.comp.wac.x64")).setSelected(true);

    const DbKey* c = generate(onAction, L"FRESH1");
    EXPECT_EQ(childNames(c),
              (std::vector<std::wstring>{L"zelt.comp.runtime.x64", L"zelt.comp.vm.x64",
                                         L"zelt.comp.wac.x64", L"zelt.comp.vmfix.x64",
                                         L"zelt.comp.console"}));
    EXPECT_EQ(commandLine(c, L"zelt.comp.vm.x64"),
              L"REBOOT=ReallySuppress ALLUSERS=1 INSTALLDIR=\"C:\\Program Files\\Calvory\\Volume "
              L"Manager\" REBOOT=ReallySuppress ADDLOCAL=MultiPath");
    // Numbers stay contiguous: the folded option took none.
    EXPECT_EQ(prop(c->getKey(L"zelt.comp.wac.x64"), L"SequenceNumber"), L"3");
    EXPECT_EQ(prop(c->getKey(L"zelt.comp.vmfix.x64"), L"SequenceNumber"), L"4");
    EXPECT_EQ(commandLine(c, L"zelt.comp.wac.x64"),
              L"REBOOT=ReallySuppress INSTALLDIR=\"C:\\Program Files\\Calvory\\Cluster Server\" "
              L"ADDLOCAL=WideAreaCluster");
}

// The add-on's agent needs the cluster server's package, which CLUS3 has: a record of the cluster
// server naming a code no product has is no sign that it is gone (the agent was left out, and the
// add-on recorded complete without it).
TEST_F(PlanOnActionTest, AnAgentTakesItsClusterServerByItsPackage) {
    const std::wstring rulo = L"Software\\Calvory\\Mirel\\Components\\zelt.comp.rulo.x64";
    const std::wstring ruloEntry = L"Uninstall\\{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}";
    struct Case {
        const char* label;
        const wchar_t* guid;  // the record's Guid, null: removed
        bool entry;           // the cluster server's product on the node
        bool taken;
    } cases[] = {
        {"its own code", L"{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}", true, true},
        {"a code no product has", L"{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}", true, true},
        {"no code", nullptr, true, true},
        {"a code no product has, its own product gone", L"{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DbKey* onAction = prepare(1, L"CLUS3", L"zelt.soln.db.server");
        DbKey* node = nodeKey(kDomain, L"CLUS3");
        DbKey* record = node->getKey(rulo);
        ASSERT_TRUE(record);
        if (c.guid)
            record->setStringProperty(L"Guid", c.guid);
        else
            (void)record->removeProperty(L"Guid");
        if (!c.entry) node->getKey(ruloEntry)->destroy();
        const DbKey* components = generate(onAction, L"CLUS3");
        const DbKey* agent = components ? components->getKey(L"zelt.comp.dbagent.x64") : nullptr;
        EXPECT_EQ(agent != nullptr, c.taken);
        if (agent) {
            EXPECT_EQ(prop(agent->getKey(L"IntendedAction"), L"InstallMode"), L"1");
        }
    }
}

TEST_F(PlanOnActionTest, UninstallRunRemovesInReverseOrder) {
    DbKey* onAction = prepare(5, L"CLUS2", kHa);
    const DbKey* c = generate(onAction, L"CLUS2");
    // What the node has of the solution, last installed first; the runtime is a program package.
    EXPECT_EQ(childNames(c),
              (std::vector<std::wstring>{L"zelt.comp.console", L"zelt.comp.rulo.x64",
                                         L"zelt.comp.vm.x64", L"zelt.comp.runtime.x64"}));
    const DbKey* vm = c->getKey(L"zelt.comp.vm.x64");
    EXPECT_EQ(prop(vm, L"SequenceNumber"), L"3");
    // The recorded folder has no closing "\": the component's folder is still its own.
    EXPECT_EQ(prop(vm, L"InstallPath"), L"C:\\Program Files\\Calvory\\Volume Manager");
    // The product code of the installed package, found by its uninstall entry.
    EXPECT_EQ(prop(vm, L"Guid"), L"{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}");
    const DbKey* action = vm->getKey(L"IntendedAction");
    EXPECT_EQ(prop(action, L"InstallMode"), L"5");
    EXPECT_EQ(prop(action, L"CommandLine"), L"REMOVE=ALL REBOOT=ReallySuppress  ");
    EXPECT_EQ(prop(action, L"RollbackCommand"), L" ");
    // A program package's command line names the program, in the solution's cache on the node.
    EXPECT_EQ(commandLine(c, L"zelt.comp.runtime.x64"),
              L"\"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\"
              L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}\\Packages\\x64\\Runtime\\mrlrt_x64.exe\" "
              L"/uninstall /q /norestart");
}

TEST_F(PlanOnActionTest, RegistryRecordShapes) {
    const std::wstring base = L"HKEY_LOCAL_MACHINE\\Software\\Calvory\\Mirel";
    struct Case {
        const char* what;
        int mode;
        const wchar_t* node;
        std::wstring solutionId;
        int solutionType;  // 0: as the product gives it
        std::wstring component;
        std::wstring location;
        int operation;
        std::wstring child;  // below Entry1
        bool entry2;         // the record of a package without an upgraded cache
    } cases[] = {
        {"runtime in a maintenance pack", 1, L"FRESH1", kVod, 4, L"zelt.comp.runtime.x64",
         base + L"\\Components", 3, L"zelt.comp.runtime.x64", false},
        {"listed, uninstall", 5, L"CLUS2", kHa, 0, L"zelt.comp.vm.x64",
         base + L"\\Components\\zelt.comp.vm.x64", 2, kHa, false},
        {"listed, install", 1, L"FRESH1", kVod, 0, L"zelt.comp.runtime.x64", base + L"\\Components",
         3, L"zelt.comp.runtime.x64\\" + kVod, true},
        {"listed, install, add-on", 1, L"FRESH1", kVod, 6, L"zelt.comp.vm.x64",
         base + L"\\AddOns\\Components", 3, L"zelt.comp.vm.x64\\" + kVod, false},
        {"unlisted, uninstall", 5, L"LEGACY1", kVod, 0, L"zelt.comp.mpl.x64",
         base + L"\\Components\\zelt.comp.mpl.x64", 2, kVod, false},
        {"unlisted, install", 1, L"FRESH1", kVod, 0, L"zelt.comp.mpl.x64", base + L"\\Components",
         3, L"zelt.comp.mpl.x64\\" + kVod, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing selected from the case before, the product's own solution type.
        for (DbKey* k : repo_.getComponents(3)) asComponent(k).setSelected(false);
        const int type = asSolution(solution(c.solutionId)).getType();
        if (c.solutionType) solution(c.solutionId)->setIntProperty(L"Type", c.solutionType);
        DbKey* onAction = prepare(c.mode, c.node, c.solutionId);
        // LEGACY1's record of the option names no code, which stands for this release's volume
        // manager, not on the node: here it names 5.0's, which is.
        if (c.node == std::wstring(L"LEGACY1"))
            nodeKey(kDomain, c.node)
                ->getKey(L"Software\\Calvory\\Mirel\\Components\\zelt.comp.mpl.x64")
                ->setStringProperty(L"Guid", L"{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}");
        // The unlisted component alone: its parent is not selected.
        if (c.component == L"zelt.comp.mpl.x64") {
            asSolution(solution(c.solutionId)).setSelected(false);
            asComponent(component(c.component)).setSelected(true);
        }
        const DbKey* components = generate(onAction, c.node);
        const DbKey* entry = components->getKey(c.component);
        ASSERT_TRUE(entry);
        const DbKey* regEntries = entry->getKey(L"IntendedAction\\RegEntries");
        const DbKey* e1 = regEntries->getKey(L"Entry1");
        EXPECT_EQ(prop(e1, L"Location"), c.location);
        EXPECT_EQ(prop(e1, L"Operation"), std::to_wstring(c.operation));
        const DbKey* child = e1->getKey(c.child);
        ASSERT_TRUE(child) << plat::toUtf8(c.child);
        EXPECT_EQ(e1->childCount(), 1u);
        const std::wstring guid = asComponent(component(c.component)).getGuid();
        const std::wstring title = asSolution(solution(c.solutionId)).getDisplayTitle();
        if (c.operation == 2) {
            // Removal: the solution's key below the component's goes; the entry names it.
            EXPECT_EQ(prop(e1, L"DisplayTitle"), title);
            EXPECT_EQ(child->childCount(), 0u);
        } else if (c.child == c.component) {
            EXPECT_EQ(prop(child, L"Guid"), guid);
        } else {
            EXPECT_EQ(prop(child, L"DisplayTitle"), title);
            const DbKey* record = e1->getKey(c.component);
            const DbKey* action = entry->getKey(L"IntendedAction");
            EXPECT_EQ(prop(record, L"CommandLine"), prop(action, L"CommandLine"));
            EXPECT_EQ(prop(record, L"RollbackCommand"), prop(action, L"RollbackCommand"));
            EXPECT_EQ(prop(record, L"SequenceNumber"), prop(entry, L"SequenceNumber"));
            // Listed: the package type; unlisted: the product code, also when empty.
            const bool listed = c.component != L"zelt.comp.mpl.x64";
            EXPECT_EQ(prop(record, L"PackageType").has_value(), listed);
            EXPECT_EQ(prop(record, L"Guid").has_value(), !listed);
        }
        const DbKey* e2 = regEntries->getKey(L"Entry2");
        EXPECT_EQ(e2 != nullptr, c.entry2);
        if (e2) {
            EXPECT_EQ(prop(e2, L"Location"), base + L"\\Components");
            // The component's own code, never an empty one over a record that has it.
            EXPECT_EQ(prop(e2->getKey(c.component), L"Guid"),
                      prop(component(c.component), L"Guid"));
        }
        solution(c.solutionId)->setIntProperty(L"Type", type);
    }
}

}  // namespace
