/*
 * Runs an install, update, repair or uninstall on a worker thread while a wizard page shows one
 * list row per computer. Showing the page fills the list from the repository's user input and then
 * starts an engine, whose listener sends events to the page's window as XML text. An event for a
 * listed node updates its row and, depending on its kind and stage, the report and the host's
 * stored result. Once the completed and failed rows add up to the whole list, the page opens the
 * way onward. Teardown silences the listeners, empties the message queue and joins the workers, in
 * that order.
 */
#include "wizard/installation_progress_page.h"

#include <ctime>

#include "engine/gui_listener.h"
#include "engine/zr_engine.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/progress_event.h"
#include "foundation/registry_access.h"
#include "frame/background_util.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/report.h"
#include "repository/repository.h"
#include "repository/user_input.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kMsgComputer = 0x40010061, kMsgStatus = 0x40010045,
                        kMsgUninstallProgress = 0x400100D7, kMsgProgress = 0x400100F0,
                        kMsgInstallProgress = 0x4001002E, kMsgDriverPrompt = 0x4001015A,
                        kMsgNoComputers = 0x40090011, kMsgProductTitle = 0x4001009A,
                        kMsgUninstalling = 0x4001004D, kMsgUpdating = 0x400100EF,
                        kMsgOperationInProgress = 0x4001015D, kMsgRepair = 0x400100F7,
                        kMsgInstalling = 0x40010017, kMsgOverall = 0x40010030,
                        kMsgBadParameter = 0xC0060003, kMsgOperationFailed = 0xC00100B8;
// Final heading texts: all completed, and some failed.
constexpr std::uint32_t kMsgUninstallDone = 0x400100D9, kMsgUpdateDone = 0x400100F8,
                        kMsgInstallDone = 0x400100DA, kMsgUninstallFailed = 0x4001011F,
                        kMsgUpdateFailed = 0x40010120, kMsgInstallFailed = 0x40010121;
// Status texts.
constexpr std::uint32_t kMsgCopyStarted = 0x400100B1, kMsgCopyDone = 0x400100B2,
                        kMsgRollingBack = 0x400100B4, kMsgBadStage = 0x40010022,
                        kMsgPreUninstall = 0x40010116, kMsgPreInstall = 0x4001002B,
                        kMsgPreUninstallDone = 0x40010115, kMsgPreInstallDone = 0x4001002A,
                        kMsgUninstallStarted = 0x400100B5, kMsgInstallStarted = 0x4001001B,
                        kMsgUninstallFailedStatus = 0xC00100B7,
                        kMsgInstallFailedStatus = 0xC001001A, kMsgPostUninstall = 0x40010117,
                        kMsgPostInstall = 0x40010029, kMsgUninstallCompleted = 0x40010074,
                        kMsgInstallCompleted = 0x40010028, kMsgOperationStarted = 0x400100B9,
                        kMsgRegistry = 0x400100D5, kMsgConnecting = 0x40010168,
                        kMsgPackUninstall = 0x4001016F, kMsgPackInstall = 0x40010170,
                        kMsgSuccessful = 0x40060045, kMsgFailed = 0x40060046;
constexpr std::uint32_t kStrNext = 92;
// The wizard's result when the operation failed on some computer (Setup then ends with 1).
constexpr int kResultFailed = 1603;
// One width per list column, matched by index with the headings in OnInitDialog: 0 holds the node
// name, 1 the status, 2 the percentage. UpdateStatus writes to columns 1 and 2 by these numbers.
constexpr int kColumnWidths[] = {125, 150, 125};

// The saved procedure of the main dialog while the page is shown (and that dialog), and the
// driver-signing prompt's title, read once.
WndProc g_SavedMainProc;
HWND g_SavedMainWindow = nullptr;
std::wstring g_DriverPromptTitle;

// Puts the main dialog's own procedure back, when the dialog is still there.
void restoreMainProc() {
    // A destroyed window cannot be given a procedure, hence the isWindow test. The two variables
    // are cleared in either case, so that a later dialog can be hooked.
    if (g_SavedMainProc && isWindow(g_SavedMainWindow))
        setWindowProc(g_SavedMainWindow, g_SavedMainProc);
    g_SavedMainProc = nullptr;
    g_SavedMainWindow = nullptr;
}

// Stage numbers as they arrive in an event's Stage property, so the values are part of the event
// format and must not be renumbered. The order matters too: the checks for a bad stage compare
// with > kWarning or > kStageMax.
enum Stage : int {
    kStart = 0,
    kComplete = 1,
    kFatal = 2,
    kProgressError = 3,
    kProgress = 4,
    kRollingBack = 5,
    kInformation = 6,
    kWarning = 7,
    kStageMax = 8,
};
// Information and warning stages count as work under way. A caller that treats an information
// stage in its own way, such as one with a warning detail, must therefore test for it before
// calling this.
bool isStarting(int stage) {
    return stage == kStart || stage == kProgress || stage == kInformation || stage == kWarning;
}
bool isFailure(int stage) { return stage == kFatal || stage == kProgressError; }

std::wstring productTitle() { return FormatResourceMessage(kMsgProductTitle); }

}  // namespace

// ---- the page ----------------------------------------------------------------------------------

CMirelInstallationProgress::CMirelInstallationProgress(CInstMainDlg* owner)
    : CInstChildDialog(kTemplate, owner, nullptr), m_WhiteBrush(createSolidBrush(0xFFFFFF)) {}

// ReleaseEngines also runs in OnDestroy; after that it finds no runs here. The call covers a page
// whose window was never destroyed through OnDestroy, since a worker still holds a pointer to the
// page and must be joined first.
CMirelInstallationProgress::~CMirelInstallationProgress() {
    ReleaseEngines();
    deleteObject(m_WhiteBrush);
}

