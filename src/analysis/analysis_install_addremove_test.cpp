// The component entries of an add/remove run: options added and removed, features of a combined
// parent folded into its command line, numbering, and plans of two nodes in a row.
#include <functional>

#include "analysis/plan_testing.h"
#include "foundation/keyconverter.h"
#include "repository/component.h"

using namespace plan_testing;

namespace {

const std::wstring kHa = L"zelt.soln.zizod.server";
const std::wstring kG = L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";
const std::wstring kComponents = L"HKEY_LOCAL_MACHINE\\Software\\Calvory\\Mirel\\Components";
const std::wstring kNrpGuid = L"{490E14E9-16C6-4251-BFCB-DCD54807DC20}";
const std::wstring kVmDir = L"INSTALLDIR=\"C:\\Program Files\\Calvory\\Volume Manager\"";

class PlanAddRemoveTest : public PlanTest {
protected:
    // An add/remove run of the HA solution, installed on the node with multi-path I/O; the
    // chosen options are selected as the options page selects them.
    void prepare(const std::wstring& node, const std::vector<std::wstring>& chosen) {
        mode(2);
        solutions(node, {kHa});
        asSolution(solution(kHa)).setSelected(true);
        options(node, kHa, chosen);
        folder(node, L"C:\\Program Files\\Calvory\\");
        discover(node);
    }
    // The node's discovered record of this installer's options.
    DbKey* installedOptions(const std::wstring& node) {
        return nodeKey(kDomain, node)
            ->addKey(L"Software\\Calvory\\Mirel\\" + kG + L"\\SolutionOptions");
    }
    // The section written into a new plan of a writer bound to the node.
    const DbKey* generate(PlanWriter& writer, const std::wstring& node,
                          const std::function<void(DbKey&)>& before = {}) {
        EXPECT_EQ(writer.BindNode(kDomain, node), 0);
        DbKey* onAction = writer.NewPlanRoot()->addKey(L"onAction");
        if (before) before(*onAction);
        EXPECT_EQ(writer.generateAddRemoveOnActionKey(*onAction, kDomain, node, 0, 0, 0), 0);
        return onAction->getKey(L"Components");
    }
    static std::wstring action(const DbKey* components, const std::wstring& name,
                               const wchar_t* value) {
        return prop(components->getKey(name + L"\\IntendedAction"), value).value_or(L"-");
    }
};

TEST_F(PlanAddRemoveTest, OptionsAddedAndRemoved) {
    // Network replication added; multi-path I/O, installed, deselected.
    prepare(L"CLUS1", {L"zelt.soln.opt.nrp"});
    PlanWriter writer;
    const DbKey* c = generate(writer, L"CLUS1");
    EXPECT_EQ(childNames(c),
              (std::vector<std::wstring>{L"zelt.comp.vm.x64", L"zelt.comp.nrp.x64"}));

    // The combined parent carries the removal of its feature.
    const DbKey* vm = c->getKey(L"zelt.comp.vm.x64");
    EXPECT_EQ(prop(vm, L"SequenceNumber"), L"1");
    EXPECT_EQ(action(c, L"zelt.comp.vm.x64", L"InstallMode"), L"1");
    EXPECT_EQ(action(c, L"zelt.comp.vm.x64", L"CommandLine"),
              kVmDir + L" REBOOT=ReallySuppress ALLUSERS=1 REBOOT=ReallySuppress REMOVE=MultiPath");
    EXPECT_EQ(prop(vm, L"SourcePath"), L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG +
                                           L"\\Packages\\x64\\VolumeManager");

    // The snapshot option's walk met the parent again and left it where it was: the added
    // option's package is numbered next, installed and recorded with the solution.
    const DbKey* nrp = c->getKey(L"zelt.comp.nrp.x64");
    EXPECT_EQ(prop(nrp, L"SequenceNumber"), L"2");
    EXPECT_FALSE(prop(nrp, L"Guid"));
    EXPECT_EQ(prop(nrp, L"InstallPath"), L"C:\\Program Files\\Calvory\\Replication");
    EXPECT_EQ(action(c, L"zelt.comp.nrp.x64", L"InstallMode"), L"1");
    const std::wstring nrpDir = L"INSTALLDIR=\"C:\\Program Files\\Calvory\\Replication\"";
    EXPECT_EQ(action(c, L"zelt.comp.nrp.x64", L"CommandLine"), nrpDir + L" REBOOT=ReallySuppress");
    EXPECT_EQ(action(c, L"zelt.comp.nrp.x64", L"RollbackCommand"), nrpDir);
    const DbKey* record = nrp->getKey(L"IntendedAction\\RegEntries\\Entry1");
    EXPECT_EQ(prop(record, L"Location"), kComponents);
    EXPECT_EQ(prop(record, L"Operation"), L"3");
    EXPECT_EQ(prop(record->getKey(L"zelt.comp.nrp.x64"), L"SequenceNumber"), L"2");
    EXPECT_TRUE(record->getKey(L"zelt.comp.nrp.x64\\" + kHa));
}

TEST_F(PlanAddRemoveTest, InstalledOptionDeselectedAndUnchangedParent) {
    prepare(L"CLUS1", {L"zelt.soln.opt.mpl"});
    // Network replication is on the node with its package: deselected, it goes.
    DbKey* node = nodeKey(kDomain, L"CLUS1");
    DbKey* installed = node->addKey(L"Software\\Calvory\\Mirel\\Components\\zelt.comp.nrp.x64");
    installed->setStringProperty(L"Guid", kNrpGuid);
    installed->addKey(kHa);
    node->addKey(L"Uninstall\\" + kNrpGuid);
    installedOptions(L"CLUS1")->addKey(L"zelt.soln.opt.nrp");

    PlanWriter writer;
    const DbKey* c = generate(writer, L"CLUS1");
    // Multi-path I/O is kept: the parent written for it only repeated the product's command line
    // and went again, so the removal is number 1.
    EXPECT_EQ(childNames(c), std::vector<std::wstring>{L"zelt.comp.nrp.x64"});
    const DbKey* nrp = c->getKey(L"zelt.comp.nrp.x64");
    EXPECT_EQ(prop(nrp, L"SequenceNumber"), L"1");
    EXPECT_EQ(prop(nrp, L"Guid"), kNrpGuid);
    EXPECT_EQ(action(c, L"zelt.comp.nrp.x64", L"InstallMode"), L"5");
    const DbKey* record = nrp->getKey(L"IntendedAction\\RegEntries\\Entry1");
    EXPECT_EQ(prop(record, L"Location"), kComponents + L"\\zelt.comp.nrp.x64");
    EXPECT_EQ(prop(record, L"Operation"), L"2");
    EXPECT_EQ(childNames(record), std::vector<std::wstring>{kHa});

    // Without the package's uninstall entry the product code is left out.
    node->getKey(L"Uninstall\\" + kNrpGuid)->destroy();
    PlanWriter second;
    EXPECT_FALSE(prop(generate(second, L"CLUS1")->getKey(L"zelt.comp.nrp.x64"), L"Guid"));
}

TEST_F(PlanAddRemoveTest, FeatureOfAParentWithoutAnEntry) {
    // Multi-path I/O kept, the wide-area option added: its parent has no entry, so the parent's
    // own entry carries the option, for this plan only.
    prepare(L"CLUS1", {L"zelt.soln.opt.mpl", L"zelt.soln.opt.wac"});
    const std::wstring ruloLine = asComponent(component(L"zelt.comp.rulo.x64")).getCommandLine(1);
    PlanWriter writer;
    const DbKey* c = generate(writer, L"CLUS1");
    EXPECT_EQ(childNames(c), std::vector<std::wstring>{L"zelt.comp.rulo.x64"});
    EXPECT_EQ(prop(c->getKey(L"zelt.comp.rulo.x64"), L"SequenceNumber"), L"1");
    EXPECT_EQ(action(c, L"zelt.comp.rulo.x64", L"CommandLine"),
              L"INSTALLDIR=\"C:\\Program Files\\Calvory\\Cluster Server\" " + ruloLine +
                  L" ADDLOCAL=WideAreaCluster");
    EXPECT_EQ(asComponent(component(L"zelt.comp.rulo.x64")).getCommandLine(1), ruloLine);
}

TEST_F(PlanAddRemoveTest, EntriesAfterARemovedParentMoveUp) {
    // Multi-path I/O and snapshots added with features that add no text: the parent stays as
    // the product has it. Replication is written after it; a later option that changes nothing
    // takes the parent out again.
    prepare(L"CLUS1", {L"zelt.soln.opt.mpl", L"zelt.soln.opt.blinkcopy", L"zelt.soln.opt.nrp"});
    installedOptions(L"CLUS1")->getKey(L"zelt.soln.opt.mpl")->destroy();
    for (const wchar_t* feature : {L"zelt.comp.mpl.x64", L"zelt.comp.snap.x64"}) {
        component(feature)->setStringProperty(L"CommandLine", L"");
        component(feature)->setStringProperty(L"CommandLineOptionForAdd", L"");
    }
    DbKey* late = solution(kHa)->addKey(L"SolutionOptions\\zelt.soln.opt.late");
    late->setStringProperty(L"OptionID", L"zelt.soln.opt.late");
    late->addKey(L"Components")->setStringProperty(L"Comp01", L"zelt.comp.snap.x64");

    PlanWriter writer;
    const DbKey* c = generate(writer, L"CLUS1");
    EXPECT_EQ(childNames(c), std::vector<std::wstring>{L"zelt.comp.nrp.x64"});
    const DbKey* nrp = c->getKey(L"zelt.comp.nrp.x64");
    EXPECT_EQ(prop(nrp, L"SequenceNumber"), L"1");
    EXPECT_EQ(prop(nrp->getKey(L"IntendedAction\\RegEntries\\Entry1\\zelt.comp.nrp.x64"),
                   L"SequenceNumber"),
              L"1");
}

TEST_F(PlanAddRemoveTest, OptionWithAComponentTheProductLacksIsLeftOut) {
    prepare(L"CLUS1", {L"zelt.soln.opt.nrp", L"zelt.soln.opt.wac"});
    // Replication names a component the product does not describe; the wide-area feature a
    // parent it does not describe.
    solution(kHa)
        ->getKey(L"SolutionOptions\\zelt.soln.opt.nrp\\Components")
        ->setStringProperty(L"Comp04", L"zelt.comp.gone");
    component(L"zelt.comp.wac.x64")->setStringProperty(L"OptionOf", L"zelt.comp.gone");
    PlanWriter writer;
    // What is left: the removal of the deselected multi-path feature.
    EXPECT_EQ(childNames(generate(writer, L"CLUS1")),
              std::vector<std::wstring>{L"zelt.comp.vm.x64"});
}

TEST_F(PlanAddRemoveTest, TwoNodesWithTheSameChoicesGetTheSameActions) {
    prepare(L"CLUS1", {L"zelt.soln.opt.nrp", L"zelt.soln.opt.wac"});
    prepare(L"CLUS2", {L"zelt.soln.opt.nrp", L"zelt.soln.opt.wac"});
    std::wstring first;
    for (const wchar_t* node : {L"CLUS1", L"CLUS2"}) {
        PlanWriter writer;
        ASSERT_EQ(writer.GenerateInstallXML(kDomain, node), 0);
        const std::wstring text =
            KeyConverter().convertDbKeyToXML(writer.GetPlanRoot()->getKey(L"onAction"));
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first);
    }
    EXPECT_NE(first.find(L"ADDLOCAL=WideAreaCluster"), std::wstring::npos);

