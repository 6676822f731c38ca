#include "wizard/solution_options_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "foundation/messages.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/ui/controls.h"
#include "repository/solution_option.h"
#include "repository/user_input.h"
#include "wizard/page_fixture_testing.h"

namespace {

using namespace plat::ui;
using Page = CDlgMirelSolutionOptions;

const wchar_t* const kVod = L"zelt.soln.vod.server";
const wchar_t* const kNrp = L"zelt.soln.opt.nrp";
const wchar_t* const kSnap = L"zelt.soln.opt.blinkcopy";

class OtherPage : public CInstChildDialog {
public:
    OtherPage() : CInstChildDialog(Page::kTemplate, nullptr, nullptr) {}
};

class SolutionOptionsTest : public wizardtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        DbKey* s = repo_.getKey(std::wstring(L"Solutions\\") + kVod);
        ASSERT_NE(s, nullptr);
        s->setIntProperty(L"Selected", 1);
    }
    // The wizard in the install mode with the hosts, moved on to the page.
    void Open(int mode, const std::vector<std::wstring>& hosts) {
        ui().setInstallMode(mode);
        for (const auto& host : hosts) ui().addHost(host, L"WORKGROUP", false);
        Run(table);
        Next();
        ASSERT_NE(page.GetSafeHwnd(), nullptr);
        ASSERT_EQ(Sequence().Current()->page, &page);
    }
    HWND Control(int id) { return getDlgItem(page.GetSafeHwnd(), id); }
    std::vector<std::wstring> Listed() {
        std::vector<std::wstring> out;
        for (auto& row : listRows(Control(Page::kComputerList))) out.push_back(row.at(0));
        return out;
    }
    std::vector<int> States() {
        std::vector<int> out;
        HWND list = Control(Page::kComputerList);
        for (int i = 0, n = listGetItemCount(list); i < n; ++i)
            out.push_back(int(listGetItemState(list, i, LVIS_STATEIMAGEMASK) >> 12));
        return out;
    }
    void ClickRow(int row) { h.selectRow(Control(Page::kComputerList), row); }
    std::vector<std::wstring> Written(const std::wstring& host) {
        std::vector<std::wstring> ids;
        repo_.getHostSolutionOptionIds(host, kVod, ids);
        return ids;
    }
    bool OnPage() { return Sequence().Current()->page == &page; }

    Page page;
    OtherPage before, later;
    DlgSequenceEntry table[4] = {{BeginPosition, &before, 500, 0, nullptr},
                                 {500, &page, 600, BeginPosition, nullptr},
                                 {600, &later, EndPosition, 500, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

// Next with an unchecked computer keeps the page with its notice; Back leaves it; with every
// computer checked Next writes the selection for each host.
TEST_F(SolutionOptionsTest, NextNeedsEveryComputerCheckedAndWritesEachHost) {
    Open(1, {L"NODE1", L"FRESH1"});
    EXPECT_EQ(Listed(), (std::vector<std::wstring>{L"FRESH1", L"NODE1"}));
    EXPECT_EQ(States(), (std::vector<int>{2, 2}));
    ClickRow(1);
    EXPECT_EQ(States(), (std::vector<int>{2, 1}));
    h.expectBox(FormatResourceMessage(0x800101C7), IDOK);
    Next();
    EXPECT_EQ(h.pendingExpectations(), 0u);
    EXPECT_TRUE(OnPage());
    Back();
    EXPECT_FALSE(OnPage());
    Next();
    ClickRow(1);
    // The replication option, ticked, brings the snapshots option it includes.
    h.toggleTreeItem(Control(Page::kTree),
                     {L"Mirel Volume Manager", L"Data protection", L"Network Replication"});
    Next();
    EXPECT_FALSE(OnPage());
    for (const wchar_t* host : {L"NODE1", L"FRESH1"}) {
        auto ids = Written(host);
        EXPECT_NE(std::find(ids.begin(), ids.end(), kNrp), ids.end()) << plat::toUtf8(host);
        EXPECT_NE(std::find(ids.begin(), ids.end(), kSnap), ids.end()) << plat::toUtf8(host);
    }
}

// Outside installation the buttons are gone and list clicks change nothing; maintenance shows
// 0.0 for an unchanged tree, uninstallation hides the space line.
class SolutionOptionsModeTest : public SolutionOptionsTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(SolutionOptionsModeTest, ButtonsAndSpaceLine) {
    const int mode = GetParam();
    // The local computer has the replication option (maintenance reads it from its discovery):
    // what is installed already takes no new space.
    repo_.addKey(L"Discovery\\WORKGROUP\\" + Discovery().GetLocalNodeName() +
                 L"\\Software\\Calvory\\Mirel\\7.0\\SolutionOptions\\" + kNrp);
    Open(mode, {L"NODE1"});
    for (int id : {Page::kApply, Page::kReset, Page::kShowSelections})
        EXPECT_FALSE(isWindowVisible(Control(id)));
    ClickRow(0);
    EXPECT_EQ(States(), (std::vector<int>{2}));
    EXPECT_EQ(isWindowVisible(Control(Page::kSpaceRequired)), mode != 5);
    if (mode == 2) {
        EXPECT_EQ(windowText(Control(Page::kSpaceRequired)),
                  FormatResourceMessage(0x400100BF, std::wstring(L"0.0")));
    }
}
INSTANTIATE_TEST_SUITE_P(Modes, SolutionOptionsModeTest, ::testing::Values(2, 5));

// Maintenance: an option ticked and left by Back is unticked again when the page comes back, and
// the space line says so rather than keeping the figure of the tick.
TEST_F(SolutionOptionsTest, MaintenanceFigureFollowsTheRefilledTree) {
    // The local computer has the volume manager with its snapshots option.
    repo_.addKey(L"Discovery\\WORKGROUP\\" + Discovery().GetLocalNodeName() +
                 L"\\Software\\Calvory\\Mirel\\7.0\\SolutionOptions\\" + kSnap);
    Open(2, {L"NODE1"});
    const std::wstring none = FormatResourceMessage(0x400100BF, std::wstring(L"0.0"));
    HWND tree = Control(Page::kTree);
    const std::vector<std::wstring> mpio = {L"Mirel Volume Manager", L"Storage connectivity",
                                            L"Multi-path I/O"};
    auto mpioSelected = [&] {
        return asSolutionOption(repo_.getSolutionOption(L"zelt.soln.opt.mpl", kVod)).isSelected();
    };
    h.expandTreeItem(tree, {mpio[0], mpio[1]});
    h.toggleTreeItem(tree, mpio);
    ASSERT_TRUE(mpioSelected());
    EXPECT_NE(windowText(Control(Page::kSpaceRequired)), none);
    Back();
    Next();
    ASSERT_TRUE(OnPage());
    EXPECT_FALSE(mpioSelected());
    EXPECT_EQ(windowText(Control(Page::kSpaceRequired)), none);
}

// The space figure follows a tick made by Space on the selected item as it follows a click on
// the item's image: install and maintenance, each with an option that adds space.
struct SpaceCase {
    int mode;
    std::vector<std::wstring> path;
    bool groupClosed;  // its group comes closed
};

class SolutionOptionsSpaceTest : public SolutionOptionsTest,
                                 public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(SolutionOptionsSpaceTest, SpaceOnAnOptionMovesTheFigureAsAClickDoes) {
    const SpaceCase& c = GetParam();
    Open(c.mode, {L"NODE1"});
    HWND tree = Control(Page::kTree);
    auto figure = [&] { return windowText(Control(Page::kSpaceRequired)); };
    if (c.groupClosed) h.expandTreeItem(tree, {c.path[0], c.path[1]});
    h.selectTreeItem(tree, c.path);
    HTREEITEM item = h.treeItem(tree, c.path);
    const std::wstring before = figure();
    ASSERT_EQ(page.Tree().GetItemStatus(item), COptionsTreeCtrl::kAvailable);
    h.key(VK_SPACE);
    ASSERT_EQ(page.Tree().GetItemStatus(item), COptionsTreeCtrl::kChosen);
    const std::wstring ticked = figure();
    EXPECT_NE(ticked, before);
    // Unticked by the mouse and ticked again by Space, then the other way round: the same
    // selection shows the same figure, whoever made it.
    h.toggleTreeItem(tree, c.path);
    const std::wstring unticked = figure();
    EXPECT_NE(unticked, ticked);
    h.key(VK_SPACE);
    EXPECT_EQ(figure(), ticked);
    h.toggleTreeItem(tree, c.path);
    EXPECT_EQ(figure(), unticked);
}
INSTANTIATE_TEST_SUITE_P(
    Modes, SolutionOptionsSpaceTest,
    ::testing::Values(
        SpaceCase{1, {L"Mirel Volume Manager", L"Data protection", L"Network Replication"}, false},
        SpaceCase{2, {L"Mirel Volume Manager", L"Storage connectivity", L"Multi-path I/O"}, true}),
    [](const auto& info) { return info.param.mode == 1 ? "Install" : "Maintenance"; });

// Reset answered No keeps the unticked computer; the whole name finds a row, so removing NODE1
// keeps NODE10 listed ahead of it; a computer removed and chosen again stays out, with status 0,
// while its choices are still written.
TEST_F(SolutionOptionsTest, ResetNoAndRemovedComputers) {
    Open(1, {L"NODE10"});
    Back();
    ui().addHost(L"NODE1", L"WORKGROUP", false);
    Next();
    EXPECT_EQ(Listed(), (std::vector<std::wstring>{L"NODE10", L"NODE1"}));
    ClickRow(0);
    h.expectBox(FormatResourceMessage(0x800101C6), IDNO);
    h.click(Page::kReset);
    EXPECT_EQ(States(), (std::vector<int>{1, 2}));

    Back();
    userinput::removeHost(*repo_.getKey(L"UserInput"), L"NODE1");
    Next();
    EXPECT_EQ(Listed(), (std::vector<std::wstring>{L"NODE10"}));
    EXPECT_EQ(page.ComputerMap().at(L"NODE1"), 0);

    Back();
    ui().addHost(L"NODE1", L"WORKGROUP", false);
    Next();
    EXPECT_EQ(Listed(), (std::vector<std::wstring>{L"NODE10"}));
    EXPECT_EQ(page.ComputerMap().at(L"NODE1"), 0);
    ClickRow(0);
    Next();
    EXPECT_FALSE(OnPage());
    std::vector<std::wstring> solutions;
    repo_.getHostSolutionIds(L"NODE1", solutions);
    EXPECT_EQ(solutions, std::vector<std::wstring>{kVod});
}

// In repair and online update the page is skipped, yet every host gets the selection.
TEST_F(SolutionOptionsTest, SkippedModesStillWriteEveryHost) {
    asSolutionOption(repo_.getSolutionOption(kNrp, kVod)).setSelected(true);
    for (int mode : {4, 8}) {
        SCOPED_TRACE(mode);
        ui().setInstallMode(mode);
        ui().addHost(L"NODE1", L"WORKGROUP", false);
        ui().addHost(L"FRESH1", L"WORKGROUP", false);
        Page skipped;
        EXPECT_TRUE(skipped.Pass());
        for (const wchar_t* host : {L"NODE1", L"FRESH1"}) {
            auto ids = Written(host);
            EXPECT_NE(std::find(ids.begin(), ids.end(), kNrp), ids.end());
        }
        for (const wchar_t* host : {L"NODE1", L"FRESH1"})
            userinput::removeHost(*repo_.getKey(L"UserInput"), host);
    }
}

}  // namespace
