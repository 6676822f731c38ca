// The update-service page with CLUS1 as the local computer, whose update service holds the HA
// solution's registration: what the page reads and stores, and the update program's start.
#include "wizard/freshline_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/sim/context.h"
#include "platform/sim/state.h"
#include "platform/ui/controls.h"
#include "platform/update_service.h"
#include "wizard/page_fixture_testing.h"

using namespace plat::ui;
using M = CInstSkinnedMainDlg;

namespace {

constexpr const wchar_t* kHaSolution = L"zelt.soln.zizod.server";
constexpr const wchar_t* kHaGuid = L"{72A47B71-80B8-4F20-BE5C-4B5196E64150}";

class FreshlineTest : public wizardtest::PageTest {
protected:
    void MakeDomain() override {
        PageTest::MakeDomain();
        sim_.currentNode(L"CLUS1");
    }
    void SetUp() override {
        PageTest::SetUp();
        ui().setInstallMode(8);
        repo_.getSolution(kHaSolution)->setIntProperty(L"Selected", 1);
        // The update program's stand-in is staged with the media, not in the test's program
        // folder.
        ::setenv(plat::kEnvStandInDirs, MIREL_TEST_MEDIA_DIR, 1);
    }
    void TearDown() override {
        PageTest::TearDown();
        ::unsetenv(plat::kEnvStandInDirs);
    }
    void Show() {
        Run(table);
        ASSERT_TRUE(isWindowVisible(page.GetSafeHwnd()));
    }
    HWND Item(int id) { return getDlgItem(page.GetSafeHwnd(), id); }
    bool Checked(int id) { return buttonCheck(Item(id)) == BST_CHECKED; }
    // The HA solution's property on CLUS1, as the update service keeps it.
    std::wstring Property(const std::wstring& name) {
        for (const auto& r : plat::updateRegistrations(sim_.root() / "nodes" / "CLUS1"))
            if (r.id == kHaGuid)
                for (const auto& [n, v] : r.properties)
                    if (n == name) return v;
        return L"(none)";
    }
    void SetProperty(const wchar_t* name, const wchar_t* value) {
        ASSERT_EQ(page.SetFreshlineProductProperty(name, value, kHaGuid), 0);
    }

    CDlgFreshline page;
    DlgSequenceEntry table[2] = {{BeginPosition, &page, EndPosition, 0, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

}  // namespace

TEST_F(FreshlineTest, PassedUnlessTheUpdateServiceWasChosen) {
    for (int mode : {1, 2, 4, 5, 8}) {
        ui().setInstallMode(mode);
        EXPECT_EQ(page.Pass(), mode != 8) << mode;
    }
}

// The sample registration: On and Express; Next reads "&Finish".
TEST_F(FreshlineTest, ShowsTheStoredSettings) {
    Show();
    EXPECT_TRUE(Checked(page.kOn));
    EXPECT_TRUE(Checked(page.kExpress));
    EXPECT_FALSE(Checked(page.kInteractive));
    EXPECT_TRUE(isWindowEnabled(Item(page.kExpress)));
    EXPECT_FALSE(Checked(page.kCheckNow));
    EXPECT_EQ(windowText(Frame(M::kNext)), L"&Finish");
    EXPECT_EQ(tooltipTextFor(Frame(M::kNext)), L"&Finish");
    EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));
}

// What the service holds is read exactly; Off disables the mode choices whatever the mode.
TEST_F(FreshlineTest, ReadsOffForAnythingButYesAndInteractiveForAnythingButSilent) {
    SetProperty(L"AUTOFRESHLINE", L"yes");
    Show();
    EXPECT_TRUE(Checked(page.kOff));
    EXPECT_TRUE(Checked(page.kExpress));
    EXPECT_FALSE(isWindowEnabled(Item(page.kExpress)));
    EXPECT_FALSE(isWindowEnabled(Item(page.kInteractive)));
    SetProperty(L"AUTOFRESHLINETYPE", L"silent");
    EXPECT_EQ(page.GetUpdateMode(), 0);
    SetProperty(L"AUTOFRESHLINE", L"YES");
    EXPECT_TRUE(page.AutoFreshlineIsEnabled());
}

TEST_F(FreshlineTest, AFailingServiceReadsOffAndInteractive) {
    std::ofstream(sim_.root() / "nodes" / "CLUS1" / "node.conf", std::ios::app)
        << "\n[faults]\nupdate_service = 1\n";
    Show();
    EXPECT_TRUE(Checked(page.kOff));
    EXPECT_TRUE(Checked(page.kInteractive));
}

TEST_F(FreshlineTest, BackStoresTheSettingsToo) {
    Show();
    h.click(Item(page.kInteractive));
    h.click(Item(page.kOff));
    EXPECT_FALSE(isWindowEnabled(Item(page.kInteractive)));
    // Clicks store nothing.
    EXPECT_EQ(Property(L"AUTOFRESHLINE"), L"YES");
    EXPECT_EQ(page.ValidateData(12), 0);
    EXPECT_EQ(Property(L"AUTOFRESHLINE"), L"NO");
    EXPECT_EQ(Property(L"AUTOFRESHLINETYPE"), L"NOISY");
    h.click(Item(page.kOn));
    h.click(Item(page.kExpress));
    EXPECT_EQ(page.ValidateData(1), 0);
    EXPECT_EQ(Property(L"AUTOFRESHLINE"), L"YES");
    EXPECT_EQ(Property(L"AUTOFRESHLINETYPE"), L"SILENT");
}

// The check box asks first: No keeps the page with the settings stored, Yes starts FrlAll on
// the local computer and moves on.
TEST_F(FreshlineTest, TheCheckBoxAsksAndYesStartsTheUpdateProgram) {
    Show();
    h.click(Item(page.kCheckNow));
    h.click(Item(page.kOff));
    h.expectBox(L"Close program and check for latest update?", IDNO);
    Next();
    EXPECT_TRUE(isWindowVisible(page.GetSafeHwnd()));
    EXPECT_EQ(Property(L"AUTOFRESHLINE"), L"NO");
    const auto runs = [&] { return plat::updateProgramRuns(sim_.root() / "nodes" / "CLUS1"); };
    EXPECT_TRUE(runs().empty());

    h.expectBox(L"Close program and check for latest update?", IDYES);
    Next();
    ASSERT_EQ(h.boxesSeen().size(), 2u);
    EXPECT_EQ(h.boxesSeen()[1].type, UINT(MB_YESNO | MB_ICONQUESTION));
    // The program runs on without the wizard waiting for it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runs().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].node, L"CLUS1");
    EXPECT_EQ(runs()[0].arguments, L"");
}

// Without a selected solution nothing is read or written.
TEST_F(FreshlineTest, NothingWithoutASelectedSolution) {
    repo_.getSolution(kHaSolution)->setIntProperty(L"Selected", 0);
    EXPECT_FALSE(page.AutoFreshlineIsEnabled());
    EXPECT_EQ(page.GetUpdateMode(), 0);
    page.EnableAutoFreshline(false);
    EXPECT_EQ(Property(L"AUTOFRESHLINE"), L"YES");
}
