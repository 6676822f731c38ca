// The validation page in the skinned wizard over the sample domain: the worker's outcome per
// computer, Next after a run, many computers validated while the page is used, "Validate Again",
// the keys, the rules for leaving, and a wizard ended during a run.
#include "wizard/validation_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "analysis/analysis.h"
#include "discovery/discovery.h"
#include "foundation/messages.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "repository/discovery_info.h"
#include "repository/solution_option.h"
#include "wizard/finish_summary_page.h"
#include "wizard/gui_util.h"
#include "wizard/summary_page.h"
#include "wizard/validation_testing.h"

namespace {

using namespace plat::ui;
using Page = CDlgMirelValidationSummary;
using Rows = std::vector<std::vector<std::wstring>>;
using M = CInstSkinnedMainDlg;

// The page, counting the notifications it gets by code.
class CountingPage : public Page {
public:
    std::map<int, int> codes;

protected:
    bool OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        if (msg == kValidateMessage) ++codes[int(l)];
        return Page::OnMessage(msg, w, l, result);
    }
};

class ValidationTest : public wizardtest::ChosenNodesTest {
protected:
    // A new page object in the wizard in the install mode, moved on to the page and (when
    // asked) its first run over.
    void Open(int mode = 1, bool wait = true) {
        End();
        pagePtr = std::make_unique<CountingPage>();
        table[1].page = pagePtr.get();
        ui().setInstallMode(mode);
        Run(table);
        Next();
        ASSERT_EQ(Sequence().Current()->page, &page());
        if (wait) WaitRun();
    }
    void WaitRun() {
        ASSERT_TRUE(h.waitUntil(
            [&] {
                return !page().IsValidating() &&
                       windowText(Control(Page::kStatusLine)) == L"Validation complete";
            },
            std::chrono::seconds(120)));
        h.waitIdle();
    }
    HWND Control(int id) { return getDlgItem(page().GetSafeHwnd(), id); }
    HWND List() { return Control(Page::kComputerList); }
    Rows Listed() { return listRows(List()); }
    std::wstring Details() { return windowText(Control(Page::kDetails)); }
    int Selected() { return listGetNextItem(List(), -1, LVNI_SELECTED); }
    bool Enabled(int id) { return isWindowEnabled(Frame(id)); }
    // Gives a row the texts of an outcome (the leaving rules read only the rows).
    void SetRow(int row, const std::wstring& status) {
        h.onGui([&] { listSetItemText(List(), row, Page::kColStatus, status); });
    }
    std::wstring AnalysisDetails(const std::wstring& node) {
        return CAnalysis().GetDetailInfoEx(L"WORKGROUP", node);
    }

    CountingPage& page() { return *pagePtr; }

