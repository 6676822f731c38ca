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

}  // namespace
