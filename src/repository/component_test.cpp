// Component accessors: platform support, command lines, flags, sizes and option components.
#include "repository/component.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "repository/prodinfo_testing.h"

using namespace prodinfo_testing;

namespace {

using Names = std::vector<std::wstring>;

// A plain key with the given properties (null values are left out).
DbKey makeKey(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> props) {
    // The key stands alone, outside any tree, so a view built on it can answer from these
    // properties and its defaults and from nothing else.
    DbKey k(L"zelt.comp.test");
    // A null value leaves the property missing, while an empty text is stored. The tables below
    // rely on that difference, because several accessors answer differently for the two.
    for (const auto& [name, value] : props)
        if (value) k.setStringProperty(name, value);
    return k;
}

// Fixture for the one test that needs a loaded repository. The other tests use hand-built keys or
// a parsed tree and so stay plain TESTs.
class ComponentTest : public RepositoryTest {};

}  // namespace

// OS type codes: 1-2 NT, 3-8 2000/XP, 9-12 2003, 13 Vista, 14-17 2008, 18 Windows 7, 19-22 2008 R2,
// 23 unknown. Architectures: 1 x86, 2 IA64, 3 x64, 4 unknown.
TEST(ComponentSupport, Matrix) {
    // A row asks one node against one set of lists. With " W2K3 , W2K8 ", code 8 fails, 9 and 12
    // pass as the ends of 2003, 13 fails because Vista lies between the two ranges, 17 passes as
    // the last 2008 code and 18 fails.
    struct Case {
        const wchar_t* platforms;
        const wchar_t* archs;
        // A missing property accepts server core, as the first row shows. The text "0" refuses a
        // node with core 1 but still admits the same node with core 0.
        const wchar_t* serverCore;  // SupportServerCore
        // Unknown is not the same as out of range: OS 23 and architecture 4 pass a list, while OS
        // 0 or 24 and architecture 0 fail it.
        int os, arch, core;
        bool expected;
    } cases[] = {
        // No lists: every node, except server core when the component refuses it.
        {nullptr, nullptr, nullptr, 1, 3, 1, true},
        {nullptr, nullptr, L"0", 19, 3, 1, false},
        {nullptr, nullptr, L"0", 19, 3, 0, true},
        {L"W2K8", L"x64", nullptr, 14, 3, 1, true},
        // Items are trimmed; the edges of each name range.
        {L" W2K3 , W2K8 ", nullptr, nullptr, 8, 1, 0, false},
        {L" W2K3 , W2K8 ", nullptr, nullptr, 9, 1, 0, true},
        {L" W2K3 , W2K8 ", nullptr, nullptr, 12, 1, 0, true},
        {L" W2K3 , W2K8 ", nullptr, nullptr, 13, 1, 0, false},
        {L" W2K3 , W2K8 ", nullptr, nullptr, 17, 1, 0, true},
        {L" W2K3 , W2K8 ", nullptr, nullptr, 18, 1, 0, false},
        {L"w2k8r2", nullptr, nullptr, 19, 1, 0, true},
        {L"w2k8r2", nullptr, nullptr, 22, 1, 0, true},
        {L"W2K,W2K3,Vista,W2K8,W2K8R2", nullptr, nullptr, 18, 1, 0, false},
        {L"Windows7,Vista", nullptr, nullptr, 18, 1, 0, true},
        {L"\"W2K,Vista\"", nullptr, nullptr, 13, 1, 0, true},
        // The unknown OS passes every list; NT and codes outside the table pass none.
        {L"W2K", nullptr, nullptr, 23, 1, 0, true},
        {L"W2K", nullptr, nullptr, 1, 1, 0, false},
        {L"W2K", nullptr, nullptr, 2, 1, 0, false},
        {L"W2K", nullptr, nullptr, 24, 1, 0, false},
        {L"W2K", nullptr, nullptr, 0, 1, 0, false},
        // Architectures: the unknown one passes every list.
        {nullptr, L"x86", nullptr, 9, 3, 0, false},
        {nullptr, L"x86", nullptr, 9, 1, 0, true},
        {nullptr, L"x86", nullptr, 9, 4, 0, true},
        {nullptr, L"x86", nullptr, 9, 0, 0, false},
        {nullptr, L"x64, IA64", nullptr, 1, 2, 0, true},
        {nullptr, L"X64", nullptr, 9, 3, 0, true},
        // Both tests must pass.
        {L"W2K8", L"x64", nullptr, 14, 1, 0, false},
        {L"W2K8", L"x64", nullptr, 9, 3, 0, false},
        {L"W2K8", L"x64", nullptr, 23, 4, 0, true},
        // A list that splits into nothing admits no named platform.
        {L"\"\"", nullptr, nullptr, 9, 1, 0, false},
        {L"\"\"", nullptr, nullptr, 23, 1, 0, true},
    };
    // The key is built anew for every row, so a property left out of one row cannot survive from
    // the row before.
    for (const auto& c : cases) {
        DbKey k = makeKey({{L"SupportedPlatforms", c.platforms},
                           {L"SupportedArchs", c.archs},
                           {L"SupportServerCore", c.serverCore}});
        // All three arguments are plain ints, so a swapped order would still compile. Rows with
        // unequal codes, such as OS 14 with architecture 3 and core 1, would expose it.
        EXPECT_EQ(asComponent(&k).isSupported(c.os, c.arch, c.core), c.expected)
            << "platforms " << (c.platforms ? c.platforms : L"-") << " archs "
            << (c.archs ? c.archs : L"-") << " os " << c.os << " arch " << c.arch << " core "
            << c.core;
    }
}

