#include "wizard/welcome_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/messages.h"
#include "platform/ui/controls.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/product_links.h"

namespace {

using namespace plat::ui;

constexpr const wchar_t* kVolumeManager = L"zelt.soln.vod.server";
constexpr const wchar_t* kConsole = L"zelt.soln.dm.gui";  // no prerequisites of mode 1

class WelcomeTest : public wizardtest::PageTest {
protected:
    void Select(const wchar_t* solution) {
        ASSERT_NE(repo_.getKey(std::wstring(L"Solutions\\") + solution), nullptr);
        repo_.getKey(std::wstring(L"Solutions\\") + solution)->setIntProperty(L"Selected", 1);
    }
    std::wstring PageText(int id) { return windowText(getDlgItem(page_.GetSafeHwnd(), id)); }
    HWND PageItem(int id) { return getDlgItem(page_.GetSafeHwnd(), id); }
    void RunWelcome() {
        table_[0] = {BeginPosition, &page_, EndPosition, 0, nullptr};
        Run(table_);
    }

    InstallWelcomeStart page_;
    DlgSequenceEntry table_[2] = {};
};

// osIcon and osIconEnabled are separate since mode 1 without prerequisites shows no icon yet keeps
// the control enabled, while modes 5 and 9 disable it.
struct ModeCase {
    const char* name;
    int mode;
    const wchar_t* solution;
    const wchar_t* title;  // the greeting's title
    const wchar_t* verb;
    bool osText;  // 4469 holds the prerequisite text
    bool osIcon;  // 4482 shows the icon
    bool osIconEnabled;
    const wchar_t* banner;
};

class WelcomeByMode : public WelcomeTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(WelcomeByMode, TitlesPrerequisitesAndIcons) {
    const ModeCase& c = GetParam();
    Select(c.solution);
    ui().setInstallMode(c.mode);
    RunWelcome();

    EXPECT_EQ(PageText(InstallWelcome::kGreeting), FormatResourceMessage(0x400100F9, c.title));
    EXPECT_EQ(PageText(InstallWelcome::kGuide), FormatResourceMessage(0x4001011C, c.verb, c.title));
    EXPECT_EQ(PageText(InstallWelcome::kPrereqTitle), L"Prerequisites:");
    EXPECT_EQ(PageText(InstallWelcome::kExitApps), L"Exit all running applications");
    EXPECT_EQ(PageText(InstallWelcome::kOtherPrereqs), L"");
    // The sample solution's operating systems: a line of its own, not the one above again.
    EXPECT_EQ(PageText(InstallWelcome::kOSPrereqs),
              c.osText ? FormatResourceMessage(0x400101E2) + L"\n\n" : L"");
    EXPECT_NE(controlImage(PageItem(InstallWelcome::kExitAppsIcon)), nullptr);
    EXPECT_EQ(controlImage(PageItem(InstallWelcome::kOSIcon)) != nullptr, c.osIcon);
    EXPECT_EQ(isWindowEnabled(PageItem(InstallWelcome::kOSIcon)), c.osIconEnabled);
    EXPECT_EQ(controlImage(PageItem(InstallWelcome::kSpareIcon)), nullptr);
    EXPECT_NE(controlImage(PageItem(InstallWelcome::kBackground)), nullptr);

    EXPECT_EQ(windowText(Frame(CInstSkinnedMainDlg::kSkinBanner1)), c.banner);
    EXPECT_EQ(windowText(Frame(CInstSkinnedMainDlg::kSkinBanner2)), L"");
    EXPECT_FALSE(isWindowVisible(Frame(CInstSkinnedMainDlg::kBack)));
    EXPECT_TRUE(isWindowEnabled(Frame(CInstSkinnedMainDlg::kNext)));

