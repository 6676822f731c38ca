/*
 * Checks the chosen computers on a worker thread and records the outcome in the list's rows, which
 * later decisions read back. OnShowWindow or Validate Again starts a run; the worker discovers and
 * analyses one node after another, queues a Notice and sends a message, and OnValidateNodeMessage
 * turns it into row text on the page's thread. m_bValidating admits one run at a time and
 * m_bCancel ends it early. m_NoticeLock guards the queue, while AcquireNode and ReleaseNode keep
 * the worker and the details box off the same node. ValidateData decides on leaving which
 * computers stay in the input.
 */
#include "wizard/validation_page.h"

#include <algorithm>
#include <exception>

#include "analysis/analysis.h"
#include "discovery/discovery.h"
#include "engine/node_reservation.h"
#include "engine/zr_node.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

// Discovery, analysis and removal look a node up under this one domain, whichever domain the user
// entered it in; using the user's domain in one place would miss what the others stored.
constexpr const wchar_t* kWorkgroup = L"WORKGROUP";

constexpr std::uint32_t kMsgTitle = 0x4001009A, kMsgValidating = 0x40010069,
                        kMsgValidationComplete = 0x40010068, kMsgHeaderUninstall = 0x40010184,
                        kMsgHeaderInstall = 0x40010183, kMsgValidateAgain = 0x40010051,
                        kMsgDetails = 0x40010050, kMsgComputer = 0x40010061,
                        kMsgStatus = 0x40010045, kMsgInstallType = 0x40010149,
                        kMsgComments = 0x40010078, kMsgValidatingRow = 0x4001018A,
                        kMsgNoUserInput = 0x40090011, kMsgRejectedQuestion = 0xC001012A,
                        kMsgUninstalled = 0x400100FD, kMsgInstalled = 0x400100FE,
                        kMsgWarningQuestion = 0x40010129, kMsgAccepted = 0x40010006,
                        kMsgWarning = 0x8001012B, kMsgRejected = 0x8001003B,
                        kMsgAddRemove = 0x400100F6, kMsgRepair = 0x400100F7,
                        kMsgUninstall = 0x40010008, kMsgUpgrade = 0x4001014A,
                        kMsgInstall = 0x40010007, kMsgDiscoveryError = 0x400100FC,
                        kMsgValidateFailed = 0xC00100AD, kMsgSelectComputers = 0x400100A9;
// The comment of a node another run works on; its details name that run.
constexpr std::uint32_t kMsgBusy = 0x400101E8;
constexpr std::uint32_t kStrNext = 92;

// The reason another run keeps the node from this one, in the runner's words: empty when no run
// works on it. Asked as the runner's reservation asks, reserving nothing, since the wizard's runs
// go without one; a lock that cannot be read leaves the question to the analysis and the run.
std::wstring BusyReason(const std::wstring& node, const DiscoveryInfo& reader) {
    // The probe serves to turn the node's own lock path into one reachable from here. The reader
    // must already be filled by Discover, since the folder comes from it.
    zrNode probe(node, kWorkgroup);
    std::wstring lockFile, holder;
    probe.GetRemotePath(lockFile, NodeReservation::lockPath(reader.GetCommonAppDataFolder()));
    // A sharing violation is the one answer that means busy. Another code, success included, gives
    // an empty reason, and the node goes on to the analysis.
    if (NodeReservation::busyWith(lockFile, node, probe.IsLocalNode() != 0, holder) !=
        plat::kErrSharingViolation)
        return {};
    return FormatResourceMessage(static_cast<std::uint32_t>(kRunNodeBusy), node, holder);
}

}  // namespace

CDlgMirelValidationSummary::CDlgMirelValidationSummary(CInstMainDlg* mainDialog,
                                                       CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList),
      m_StatusBrush(createSolidBrush(0xFFFFFF)) {}

CDlgMirelValidationSummary::~CDlgMirelValidationSummary() {
    // The worker uses the page's members, so it has to end before they go; a thread object
    // destroyed while still joinable would also terminate the program.
    StopValidation();
    if (m_StatusBrush) deleteObject(m_StatusBrush);
}

int CDlgMirelValidationSummary::ShowMessage(const std::wstring& text, UINT type) {
    return messageBox(m_hWnd, text, FormatResourceMessage(kMsgTitle), type);
}