    wizardtest::OtherPage before{13053}, after{13062};
    std::unique_ptr<CountingPage> pagePtr;
    DlgSequenceEntry table[4] = {{BeginPosition, &before, 600, 0, nullptr},
                                 {600, nullptr, 700, BeginPosition, nullptr},
                                 {700, &after, EndPosition, 600, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

}  // namespace

TEST_F(ValidationTest, EachComputerGetsItsOwnOutcomeAndNextFollowsThem) {
    InstallHelmview(L"NODE2");
    nodeConf(L"NODE1", "fault.facts_down = 1");
    for (const wchar_t* name : {L"FRESH1", L"NODE2", L"LEGACY1", L"NODE1"}) Choose(name);
    Open();

    struct Want {
        const wchar_t *status, *type, *comments;
    };
    const std::map<std::wstring, Want> want = {
        {L"FRESH1", {L"Accepted", L"Install", L""}},
        {L"NODE2", {L"Warning", L"Install", L""}},
        {L"NODE1", {L"Rejected", L"Install", L"Discovery Error"}},
    };
    const Rows rows = Listed();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) {
        SCOPED_TRACE(plat::toUtf8(row[0]));
        if (row[0] == L"LEGACY1") {
            // The earlier release makes it an upgrade, held by what the analysis found.
            EXPECT_EQ(row[1], L"Rejected");
            EXPECT_EQ(row[2], L"Upgrade");
            EXPECT_EQ(row[3], L"Multiple errors");
            continue;
        }
        const Want& w = want.at(row[0]);
        EXPECT_EQ(row[1], w.status);
        EXPECT_EQ(row[2], w.type);
        EXPECT_EQ(row[3], w.comments);
    }
    EXPECT_EQ(page().codes, (std::map<int, int>{{Page::kNodeDone, 4}, {Page::kRunOver, 1}}));
    // The last rejected row ends selected, with its details shown again by the closing click.
    EXPECT_EQ(listGetItemText(List(), Selected(), 0), L"NODE1");
    DiscoveryInfo node1;
    EXPECT_NE(node1.CacheNodeInfo(L"WORKGROUP", L"NODE1"), 0);
    EXPECT_EQ(Details(), node1.GetLastError());
    EXPECT_TRUE(Enabled(M::kNext));
    EXPECT_TRUE(Enabled(M::kBack));
    EXPECT_TRUE(isWindowEnabled(Control(Page::kValidateAgain)));
    EXPECT_TRUE(h.boxesSeen().empty());
    // The warning is told in the analysis's details.
    EXPECT_NE(AnalysisDetails(L"NODE2").find(L"might not be compatible"), std::wstring::npos);
}

TEST_F(ValidationTest, NextOnlyWhenAComputerPassedAndAnEmptyListOnlyEndsTheRun) {
    struct Case {
        const char* name;
        std::vector<const wchar_t*> nodes;
        bool next;
        std::map<int, int> codes;
    } cases[] = {
        {"all rejected",
         {L"LEGACY1", L"DESK1"},
         false,
         {{Page::kNodeDone, 2}, {Page::kRunOver, 1}}},
        {"one accepted", {L"DESK1", L"FRESH1"}, true, {{Page::kNodeDone, 2}, {Page::kRunOver, 1}}},
        {"one warned", {L"NODE2", L"DESK1"}, true, {{Page::kNodeDone, 2}, {Page::kRunOver, 1}}},
        {"empty", {}, false, {{Page::kRunOver, 1}}},
    };
    InstallHelmview(L"NODE2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (DbKey* hosts = repo_.getKey(L"UserInput\\Hosts")) hosts->destroy();
        for (const wchar_t* name : c.nodes) Choose(name);
        Open();
        EXPECT_EQ(Enabled(M::kNext), c.next);
        EXPECT_TRUE(Enabled(M::kBack));
        EXPECT_EQ(page().codes, c.codes);
        EXPECT_EQ(Listed().size(), c.nodes.size());
        End();
    }
    EXPECT_TRUE(h.boxesSeen().empty());
}

TEST_F(ValidationTest, TwentyComputersWithSlowFactsEachGetTheirOwnOutcome) {
    // Even computers are sound copies of FRESH1; odd ones cannot be discovered. One is chosen in
    // lower case.
    std::vector<std::wstring> names;
    for (int i = 1; i <= 20; ++i) {
        const std::string name = (i < 10 ? "N0" : "N") + std::to_string(i);
        CopyFresh(name, 100 + i);
        nodeConf(plat::fromUtf8(name), i % 2 ? "fault.facts_slow_ms = 1500\nfault.facts_down = 1"
                                             : "fault.facts_slow_ms = 1500");
        names.push_back(i == 8 ? L"n08" : plat::fromUtf8(name));
    }
    for (const auto& name : names) Choose(name);
    Open(1, false);
    // The page stays usable meanwhile: a user clicking rows during the run is served.
    for (int row : {0, 2, 1, 3}) h.selectRow(List(), row);
    WaitRun();
    const Rows rows = Listed();
    ASSERT_EQ(rows.size(), 20u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int number = std::stoi(plat::toUtf8(rows[i][0]).substr(1));
        SCOPED_TRACE(plat::toUtf8(rows[i][0]));
        EXPECT_EQ(rows[i][1], number % 2 ? L"Rejected" : L"Accepted");
        EXPECT_EQ(rows[i][3], number % 2 ? L"Discovery Error" : L"");
    }
    EXPECT_TRUE(Enabled(M::kNext));
}

TEST_F(ValidationTest, ValidateAgainRunsTheSelectedRowOnlyAndKeysShowDetails) {
    for (const wchar_t* name : {L"FRESH1", L"NODE2", L"DESK1"}) Choose(name);
    Open();
    ASSERT_EQ(Listed()[0][1], L"Accepted");
    ASSERT_EQ(Listed()[1][1], L"Accepted");

    // Both would now fail discovery; only the selected row is validated again.
    nodeConf(L"FRESH1", "fault.facts_down = 1");
    nodeConf(L"NODE2", "fault.facts_down = 1");
    h.selectRow(List(), 0);
    page().codes.clear();
    h.click(Control(Page::kValidateAgain));
    WaitRun();
    EXPECT_EQ(Listed()[0],
              (std::vector<std::wstring>{L"FRESH1", L"Rejected", L"Install", L"Discovery Error"}));
    EXPECT_EQ(Listed()[1][1], L"Accepted");
    EXPECT_EQ(page().codes, (std::map<int, int>{{Page::kNodeDone, 1}, {Page::kRunOver, 1}}));

    // Nothing selected: the details are cleared and nothing runs.
    h.onGui([&] { listSetItemState(List(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED); });
    EXPECT_FALSE(Details().empty());
    page().codes.clear();
    h.click(Control(Page::kValidateAgain));
    EXPECT_EQ(Details(), L"");
    EXPECT_TRUE(page().codes.empty());
    EXPECT_FALSE(page().IsValidating());

    // Down with no row selected shows the first row; Down and Up move by one.
    h.onGui([&] { setFocus(List()); });
    h.key(VK_DOWN);
    EXPECT_EQ(Selected(), 0);
    DiscoveryInfo fresh;
    EXPECT_NE(fresh.CacheNodeInfo(L"WORKGROUP", L"FRESH1"), 0);
    EXPECT_EQ(Details(), fresh.GetLastError());
    h.key(VK_DOWN);
    h.key(VK_DOWN);
    EXPECT_EQ(Selected(), 2);
    DiscoveryInfo desk;
    EXPECT_NE(desk.CacheNodeInfo(L"WORKGROUP", L"DESK1"), 0);
    EXPECT_EQ(Details(), desk.GetLastError());
    h.key(VK_DOWN);  // the last row stays
    EXPECT_EQ(Selected(), 2);
    h.key(VK_UP);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(Details(), L"");  // NODE2 was accepted with nothing to say
    EXPECT_TRUE(h.boxesSeen().empty());
}

TEST_F(ValidationTest, LeavingTakesRejectedComputersOutByModeAndAnswer) {
    const std::wstring rejectedQuestion = L"Some computers were rejected";
    const std::wstring warningQuestion = L"The validation process reported warnings";
    struct Case {
        const char* name;
        int mode;
        bool next;
        const wchar_t* secondStatus;
        std::vector<std::pair<std::wstring, int>> boxes;
        bool leaves;
        bool removed;
    } cases[] = {
        {"back in mode 1", 1, false, L"Rejected", {}, true, true},
        {"next in mode 1, yes", 1, true, L"Rejected", {{rejectedQuestion, IDYES}}, true, true},
        {"next in mode 1, no", 1, true, L"Rejected", {{rejectedQuestion, IDNO}}, false, false},
        {"next in mode 4, yes", 4, true, L"Rejected", {{rejectedQuestion, IDYES}}, true, false},
        {"next in mode 2, yes", 2, true, L"Rejected", {{rejectedQuestion, IDYES}}, true, false},
        {"back in mode 4", 4, false, L"Rejected", {}, true, false},
        {"warning only, yes", 1, true, L"Warning", {{warningQuestion, IDYES}}, true, false},
        {"warning only, no", 1, true, L"Warning", {{warningQuestion, IDNO}}, false, false},
        {"release mode 1", 1, false, L"Rejected", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A repair or change is accepted only where the solution is installed (STOR1).
        const wchar_t* first = c.mode == 2 || c.mode == 4 ? L"STOR1" : L"FRESH1";
        for (const wchar_t* name : {first, L"NODE1"}) Choose(name);
        repo_.setReleaseMode(std::string(c.name) == "release mode 1" ? 1 : 0);
        if (c.mode == 2) AddAnOption(first);
        Open(c.mode);
        SetRow(0, L"Accepted");
        SetRow(1, c.secondStatus);
        for (const auto& [text, answer] : c.boxes) h.expectBox(text, answer);
        c.next ? Next() : Back();
        EXPECT_EQ(h.pendingExpectations(), 0u);
        EXPECT_EQ(Sequence().Current()->page != &page(), c.leaves);
        const bool listed = Hosts().size() == 2;
        EXPECT_EQ(listed, !c.removed);
        EXPECT_EQ(discoveryKey(L"WORKGROUP", L"NODE1") == nullptr, c.removed);
        EXPECT_EQ(page().RemovedNodes(),
                  c.removed ? std::vector<std::wstring>{L"NODE1"} : std::vector<std::wstring>{});
        if (std::string(c.name) == "release mode 1") {
            EXPECT_EQ(NodeObject(L"NODE1")->IsSelected(), 0);
        }
        End();
        repo_.getKey(L"UserInput\\Hosts")->destroy();
    }
}

TEST_F(ValidationTest, BackListsTheRestAfreshAndBackFromTheNextPageKeepsTheRows) {
    for (const wchar_t* name : {L"FRESH1", L"DESK1", L"NODE2"}) Choose(name);
    Open();
    ASSERT_EQ(Listed()[1][1], L"Rejected");

    // Back takes DESK1 out; coming back lists and validates the others again.
    Back();
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"FRESH1", L"NODE2"}));
    EXPECT_EQ(discoveryKey(L"WORKGROUP", L"DESK1"), nullptr);
    page().codes.clear();
    Next();
    WaitRun();
    EXPECT_EQ(page().codes[Page::kNodeDone], 2);
    EXPECT_EQ(Listed().size(), 2u);

