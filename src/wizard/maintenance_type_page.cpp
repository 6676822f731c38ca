/*
 * Lets the user pick Add or Remove, Repair or the update service for an installed product, and
 * records the pick in the repository. OnInitDialog fills the labels and preselects a choice, Add
 * or Remove if the selected solutions have options and Repair otherwise. A click goes through
 * OnCommand to Choose and UpdateInstallMode, so buttons, step labels and stored mode change
 * together. On Next, ValidateData sets up the local node once (not for the update service), stores
 * the mode again and, for Add or Remove, saves the option states. Discovery needs m_NodeName,
 * which OnInitDialog fills.
 */
#include "wizard/maintenance_type_page.h"

#include <memory>
#include <vector>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/user_input.h"
#include "wizard/gui_util.h"
#include "wizard/product_links.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kMsgAddRemove = 0x400100DE, kMsgRepair = 0x400100DF,
                        kMsgLocalOnly = 0x400100E2, kMsgUpdate = 0x4001019F,
                        kMsgProductTitle = 0x4001009A, kBadRepository = 0xC003000B;
constexpr std::uint32_t kStrAbout = 1587, kStrNext = 92, kStrBack = 93, kStrCancel = 94,
                        kStrRepair = 715, kStrAddRemove = 716;

// Null means either no repository or no UserInput key. A non-null result therefore also proves
// MirelDb non-null, which InitRepositoryValues and SetSolutionOptsInfoToRepository rely on.
DbKey* userInputKey() { return MirelDb ? MirelDb->getKey(L"UserInput") : nullptr; }

}  // namespace

CDlgMirelMaintenanceType::CDlgMirelMaintenanceType(CInstMainDlg* owner)
    : CInstChildDialog(kTemplate, owner, nullptr) {}

// Null when there is no owner or it is another kind of main dialog, so callers test the result and
// skip the frame updates.
CInstSkinnedMainDlg* CDlgMirelMaintenanceType::Frame() const {
    return dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
}

void CDlgMirelMaintenanceType::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kAddRemoveText, m_stcAddRemove);
    DDX_Control(dx, kRepairText, m_stcRepair);
    DDX_Control(dx, kLocalOnlyNote, m_stcLocalOnly);
    DDX_Control(dx, kUpdateText, m_stcUpdate);
    DDX_Control(dx, kAddRemove, m_btnAddRemove);
    DDX_Control(dx, kRepair, m_btnRepair);
    DDX_Control(dx, kUpdateService, m_btnUpdate);
}

bool CDlgMirelMaintenanceType::OnInitDialog() {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    UpdateData(false);
    if (!userInputKey()) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=NULL, return.\n");
        return false;
    }
    CInstSkinnedMainDlg* frame = Frame();
    if (frame) {
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kMisc, kStrAbout, 0);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kBack, kStrBack, 0);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kNext, kStrNext, 1);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kCancel, kStrCancel, 0);
        frame->SetButtonLinkById(CInstSkinnedMainDlg::kBack, kStrBack);
        frame->SetButtonLinkById(CInstSkinnedMainDlg::kNext, kStrNext);
        frame->SetButtonLinkById(CInstSkinnedMainDlg::kCancel, kStrCancel);
    }

    std::wstring text;
    LoadResourceString(kStrAddRemove, text);
    setWindowText(m_btnAddRemove, text);
    LoadResourceString(kStrRepair, text);
    setWindowText(m_btnRepair, text);
    setWindowText(m_stcAddRemove, FormatResourceMessage(kMsgAddRemove));
    setWindowText(m_stcRepair, FormatResourceMessage(kMsgRepair));
    setWindowText(m_stcUpdate, FormatResourceMessage(kMsgUpdate));
    setWindowText(m_stcLocalOnly, FormatResourceMessage(kMsgLocalOnly));
    setButtonCheck(m_btnRepair, BST_UNCHECKED);

    if (frame) frame->LinkButton(2).SetURL(kCompatibilityListURL);  // m_HyperLink3

    // Only the node name survives: the domain fetched here is overwritten on the next line, so a
    // computer CLUS1 that belongs to CORP is still recorded as CLUS1 under WORKGROUP.
    CGUIUtil().GetLocalSystemName(m_DomainName, m_NodeName);
    m_DomainName = kDomain;  // maintenance always records the local computer so

    m_bOptionsAvailable = MirelDb && MirelDb->hasSolutionOptions();
    enableWindow(m_btnAddRemove, m_bOptionsAvailable);
    enableWindow(m_stcAddRemove, m_bOptionsAvailable);
    if (m_bOptionsAvailable) {
        setButtonCheck(m_btnAddRemove, BST_CHECKED);
        if (frame) frame->SetProgressStepTexts(kStepsAddRemove);
    } else {
        showWindow(m_stcLocalOnly, SW_HIDE);
        if (frame) frame->SetProgressStepTexts(kStepsRepair);
        setButtonCheck(m_btnRepair, BST_CHECKED);
    }
    enableWindow(m_btnUpdate, true);
    return true;
}

