/*
 * Builds the report and the install plans from the repository and drives the browser that shows
 * the report. Pass reads the install mode that picks the texts and the progress step; OnInitDialog
 * then writes a first report and creates the browser, and OnShowWindow rewrites plans and report
 * at each showing. Two flags connect these steps: m_bReportWritten tells how the latest write
 * went, m_bBrowserOnReport what the browser holds. On Next, ValidateData finds the report again
 * through its repository key.
 */
#include "wizard/summary_page.h"

#include <exception>
#include <vector>

#include "analysis/analysis_install.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/system.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/report.h"
#include "repository/repository.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kMsgTitle = 0x4001009A, kMsgNoUserInput = 0x40090011,
                        kMsgInstruction = 0x40010047, kMsgPlanFailed = 0xC00100BC,
                        kMsgReportNotWritten = 0xC00101E0;
constexpr std::uint32_t kStrPrint = 3604;

// heading and operation are message ids for FormatResourceMessage, while nextCaption is a string
// id for SetControlTextById and SetButtonLinkById; the two kinds cannot be swapped.
struct ModeTexts {
    std::uint32_t heading, operation, nextCaption;
};
ModeTexts textsFor(int mode) {
    switch (mode) {
        case 5:
            return {0x4001004C, 0x40010008, 64};
        case 2:
            return {0x400100EB, 0x400100ED, 65};
        case 4:
            return {0x4001015C, 0x400100F7, 715};
        default:
            return {0x4001004B, 0x40010007, 1584};
    }
}

// Why the file cannot be written: the system's error of opening it for writing.
std::wstring writeErrorText(const std::wstring& path) {
    // The open is a probe: its code becomes the reason in the message box. Sharing nothing, it
    // also fails while another program holds the file open. The block closes the file before the
    // text is looked up.
    std::uint32_t code;
    {
        plat::File f;
        code = f.open(path, plat::kAccessWrite, plat::kShareNone, plat::Disposition::OpenAlways);
    }
    std::wstring text;
    if (code != 0) getSystemErrorText(text, code);
    return plat::withoutLineEnd(std::move(text));
}

}  // namespace

CDlgMirelSummaryInfo::CDlgMirelSummaryInfo(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList) {}

CDlgMirelSummaryInfo::~CDlgMirelSummaryInfo() = default;

int CDlgMirelSummaryInfo::ShowMessage(const std::wstring& text) {
    return messageBox(m_hWnd, text, FormatResourceMessage(kMsgTitle), MB_OK);
}

std::wstring CDlgMirelSummaryInfo::ReportPath() {
    return folderFilePath(getModuleFolder(), kReportFile);
}

void CDlgMirelSummaryInfo::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kInstruction, m_stcInstruction);
    DDX_Control(dx, kHeading, m_stcHeading);
    DDX_Control(dx, kReportBox, m_edtReport);
    DDX_Text(dx, kReportBox, m_ReportText);
}

// OnInitDialog and OnShowWindow work from the mode stored here, so this has to run before them.
bool CDlgMirelSummaryInfo::Pass() {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::Pass");
    CGUIUtil util;
    util.GetInstallMode(m_InstallMode);
    if (m_InstallMode == 8) return true;
    if (m_InstallMode == 2 && !util.HasChangeToRun()) return true;
    return false;
}

bool CDlgMirelSummaryInfo::OnInitDialog() {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    // LoadReportRTF below opens the browser on a fresh report, so the showing that follows must
    // not reload it; this flag tells OnShowWindow that.
    m_bFirstShowing = true;
    const ModeTexts texts = textsFor(m_InstallMode);
    setWindowText(m_stcHeading, FormatResourceMessage(texts.heading));
    setWindowText(m_stcInstruction,
                  FormatResourceMessage(kMsgInstruction, FormatResourceMessage(texts.operation)));
    LoadReportRTF();
    return true;
}