void CDlgMirelValidationSummary::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kHeader, m_stcHeader);
    DDX_Control(dx, kStatusLine, m_stcStatus);
    DDX_Control(dx, kComputerList, m_lstComputers);
    DDX_Control(dx, kValidateAgain, m_btnValidateAgain);
    DDX_Control(dx, kDetailsLabel, m_stcDetails);
    DDX_Control(dx, kDetails, m_edtDetails);
    DDX_Text(dx, kDetails, m_Details);
}

bool CDlgMirelValidationSummary::OnInitDialog() {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    // A new window has no rows: its first showing lists and validates afresh.
    m_bRelist = true;
    m_RemovedNodes.clear();
    // With single selection, selecting a row in code also deselects the former one, which the key
    // handling and the display of a rejected row rely on.
    modifyStyle(m_lstComputers, 0, LVS_SINGLESEL);
    listSetExtendedStyle(m_lstComputers, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    setWindowText(m_stcStatus, FormatResourceMessage(kMsgValidating));
    setWindowText(m_stcHeader, FormatResourceMessage(m_InstallMode == 5 ? kMsgHeaderUninstall
                                                                        : kMsgHeaderInstall));
    setWindowText(m_btnValidateAgain, FormatResourceMessage(kMsgValidateAgain));
    setWindowText(m_stcDetails, FormatResourceMessage(kMsgDetails));
    listInsertColumn(m_lstComputers, kColComputer, FormatResourceMessage(kMsgComputer), 110);
    listInsertColumn(m_lstComputers, kColStatus, FormatResourceMessage(kMsgStatus), 110);
    listInsertColumn(m_lstComputers, kColInstallType, FormatResourceMessage(kMsgInstallType), 110);
    listInsertColumn(m_lstComputers, kColComments, FormatResourceMessage(kMsgComments), 120);
    return true;
}

bool CDlgMirelValidationSummary::Pass() {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::Pass");
    CGUIUtil util;
    util.GetInstallMode(m_InstallMode);
    if (m_InstallMode == 8) return true;
    m_bHasOptions = MirelDb && MirelDb->hasSolutionOptions();
    if (m_InstallMode == 2 && !util.HasChangeToRun()) return true;
    return false;
}

void CDlgMirelValidationSummary::OnShowWindow(bool shown) {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::OnShowWindow");
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    using M = CInstSkinnedMainDlg;
    if (!shown) {
        if (m_pMainDlg) {
            m_pMainDlg->EnableButton(M::kBack, true);
            m_pMainDlg->EnableButton(M::kNext, true);
        }
        return;
    }
    if (m_pMainDlg) {
        m_pMainDlg->SetControlText(M::kSkinBanner1, subTitle);
        m_pMainDlg->SetControlText(M::kSkinBanner2, L"");
        m_pMainDlg->SetControlTextById(M::kNext, kStrNext);
        m_pMainDlg->EnableButton(M::kBack, true);
        m_pMainDlg->EnableButton(M::kNext, true);
    }
    if (main) {
        main->SetButtonLinkById(M::kNext, kStrNext);
        std::vector<int> normal;
        // normal lists the steps to reset, current the one to mark. Options move the mark on by
        // one: mode 1 without them resets 2 and 4 and marks 3, with them it resets 3 and 5 and
        // marks 4. Modes 2 and 4 have fixed marks, 3 and 2.
        int current = 3;
        if (m_InstallMode == 2) {
            normal = {2, 4};
        } else if (m_InstallMode == 4) {
            normal = {1, 3, 4, 5};
            current = 2;
        } else if (m_InstallMode == 5) {
            normal = m_bHasOptions ? std::vector<int>{1, 2, 3, 5} : std::vector<int>{1, 2, 4};
            current = m_bHasOptions ? 4 : 3;
        } else {
            normal = m_bHasOptions ? std::vector<int>{3, 5} : std::vector<int>{2, 4};
            current = m_bHasOptions ? 4 : 3;
        }
        for (int step : normal) main->SetProgressStep(step, false, false);
        main->SetProgressStep(current, true, false);
    }
    // Validate Again leaves this false, so a full run started from here must set it first; the
    // worker reads it as it starts.
    m_bValidateAll = true;
    // True for a new window and after leaving by a code other than Next. After Next it is false:
    // the rows keep their results, and just the computers taken out at that time are removed, with
    // no new run.
    if (m_bRelist) {
        listDeleteAllItems(m_lstComputers);
        DisplayNodes();
        StartValidation();
    } else {
        RefreshComputerList();
    }
}

// Fills the list in the order of the input, domain by domain, with the host name alone and an
// empty status. An empty status matches neither Accepted nor Warning, so a row the run does not
// reach counts as not passed.
void CDlgMirelValidationSummary::DisplayNodes() {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::DisplayNodes");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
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
            if (listInsertItem(m_lstComputers, listGetItemCount(m_lstComputers), host) < 0) {
                MIREL_LOG(kDbgError, L"Failed to add item.\n");
                return;
            }
        }
    }
}