// Null when the owning dialog is not the skinned one, so callers must check the result before they
// touch buttons or texts.
CInstSkinnedMainDlg* CMirelInstallationProgress::Frame() const {
    return dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
}

void CMirelInstallationProgress::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kHeading, m_stcHeading);
    DDX_Control(dx, kOverallLabel, m_stcOverall);
    DDX_Control(dx, kOverallBar, m_prgOverall);
    DDX_Control(dx, kNodeList, m_lstNodes);
}

// Tells whether the page has nothing to do. Mode 8 passes at once and mode 2 passes when there is
// no change to run; in other modes the result of HasChangeToRun is only logged. The mode read here
// stays in m_nInstallMode and later picks the headings, the progress step and the final text.
bool CMirelInstallationProgress::Pass() {
    TRACE_SCOPE(L"CMirelInstallationProgress::Pass");
    CGUIUtil util;
    // Preset, so that the mode has a defined value even if GetInstallMode leaves it alone.
    m_nInstallMode = 1;
    util.GetInstallMode(m_nInstallMode);
    if (m_nInstallMode == 8) return true;
    const bool changed = util.HasChangeToRun();
    MIREL_LOG(kDbgInfo, L"HasChangeToRun() = [%d].\n", int(changed));
    return m_nInstallMode == 2 && !changed;
}

