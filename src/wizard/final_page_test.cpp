/*
 * Runs the final page in a real two-page wizard on a simulated computer named MASTER. A test first
 * fills the repository (solution, mode, hosts, status), then moves to the page, because the page
 * reads these values on the way in. Boxes and dialogs are announced to the harness before the
 * click that opens them. Results are read from the windows, the boxes seen, the recorded restart
 * requests and the page's list of viewers. FinishByCase covers the texts and Finish through a
 * table; the other tests cover the passed page, a refused restart and open log viewers.
 */
#include "wizard/final_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/messages.h"
#include "platform/registry.h"
#include "platform/sim/state.h"
#include "platform/ui/controls.h"
#include "repository/solution.h"
#include "wizard/page_fixture_testing.h"

namespace {

using namespace plat::ui;
namespace fs = std::filesystem;
using Page = CDlgFinalAndLocalReboot;
using Dlg = CInstSkinnedMainDlg;

// Options matter for the progress mark: in mode 1 a solution with options lights step 7, one
// without lights step 6.
constexpr const wchar_t* kVolumeManager = L"zelt.soln.vod.server";  // reboot, options
constexpr const wchar_t* kHA = L"zelt.soln.zizod.server";           // reboot, options, instructions
constexpr const wchar_t* kConsole = L"zelt.soln.dm.gui";            // no reboot, no options

// The page before the final page.
class PlainPage : public CInstChildDialog {
public:
    PlainPage() : CInstChildDialog(16020, nullptr, nullptr) {}
};

// The final page at the end of a table after a plain page, on MASTER (the local computer).
class FinalTest : public wizardtest::PageTest {
protected:
    // The wizard is ended before the fixture goes, as it works on the pages and the table that are
    // members here. ViewerTest calls End() before this one does, so End() has to bear a second
    // call.
    void TearDown() override {
        End();
        PageTest::TearDown();
    }
    // A failed assertion leaves just this helper, not the test that called it.
    void Select(const wchar_t* solution) {
        DbKey* key = repo_.getKey(std::wstring(L"Solutions\\") + solution);
        ASSERT_NE(key, nullptr);
        key->setIntProperty(L"Selected", 1);
    }
    // OverAllInstallStatus of Hosts\<host>.
    void HostStatus(const std::wstring& host, int value) {
        // A stored 1 is a success, for which the page's GetHostInstallStatus gives 0. The cases
        // below treat 0, 2 and a missing key alike as failed.
        repo_.addKey(L"Hosts\\" + host)->setIntProperty(L"OverAllInstallStatus", value);
    }
    // Runs the wizard and moves to the final page.
    void ToFinalPage() {
        // Solution, mode and hosts have to be set before this call: the page reads its mode and
        // titles in Pass and its hosts when its window is made.
        Run(table_);
        Next();
    }
    bool OnPage() {
        // finished() is asked first, so that the sequence is not touched once the wizard has
        // ended.
        return !h.finished() && Sequence().Current() && Sequence().Current()->page == &page_;
    }
    HWND Item(int id) { return getDlgItem(page_.GetSafeHwnd(), id); }
    // Restart requests are recorded in the simulated computer's folder rather than carried out, so
    // tests can count them.
    std::vector<plat::PowerRequest> Requests() {
        return plat::powerRequests(sim_.root() / "nodes" / "MASTER");
    }
    // Writes the value from which MiscButton gets its folder; without it Misc returns before
    // opening the dialog.
    void SetLogPath(const std::wstring& folder) {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                       plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0u);
        const std::string data = plat::regStringData(folder);
        ASSERT_EQ(plat::RegSetValueEx(key, L"LogPath", plat::REG_SZ, data.data(),
                                      std::uint32_t(data.size())),
                  0u);
        plat::RegCloseKey(key);
    }

    PlainPage before_;
    Page page_;
    // Position 975 ties the rows together: Next on the plain page leads there, and Next on the
    // final page leads to EndPosition, which ends the wizard. The empty row closes the table.
    DlgSequenceEntry table_[3] = {{BeginPosition, &before_, 975, 0, nullptr},
                                  {975, &page_, EndPosition, BeginPosition, nullptr},
                                  {}};
};

// Which question Finish is expected to bring; at most one box appears in each case.
enum class Ask { None, Reboot, Failed };

