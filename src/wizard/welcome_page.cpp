/*
 * Fills the welcome page when its dialog is created and adjusts the main dialog around it whenever
 * the page is shown or hidden. OnInitDialog binds the controls, reads the install mode and keeps
 * the title and subtitle; OnMessage turns WM_SHOWWINDOW into OnShowWindow, which puts the kept
 * subtitle into the banner, so initialisation has to come before the first show. Work on the main
 * dialog goes through Frame() and is skipped when that yields null.
 */
#include "wizard/welcome_page.h"

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/resource.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "repository/repository.h"
#include "wizard/gui_util.h"
#include "wizard/product_links.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kMsgWelcome = 0x400100F9, kMsgGuide = 0x4001011C,
                        kMsgInstalling = 0x400100FA, kMsgUninstalling = 0x400100FB,
                        kMsgPrerequisites = 0x4001011D, kMsgExitApps = 0x4001011E,
                        kMsgCheckerTitle = 0xC00A0005, kMsgCopyright = 0x400101B3;
constexpr std::uint32_t kStrAbout = 1587, kStrNext = 92, kStrBack = 93, kStrCancel = 94;

}  // namespace

InstallWelcome::InstallWelcome(CInstMainDlg* owner) : CInstChildDialog(kTemplate, owner, nullptr) {}

// The page owns both handles. Either is still null when the dialog was never initialised, and the
// bitmap's also in high contrast. Two controls can show m_Icon, but it is one handle and is
// destroyed once.
InstallWelcome::~InstallWelcome() {
    if (m_Background) deleteObject(m_Background);
    if (m_Icon) destroyIcon(m_Icon);
}

CInstSkinnedMainDlg* InstallWelcome::Frame() const {
    return dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
}

void InstallWelcome::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kBackground, m_stcBackground);
    DDX_Control(dx, kGreeting, m_stcGreeting);
    DDX_Control(dx, kGuide, m_stcGuide);
    DDX_Control(dx, kPrereqTitle, m_stcPrereqTitle);
    DDX_Control(dx, kExitApps, m_stcExitApps);
    DDX_Control(dx, kOtherPrereqs, m_stcOtherPrereqs);
    DDX_Control(dx, kExitAppsIcon, m_stcExitAppsIcon);
    DDX_Control(dx, kSpareIcon, m_stcSpareIcon);
    DDX_Control(dx, kOSIcon, m_stcOSIcon);
    DDX_Control(dx, kOSPrereqs, m_stcOSPrereqs);
}

bool InstallWelcome::OnInitDialog() {
    TRACE_SCOPE(L"InstallWelcome::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    UpdateData(false);

    // The high contrast test comes first, so in that setting the bitmap is not even loaded and
    // m_Background stays null.
    if (!IsHighContrastOn() &&
        plat::loadBitmapResource(LoadFrameResources(), kBackgroundBitmap, m_Background) == 0)
        setControlImage(m_stcBackground, IMAGE_BITMAP, m_Background);

    if (CInstSkinnedMainDlg* frame = Frame()) {
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kMisc, kStrAbout, 0);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kBack, kStrBack, 0);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kNext, kStrNext, 1);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kCancel, kStrCancel, 0);
        frame->SetButtonLinkById(CInstSkinnedMainDlg::kBack, kStrBack);
        frame->SetButtonLinkById(CInstSkinnedMainDlg::kNext, kStrNext);
        frame->SetButtonLinkById(CInstSkinnedMainDlg::kCancel, kStrCancel);
        frame->LinkButton(2).SetURL(kCompatibilityListURL);  // m_HyperLink3
        std::wstring support;
        // Without a repository the text stays empty and the link is set to an empty URL.
        if (MirelDb) MirelDb->getSupportURL(support);
        frame->LinkButton(1).SetURL(support);  // m_HyperLink2
    }

    CGUIUtil util;
    int mode = 1;
    // The call takes mode by reference, so 1 is set again after a failure instead of relying on
    // the value from before the call.
    if (util.GetInstallMode(mode) != 0) {
        MIREL_LOG(kDbgInfo, L"GetInstallMode() failed, set default value to fresh install.\n");
        mode = 1;
    }
    // Mode 9 takes its title from a message instead of the selected solution and has no subtitle,
    // which leaves the first banner line empty on show.
    if (mode == 9) {
        m_Title = FormatResourceMessage(kMsgCheckerTitle);
        m_SubTitle.clear();
    } else {
        util.GetDisplayTitles(m_Title, m_SubTitle);
        MIREL_LOG(kDbgInfo, L"Solution title=[%s], subTitle=[%s]\n", m_Title.c_str(),
                  m_SubTitle.c_str());
    }

    if (plat::loadIconResource(LoadLanguageResources(), kPrereqIcon, m_Icon) == 0)
        setControlImage(m_stcExitAppsIcon, IMAGE_ICON, m_Icon);

    // Only mode 5 reads as uninstalling; any other, 9 included, gets the installing verb.
    const std::wstring verb = FormatResourceMessage(mode == 5 ? kMsgUninstalling : kMsgInstalling);
    setWindowText(m_stcOtherPrereqs, L"");
    setWindowText(m_stcGreeting, FormatResourceMessage(kMsgWelcome, m_Title));
    setWindowText(m_stcGuide, FormatResourceMessage(kMsgGuide, verb, m_Title));
    setWindowText(m_stcPrereqTitle, FormatResourceMessage(kMsgPrerequisites));
    setWindowText(m_stcExitApps, FormatResourceMessage(kMsgExitApps));

    std::wstring osText;
    // In mode 1 the icon depends on the text: without prerequisites the control stays empty but
    // enabled. Other modes disable it, and osText is then still empty when written below, which
    // clears the text control.
    if (mode == 1) {
        util.GetPreReqOSText(osText);
        if (!osText.empty() && m_Icon) setControlImage(m_stcOSIcon, IMAGE_ICON, m_Icon);
    } else {
        enableWindow(m_stcOSIcon, false);
    }
    setWindowText(m_stcOSPrereqs, osText);

    BringDialogToForeground(m_hWnd);
    return true;
}