bool CMirelInstallationProgress::OnInitDialog() {
    TRACE_SCOPE(L"CMirelInstallationProgress::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    // A new window is a new run (a library whose wizard runs again keeps its page objects).
    m_nFailedCount = m_nCompletedCount = 0;
    // While this is false ValidateData keeps the user on the page, and UpdateStatus may still end
    // the operation. A value left over from an earlier run would unlock the page too early.
    m_bFinished = false;
    m_CountedRows.clear();
    std::wstring heading;
    if (m_nInstallMode == 5)
        heading = FormatResourceMessage(kMsgUninstalling);
    else if (m_nInstallMode == 2)
        heading = FormatResourceMessage(kMsgUpdating);
    else if (m_nInstallMode == 4)
        heading = FormatResourceMessage(kMsgOperationInProgress, FormatResourceMessage(kMsgRepair));
    else
        heading = FormatResourceMessage(kMsgInstalling);
    setWindowText(m_stcHeading, heading);
    setWindowText(m_stcOverall, FormatResourceMessage(kMsgOverall));
    // The label and bar for overall progress stay hidden; progress is shown per node in the third
    // column instead.
    showWindow(m_stcOverall, SW_HIDE);
    showWindow(m_prgOverall, SW_HIDE);

    const HWND list = m_lstNodes.GetSafeHwnd();
    // Repair and update share a neutral progress heading, while uninstall and install have their
    // own.
    const std::uint32_t third = m_nInstallMode == 5                          ? kMsgUninstallProgress
                                : m_nInstallMode == 4 || m_nInstallMode == 2 ? kMsgProgress
                                                                             : kMsgInstallProgress;
    const std::uint32_t headings[] = {kMsgComputer, kMsgStatus, third};
    for (int column = 0; column < 3; ++column)
        listInsertColumn(list, column, FormatResourceMessage(headings[column]),
                         kColumnWidths[column], LVCFMT_LEFT);
    return true;
}

bool CMirelInstallationProgress::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    // The show message is acted on here but still reported as not handled, unlike the engine
    // events below, which end here with their own result.
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    if (msg == kEventMessage) {
        result = OnNotification(w, l);
        return true;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

// Showing the page is what starts the operation; hiding it only gives the main dialog its own
// procedure back. The buttons are locked before the engine starts, so the user cannot leave or
// cancel while the first events come in.
void CMirelInstallationProgress::OnShowWindow(bool show) {
    TRACE_SCOPE(L"CMirelInstallationProgress::OnShowWindow");
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    const bool options = MirelDb && MirelDb->hasSolutionOptions();
    MIREL_LOG(kDbgInfo, L"solution title=[%s], subTitle=[%s]\n", title, subTitle);
    CInstSkinnedMainDlg* frame = Frame();
    if (!frame) return;
    const HWND main = frame->GetSafeHwnd();

    if (!show) {
        if (g_SavedMainWindow == main) restoreMainProc();
        return;
    }
    frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, subTitle);
    frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
    frame->EnableButton(CInstSkinnedMainDlg::kBack, false);
    frame->SetControlTextById(CInstSkinnedMainDlg::kNext, kStrNext);
    frame->SetButtonLinkById(CInstSkinnedMainDlg::kNext, kStrNext);
    frame->EnableButton(CInstSkinnedMainDlg::kNext, false);
    frame->EnableButton(CInstSkinnedMainDlg::kCancel, false);
    // Greys the Close entry of the main dialog's system menu. It stays so until EndOperation or
    // ShowStartFailure calls getSystemMenu with true, which resets the menu to its default state.
    enableMenuItem(getSystemMenu(main, false), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

    // Position of this page in the step display: 4 for repair, 5 for update, and 5 or 6 for the
    // other modes, as solution options add a step. An install with options marks step 6 and clears
    // 5 and 7, so coming from either neighbour leaves one of the three marked.
    const int step = m_nInstallMode == 4 ? 4 : m_nInstallMode == 2 ? 5 : options ? 6 : 5;
    frame->SetProgressStep(step - 1, false, false);
    frame->SetProgressStep(step, true, false);
    frame->SetProgressStep(step + 1, false, false);

    // The rows must exist before the engine starts: PerformOperation counts them to detect an
    // empty list, and an event whose node has no row is dropped.
    DisplayNodes();
    PerformOperation();

    // The page can be shown more than once for the same dialog. Hooking it again would save
    // MainDialogIdleProc as its own predecessor, and each forwarded message would then call itself
    // without end.
    if (g_SavedMainWindow != main) {
        // A dialog that went away while the page showed keeps nothing here.
        if (!isWindow(g_SavedMainWindow)) restoreMainProc();
        // One dialog at a time can be hooked, because there is one saved procedure. If another
        // live dialog holds it, this one keeps its own procedure.
        if (!g_SavedMainProc) {
            g_SavedMainProc = setWindowProc(main, MainDialogIdleProc);
            g_SavedMainWindow = main;
        }
    }
}

// Adds one row per host, domain after domain. A domain whose hosts cannot be read is skipped and
// the rest still appear, whereas a failed insertion stops the filling. Errors leave the list short
// or empty and are not returned; PerformOperation looks at the row count itself.
void CMirelInstallationProgress::DisplayNodes() {
    TRACE_SCOPE(L"CMirelInstallationProgress::DisplayNodes");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=NULL, do nothing, return.\n");
        messageBox(m_hWnd, FormatResourceMessage(kMsgNoComputers), productTitle(), MB_OK);
        return;
    }
    std::vector<std::wstring> domains;
    if (int rc = ui.getDomains(domains)) {
        MIREL_LOG(kDbgInfo, L"getDomains() from user imput failed. ec=%d\n", rc);
        return;
    }
    const HWND list = m_lstNodes.GetSafeHwnd();
    for (const std::wstring& domain : domains) {
        std::vector<std::wstring> hosts;
        if (int rc = ui.getHostsInDomain(domain, hosts)) {
            MIREL_LOG(kDbgInfo, L"getHosts() for domain %s from Repository failed. ec=%d\n", domain,
                      rc);
            continue;
        }
        for (const std::wstring& host : hosts) {
            MIREL_LOG(kDbgInfo, L"Displaying domain %s, node %s", domain, host);
            if (listInsertItem(list, listGetItemCount(list), host, -1, 0) == -1) {
                MIREL_LOG(kDbgInfo, L"Failed to add item.\n");
                return;
            }
        }
    }
}

// Sets up one run, made of engine, listener and worker. The listener gets its window before it is
// registered, and is registered before Initialize, so events raised during initialization already
// have a target.
void CMirelInstallationProgress::PerformOperation() {
    TRACE_SCOPE(L"CMirelInstallationProgress::PerformOperation");
    Run run;
    run.engine = std::make_unique<zrEngine>();
    // The raw pointer stays valid when the run is moved into m_Runs, since moving a unique_ptr
    // does not move the engine it owns. It must be set before the worker starts, because
    // threadfunc2 fetches the engine through the page.
    m_pEngine = run.engine.get();
    run.listener = std::make_unique<CGUIListener>();
    run.listener->SetWindow(m_hWnd);
    m_pEngine->RegisterMsgListener(run.listener.get());
    const bool noRows = listGetItemCount(m_lstNodes.GetSafeHwnd()) == 0;
    if (m_pEngine->Initialize() != 0) {
        MIREL_LOG(kDbgError, L"Failed to initialize engine.");
        // The run is kept although it has no worker, so that ReleaseEngines later unregisters its
        // listener like any other.
        m_Runs.push_back(std::move(run));
        ShowStartFailure(noRows ? kMsgNoComputers : kMsgOperationFailed);
        return;
    }
    MIREL_LOG(kDbgInfo, L"After getting node info.");
    // Ownership of the record passes to the thread function, which deletes it.
    auto* record = new ProgressStartRecord{1, this};
    run.worker = std::thread(threadfunc2, record);
    m_Runs.push_back(std::move(run));
    // No row: no event can end the operation.
    if (noRows) ShowStartFailure(kMsgNoComputers);
}

// Ends the page's work without any engine event: each listed node is recorded as failed, the
// wizard gets a failure result and the user may close or cancel. m_bFinished stays false and Next
// stays disabled, so Cancel or Close is the way out. With an empty list the loop does nothing, but
// the result is still stored.
void CMirelInstallationProgress::ShowStartFailure(std::uint32_t messageId) {
    const HWND list = m_lstNodes.GetSafeHwnd();
    for (int row = 0, n = listGetItemCount(list); row < n; ++row)
        RecordFailedNode(listGetItemText(list, row, 0));
    StoreFailedResult();
    setWindowText(m_stcHeading, FormatResourceMessage(messageId));
    if (CInstSkinnedMainDlg* frame = Frame()) {
        frame->EnableButton(CInstSkinnedMainDlg::kCancel, true);
        getSystemMenu(frame->GetSafeHwnd(), true);
    }
}

// Body of the worker thread. It uses the page and the engine by raw pointer, which holds because
// ReleaseEngines joins the thread before either goes away.
void threadfunc2(ProgressStartRecord* record) {
    TRACE_SCOPE(L"threadfunc2");
    // Takes the record over first, so the early return below frees it as well.
    std::unique_ptr<ProgressStartRecord> owned(record);
    MIREL_LOG(kDbgInfo, L"Starting engine to perform operation.");
    zrEngine* engine = record && record->page ? record->page->Engine() : nullptr;
    if (!engine) {
        MIREL_LOG(kDbgError, L"FATALERROR: Either dlgListener or mirelEng is NULL.");
        return;
    }
    engine->performOperation();
}

// Stands in for the main dialog's procedure while the page shows. On idle it looks for the
// driver-signing prompt and brings it to the front, where the user can answer it; otherwise it
// could sit behind the wizard while the operation waits. Idle messages end here and do not reach
// the dialog's own procedure.
LRESULT MainDialogIdleProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_KICKIDLE) {
        if (g_DriverPromptTitle.empty())
            g_DriverPromptTitle = FormatResourceMessage(kMsgDriverPrompt);
        if (HWND prompt = findWindow(L"", g_DriverPromptTitle)) {
            setForegroundWindow(prompt);
            setActiveWindow(prompt);
        }
        return 0;
    }
    // Everything else goes to the saved procedure. The default procedure steps in when none is
    // saved, since restoreMainProc clears the variable.
    return g_SavedMainProc ? callWindowProc(g_SavedMainProc, hwnd, msg, w, l)
                           : defWindowProc(hwnd, msg, w, l);
}

