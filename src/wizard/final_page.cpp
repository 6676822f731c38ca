/*
 * Runs the wizard's last page, from the texts it shows to what Finish does. Pass reads the titles
 * and the install mode; OnInitDialog then finds out whether the local computer takes part and
 * fills in the texts, so Pass has to come first. OnShowWindow dresses the frame's shared buttons
 * and progress marks for this page. RebootDue combines the mode with the local computer's part in
 * the run, and both the finish text and ValidateData rely on it, so that what the page announces
 * matches what Finish asks. Viewers started by MiscButton stay in m_Viewers, which CanExitProgram
 * checks before Finish may go on.
 */
#include "wizard/final_page.h"

#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "frame/background_util.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/repository.h"
#include "repository/user_input.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

// The last two are not texts for the page: isLocalComputerInstalling returns them as its error
// codes.
constexpr std::uint32_t kMsgThankYou = 0x40010133, kMsgUninstall = 0x40010107,
                        kMsgInstallation = 0x40010132, kMsgFinishReboot = 0x40010101,
                        kMsgFinish = 0x40010102, kMsgRebootNote = 0xC0010156,
                        kMsgViewLogs = 0x40010186, kMsgCloseViewers = 0x4001019C,
                        kMsgRebootQuestion = 0x400100BD, kMsgFailedQuestion = 0x4001015B,
                        kMsgInstall = 0x40010106, kMsgUninstallReport = 0x40060010,
                        kMsgInstallReport = 0x4006000F, kMsgProductTitle = 0x4001009A,
                        kBadRepository = 0xC003000B, kNoDomains = 0x400100A8;
constexpr std::uint32_t kStrFinish = 1724;
// The open-file dialog's flags: hide read-only, overwrite prompt, path must exist.
constexpr std::uint32_t kOpenFlags = 0x4 | 0x2 | 0x800;

std::wstring productTitle() { return FormatResourceMessage(kMsgProductTitle); }

}  // namespace

CDlgFinalAndLocalReboot::CDlgFinalAndLocalReboot(CInstMainDlg* owner)
    : CInstChildDialog(kTemplate, owner, nullptr) {}

// The page owns the bold font that SetBoldFont made and frees it here.
CDlgFinalAndLocalReboot::~CDlgFinalAndLocalReboot() {
    if (m_BoldFont) deleteObject(m_BoldFont);
}

// Null when there is no owner or the owner is not a skinned dialog, so callers must check the
// result.
CInstSkinnedMainDlg* CDlgFinalAndLocalReboot::Frame() const {
    return dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
}

void CDlgFinalAndLocalReboot::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kThankYou, m_stcThankYou);
    DDX_Control(dx, kFinishText, m_stcFinish);
    DDX_Control(dx, kRebootNote, m_stcRebootNote);
    DDX_Control(dx, kInstructions, m_stcInstructions);
    DDX_Control(dx, kNews, m_chkNews);
}

// Refreshes what the later steps read. Mode 8 makes the sequence skip this page, and then no
// window is created for it.
bool CDlgFinalAndLocalReboot::Pass() {
    TRACE_SCOPE(L"CDlgFinalAndLocalReboot::Pass");
    m_nInstallMode = 1;
    CGUIUtil util;
    util.GetDisplayTitles(m_Title, m_SubTitle);
    int mode = 1;
    // A failed read counts as mode 1, whatever the call left in the variable.
    m_nInstallMode = util.GetInstallMode(mode) == 0 ? mode : 1;
    return m_nInstallMode == 8;
}

// Says nothing about success: both callers also ask for the local computer's install status. With
// a solution that requires a reboot and only FRESH1 as host, mode 2 gives true on MASTER and mode
// 1 gives false.
bool CDlgFinalAndLocalReboot::RebootDue() const {
    return MirelDb && MirelDb->isRebootRequired() && (m_nInstallMode == 2 || m_bLocalInstalling);
}

