// The summary page in the skinned wizard over the sample domain: the plans of every host in
// domain then host order, a failing plan, every showing writing plans and report again, the
// texts by install mode, printing, Next's status rows and a report that cannot be written.
#include "wizard/summary_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/analysis_install.h"
#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/web_view.h"
#include "repository/report.h"
#include "wizard/validation_testing.h"

namespace {

using namespace plat::ui;
using Page = CDlgMirelSummaryInfo;
using M = CInstSkinnedMainDlg;
namespace fs = std::filesystem;

class SummaryTest : public wizardtest::ChosenNodesTest {
protected:
    void Open(int mode = 1) {
        ui().setInstallMode(mode);
        Run(table);
        Next();
        ASSERT_EQ(Sequence().Current()->page, table[1].page);
    }
    // Discovered under WORKGROUP, as the validation page leaves a computer.
    void Discovered(const std::wstring& node) {
        DiscoveryInfo info;
        ASSERT_EQ(Discovery().Discover(L"WORKGROUP", node, &info, kPhaseAll, false), 0);
    }
    fs::path Plan(const std::wstring& host) {
        return programDir_ / (plat::toUtf8(host) + "-install.xml");
    }
    std::vector<std::wstring> Planned(const std::vector<std::wstring>& hosts) {
        std::vector<std::wstring> out;
        for (const auto& host : hosts)
            if (fs::exists(Plan(host))) out.push_back(host);
        return out;
    }
    fs::path Report() { return programDir_ / "mirelReport.htm"; }
    HWND Browser() { return page.Browser().GetSafeHwnd(); }
    bool Enabled(int id) { return isWindowEnabled(Frame(id)); }