    // Next with every row rejected: asked, then the page stays and keeps every computer.
    SetRow(0, L"Rejected");
    SetRow(1, L"Rejected");
    h.expectBox(L"Some computers were rejected", IDYES);
    Next();
    EXPECT_EQ(h.pendingExpectations(), 0u);
    EXPECT_EQ(Sequence().Current()->page, &page());
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"FRESH1", L"NODE2"}));
    EXPECT_NE(discoveryKey(L"WORKGROUP", L"NODE2"), nullptr);
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_EQ(h.boxesSeen().size(), 1u);

    // Next with one rejected: it leaves; Back from the next page runs nothing and drops its row.
    SetRow(0, L"Accepted");
    h.expectBox(L"Some computers were rejected", IDYES);
    Next();
    ASSERT_EQ(Sequence().Current()->page, &after);
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"FRESH1"}));
    page().codes.clear();
    Back();
    ASSERT_EQ(Sequence().Current()->page, &page());
    EXPECT_TRUE(page().codes.empty());
    EXPECT_EQ(Listed(), (Rows{{L"FRESH1", L"Accepted", L"Install", L""}}));
}

TEST_F(ValidationTest, EndingTheWizardDuringARunStopsAndWaitsForTheWorker) {
    for (int i = 1; i <= 12; ++i) {
        const std::string name = (i < 10 ? "N0" : "N") + std::to_string(i);
        CopyFresh(name, 100 + i);
        nodeConf(plat::fromUtf8(name), "fault.facts_slow_ms = 15000");
        Choose(plat::fromUtf8(name));
    }
    Open(1, false);
    ASSERT_TRUE(h.waitUntil([&] { return !Listed().at(0)[1].empty(); }, std::chrono::seconds(120)));
    End();
    EXPECT_FALSE(page().IsValidating());
}