void CDlgMirelValidationSummary::RefreshComputerList() {
    for (const std::wstring& node : m_RemovedNodes) {
        const int row = listFindItem(m_lstComputers, -1, node);
        if (row >= 0) listDeleteItem(m_lstComputers, row);
    }
}

// m_Details mirrors the box, so both change together here and in ClearDetails. Texts are joined by
// a carriage return and line feed, the break a multi-line edit box needs; the first text gets none
// before it.
void CDlgMirelValidationSummary::AppendDetails(const std::wstring& text) {
    if (!m_Details.empty()) m_Details += L"\r\n";
    m_Details += text;
    setWindowText(m_edtDetails, m_Details);
}

void CDlgMirelValidationSummary::ClearDetails() {
    m_Details.clear();
    setWindowText(m_edtDetails, L"");
}

void CDlgMirelValidationSummary::OnClickSummaryListCtrl() {
    const int row = listGetNextItem(m_lstComputers, -1, LVNI_SELECTED);
    if (row < 0) return;
    ClearDetails();
    std::wstring details;
    GetNodeValidationDetails(listGetItemText(m_lstComputers, row, kColComputer), details);
    AppendDetails(details);
    setFocus(m_lstComputers);
}

// The list reports a key before acting on it, so the row to come is worked out here. With three
// rows and row 1 selected, Up gives 0 and Down gives 2; Up on row 0 or Down on row 2 gives -1 and
// nothing changes. With nothing selected, Down starts at row 0.
void CDlgMirelValidationSummary::OnKeydownComputerList(int key) {
    const int selected = listGetNextItem(m_lstComputers, -1, LVNI_SELECTED);
    const int count = listGetItemCount(m_lstComputers);
    int row = -1;
    if (key == VK_UP && selected > 0)
        row = selected - 1;
    else if (key == VK_DOWN && selected < 0 && count > 0)
        row = 0;
    else if (key == VK_DOWN && selected >= 0 && selected < count - 1)
        row = selected + 1;
    if (row < 0) return;
    // Only the selection: the list's own key handling then moves its focus to the same row.
    listSetItemState(m_lstComputers, row, LVIS_SELECTED, LVIS_SELECTED);
    listEnsureVisible(m_lstComputers, row);
    setFocus(m_lstComputers);
    ClearDetails();
    std::wstring details;
    GetNodeValidationDetails(listGetItemText(m_lstComputers, row, kColComputer), details);
    AppendDetails(details);
}

void CDlgMirelValidationSummary::OnValidationAgain() {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::OnValidationAgain");
    ClearDetails();
    if (listGetSelectedCount(m_lstComputers) == 0) {
        MIREL_LOG(kDbgInfo, L"No item is selected for re-validation.\n");
        return;
    }
    // The old status is overwritten at once, so AnyRowReads no longer counts the earlier outcome
    // while the new one is pending.
    const std::wstring validating = FormatResourceMessage(kMsgValidatingRow);
    for (int row = listGetNextItem(m_lstComputers, -1, LVNI_SELECTED); row >= 0;
         row = listGetNextItem(m_lstComputers, row, LVNI_SELECTED)) {
        listSetItemText(m_lstComputers, row, kColStatus, validating);
        listSetItemText(m_lstComputers, row, kColInstallType, L"");
        listSetItemText(m_lstComputers, row, kColComments, L"");
    }
    m_bValidateAll = false;
    StartValidation();
}

// Back, Next and Validate Again stay off until kRunOver is handled, which turns Next on only if a
// row passed.
void CDlgMirelValidationSummary::StartValidation() {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::StartValidation");
    setWindowText(m_stcStatus, FormatResourceMessage(kMsgValidating));
    if (m_pMainDlg) {
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kBack, false);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, false);
    }
    enableWindow(m_btnValidateAgain, false);
    ValidatingAllDomainAndNodes();
}

