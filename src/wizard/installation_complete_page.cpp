/*
 * Shows the computers of an installation or uninstallation with their results, and restarts the
 * remote ones the user ticks. Pass fills the install mode and the local computer's name, which
 * OnInitDialog then uses to build the list and m_NodeMap. The Reboot button locks the page,
 * records the chosen computers and starts a thread that sends the requests and probes until all
 * are back or time runs out. The thread reports by kRebootStatus messages; OnRebootStatus turns
 * them into texts in the list's third column, and the thread reads those texts back to see which
 * computers are still pending. Its last message unlocks the page.
 */
#include "wizard/installation_complete_page.h"

#include <vector>

#include "engine/zr_engine.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "frame/background_util.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/facts.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/repository.h"
#include "repository/user_input.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

// Ids for FormatResourceMessage, except kNoUserInput, which is the error IsRemoteInstalling
// returns when there is no user input.
constexpr std::uint32_t kMsgHeading = 0x40010100, kMsgUninstalled = 0x400100FD,
                        kMsgInstalled = 0x400100FE, kMsgReboot = 0x40010099,
                        kMsgComputer = 0x40010061, kMsgInstallStatus = 0x40010018,
                        kMsgUninstallStatus = 0x4001004E, kMsgRebootStatus = 0x40010039,
                        kMsgLocal = 0x4001013B, kMsgSuccessful = 0x40010130,
                        kMsgFailed = 0x4001012F, kMsgNoComputers = 0x40090011,
                        kMsgProductTitle = 0x4001009A, kMsgRebootPending = 0x400100FF,
                        kMsgRebootInProgress = 0x40010103, kMsgSelectComputer = 0x4001010C,
                        kMsgPleaseWait = 0x4001003A, kMsgRebootComplete = 0x400100BE,
                        kMsgRebootStarting = 0x40010038, kMsgRebootStarted = 0x40010037,
                        kMsgRebooting = 0x40010036, kMsgOnline = 0x40010034,
                        kMsgTimedOut = 0x400100C9, kNoUserInput = 0xC003000B;
constexpr std::uint32_t kStrNext = 92;
// A key found on every Windows computer, so failing to open it says something about the connection
// and not about the key.
constexpr const wchar_t* kProbeKey = L"Software\\Microsoft";

std::wstring productTitle() { return FormatResourceMessage(kMsgProductTitle); }

// Whether the computer's registry answers from here: the probe of the reboot-status thread.
bool registryAnswers(const std::wstring& node) {
    RegistryAccess reg;
    reg.Reg_SetMachine(node.c_str(), nullptr);
    plat::HKEY key = nullptr;
    // A refused access counts as no answer, just like a computer that is down.
    if (reg.Reg_OpenKey(&key, plat::HKEY_LOCAL_MACHINE, kProbeKey, plat::KEY_READ) != 0)
        return false;
    plat::RegCloseKey(key);
    return true;
}

// When the computer last started, as its management facts give it; empty when they do not say.
// A start later than the one before the reboot request tells a computer that went down and came
// back between two probes from one that never went down.
std::wstring lastBootTime(const std::wstring& node) {
    // Limits the wait for the enumeration's object to 10 seconds; the connection and the query
    // before it get no limit here.
    constexpr std::uint32_t kStepMs = 10000;
    std::shared_ptr<plat::FactsConnection> facts;
    plat::FactEnum os;
    std::shared_ptr<const plat::FactObject> object;
    // The first step that fails ends the chain, and all failures give the same empty text. Callers
    // read that as "not known", never as a changed time.
    if (plat::FactsConnection::connect(L"\\\\" + node + L"\\root\\cimv2", facts) != 0 ||
        facts->instances(L"Win32_OperatingSystem", os) != 0 || os.next(kStepMs, object) != 0)
        return {};
    auto value = object->value(L"LastBootUpTime");
    return value && value->type == plat::FactType::Text ? value->text : std::wstring();
}

}  // namespace

// The white brush lives as long as the page because OnCtlColor hands it out at each painting. The
// stop event is made unset and is reset by hand, so once set it stays set for every later check of
// the thread.
CMirelInstallationComplete::CMirelInstallationComplete(CInstMainDlg* mainDialog,
                                                       CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList), m_WhiteBrush(createSolidBrush(0xFFFFFF)) {
    // An unnamed event finds no other to clash with: it is made.
    (void)plat::CreateEvent(L"", true, false, m_StopThread);
}

// The thread goes first: it works on this page's members through a plain pointer, and a
// std::thread destroyed while still joinable ends the program.
CMirelInstallationComplete::~CMirelInstallationComplete() {
    StopRebootStatusThread();
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
    if (m_StateImages) imageListDestroy(m_StateImages);
    if (m_WarningIcon) destroyIcon(m_WarningIcon);
}