// Picks backgrounds so that the page's backdrop shows through its controls. The heading is the
// exception: its text is replaced when the operation ends, and a solid white brush paints over the
// old words, which a hollow brush would leave standing. In high contrast the base class's choice
// is kept, so the user's system colours apply.
HBRUSH CMirelInstallationProgress::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    // The null test matters for controls not yet attached: their handle is null too and would
    // equal a null control.
    if (control && control == m_stcHeading) {
        setBkColor(dc, 0xFFFFFF);
        return m_WhiteBrush;
    }
    if (kind == WM_CTLCOLORDLG || (control && (control == m_stcOverall || control == m_prgOverall ||
                                               control == m_lstNodes.GetSafeHwnd()))) {
        setBkMode(dc, TRANSPARENT);
        return reinterpret_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}

// Returns nonzero to hold the wizard on this page and 0 to let it move on.
int CMirelInstallationProgress::ValidateData(int) {
    TRACE_SCOPE(L"CMirelInstallationProgress::ValidateData");
    if (!m_bFinished) {
        MIREL_LOG(kDbgInfo, L"Installing or uninstalling, return.\n");
        return 1;
    }
    MIREL_LOG(kDbgInfo, L"Installing or uninstalling finished, go to next page.\n");
    return 0;
}

// The clean-up comes before the base class call, while m_hWnd can still be used to take queued
// events off.
void CMirelInstallationProgress::OnDestroy() {
    if (CInstSkinnedMainDlg* frame = Frame())
        if (g_SavedMainWindow == frame->GetSafeHwnd()) restoreMainProc();
    ReleaseEngines();
    CInstChildDialog::OnDestroy();
}

// Order is essential here. A listener that could still post after the queue was emptied would
// leave text nobody frees, and a run destroyed with a joinable thread would end the process
// through std::terminate. The join waits until performOperation returns, so this call can block
// for as long as the engine works. A second call finds no runs.
void CMirelInstallationProgress::ReleaseEngines() {
    // After SetWindow(nullptr) returns no listener post is under way; what is queued is taken off.
    for (Run& run : m_Runs) {
        if (run.engine) run.engine->UnregisterMsgListener(run.listener.get());
        if (run.listener) run.listener->SetWindow(nullptr);
    }
    // A thread can only take messages from its own queue, so the queue is emptied only when this
    // is the window's thread. Each message carries an allocated text that must be freed along with
    // it.
    if (m_hWnd && getThreadOf(m_hWnd) == currentThreadId()) {
        MSG msg;
        while (peekMessage(msg, m_hWnd, kEventMessage, kEventMessage, PM_REMOVE))
            FreeGuiMessageText(msg.wParam);
    }
    for (Run& run : m_Runs)
        if (run.worker.joinable()) run.worker.join();
    m_Runs.clear();  // the engines let go of their nodes
    m_pEngine = nullptr;
}

// ---- the engine's events -----------------------------------------------------------------------

LRESULT CMirelInstallationProgress::OnNotification(WPARAM wParam, LPARAM) {
    // Unpacks one event and hands it to UpdateStatus. The text in wParam belongs to this method,
    // and there is no early return, so each branch reaches the release at the end.
    TRACE_SCOPE(L"CMirelInstallationProgress::OnNotification");
    // Recursive: a box's modal loop below may hand this thread the next event at once.
    std::lock_guard lock(m_EventLock);
    const wchar_t* text = GuiMessageText(wParam);
    bool badParameter = false;
    if (!text) {
        MIREL_LOG(kDbgInfo, L"Get an null ptr for wparam, return.\n");
    } else {
        MIREL_LOG(kDbgInfo, L"Input param from zrevent: %s.\n", text);
        DbKey* key = KeyConverter().convertXMLToDbKey(text);
        if (!key) {
            MIREL_LOG(kDbgInfo, L"convertXMLToDbKey(p)=NULL, return.\n");
        } else {
            std::wstring node, domain, component;
            int event = 0, stage = 0, total = 0, componentId = 0, operation = 0, details = 0;
            struct Text {
                const wchar_t* name;
                std::wstring* out;
                const wchar_t* missing;
            };
            // All nine properties are required, even where an event has no use for one, such as
            // Component outside event 5. The first one missing sets badParameter, the rest are not
            // read, and the event changes no row.
            const Text texts[] = {
                {L"Node", &node, L"getIntProperty() failed to get node.\n"},
                {L"Domain", &domain, L"getIntProperty() failed to get domain.\n"},
                {L"Component", &component, L"getIntProperty() failed to get component.\n"},
            };
            struct Int {
                const wchar_t* name;
                int* out;
                const wchar_t* missing;
            };
            const Int ints[] = {
                {L"Event", &event, L"getIntProperty() failed to get event type.\n"},
                {L"Stage", &stage, L"getIntProperty() failed to get event stage.\n"},
                {L"TotalComponents", &total,
                 L"getIntProperty() failed to get total Components index.\n"},
                {L"ComponentID", &componentId,
                 L"getIntProperty() failed to get Current Component index.\n"},
                {L"CurrentOperation", &operation,
                 L"getIntProperty() failed to get Current operation.\n"},
                {L"IDetails", &details, L"getIntProperty() failed to get error message ID.\n"},
            };
            for (const Text& t : texts) {
                if (key->getStringProperty(t.name, *t.out) != 0) {
                    MIREL_LOG(kDbgInfo, t.missing);
                    badParameter = true;
                    break;
                }
            }
            for (const Int& i : ints) {
                // Also skips the whole loop when a text property was already missing, so one bad
                // event gives one message box.
                if (badParameter) break;
                if (key->getIntProperty(i.name, *i.out) != 0) {
                    MIREL_LOG(kDbgInfo, i.missing);
                    badParameter = true;
                }
            }
            if (!badParameter) {
                MIREL_LOG(kDbgInfo, L"Detail error message ID: %d.\n", details);
                UpdateStatus(domain, node, component, event, stage, total, componentId, operation,
                             details);
            }
            MIREL_LOG(kDbgInfo, L"Need to destroy zrEvKey.\n");
            // The key made from the XML belongs to this method and is destroyed whether or not the
            // event was usable. The values were copied into locals before.
            key->destroy();
            MIREL_LOG(kDbgInfo, L"Ok, destroyed zrEvKey");
        }
    }
    // Shown only after the key is gone, as the box runs a message loop in which further events can
    // be handled.
    if (badParameter) {
        messageBox(m_hWnd, FormatResourceMessage(kMsgBadParameter), productTitle(), MB_OK);
        MIREL_LOG(kDbgInfo, L"Have a bad param.\n");
    }
    FreeGuiMessageText(wParam);
    return 0;
}

