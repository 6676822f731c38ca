/*
 * Shows two settings that the update service keeps for the selected solution, and can start the
 * update program when the page is left. OnInitDialog reads both settings into the radio buttons,
 * and clicks then change only the controls. ValidateData is the step that writes the button states
 * back and, if the check box is set, asks before starting the program. The setting methods find
 * the solution through ProductGuid and reach the service through WithProductRegistration, so an
 * empty Guid stops them before COM is touched. OnShowWindow sets up the frame's buttons and
 * progress steps for the time the page is visible.
 */
#include "wizard/freshline_page.h"

#include <memory>

#include "discovery/discovery.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "platform/update_service.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kHeaderText = 0x400101AA, kAutoText = 0x400101A2, kOnText = 0x400101A6,
                        kOffText = 0x400101A7, kModeText = 0x400101A3, kExpressText = 0x400101A8,
                        kInteractiveText = 0x400101A9, kCheckNowText = 0x400101B6,
                        kCloseAndCheck = 0x400101A5, kProductTitle = 0x4001009A;
// Used twice when the page is shown: for the text of Next and for its button link.
constexpr std::uint32_t kFinishString = 1724;
// The service holds these two as text: YES or NO for the first, SILENT or NOISY for the second.
// Readers and writers below must keep to the same spelling, since the comparison is exact.
constexpr const wchar_t* kAutoProperty = L"AUTOFRESHLINE";
constexpr const wchar_t* kTypeProperty = L"AUTOFRESHLINETYPE";
constexpr int kNativeProgramFiles = 3;

}  // namespace

CDlgFreshline::CDlgFreshline(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList) {}

void CDlgFreshline::MiscButton() {}
int CDlgFreshline::PreProcessButton(int) { return 0; }
int CDlgFreshline::SetInstallerHandle(plat::MSIHANDLE) { return 0; }
int CDlgFreshline::OnBroadcast(std::intptr_t) { return 0; }
int CDlgFreshline::SetParamTable(CCmdLineParams*) { return 0; }
int CDlgFreshline::OnParamsProcessed(CCmdLineParams*) { return 0; }

// Without a repository the view is null and tests false, so the page is skipped. Mode 8 gives
// false and the page is shown; mode 4, for example, gives true.
bool CDlgFreshline::Pass() {
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    return !(ui && ui.getInstallMode() == 8);
}

// The empty string is the signal for "no solution": the four setting methods test for it and leave
// the service alone. When several solutions are selected, the first one returned decides.
std::wstring CDlgFreshline::ProductGuid() const {
    if (!MirelDb) return {};
    std::vector<DbKey*> selected = MirelDb->getSolutions(2);
    if (selected.empty()) return {};
    std::wstring guid;
    selected.front()->getStringProperty(L"Guid", guid);
    return guid;
}

namespace {

// Runs `call` on the update service's product registration inside the COM set-up it needs.
template <typename Call>
std::int32_t WithProductRegistration(Call call) {
    // Negative results are failures and must not be balanced by CoUninitialize. A thread that
    // already has COM set up the same way gets S_FALSE, which is 1: that passes the test and still
    // needs its own CoUninitialize.
    std::int32_t rc = plat::CoInitializeEx(plat::COINIT_APARTMENTTHREADED);
    if (rc < 0) return rc;
    MIREL_LOG(kDbgError, L"CoInitializeEx succeeds\n");
    std::unique_ptr<plat::ProductRegistration> reg;
    rc = plat::ProductRegistration::create(reg);
    if (rc < 0) {
        plat::CoUninitialize();
        return rc;
    }
    MIREL_LOG(kDbgError, L"CoCreateInstance succeeds\n");
    MIREL_LOG(kDbgError, L"RegisterProduct succeeds\n");
    rc = call(*reg);
    // The object has to be released while COM is still up, so it goes before CoUninitialize
    // instead of at the end of the scope.
    reg.reset();
    plat::CoUninitialize();
    return rc;
}

}  // namespace

// The result is negative when COM, the creation of the object or the property call itself failed.
// The page's own callers ignore it, so a failed store does not keep the user on the page.
std::int32_t CDlgFreshline::SetFreshlineProductProperty(const std::wstring& name,
                                                        const std::wstring& value,
                                                        const std::wstring& productGuid) {
    TRACE_SCOPE(L"SetFreshlineProductProperty");
    return WithProductRegistration([&](plat::ProductRegistration& reg) {
        return reg.SetProductProperty(productGuid, name, value);
    });
}