bool CDlgMirelMaintenanceType::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void CDlgMirelMaintenanceType::OnShowWindow(bool show) {
    CInstSkinnedMainDlg* frame = Frame();
    if (!frame) return;
    if (show) {
        std::wstring title, subtitle;
        CGUIUtil().GetDisplayTitles(title, subtitle);
        MIREL_LOG(kDbgInfo, L"solution title=[%s], subTitle=[%s]\n", title.c_str(),
                  subtitle.c_str());
        frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, subtitle);
        frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
        frame->EnableButton(CInstSkinnedMainDlg::kNext, true);
        frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kNext, kStrNext, 1);
        frame->ShowButton(CInstSkinnedMainDlg::kMisc, false);
        frame->ShowButton(CInstSkinnedMainDlg::kBack, false);
        frame->SetProgressStep(1, true, false);
        for (int step = 2; step <= 6; ++step) frame->SetProgressStep(step, false, false);
    } else {
        frame->EnableButton(CInstSkinnedMainDlg::kNext, true);
        frame->ShowButton(CInstSkinnedMainDlg::kCancel, true);
        frame->ShowButton(CInstSkinnedMainDlg::kBack, true);
        frame->ShowButton(CInstSkinnedMainDlg::kMisc, false);
    }
}

// Writes all three check states, so the chosen button ends up as the only one checked. OnCommand
// filters out foreign ids before calling.
void CDlgMirelMaintenanceType::Choose(int id) {
    setButtonCheck(m_btnAddRemove, id == kAddRemove ? BST_CHECKED : BST_UNCHECKED);
    setButtonCheck(m_btnRepair, id == kRepair ? BST_CHECKED : BST_UNCHECKED);
    setButtonCheck(m_btnUpdate, id == kUpdateService ? BST_CHECKED : BST_UNCHECKED);
    // Step sets and install modes are numbered separately: Repair uses set 3 here but mode 4 in
    // the repository, and the update service uses set 7 but mode 8.
    const int set = id == kAddRemove ? kStepsAddRemove
                    : id == kRepair  ? kStepsRepair
                                     : kStepsUpdate;
    if (CInstSkinnedMainDlg* frame = Frame()) frame->SetProgressStepTexts(set);
}

bool CDlgMirelMaintenanceType::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    int mode = 0;
    switch (id) {
        case kAddRemove:
            mode = kModeAddRemove;
            break;
        case kRepair:
            mode = kModeRepair;
            break;
        case kUpdateService:
            mode = kModeUpdate;
            break;
        default:
            return false;
    }
    Choose(id);
    (void)UpdateInstallMode(mode);
    return true;
}