// One run of the page: the first fields set up the repository, the later ones say what must be
// seen before and after Finish.
struct FinishCase {
    const char* name;
    int mode;
    const wchar_t* solution;
    // Compared with MASTER by the page; another name leaves the local computer out of the run.
    const wchar_t* host;  // the host of UserInput
    int status;           // OverAllInstallStatus of Hosts\MASTER, -1: no key
    bool rebootText;
    const wchar_t* operation;
    Ask ask;
    // The button pressed in the question box; not used when ask is None.
    int answer;
    bool ends;  // Finish ends the wizard
    std::size_t restarts;
    // The one progress mark lit, which is first + 1 in OnShowWindow.
    int activeStep;
    bool instructions;  // 4494 shown
};

class FinishByCase : public FinalTest, public ::testing::WithParamInterface<FinishCase> {};

// Checks the page and the frame as first shown, then presses Finish and checks the question, the
// end of the wizard and the restart requests.
TEST_P(FinishByCase, FinishTextQuestionAndReboot) {
    const FinishCase& c = GetParam();
    Select(c.solution);
    ui().setInstallMode(c.mode);
    // The page takes its list of installing hosts from here, while the status set next belongs to
    // MASTER whatever this host is.
    ui().addHost(c.host, L"WORKGROUP", false);
    if (c.status >= 0) HostStatus(L"MASTER", c.status);
    ToFinalPage();
    ASSERT_TRUE(OnPage());

    EXPECT_EQ(windowText(Item(Page::kFinishText)),
              FormatResourceMessage(c.rebootText ? 0x40010101 : 0x40010102, c.operation));
    // The expected title comes from the selected solution itself, so the test does not depend on
    // its wording.
    const std::wstring title =
        asSolution(repo_.getKey(std::wstring(L"Solutions\\") + c.solution)).getDisplayTitle();
    EXPECT_EQ(windowText(Item(Page::kThankYou)), FormatResourceMessage(0x40010133, title));
    // Read back from the control, which shows that SetBoldFont's font really reached it.
    LOGFONT font;
    ASSERT_TRUE(getFont(fontOf(Item(Page::kThankYou)), font));
    EXPECT_EQ(font.weight, 700);
    EXPECT_FALSE(isWindowVisible(Item(Page::kNews)));
    EXPECT_FALSE(isWindowVisible(Item(Page::kRebootNote)));  // there is no after-reboot note
    EXPECT_EQ(isWindowVisible(Item(Page::kInstructions)), c.instructions);
    if (c.instructions) {
        EXPECT_NE(windowText(Item(Page::kInstructions)), L"");
    }

    // The frame: Cancel hidden, Back shown, Finish, View log files, the progress marks.
    EXPECT_FALSE(isWindowVisible(Frame(Dlg::kCancel)));
    EXPECT_TRUE(isWindowVisible(Frame(Dlg::kBack)));
    EXPECT_TRUE(isWindowEnabled(Frame(Dlg::kBack)));
    EXPECT_EQ(windowText(Frame(Dlg::kNext)), L"&Finish");
    EXPECT_EQ(windowText(Frame(Dlg::kMisc)), L"View log files");
    EXPECT_EQ(Dialog().SkinButtonObject(Dlg::kMisc)->GetURL(), L"View log files");
    EXPECT_EQ(Dialog().SkinButtonObject(Dlg::kNext)->GetURL(), L"&Finish");
    EXPECT_TRUE(isWindowVisible(Frame(Dlg::kMisc)));
    // All eight marks are looked at, so one left lit by mistake fails the case as well as a
    // missing one.
    for (int step = 1; step <= 8; ++step)
        EXPECT_EQ(isWindowVisible(Frame(Dlg::CurrentMarkId(step))), step == c.activeStep) << step;

    // The answer has to be waiting before Next(), because the box opens while that click is
    // handled.
    if (c.ask == Ask::Reboot) {
        h.expectBox(FormatResourceMessage(0x400100BD), c.answer);
    } else if (c.ask == Ask::Failed) {
        const bool uninstall = c.mode == 5;
        h.expectBox(FormatResourceMessage(0x4001015B, uninstall ? L"uninstall" : L"install",
                                          uninstall ? L"Uninstall Report" : L"Install Report"),
                    c.answer);
    }
    Next();
    EXPECT_EQ(h.boxesSeen().size(), c.ask == Ask::None ? 0u : 1u);
    if (!h.boxesSeen().empty()) {
        EXPECT_EQ(h.boxesSeen()[0].caption, FormatResourceMessage(0x4001009A));
        EXPECT_EQ(h.boxesSeen()[0].type & MB_ICONMASK, UINT(MB_ICONQUESTION));
    }
    // Only a cancelled failure question keeps the wizard open; a declined reboot still ends it.
    EXPECT_EQ(h.finished(), c.ends);
    EXPECT_EQ(OnPage(), !c.ends);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), c.restarts);
    if (c.restarts) {
        EXPECT_EQ(requests[0].action, L"restart");
        EXPECT_TRUE(requests[0].force);
    }
}