// The new report is filled, saved and then attached to the repository. A failed save still
// attaches it, so ValidateData can find it. Without a repository the result is false and no box
// appears.
bool CDlgMirelSummaryInfo::WriteReport() {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::WriteReport");
    if (!MirelDb) return false;
    auto* report = new MirelReport();
    if (DbKey* old = MirelDb->getKey(L"Report")) old->destroy();
    (void)report->generatePreOpReport();
    const std::wstring folder = getModuleFolder();
    const std::wstring path = ReportPath();
    const std::uint32_t rc = KeyConverter().saveMarkupFile(report, kReportFile, folder);
    MIREL_LOG(kDbgInfo, L"Process directory is: %s\n", folder);
    MIREL_LOG(kDbgInfo, L"Reading Report from %s\n", path);
    // The repository takes over the report once it is added; when it refuses, the report still
    // belongs to this method and is destroyed here.
    if (!MirelDb->addChild(report)) report->destroy();
    if (rc == 0) return true;
    // The browser must not show an older report as this one.
    MIREL_LOG(kDbgError, L"The report %s could not be written. ec=%0x\n", path, rc);
    ShowMessage(FormatResourceMessage(kMsgReportNotWritten, path, writeErrorText(path)));
    return false;
}

void CDlgMirelSummaryInfo::GenerateReport() { m_bReportWritten = WriteReport(); }

void CDlgMirelSummaryInfo::LoadReportRTF() {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::LoadReportRTF");
    m_bReportWritten = WriteReport();
    // After a failed write the report's path is not handed over, so an older file on disk is not
    // loaded.
    m_Browser.Create(kReportBox, this, m_bReportWritten ? ReportPath() : std::wstring(), 1);
    m_bBrowserOnReport = m_bReportWritten && m_Browser.GetSafeHwnd();
}

// Failures differ in reach: a failed domain list ends the work with a log entry, a failed host
// list skips that domain, and a failed plan ends everything with a box. With FRESH1 and NODE1 in
// one domain and LEGACY1 and NODE2 in the next, a failure at LEGACY1 leaves two plans written and
// NODE2 untried.
void CDlgMirelSummaryInfo::GenerateInstallXml() {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::GenerateInstallXml");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, return.\n");
        ShowMessage(FormatResourceMessage(kMsgNoUserInput));
        return;
    }
    std::vector<std::wstring> domains;
    if (int rc = ui.getDomains(domains); rc != 0) {
        MIREL_LOG(kDbgError, L"getDomains() from user imput failed. ec=%d\n", rc);
        return;
    }
    for (const std::wstring& domain : domains) {
        std::vector<std::wstring> hosts;
        if (int rc = ui.getHostsInDomain(domain, hosts); rc != 0) {
            MIREL_LOG(kDbgError, L"getHosts() for domain %s from Repository failed. ec=%d\n",
                      domain, rc);
            continue;
        }
        for (const std::wstring& host : hosts) {
            bool failed = false;
            try {
                CAnalysisInstall plan(L"INSTALLXML");
                if (int rc = plan.GenerateInstallXML(domain, host); rc != 0) {
                    MIREL_LOG(kDbgError,
                              L"GenerateInstallXML() failed with ec=%d for domain [%s].\n", rc,
                              domain);
                    failed = true;
                }
            } catch (...) {
                MIREL_LOG(kDbgError, L"GenerateInstallXML() get an exception.\n");
                failed = true;
            }
            if (failed) {
                ShowMessage(FormatResourceMessage(kMsgPlanFailed, host));
                // OnShowWindow enables Next before it generates the plans; the other order would
                // undo this.
                if (m_pMainDlg) m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, false);
                return;
            }
        }
    }
}