// Null when there is no main dialog or it is of another class, so the caller must test the result.
CInstSkinnedMainDlg* CMirelInstallationComplete::Frame() const {
    return dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
}

void CMirelInstallationComplete::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kHeading, m_stcHeading);
    DDX_Control(dx, kStatusLine, m_stcStatus);
    DDX_Control(dx, kNodeList, m_lstNodes);
    DDX_Control(dx, kReboot, m_btnReboot);
    DDX_Control(dx, kNoteIcon, m_icoNote);
    DDX_Control(dx, kNote, m_stcNote);
}

// ---- entering the page -------------------------------------------------------------------------

bool CMirelInstallationComplete::Pass() {
    TRACE_SCOPE(L"CMirelInstallationComplete::Pass");
    CGUIUtil util;
    // Stays 1 if GetInstallMode writes nothing.
    int mode = 1;
    util.GetInstallMode(mode);
    m_nInstallMode = mode;
    std::wstring domain;
    util.GetLocalSystemName(domain, m_LocalComputerName);
    int remote = 0;
    // The error is only logged. IsRemoteInstalling has already set remote to 1 in that case, so
    // the value below is usable either way.
    if (int rc = IsRemoteInstalling(m_LocalComputerName, remote)) {
        MIREL_LOG(kDbgInfo, L"IsRemoteInstalling()failed, with ec=[%0X]", std::uint32_t(rc));
        MIREL_LOG(kDbgInfo, L"Setting default value to Remote installing.");
    }
    m_nRemoteInstalling = remote;
    // These modes are decided without asking about a reboot, but only after the members above are
    // filled, since OnInitDialog depends on them.
    if (m_nInstallMode == 2 || m_nInstallMode == 4 || m_nInstallMode == 8) return true;
    const bool reboot = MirelDb && MirelDb->isRebootRequired();
    MIREL_LOG(kDbgInfo, L"isRebootRequired=[%d]\n", int(reboot));
    // False only when a reboot is required and a remote computer takes part. A required reboot
    // with the local computer alone still gives true.
    return !(reboot && m_nRemoteInstalling);
}

// Sets remote to 1 if any host in the user's input is not the local computer, ignoring case. With
// the local name "pc1", the hosts PC1 and PC2 give 1 and PC1 alone gives 0. An empty local name
// makes every named host remote, and missing input also gives 1, together with an error code.
int CMirelInstallationComplete::IsRemoteInstalling(const std::wstring& localComputer, int& remote) {
    TRACE_SCOPE(L"CMirelInstallationComplete::IsRemoteInstalling");
    remote = 0;
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=NULL, set local install value to true.\n");
        remote = 1;
        return int(kNoUserInput);
    }
    std::vector<std::wstring> domains;
    ui.getDomains(domains);
    for (const std::wstring& domain : domains) {
        std::vector<std::wstring> hosts;
        ui.getHostsInDomain(domain, hosts);
        for (const std::wstring& host : hosts) {
            if (!plat::iequals(host, localComputer)) {
                remote = 1;
                // Leaves only the inner loop. The other domains are still walked, which cannot
                // change the result because remote is never set back to 0.
                break;
            }
        }
    }
    return 0;
}