// Add or Remove with nothing changed is skipped, on to the end page, only on a node that records
// the solution whole (STOR1, Complete); the same on a node without its record (FRESH1) is checked
// and run, as the runner's change is.
TEST_F(ValidationTest, AnUnchangedAddOrRemoveOfANodeWithoutTheSolutionIsChecked) {
    const struct {
        const wchar_t* node;
        const wchar_t* installed;  // the option the node has, ticked as the options page shows it
        bool runs;
    } cases[] = {{L"FRESH1", nullptr, true}, {L"STOR1", L"zelt.soln.opt.blinkcopy", false}};
    for (const auto& [node, installed, runs] : cases) {
        SCOPED_TRACE(plat::toUtf8(node));
        Choose(node);
        DiscoveryInfo info;
        ASSERT_EQ(Discovery().Discover(L"WORKGROUP", node, &info, kPhaseAll, false), 0);
        if (DbKey* o = installed ? repo_.getSolutionOption(installed, wizardtest::kVod) : nullptr)
            asSolutionOption(o).setSelected(true);
        ui().setInstallMode(2);
        EXPECT_FALSE(CGUIUtil().IsAnyOptionChanged());
        EXPECT_EQ(CGUIUtil().HasChangeToRun(), runs);
        Page validation;
        CDlgMirelSummaryInfo summary;
        CMirelFinishSummary finish;
        for (CInstChildDialog* p : std::vector<CInstChildDialog*>{&validation, &summary, &finish})
            EXPECT_EQ(p->Pass(), !runs);
        repo_.getKey(L"UserInput\\Hosts")->destroy();
    }
}