std::int32_t CDlgFreshline::GetFreshlineProductProperty(const std::wstring& name,
                                                        std::wstring& value,
                                                        const std::wstring& productGuid) {
    TRACE_SCOPE(L"GetFreshlineProductProperty");
    // The caller's value goes in as the default and comes back replaced only by a stored one.
    return WithProductRegistration([&](plat::ProductRegistration& reg) {
        return reg.GetProductProperty(productGuid, name, value);
    });
}

void CDlgFreshline::EnableAutoFreshline(bool on) {
    TRACE_SCOPE(L"EnableAutoFreshline");
    const std::wstring guid = ProductGuid();
    if (guid.empty()) return;
    SetFreshlineProductProperty(kAutoProperty, on ? L"YES" : L"NO", guid);
}

bool CDlgFreshline::AutoFreshlineIsEnabled() {
    TRACE_SCOPE(L"AutoFreshlineIsEnabled");
    const std::wstring guid = ProductGuid();
    if (guid.empty()) return false;
    // The default decides what a failed read means: value stays NO and the page shows Off. A
    // stored "yes" in small letters also counts as off.
    std::wstring value = L"NO";
    GetFreshlineProductProperty(kAutoProperty, value, guid);
    return value == L"YES";
}

// Any mode other than kExpressMode is stored as NOISY, so 0 and an unknown 7 have the same effect.
void CDlgFreshline::SetUpdateMode(int mode) {
    TRACE_SCOPE(L"SetUpdateMode");
    const std::wstring guid = ProductGuid();
    if (guid.empty()) return;
    SetFreshlineProductProperty(kTypeProperty, mode == kExpressMode ? L"SILENT" : L"NOISY", guid);
}

// Gives 3 for a stored SILENT and 0 for anything else, including a failed read. OnInitDialog
// relies on Interactive being 0: it picks Express for any nonzero answer.
int CDlgFreshline::GetUpdateMode() {
    TRACE_SCOPE(L"GetUpdateMode");
    const std::wstring guid = ProductGuid();
    if (guid.empty()) return kInteractiveMode;
    std::wstring value = L"NOISY";
    GetFreshlineProductProperty(kTypeProperty, value, guid);
    return value == L"SILENT" ? kExpressMode : kInteractiveMode;
}

// Nothing is reported to the caller: when discovery fails, only the log tells, and ValidateData
// still lets the wizard move on.
void CDlgFreshline::LaunchFrlAll() {
    TRACE_SCOPE(L"LaunchFrlAll");
    Discovery discovery;
    DiscoveryInfo info;
    // Without the node's folders the line would name no program: nothing to start.
    if (int rc = discovery.Discover(L"", L"", &info, 1, false)) {
        MIREL_LOG(kDbgError, L"The local node was not discovered (%x): FrlAll not started.\n", rc);
        return;
    }
    // With a folder of C:\Program Files the line becomes "C:\Program
    // Files\Brennick\Freshline\FrlAll.exe", quotes included, followed by a blank and no arguments.
    const std::wstring folder = info.GetProgramFilesFolder(kNativeProgramFiles);
    // Quoted: "Program Files" holds a blank, and unquoted the line would name another program.
    const std::wstring command = L"\"" + folder + L"\\Brennick\\Freshline\\FrlAll.exe\" ";
    const std::uint32_t rc = runProcessAndWait(command, false, true);
    MIREL_LOG(kDbgInfo, L"Started %s: %d.\n", command, int(rc));
}

bool CDlgFreshline::OnInitDialog() {
    CInstChildDialog::OnInitDialog();
    // The handles are fetched before any text or check state is set through them. OnCtlColor also
    // compares against them to recognise the page's own controls.
    m_stcAuto = GetDlgItem(kAutoCaption);
    m_stcMode = GetDlgItem(kModeCaption);
    m_stcHeader = GetDlgItem(kHeader);
    m_radOn = GetDlgItem(kOn);
    m_radOff = GetDlgItem(kOff);
    m_radExpress = GetDlgItem(kExpress);
    m_radInteractive = GetDlgItem(kInteractive);
    m_chkCheckNow = GetDlgItem(kCheckNow);
    CGUIUtil().GetDisplayTitles(m_Title, m_SubTitle);
    std::wstring solutionTitle;
    // Without a repository the title stays empty and the header is still formatted, with nothing
    // in the title's place.
    if (MirelDb) MirelDb->getSolutionTitle(solutionTitle);
    setWindowText(m_stcHeader, FormatResourceMessage(kHeaderText, solutionTitle));
    setWindowText(m_stcAuto, FormatResourceMessage(kAutoText));
    setWindowText(m_radOn, FormatResourceMessage(kOnText));
    setWindowText(m_radOff, FormatResourceMessage(kOffText));
    setWindowText(m_stcMode, FormatResourceMessage(kModeText));
    setWindowText(m_radExpress, FormatResourceMessage(kExpressText));
    setWindowText(m_radInteractive, FormatResourceMessage(kInteractiveText));
    setWindowText(m_chkCheckNow, FormatResourceMessage(kCheckNowText));
    // The mode first: Off then disables both mode choices, whatever the service reports.
    ChooseMode(GetUpdateMode() != 0);
    ChooseAuto(AutoFreshlineIsEnabled());
    // This choice is not a stored setting, so it starts cleared whenever the dialog is created.
    setButtonCheck(m_chkCheckNow, BST_UNCHECKED);
    return true;
}