void CDlgMirelSummaryInfo::OnShowWindow(bool shown) {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::OnShowWindow");
    using M = CInstSkinnedMainDlg;
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!shown) {
        if (m_pMainDlg) {
            m_pMainDlg->ShowButton(M::kMisc, false);
            m_pMainDlg->EnableButton(M::kMisc, false);
        }
        m_Browser.ShowWindow(CZrWebBrowser::kHide);
        return;
    }
    const ModeTexts texts = textsFor(m_InstallMode);
    if (m_pMainDlg) {
        m_pMainDlg->SetControlText(M::kSkinBanner1, subTitle);
        m_pMainDlg->SetControlText(M::kSkinBanner2, L"");
        m_pMainDlg->SetControlTextById(M::kMisc, kStrPrint);
        m_pMainDlg->EnableButton(M::kBack, true);
        m_pMainDlg->EnableButton(M::kNext, true);
        m_pMainDlg->SetControlTextById(M::kNext, texts.nextCaption);
    }
    if (main) {
        main->SetButtonLinkById(M::kMisc, kStrPrint);
        main->SetButtonLinkById(M::kNext, texts.nextCaption);
        const bool options = MirelDb && MirelDb->hasSolutionOptions();
        std::vector<int> normal;
        int current;
        // The current step lies one past the validation page's for the same mode and options. In
        // mode 1 without options, steps 2, 3 and 5 are reset and 4 is marked; with options, 4 and
        // 6 are reset and 5 is marked.
        if (m_InstallMode == 2) {
            normal = {3, 5};
            current = 4;
        } else if (m_InstallMode == 4) {
            normal = {2, 4, 5};
            current = 3;
        } else if (options) {
            normal = {4, 6};
            current = 5;
        } else {
            normal = m_InstallMode == 5 ? std::vector<int>{3, 5} : std::vector<int>{2, 3, 5};
            current = 4;
        }
        for (int step : normal) main->SetProgressStep(step, false, false);
        main->SetProgressStep(current, true, false);
    }
    GenerateInstallXml();
    GenerateReport();
    // A written report is navigated to if the browser is not on it, and reloaded if it is, because
    // the file has new content under the same path. A failed write blanks a browser still on the
    // older report and leaves a blank one alone.
    if (m_bReportWritten && !m_bBrowserOnReport) {
        m_bBrowserOnReport = m_Browser.Navigate(ReportPath()) != 0;
    } else if (m_bReportWritten) {
        if (!m_bFirstShowing) m_Browser.Refresh();
    } else if (m_bBrowserOnReport) {
        m_Browser.Navigate(L"");
        m_bBrowserOnReport = false;
    }
    m_bFirstShowing = false;
    m_Browser.ShowWindow(CZrWebBrowser::kShow);
    if (m_pMainDlg) {
        m_pMainDlg->ShowButton(M::kMisc, true);
        m_pMainDlg->EnableButton(M::kMisc, true);
    }
}

int CDlgMirelSummaryInfo::ValidateData(int code) {
    TRACE_SCOPE(L"CDlgMirelSummaryInfo::ValidateData");
    // Code 1 and the Next button's id both count as moving forward. The result is 0 in either
    // case, so this page does not hold the wizard back.
    if ((code == 1 || code == CInstSkinnedMainDlg::kNext) && MirelDb) {
        if (auto* report = dynamic_cast<MirelReport*>(MirelDb->getKey(L"Report")))
            (void)report->setHostStatusInfo();
    }
    return 0;
}

void CDlgMirelSummaryInfo::MiscButton() { (void)m_Browser.Print(1, L"", L" "); }

HBRUSH CDlgMirelSummaryInfo::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH base = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return base;
    // For WM_CTLCOLORDLG the window is the dialog itself, so it gets -1, the id that plain labels
    // commonly carry; both are then painted transparent.
    const int id = kind == WM_CTLCOLORDLG ? -1 : getDlgCtrlID(control);
    if (id == -1 || id == kReportBox || id == kHeading || id == kInstruction) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(NULL_BRUSH));
    }
    return base;
}

bool CDlgMirelSummaryInfo::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}