bool CDlgFinalAndLocalReboot::OnInitDialog() {
    TRACE_SCOPE(L"CDlgFinalAndLocalReboot::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    UpdateData(false);
    std::wstring domain;
    // Names that cannot be read leave the template texts.
    if (CGUIUtil().GetLocalSystemName(domain, m_ComputerName) != 0) return true;

    m_bLocalInstalling = false;
    // If the hosts cannot be read, the computer counts as installing, so a reboot that a solution
    // requires is still offered.
    if (isLocalComputerInstalling(m_ComputerName, m_bLocalInstalling) != 0)
        m_bLocalInstalling = true;

    setWindowText(m_stcThankYou, FormatResourceMessage(kMsgThankYou, m_Title));
    SetBoldFont(m_stcThankYou);

    // Mode 5 alone is worded as an uninstall; maintenance and repair runs also read
    // "installation".
    const std::wstring operation =
        FormatResourceMessage(m_nInstallMode == 5 ? kMsgUninstall : kMsgInstallation);
    showWindow(m_chkNews, SW_HIDE);

    // ValidateData makes the same two tests before it asks about the reboot. Change them together,
    // or the text promises something Finish does not do.
    const bool reboot = RebootDue() && CGUIUtil().GetHostInstallStatus(m_ComputerName) == 0;
    setWindowText(m_stcFinish,
                  FormatResourceMessage(reboot ? kMsgFinishReboot : kMsgFinish, operation));

    // The note read here only decides whether the control shows; its text is the fixed message
    // kMsgRebootNote.
    std::wstring note;
    if (MirelDb) MirelDb->getPostRebootNote(note);
    if (note.empty()) {
        showWindow(m_stcRebootNote, SW_HIDE);
    } else {
        setWindowText(m_stcRebootNote, FormatResourceMessage(kMsgRebootNote));
        showWindow(m_stcRebootNote, SW_SHOW);
    }

    // Hidden first, so that a mode or solution without instructions leaves no template text
    // behind.
    showWindow(m_stcInstructions, SW_HIDE);
    const std::wstring instructions =
        MirelDb ? MirelDb->getPostInstallInstructions(m_nInstallMode) : std::wstring();
    if (!instructions.empty()) {
        setWindowText(m_stcInstructions, instructions);
        showWindow(m_stcInstructions, SW_SHOW);
    }
    return true;
}

// Showing and hiding are caught here because the frame's buttons have to follow the page's
// visibility; this message does not go on to the base class.
bool CDlgFinalAndLocalReboot::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void CDlgFinalAndLocalReboot::OnShowWindow(bool show) {
    CInstSkinnedMainDlg* frame = Frame();
    if (!frame) return;
    // The buttons belong to the frame, not to this page. On leaving, only Misc is taken back; the
    // other changes made below stay in the frame.
    if (!show) {
        frame->ShowButton(CInstSkinnedMainDlg::kMisc, false);
        frame->EnableButton(CInstSkinnedMainDlg::kMisc, false);
        return;
    }
    frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, m_SubTitle);
    frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
    const std::wstring viewLogs = FormatResourceMessage(kMsgViewLogs);
    frame->SetControlText(CInstSkinnedMainDlg::kMisc, viewLogs);
    frame->SetButtonLink(CInstSkinnedMainDlg::kMisc, viewLogs);
    frame->ShowButton(CInstSkinnedMainDlg::kCancel, false);
    frame->ShowButton(CInstSkinnedMainDlg::kBack, true);
    frame->EnableButton(CInstSkinnedMainDlg::kBack, true);
    frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kNext, kStrFinish, 1);
    frame->SetButtonLinkById(CInstSkinnedMainDlg::kNext, kStrFinish);
    frame->EnableButton(CInstSkinnedMainDlg::kNext, true);
    // The mark to light is first + 1, as the number of steps before this page varies. Mode 4 gives
    // 5, whatever the options; mode 2, or a run without solution options, gives 6; other modes
    // with options give 7. In that last case steps 6 and 8 are cleared around it, and 1 to 3 as
    // well.
    int first = 5;
    if (m_nInstallMode == 4)
        first = 4;
    else if (m_nInstallMode != 2 && MirelDb && MirelDb->hasSolutionOptions())
        first = 6;
    frame->SetProgressStep(first, false, false);
    frame->SetProgressStep(first + 1, true, false);
    frame->SetProgressStep(first + 2, false, false);
    for (int step = 1; step <= 3; ++step) frame->SetProgressStep(step, false, false);
    frame->ShowButton(CInstSkinnedMainDlg::kMisc, true);
    frame->EnableButton(CInstSkinnedMainDlg::kMisc, true);
    UpdateData(true);
}

bool CDlgFinalAndLocalReboot::OnCommand(int id, int code) {
    // The news check box does nothing (it is always hidden).
    return id == kNews && code == BN_CLICKED;
}

// Without a log folder, or when the user cancels the dialog, nothing is started and nothing is
// shown; the failures are just logged.
void CDlgFinalAndLocalReboot::MiscButton() {
    TRACE_SCOPE(L"CDlgFinalAndLocalReboot::MiscButton");
    std::wstring folder;
    if (std::uint32_t rc = GetConsoleHostLogFileLocation(folder)) {
        MIREL_LOG(kDbgInfo, L"No log folder in the registry (%u).\n", rc);
        return;
    }
    CommonDialogRequest request;
    request.kind = CommonDialogRequest::Kind::OpenFile;
    request.owner = m_hWnd;
    request.filter = kLogFilter;
    request.defaultExt = L"log";
    // The dialog opens on the trace log, but the user may choose another file, and that choice is
    // what the viewer gets.
    request.initialPath = folder + L"\\" + kTraceLog;
    request.flags = kOpenFlags;
    CommonDialogAnswer answer;
    if (!getOpenFileName(request, answer) || !answer.ok) return;

    // The path quoted, so a folder with blanks stays one argument.
    const std::wstring commandLine = std::wstring(kViewer) + L" \"" + answer.path + L"\"";
    plat::Process viewer;
    if (std::uint32_t rc = viewer.start(commandLine)) {
        MIREL_LOG(kDbgInfo, L"Can not open the log file. [%u]\n", rc);
        return;
    }
    // Kept because CanExitProgram looks at this list alone: a viewer left out of it would not hold
    // back Finish.
    m_Viewers.push_back(std::move(viewer));
}