// Looks a row up by node name, ignoring ASCII case; the domain is only logged. The map from name
// to row is built on the first call and again when the number of rows has changed, which spares a
// scan of the list for each event. Returns -1 for a node not in the list.
int CMirelInstallationProgress::FindNodeIndex(const std::wstring& domain,
                                              const std::wstring& node) {
    TRACE_SCOPE(L"CMirelInstallationProgress::FindNodeIndex");
    MIREL_LOG(kDbgInfo, L"Input domain: %s, node: %s", domain, node);
    const HWND list = m_lstNodes.GetSafeHwnd();
    const int n = listGetItemCount(list);
    if (n != m_nRowsIndexed) {
        m_RowOfNode.clear();
        for (int row = 0; row < n; ++row)
            m_RowOfNode.emplace(plat::toLowerAscii(listGetItemText(list, row, 0)), row);
        m_nRowsIndexed = n;
        MIREL_LOG(kDbgInfo, L"%d rows in the list control.", n);
    }
    const auto it = m_RowOfNode.find(plat::toLowerAscii(node));
    if (it == m_RowOfNode.end()) return -1;
    return it->second;
}

// Applies one event to its row. FormatStatusMessage supplies the status text and the failure flag
// and writes the report; then the percentage is worked out, the row is counted if it ended, and
// the columns are refreshed. A percentage of 0 means "nothing new", not zero progress.
void CMirelInstallationProgress::UpdateStatus(const std::wstring& domain, const std::wstring& node,
                                              const std::wstring& component, int event, int stage,
                                              int totalComponents, int componentId,
                                              int currentOperation, int details) {
    TRACE_SCOPE(L"CMirelInstallationProgress::UpdateStatus");
    const int row = FindNodeIndex(domain, node);
    if (row == -1) {
        MIREL_LOG(kDbgInfo, L"Can not find Node %s, Domain %s in list control.\n", node, domain);
        return;
    }
    MIREL_LOG(kDbgInfo, L"Node index in the list control is: %d", row);
    std::wstring status;
    bool failed = false;
    FormatStatusMessage(node, currentOperation, component, event, stage, details, status, failed);
    MIREL_LOG(kDbgInfo, L"Status is: %s, Operation Status: [%d]", status, int(failed));

    const HWND list = m_lstNodes.GetSafeHwnd();
    // The row's item data holds the last percentage stored for package progress, or kMarkFailed
    // once the node has failed. Percentages from other events are displayed but not stored here.
    const int mark = int(listGetItemData(list, row));
    int percent = 0;
    if (event == 5 && stage == kProgress) {
        // Component C of T fills the band 10 + (C-1)*80/T .. 10 + C*80/T, never going back. A
        // count of 0 components gives no percentage.
        const int t = totalComponents, c = componentId;
        if (details != 0 && mark >= 0 && t > 0) {
            // Here details is the component's own progress in percent. With component 2 of 4 at
            // 50: 50 * 80 / 4 / 100 = 10, plus 20 for the component before it, plus 10 for the
            // copy phase, gives 40.
            percent = (details * 80 / t) / 100 + (c - 1) * 80 / t + 10;
            if (percent > mark) {
                // Keeps a component inside its band if it reports more than 100. Component 2 of 4
                // at 120 gives 24 + 20 + 10 = 54 and is cut to 50.
                percent = std::min(percent, c * 80 / t + 10);
                listSetItemData(list, row, percent);
                // If the cut brought the value back to what is already stored, there is nothing
                // new to show.
                if (percent == mark) percent = 0;
            } else {
                percent = 0;
            }
        }
    } else if (event == 0 && stage == kProgress) {
        // Copying may show up to 9, since 10 is the value for its completion.
        percent = std::min(details, 9);
    } else {
        percent = CaculateProgressPercentage(componentId, totalComponents, event, stage);
    }
    if (stage == kInformation || isFailure(stage))
        MIREL_LOG(kDbgInfo, L"Failure or Warning status: %s", status);

    std::wstring percentText;
    if (percent == 0) {
        // Reads the shown text back so that a failure can add its sign to it. A node that fails at
        // 40 goes from "40 %" to "40 %#".
        percentText = listGetItemText(list, row, 2);
        MIREL_LOG(kDbgInfo, L"Keep previous percentage: %s", percentText);
    } else {
        percentText = plat::wsprintf(L"%d %%", percent);
        MIREL_LOG(kDbgInfo, L"New percentage: %s", percentText);
    }

    if (failed) {
        // Only the first failure of a node marks, records and counts it. A later one finds the
        // mark, keeps the percentage text with its single sign and replaces the status.
        if (mark != kMarkFailed) {
            listSetItemData(list, row, kMarkFailed);
            RecordFailedNode(node);
            percentText += L"#";
            // m_CountedRows serves both counts, so their sum cannot exceed the number of rows.
            if (m_CountedRows.insert(row).second) ++m_nFailedCount;
            MIREL_LOG(kDbgInfo, L"Installation failed node count: [%d].\n", m_nFailedCount);
        }
    } else if (event == 11 && stage == kComplete) {
        // A row counts once: a repeated completion, or one after a failure, must not make the
        // counts meet while another node still works.
        if (m_CountedRows.insert(row).second) ++m_nCompletedCount;
        MIREL_LOG(kDbgInfo, L"Installation completed node count: %d", m_nCompletedCount);
    }

    // An event with neither a new percentage nor a failure leaves both columns as they were,
    // although FormatStatusMessage may already have added a task to the report.
    if (percent != 0 || failed) {
        listSetItemText(list, row, 2, percentText);
        listSetItemText(list, row, 1, status);
        MIREL_LOG(kDbgInfo, L"Install progress bar info: [%s].\n", percentText);
    }

    const int rows = listGetItemCount(list);
    MIREL_LOG(kDbgInfo, L"ItemCount [%d], failedCount [%d], completedCount [%d]", rows,
              m_nFailedCount, m_nCompletedCount);
    // With 3 rows, 2 completed and 1 failed end the operation, and EndOperation takes its failure
    // path. The flag keeps a late event from ending it a second time.
    if (!m_bFinished && m_nCompletedCount + m_nFailedCount == rows) EndOperation();
    MIREL_LOG(kDbgInfo, L"Leaving UpdateStatus\n");
}