    // Nothing selected at all: an empty list.
    for (DbKey* c : repo_.getComponents(3)) asComponent(c).setSelected(false);
    PlanWriter writer;
    EXPECT_EQ(generate(writer, L"CLUS1")->childCount(), 0u);
}

}  // namespace

// A failed uninstall removed packages while the solution's record stayed: the change puts them
// back first, and a combined parent put back carries the kept option's feature again.
TEST_F(PlanAddRemoveTest, PackagesAFailedRunRemovedComeBackFirst) {
    const std::wstring vmGuid = L"{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
    const std::wstring consoleGuid = L"{800E8D24-40A9-400F-AD94-E49794C60FC7}";
    prepare(L"CLUS1", {L"zelt.soln.opt.mpl", L"zelt.soln.opt.nrp"});
    DbKey* node = nodeKey(kDomain, L"CLUS1");
    for (const std::wstring& guid : {vmGuid, consoleGuid})
        if (DbKey* entry = node->getKey(L"Uninstall\\" + guid)) entry->destroy();

    PlanWriter writer;
    const DbKey* c = generate(writer, L"CLUS1");
    EXPECT_EQ(childNames(c), (std::vector<std::wstring>{L"zelt.comp.vm.x64", L"zelt.comp.console",
                                                        L"zelt.comp.nrp.x64"}));
    for (const auto& [name, number] : {std::pair{L"zelt.comp.vm.x64", L"1"},
                                       {L"zelt.comp.console", L"2"},
                                       {L"zelt.comp.nrp.x64", L"3"}}) {
        SCOPED_TRACE(plat::toUtf8(name));
        EXPECT_EQ(prop(c->getKey(name), L"SequenceNumber"), number);
        EXPECT_EQ(action(c, name, L"InstallMode"), L"1");
    }
    const std::wstring vmLine = action(c, L"zelt.comp.vm.x64", L"CommandLine");
    EXPECT_NE(vmLine.find(kVmDir), std::wstring::npos) << plat::toUtf8(vmLine);
    EXPECT_NE(vmLine.find(L"ADDLOCAL=MultiPath"), std::wstring::npos) << plat::toUtf8(vmLine);
    // Each comes from the solution's cache and is recorded under the solution again.
    EXPECT_NE(prop(c->getKey(L"zelt.comp.console"), L"SourcePath").value_or(L"").find(kG),
              std::wstring::npos);
    const DbKey* record =
        c->getKey(L"zelt.comp.console\\IntendedAction\\RegEntries\\Entry1\\zelt.comp.console");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->getKey(kHa));
}
