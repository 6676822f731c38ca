// Solution and component lookups of the repository and the install order.
#include <gtest/gtest.h>

#include "repository/prodinfo_testing.h"
#include "repository/solution.h"

using namespace prodinfo_testing;

namespace {

using Names = std::vector<std::wstring>;

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class LookupTest : public RepositoryTest {};

}  // namespace

// Runs getComponents() over small trees: the filter picks components first, then InstallSequence
// orders what is left. A component without a number is dropped, but with no InstallSequence at all
// the filtered list comes back in key order.
TEST_F(LookupTest, InstallOrder) {
    struct Case {
        const char* label;
        const wchar_t* components;  // elements under Components
        const wchar_t* sequence;    // the InstallSequence element, or null for none
        int filter;
        Names expected;
    } cases[] = {
        // Ties keep the order of the sequence's property names, not the key order; D has no number.
        {"ties",
         LR"(<_B_></_B_><_C_></_C_><_A_></_A_><_D_></_D_>)",
         LR"(<_InstallSequence_ _C_="20" _A_="10" _B_="10"></_InstallSequence_>)",
         3,
         {L"A", L"B", L"C"}},
        {"names ignore case",
         LR"(<_VM_></_VM_><_runtime_></_runtime_>)",
         LR"(<_InstallSequence_ _vm_="2" _Runtime_="1"></_InstallSequence_>)",
         3,
         {L"runtime", L"VM"}},
        {"numbers as the key tree reads them",
         LR"(<_A_></_A_><_B_></_B_><_C_></_C_>)",
         LR"(<_InstallSequence_ _A_="5" _B_="none" _C_="-3"></_InstallSequence_>)",
         3,
         {L"C", L"B", L"A"}},
        {"no sequence keeps key order", LR"(<_B_></_B_><_A_></_A_>)", nullptr, 3, {L"B", L"A"}},
        {"selected only",
         LR"(<_A_ _Selected_="1"></_A_><_B_ _Selected_="2"></_B_><_C_ _Selected_="1"></_C_>)",
         LR"(<_InstallSequence_ _A_="2" _B_="1" _C_="1"></_InstallSequence_>)",
         2,
         {L"C", L"A"}},
        {"unknown filter", LR"(<_A_ _Selected_="1"></_A_>)", nullptr, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new repository for each case, because adding a key merges it with one of the same
        // name, and the components of one case would mix with those of the next.
        MirelRepository repo(L"Mirel");
        auto tree = parseTree(std::wstring(L"<_R_><_Components_>") + c.components +
                              L"</_Components_>" + (c.sequence ? c.sequence : L"") + L"</_R_>");
        // The parsed tree keeps its own children, so the repository is given clones.
        for (DbKey* child : tree->children()) (void)repo.addChild(child->clone());
        // In "selected only", B goes out first because its Selected is 2 and not 1; C with number
        // 1 then comes before A with 2. In the number case, "none" sorts between -3 and 5, giving
        // C, B, A.
        EXPECT_EQ(namesOf(repo.getComponents(c.filter)), c.expected);
    }
}

TEST_F(LookupTest, OrderingWithoutSequenceFails) {
    load(LR"(<_R_><_Components_><_A_></_A_></_Components_></_R_>)");
    // Starts with one entry to show that the output is cleared even when the call fails.
    std::vector<DbKey*> ordered{key(L"Components\\A")};
    EXPECT_EQ(repo_.orderByInstallSequence({key(L"Components\\A")}, ordered),
              static_cast<int>(0xC006000B));
    EXPECT_TRUE(ordered.empty());
    // A solution's components are only those the sequence orders.
    load(
        LR"(<_R_><_Solutions_><_S_ _SolutionID_="S"><_Components_ _1_="A"></_Components_></_S_>)"
        LR"(</_Solutions_></_R_>)");
    // The solution lists A, yet nothing is returned without an InstallSequence. The repository's
    // own getComponents() falls back to key order in that case; a solution does not.
    EXPECT_TRUE(asSolution(key(L"Solutions\\S")).getComponents().empty());
}

// Filter 2 takes a key only when Selected is exactly 1, so a missing value, 0 and 3 all fail it.
// Filter 3 takes every solution, and the other values tried give an empty list.
TEST_F(LookupTest, SolutionSelectionFilter) {
    load(
        LR"(<_R_><_Solutions_><_S1_></_S1_><_S2_ _Selected_="1"></_S2_><_S3_ _Selected_="3"></_S3_>)"
        LR"(<_S4_ _Selected_="0"></_S4_></_Solutions_></_R_>)");
    EXPECT_EQ(namesOf(repo_.getSolutions(2)), Names{L"S2"});
    EXPECT_EQ(namesOf(repo_.getSolutions(3)), (Names{L"S1", L"S2", L"S3", L"S4"}));
    EXPECT_TRUE(repo_.getSolutions(5).empty());
    EXPECT_TRUE(repo_.getSolutions(1).empty());
}

// Without the Solutions and Components keys the lookups answer with empty lists and nulls.
TEST_F(LookupTest, EmptyRepositoryAnswersNothing) {
    EXPECT_TRUE(repo_.getSolutions(3).empty());
    EXPECT_TRUE(repo_.getComponents(3).empty());
    EXPECT_EQ(repo_.getSolution(L"S"), nullptr);
    EXPECT_EQ(repo_.getComponent(L"A"), nullptr);
}

// Solutions are found by their id with case counting; components, options and a solution's
// component names ignore case.
TEST_F(LookupTest, LookupsByIdAndName) {
    // The two solution ids differ only in the case of one letter. First comes earlier in the tree,
    // so a search that ignored case would return it for Second's id.
    load(
        LR"(<_R_>)"
        LR"(<_Components_><_Vm.X64_></_Vm.X64_><_Console_></_Console_></_Components_>)"
        LR"(<_InstallSequence_ _vm.x64_="1" _console_="2"></_InstallSequence_>)"
        LR"(<_Solutions_>)"
        LR"(<_First_ _SolutionID_="zelt.soln.Vod"></_First_>)"
        LR"(<_Second_ _SolutionID_="zelt.soln.vod"><_Components_ _1_="VM.x64" _2_="Console"></_Components_>)"
        LR"(<_SolutionOptions_><_O1_ _OptionID_="zelt.soln.opt.Mpl"></_O1_></_SolutionOptions_></_Second_>)"
        LR"(</_Solutions_></_R_>)");
    SolutionView second = asSolution(key(L"Solutions\\Second"));
    // The lookups run while the table is built, so the loop only compares results.
    struct Case {
        const char* lookup;
        DbKey* found;
        const wchar_t* expected;  // key name, or null
    } cases[] = {
        {"solution, exact id", repo_.getSolution(L"zelt.soln.vod"), L"Second"},
        {"solution, other id spelling", repo_.getSolution(L"zelt.soln.Vod"), L"First"},
        {"solution, id in other case", repo_.getSolution(L"ZELT.SOLN.VOD"), nullptr},
        {"component, name in other case", repo_.getComponent(L"vm.x64"), L"Vm.X64"},
        {"component, unknown", repo_.getComponent(L"vm.ia64"), nullptr},
        {"solution's component, other case", second.getComponent(L"CONSOLE"), L"Console"},
        {"solution's component, not listed",
         asSolution(key(L"Solutions\\First")).getComponent(L"Console"), nullptr},
        {"option, id in other case", second.getSolutionOption(L"ZELT.SOLN.OPT.MPL"), L"O1"},
        {"option, unknown", second.getSolutionOption(L"zelt.soln.opt.nrp"), nullptr},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            // Has to stop the test on null, since the next line dereferences the pointer.
            ASSERT_NE(c.found, nullptr) << c.lookup;
            EXPECT_EQ(c.found->getName(), c.expected) << c.lookup;
        } else {
            EXPECT_EQ(c.found, nullptr) << c.lookup;
        }
    }
    // The names are spelled as under Components, "Vm.X64", and not as the solution lists them,
    // "VM.x64": the keys returned are the components themselves.
    EXPECT_EQ(namesOf(second.getComponents()), (Names{L"Vm.X64", L"Console"}));
}