// Closes the operation once. Without failures the page moves on by itself; with at least one it
// stores the failure result and stays, so the user can read the list before pressing Next or
// Cancel.
void CMirelInstallationProgress::EndOperation() {
    TRACE_SCOPE(L"CMirelInstallationProgress::EndOperation");
    const std::tm now = plat::localNow();
    MIREL_LOG(kDbgInfo, L"Installation complete, go to next page.");
    // Must be set before Next is pressed below, because ValidateData refuses to leave the page
    // while it is false.
    m_bFinished = true;
    CInstSkinnedMainDlg* frame = Frame();
    std::uint32_t text = 0;
    if (m_nFailedCount == 0) {
        if (frame) {
            frame->PressButton(kButtonNext);
            frame->EnableButton(CInstSkinnedMainDlg::kCancel, false);
        }
        text = m_nInstallMode == 5                          ? kMsgUninstallDone
               : m_nInstallMode == 4 || m_nInstallMode == 2 ? kMsgUpdateDone
                                                            : kMsgInstallDone;
    } else {
        StoreFailedResult();
        if (frame) {
            frame->EnableButton(CInstSkinnedMainDlg::kNext, true);
            frame->EnableButton(CInstSkinnedMainDlg::kCancel, true);
        }
        text = m_nInstallMode == 5                          ? kMsgUninstallFailed
               : m_nInstallMode == 4 || m_nInstallMode == 2 ? kMsgUpdateFailed
                                                            : kMsgInstallFailed;
    }
    setWindowText(m_stcHeading, FormatResourceMessage(text));
    // Undoes the greying of Close done in OnShowWindow.
    if (frame) getSystemMenu(frame->GetSafeHwnd(), true);

    // The folder form of the time is the fallback. It is replaced by a form for the installer's
    // language when that language can be read from the registry.
    std::wstring endTime = runTimeFolderText(now);
    std::wstring language;
    if (RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                            L"InstallerLanguage", language, plat::KEY_READ) == 0) {
        endTime = runTimeText(now, language);
    }
    if (MirelDb) MirelDb->setStringProperty(L"EndTime", endTime);
}

// Writes the failure under the host's key and into the report. A missing host key does not stop
// the report entry, and without a repository only the log line remains. ShowStartFailure uses it
// for nodes the engine never worked on, which would otherwise end without a result.
void CMirelInstallationProgress::RecordFailedNode(const std::wstring& node) {
    DbKey* host = MirelDb ? MirelDb->getKey(L"Hosts\\" + node) : nullptr;
    int status = 0;
    // A whole-operation success already recorded stands.
    if (host && host->getIntProperty(L"OverAllInstallStatus", status) == 0 && status == 1) return;
    if (host) host->setIntProperty(L"OverAllInstallStatus", 0);
    if (auto* report = MirelDb ? dynamic_cast<MirelReport*>(MirelDb->getKey(L"Report")) : nullptr)
        report->setHostCurrentOverallInstallStatus(node, FormatResourceMessage(kMsgFailed));
    MIREL_LOG(kDbgInfo, L"Node [%s] recorded as failed.\n", node);
}

// Sets the failure code only when the result is still 0, so a more specific code stored earlier
// survives. Does nothing when the frame or its sequence is not of the expected type.
void CMirelInstallationProgress::StoreFailedResult() {
    CInstSkinnedMainDlg* frame = Frame();
    if (auto* sequence = frame ? dynamic_cast<CMsiInstDlgSequence*>(frame->GetSequence()) : nullptr)
        if (sequence->GetResult() == 0) sequence->SetResult(kResultFailed);
}

