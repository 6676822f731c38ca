// The package files of a solution for one node, and comparison of key trees by their text.
#include <gtest/gtest.h>

#include "repository/prodinfo_testing.h"

using namespace prodinfo_testing;

namespace {

using Names = std::vector<std::wstring>;

// S lists A (two dependent files) and B (x64 only); option One adds C (empty SourcePath) and
// option Two adds A again. Install order: B before A, so the solution's list order does not count.
const wchar_t* const kTree =
    LR"(<_R_><_Components_>)"
    LR"(<_A_ _SourcePath_="Packages\x86\base" _PackageName_="a.msi">)"
    LR"(<_DependentFiles_><_F1_ _Name_="a1.cab"></_F1_><_F2_ _Name_=""></_F2_><_F3_ _Name_="a2.cab"></_F3_>)"
    LR"(</_DependentFiles_></_A_>)"
    LR"(<_B_ _SourcePath_="Packages\x64\fix" _PackageName_="b.msp" _SupportedArchs_="x64"></_B_>)"
    LR"(<_C_ _PackageName_="c.msi" _SupportedPlatforms_="W2K3,W2K8"></_C_>)"
    LR"(</_Components_>)"
    LR"(<_InstallSequence_ _B_="1" _A_="2" _C_="3"></_InstallSequence_>)"
    LR"(<_Solutions_><_S_ _SolutionID_="zelt.soln.s"><_Components_ _1_="A" _2_="B"></_Components_>)"
    LR"(<_SolutionOptions_><_One_ _OptionID_="one"><_Components_ _1_="C"></_Components_></_One_>)"
    LR"(<_Two_ _OptionID_="two"><_Components_ _1_="a"></_Components_></_Two_>)"
    LR"(</_SolutionOptions_></_S_></_Solutions_></_R_>)";

const std::wstring kA = L"Packages\\x86\\base\\a.msi";
const std::wstring kA1 = L"Packages\\x86\\base\\a1.cab";
const std::wstring kA2 = L"Packages\\x86\\base\\a2.cab";
const std::wstring kB = L"Packages\\x64\\fix\\b.msp";
// With no SourcePath the folder part is empty, and GetPkgsEx still puts the separator before the
// package name.
const std::wstring kC = L"\\c.msi";

class PkgsTest : public RepositoryTest {
protected:
    // The override hides the base set-up, so it has to be called here, before the tree is loaded.
    void SetUp() override {
        RepositoryTest::SetUp();
        load(kTree);
    }
};

}  // namespace

// Checks which files come out and in what order: the solution's own components in install order,
// then each option's. A turns up twice because option Two names it again, as "a", and duplicates
// are kept. F2 has an empty name and adds no file.
TEST_F(PkgsTest, PackageFilesOfASolution) {
    struct Case {
        const char* label;
        // An unsupported component is left out without failing the call. At level 9 with
        // architecture 1, B is skipped because it lists x64 only; at level 18, C is skipped
        // because its platforms are W2K3 and W2K8.
        int osLevel, arch;
        Names expected;
    } cases[] = {
        {"W2K3 x86: B not supported", 9, 1, {kA, kA1, kA2, kC, kA, kA1, kA2}},
        {"W2K8 x64: everything", 15, 3, {kB, kA, kA1, kA2, kC, kA, kA1, kA2}},
        {"Windows 7 x64: C not supported", 18, 3, {kB, kA, kA1, kA2, kA, kA1, kA2}},
        {"unknown system and architecture pass every list",
         23,
         4,
         {kB, kA, kA1, kA2, kC, kA, kA1, kA2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // GetPkgsEx appends, so the entry already in the list must stay in front.
        Names files{L"earlier"};
        EXPECT_EQ(DiscoveryRepositoryOps::GetPkgsEx(L"zelt.soln.s", c.osLevel, c.arch, files), 0);
        Names expected{L"earlier"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(files, expected);
    }
}

TEST_F(PkgsTest, UnknownSolutionLeavesTheListAlone) {
    Names files{L"earlier"};
    // Solution ids are compared with case, so the upper-case spelling finds nothing and the call
    // returns before touching the list.
    EXPECT_EQ(DiscoveryRepositoryOps::GetPkgsEx(L"ZELT.SOLN.S", 9, 1, files),
              static_cast<int>(0xC006000Bu));
    EXPECT_EQ(files, Names{L"earlier"});
    // With no repository set, the result is the same as for an unknown solution.
    MirelDb = nullptr;
    EXPECT_EQ(DiscoveryRepositoryOps::GetPkgsEx(L"zelt.soln.s", 9, 1, files),
              static_cast<int>(0xC006000Bu));
    EXPECT_EQ(files, Names{L"earlier"});
}

// Two trees are equal when their whole XML texts match ignoring case. That makes child order
// count, while the case of names and values does not.
TEST(CompareKeys, TextsCompareIgnoringCase) {
    auto tree = parseTree(LR"(<_Attr_ _Value_="On"><_A_ _X_="1"></_A_><_B_></_B_></_Attr_>)");
    std::unique_ptr<DbKey> copy(tree->clone());
    // The value differs in case as well, "On" against "ON", so this row covers values along with
    // key and property names.
    auto upper = parseTree(LR"(<_ATTR_ _VALUE_="ON"><_a_ _x_="1"></_a_><_b_></_b_></_ATTR_>)");
    // The same children with the same content, but B is written before A, so the texts differ.
    auto reordered = parseTree(LR"(<_Attr_ _Value_="On"><_B_></_B_><_A_ _X_="1"></_A_></_Attr_>)");
    auto changed = parseTree(LR"(<_Attr_ _Value_="Off"><_A_ _X_="1"></_A_><_B_></_B_></_Attr_>)");
    // The extra key is two levels down, which shows that the comparison reaches below the direct
    // children.
    auto deeper =
        parseTree(LR"(<_Attr_ _Value_="On"><_A_ _X_="1"><_Y_></_Y_></_A_><_B_></_B_></_Attr_>)");
    struct Case {
        const char* label;
        const DbKey* a;
        const DbKey* b;
        int expected;
    } cases[] = {
        {"deep copy", tree.get(), copy.get(), 0},
        {"letter case only", tree.get(), upper.get(), 0},
        {"children in another order", tree.get(), reordered.get(), 1},
        {"a value differs", tree.get(), changed.get(), 1},
        {"a grandchild more", tree.get(), deeper.get(), 1},
        {"first null", nullptr, tree.get(), 1},
        {"second null", tree.get(), nullptr, 1},
        {"both null", nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DiscoveryRepositoryOps::CompareKeys(c.a, c.b), c.expected);
    }
}