// The order matters: DisplayNodes makes the rows, DisplayInstallStatus needs them to fill
// m_NodeMap and tick the successful ones, and only then is the local row greyed, so that its tick
// does not survive. Everything kept from an earlier showing is reset or replaced on the way.
bool CMirelInstallationComplete::OnInitDialog() {
    TRACE_SCOPE(L"CMirelInstallationComplete::OnInitDialog");
    CInstChildDialog::OnInitDialog();
    m_bSelectionAllowed = true;
    setWindowText(m_stcHeading,
                  FormatResourceMessage(
                      kMsgHeading, FormatResourceMessage(m_nInstallMode == 5 ? kMsgUninstalled
                                                                             : kMsgInstalled)));
    setWindowText(m_stcStatus, L"");
    setWindowText(m_btnReboot, FormatResourceMessage(kMsgReboot));

    std::vector<std::wstring> warnings;
    // The status is only logged; whether the note appears depends on the collected warnings alone,
    // which are joined without a separator.
    const int rc = MirelDb ? MirelDb->getRebootWarnings(warnings) : 0;
    std::wstring note;
    for (const std::wstring& warning : warnings) note += warning;
    MIREL_LOG(kDbgInfo, L"getWarningMsgOnReboot ec[%d], msg=[%s]\n", rc, note);
    if (!note.empty()) {
        // The icon is loaded once and kept until the destructor. If loading fails the note is
        // shown without it, and the null pointer makes a later showing try again.
        if (!m_WarningIcon &&
            plat::loadIconResource(LoadLanguageResources(), kWarningIcon, m_WarningIcon) != 0)
            m_WarningIcon = nullptr;
        if (m_WarningIcon) setControlImage(m_icoNote, IMAGE_ICON, m_WarningIcon);
        setWindowText(m_stcNote, note);
        showWindow(m_icoNote, SW_SHOW);
        showWindow(m_stcNote, SW_SHOW);
    } else {
        showWindow(m_icoNote, SW_HIDE);
        showWindow(m_stcNote, SW_HIDE);
    }

    listInsertColumn(m_lstNodes, 0, FormatResourceMessage(kMsgComputer), 165, LVCFMT_LEFT);
    listInsertColumn(
        m_lstNodes, 1,
        FormatResourceMessage(m_nInstallMode == 5 ? kMsgUninstallStatus : kMsgInstallStatus), 120,
        LVCFMT_LEFT);
    listInsertColumn(m_lstNodes, 2, FormatResourceMessage(kMsgRebootStatus), 150, LVCFMT_LEFT);

    // These three texts double as state: InRebootState and OnRebootStatus compare the third column
    // with them. They are loaded before a thread can exist and only read afterwards.
    m_txtStarting = FormatResourceMessage(kMsgRebootStarting);
    m_txtStarted = FormatResourceMessage(kMsgRebootStarted);
    m_txtRebooting = FormatResourceMessage(kMsgRebooting);
    m_NodeMap.clear();
    m_nLocalRow = -1;
    DisplayNodes();
    DisplayInstallStatus();

    if (listGetItemCount(m_lstNodes) > 0) {
        if (m_StateImages) imageListDestroy(m_StateImages);
        m_StateImages = imageListCreate(16, 16, 4, 1);
        HBITMAP bitmap = nullptr;
        if (plat::loadBitmapResource(LoadLanguageResources(), kStateBitmap, bitmap) == 0) {
            imageListAddMasked(m_StateImages, bitmap, rgb(255, 0, 0));  // red is the mask
            deleteObject(bitmap);
        } else {
            MIREL_LOG(kDbgError, L"Can not load the bitmap %d\n", int(kStateBitmap));
        }
        listSetImageList(m_lstNodes, m_StateImages, LVSIL_STATE);
        // Done last, since DisplayInstallStatus may have ticked the local row.
        if (m_nLocalRow >= 0) SetRowState(m_nLocalRow, kGreyed);
    }
    // 0 makes ValidateData ask about the pending reboot when the user presses Next.
    m_nNoRemoteRebootPending = AnySuccessRemoteSystemInstall() ? 0 : 1;

    if (m_LocalComputerName.empty()) {
        // Every computer would count as remote, the one running the wizard too: no reboot here.
        MIREL_LOG(kDbgError,
                  L"The local computer's name is unknown: no computer is offered for reboot.\n");
        // Clearing this flag is what bars the rows. The grey image alone would not: the reboot
        // code takes any state except kUnticked as chosen.
        for (auto& [name, entry] : m_NodeMap) entry.rebootable = 0;
        for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row)
            SetRowState(row, kGreyed);
        m_nNoRemoteRebootPending = 1;
        enableWindow(m_btnReboot, false);
    }
    return true;
}

// Remote computers are appended in the order of the input, while the local one is held back and
// inserted on top at the end. Its text is a single variable, so a local computer listed in several
// domains still gets one row.
void CMirelInstallationComplete::DisplayNodes() {
    TRACE_SCOPE(L"CMirelInstallationComplete::DisplayNodes");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=null, do nothing, and return\n");
        // The list stays empty after this box, and OnInitDialog then loads no state images.
        messageBox(m_hWnd, FormatResourceMessage(kMsgNoComputers), productTitle(), MB_OK);
        return;
    }
    std::vector<std::wstring> domains;
    ui.getDomains(domains);
    std::wstring localText;
    for (const std::wstring& domain : domains) {
        std::vector<std::wstring> hosts;
        ui.getHostsInDomain(domain, hosts);
        for (const std::wstring& host : hosts) {
            if (!m_LocalComputerName.empty() && plat::iequals(host, m_LocalComputerName)) {
                // The added label makes the row's text differ from the computer's name, which is
                // why DisplayInstallStatus goes by m_nLocalRow to find the name again.
                localText = host + L" " + FormatResourceMessage(kMsgLocal);
                continue;
            }
            MIREL_LOG(kDbgInfo, L"Displaying domain %s, node %s", domain, host);
            const int row = listInsertItem(m_lstNodes, listGetItemCount(m_lstNodes), host);
            if (row < 0) {
                MIREL_LOG(kDbgInfo, L"Failed to add item.\n");
                return;
            }
            SetRowState(row, kUnticked);
        }
    }
    if (!localText.empty()) {
        // Inserting at 0 moves the remote rows down by one. No row index was kept before this
        // point, so none goes stale.
        if (listInsertItem(m_lstNodes, 0, localText) == 0) {
            SetRowState(0, kUnticked);
            m_nLocalRow = 0;
        } else {
            MIREL_LOG(kDbgInfo, L"Failed to add item.\n");
        }
    }
}

