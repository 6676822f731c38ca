// The finish summary page in the skinned wizard: its heading by install mode, the frame's buttons
// while it shows and after, the report written to the host program's folder and shown, and no
// report without the repository's Report.
#include "wizard/finish_summary_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/keyconverter.h"
#include "platform/ui/controls.h"
#include "repository/report.h"
#include "wizard/validation_testing.h"

namespace {

using namespace plat::ui;
using Page = CMirelFinishSummary;
using M = CInstSkinnedMainDlg;
namespace fs = std::filesystem;

class FinishSummaryTest : public wizardtest::ChosenNodesTest {
protected:
    void Open(int mode = 1) {
        ui().setInstallMode(mode);
        Run(table);
        Next();
        ASSERT_EQ(Sequence().Current()->page, table[1].page);
    }
    // The report the progress page leaves in the repository.
    void MakeReport() {
        auto* report = new MirelReport();
        ASSERT_EQ(report->generatePreOpReport(), 0);
        ASSERT_TRUE(repo_.addChild(report));
    }
    fs::path ReportFile() { return programDir_ / "mirelReport.htm"; }
    std::string ReportBytes() {
        std::stringstream bytes;
        bytes << std::ifstream(ReportFile(), std::ios::binary).rdbuf();
        return bytes.str();
    }

    wizardtest::OtherPage before{13053}, after{13042};
    Page page;
    DlgSequenceEntry table[4] = {{BeginPosition, &before, 900, 0, nullptr},
                                 {900, &page, 950, BeginPosition, nullptr},
                                 {950, &after, EndPosition, 900, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

}  // namespace

TEST_F(FinishSummaryTest, HeadingByInstallMode) {
    Choose(L"FRESH1");
    MakeReport();
    struct Case {
        int mode;
        const wchar_t* heading;
    } cases[] = {{1, L"Install Summary"},
                 {2, L"Update Summary"},
                 {4, L"Repair Summary"},
                 {5, L"Uninstall Summary"},
                 {9, L"Install Summary"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode == 2) AddAnOption(L"FRESH1");
        Page fresh;
        table[1].page = &fresh;
        Open(c.mode);
        EXPECT_EQ(windowText(getDlgItem(fresh.GetSafeHwnd(), Page::kHeading)), c.heading);
        End();
    }
}

TEST_F(FinishSummaryTest, ShowsTheReportFromTheProgramFolderWithPrintAndNoWayBack) {
    Choose(L"FRESH1");
    MakeReport();
    std::ofstream(ReportFile()) << "an older report";
    Open();
    // Written over the older one, as UTF-16 after its byte-order mark, and shown.
    const std::string bytes = ReportBytes();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(bytes.find("an older report"), std::string::npos);
    EXPECT_EQ(webUrl(page.Browser().GetSafeHwnd()), programFolder() + L"\\mirelReport.htm");
    EXPECT_TRUE(isWindowVisible(page.Browser().GetSafeHwnd()));

    EXPECT_FALSE(isWindowEnabled(Frame(M::kBack)));
    EXPECT_FALSE(isWindowEnabled(Frame(M::kCancel)));
    EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));
    EXPECT_TRUE(isWindowVisible(Frame(M::kMisc)));
    EXPECT_EQ(windowText(Frame(M::kMisc)), L"&Print");

    h.expectDialog(CommonDialogRequest::Kind::Print, CommonDialogAnswer{true, L"", 1});
    h.click(Frame(M::kMisc));
    ASSERT_EQ(h.dialogsSeen().size(), 1u);
    EXPECT_EQ(h.dialogsSeen()[0].footer, L" ");

    // Print and the report belong to this page only.
    Next();
    ASSERT_EQ(Sequence().Current()->page, &after);
    EXPECT_FALSE(isWindowVisible(Frame(M::kMisc)));
    EXPECT_FALSE(isWindowVisible(page.Browser().GetSafeHwnd()));
}

TEST_F(FinishSummaryTest, NoReportKeyGivesNoFileAndNoBrowser) {
    Choose(L"FRESH1");
    Open();
    EXPECT_FALSE(fs::exists(ReportFile()));
    EXPECT_EQ(page.Browser().GetSafeHwnd(), nullptr);
    EXPECT_EQ(windowText(getDlgItem(page.GetSafeHwnd(), Page::kHeading)), L"Install Summary");
    // Nothing to print.
    h.click(Frame(M::kMisc));
    EXPECT_TRUE(h.dialogsSeen().empty());
}
