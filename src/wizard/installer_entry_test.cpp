// The installer entry over a copy of the sample domain and the staged media: the table of each
// install mode, the early returns, and a wizard run ended by Cancel.
#include "wizard/installer_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/inst_skinned_main_dlg.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/page_tables.h"
#include "wizard/welcome_page.h"

namespace {

using wizardtest::PageTest;

// The first page a table shows.
CInstChildDialog* FirstPage(DlgSequenceEntry* table) {
    for (DlgSequenceEntry* e = table; e->page; ++e)
        if (e->position == BeginPosition) return e->page;
    return nullptr;
}

TEST(PageTables, EachInstallModeGetsItsTableAndFrameStyle) {
    struct Case {
        int mode;
        bool options;
        DlgSequenceEntry* table;
        int style;
    };
    const Case cases[] = {
        {1, true, InstallSequenceTable(), 1},     {1, false, InstallSequenceTable(), 5},
        {9, false, InstallSequenceTable(), 5},    {0, false, InstallSequenceTable(), 5},
        {4, true, InstallSequenceTable(), 1},     {8, false, InstallSequenceTable(), 5},
        {2, true, MaintenanceSequenceTable(), 2}, {2, false, MaintenanceSequenceTable(), 3},
        {5, true, UninstallSequenceTable(), 1},   {5, false, UninstallSequenceTable(), 5},
    };
    for (const Case& c : cases) {
        PageSequence s = PageSequenceForMode(c.mode, c.options);
        EXPECT_EQ(s.table, c.table) << c.mode;
        EXPECT_EQ(s.frameStyle, c.style) << c.mode << c.options;
    }
    // Every table: one first page, every Next and Back target present, the last row's Next ends
    // the wizard, and no page object shared between tables.
    std::vector<CInstChildDialog*> seen;
    for (DlgSequenceEntry* table :
         {InstallSequenceTable(), MaintenanceSequenceTable(), UninstallSequenceTable()}) {
        ASSERT_NE(FirstPage(table), nullptr);
        int rows = 0, ends = 0;
        for (DlgSequenceEntry* e = table; e->page; ++e, ++rows) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), e->page), 0);
            seen.push_back(e->page);
            if (e->next == EndPosition) ++ends;
            for (int target : {e->next, e->previous}) {
                if (target == EndPosition || target == 0) continue;
                bool found = false;
                for (DlgSequenceEntry* f = table; f->page; ++f) found |= f->position == target;
                EXPECT_TRUE(found) << target;
            }
        }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(table[rows - 1].next, EndPosition);
    }
}

// The entry as Setup calls it, on the harness's GUI thread, with the staged language modules in
// the program folder.
class EntryTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The common application data folder the run's log folder goes below.
        std::filesystem::create_directories(sim_.root() / "nodes" / "MASTER" / "drives" / "C" /
                                            "ProgramData");
        for (const char* lang : {"enu", "jpn"})
            std::filesystem::copy(wizardtest::mediaPath() / lang, programDir_ / lang,
                                  std::filesystem::copy_options::recursive);
    }
    void Start(const std::wstring& commandLine) {
        line_ = commandLine;
        h.start([this] { return StartMirelSequence(0, line_.c_str()); });
    }
    std::wstring line_;
};

TEST_F(EntryTest, WithoutTheInstallModeNoWindowIsShownAndTheStatusComesBack) {
    Start(L"SOLUTION=1 RELEASE=Installer");
    EXPECT_EQ(h.join(), static_cast<int>(0xC0030017u));
}

TEST_F(EntryTest, CancelAnsweredYesEndsTheWizardWithItsResult) {
    Start(L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer");
    ASSERT_TRUE(h.waitIdle());
    plat::ui::HWND main = h.find(CInstSkinnedMainDlg::kCancel);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(plat::ui::windowText(plat::ui::getAncestorRoot(main)), L"Mirel");
    // The first page of the install table (the welcome page) is up.
    EXPECT_TRUE(h.visible(InstallWelcome::kGreeting));
    h.expectBox(L"Are you sure you want to cancel Mirel installation?", plat::ui::IDYES);
    h.click(CInstSkinnedMainDlg::kCancel);
    EXPECT_EQ(h.join(), 2);
    // The repository holds the run's start time.
    std::wstring start;
    EXPECT_EQ(repo_.getStringProperty(L"StartTime", start), 0u);
    EXPECT_FALSE(start.empty());
}

}  // namespace