// Stops at the first viewer still running, so ended ones behind it stay for a later call. With
// ended, running, ended, the first is erased and the other two remain.
bool CDlgFinalAndLocalReboot::CanExitProgram() {
    TRACE_SCOPE(L"CDlgFinalAndLocalReboot::CanExitProgram");
    auto it = m_Viewers.begin();
    while (it != m_Viewers.end()) {
        if (it->exitCode() == plat::Process::kStillRunning) {
            MIREL_LOG(kDbgInfo, L"Process [%d] still active, can not exit program.\n", it->pid());
            return false;
        }
        it = m_Viewers.erase(it);  // ended: looked at only once
    }
    return true;
}

// Returns 0 to let the wizard go on and 1 to stay on the page. Codes other than the two tested,
// such as Back, pass without any check.
int CDlgFinalAndLocalReboot::ValidateData(int code) {
    TRACE_SCOPE(L"CDlgFinalAndLocalReboot::ValidateData");
    if (code != kButtonNext && code != 3668) return 0;
    // Comes before the reboot question, so that no restart is requested while a log is still open
    // in a viewer.
    if (!CanExitProgram()) {
        messageBox(m_hWnd, FormatResourceMessage(kMsgCloseViewers), productTitle(), MB_OK);
        return 1;
    }
    if (!RebootDue()) return 0;
    if (CGUIUtil().GetHostInstallStatus(m_ComputerName) == 0) {
        if (messageBox(m_hWnd, FormatResourceMessage(kMsgRebootQuestion), productTitle(),
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
            return 0;
        zrNode local;
        // A refused restart does not hold the user here: after the error box the wizard ends as it
        // does after a restart.
        if (int rc = local.RebootSystem()) {
            // Said, not swallowed: the user would otherwise believe the computer restarts.
            MIREL_LOG(kDbgError, L"RebootSystem failed with [%0x].\n", rc);
            messageBox(m_hWnd, FormatErrorMessage(std::uint32_t(rc)), productTitle(),
                       MB_OK | MB_ICONERROR);
        }
        return 0;
    }
    // Reached when a reboot would be due but the local computer's status is not a success. No
    // restart is requested on this path; Cancel keeps the page so the user can go back to the
    // report.
    const bool uninstall = m_nInstallMode == 5;
    const std::wstring question = FormatResourceMessage(
        kMsgFailedQuestion, FormatResourceMessage(uninstall ? kMsgUninstall : kMsgInstall),
        FormatResourceMessage(uninstall ? kMsgUninstallReport : kMsgInstallReport));
    if (messageBox(m_hWnd, question, productTitle(), MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL)
        return 1;
    return 0;
}

int CDlgFinalAndLocalReboot::isLocalComputerInstalling(const std::wstring& computer,
                                                       bool& installing) {
    TRACE_SCOPE(L"CDlgFinalAndLocalReboot::isLocalComputerInstalling");
    installing = false;
    DbKey* ui = MirelDb ? MirelDb->getKey(L"UserInput") : nullptr;
    if (!ui) {
        installing = true;
        return int(kBadRepository);
    }
    auto userInput = asUserInput(ui);
    std::vector<std::wstring> domains;
    if (userInput.getDomains(domains) != 0) {
        installing = true;
        return int(kNoDomains);
    }
    // A domain whose hosts cannot be read is skipped and the result is still 0. The break leaves
    // just the inner loop, which does no harm because nothing resets the flag to false.
    for (const std::wstring& domain : domains) {
        std::vector<std::wstring> hosts;
        if (userInput.getHostsInDomain(domain, hosts) != 0) {
            MIREL_LOG(kDbgInfo, L"getHostsInDomain failed for [%s].\n", domain.c_str());
            continue;
        }
        for (const std::wstring& host : hosts) {
            // Case is ignored: a host entered as "master" matches the computer MASTER.
            if (plat::iequals(host, computer)) {
                installing = true;
                break;
            }
        }
    }
    return 0;
}

// Copies the control's present font and changes only the weight. The page holds a single bold
// font, so this serves one control at a time. The font is read before the old one is deleted,
// since the control may be using that very font.
void CDlgFinalAndLocalReboot::SetBoldFont(HWND control) {
    LOGFONT font;
    if (!control || !getFont(fontOf(control), font)) return;
    font.weight = 700;
    if (m_BoldFont) deleteObject(m_BoldFont);
    m_BoldFont = createFontIndirect(font);
    setFont(control, m_BoldFont);
}

HBRUSH CDlgFinalAndLocalReboot::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    // With high contrast on, the base class's brush stands, so the user's own colours are kept.
    if (IsHighContrastOn()) return brush;
    const HWND ours[] = {m_stcThankYou, m_stcFinish, m_stcRebootNote, m_chkNews, m_stcInstructions};
    bool own = false;
    // The null test keeps a control that was not bound yet from matching a null handle.
    for (HWND c : ours) own = own || (c && c == control);
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && own)) {
        // Transparent text and a hollow brush let the skin behind the page show through. A stock
        // brush needs no deleting.
        setBkMode(dc, TRANSPARENT);
        return reinterpret_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}