// Reads each computer's result from its key under "Hosts". Only status 1 is success: it shows the
// successful text and ticks the row. A missing key or an unreadable value counts as 0 and shows as
// failed, as does any other number.
void CMirelInstallationComplete::DisplayInstallStatus() {
    TRACE_SCOPE(L"CMirelInstallationComplete::DisplayInstallStatus");
    for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row) {
        const std::wstring text = listGetItemText(m_lstNodes, row, 0);
        const std::wstring node = row == m_nLocalRow ? m_LocalComputerName : text;
        int status = 0;
        if (DbKey* key = MirelDb ? MirelDb->getKey(L"Hosts\\" + node) : nullptr) {
            if (key->getIntProperty(L"OverAllInstallStatus", status) != 0) {
                MIREL_LOG(kDbgInfo, L"getIntProperty() failed to get install status.\n");
                status = 0;
            }
        }
        NodeRebootEntry entry;
        entry.installSucceeded = status == 1 ? 1 : 0;
        // Depends only on the row being remote, so a computer whose installation failed starts
        // unticked but can still be ticked by hand.
        entry.rebootable = row != m_nLocalRow ? 1 : 0;
        // The key is the text as shown, label included, because later lookups start from the
        // list's text. Rows with equal text share one entry.
        m_NodeMap[text] = entry;
        const std::wstring result =
            FormatResourceMessage(status == 1 ? kMsgSuccessful : kMsgFailed);
        if (status == 1) SetRowState(row, kTicked);
        if (listSetItemText(m_lstNodes, row, 1, result))
            MIREL_LOG(kDbgInfo, L"Install Status for ndoe [%s] is [%s]\n", node, result);
        else
            MIREL_LOG(kDbgInfo, L"SetItemText() failed for node[%s]\n", node);
    }
}

// Returns the first status that is not 0, or 0 when there is none. Statuses 0 and 1 on two remote
// computers give 1. Computers without a key or a readable status are passed over.
int CMirelInstallationComplete::AnySuccessRemoteSystemInstall() {
    TRACE_SCOPE(L"CMirelInstallationComplete::AnySuccessRemoteSystemInstall");
    for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row) {
        const std::wstring text = listGetItemText(m_lstNodes, row, 0);
        if (plat::iequals(text, m_LocalComputerName)) continue;
        DbKey* key = MirelDb ? MirelDb->getKey(L"Hosts\\" + text) : nullptr;
        if (!key) continue;
        int status = 0;
        if (key->getIntProperty(L"OverAllInstallStatus", status) != 0) {
            MIREL_LOG(kDbgInfo, L"getIntProperty() failed to get install status.\n");
            continue;
        }
        if (status != 0) return status;
    }
    return 0;
}

bool CMirelInstallationComplete::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    switch (msg) {
        case WM_SHOWWINDOW:
            // The page acts on the message but returns false, so it is not reported as handled.
            OnShowWindow(w != 0);
            return false;
        case kRebootStatus:
            result = OnRebootStatus(w, l);
            return true;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(l);
            // Notifications from other controls or of other kinds go on to the base class. The
            // check must precede the cast below, since only some notifications carry an
            // NMITEMACTIVATE.
            if (!hdr || hdr->hwndFrom != m_lstNodes || hdr->code != NM_CLICK) break;
            OnClickNodeList(reinterpret_cast<const NMITEMACTIVATE*>(l)->iItem);
            result = 0;
            return true;
        }
        default:
            break;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

// The subtitle is read on hiding too; the frame is changed only when the page appears and the
// frame is of the skinned kind.
void CMirelInstallationComplete::OnShowWindow(bool show) {
    TRACE_SCOPE(L"CMirelInstallationComplete::OnShowWindow");
    std::wstring title;
    CGUIUtil().GetDisplayTitles(title, m_SubTitle);
    MIREL_LOG(kDbgInfo, L"Solution title=[%s], subTitle=[%s]\n", title, m_SubTitle);
    CInstSkinnedMainDlg* frame = Frame();
    if (!show || !frame) return;
    frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, m_SubTitle);
    frame->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
    frame->ShowButton(CInstSkinnedMainDlg::kCancel, false);
    frame->ShowButton(CInstSkinnedMainDlg::kBack, true);
    frame->SetControlTextFromSettings(CInstSkinnedMainDlg::kNext, kStrNext, 1);
    frame->SetButtonLinkById(CInstSkinnedMainDlg::kNext, kStrNext);
    frame->ShowButton(CInstSkinnedMainDlg::kNext, true);
    // A reboot phase keeps the page until its thread's last message.
    frame->EnableButton(CInstSkinnedMainDlg::kBack, m_bSelectionAllowed);
    frame->EnableButton(CInstSkinnedMainDlg::kNext, m_bSelectionAllowed);
    // The page's own step depends on the solution options. Without them step 6 is switched on and
    // 5 and 7 off; with them 7 is on and 6 and 8 off. Steps 1 to 3 are switched off in both cases.
    const int step = MirelDb && MirelDb->hasSolutionOptions() ? 7 : 6;
    frame->SetProgressStep(step - 1, false, false);
    frame->SetProgressStep(step, true, false);
    frame->SetProgressStep(step + 1, false, false);
    for (int s = 1; s <= 3; ++s) frame->SetProgressStep(s, false, false);
}

