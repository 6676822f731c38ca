/*
 * Runs an install type page that shows the required disk space. Pass decides whether the page
 * appears, and each show runs OnShowWindow, which reads the install mode and sets the frame's
 * progress steps and buttons. The space figure flows from the repository through
 * CaculatedTotalSpaceRequired into UpdateSpaceRequiredText. OnCtlColor picks backgrounds by
 * comparing controls with the handles bound in DoDataExchange.
 */
#include "wizard/mirel_inst_type_page.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/repository.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kSpaceText = 0x400100BF;

}  // namespace

CDlgMirelInstType::CDlgMirelInstType(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList),
      m_WhiteBrush(createSolidBrush(rgb(255, 255, 255))) {}

// The page owns this brush for its whole life, because OnCtlColor hands out the same handle on
// each request; deleting it earlier would leave the space text with a dead brush.
CDlgMirelInstType::~CDlgMirelInstType() {
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
}

int CDlgMirelInstType::ValidateData(int) { return 0; }
void CDlgMirelInstType::MiscButton() {}
int CDlgMirelInstType::PreProcessButton(int) { return 0; }
int CDlgMirelInstType::SetInstallerHandle(plat::MSIHANDLE) { return 0; }
int CDlgMirelInstType::OnBroadcast(std::intptr_t) { return 0; }
int CDlgMirelInstType::SetParamTable(CCmdLineParams*) { return 0; }
int CDlgMirelInstType::OnParamsProcessed(CCmdLineParams*) { return 0; }

// True skips the page. A null repository counts as having no options, so the page is skipped then
// as well.
bool CDlgMirelInstType::Pass() {
    TRACE_SCOPE(L"Pass");
    const bool options = MirelDb && MirelDb->hasSolutionOptions();
    MIREL_LOG(kDbgInfo, L"AreOptionAvailabe=[%d].\n", options ? 1 : 0);
    return !options;
}

void CDlgMirelInstType::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kChinese, m_chkChinese);
    DDX_Control(dx, kFrench, m_chkFrench);
    DDX_Control(dx, kClient, m_chkClient);
    DDX_Control(dx, kJapanese, m_chkJapanese);
    DDX_Control(dx, kDescription, m_stcDescription);
    DDX_Control(dx, kHint, m_stcHint);
    DDX_Control(dx, kSpace, m_stcSpace);
}

// Adds DiskSpaceRequired of each component from getComponents(2) and one cache amount. Components
// of 100 and 50 with a base cache of 20 give 170.0. Summing in double avoids int overflow: two
// components of 2000000000 already exceed a 32-bit int.
double CDlgMirelInstType::CaculatedTotalSpaceRequired() {
    TRACE_SCOPE(L"CaculatedTotalSpaceRequired");
    double total = 0.0;
    if (!MirelDb) return total;
    for (DbKey* component : MirelDb->getComponents(2)) {
        int space = 0;
        if (component->getIntProperty(L"DiskSpaceRequired", space) != 0) space = 0;
        total += space;
    }
    int cache = 0;
    std::vector<DbKey*> solutions = MirelDb->getSolutions(2);
    if (!solutions.empty()) {
        // The first solution alone picks the cache kind, language pack or base, so at most one of
        // the two amounts is added. With no solution, or after a failed read, cache is 0.
        if (MirelDb->isLanguagePackSolution(solutions.front()->getName())) {
            if (MirelDb->getIntProperty(L"MirelLangPackCacheSpaceRequired", cache) == 0) {
                MIREL_LOG(kDbgInfo,
                          L"Adding %d as Mirel lang pack Cache to the total disk space "
                          L"requirement",
                          cache);
            } else {
                MIREL_LOG(kDbgInfo,
                          L"Failed to get the Mirel lang pack Cache disk space requirment");
                cache = 0;
            }
        } else if (MirelDb->getIntProperty(L"MirelBaseCacheSpaceRequired", cache) == 0) {
            MIREL_LOG(kDbgInfo,
                      L"Adding %d as Mirel Base Cache to the total disk space requirement", cache);
        } else {
            MIREL_LOG(kDbgInfo, L"Failed to get the Mirel Base Cache disk space requirment");
            cache = 0;
        }
    }
    MIREL_LOG(kDbgInfo, L"Mirel space requiremnet from repository: %d.\n", cache);
    total += double(std::uint32_t(cache));
    return total;
}

void CDlgMirelInstType::UpdateSpaceRequiredText() {
    TRACE_SCOPE(L"UpdateSpaceRequiredText");
    double total = CaculatedTotalSpaceRequired();
    // A negative sum is shown as 0.0; a total of 170 is shown as 170.0.
    if (total < 0) total = 0;
    setWindowText(m_stcSpace, FormatResourceMessage(kSpaceText, fmt::format(L"{:.1f}", total)));
}

bool CDlgMirelInstType::OnCommand(int id, int code) {
    if (id == kClient && code == BN_CLICKED) {
        OnClientInstallType();
        return true;
    }
    return false;
}

void CDlgMirelInstType::OnClientInstallType() { TRACE_SCOPE(L"OnClientInstallType"); }

HBRUSH CDlgMirelInstType::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    // The space text is the one control here that gets a solid background. A hollow brush erases
    // nothing, so a new figure would be drawn over the old one.
    if (kind == WM_CTLCOLORSTATIC && control == m_stcSpace) {
        setBkColor(dc, rgb(255, 255, 255));
        return m_WhiteBrush;
    }
    const bool ours = control == m_stcDescription || control == m_stcHint ||
                      control == m_chkClient || control == m_chkChinese || control == m_chkFrench ||
                      control == m_chkJapanese;
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && ours)) {
        setBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}

bool CDlgMirelInstType::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void CDlgMirelInstType::OnShowWindow(bool shown) {
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!main) return;
    using M = CInstSkinnedMainDlg;
    if (!shown) {
        main->EnableButton(M::kNext, true);
        return;
    }
    int mode = 1;
    // The view is empty without a repository, and mode then keeps its default of 1.
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (ui)
        mode = ui.getInstallMode();
    else
        MIREL_LOG(kDbgInfo, L"No UserInput: install mode 1.\n");
    // Mode 5 marks step 2 and hides the space text; other modes mark step 3 and recompute the
    // figure. The loop at the end clears steps 1, 4, 5, 6 and 7, so just one of the seven stays
    // marked.
    if (mode == 5) {
        showWindow(m_stcSpace, SW_HIDE);
        main->SetProgressStep(2, true, false);
        main->SetProgressStep(3, false, false);
    } else {
        UpdateSpaceRequiredText();
        main->SetProgressStep(2, false, false);
        main->SetProgressStep(3, true, false);
    }
    main->SetControlText(M::kSkinBanner1, L"");
    main->EnableButton(M::kBack, true);
    main->EnableButton(M::kNext, true);
    for (int step : {1, 4, 5, 6, 7}) main->SetProgressStep(step, false, false);
}