// Sets both buttons of the pair explicitly, so exactly one is checked. The mode buttons are only
// disabled, not cleared: their choice survives switching Off and On again, and ValidateData can
// still read it.
void CDlgFreshline::ChooseAuto(bool on) {
    setButtonCheck(m_radOn, on ? BST_CHECKED : BST_UNCHECKED);
    setButtonCheck(m_radOff, on ? BST_UNCHECKED : BST_CHECKED);
    enableWindow(m_radExpress, on);
    enableWindow(m_radInteractive, on);
}

// Leaves the enabled state alone, which belongs to ChooseAuto.
void CDlgFreshline::ChooseMode(bool express) {
    setButtonCheck(m_radExpress, express ? BST_CHECKED : BST_UNCHECKED);
    setButtonCheck(m_radInteractive, express ? BST_UNCHECKED : BST_CHECKED);
}

// Only the four radio buttons are handled here. The check box falls to the default branch, as its
// state is not needed until ValidateData reads it.
bool CDlgFreshline::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    switch (id) {
        case kOn:
        case kOff:
            ChooseAuto(id == kOn);
            return true;
        case kExpress:
        case kInteractive:
            ChooseMode(id == kExpress);
            return true;
        default:
            return false;
    }
}

int CDlgFreshline::ValidateData(int) {
    TRACE_SCOPE(L"ValidateData");
    // Both settings are stored before the question is asked, so answering No keeps the page open
    // with the new settings already in the service. Pressing the button again simply stores them
    // once more. The mode is written even when Off is chosen.
    EnableAutoFreshline(buttonCheck(m_radOn) == BST_CHECKED);
    SetUpdateMode(buttonCheck(m_radExpress) == BST_CHECKED ? kExpressMode : kInteractiveMode);
    if (buttonCheck(m_chkCheckNow) != BST_CHECKED) return 0;
    const int answer = messageBox(m_hWnd, FormatResourceMessage(kCloseAndCheck),
                                  FormatResourceMessage(kProductTitle), MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) return 1;
    LaunchFrlAll();
    return 0;
}

HBRUSH CDlgFreshline::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    // In high contrast the base class's brush is kept, so the page does not override the colours
    // the user needs to read it.
    if (IsHighContrastOn()) return brush;
    const bool ours = control == m_stcAuto || control == m_stcMode || control == m_stcHeader ||
                      control == m_radOn || control == m_radOff || control == m_radExpress ||
                      control == m_radInteractive || control == m_chkCheckNow;
    // Radio buttons and check boxes ask for their colours with the static message too, which is
    // why they are in the list above. The hollow brush paints nothing and lets the background
    // behind show through; being a stock object, it needs no deletion.
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && ours)) {
        setBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}

bool CDlgFreshline::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    // Showing and hiding are handled here without the base class; false is returned and result is
    // left untouched.
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void CDlgFreshline::OnShowWindow(bool shown) {
    // Gives null for a missing frame as well as for one of another type; the page then leaves all
    // frame controls alone.
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!main) return;
    using M = CInstSkinnedMainDlg;
    CGUIUtil().GetDisplayTitles(m_Title, m_SubTitle);
    // On hiding, Next is enabled and Cancel shown, so the page that follows does not start with
    // either of them unavailable.
    if (!shown) {
        main->EnableButton(M::kNext, true);
        main->ShowButton(M::kCancel, true);
        return;
    }
    main->SetControlText(M::kSkinBanner1, m_SubTitle);
    main->SetControlText(M::kSkinBanner2, L"");
    main->ShowButton(M::kBack, true);
    main->EnableButton(M::kBack, true);
    main->ShowButton(M::kCancel, true);
    main->EnableButton(M::kCancel, true);
    main->SetControlTextFromSettings(M::kNext, kFinishString, 1);
    main->SetButtonLinkById(M::kNext, kFinishString);
    main->EnableButton(M::kNext, true);
    main->SetProgressStep(1, false, false);
    main->SetProgressStep(2, true, false);
    // Together with the two calls above this covers steps 1 to 6, with step 2 the only one given
    // true.
    for (int step = 3; step <= 6; ++step) main->SetProgressStep(step, false, false);
    UpdateData(true);
}