// ---- leaving the page --------------------------------------------------------------------------

int CMirelInstallationComplete::ValidateData(int code) {
    TRACE_SCOPE(L"CMirelInstallationComplete::ValidateData");
    // Only Next is checked; any other button gets 0, which lets the user leave. 1 keeps the page.
    if (code != kButtonNext && code != CInstSkinnedMainDlg::kNext) return 0;
    if (!m_bSelectionAllowed) {
        MIREL_LOG(kDbgInfo, L"Rebooting in progress, wait and return.\n");
        return 1;
    }
    // Asked while a remote installation has a status and no reboot was requested. Yes only keeps
    // the user here to press Reboot; it starts nothing itself. startRebooting sets the flag to 1,
    // so the question does not return after a request.
    if (!m_nNoRemoteRebootPending) {
        if (messageBox(m_hWnd, FormatResourceMessage(kMsgRebootPending), productTitle(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES) {
            MIREL_LOG(kDbgInfo, L"User choose to reboot remote systems now, return.\n");
            return 1;
        }
        MIREL_LOG(kDbgInfo, L"User choose NOT to reboot remote system now, continue.\n");
    }
    MIREL_LOG(kDbgInfo, L"Go to next page.\n");
    return 0;
}

// ---- the list ----------------------------------------------------------------------------------

void CMirelInstallationComplete::SetRowState(int row, int image) {
    // The state image index sits in bits 12 to 15 of the item state: image 2 becomes 0x2000, and
    // RowState shifts it back to 2. Including the overlay mask clears any overlay as well.
    listSetItemState(m_lstNodes, row, indexToStateImageMask(image),
                     LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
}

int CMirelInstallationComplete::RowState(int row) const {
    return int(listGetItemState(m_lstNodes, row, LVIS_STATEIMAGEMASK) >> 12);
}

// During a reboot phase the ticks are frozen, and a click only brings up a message. Row -1 is a
// click beside the rows.
void CMirelInstallationComplete::OnClickNodeList(int row) {
    if (!m_bSelectionAllowed) {
        messageBox(m_hWnd, FormatResourceMessage(kMsgRebootInProgress), productTitle(), MB_OK);
        return;
    }
    if (row != -1) ToggleRebootCheck(row);
}

// Ignores rows whose flag is 0: the local computer and those already asked to reboot. Their grey
// images therefore never change by a click.
void CMirelInstallationComplete::ToggleRebootCheck(int row) {
    const std::wstring text = listGetItemText(m_lstNodes, row, 0);
    if (text.empty()) return;
    auto it = m_NodeMap.find(text);
    if (it == m_NodeMap.end() || !it->second.rebootable) return;
    SetRowState(row, RowState(row) == kUnticked ? kTicked : kUnticked);
}

bool CMirelInstallationComplete::OnCommand(int id, int code) {
    if (id == kReboot && code == BN_CLICKED) {
        OnInstallCompleteReboot();
        return true;
    }
    return false;
}

// With high contrast on, the base class's answer stands so that the user's colours are kept.
// Otherwise the dialog and some controls get a hollow brush and transparent text, letting what
// lies behind show through, while the status line and the note's icon are painted white.
HBRUSH CMirelInstallationComplete::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    // The null test keeps a null control from matching a member that is itself still null.
    const bool clear = control && (control == m_stcHeading || control == m_btnReboot ||
                                   control == m_stcNote || control == m_lstNodes);
    const bool white = control && (control == m_stcStatus || control == m_icoNote);
    if (kind == WM_CTLCOLORDLG || (kind == WM_CTLCOLORSTATIC && clear)) {
        setBkMode(dc, TRANSPARENT);
        return reinterpret_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    if (kind == WM_CTLCOLORSTATIC && white) {
        // The brush fills the control, but the cells behind the letters take the device context's
        // colour, so both must be white.
        setBkColor(dc, 0xFFFFFF);
        return m_WhiteBrush;
    }
    return brush;
}

// ---- the reboot phase --------------------------------------------------------------------------

void CMirelInstallationComplete::OnInstallCompleteReboot() {
    TRACE_SCOPE(L"CMirelInstallationComplete::OnInstallCompleteReboot");
    // Looks for one row that is both chosen and rebootable. A greyed local row passes the first
    // test, as it is not kUnticked, but fails on its flag.
    bool any = false;
    for (int row = 0, n = listGetItemCount(m_lstNodes); row < n && !any; ++row) {
        if (RowState(row) == kUnticked) continue;
        const std::wstring text = listGetItemText(m_lstNodes, row, 0);
        auto it = m_NodeMap.find(text);
        if (it == m_NodeMap.end()) {
            MIREL_LOG(kDbgInfo, L"Lookup () failed for node [%s].\n", text);
            continue;
        }
        any = it->second.rebootable != 0;
    }
    if (!any) {
        messageBox(m_hWnd, FormatResourceMessage(kMsgSelectComputer), productTitle(), MB_OK);
        return;
    }
    setWindowText(m_stcStatus, FormatResourceMessage(kMsgPleaseWait));
    if (m_pMainDlg) {
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, false);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kBack, false);
    }
    enableWindow(m_btnReboot, false);
    m_bSelectionAllowed = false;
    // Must come before the thread starts: it fills m_ToReboot, which the thread reads without a
    // lock, and puts the "starting" text into the rows. A thread that found no such text would
    // take the phase for finished in its first pass.
    startRebooting();
    StartRebootStatusThread();
}

void CMirelInstallationComplete::startRebooting() {
    TRACE_SCOPE(L"CMirelInstallationComplete::startRebooting");
    m_ToReboot.clear();
    for (int row = 0; row < listGetItemCount(m_lstNodes); ++row) {
        const std::wstring name = listGetItemText(m_lstNodes, row, 0);
        MIREL_LOG(kDbgInfo, L"Got node %s from list control.\n", name);
        auto it = m_NodeMap.find(name);
        if (it == m_NodeMap.end()) {
            MIREL_LOG(kDbgInfo, L"Lookup() failed for node [%s]\n", name);
            continue;
        }
        if (RowState(row) != kUnticked && it->second.rebootable) {
            // Each computer is offered once. From here on its row cannot be toggled or chosen
            // again, even if the reboot later times out.
            it->second.rebootable = 0;
            MarkRowRebooting(name);
            // The reboot-status thread asks the computer when it last started and then sends
            // the request, before its first probe: a slow computer holds no page.
            m_ToReboot.push_back(name);
            m_nNoRemoteRebootPending = 1;
            // Sent to a window of the calling thread, so it is handled before the call returns and
            // the row's status is in place when the thread starts.
            sendNotifyMessage(m_hWnd, kRebootStatus, WPARAM(row), LPARAM(kSent));
        } else {
            MIREL_LOG(kDbgInfo,
                      L"Found the local system, do not need to reboot this local system.\n");
        }
    }
}

// Changes only the row's image, on the first row whose text equals the name regardless of case.
// The status text is written separately by OnRebootStatus.
int CMirelInstallationComplete::MarkRowRebooting(const std::wstring& name) {
    TRACE_SCOPE(L"CMirelInstallationComplete::MarkRowRebooting");
    MIREL_LOG(kDbgInfo, L"Input computer name: %s", name);
    for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row) {
        const std::wstring text = listGetItemText(m_lstNodes, row, 0);
        MIREL_LOG(kDbgInfo, L"The [%d]th computer from list control is: %s", row, text);
        if (plat::iequals(text, name)) {
            SetRowState(row, kGreyedTicked);
            break;
        }
    }
    return 0;
}