    // The links: the compatibility list and the selected solution's support site; the buttons'
    // tooltips.
    EXPECT_EQ(Dialog().LinkButton(2).GetURL(), kCompatibilityListURL);
    EXPECT_EQ(Dialog().LinkButton(1).GetURL(), L"http://support.calvory.example/mirel");
    EXPECT_EQ(Dialog().SkinButtonObject(CInstSkinnedMainDlg::kNext)->GetURL(), L"&Next");
    EXPECT_EQ(Dialog().SkinButtonObject(CInstSkinnedMainDlg::kBack)->GetURL(), L"&Back");
    EXPECT_EQ(Dialog().SkinButtonObject(CInstSkinnedMainDlg::kCancel)->GetURL(), L"&Cancel");
}

// Install and Uninstall share solution, title and banner, so they differ only by what mode 5
// changes: the verb, the prerequisite text and the icon. ConfigurationCheck selects the volume
// manager too, yet expects the checker's title and an empty banner, as mode 9 passes over the
// solution's titles.
INSTANTIATE_TEST_SUITE_P(
    Modes, WelcomeByMode,
    ::testing::Values(
        ModeCase{"Install", 1, kVolumeManager, L"Mirel Volume Manager", L"installing", true, true,
                 true, L"Volume management for Windows servers"},
        // Empty prerequisites: an empty control and no icon.
        ModeCase{"InstallWithoutPrerequisites", 1, kConsole, L"Mirel Administration Console",
                 L"installing", false, false, true, L"Client tools for managing Mirel servers"},
        ModeCase{"Uninstall", 5, kVolumeManager, L"Mirel Volume Manager", L"uninstalling", false,
                 false, false, L"Volume management for Windows servers"},
        ModeCase{"ConfigurationCheck", 9, kVolumeManager, L"Calvory Configuration Checker",
                 L"installing", false, false, false, L""}),
    [](const auto& info) { return std::string(info.param.name); });

// A page after the welcome page, so the test can leave it and come back.
class PlainPage : public CInstChildDialog {
public:
    PlainPage() : CInstChildDialog(13078, nullptr, nullptr) {}
};

TEST_F(WelcomeTest, MiscReadsCopyrightOnEveryShowAndOpensTheNotice) {
    PlainPage after;
    // Next from the first row leads to position 100, and Back from there returns to BeginPosition,
    // which gives the welcome page a hide and a second show.
    DlgSequenceEntry table[] = {{BeginPosition, &page_, 100, 0, nullptr},
                                {100, &after, EndPosition, BeginPosition, nullptr},
                                {}};
    Run(table);
    // The notice takes its caption from GetMainWindow, so the main window is registered for the
    // caption check below. It is cleared again before End, so that no handle of the finished
    // dialog stays behind.
    h.onGui([&] { SetMainWindow(Main()); });
    const HWND misc = Frame(CInstSkinnedMainDlg::kMisc);
    EXPECT_EQ(windowText(misc), L"Copy&right");  // not "About", which initialisation set
    EXPECT_EQ(Dialog().SkinButtonObject(CInstSkinnedMainDlg::kMisc)->GetURL(), L"Copy&right");
    EXPECT_TRUE(isWindowVisible(misc));
    EXPECT_TRUE(isWindowEnabled(misc));

    // The answer is arranged before the click, because the box is modal.
    h.expectBox(L"Copyright", IDOK);
    h.click(misc);
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].text, FormatResourceMessage(0x400101B3));
    EXPECT_EQ(h.boxesSeen()[0].caption, windowText(Main()));
    EXPECT_EQ(h.boxesSeen()[0].owner, page_.GetSafeHwnd());
    EXPECT_EQ(h.boxesSeen()[0].type, UINT(MB_OK | MB_ICONINFORMATION));

    Next();
    EXPECT_FALSE(isWindowVisible(misc));
    EXPECT_TRUE(isWindowVisible(Frame(CInstSkinnedMainDlg::kBack)));
    // Plays the part of a later page that relabels Misc; only a caption written on each show, not
    // just the first, passes the check after Back.
    h.onGui([&] { Dialog().SetControlText(CInstSkinnedMainDlg::kMisc, L"About"); });
    Back();
    EXPECT_EQ(windowText(misc), L"Copy&right");
    EXPECT_TRUE(isWindowVisible(misc));
    EXPECT_FALSE(isWindowVisible(Frame(CInstSkinnedMainDlg::kBack)));
    h.onGui([] { SetMainWindow(nullptr); });
    End();
}

TEST_F(WelcomeTest, HighContrastLeavesTheBackgroundEmptyAndStaticsTransparent) {
    // Appended, so the settings already in the file remain, and written before RunWelcome because
    // OnInitDialog asks for high contrast. The leading line break keeps the setting on a line of
    // its own.
    std::ofstream(sim_.root() / "sim.conf", std::ios::app) << "\nhigh_contrast = 1\n";
    Select(kVolumeManager);
    RunWelcome();
    EXPECT_EQ(controlImage(PageItem(InstallWelcome::kBackground)), nullptr);
    // The greeting, 4464, is the lowest id of the page's own statics; OnCtlColor answers for it
    // with transparent mode and a hollow brush, which is reported here as no brush.
    const ControlColors colors = controlColors(PageItem(InstallWelcome::kGreeting));
    ASSERT_TRUE(colors.known);
    EXPECT_EQ(colors.backgroundMode, TRANSPARENT);
    EXPECT_FALSE(colors.brush);
}

}  // namespace