void CDlgMirelValidationSummary::ValidatingAllDomainAndNodes() {
    // A run already going keeps the page validating and ends the state itself.
    bool idle = false;
    // The exchange tests and sets in one step, so of two starts one wins; the other returns with
    // the flag still true for the run in progress.
    if (!m_bValidating.compare_exchange_strong(idle, true)) {
        MIREL_LOG(kDbgInfo, L"A validation is running already.\n");
        return;
    }
    // The previous worker clears m_bValidating before it ends, so its thread object may still be
    // joinable here, and assigning a new thread over that would terminate the program.
    JoinWorker();
    m_bCancel = false;
    m_DiscoveryErrorText = FormatResourceMessage(kMsgDiscoveryError);
    {
        std::lock_guard lock(m_NoticeLock);
        // Notices left from a stopped run must not be paired with this run's messages.
        m_Notices.clear();
    }
    m_WorkerWnd = m_hWnd;
    m_Worker = std::thread([this] { ValidateAllNodesThreadProc(this); });
}

// Works through the list or the selection, testing m_bCancel before each node. Both ways end in
// the same close, so kRunOver is sent after a cancelled run or an empty selection too.
std::uint32_t CDlgMirelValidationSummary::ValidateAllNodesThreadProc(
    CDlgMirelValidationSummary* page) {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::ValidateAllNodesThreadProc");
    HWND list = page->m_lstComputers;
    if (page->m_bValidateAll) {
        // The count is read afresh before every row.
        for (int row = 0; !page->m_bCancel && row < listGetItemCount(list); ++row)
            page->ValidateNode(listGetItemText(list, row, kColComputer));
    } else if (listGetSelectedCount(list) == 0) {
        page->Notify(kNothingSelected);
    } else {
        for (int row = listGetNextItem(list, -1, LVNI_SELECTED); row >= 0 && !page->m_bCancel;
             row = listGetNextItem(list, row, LVNI_SELECTED))
            page->ValidateNode(listGetItemText(list, row, kColComputer));
    }
    // Cleared before kRunOver is sent: ValidateData refuses to leave while it is true, and
    // handling that message may enable Next at once.
    page->m_bValidating = false;
    page->Notify(kRunOver);
    return 0;
}

// Discovers the node, asks whether another run holds it, then analyses it; the first step that
// fails or refuses settles the outcome. A failed discovery keeps result 0 and brings the error
// text as the comment, and a busy node is rejected without analysis.
void CDlgMirelValidationSummary::ValidateNode(const std::wstring& node) {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::ValidateNode");
    MIREL_LOG(kDbgInfo, L"Validating domain %s and node %s.\n", kWorkgroup, node);
    Notice notice{node, 0, L""};
    bool analysisFailed = false;
    AcquireNode(node, false);
    {
        DiscoveryInfo reader;
        const int rc = Discovery().Discover(kWorkgroup, node, &reader, kPhaseAll, true);
        if (rc != 0) {
            MIREL_LOG(kDbgError, L"2nd level Discover(...) failed. ec=[%0x]\n", std::uint32_t(rc));
            notice.comments = m_DiscoveryErrorText;
        } else if (!m_bCancel) {
            // Before the analysis, in every mode: what another run is changing on the node would
            // mislead it (a solution whose install is under way reads as not installed).
            if (const std::wstring busy = BusyReason(node, reader); !busy.empty()) {
                CAnalysis analysis;
                analysis.SetNode(kWorkgroup, node);
                analysis.UpdateRepository(0, node, busy);
                notice.result = kAnalysisRejected;
                notice.comments = FormatResourceMessage(kMsgBusy);
            } else {
                try {
                    CAnalysis analysis;
                    notice.result = analysis.DoAnalysis(kWorkgroup, node, 0);
                    notice.comments = analysis.GetDetailInfo(kWorkgroup, node);
                    // The conflict's text says to uninstall an earlier release, which this media
                    // cannot: its upgrade replaces it.
                    if (!analysis.UpgradeFirstProducts().empty()) {
                        // The details gain a line per product: with two products found, two lines
                        // follow the analysis text. They go back to the repository for the details
                        // box, while the row's comment was taken before and stays as it was.
                        std::wstring details = analysis.GetDetailInfoEx(kWorkgroup, node);
                        for (const UpgradeFirst& way : analysis.UpgradeFirstProducts())
                            details +=
                                L"\r\n" + FormatResourceMessage(kMsgUpgradeFirst, way.product, node,
                                                                way.solution);
                        analysis.UpdateRepository(0, node, details);
                    }
                    MIREL_LOG(kDbgInfo, L"Result from CanBeInstalled() is [%d].\n", notice.result);
                    MIREL_LOG(kDbgInfo, L"Comments from Repository is [%s].\n", notice.comments);
                } catch (...) {
                    MIREL_LOG(kDbgError, L"Get an exception from Analysist.");
                    // The exception may come after DoAnalysis has already set a result, so both
                    // fields are reset rather than left half filled.
                    notice.result = 0;
                    notice.comments.clear();
                    analysisFailed = true;
                }
            }
        }
    }
    ReleaseNode(node);
    // Tested after the release, so a cancelled node is freed as well; its notice is dropped and
    // the row keeps its old text.
    if (m_bCancel) return;
    {
        std::lock_guard lock(m_NoticeLock);
        // Each message takes one notice off the queue, so a failed analysis needs two:
        // kAnalysisFailed uses the first for the box and kNodeDone the second for the row.
        // Queueing comes before sending, or a message could find the queue empty.
        if (analysisFailed) m_Notices.push_back(notice);
        m_Notices.push_back(std::move(notice));
    }
    if (analysisFailed) Notify(kAnalysisFailed);
    Notify(kNodeDone);
}