TEST_F(ValidationTest, TheThreePagesAreSkippedInMode8AndForAnUnchangedAddOrRemove) {
    Choose(L"FRESH1");
    DiscoveryInfo info;
    ASSERT_EQ(Discovery().Discover(L"WORKGROUP", L"FRESH1", &info, kPhaseAll, false), 0);
    CDlgMirelSummaryInfo summary;
    CMirelFinishSummary finish;
    Page validation;
    std::vector<CInstChildDialog*> pages = {&validation, &summary, &finish};
    // FRESH1 has no record of the solution: its unchanged Add or Remove is checked too.
    for (auto [mode, skipped] : {std::pair{1, false}, {8, true}, {2, false}, {4, false}}) {
        ui().setInstallMode(mode);
        for (CInstChildDialog* p : pages) EXPECT_EQ(p->Pass(), skipped) << mode;
    }
    AddAnOption(L"FRESH1");
    ui().setInstallMode(2);
    for (CInstChildDialog* p : pages) EXPECT_FALSE(p->Pass());
}

TEST_F(ValidationTest, RequiredWarningsFollowTheEffectiveInstallMode) {
    Choose(L"FRESH1");
    Open();
    DbKey* component = repo_.getComponent(L"zelt.comp.mpl.ia64");
    ASSERT_NE(component, nullptr);
    component->setIntProperty(L"Selected", 1);
    // Install mode: the solution's warning of mode 1 for the selected component.
    h.expectBox(L"Multi-path I/O", IDOK);
    h.onGui([&] { EXPECT_EQ(page().DisplayVMRequiredWarningMessages(), 0); });
    EXPECT_EQ(h.pendingExpectations(), 0u);
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].type & 0xF0, UINT(MB_ICONEXCLAMATION));
    // An upgrading computer makes it mode 3, which has no warning.
    repo_.addKey(L"Hosts\\FRESH1\\Analysis")->setStringProperty(L"INSTALLMODE", L"upgrade");
    h.onGui([&] { EXPECT_EQ(page().DisplayVMRequiredWarningMessages(), 0); });
    EXPECT_EQ(h.boxesSeen().size(), 1u);
}