// Returns 0 to let Next leave the page and 1 to keep it open after showing an error. Node setup
// comes first, and mode and options are written only if it succeeded.
int CDlgMirelMaintenanceType::ValidateData(int) {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::ValidateData");
    const bool addRemove = buttonCheck(m_btnAddRemove) == BST_CHECKED;
    const bool repair = buttonCheck(m_btnRepair) == BST_CHECKED;
    const bool update = buttonCheck(m_btnUpdate) == BST_CHECKED;
    int status = 0;
    // The flag is cleared only after success, so a failed setup is tried again on the following
    // Next. The update service skips setup and leaves the flag set: choosing it, going Back and
    // picking Repair still runs InitRepositoryValues.
    if (m_bFirstTime) {
        MIREL_LOG(kDbgInfo, L"This is the first time, need to init repository information\n");
        if (addRemove || repair) {
            status = InitRepositoryValues();
            if (status != 0)
                MIREL_LOG(kDbgInfo, L"InitRepositoryValues() failed with ec=[%0x]", status);
            else
                m_bFirstTime = false;
        }
    }
    if (status == 0) {
        CInstSkinnedMainDlg* frame = Frame();
        if (addRemove) {
            MIREL_LOG(kDbgInfo, L"This is Add or Remove.\n");
            if (frame) frame->SetProgressStepTexts(kStepsAddRemove);
            UpdateInstallMode(kModeAddRemove);
            status = SaveOptionInfoToRepository();
            if (status != 0)
                MIREL_LOG(kDbgInfo, L"SaveOptionInfoToRepository() failed with cc=[%0x]\n", status);
        } else if (update) {
            if (frame) frame->SetProgressStepTexts(kStepsUpdate);
            UpdateInstallMode(kModeUpdate);
        } else {
            if (frame) frame->SetProgressStepTexts(kStepsRepair);
            UpdateInstallMode(kModeRepair);
            MIREL_LOG(kDbgInfo, L"This is repair.\n");
        }
    }
    if (status != 0) {
        // Status codes travel as int, so 0xC003000B arrives as -1073545205; the cast back to
        // unsigned restores the bits that select the message text.
        messageBox(m_hWnd, FormatErrorMessage(std::uint32_t(status)),
                   FormatResourceMessage(kMsgProductTitle), MB_OK);
        return 1;
    }
    return 0;
}

bool CDlgMirelMaintenanceType::Pass() {
    m_bOptionsAvailable = MirelDb && MirelDb->hasSolutionOptions();
    return false;
}

bool CDlgMirelMaintenanceType::UpdateInstallMode(int mode) {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::UpdateInstallMode");
    DbKey* ui = userInputKey();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"MirelDb->getKey(K_UINPUT)) failed");
        return false;
    }
    if (int rc = asUserInput(ui).setInstallMode(mode)) {
        MIREL_LOG(kDbgInfo, L"setInstallMode() failed, ec=%d", rc);
        return false;
    }
    return true;
}

// Discovers the local computer, then records it as a host with its install folder and as a
// selected node. Because discovery runs first, its failure returns before a host or node is added,
// and ValidateData can simply try again.
int CDlgMirelMaintenanceType::InitRepositoryValues() {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::InitRepositoryValues");
    CWaitCursor wait;
    DbKey* ui = userInputKey();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=NULL, return.\n");
        return int(kBadRepository);
    }
    Discovery discovery;
    DiscoveryInfo info;
    if (int rc = discovery.Discover(kDomain, m_NodeName, &info, kPhaseRegistry, false)) {
        MIREL_LOG(kDbgInfo, L"disc.Discover failed for local system. [%0x].\n", rc);
        return rc;
    }
    // Only the first selected solution decides the folder, by its id and version, even when
    // several are selected. With none selected, the lookup is made without an id or version.
    const std::vector<DbKey*> selected = MirelDb->getSolutions(2);
    std::wstring folder;
    if (!selected.empty()) {
        auto solution = asSolution(selected.front());
        folder = info.GetInstallFolder(solution.getSolutionID(), solution.getVersion());
    } else {
        folder = info.GetInstallFolder(L"", L"");
    }
    MIREL_LOG(kDbgInfo, L"Intall directory for local node is: [%s].\n", folder.c_str());
    auto userInput = asUserInput(ui);
    // The host goes in before its path, since the path is kept as InstallPath under the host's own
    // key, for example UserInput\Hosts\CLUS1.
    userInput.addHost(m_NodeName, kDomain, false);
    userInput.setInstallPath(m_NodeName, folder);
    if (int rc = CreatZrNodeObject(kDomain, m_NodeName)) {
        MIREL_LOG(kDbgInfo, L"CreatZrNodeObject() failed with [%0x].\n", rc);
        return rc;
    }
    return 0;
}