// Percentage for events that are not partial progress; 0 tells UpdateStatus to keep what is shown.
// Completing package 2 of 4 gives 160 / 4 + 10 = 50, the upper end of that component's band, and
// package 4 of 4 gives 90.
int CMirelInstallationProgress::CaculateProgressPercentage(int componentId, int totalComponents,
                                                           int event, int stage) {
    int percent = 0;
    if (event == 0 && stage == kComplete) {
        percent = 10;
    } else if (event == 5 && stage == kComplete) {
        // No count of components: no percentage.
        if (totalComponents != 0)
            percent = int(unsigned(componentId * 80) / unsigned(totalComponents) + 10);
    } else if (event == 11 && stage == kComplete) {
        percent = 95;
    } else if (event == 13) {
        percent = 100;
    }
    // Turns the 95 of a completed operation into 100 and also holds back larger values: component
    // 5 of 4 would give 110.
    return percent >= 95 ? 100 : percent;
}

// Title of a task for the report, taken from a table indexed by event number, so a new event needs
// its entry at exactly that position. The wording follows the mode in the user input, not
// m_nInstallMode. Without user input, or for an event with no title, the result is empty.
std::wstring CMirelInstallationProgress::GetTaskTitle(int event, const std::wstring& component) {
    TRACE_SCOPE(L"CMirelInstallationProgress::GetTaskTitle");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) return {};
    const bool uninstall = ui.getInstallMode() == 5;
    struct Titles {
        std::uint32_t install, uninstall;
    };
    static const Titles titles[] = {
        {0x40060026, 0x40060026},  // 0 copy files
        {0x40060036, 0x40060027},  // 1
        {0x40060038, 0x40060037},  // 2
        {0x4006003C, 0x4006003B},  // 3
        {0x4006003A, 0x40060039},  // 4
        {0x40060041, 0x40060042},  // 5 a package, %1!s! its name
        {0x40060048, 0x40060047},  // 6
        {0x4006003E, 0x4006003D},  // 7
        {0x40060040, 0x4006003F},  // 8
        {0x4006004A, 0x40060049},  // 9
        {0, 0},                    // 10
        {0x40060043, 0x40060044},  // 11 the whole operation
        {0, 0},                    // 12
        {0x4006002F, 0x4006002F},  // 13 registry operations
        {0x4001016C, 0x4001016C},  // 14 communication
        {0x4001016D, 0x4001016E},  // 15 maintenance pack
    };
    // The number comes straight from the event's text, so it is checked before it indexes the
    // table.
    if (event < 0 || event >= int(std::size(titles))) return {};
    const std::uint32_t id = uninstall ? titles[event].uninstall : titles[event].install;
    if (!id) return {};
    return event == 5 ? FormatResourceMessage(id, component) : FormatResourceMessage(id);
}