// sendNotifyMessage returns at once when the window belongs to another thread, and messages from
// one sender arrive in order, which the pairing with the queue needs.
void CDlgMirelValidationSummary::Notify(int code) {
    // Never waits for the page: a page being destroyed just drops it.
    if (m_WorkerWnd) (void)sendNotifyMessage(m_WorkerWnd, kValidateMessage, 0, LPARAM(code));
}

// Marks the node as in use instead of holding the mutex through a whole discovery, so other nodes
// stay available. Names compare without case: NODE1 in use holds back node1. A caller that already
// has the node would wait for itself forever, so calls for one node must not nest.
bool CDlgMirelValidationSummary::AcquireNode(const std::wstring& node, bool tryOnly) {
    std::unique_lock lock(m_NodeLock);
    const auto busy = [&] {
        return std::any_of(m_NodesInUse.begin(), m_NodesInUse.end(),
                           [&](const std::wstring& n) { return plat::iequals(n, node); });
    };
    if (tryOnly && busy()) return false;
    m_NodeFree.wait(lock, [&] { return !busy(); });
    m_NodesInUse.push_back(node);
    return true;
}

void CDlgMirelValidationSummary::ReleaseNode(const std::wstring& node) {
    {
        std::lock_guard lock(m_NodeLock);
        // The comparison here is exact, so the name must be spelled as it was given to
        // AcquireNode.
        auto it = std::find(m_NodesInUse.begin(), m_NodesInUse.end(), node);
        if (it != m_NodesInUse.end()) m_NodesInUse.erase(it);
    }
    m_NodeFree.notify_all();
}

// A result that is neither accepted nor rejected reads as a warning, which lets the computer pass.
std::wstring CDlgMirelValidationSummary::StatusText(int result) const {
    if (result == kAnalysisAccepted) return FormatResourceMessage(kMsgAccepted);
    if (result == kAnalysisRejected) return FormatResourceMessage(kMsgRejected);
    return FormatResourceMessage(kMsgWarning);
}

std::wstring CDlgMirelValidationSummary::InstallTypeText(const std::wstring& node) {
    switch (m_InstallMode) {
        case 2:
            return FormatResourceMessage(kMsgAddRemove);
        case 4:
            return FormatResourceMessage(kMsgRepair);
        case 5:
            return FormatResourceMessage(kMsgUninstall);
        default:
            break;
    }
    // Reached in modes other than 2, 4 and 5. This wait runs on the page's thread, but the worker
    // released the node before queueing its notice, so the run that reported it no longer holds
    // it.
    AcquireNode(node, false);
    const bool upgrade = CAnalysis().IsUpgrade(kWorkgroup, node);
    ReleaseNode(node);
    MIREL_LOG(kDbgInfo, L"Is this install a upgrade [%d] for node [%s].\n", int(upgrade), node);
    return FormatResourceMessage(upgrade ? kMsgUpgrade : kMsgInstall);
}

// The rows' displayed text is the record of the results, so callers must pass the same message
// text that StatusText writes. The scan stops at the first match, and the log covers the rows up
// to it.
bool CDlgMirelValidationSummary::AnyRowReads(const std::wstring& status, bool logEach) const {
    for (int row = 0, n = listGetItemCount(m_lstComputers); row < n; ++row) {
        const std::wstring text = listGetItemText(m_lstComputers, row, kColStatus);
        if (logEach) MIREL_LOG(kDbgInfo, L"Validate status is [%s]\n", text);
        if (plat::iequals(text, status)) return true;
    }
    return false;
}