// Looks under Hosts for the node name first and only marks a node found there as selected, so
// running setup again adds no duplicate. The domain is used only when a node is created.
int CDlgMirelMaintenanceType::CreatZrNodeObject(const std::wstring& domain,
                                                const std::wstring& node) {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::CreatZrNodeObject");
    if (!MirelDb) return 0;
    if (DbKey* key = MirelDb->getKey(L"Hosts\\" + node)) {
        if (auto* existing = dynamic_cast<zrNode*>(key)) existing->SetSelected(1);
        MIREL_LOG(kDbgError, L"set select field for zrNode object.");
        return 0;
    }
    // Ownership passes to the tree only when addKeyAt succeeds. Until release the unique_ptr holds
    // the node, so the failure path below frees it; keeping it after success would delete a node
    // the tree still uses.
    auto created = std::make_unique<zrNode>(node, domain);
    created->SetSelected(1);
    if (!MirelDb->addKeyAt(L"Hosts", created.get())) {
        MIREL_LOG(kDbgError, L"Creating zrNode for local node failed.");
        return 0;
    }
    created.release();  // the tree owns it now
    MIREL_LOG(kDbgError, L"Created a zrNode with node: %s, domain: %s.", node.c_str(),
              domain.c_str());
    return 0;
}

// Runs its own discovery, since the info object in InitRepositoryValues is local to that method,
// so a Next that still needs setup discovers twice. A failure returns before an option is marked,
// and ValidateData then keeps the page open.
int CDlgMirelMaintenanceType::SaveOptionInfoToRepository() {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::SaveOptionInfoToRepository");
    CWaitCursor wait;
    Discovery discovery;
    DiscoveryInfo info;
    if (int rc = discovery.Discover(kDomain, m_NodeName, &info, kPhaseRegistry, true)) {
        MIREL_LOG(kDbgInfo, L"disc.Discover failed for local system. [%0x].\n", rc);
        return rc;
    }
    // Each option is marked in its own solution: an option id that several solutions share
    // would otherwise always mark the first solution's option, selected or not.
    for (DbKey* solution : MirelDb->getSolutions(2)) {
        const std::wstring solutionId = asSolution(solution).getSolutionID();
        for (DbKey* option : asSolution(solution).getSolutionOptions(3)) {
            const std::wstring id = asSolutionOption(option).getOptionID();
            SetSolutionOptsInfoToRepository(id, info.IsSolutionOptionInstalled(id, L""), 1,
                                            solutionId);
        }
    }
    return 0;
}

// Marks one option and lets the caller's loop carry on after a problem: a missing option or a
// failed write is logged and 0 is returned.
int CDlgMirelMaintenanceType::SetSolutionOptsInfoToRepository(const std::wstring& optionId,
                                                              int installed, int available,
                                                              const std::wstring& solutionId) {
    TRACE_SCOPE(L"CDlgMirelMaintenanceType::SetSolutionOptsInfoToRepository");
    if (!userInputKey()) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=NULL, return.\n");
        return 0;
    }
    DbKey* key = MirelDb->getSolutionOption(optionId, solutionId);
    if (!key) {
        MIREL_LOG(kDbgInfo, L"Failed to create option object for [%s].\n", optionId.c_str());
        return 0;
    }
    auto option = asSolutionOption(key);
    // A zero never clears the status. With installed 0 the && stops before setInstallStatus, so an
    // option holding 7 keeps 7, while an installed one becomes 1; both still get Available.
    if (installed != 0 && option.setInstallStatus(1) != 0)
        MIREL_LOG(kDbgInfo, L"setInstStatus() failed for [%s].\n", optionId.c_str());
    if (option.setAvailable(available != 0) != 0)
        MIREL_LOG(kDbgInfo, L"setAvailable() failed for %s.\n", optionId.c_str());
    return 0;
}

// Lets the background show through the dialog and its own controls. The base class is asked first,
// and its brush is kept in high contrast mode and for controls not in the list.
HBRUSH CDlgMirelMaintenanceType::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    const HWND ours[] = {m_stcAddRemove, m_stcRepair, m_stcLocalOnly, m_stcUpdate,
                         m_btnAddRemove, m_btnRepair, m_btnUpdate};
    bool own = false;
    for (HWND c : ours) own = own || (c && c == control);
    // Check and radio buttons ask for their colours through WM_CTLCOLORSTATIC too, which is why
    // the three buttons are listed with the labels. The hollow brush is a stock object and needs
    // no deletion.
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && own)) {
        setBkMode(dc, TRANSPARENT);
        return reinterpret_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}