int CMirelInstallationComplete::StartRebootStatusThread() {
    // A former phase's thread has sent its last message already.
    if (m_RebootThread.joinable()) m_RebootThread.join();
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_StopThread);
    // The join above is required, since assigning to a std::thread that is still joinable ends the
    // program. The event is reset first, or a stop left over from before would end the new thread
    // at once.
    m_RebootThread = std::thread(RebootStatusThreadProc, this);
    return 1;
}

// Can be called repeatedly: OnDestroy and the destructor both do, and the second call finds
// nothing to join. The pause between probes ends at once, but a call already under way to a slow
// computer is waited for.
void CMirelInstallationComplete::StopRebootStatusThread() {
    if (!m_RebootThread.joinable()) return;
    // Our own event: setting it fails only for a handle never made.
    (void)plat::SetEvent(m_StopThread);
    m_RebootThread.join();
}

// True while a computer is still awaited. An empty status, online and timed out are all final, so
// such rows are not probed.
bool CMirelInstallationComplete::InRebootState(const std::wstring& status) const {
    return status == m_txtStarted || status == m_txtStarting || status == m_txtRebooting;
}

// Sends all requests first and then probes in passes with a pause between them. It never writes to
// the list itself: results go to the window as messages, and the next pass sees them as changed
// status texts.
int CMirelInstallationComplete::RebootStatusThreadProc(CMirelInstallationComplete* page) {
    TRACE_SCOPE(L"CMirelInstallationComplete::RebootStatusThreadProc");
    const HWND hwnd = page->m_hWnd, list = page->m_lstNodes;
    const int n = listGetItemCount(list);
    MIREL_LOG(kDbgInfo, L"Selected node count is %d.\n", n);
    // A wait of zero only looks at the event; 0 means that it is set.
    auto stopped = [page] { return plat::WaitForEvent(page->m_StopThread, 0) == 0; };
    // The computers were named before the thread started and stay so during the phase.
    {
        // The inner block ends the engine's life before the long probing begins.
        zrEngine engine;
        for (const std::wstring& name : page->m_ToReboot) {
            // When it last started, before the request: a closing page needs no answer.
            std::wstring boot;
            // A stop skips only the question about the last start. The requests to the remaining
            // computers are still sent, because the user has already confirmed them.
            if (!stopped()) {
                page->OnLastStartQuery(name);
                boot = lastBootTime(name);
            }
            page->m_BootBefore[name] = boot;
            // A refused request is logged by the engine; the probes then time it out.
            engine.RebootNode(name);
            MIREL_LOG(kDbgInfo, L"Called engine.RebootNode() for node %s from list control.\n",
                      name);
        }
    }
    // The limit counts pauses, so there is one more pass than pauses. If kMaxPauses were 2, the
    // third pass would be the last, and computers still pending after it would be reported as
    // timed out.
    int pauses = 0;
    bool timedOut = false;
    for (int pass = 1;; ++pass) {
        bool done = true;
        for (int i = 0; i < n; ++i) {
            if (stopped()) return 1;
            const std::wstring name = listGetItemText(list, i, 0);
            const std::wstring status = listGetItemText(list, i, 2);
            MIREL_LOG(kDbgInfo, L"Working on item %d.\n", i);
            MIREL_LOG(kDbgInfo, L"Checking on node %s previous reboot status %s.\n", name, status);
            if (!page->InRebootState(status)) continue;
            MIREL_LOG(kDbgInfo, L"Got node %s from list control.\n", name);
            if (plat::iequals(name, page->m_LocalComputerName)) continue;
            // Set even if this very probe finds the computer back, because its text changes only
            // when the message is handled. The end of the phase is thus noticed in a later pass.
            done = false;
            if (registryAnswers(name)) {
                MIREL_LOG(kDbgInfo, L"Reg_OpenKey() successful, system is online for %s.\n", name);
                const auto before = page->m_BootBefore.find(name);
                const std::wstring boot = lastBootTime(name);
                // Both start times must be known and differ. If either is empty, the probe reports
                // plain online and OnRebootStatus judges by the earlier status instead.
                if (!boot.empty() && before != page->m_BootBefore.end() &&
                    !before->second.empty() && boot != before->second) {
                    MIREL_LOG(kDbgInfo, L"System %s started again at %s, it was rebooted.\n", name,
                              boot);
                    sendNotifyMessage(hwnd, kRebootStatus, WPARAM(i), LPARAM(kProbeRestarted));
                } else {
                    sendNotifyMessage(hwnd, kRebootStatus, WPARAM(i), LPARAM(kProbeOnline));
                }
            } else {
                MIREL_LOG(kDbgInfo, L"Reg_OpenKey() failed, system is offline for %s.\n", name);
                sendNotifyMessage(hwnd, kRebootStatus, WPARAM(i), LPARAM(kProbeOffline));
            }
        }
        if (done) {
            MIREL_LOG(kDbgInfo, L"Finished rebooting remote nodes, exit.\n");
            sendNotifyMessage(hwnd, kRebootStatus, 0, 0);
            return 1;
        }
        if (timedOut) {
            MIREL_LOG(kDbgInfo,
                      L"Timeout for rebooting, could be a reboot error or failed to detect detect "
                      L"the system reboot status.\n");
            // Messages of this last pass were sent earlier, so a computer that came back in it
            // already reads online and escapes the timeout text.
            sendNotifyMessage(hwnd, kRebootStatus, 0, LPARAM(kTimedOut));
            return 1;
        }
        MIREL_LOG(kDbgInfo, L"Sleep(30000), then need continue checking reboot status.\n");
        page->OnProbePassDone(pass);
        // The page going away ends the pause at once.
        if (plat::PauseOnEvent(page->m_StopThread, kPauseMs) == 0) {
            MIREL_LOG(kDbgInfo, L"The page is closing, stop checking reboot status.\n");
            return 1;
        }
        if (++pauses == kMaxPauses) timedOut = true;
        MIREL_LOG(kDbgInfo, L"currentSearchCount is %d and totalSearchCount is: %d.\n", pauses,
                  kMaxPauses);
    }
}

