// The plan writer's questions about the plan and about what this installer recorded on a node.
#include "analysis/plan_testing.h"

using namespace plan_testing;

namespace {

class PlanQueriesTest : public PlanTest {
protected:
    // The node's discovered copy of SOFTWARE\Calvory\Mirel.
    DbKey* mirel(const wchar_t* node) {
        return nodeKey(kDomain, node)->getKey(L"Software\\Calvory\\Mirel");
    }
};

TEST_F(PlanQueriesTest, SolutionRecordsByInstallerGeneration) {
    discover(L"LEGACY1");
    discover(L"CLUS1");
    PlanWriter writer;
    const std::wstring vod = L"zelt.soln.vod.server";
    // LEGACY1 holds the volume manager under the earlier release's key only.
    EXPECT_EQ(writer.IsSolutionInstalled(kDomain, L"LEGACY1", vod, L""), 0);
    EXPECT_EQ(writer.IsSolutionInstalled40(kDomain, L"LEGACY1", vod), 0);
    EXPECT_EQ(writer.IsSolutionInstalled(kDomain, L"CLUS1", L"zelt.soln.zizod.server", L""), 1);
    EXPECT_EQ(writer.IsSolutionInstalled(kDomain, L"FRESH1", vod, L""), 0);

    // A record of the older generation has no release key.
    mirel(L"LEGACY1")->addKey(L"Solutions\\" + vod);
    EXPECT_EQ(writer.IsSolutionInstalled40(kDomain, L"LEGACY1", vod), 1);
    EXPECT_EQ(writer.IsSolutionInstalled(kDomain, L"LEGACY1", vod, L""), 0);

    // The release-number form looks below Mirel\<number>.
    EXPECT_FALSE(writer.IsSolutionInstalled(kDomain, L"LEGACY1", vod, 40, 0));
    mirel(L"LEGACY1")->addKey(L"40\\Solutions\\" + vod);
    EXPECT_TRUE(writer.IsSolutionInstalled(kDomain, L"LEGACY1", vod, 40, 0));
    EXPECT_FALSE(writer.IsSolutionInstalled(kDomain, L"NOSUCH", vod, 40, 0));
}

TEST_F(PlanQueriesTest, ComponentRecords) {
    discover(L"CLUS1");
    PlanWriter writer;
    EXPECT_EQ(writer.IsComponentInstalled(kDomain, L"CLUS1", L"zelt.comp.rulo.x64", L""), 1);
    EXPECT_EQ(writer.IsComponentInstalled(kDomain, L"CLUS1", L"zelt.comp.nrp.x64", L""), 0);
    // A record no solution uses any more.
    mirel(L"CLUS1")->addKey(L"Components\\zelt.comp.nrp.x64");
    EXPECT_EQ(writer.IsComponentInstalled(kDomain, L"CLUS1", L"zelt.comp.nrp.x64", L""), 0);
    // The add-on solutions record their components in their type's folder.
    mirel(L"CLUS1")->addKey(L"AddOns\\Components\\zelt.comp.mailagent.x64\\zelt.soln.mail.server");
    EXPECT_EQ(writer.IsComponentInstalled(kDomain, L"CLUS1", L"zelt.comp.mailagent.x64", L""), 1);
}

TEST_F(PlanQueriesTest, PlanQuestionsWithoutAndWithAPlan) {
    PlanWriter writer;
    EXPECT_EQ(writer.IsComponentInList(L"zelt.comp.vm.x64"), 0);
    EXPECT_EQ(writer.IsSolutionInList(L"zelt.soln.vod.server"), 0);
    DbKey* root = writer.NewPlanRoot();
    root->addKey(L"onAction\\Components\\zelt.comp.vm.x64");
    root->addKey(L"onAction\\Solutions\\zelt.soln.vod.server");
    EXPECT_EQ(writer.IsComponentInList(L"ZELT.COMP.VM.X64"), 1);
    EXPECT_EQ(writer.IsComponentInList(L"zelt.comp.rulo.x64"), 0);
    EXPECT_EQ(writer.IsSolutionInList(L"zelt.soln.vod.server"), 1);
}

TEST_F(PlanQueriesTest, ComponentUninstallable) {
    mode(5);
    discover(L"CLUS1");
    const std::wstring vm = L"zelt.comp.vm.x64";
    struct Case {
        const char* what;
        std::vector<std::wstring> runSolutions;
        std::wstring component;
        const wchar_t* recordGuid;  // null: as discovered
        const wchar_t* packageType;
        int expected;
    } cases[] = {
        {"used only by a solution of the run",
         {L"zelt.soln.zizod.server"},
         vm,
         nullptr,
         nullptr,
         1},
        {"used by a solution outside the run", {L"zelt.soln.vod.server"}, vm, nullptr, nullptr, 0},
        {"no record on the node",
         {L"zelt.soln.vod.server"},
         L"zelt.comp.nrp.x64",
         nullptr,
         nullptr,
         1},
        {"marked not uninstallable",
         {L"zelt.soln.zizod.server"},
         L"zelt.comp.runtime.x64",
         nullptr,
         nullptr,
         0},
        {"not a component of the product",
         {L"zelt.soln.zizod.server"},
         L"zelt.comp.none",
         nullptr,
         nullptr,
         0},
        // A record naming a product the node does not have is no sign of the package: the
        // volume manager's own product, which CLUS1 has, is the one removed.
        {"installer package whose record names a product not on the node",
         {L"zelt.soln.zizod.server"},
         vm,
         L"{00000000-0000-0000-0000-000000000000}",
         nullptr,
         1},
        {"program package whose record names a product not on the node",
         {L"zelt.soln.zizod.server"},
         vm,
         L"{00000000-0000-0000-0000-000000000000}",
         L"2",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        discover(L"CLUS1");  // answered from the repository: the same record each time
        DbKey* record = mirel(L"CLUS1")->getKey(L"Components\\" + vm);
        record->setStringProperty(
            L"Guid", c.recordGuid ? c.recordGuid : L"{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}");
        record->setStringProperty(L"PackageType", c.packageType ? c.packageType : L"1");
        solutions(L"CLUS1", c.runSolutions);
        PlanWriter writer;
        ASSERT_EQ(writer.BindNode(kDomain, L"CLUS1"), 0);
        EXPECT_EQ(writer.IsComponentUninstallable(c.component, 1), c.expected);
    }
}

}  // namespace