// The uninstall line is used when the mode is 5 and the text is not empty; otherwise the accessor
// falls back to CommandLine. Modes 4 and 6 pin both neighbours of 5, and the empty text shows that
// a blank uninstall line counts as a missing one.
TEST(ComponentCommandLine, UninstallLineOnlyForMode5) {
    struct Case {
        const wchar_t* uninstall;
        int mode;
        const wchar_t* expected;
    } cases[] = {
        {L"REMOVE=ALL", 5, L"REMOVE=ALL"}, {L"", 5, L"INSTALL"},
        {nullptr, 5, L"INSTALL"},          {L"REMOVE=ALL", 1, L"INSTALL"},
        {L"REMOVE=ALL", 4, L"INSTALL"},    {L"REMOVE=ALL", 0, L"INSTALL"},
        {L"REMOVE=ALL", 6, L"INSTALL"},
    };
    for (const auto& c : cases) {
        DbKey k = makeKey({{L"CommandLine", L"INSTALL"}, {L"UninstallCommandLine", c.uninstall}});
        EXPECT_EQ(asComponent(&k).getCommandLine(c.mode), c.expected) << c.mode;
    }
    // With neither line present, the fallback itself is missing and the answer is an empty text.
    DbKey bare = makeKey({});
    EXPECT_EQ(asComponent(&bare).getCommandLine(5), L"");
}

// Yes-texts are true only for "Yes", No-texts false only for "No"; integer flags read the words as
// 0.
TEST(ComponentFlags, TextAndIntegerFlags) {
    // One text goes into all five properties, so a row shows how different accessors read the same
    // word. "Yes" is true for the yes-text but counts as 0 for the integer flags. "2" is true for
    // IsComboOption and ReInstallable, yet Selected needs exactly 1.
    struct Case {
        const wchar_t* value;
        bool yesText, noText, comboOption, reinstallable, selected;
    } cases[] = {
        {nullptr, false, true, false, true, false}, {L"Yes", true, true, false, false, false},
        {L"yES", true, true, false, false, false},  {L"No", false, false, false, false, false},
        {L"no", false, false, false, false, false}, {L"1", false, true, true, true, true},
        {L"0", false, true, false, false, false},   {L"2", false, true, true, true, false},
        {L"", false, true, false, false, false},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since the checks below do not print the value
        // themselves.
        SCOPED_TRACE(c.value ? c.value : L"(missing)");
        // A missing ReInstallable counts as true, but a present empty text reads as 0 and gives
        // false. The null row and the "" row therefore differ in that column.
        DbKey k = makeKey({{L"CommonSource", c.value},
                           {L"UnInstallable", c.value},
                           {L"IsComboOption", c.value},
                           {L"ReInstallable", c.value},
                           {L"Selected", c.value}});
        ComponentView v = asComponent(&k);
        EXPECT_EQ(v.isCommonSource(), c.yesText);
        EXPECT_EQ(v.isUnInstallable(), c.noText);
        EXPECT_EQ(v.isComboOption(), c.comboOption);
        EXPECT_EQ(v.isReInstallable(), c.reinstallable);
        EXPECT_EQ(v.isSelected(), c.selected);
    }
    // A key without properties shows the defaults. Changing one of them changes the answer for
    // every component that omits the property.
    DbKey bare = makeKey({});
    ComponentView v = asComponent(&bare);
    EXPECT_EQ(v.getComponentType(), 2);
    EXPECT_EQ(v.getPackageType(), 1);
    EXPECT_TRUE(v.isSigned());
    EXPECT_TRUE(v.isUpgradedCacheAvailable());
    EXPECT_FALSE(v.isAvailable());
    // The property did not exist before, so the setter has to create it. Reading it back through
    // the key shows that the view writes to the key and not to a copy of its own.
    EXPECT_EQ(v.setSelected(true), 0);
    EXPECT_EQ(keyacc::readText(bare, L"Selected"), L"1");
}