// Runs on the window's thread and moves a row through its states. Probes answering online, online,
// offline, online after "starting" give started, started, rebooting, online. Being online proves a
// reboot only after an offline probe, unless the start time has changed, in which case the row
// goes straight to online.
int CMirelInstallationComplete::OnRebootStatus(WPARAM row, LPARAM code) {
    TRACE_SCOPE(L"CMirelInstallationComplete::OnRebootStatus");
    const int item = int(row);
    if (code == LPARAM(kSent)) {
        listSetItemText(m_lstNodes, item, 2, FormatResourceMessage(kMsgRebootStarting));
    } else if (code == kProbeOnline) {
        const std::wstring previous = listGetItemText(m_lstNodes, item, 2);
        MIREL_LOG(kDbgInfo, L"The %dth item Previous status is: %s.\n", item, previous);
        std::wstring next;
        if (plat::iequals(previous, m_txtRebooting))
            next = FormatResourceMessage(kMsgOnline);
        else if (previous == m_txtStarting)
            next = m_txtStarted;
        // Empty for a row already at "started": the computer answers but has not gone down yet, so
        // its text stays.
        if (!next.empty()) {
            listSetItemText(m_lstNodes, item, 2, next);
            MIREL_LOG(kDbgInfo, L"Set current node status to: %s.\n", next);
        }
    } else if (code == kProbeRestarted) {
        // Back from a reboot whether or not a probe saw it offline.
        const std::wstring online = FormatResourceMessage(kMsgOnline);
        listSetItemText(m_lstNodes, item, 2, online);
        MIREL_LOG(kDbgInfo, L"Set current node status to: %s.\n", online);
    } else if (code == kProbeOffline) {
        listSetItemText(m_lstNodes, item, 2, m_txtRebooting);
        MIREL_LOG(kDbgInfo, L"Set current node %d status to: %s.\n", item, m_txtRebooting);
    } else if (code == kTimedOut) {
        DisplayingTimeoutMessages();
        EnableButtons();
        m_bSelectionAllowed = true;
        setWindowText(m_stcStatus, FormatResourceMessage(kMsgRebootComplete));
        MIREL_LOG(kDbgInfo, L"Timeout.\n");
    } else if (row == 0 && code == 0) {
        // Zero in both values is the thread's report that no row is pending. Selection must be
        // allowed again along with the buttons, or ValidateData would still refuse Next.
        EnableButtons();
        m_bSelectionAllowed = true;
        setWindowText(m_stcStatus, FormatResourceMessage(kMsgRebootComplete));
        MIREL_LOG(kDbgInfo, L"Rebooting complete.\n");
    }
    return 1;
}