// The step values follow the mode and the options. kVolumeManager has options: in mode 1 or 5
// first is 6 and step 7 is lit, but mode 2 ignores them and lights 6. kHA in mode 4 lights 5, and
// kConsole, without options, 6. "master" in RebootNo also shows that host names match regardless
// of case. kHA has instructions for mode 1 and none for mode 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishByCase,
    ::testing::Values(FinishCase{"RebootYes", 1, kVolumeManager, L"MASTER", 1, true,
                                 L"installation", Ask::Reboot, IDYES, true, 1, 7, false},
                      FinishCase{"RebootNo", 1, kVolumeManager, L"master", 1, true, L"installation",
                                 Ask::Reboot, IDNO, true, 0, 7, false},
                      // The local computer not among the hosts: no reboot, in any mode but 2.
                      FinishCase{"LocalNotInstalling", 1, kVolumeManager, L"FRESH1", 1, false,
                                 L"installation", Ask::None, 0, true, 0, 7, false},
                      FinishCase{"MaintenanceAlwaysReboots", 2, kVolumeManager, L"FRESH1", 1, true,
                                 L"installation", Ask::Reboot, IDYES, true, 1, 6, false},
                      FinishCase{"NoRebootRequired", 1, kConsole, L"MASTER", 1, false,
                                 L"installation", Ask::None, 0, true, 0, 6, false},
                      FinishCase{"RepairWithInstructions", 4, kHA, L"MASTER", 1, true,
                                 L"installation", Ask::Reboot, IDNO, true, 0, 5, false},
                      FinishCase{"InstallWithInstructions", 1, kHA, L"MASTER", 1, true,
                                 L"installation", Ask::Reboot, IDNO, true, 0, 7, true},
                      // Failed on the local computer: the report question instead; Cancel stays.
                      FinishCase{"FailedInstallCancel", 1, kVolumeManager, L"MASTER", 0, false,
                                 L"installation", Ask::Failed, IDCANCEL, false, 0, 7, false},
                      FinishCase{"NoHostKeyCountsAsFailed", 1, kVolumeManager, L"MASTER", -1, false,
                                 L"installation", Ask::Failed, IDOK, true, 0, 7, false},
                      FinishCase{"FailedUninstallOk", 5, kVolumeManager, L"MASTER", 2, false,
                                 L"uninstall", Ask::Failed, IDOK, true, 0, 7, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pass returns true in mode 8, so one Next goes from the plain page straight to the end. The null
// window handle shows that the final page was never created.
TEST_F(FinalTest, UpdateServiceModePassesThePageAndFinishes) {
    Select(kVolumeManager);
    ui().setInstallMode(8);
    Run(table_);
    Next();  // on the page before: the final page is passed and the wizard ends
    EXPECT_TRUE(h.finished());
    EXPECT_EQ(page_.GetSafeHwnd(), nullptr);
}

// Two boxes are expected in this order: the question, answered Yes, then the system's error text.
// ValidateData returns 0 even so, hence a finished wizard and no recorded request.
TEST_F(FinalTest, AFailingRebootRequestIsShownAndTheWizardEnds) {
    // The current user may not restart MASTER.
    std::ofstream(sim_.root() / "nodes" / "MASTER" / "security.conf")
        << "[privilege]\nname = SeShutdownPrivilege\nholders = Nobody\n";
    Select(kVolumeManager);
    ui().addHost(L"MASTER", L"WORKGROUP", false);
    HostStatus(L"MASTER", 1);
    ToFinalPage();
    h.expectBox(FormatResourceMessage(0x400100BD), IDYES);
    h.expectBox(L"Not all privileges or groups referenced are assigned to the caller.", IDOK);
    Next();
    ASSERT_EQ(h.boxesSeen().size(), 2u);
    EXPECT_EQ(h.boxesSeen()[1].type & MB_ICONMASK, UINT(MB_ICONERROR));
    EXPECT_TRUE(h.finished());
    EXPECT_TRUE(Requests().empty());
}

// For tests that start real viewer processes. The set-up leaves Finish no reason to ask anything,
// so a box that appears can only come from the viewers.
class ViewerTest : public FinalTest {
protected:
    void TearDown() override {
        End();
        // None outlives a failed test; one that ended needs no kill.
        for (auto& viewer : page_.Viewers()) (void)viewer.kill(0);
        FinalTest::TearDown();
    }
    void SetUp() override {
        FinalTest::SetUp();
        // The viewer is found in the program folder, as on a media.
        for (const char* file : {"notepad", "plat.so"})
            fs::create_symlink(wizardtest::mediaPath() / file, programDir_ / file);
        Select(kConsole);  // no reboot question
        ui().addHost(L"MASTER", L"WORKGROUP", false);
        HostStatus(L"MASTER", 1);
    }
    // The answer of a user who picks this file and confirms the dialog.
    static CommonDialogAnswer Chosen(const std::wstring& path) {
        CommonDialogAnswer answer;
        answer.ok = true;
        answer.path = path;
        return answer;
    }
};

// The folder name has a blank on purpose: the path must reach the viewer as one quoted argument.
TEST_F(ViewerTest, FinishWaitsForTheOpenViewers) {
    const fs::path logs = sim_.root() / "nodes" / "MASTER" / "drives" / "C" / "My Logs";
    fs::create_directories(logs);
    std::ofstream(logs / "MirelTrace.log") << "trace\r\n";
    SetLogPath(L"C:\\My Logs");
    ToFinalPage();

    const std::wstring log = L"C:\\My Logs\\MirelTrace.log";
    // Two answers are queued, one for each click on Misc; both name the same file, and each click
    // still starts a viewer of its own.
    h.expectDialog(CommonDialogRequest::Kind::OpenFile, Chosen(log));
    h.expectDialog(CommonDialogRequest::Kind::OpenFile, Chosen(log));
    h.click(Frame(Dlg::kMisc));
    h.click(Frame(Dlg::kMisc));
    ASSERT_EQ(h.dialogsSeen().size(), 2u);
    const CommonDialogRequest asked = h.dialogsSeen()[0];
    EXPECT_EQ(asked.initialPath, log);
    EXPECT_EQ(asked.filter, L"Log Files (*.log)|*.log|All Files (*.*)|*.*||");
    EXPECT_EQ(asked.defaultExt, L"log");
    EXPECT_EQ(asked.owner, page_.GetSafeHwnd());
    ASSERT_EQ(page_.Viewers().size(), 2u);
    for (auto& viewer : page_.Viewers()) EXPECT_TRUE(viewer.running());

    // One viewer closed, the other still open: Finish asks to close it and the wizard stays.
    h.onGui([&] { EXPECT_EQ(page_.Viewers()[0].kill(0), 0u); });
    h.expectBox(FormatResourceMessage(0x4001019C), IDOK);
    Next();
    EXPECT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_TRUE(OnPage());
    // This works because the ended viewer came first in the list. Had the second one ended
    // instead, CanExitProgram would have stopped at the first, still running, and kept both.
    EXPECT_EQ(page_.Viewers().size(), 1u);  // the ended one is let go

    // Index 0 is now the viewer started second, since the first was erased.
    h.onGui([&] { EXPECT_EQ(page_.Viewers()[0].kill(0), 0u); });
    Next();
    EXPECT_TRUE(h.finished());
}

// No LogPath is written here, so MiscButton gives up before its dialog. As no viewer is kept, the
// following Finish ends the wizard at once.
TEST_F(ViewerTest, WithoutALogFolderMiscDoesNothing) {
    ToFinalPage();
    h.click(Frame(Dlg::kMisc));
    EXPECT_TRUE(h.dialogsSeen().empty());
    EXPECT_TRUE(page_.Viewers().empty());
    Next();
    EXPECT_TRUE(h.finished());
}

}  // namespace