LRESULT CDlgMirelValidationSummary::OnValidateNodeMessage(WPARAM, LPARAM l) {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::OnValidateNodeMessage");
    using M = CInstSkinnedMainDlg;
    switch (int(l)) {
        case kNodeDone: {
            Notice notice;
            {
                std::lock_guard lock(m_NoticeLock);
                // A message of an earlier run can arrive after its notices were cleared; it is
                // then ignored.
                if (m_Notices.empty()) return 1;
                notice = std::move(m_Notices.front());
                m_Notices.pop_front();
            }
            const std::wstring status = StatusText(notice.result);
            MIREL_LOG(kDbgInfo, L"Validate result from analysis [%d]\n", notice.result);
            MIREL_LOG(kDbgInfo, L"Validate status is [%s]\n", status);
            const std::wstring installType = InstallTypeText(notice.node);
            MIREL_LOG(kDbgInfo, L"The Validate install type [%s]\n", installType);
            MIREL_LOG(kDbgInfo, L"Validate comments is [%s]\n", notice.comments);
            MIREL_LOG(kDbgInfo, L"Validation computer name: [%s]\n", notice.node);
            int row = -1;
            for (int i = 0, n = listGetItemCount(m_lstComputers); i < n; ++i) {
                const std::wstring name = listGetItemText(m_lstComputers, i, kColComputer);
                MIREL_LOG(kDbgInfo, L"Computer name from computer list: [%s]\n", name);
                if (plat::iequals(name, notice.node)) {
                    row = i;
                    break;
                }
            }
            if (row < 0) return 1;
            listSetItemText(m_lstComputers, row, kColStatus, status);
            listSetItemText(m_lstComputers, row, kColInstallType, installType);
            listSetItemText(m_lstComputers, row, kColComments, notice.comments);
            // A rejected computer is selected and its details are shown. With several, the
            // selection follows each in turn and ends on the last one rejected.
            if (notice.result == kAnalysisRejected) {
                listSetItemState(m_lstComputers, row, LVIS_SELECTED | LVIS_FOCUSED,
                                 LVIS_SELECTED | LVIS_FOCUSED);
                listEnsureVisible(m_lstComputers, row);
                setFocus(m_lstComputers);
                ClearDetails();
                std::wstring details;
                GetNodeValidationDetails(notice.node, details);
                AppendDetails(details);
            }
            return 1;
        }
        case kRunOver: {
            JoinWorker();
            if (m_pMainDlg) m_pMainDlg->EnableButton(M::kBack, true);
            // One passing row is enough: Rejected, Warning and Rejected enable Next, three
            // Rejected rows disable it. Rows outside a repeated run count with their earlier
            // status.
            bool passed = AnyRowReads(FormatResourceMessage(kMsgAccepted), true) ||
                          AnyRowReads(FormatResourceMessage(kMsgWarning), true);
            if (passed)
                MIREL_LOG(kDbgInfo,
                          L"Found a accepted or condition_ok computer, need to enable "
                          L"next button\n");
            if (m_pMainDlg) m_pMainDlg->EnableButton(M::kNext, passed);
            setWindowText(m_stcStatus, FormatResourceMessage(kMsgValidationComplete));
            enableWindow(m_btnValidateAgain, true);
            const int row = listGetNextItem(m_lstComputers, -1, LVNI_SELECTED);
            RECT r;
            if (row >= 0 && listGetItemRect(m_lstComputers, row, r)) {
                // The list's own click handling shows the row's details again.
                const LPARAM at = makeLParam(r.left + 2, r.top + 2);
                // The point lies two pixels inside the row's corner, so the click lands on the
                // selected row and its details replace what the box held.
                sendMessage(m_lstComputers, WM_LBUTTONDOWN, MK_LBUTTON, at);
                sendMessage(m_lstComputers, WM_LBUTTONUP, MK_LBUTTON, at);
            }
            return 1;
        }
        case kNothingSelected:
            ShowMessage(FormatResourceMessage(kMsgSelectComputers));
            return 1;
        case kAnalysisFailed: {
            Notice notice;
            {
                std::lock_guard lock(m_NoticeLock);
                if (m_Notices.empty()) return 1;
                // Taken off the queue before the box opens, because the box keeps processing
                // messages and later ones must find their own notices in front.
                notice = std::move(m_Notices.front());
                m_Notices.pop_front();
            }
            MIREL_LOG(kDbgInfo, L"Validation failed.\n");
            ShowMessage(FormatResourceMessage(kMsgValidateFailed, notice.node));
            return 1;
        }
        default:
            return 1;
    }
}

