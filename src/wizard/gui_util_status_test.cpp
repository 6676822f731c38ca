#include <gtest/gtest.h>

#include <optional>

#include "repository/prodinfo_testing.h"
#include "wizard/gui_util.h"

namespace {

using prodinfo_testing::RepositoryTest;

class GuiUtilStatus : public RepositoryTest {};

TEST_F(GuiUtilStatus, HostInstallStatusByOverAllInstallStatus) {
    load(LR"(<_R_><_Hosts_><_N0_></_N0_></_Hosts_></_R_>)");
    struct Case {
        const wchar_t* host;
        std::optional<int> value;  // nullopt: the key has no such property
        int expected;
    } cases[] = {
        {L"N1", 1, 0},             // succeeded
        {L"N2", 0, 1},             // failed
        {L"N3", 2, 2},             // anything else
        {L"N4", -7, 2},            //
        {L"N0", std::nullopt, 0},  // a key without the value counts as succeeded
        {L"NOKEY", std::nullopt, 1},
        {L"", std::nullopt, 2},
    };
    for (const Case& c : cases)
        if (c.value)
            key(L"Hosts")->addKey(c.host)->setIntProperty(L"OverAllInstallStatus", *c.value);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << plat::toUtf8(c.host));
        EXPECT_EQ(CGUIUtil().GetHostInstallStatus(c.host), c.expected);
    }
    // The host is found by its key name, ignoring case as the key tree does.
    EXPECT_EQ(CGUIUtil().GetHostInstallStatus(L"n2"), 1);
}

TEST_F(GuiUtilStatus, PreReqOSTextOfTheFirstSelectedSolution) {
    std::wstring text = L"stale";
    load(
        LR"(<_R_><_Solutions_><_A_ _SolutionID_="a" _Selected_="0">)"
        LR"(<_PreReqMsgs_><_P_ _Mode_="1" _MsgID_="1073807646"></_P_></_PreReqMsgs_></_A_>)"
        LR"(<_B_ _SolutionID_="b" _Selected_="0"></_B_></_Solutions_></_R_>)");
    EXPECT_EQ(CGUIUtil().GetPreReqOSText(text), 4);  // none selected
    EXPECT_EQ(text, L"");

    key(L"Solutions\\A")->setIntProperty(L"Selected", 1);
    EXPECT_EQ(CGUIUtil().GetPreReqOSText(text), 0);
    EXPECT_EQ(text, FormatResourceMessage(0x4001011E) + L"\n\n");

    // The first selected solution counts, even when its list for mode 1 is empty.
    key(L"Solutions\\A")->setIntProperty(L"Selected", 0);
    key(L"Solutions\\B")->setIntProperty(L"Selected", 1);
    EXPECT_EQ(CGUIUtil().GetPreReqOSText(text), 0);
    EXPECT_EQ(text, L"");
}

// Whether the choices change an option on the first host: the add and remove lists (each padded
// with empty names after its real ones) are judged by their first entries.
TEST_F(GuiUtilStatus, AnyOptionChangedByTheFirstAddedOrRemovedName) {
    const std::wstring solutions =
        LR"(<_Solutions_><_S_ _SolutionID_="S" _Selected_="1"><_SolutionOptions_>)"
        LR"(<_A_ _OptionID_="A" _Selected_="0"></_A_><_B_ _OptionID_="B" _Selected_="0"></_B_>)"
        LR"(</_SolutionOptions_></_S_></_Solutions_>)";
    load(L"<_R_>" + solutions + L"</_R_>");
    EXPECT_TRUE(CGUIUtil().IsAnyOptionChanged());  // no lists without user input

    load(
        LR"(<_R_><_UserInput_><_Hosts_><_N1_ _Domain_="WORKGROUP"></_N1_></_Hosts_>)"
        LR"(</_UserInput_><_Discovery_><_WORKGROUP_><_N1_ _Cached_="1"><_Software_>)"
        LR"(</_Software_></_N1_></_WORKGROUP_></_Discovery_></_R_>)");
    DbKey* software = key(L"Discovery\\WORKGROUP\\N1\\Software");
    ASSERT_NE(software, nullptr);
    struct Case {
        const char* label;
        bool a, b;               // selected
        const wchar_t* options;  // installed on N1
        bool changed;
    } cases[] = {
        {"nothing either way", false, false, L"", false},
        {"A kept: both lists hold one empty name", true, false,
         L"<_A_ _DisplayTitle_=\"Option A\"></_A_>", false},
        {"B added", true, true, L"<_A_ _DisplayTitle_=\"Option A\"></_A_>", true},
        {"A removed", false, false, L"<_A_ _DisplayTitle_=\"Option A\"></_A_>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        while (!software->children().empty()) software->children().front()->destroy();
        auto tree = prodinfo_testing::parseTree(
            L"<_Software_><_Calvory_><_Mirel_><_REL_><_SolutionOptions_>" +
            std::wstring(c.options) +
            L"</_SolutionOptions_></_REL_></_Mirel_></_Calvory_></_Software_>");
        ASSERT_TRUE(tree);
        for (DbKey* child : tree->children()) (void)software->addChild(child->clone());
        key(L"Solutions\\S\\SolutionOptions\\A")->setIntProperty(L"Selected", c.a);
        key(L"Solutions\\S\\SolutionOptions\\B")->setIntProperty(L"Selected", c.b);
        EXPECT_EQ(CGUIUtil().IsAnyOptionChanged(), c.changed);
    }
}

}  // namespace
