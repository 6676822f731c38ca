// The pages' utility queries over the sample domain, and the page fixture itself: a table of
// pages shown in the skinned window and walked with the frame's buttons.
#include "wizard/gui_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "frame/inst_dialog.h"
#include "platform/library.h"
#include "wizard/page_fixture_testing.h"

namespace {

using namespace plat::ui;

class GuiUtilTest : public wizardtest::PageTest {};

TEST_F(GuiUtilTest, LocalSystemNameIsCutAtTheFirstDot) {
    std::wstring domain = L"old", computer = L"old";
    EXPECT_EQ(CGUIUtil().GetLocalSystemName(domain, computer), 0);
    EXPECT_EQ(domain, L"CORP");
    EXPECT_EQ(computer, L"MASTER");
}

// Without the workstation's answer the local domain comes from the directory (its DNS name, cut
// at the first dot); without a controller either it stays empty, the computer's name does not.
TEST_F(GuiUtilTest, LocalSystemNameFromTheDirectoryOrWithoutADomain) {
    nodeConf(L"MASTER", "fault.workstation_down = 1");
    const auto dc = sim_.root() / "nodes" / "DC1" / "node.conf";
    std::stringstream text;
    text << std::ifstream(dc).rdbuf();
    const std::string online = text.str();
    std::ofstream(dc, std::ios::trunc)
        << std::regex_replace(online, std::regex("\nonline = 1"), "\nonline = 0");
    std::wstring domain = L"old", computer;
    EXPECT_EQ(CGUIUtil().GetLocalSystemName(domain, computer), 0);
    EXPECT_EQ(domain, L"");
    EXPECT_EQ(computer, L"MASTER");

    std::ofstream(dc, std::ios::trunc) << online;
    EXPECT_EQ(CGUIUtil().GetLocalSystemName(domain, computer), 0);
    EXPECT_EQ(domain, L"corp");
    EXPECT_EQ(computer, L"MASTER");
}

// The language folder beside the installer library, by the product key's InstallerLanguage.
TEST_F(GuiUtilTest, CurrentLanguagePathBesideTheInstallerLibrary) {
    std::wstring folder = L"old";
    EXPECT_EQ(CGUIUtil().GetCurrentLanguagePath(folder), 15);  // not loaded as conductor.dll
    EXPECT_EQ(folder, L"");

    const auto media = sim_.root() / "nodes" / "MASTER" / "drives" / "C" / "Media";
    std::filesystem::create_directories(media);
    std::filesystem::copy_file(wizardtest::mediaPath() / "conductor.so", media / "conductor.so");
    plat::HMODULE conductor = nullptr;
    ASSERT_EQ(plat::loadLibrary(L"C:\\Media\\conductor.dll", conductor), 0u);
    const struct {
        const wchar_t* value;
        bool asNumber;
        const wchar_t* folder;
    } cases[] = {
        {nullptr, false, L"C:\\Media\\enu"},
        {L"1033", false, L"C:\\Media\\enu"},
        {L"1041", false, L"C:\\Media\\jpn"},
        {L"1041", true, L"C:\\Media\\enu"},
        {L"7", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.value ? c.value : L"(none)"));
        wizardtest::InstallerLanguage(c.value, c.asNumber);
        folder = L"old";
        EXPECT_EQ(CGUIUtil().GetCurrentLanguagePath(folder), 0);
        EXPECT_EQ(folder, c.folder);
    }
    plat::freeLibrary(conductor);
}

TEST_F(GuiUtilTest, InstallModeFromUserInputOrOne) {
    int mode = 0;
    ui().setInstallMode(5);
    EXPECT_EQ(CGUIUtil().GetInstallMode(mode), 0);
    EXPECT_EQ(mode, 5);
    std::unique_ptr<DbKey> gone(repo_.getKey(L"UserInput"));
    repo_.removeChild(gone.get());
    mode = 7;
    EXPECT_EQ(CGUIUtil().GetInstallMode(mode), 0);
    EXPECT_EQ(mode, 1);
}

TEST_F(GuiUtilTest, DisplayTitlesOfTheFirstSelectedSolution) {
    std::wstring title = L"x", sub = L"y";
    EXPECT_NE(CGUIUtil().GetDisplayTitles(title, sub), 0);  // nothing selected
    EXPECT_EQ(title, L"");
    EXPECT_EQ(sub, L"");

    std::vector<DbKey*> all = repo_.getSolutions(3);
    ASSERT_FALSE(all.empty());
    all.front()->setIntProperty(L"Selected", 1);
    std::wstring wantTitle, wantSub;
    all.front()->getStringProperty(L"DisplayTitle", wantTitle);
    all.front()->getStringProperty(L"DisplaySubTitle", wantSub);
    ASSERT_FALSE(wantTitle.empty());
    EXPECT_EQ(CGUIUtil().GetDisplayTitles(title, sub), wantSub.empty() ? 10 : 0);
    EXPECT_EQ(title, wantTitle);
    EXPECT_EQ(sub, wantSub);
}

// The fixture: pages of a table in the page area, Next and Back moving between them.
class PlainPage : public CInstChildDialog {
public:
    PlainPage() : CInstChildDialog(13041, nullptr, nullptr) {}
};

TEST_F(GuiUtilTest, FixtureWalksATableWithNextAndBack) {
    PlainPage a, b;
    DlgSequenceEntry table[] = {{BeginPosition, &a, 200, 0, nullptr},
                                {200, &b, EndPosition, BeginPosition, nullptr},
                                {0, nullptr, 0, 0, nullptr}};
    Run(table);
    ASSERT_NE(a.GetSafeHwnd(), nullptr);
    RECT r;
    getRelativeRect(a.GetSafeHwnd(), r);
    EXPECT_EQ(r, Dialog().PageArea());
    EXPECT_TRUE(isWindowVisible(a.GetSafeHwnd()));
    Next();
    EXPECT_FALSE(isWindowVisible(a.GetSafeHwnd()));
    EXPECT_TRUE(isWindowVisible(b.GetSafeHwnd()));
    EXPECT_EQ(Sequence().Current()->page, &b);
    Back();
    EXPECT_TRUE(isWindowVisible(a.GetSafeHwnd()));
    EXPECT_EQ(End(), 2);
}

}  // namespace