void CDlgMirelValidationSummary::GetNodeValidationDetails(std::wstring node,
                                                          std::wstring& details) {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::GetNodeValidationDetails");
    details.clear();
    // The worker rebuilds this node's keys right now: its outcome follows with its row.
    if (!AcquireNode(node, true)) {
        MIREL_LOG(kDbgInfo, L"Node %s is being validated.\n", node);
        return;
    }
    bool failed = false;
    DiscoveryInfo reader;
    if (const int rc = reader.CacheNodeInfo(kWorkgroup, node); rc != 0) {
        details = reader.GetLastError();
        MIREL_LOG(kDbgInfo, L"CacheNodeInfo() failed with ec=[%0x], msg=[%s].\n", std::uint32_t(rc),
                  details);
    } else {
        try {
            details = CAnalysis().GetDetailInfoEx(kWorkgroup, node);
        } catch (...) {
            MIREL_LOG(kDbgError, L"GetDetailInfoEx() get an exception.\n");
            details.clear();
            failed = true;
        }
    }
    // Released before the box, or the worker could be left waiting for the node until the user
    // answers.
    ReleaseNode(node);
    if (failed) ShowMessage(FormatResourceMessage(kMsgValidateFailed, node));
    MIREL_LOG(kDbgInfo, L"Details from Repository or discovery: [%s].\n", details);
}

// A result of 1 keeps the page, 0 lets the wizard leave it. The checks come first and change
// nothing; the input is altered after the last of them, so a refused move loses nothing.
int CDlgMirelValidationSummary::ValidateData(int code) {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::ValidateData");
    if (m_bValidating) {
        MIREL_LOG(kDbgInfo, L"Validating, do nothting and return.\n");
        return 1;
    }
    const bool next = code == 1 || code == CInstSkinnedMainDlg::kNext;
    if (next) {
        if (AnyRowReads(FormatResourceMessage(kMsgRejected), false)) {
            const std::wstring insert =
                FormatResourceMessage(m_InstallMode == 5 ? kMsgUninstalled : kMsgInstalled);
            if (ShowMessage(FormatResourceMessage(kMsgRejectedQuestion, insert),
                            MB_YESNO | MB_ICONQUESTION) != IDYES)
                return 1;
        }
        if (AnyRowReads(FormatResourceMessage(kMsgWarning), false)) {
            if (ShowMessage(FormatResourceMessage(kMsgWarningQuestion),
                            MB_YESNO | MB_ICONQUESTION) != IDYES)
                return 1;
        }
    }
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        ShowMessage(FormatResourceMessage(kMsgNoUserInput));
        return 1;
    }
    const std::wstring accepted = FormatResourceMessage(kMsgAccepted);
    const std::wstring warning = FormatResourceMessage(kMsgWarning);
    bool passed = false;
    for (int row = 0, n = listGetItemCount(m_lstComputers); row < n; ++row) {
        const std::wstring status = listGetItemText(m_lstComputers, row, kColStatus);
        if (plat::iequals(status, accepted) || plat::iequals(status, warning)) passed = true;
    }
    // Next with no computer that passed stays, and keeps the user's computers: taking them out
    // now would lose them while the page stays, and a computer accepted by a later "Validate
    // Again" would be gone from the input.
    if (next && !passed) {
        MIREL_LOG(kDbgInfo, L"No node passed validation\n");
        return 1;
    }
    const int releaseMode = MirelDb->getReleaseMode();
    m_RemovedNodes.clear();
    for (int row = 0, n = listGetItemCount(m_lstComputers); row < n; ++row) {
        const std::wstring node = listGetItemText(m_lstComputers, row, kColComputer);
        const std::wstring status = listGetItemText(m_lstComputers, row, kColStatus);
        if (plat::iequals(status, accepted) || plat::iequals(status, warning)) continue;
        // In these two modes a computer that did not pass stays in the input and keeps its
        // selection.
        if (m_InstallMode == 2 || m_InstallMode == 4) continue;
        auto* nodeObject = dynamic_cast<zrNode*>(MirelDb->getKey(L"Hosts\\" + node));
        // Here the computer is deselected but stays in the input and in the list, as it is not
        // added to m_RemovedNodes. Otherwise it leaves both: with A Accepted, B Rejected and C
        // Warning, B is removed from the input and its row goes when the page is next shown.
        if (releaseMode == 1) {
            if (nodeObject) nodeObject->SetSelected(0);
            continue;
        }
        if (int rc = ui.removeHost(node); rc != 0)
            MIREL_LOG(kDbgError, L"removeHost() failed %d to remove node %s\n", rc, node);
        if (nodeObject) nodeObject->SetSelected(0);
        // The facts were stored under kWorkgroup, so they are removed under it and not under the
        // user's domain.
        DiscoveryInfo::RemoveNode(node, kWorkgroup);
        m_RemovedNodes.push_back(node);
    }
    m_bRelist = !next;
    ClearDetails();
    return 0;
}

