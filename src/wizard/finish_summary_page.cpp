/*
 * Runs the wizard's closing summary: it picks a heading for the install mode, writes the
 * repository's report to a file, shows that file in a browser child and lends the main dialog's
 * Misc button to printing. Pass reads the mode into m_InstallMode, which the heading and the
 * progress step use later, so it has to run before the window is made; until then the mode is 1.
 * OnInitDialog sets the heading and loads the report. OnShowWindow, reached through OnMessage,
 * sets up the main dialog on show, and on hide withdraws the Misc button and the browser.
 */
#include "wizard/finish_summary_page.h"

#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/system.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/repository.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr const wchar_t* kReportFile = L"mirelReport.htm";
constexpr std::uint32_t kStrPrint = 3604, kStrNext = 92;

std::uint32_t headingFor(int mode) {
    switch (mode) {
        case 5:
            return 0x400100C7;
        case 2:
            return 0x400100F3;
        case 4:
            return 0x4001015E;
        default:
            return 0x400100C8;
    }
}

}  // namespace

int LoadPageString(std::uint32_t id, std::wstring& text) {
    LoadResourceString(id, text);
    // The length is taken after the cut, so a string of 1,500 characters returns 1,023, matching
    // what text holds.
    if (text.size() > 1023) text.resize(1023);
    return int(text.size());
}

CMirelFinishSummary::CMirelFinishSummary(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList) {}

CMirelFinishSummary::~CMirelFinishSummary() = default;

void CMirelFinishSummary::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kHeading, m_stcHeading);
    DDX_Control(dx, kReportBox, m_edtReport);
    DDX_Text(dx, kReportBox, m_ReportText);
}

// True skips the page. Mode 8 skips it at once and mode 2 skips it when there is no change to run;
// in mode 1 the page is shown even if HasChangeToRun is false.
bool CMirelFinishSummary::Pass() {
    TRACE_SCOPE(L"CMirelFinishSummary::Pass");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (ui) {
        m_InstallMode = ui.getInstallMode();
        MIREL_LOG(kDbgInfo, L"Intall Mode from Repository %d.\n", m_InstallMode);
    } else {
        MIREL_LOG(kDbgInfo, L"uInput == NULL.\n");
        // Without user input the page behaves as in mode 1: it is shown, under the default
        // heading.
        m_InstallMode = 1;
    }
    if (m_InstallMode == 8) return true;
    const bool changed = CGUIUtil().HasChangeToRun();
    MIREL_LOG(kDbgInfo, L"HasChangeToRun() = [%d].\n", int(changed));
    return m_InstallMode == 2 && !changed;
}

bool CMirelFinishSummary::OnInitDialog() {
    TRACE_SCOPE(L"CMirelFinishSummary::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    setWindowText(m_stcHeading, FormatResourceMessage(headingFor(m_InstallMode)));
    LoadReportRTF();
    return true;
}

void CMirelFinishSummary::LoadReportRTF() {
    TRACE_SCOPE(L"CMirelFinishSummary::LoadReportRTF");
    const DbKey* report = MirelDb ? MirelDb->getKey(L"Report") : nullptr;
    // Returning here leaves the browser without a window, which is why OnShowWindow tests
    // GetSafeHwnd before showing or hiding it.
    if (!report) return;
    const std::wstring folder = getModuleFolder();
    MIREL_LOG(kDbgInfo, L"Process directory is: %s\n", folder);
    (void)KeyConverter().saveMarkupFile(report, kReportFile, folder);
    // The path is built from the same folder and name as the save above, which must come first
    // because the browser opens that file.
    const std::wstring path = folderFilePath(folder, kReportFile);
    MIREL_LOG(kDbgInfo, L"Reading Report from %s\n", path);
    m_Browser.Create(kReportBox, this, path, 1);
}

void CMirelFinishSummary::OnShowWindow(bool shown) {
    TRACE_SCOPE(L"CMirelFinishSummary::OnShowWindow");
    using M = CInstSkinnedMainDlg;
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    const bool options = MirelDb && MirelDb->hasSolutionOptions();
    MIREL_LOG(kDbgInfo, L"solution title=[%s], subTitle=[%s]\n", title, subTitle);
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!main) return;
    if (!shown) {
        main->ShowButton(M::kMisc, false);
        main->EnableButton(M::kMisc, false);
        // The browser lies on the main dialog: left shown, it would cover the next page.
        if (m_Browser.GetSafeHwnd()) m_Browser.ShowWindow(CZrWebBrowser::kHide);
        return;
    }
    if (m_Browser.GetSafeHwnd()) m_Browser.ShowWindow(CZrWebBrowser::kShow);
    CGUIUtil().GetDisplayTitles(title, subTitle);
    main->SetControlText(M::kSkinBanner1, subTitle);
    main->SetControlText(M::kSkinBanner2, L"");
    main->SetControlTextById(M::kMisc, kStrPrint);
    main->SetButtonLinkById(M::kMisc, kStrPrint);
    main->SetControlTextFromSettings(M::kNext, kStrNext, 1);
    main->SetButtonLinkById(M::kNext, kStrNext);
    main->EnableButton(M::kCancel, false);
    main->EnableButton(M::kBack, false);
    main->EnableButton(M::kNext, true);
    // Modes 4 and 2 have fixed steps, 5 and 6. For the others, solution options push the summary
    // one step further: mode 1 gives 7 with options and 6 without.
    int current = 6;
    if (m_InstallMode == 4)
        current = 5;
    else if (m_InstallMode != 2 && options)
        current = 7;
    // Both neighbours are cleared so that one step stands out whichever way the user arrived: for
    // step 7, steps 6 and 8 go off.
    main->SetProgressStep(current - 1, false, false);
    main->SetProgressStep(current, true, false);
    main->SetProgressStep(current + 1, false, false);
    for (int step : {1, 2, 3}) main->SetProgressStep(step, false, false);
    main->ShowButton(M::kMisc, true);
    main->EnableButton(M::kMisc, true);
}

// The single space reaches the print dialog as the footer text.
void CMirelFinishSummary::MiscButton() { (void)m_Browser.Print(1, L"", L" "); }

HBRUSH CMirelFinishSummary::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH base = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return base;
    // A null brush paints nothing, so what lies behind the page and its heading stays visible;
    // transparent mode keeps the text from filling its own box.
    if (kind == WM_CTLCOLORDLG || getDlgCtrlID(control) == kHeading) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(NULL_BRUSH));
    }
    return base;
}

bool CMirelFinishSummary::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}
