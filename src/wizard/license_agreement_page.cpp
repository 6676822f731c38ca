/*
 * Runs the wizard page that shows the licence agreement in an embedded browser and lets the user
 * go on only after accepting it. OnInitDialog fills the controls, starts the browser on the file
 * for the language and checks decline. The check state of the two radio buttons is the only record
 * of the choice: Choose writes it, ValidateData and OnShowWindow read it. The main dialog's
 * buttons are shared with the other pages, so OnShowWindow sets them up when the page shows and
 * takes Misc away when it hides.
 */
#include "wizard/license_agreement_page.h"

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kAcceptText = 0x40010023, kDeclineText = 0x40010025,
                        kHeaderText = 0x40010024, kSubHeaderText = 0x40010158;
constexpr std::uint32_t kPrintString = 3604, kBackString = 93;
constexpr int kJapanese = 0x411;

}  // namespace

CDlgLicenseAgreement::CDlgLicenseAgreement(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList) {}

// These six overrides ignore their arguments and return a fixed 0 or false.
int CDlgLicenseAgreement::PreProcessButton(int) { return 0; }
bool CDlgLicenseAgreement::Pass() { return false; }
int CDlgLicenseAgreement::SetInstallerHandle(plat::MSIHANDLE) { return 0; }
int CDlgLicenseAgreement::OnBroadcast(std::intptr_t) { return 0; }
int CDlgLicenseAgreement::SetParamTable(CCmdLineParams*) { return 0; }
int CDlgLicenseAgreement::OnParamsProcessed(CCmdLineParams*) { return 0; }

bool CDlgLicenseAgreement::OnInitDialog() {
    CInstChildDialog::OnInitDialog();
    m_stcHeader = GetDlgItem(kHeader);
    m_stcSubHeader = GetDlgItem(kSubHeader);
    m_radAccept = GetDlgItem(kAccept);
    m_radDecline = GetDlgItem(kDecline);
    LoadLicenseRTF();
    setWindowText(m_radAccept, FormatResourceMessage(kAcceptText));
    setWindowText(m_radDecline, FormatResourceMessage(kDeclineText));
    setWindowText(m_stcHeader, FormatResourceMessage(kHeaderText));
    setWindowText(m_stcSubHeader, FormatResourceMessage(kSubHeaderText));
    // The marks are set directly and not through Choose, so the main dialog's Next button is left
    // alone until OnShowWindow reads them.
    setButtonCheck(m_radDecline, BST_CHECKED);
    setButtonCheck(m_radAccept, BST_UNCHECKED);
    return true;
}

void CDlgLicenseAgreement::GetProcessDirectory(std::wstring& folder) {
    TRACE_SCOPE(L"GetProcessDirectory");
    // The running program's folder (the host program's, not this library's).
    folder = plat::programFolder();
    if (folder.size() > 260) folder.resize(260);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
}

void CDlgLicenseAgreement::LoadLicenseRTF() {
    TRACE_SCOPE(L"LoadLicenseRTF");
    std::wstring path;
    GetProcessDirectory(path);
    MIREL_LOG(kDbgInfo, L"Process directory is: %s\n", path);
    int language = 0;
    CGUIUtil().MirelGetClientGUILangId(language);
    MIREL_LOG(kDbgInfo, L"Selected locale is %d.\n", language);
    // Only 1041 (0x411) selects jpn. Any other number, 0 included, selects enu, so an unknown
    // language is no error.
    path += language == kJapanese ? L"\\jpn\\LICENSE.HTM" : L"\\enu\\LICENSE.HTM";
    MIREL_LOG(kDbgInfo, L"Reading license aggrement from %s\n", path);
    // A missing file is not looked for: the browser shows what it finds at the path.
    m_Browser.Create(kBrowserFrame, this, path, 1);
}

// Changes Next and both radio buttons together so that they cannot disagree. Without a main dialog
// only the Next part is skipped.
void CDlgLicenseAgreement::Choose(bool accept) {
    if (m_pMainDlg) m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, accept);
    setButtonCheck(m_radAccept, accept ? BST_CHECKED : BST_UNCHECKED);
    setButtonCheck(m_radDecline, accept ? BST_UNCHECKED : BST_CHECKED);
}

bool CDlgLicenseAgreement::OnCommand(int id, int code) {
    if (code != BN_CLICKED || (id != kAccept && id != kDecline)) return false;
    Choose(id == kAccept);
    return true;
}

void CDlgLicenseAgreement::MiscButton() {
    TRACE_SCOPE(L"MiscButton");
    m_Browser.Print(1, L"", L" ");
}

// Backs up the disabled Next button by checking the choice itself. Before the window and its
// controls exist there is no choice to read, and the answer is 0.
int CDlgLicenseAgreement::ValidateData(int code) {
    if (!m_hWnd || !m_radDecline) return 0;
    if (code == 1 && buttonCheck(m_radDecline) == BST_CHECKED) return 1;
    return 0;
}

HBRUSH CDlgLicenseAgreement::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    // Radio buttons also ask for their colours with WM_CTLCOLORSTATIC, so one test covers the
    // choices and the headings.
    const bool ours = control == m_radAccept || control == m_radDecline || control == m_stcHeader ||
                      control == m_stcSubHeader;
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && ours)) {
        // The two go together: an opaque text mode or a solid brush would paint a box behind the
        // text. A stock brush needs no deleting.
        setBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}

bool CDlgLicenseAgreement::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void CDlgLicenseAgreement::OnShowWindow(bool shown) {
    // With no main dialog, or one of another kind, the cast gives null and nothing below runs, not
    // even showing or hiding the browser.
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!main) return;
    using M = CInstSkinnedMainDlg;
    if (!shown) {
        // Misc belongs to the main dialog, so it would stay visible on the next page if it were
        // not taken away here.
        main->ShowButton(M::kMisc, false);
        main->EnableButton(M::kMisc, false);
        m_Browser.ShowWindow(CZrWebBrowser::kHide);
        return;
    }
    main->SetControlTextFromSettings(M::kBack, kBackString, 0);
    main->SetButtonLinkById(M::kBack, kBackString);
    main->SetControlTextById(M::kMisc, kPrintString);
    main->SetButtonLinkById(M::kMisc, kPrintString);
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    MIREL_LOG(kDbgInfo, L"Solution title=[%s], subTitle=[%s]\n", title, subTitle);
    main->SetControlText(M::kSkinBanner1, subTitle);
    main->SetControlText(M::kSkinBanner2, L"");
    main->SetProgressStep(1, false, false);
    main->SetProgressStep(2, true, false);
    for (int step = 3; step <= 6; ++step) main->SetProgressStep(step, false, false);
    main->ShowButton(M::kMisc, true);
    main->EnableButton(M::kMisc, true);
    // The radio buttons keep their state while the page is hidden, so coming back restores the
    // earlier choice. Both branches set Next because the page shown before may have left it either
    // way.
    if (buttonCheck(m_radDecline) == BST_CHECKED) {
        main->EnableButton(M::kNext, false);
        setFocus(m_radDecline);
    } else {
        main->EnableButton(M::kNext, true);
    }
    m_Browser.ShowWindow(CZrWebBrowser::kShow);
}