// Turns an event into the status text and the failure flag, and on the way writes the matching
// task or overall result to the report. Each case of the switch picks a message id, and the text
// is loaded once at the end. It therefore has lasting effects and must run once per event, not
// merely to obtain a text.
void CMirelInstallationProgress::FormatStatusMessage(const std::wstring& node, int currentOperation,
                                                     const std::wstring& component, int event,
                                                     int stage, int details, std::wstring& status,
                                                     bool& failed) {
    TRACE_SCOPE(L"CMirelInstallationProgress::FormatStatusMessage");
    MIREL_LOG(kDbgInfo, L"componentName is %s.\n", component);
    MIREL_LOG(kDbgInfo, L"Event type is %d.\n", event);
    MIREL_LOG(kDbgInfo, L"Operation Stage is %d.\n", stage);
    status.clear();
    failed = false;
    std::uint32_t id = 0;

    // The report is optional: without it the status and the flag are still worked out, and the
    // tasks are simply not recorded.
    auto* report = MirelDb ? dynamic_cast<MirelReport*>(MirelDb->getKey(L"Report")) : nullptr;
    if (!report) MIREL_LOG(kDbgInfo, L"The report is not available.\n");
    std::wstring prefix;
    if (event == 5) {
        prefix = component + L":";
        MIREL_LOG(kDbgInfo, L"Component title is: %s", prefix);
    }
    const std::wstring title = GetTaskTitle(event, component);
    // Treats details as a message id. In progress stages of events 0 and 5 it is a percentage
    // instead, and the text made from it here goes no further than the log.
    const std::wstring detailText = FormatResourceMessage(std::uint32_t(details));
    MIREL_LOG(kDbgInfo, L"Message from event {iDetails} is: [%s]", detailText);

    // For a package the event's own operation decides, so a package removed during an update is
    // reported as uninstalled although the mode is not 5.
    const bool uninstall = event == 5 ? currentOperation == 5 : m_nInstallMode == 5;
    // Files the task under the phase the event belongs to: 0 to 4 before the operation, 5, 14 and
    // 15 during it, the others after it. Only a failed task carries the detail text as its reason.
    // An error from the report is logged and does not affect the node.
    auto addTask = [&](bool success) {
        if (!report) return;
        const std::wstring reason = success ? std::wstring() : detailText;
        int rc = 0;
        const wchar_t* failure = L"addPreOpTask() failed\n";
        if (event >= 0 && event <= 4) {
            rc = report->addPreOpTask(node, title, success, reason);
        } else if (event == 5) {
            rc = report->addOnOpTask(node, title, success, reason);
        } else if (event == 14) {
            rc = report->addOnOpTask(node, title, success, reason);
            failure = L"addPreOpTask() for COMMMODULE failed\n";
        } else if (event == 15) {
            rc = report->addOnOpTask(node, title, success, reason);
            failure = L"addOnOpTask() for MP failed\n";
        } else {
            rc = report->addPostOpTask(node, title, success, reason);
        }
        if (rc != 0) MIREL_LOG(kDbgInfo, failure);
    };
    // A failure stage: the event's own text, a failed task, and (but for communication) the node
    // marked failed.
    auto fail = [&](bool marks) {
        id = std::uint32_t(details);
        addTask(false);
        failed = marks;
    };

    switch (event) {
        case 0:
            if (isStarting(stage)) {
                id = kMsgCopyStarted;
            } else if (stage == kComplete) {
                id = kMsgCopyDone;
                addTask(true);
            } else if (isFailure(stage)) {
                fail(true);
            } else if (stage == kRollingBack) {
                id = kMsgRollingBack;
            } else if (stage > kWarning) {
                id = kMsgBadStage;
            }
            break;
        case 1:
        case 2:
        case 3:
        case 4:
            // Rolling back has no text of its own for these events and shows the same one as work
            // under way.
            if (isStarting(stage) || stage == kRollingBack) {
                id = uninstall ? kMsgPreUninstall : kMsgPreInstall;
            } else if (stage == kComplete) {
                id = uninstall ? kMsgPreUninstallDone : kMsgPreInstallDone;
                addTask(true);
            } else if (isFailure(stage)) {
                fail(true);
            } else if (stage > kWarning) {
                id = kMsgBadStage;
            }
            break;
        case 5:
            if (isStarting(stage)) {
                id = uninstall ? kMsgUninstallStarted : kMsgInstallStarted;
            } else if (stage == kComplete) {
                id = std::uint32_t(details);
                addTask(true);
            } else if (isFailure(stage)) {
                fail(true);
                // Must follow fail, which sets id to the event's detail. The row then shows the
                // general failure text, while the detail is kept as the reason in the report.
                id = uninstall ? kMsgUninstallFailedStatus : kMsgInstallFailedStatus;
            } else if (stage == kRollingBack) {
                id = kMsgRollingBack;
            } else if (stage > kWarning) {
                id = kMsgBadStage;
            }
            break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 15:
            // Has to come before isStarting, which also accepts kInformation and would swallow the
            // warning. The task is recorded as failed, but the failed flag stays false, so the
            // node can still complete.
            if (stage == kInformation && isWarningDetail(details)) {
                // A post-operation step that failed while the operation went on.
                id = std::uint32_t(details);
                addTask(false);
            } else if (isStarting(stage)) {
                if (event == 15)
                    id = uninstall ? kMsgPackUninstall : kMsgPackInstall;
                else
                    id = uninstall ? kMsgPostUninstall : kMsgPostInstall;
            } else if (stage == kComplete) {
                id = uninstall ? kMsgUninstallCompleted : kMsgInstallCompleted;
                addTask(true);
            } else if (isFailure(stage)) {
                fail(true);
            } else if (stage == kRollingBack) {
                id = kMsgRollingBack;
            } else if (stage > kWarning) {
                id = kMsgBadStage;
            }
            break;
        case 11: {
            if (isStarting(stage)) {
                id = kMsgOperationStarted;
                MIREL_LOG(kDbgInfo,
                          L"Node [%s] got a START, PROGRESS, INFORMATION or WARNING for overall "
                          L"OPERATION.\n",
                          node);
            } else if (stage == kComplete || stage == kStageMax || isFailure(stage)) {
                const bool success = !isFailure(stage);
                id = std::uint32_t(details);
                failed = !success;
                MIREL_LOG(kDbgInfo,
                          success
                              ? L"Node [%s] got a COMPLETE or STAGE_MAX for overall OPERATION.\n"
                              : L"Node [%s] got a FATALERROR or PROGRESSERROR for overall "
                                L"OPERATION.\n",
                          node);
                // A completion with a warning says so in the summary too.
                std::wstring overall = plat::withoutLineEnd(
                    FormatResourceMessage(success ? kMsgSuccessful : kMsgFailed));
                // The texts are joined on one line, which is why their line ends are removed: the
                // general success text, " - ", then the warning.
                if (success && isWarningDetail(details))
                    overall += L" - " + plat::withoutLineEnd(detailText);
                if (report) report->setHostCurrentOverallInstallStatus(node, overall);
                // Stored before UpdateStatus calls RecordFailedNode. After a failure that call
                // finds 0 and goes on; after a success the 1 stays even if another event of this
                // node fails later.
                if (DbKey* host = MirelDb ? MirelDb->getKey(L"Hosts\\" + node) : nullptr)
                    host->setIntProperty(L"OverAllInstallStatus", success ? 1 : 0);
            } else if (stage == kRollingBack) {
                id = kMsgRollingBack;
            } else if (stage > kStageMax) {
                id = kMsgBadStage;
            }
            break;
        }
        case 13:
        case 14:
            // Tested first for the same reason as above: isStarting would take the information
            // stage and record a success.
            if (stage == kInformation && isWarningDetail(details)) {
                id = std::uint32_t(details);
                addTask(false);
            } else if (isStarting(stage) || stage == kComplete || stage == kStageMax) {
                id = event == 13 ? kMsgRegistry : kMsgConnecting;
                addTask(true);
            } else if (isFailure(stage)) {
                fail(event == 13);
            } else if (stage == kRollingBack) {
                id = kMsgRollingBack;
            } else if (stage > kStageMax) {
                id = kMsgBadStage;
            }
            break;
        default:
            break;
    }
    // With no id chosen, as for an unknown event, the status is just the prefix: the component
    // name and a colon for event 5, and empty for others.
    status = prefix + (id ? FormatResourceMessage(id) : std::wstring());
    MIREL_LOG(kDbgInfo, L"Installation Status is: %s.\n", status);
}