    wizardtest::OtherPage before{13042}, after{13062};
    Page page;
    DlgSequenceEntry table[4] = {{BeginPosition, &before, 700, 0, nullptr},
                                 {700, &page, 800, BeginPosition, nullptr},
                                 {800, &after, EndPosition, 700, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

}  // namespace

TEST_F(SummaryTest, PlansGoDomainByDomainAndAFailingHostStopsTheRest) {
    // Entered across two domains; LEGACY1, the first of the second domain, has no facts yet.
    Choose(L"FRESH1", L"CORP");
    Choose(L"LEGACY1", L"LAB");
    Choose(L"NODE1", L"CORP");
    Choose(L"NODE2", L"LAB");
    for (const wchar_t* node : {L"FRESH1", L"NODE1", L"NODE2"}) Discovered(node);
    const std::vector<std::wstring> all = {L"FRESH1", L"NODE1", L"LEGACY1", L"NODE2"};

    h.expectBox(L"An error occurred while generating install XML file for LEGACY1.", IDOK);
    Open();
    EXPECT_EQ(Planned(all), (std::vector<std::wstring>{L"FRESH1", L"NODE1"}));
    EXPECT_FALSE(Enabled(M::kNext));
    EXPECT_TRUE(Enabled(M::kBack));
    // The report is still written and shown.
    EXPECT_TRUE(fs::exists(Report()));
    EXPECT_EQ(webUrl(Browser()), Page::ReportPath());

    // Shown again with every host discovered: every plan, and Next again.
    Discovered(L"LEGACY1");
    Back();
    // As the validation page would when the wizard comes back to it.
    h.onGui([&] { Dialog().EnableButton(M::kNext, true); });
    Next();
    EXPECT_EQ(Planned(all), all);
    EXPECT_TRUE(Enabled(M::kNext));
    // The page's plan is what the writer makes of the same repository.
    const auto planText = [&] {
        std::stringstream bytes;
        bytes << std::ifstream(Plan(L"FRESH1"), std::ios::binary).rdbuf();
        return bytes.str();
    };
    const std::string written = planText();
    ASSERT_FALSE(written.empty());
    CAnalysisInstall plan(L"INSTALLXML");
    ASSERT_EQ(plan.GenerateInstallXML(L"CORP", L"FRESH1"), 0);
    EXPECT_EQ(written, planText());
    EXPECT_EQ(h.boxesSeen().size(), 1u);
}

TEST_F(SummaryTest, EveryShowingRewritesPlansAndReportAndTheBrowserReloads) {
    Choose(L"FRESH1");
    Discovered(L"FRESH1");
    Open();
    const DbKey* first = repo_.getKey(L"Report");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(fs::exists(Plan(L"FRESH1")));
    ASSERT_TRUE(fs::exists(Report()));
    EXPECT_TRUE(isWindowVisible(Browser()));
    EXPECT_EQ(windowText(Frame(M::kMisc)), L"&Print");
    const std::uint32_t reloads = webReloadCount(Browser());

    Back();
    EXPECT_FALSE(isWindowVisible(Browser()));
    EXPECT_FALSE(isWindowVisible(Frame(M::kMisc)));
    fs::remove(Plan(L"FRESH1"));
    fs::remove(Report());
    Next();
    EXPECT_TRUE(fs::exists(Plan(L"FRESH1")));
    EXPECT_TRUE(fs::exists(Report()));
    EXPECT_EQ(webReloadCount(Browser()), reloads + 1);
    EXPECT_TRUE(isWindowVisible(Browser()));
    // The report key is a new one, written before it was attached.
    ASSERT_NE(repo_.getKey(L"Report"), nullptr);
    EXPECT_EQ(repo_.getKey(L"Report")->getName(), L"Report");

    // Misc prints the shown report with an empty header and a one-blank footer.
    h.expectDialog(CommonDialogRequest::Kind::Print, CommonDialogAnswer{});
    h.click(Frame(M::kMisc));
    ASSERT_EQ(h.dialogsSeen().size(), 1u);
    EXPECT_EQ(h.dialogsSeen()[0].initialPath, Page::ReportPath());
    EXPECT_EQ(h.dialogsSeen()[0].header, L"");
    EXPECT_EQ(h.dialogsSeen()[0].footer, L" ");

    // Next adds the status rows the progress page fills in.
    Next();
    ASSERT_EQ(Sequence().Current()->page, &after);
    auto* report = dynamic_cast<MirelReport*>(repo_.getKey(L"Report"));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->setHostCurrentOverallInstallStatus(L"FRESH1", L"Done"), 0);
}

TEST_F(SummaryTest, TextsFollowTheInstallMode) {
    struct Case {
        int mode;
        const wchar_t *heading, *operation, *next;
    } cases[] = {
        {1, L"Software and options selected for installation", L"Install", L"&Install"},
        {2, L"Software and options selected for update", L"Update", L"&Update"},
        {4, L"Software and options selected for repair", L"Repair", L"&Repair"},
        {5, L"Software and options selected for uninstallation.", L"Uninstall", L"&Uninstall"},
    };
    Choose(L"FRESH1");
    Discovered(L"FRESH1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode == 2) AddAnOption(L"FRESH1");
        Page fresh;
        table[1].page = &fresh;
        Open(c.mode);
        HWND p = fresh.GetSafeHwnd();
        EXPECT_EQ(windowText(getDlgItem(p, Page::kHeading)), c.heading);
        EXPECT_EQ(windowText(getDlgItem(p, Page::kInstruction)),
                  std::wstring(L"Review the summary of your selections. Click Back to make "
                               L"changes. Otherwise, click ") +
                      c.operation + L" to proceed.");
        EXPECT_EQ(windowText(Frame(M::kNext)), c.next);
        End();
    }
}

TEST_F(SummaryTest, AReportThatCannotBeWrittenIsToldAndNoOlderOneIsShown) {
    Choose(L"FRESH1");
    Discovered(L"FRESH1");
    Open();
    ASSERT_EQ(webUrl(Browser()), Page::ReportPath());

    // Something else now holds the report's name.
    Back();
    fs::remove(Report());
    fs::create_directories(Report() / "in-the-way");
    h.expectBox(L"The report " + Page::ReportPath() + L" could not be written.", IDOK);
    Next();
    EXPECT_EQ(h.pendingExpectations(), 0u);
    EXPECT_EQ(webUrl(Browser()), L"about:blank");
    EXPECT_TRUE(fs::exists(Plan(L"FRESH1")));
    EXPECT_TRUE(Enabled(M::kNext));

    // Once it can be written again, the browser shows it.
    Back();
    fs::remove_all(Report());
    Next();
    EXPECT_EQ(webUrl(Browser()), Page::ReportPath());
    EXPECT_TRUE(fs::exists(Report()));
}