// Only rows still in a reboot state get the timeout text; computers that came back keep theirs.
void CMirelInstallationComplete::DisplayingTimeoutMessages() {
    TRACE_SCOPE(L"CMirelInstallationComplete::DisplayingTimeoutMessages");
    for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row) {
        if (!InRebootState(listGetItemText(m_lstNodes, row, 2))) continue;
        const std::wstring name = listGetItemText(m_lstNodes, row, 0);
        MIREL_LOG(kDbgInfo, L"Got node %s from list control.\n", name);
        MIREL_LOG(kDbgInfo, L"Set timeout for node %s.\n", name);
        listSetItemText(m_lstNodes, row, 2, FormatResourceMessage(kMsgTimedOut));
    }
}

// Next and Back always return, but Reboot only while some row's flag is still set, ticked or not.
// If two of three remote computers were requested it is enabled for the third; if all were, it
// stays disabled.
void CMirelInstallationComplete::EnableButtons() {
    TRACE_SCOPE(L"CMirelInstallationComplete::EnableButtons");
    if (m_pMainDlg) {
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, true);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kBack, true);
    }
    bool rebootable = false;
    for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row) {
        const std::wstring text = listGetItemText(m_lstNodes, row, 0);
        auto it = m_NodeMap.find(text);
        if (it == m_NodeMap.end()) {
            MIREL_LOG(kDbgInfo, L"Lookup () failed for node [%s].\n", text);
            continue;
        }
        rebootable = rebootable || it->second.rebootable;
    }
    enableWindow(m_btnReboot, rebootable);
}

void CMirelInstallationComplete::OnDestroy() {
    // The wizard ended during a reboot phase: nothing may touch the page afterwards.
    StopRebootStatusThread();
    // The stopped thread sends no final message, so the lock is lifted here; otherwise
    // OnShowWindow would disable Back and Next at the next showing.
    m_bSelectionAllowed = true;
    CInstChildDialog::OnDestroy();
}