TEST(ComponentValues, DiskSpaceAndParent) {
    // Parsing skips leading blanks, keeps the sign and stops at the first non-digit, so "42MB"
    // gives 42 and "abc" gives 0. Twenty nines exceed 64 bits and are held at INT64_MAX instead of
    // wrapping.
    struct Case {
        const wchar_t* text;
        std::int64_t expected;
    } cases[] = {
        {nullptr, 0}, {L"", 0},    {L"  1234567890123", 1234567890123LL}, {L"42MB", 42},
        {L"-7", -7},  {L"abc", 0}, {L"99999999999999999999", INT64_MAX},
    };
    for (const auto& c : cases) {
        DbKey k = makeKey({{L"DiskSpaceRequired", c.text}});
        EXPECT_EQ(asComponent(&k).getDiskSpaceRequired(), c.expected)
            << (c.text ? c.text : L"(missing)");
    }
    // An empty OptionOf means the component is no option of another one, just as a missing
    // property would.
    DbKey k = makeKey({{L"OptionOf", L""}});
    ComponentView v = asComponent(&k);
    // The value is larger than 32 bits can hold, so the round trip fails if the size is narrowed
    // anywhere on the way.
    v.setDiskSpaceRequired(5000000000LL);
    EXPECT_EQ(v.getDiskSpaceRequired(), 5000000000LL);

    // On a false answer the caller's text must stay as it was, which the starting value makes
    // visible.
    std::wstring parent = L"unchanged";
    EXPECT_FALSE(v.getOptionOf(parent));
    EXPECT_EQ(parent, L"unchanged");
    // The view was made before this change and still returns the new parent, so it reads the key
    // on each call.
    k.setStringProperty(L"OptionOf", L"zelt.comp.vm.x64");
    EXPECT_TRUE(v.getOptionOf(parent));
    EXPECT_EQ(parent, L"zelt.comp.vm.x64");
}

TEST(ComponentValues, PrerequisitesAndDependentFiles) {
    // In the text form, element and attribute names are wrapped in underscores, which the parsed
    // key names no longer have.
    auto tree = parseTree(
        LR"(<_C_><_PreRequisitesSw_><_Include_><_Runtime_ _ProductID_="rt"></_Runtime_></_Include_>)"
        LR"(<_Exclude_><_Old_></_Old_><_Older_></_Older_></_Exclude_></_PreRequisitesSw_>)"
        LR"(<_DependentFiles_><_F1_ _Name_="a.cab"></_F1_><_F2_ _Name_=""></_F2_><_F3_></_F3_>)"
        LR"(<_F4_ _Name_="help\b.chm"></_F4_></_DependentFiles_></_C_>)");
    ComponentView c = asComponent(tree.get());
    // Code 3 lists the children of Include and code 1 those of Exclude. Code 2 matches neither and
    // gives an empty list.
    EXPECT_EQ(namesOf(c.getPreRequisiteSw(3)), Names{L"Runtime"});
    EXPECT_EQ(namesOf(c.getPreRequisiteSw(1)), (Names{L"Old", L"Older"}));
    EXPECT_TRUE(c.getPreRequisiteSw(2).empty());
    // F2 has an empty name and F3 has none, so both are skipped; the rest keep the order of the
    // keys.
    EXPECT_EQ(c.getDependentFiles(), (Names{L"a.cab", L"help\\b.chm"}));
    DbKey bare(L"B");
    EXPECT_TRUE(asComponent(&bare).getPreRequisiteSw(3).empty());
    EXPECT_TRUE(asComponent(&bare).getDependentFiles().empty());
}

TEST_F(ComponentTest, OptionComponents) {
    // Z names its parent in another letter case: OptionOf compares exactly.
    load(
        LR"(<_R_><_Components_><_P_></_P_><_X_ _OptionOf_="P" _Selected_="1"></_X_>)"
        LR"(<_Y_ _OptionOf_="P"></_Y_><_Z_ _OptionOf_="p" _Selected_="1"></_Z_></_Components_>)"
        LR"(<_InstallSequence_ _X_="2" _Y_="1" _Z_="3"></_InstallSequence_></_R_>)");
    ComponentView p = asComponent(key(L"Components\\P"));
    // X comes first in the tree, but its sequence number is 2 and Y has 1, so Y leads. Code 3
    // returns all options of P, code 2 just the selected ones, and code 4 none.
    EXPECT_EQ(namesOf(p.getComponentOptions(3)), (Names{L"Y", L"X"}));
    EXPECT_EQ(namesOf(p.getComponentOptions(2)), Names{L"X"});
    EXPECT_TRUE(p.getComponentOptions(4).empty());

    // Without an install sequence the options come in key order.
    DbKey* sequence = key(L"InstallSequence");
    // The key is detached before it is destroyed, so the tree is not left pointing at it. The view
    // p stays usable, because its own key is untouched.
    repo_.removeChild(sequence);
    sequence->destroy();
    EXPECT_EQ(namesOf(p.getComponentOptions(3)), (Names{L"X", L"Y"}));
}