bool InstallWelcome::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;  // the dialog's default handling goes on
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void InstallWelcome::OnShowWindow(bool show) {
    CInstSkinnedMainDlg* frame = Frame();
    if (!frame) return;
    if (show) {
        frame->SetProgressStep(1, true, false);
        for (int step = 2; step <= 6; ++step) frame->SetProgressStep(step, false, false);
        UpdateData(false);
        frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, m_SubTitle);
        frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
        frame->ShowButton(CInstSkinnedMainDlg::kMisc, true);
        frame->EnableButton(CInstSkinnedMainDlg::kMisc, true);
        frame->EnableButton(CInstSkinnedMainDlg::kNext, true);
        // Back and Misc swap places: Back is hidden and Misc visible while this page shows, and
        // hiding the page reverses both, so the following page finds Back visible again.
        frame->ShowButton(CInstSkinnedMainDlg::kBack, false);
    } else {
        frame->ShowButton(CInstSkinnedMainDlg::kBack, true);
        frame->ShowButton(CInstSkinnedMainDlg::kMisc, false);
    }
}

void InstallWelcome::MiscButton() {
    const HWND main = GetMainWindow();
    messageBox(m_hWnd, FormatResourceMessage(kMsgCopyright), main ? getWindowText(main) : L"",
               MB_OK | MB_ICONINFORMATION);
}

// The base class runs first, so its brush serves whatever is not overridden. The dialog itself and
// the statics 4464 to 4469 and 4480 to 4482 get a hollow brush, so what lies behind them shows
// through; the picture control, 1075, is outside both ranges and keeps the base brush.
HBRUSH InstallWelcome::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    const int id = control ? getDlgCtrlID(control) : 0;
    const bool ours =
        (id >= kGreeting && id <= kOSPrereqs) || (id >= kExitAppsIcon && id <= kOSIcon);
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && ours)) {
        setBkMode(dc, TRANSPARENT);
        return reinterpret_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}

// The base class sets up the frame first. The caption is then written on every show, because
// OnInitDialog puts another text on Misc and other pages may change the label in between.
void InstallWelcomeStart::OnShowWindow(bool show) {
    InstallWelcome::OnShowWindow(show);
    CInstSkinnedMainDlg* frame = Frame();
    if (!show || !frame) return;
    std::wstring caption;
    LoadResourceString(kCopyrightString, caption);
    frame->SetControlText(CInstSkinnedMainDlg::kMisc, caption);
    frame->SetButtonLinkById(CInstSkinnedMainDlg::kMisc, kCopyrightString);
    UpdateData(false);
}

void BringDialogToForeground(HWND window) {
    if (!window) return;
    constexpr std::uint32_t kMaximized = 0x01000000;  // WS_MAXIMIZE
    // SW_RESTORE would shrink a maximised window back to its normal size, so that style is tested
    // first.
    if (!(getStyle(window) & kMaximized)) showWindow(window, SW_RESTORE);
    // One input queue per thread here: the foreground window's thread needs no attaching.
    setForegroundWindow(window);
    // Asks again only if the first request did not take effect.
    if (getForegroundWindow() != window) setForegroundWindow(window);
}