// Gathers the solutions' warnings into one box, or shows none if there is no text. The install
// mode is used unless a host's analysis says UPGRADE; the first such host switches the query to
// mode 3 for all the solutions.
int CDlgMirelValidationSummary::DisplayVMRequiredWarningMessages() {
    TRACE_SCOPE(L"CDlgMirelValidationSummary::DisplayVMRequiredWarningMessages");
    if (!MirelDb) return 0;
    int mode = m_InstallMode;
    if (DbKey* hosts = MirelDb->getKey(L"Hosts")) {
        for (DbKey* host : hosts->children()) {
            DbKey* analysis = host->getKey(L"Analysis");
            std::wstring installMode;
            if (analysis && analysis->getStringProperty(L"INSTALLMODE", installMode) == 0 &&
                plat::iequals(installMode, L"UPGRADE")) {
                mode = 3;
                break;
            }
        }
    }
    std::wstring text;
    for (DbKey* solution : MirelDb->getSolutions(2))
        text += asSolution(solution).getWarningMsgs(mode);
    if (!text.empty()) ShowMessage(text, MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

bool CDlgMirelValidationSummary::OnCommand(int id, int code) {
    if (id == kValidateAgain && code == BN_CLICKED) {
        OnValidationAgain();
        return true;
    }
    return false;
}

HBRUSH CDlgMirelValidationSummary::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH base = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return base;
    if (kind == WM_CTLCOLORDLG) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(NULL_BRUSH));
    }
    const int id = getDlgCtrlID(control);
    if (id == kStatusLine) {
        // Text background and brush share the same white, or the text would sit on a strip of
        // another colour. This test precedes the rule for static controls below, which would make
        // the line transparent; a null brush erases nothing, so a new status text would be drawn
        // over the old one.
        setBkColor(dc, 0xFFFFFF);
        return m_StatusBrush;
    }
    for (int transparent : {kComputerList, kDetails, kDetailsLabel, kHeader})
        if (id == transparent) {
            setBkMode(dc, TRANSPARENT);
            return HBRUSH(getStockObject(NULL_BRUSH));
        }
    if (kind == WM_CTLCOLORSTATIC) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(NULL_BRUSH));
    }
    return base;
}

bool CDlgMirelValidationSummary::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    switch (msg) {
        case WM_SHOWWINDOW:
            OnShowWindow(w != 0);
            return false;
        case kValidateMessage:
            result = OnValidateNodeMessage(w, l);
            return true;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(l);
            if (!hdr || hdr->hwndFrom != m_lstComputers) return false;
            if (hdr->code == NM_CLICK) {
                OnClickSummaryListCtrl();
                result = 0;
                return true;
            }
            if (hdr->code == LVN_KEYDOWN) {
                struct KeyDown {
                    NMHDR hdr;
                    int wVKey;
                };
                result = 0;
                OnKeydownComputerList(reinterpret_cast<const KeyDown*>(l)->wVKey);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

void CDlgMirelValidationSummary::OnDestroy() {
    // The worker reads the list control, so it is stopped while that window still exists.
    StopValidation();
    CInstChildDialog::OnDestroy();
}

// The flag is tested between nodes and after a discovery, so the call waits for the step in hand.
// It is reset after the join; reset earlier, the worker could miss it.
void CDlgMirelValidationSummary::StopValidation() {
    m_bCancel = true;
    JoinWorker();
    m_bCancel = false;
}

// Does nothing if no worker was started or it is joined already. A thread cannot join itself,
// hence the id test.
void CDlgMirelValidationSummary::JoinWorker() {
    // The worker never waits for this thread, so joining cannot block it.
    if (m_Worker.joinable() && m_Worker.get_id() != std::this_thread::get_id()) m_Worker.join();
}
