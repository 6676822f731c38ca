/*
 * Runs a wizard page on which the user lists the computers to install on and sets an install
 * folder for each. A name passes from the edit through AddNode to ValidateSelectedNode, which runs
 * discovery, stores the host and its folder in the repository's user input and then inserts a row.
 * Refresh rebuilds the rows from that stored data, while ValidateData turns them into selected
 * zrNode objects under Hosts when the user moves on. The mode that Pass leaves in m_InstallMode
 * steers the texts and the folder display set up later, and m_isAddingNode holds Back and Next
 * while an add runs.
 */
#include "wizard/node_selection_page.h"

#include <exception>
#include <vector>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "wizard/gui_util.h"
#include "wizard/select_computers_dlg.h"

using namespace plat::ui;

namespace {

// Methods here return these ids as int, with 0 for success. Those that start with 0xC turn
// negative in that form, so test a result with != 0, not > 0, and cast it back to std::uint32_t
// before formatting the message.
constexpr std::uint32_t kMsgTitle = 0x4001009A;
constexpr std::uint32_t kMsgEmptyName = 0xC00100CA;
constexpr std::uint32_t kMsgBadName = 0xC0010092;
constexpr std::uint32_t kMsgAlreadySelected = 0x400100A0;
constexpr std::uint32_t kMsgOnlyOneComputer = 0xC00A0077;
constexpr std::uint32_t kMsgNoRowSelected = 0x400100CD;
constexpr std::uint32_t kMsgConfirmChange = 0x400100CE;
constexpr std::uint32_t kMsgInvalidFolder = 0xC00100CC;
constexpr std::uint32_t kMsgInternalError = 0xC003000B;
constexpr UINT kWmClear = 0x0303;
constexpr std::uint32_t kListExSubItemImages = 0x2;
// ValidateData takes this code and the frame's kNext control id alike as a press of Next.
constexpr int kButtonNextCode = 1;

// The list view's key notification.
struct ListKeyDown {
    // Must stay the first member: WM_NOTIFY delivers one pointer, which OnMessage reads as an
    // NMHDR first and as this struct only once the code is LVN_KEYDOWN.
    NMHDR hdr;
    int wVKey = 0;
};

std::wstring trimRight(std::wstring s) {
    while (!s.empty() && iswspace(s.back())) s.pop_back();
    return s;
}

std::wstring trimLeft(std::wstring s) {
    std::size_t at = 0;
    while (at < s.size() && iswspace(s[at])) ++at;
    return s.substr(at);
}

// Without a repository this gives a view on nullptr, which tests false. Callers check it before
// use, and a view that tests true also proves that MirelDb is set.
UserInputView userInput() { return MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr); }

}  // namespace

// The brush belongs to the page object, not to its window: OnCtlColor hands it out again and
// again, and it has to survive a destroyed and re-created window. The destructor frees it.
CDlgMirelNodeSelection::CDlgMirelNodeSelection(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList),
      m_WhiteBrush(createSolidBrush(rgb(255, 255, 255))) {}

CDlgMirelNodeSelection::~CDlgMirelNodeSelection() {
    // Destroying a std::thread that is still joinable ends the process, so the worker is waited
    // for even if OnDestroy never ran.
    if (m_DomainThread.joinable()) m_DomainThread.join();
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
}

int CDlgMirelNodeSelection::SetInstallerHandle(plat::MSIHANDLE) { return 0; }
int CDlgMirelNodeSelection::OnBroadcast(std::intptr_t) { return 0; }
int CDlgMirelNodeSelection::SetParamTable(CCmdLineParams*) { return 0; }

// Fills the control handles that the rest of the page uses directly. OnDestroy sets the same
// handles back to null, so a control added here needs an entry there too.
void CDlgMirelNodeSelection::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kDetailsList, m_lstDetails);
    DDX_Control(dx, kChange, m_btnChange);
    DDX_Control(dx, kSeparator, m_stcSeparator);
    DDX_Control(dx, kDescriptionLabel, m_stcDescription);
    DDX_Control(dx, kSelectedLabel, m_stcSelected);
    DDX_Control(dx, kFolderEdit, m_edtFolder);
    DDX_Control(dx, kComputerEdit, m_edtComputer);
    DDX_Control(dx, kComputerLabel, m_stcComputer);
    DDX_Control(dx, kFolderLabel, m_stcFolder);
    DDX_Control(dx, kNodeList, m_lstNodes);
    DDX_Control(dx, kDefault, m_btnDefault);
    DDX_Control(dx, kBrowse, m_btnBrowse);
    DDX_Control(dx, kAdd, m_btnAdd);
    DDX_Control(dx, kRemove, m_btnRemove);
    DDX_Control(dx, kStatus, m_stcStatus);
    DDX_Control(dx, kInstruction, m_stcInstruction);
}

int CDlgMirelNodeSelection::ShowMessage(const std::wstring& text, UINT type) {
    return messageBox(m_hWnd, text, FormatResourceMessage(kMsgTitle), type);
}

// ---- Pass and initialisation -------------------------------------------------------------------

bool CDlgMirelNodeSelection::Pass() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::Pass");
    // When remote installs are possible the page is passed over only in mode 2. Mode 1 is the
    // fallback, set before the call and again if the call fails, so that a value left by a failed
    // call is not used.
    if (MirelDb && MirelDb->isRemoteInstallable()) {
        m_InstallMode = 1;
        if (CGUIUtil().GetInstallMode(m_InstallMode) != 0) m_InstallMode = 1;
        return m_InstallMode == 2;
    }
    // Only the local computer can be served: it is the run's only host.
    if (CGUIUtil().GetLocalSystemName(m_LocalDomain, m_LocalComputer) != 0) m_LocalComputer.clear();
    // Replaces the domain just read from the system: the page looks its computers up under
    // kWorkgroup, so the local one has to be stored under the same domain.
    m_LocalDomain = kWorkgroup;
    AddingHostNameToRepository(m_LocalDomain, m_LocalComputer);
    return true;
}

bool CDlgMirelNodeSelection::OnInitDialog() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::OnInitDialog");
    // The base class goes first because the statements below already need the control handles
    // bound in DoDataExchange.
    CInstChildDialog::OnInitDialog();
    if (CGUIUtil().GetLocalSystemName(m_LocalDomain, m_LocalComputer) != 0) m_LocalComputer.clear();
    setWindowText(m_edtComputer, m_LocalComputer);

    // The mode picks the label of the selected list and a phrase. The phrase is then inserted into
    // one instruction text shared by all modes.
    std::wstring insert;
    if (m_InstallMode == 5) {
        setWindowText(m_stcSelected, FormatResourceMessage(0x400100CF));
        insert = FormatResourceMessage(0x40010107);
    } else if (m_InstallMode == 4 || m_InstallMode == 2) {
        setWindowText(m_stcSelected, FormatResourceMessage(0x40010060));
        insert = FormatResourceMessage(0x4001013A);
    } else {
        setWindowText(m_stcSelected, FormatResourceMessage(0x40010060));
        insert = FormatResourceMessage(0x40010132);
    }
    setWindowText(m_stcInstruction, FormatResourceMessage(0x40010114, insert));
    setWindowText(m_stcComputer, FormatResourceMessage(0x400100A1));
    setWindowText(m_stcFolder, FormatResourceMessage(0x4001010D));
    setWindowText(m_btnDefault, FormatResourceMessage(0x4001003C));
    setWindowText(m_btnBrowse, FormatResourceMessage(0x40010065));
    setWindowText(m_btnAdd, FormatResourceMessage(0x4001005D));
    setWindowText(m_btnRemove, FormatResourceMessage(0x40010031));
    setWindowText(m_stcDescription, FormatResourceMessage(0x400100C0));
    setWindowText(m_btnChange, FormatResourceMessage(0x400100C4));

    DisableNodeButtons();
    listInsertColumn(m_lstNodes, 0, FormatResourceMessage(0x40010061), 120, LVCFMT_LEFT);
    listInsertColumn(m_lstNodes, 1, FormatResourceMessage(0x40010063), 120, LVCFMT_LEFT);
    listSetExtendedStyle(
        m_lstNodes, LVS_EX_FULLROWSELECT | kListExSubItemImages,
        listGetExtendedStyle(m_lstNodes) | LVS_EX_FULLROWSELECT | kListExSubItemImages);
    // The width of 190 is only a start. DisplayDetailedNodeInfo deletes this column and inserts it
    // again, fitted to the text it shows.
    listInsertColumn(m_lstDetails, 0, L"", 190, LVCFMT_LEFT);
    EnableNodeButtons();

    // Up and Down are the page's own (OnKeydownMirelNodeList): the list is told of them but does
    // not move its selection a second time.
    WndProc listProc = getWindowProc(m_lstNodes);
    // The replaced procedure is captured by value, so it stays reachable for as long as the list
    // uses this lambda. All messages other than Up and Down go on to it unchanged.
    setWindowProc(m_lstNodes, [listProc](HWND list, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_KEYDOWN && (int(w) == VK_UP || int(w) == VK_DOWN)) {
            ListKeyDown nm;
            nm.hdr.hwndFrom = list;
            nm.hdr.idFrom = std::uintptr_t(getDlgCtrlID(list));
            nm.hdr.code = LVN_KEYDOWN;
            nm.wVKey = int(w);
            // Sent rather than posted, because nm lives on this stack frame: the page has to
            // finish reading it before the procedure returns.
            sendMessage(getParent(list), WM_NOTIFY, nm.hdr.idFrom, LPARAM(&nm));
            return 0;
        }
        return callWindowProc(listProc, list, msg, w, l);
    });

    // The folder controls need a repository that lets the path be chosen. Mode 5 hides them
    // whatever the repository says.
    if (!MirelDb || !MirelDb->isInstallPathSelectable() || m_InstallMode == 5)
        HideInstallPathControls();
    // Mode 5 lists the local computer without waiting for the user. Discovery runs inside this
    // call, so the dialog's initialisation lasts until it ends.
    if (m_InstallMode == 5) AddNode(m_LocalDomain, m_LocalComputer);
    setFocus(m_btnAdd);
    return true;
}

void CDlgMirelNodeSelection::OnShowWindow(bool shown) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::OnShowWindow");
    // The frame's Next button is shared with the other pages. This page may have disabled it for
    // an empty list, so it is enabled again on the way out.
    if (!shown) {
        if (m_pMainDlg) m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, true);
        return;
    }
    // The cast gives null when the frame is not the skinned one. Texts and button states go
    // through the base pointer, and the calls that only the skinned frame has are guarded
    // separately.
    auto* skinned = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    if (m_pMainDlg) {
        m_pMainDlg->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, subTitle);
        m_pMainDlg->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
    }
    if (skinned) {
        skinned->SetControlTextFromSettings(CInstSkinnedMainDlg::kNext, 92, 1);
        skinned->SetButtonLinkById(CInstSkinnedMainDlg::kNext, 92);
    }
    // Covers the case where the block below is skipped: SetBackAndNextButtons does not run then,
    // and an empty list would leave Next enabled.
    if (m_pMainDlg && listGetItemCount(m_lstNodes) == 0)
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, false);
    // A true m_RefreshOnShow skips the rebuild for this one showing. It is cleared right after, so
    // the next showing rebuilds the list unless the flag is set again.
    if (!m_RefreshOnShow) {
        SetBackAndNextButtons();
        Refresh();
        // Set a second time because Refresh may end with fewer rows than before, even none.
        SetBackAndNextButtons();
    }
    m_RefreshOnShow = false;
    if (skinned) {
        // Leaves step 2 as the only one of steps 1 to 8 with its first flag set. The others are
        // written out too, so that marks from another page do not remain when the user comes back.
        skinned->SetProgressStep(1, false, false);
        skinned->SetProgressStep(2, true, false);
        skinned->SetProgressStep(3, false, false);
        skinned->SetProgressStep(1, false, false);
        for (int step = 4; step <= 8; ++step) skinned->SetProgressStep(step, false, false);
    }
}

// ---- buttons -----------------------------------------------------------------------------------

void CDlgMirelNodeSelection::SetBackAndNextButtons() {
    if (!m_pMainDlg) return;
    // Next needs at least one row and no add in progress, while Back only needs the latter. Code
    // that changes m_isAddingNode or the row count has to call this afterwards.
    m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext,
                             !m_isAddingNode && listGetItemCount(m_lstNodes) > 0);
    m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kBack, !m_isAddingNode);
}

void CDlgMirelNodeSelection::EnableNodeButtons() {
    for (HWND b : {m_btnDefault, m_btnChange, m_btnRemove, m_btnAdd}) enableWindow(b, true);
}

// Browse is not in this group and stays usable during an add. Disabling Add also matters to
// ValidateData, which starts an add from Next only while that button is enabled.
void CDlgMirelNodeSelection::DisableNodeButtons() {
    for (HWND b : {m_btnRemove, m_btnDefault, m_btnChange, m_btnAdd}) enableWindow(b, false);
}

void CDlgMirelNodeSelection::HideInstallPathControls() {
    for (HWND c : {m_stcFolder, m_edtFolder, m_btnChange, m_btnDefault}) showWindow(c, SW_HIDE);
}

// The search starts before the first row (-1), and a result of -1 means that nothing is selected.
int CDlgMirelNodeSelection::SelectedRow() const {
    return listGetNextItem(m_lstNodes, -1, LVNI_SELECTED);
}

// Also moves the keyboard focus to the list. ValidateData looks at the focus, so after this call
// Next is no longer taken for Add or for a folder change.
void CDlgMirelNodeSelection::SelectRow(int row) {
    listSetItemState(m_lstNodes, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    listEnsureVisible(m_lstNodes, row);
    setFocus(m_lstNodes);
}

// ---- the user's actions ------------------------------------------------------------------------

void CDlgMirelNodeSelection::OnAddNode() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::OnAddNode");
    const std::wstring text = getWindowText(m_edtComputer);
    if (text.empty()) {
        ShowMessage(FormatResourceMessage(kMsgEmptyName), MB_OK);
        return;
    }
    std::vector<std::wstring> names;
    splitList(text, names, L',');
    SetBackAndNextButtons();
    DisableNodeButtons();
    // Names are handled one at a time: "pc1, pc2" splits into "pc1" and " pc2", and the space is
    // trimmed before the check. A bad or failing name gets its own message and the loop goes on to
    // the next one. Only kMsgOnlyOneComputer stops it, since later names could not be accepted
    // either.
    for (const std::wstring& item : names) {
        const std::wstring name = trimLeft(trimRight(item));
        if (!isValidNameChars(name)) {
            ShowMessage(FormatResourceMessage(kMsgBadName), MB_OK | MB_ICONERROR);
            continue;
        }
        const int rc = AddNode(kWorkgroup, name);
        if (rc == 0) sendMessage(m_edtComputer, kWmClear, 0, 0);
        if (rc != 0) {
            ShowMessage(FormatResourceMessage(std::uint32_t(rc)), MB_OK | MB_ICONERROR);
            if (std::uint32_t(rc) == kMsgOnlyOneComputer) break;
        }
        enableWindow(m_btnRemove, true);
    }
    // A failed ValidateSelectedNode returns with this flag still set. It has to be cleared before
    // the buttons are updated, or Back and Next would stay disabled after the error.
    m_isAddingNode = false;
    SetBackAndNextButtons();
    EnableNodeButtons();
}

void CDlgMirelNodeSelection::OnBrowse() {
    CSelectComputersDlg dlg;
    const DialogTemplate* tmpl = LoadDialogTemplate(CSelectComputersDlg::kTemplate);
    {
        CWaitCursor wait;
        dlg.InitModalIndirect(tmpl);
        dlg.DoModal();
    }
    // Replaces whatever was typed, however the dialog was closed. The names only reach the list
    // when the user then presses Add.
    setWindowText(m_edtComputer, dlg.GetSelectedComputers());
    // The dialog runs from this template, so it is released only after DoModal has returned.
    if (tmpl) FreeDialogTemplate(tmpl);
}

void CDlgMirelNodeSelection::OnMirelNodeSelectoinRemoveNode() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::OnMirelNodeSelectoinRemoveNode");
    const int count = listGetItemCount(m_lstNodes);
    const int row = SelectedRow();
    if (row < 0) return;
    const std::wstring computer = listGetItemText(m_lstNodes, row, 0);
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, %s is not removed.\n", computer);
        return;
    }
    // The stored host goes first and the row last. If the repository refuses, the row stays and
    // the list still matches the stored data.
    if (int rc = ui.removeHost(computer); rc != 0) {
        MIREL_LOG(kDbgError, L"removeHost(%s) failed. ec=[%0x]\n", computer, std::uint32_t(rc));
        return;
    }
    DiscoveryInfo::RemoveNode(computer, kWorkgroup);
    listDeleteItem(m_lstNodes, row);
    // Selection moves to the row that slides into the gap, or up by one if the last row went. Of
    // three rows, removing row 0 selects the new row 0 and removing row 2 selects row 1. Removing
    // a sole row gives -1, so nothing is selected.
    const int next = row == count - 1 ? row - 1 : row;
    if (next >= 0) SelectRow(next);
    const int left = listGetItemCount(m_lstNodes);
    if (m_pMainDlg) m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, left > 0);
    // Read again from the list rather than taken from next, so the details follow what is really
    // selected. With no row left, the empty name clears the panel.
    const int selected = SelectedRow();
    if (selected >= 0)
        DisplayDetailedNodeInfo(listGetItemText(m_lstNodes, selected, 0), kWorkgroup);
    else
        DisplayDetailedNodeInfo(L"", L"");
}

void CDlgMirelNodeSelection::OnNodeListClick() {
    const int row = SelectedRow();
    if (row >= 0) DisplayDetailedNodeInfo(listGetItemText(m_lstNodes, row, 0), kWorkgroup);
}

void CDlgMirelNodeSelection::OnKeydownMirelNodeList(int key) {
    const int row = SelectedRow();
    const int count = listGetItemCount(m_lstNodes);
    int target;
    if (key == VK_UP) {
        // The ends do not wrap: Up on the first row and Down on the last one change nothing.
        if (row == 0) return;
        target = row - 1;
    } else if (key == VK_DOWN) {
        // With nothing selected row is -1. In an empty list that equals count - 1 and Down does
        // nothing; otherwise Down goes to row 0.
        if (row == count - 1) return;
        target = row + 1;
    } else {
        return;
    }
    if (target >= 0 && target < count) SelectRow(target);
    DisplayDetailedNodeInfo(listGetItemText(m_lstNodes, target, 0), kWorkgroup);
}

void CDlgMirelNodeSelection::OnDestReset() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::OnDestReset");
    const int row = SelectedRow();
    if (row < 0) {
        ShowMessage(FormatResourceMessage(kMsgNoRowSelected), MB_OK);
        return;
    }
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, the install folder is not reset.\n");
        return;
    }
    const std::wstring computer = listGetItemText(m_lstNodes, row, 0);
    // The computed default is only a proposal: KeptOrAsked may answer with another folder and tell
    // the user why. What it returns is both shown and stored.
    const std::wstring folder = KeptOrAsked(computer, GetDefaultInstallDir(kWorkgroup, computer));
    setWindowText(m_edtFolder, folder);
    if (int rc = ui.setInstallPath(computer, folder); rc != 0) {
        MIREL_LOG(kDbgError, L"setInstallPath(%s) failed. ec=[%0x]\n", computer, std::uint32_t(rc));
        return;
    }
    // Redraws the panel from the repository, so the folder shown is the stored one.
    DisplayDetailedNodeInfo(computer, kWorkgroup);
}

void CDlgMirelNodeSelection::OnInstallDirectoryChange() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::OnInstallDirectoryChange");
    const int row = SelectedRow();
    if (row < 0) {
        ShowMessage(FormatResourceMessage(kMsgNoRowSelected), MB_OK);
        return;
    }
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, the install folder is not changed.\n");
        return;
    }
    const std::wstring computer = listGetItemText(m_lstNodes, row, 0);
    std::wstring folder = getWindowText(m_edtFolder);
    // The result is itself the id of the message to show. The check comes before KeptOrAsked, so
    // an unusable text is never put to the repository's folder rule.
    if (int rc = isValidPath(folder); rc != 0) {
        ShowMessage(FormatResourceMessage(std::uint32_t(rc)), MB_OK);
        return;
    }
    bool ignored = false;
    folder = KeptOrAsked(computer, folder, &ignored);
    // The entered folder was not taken and the user has already been told. The edit is set to the
    // folder that applies, and there is nothing to confirm or store.
    if (ignored) {
        setWindowText(m_edtFolder, folder);
        return;
    }
    const std::wstring old = ui.getInstallPath(computer);
    // The question names the old folder, the new one and the computer. Any answer but Yes leaves
    // the stored path as it was.
    if (ShowMessage(FormatResourceMessage(kMsgConfirmChange, old, folder, computer),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (int rc = ui.setInstallPath(computer, folder); rc != 0) {
        MIREL_LOG(kDbgError, L"setInstallPath(%s) failed. ec=[%0x]\n", computer, std::uint32_t(rc));
        return;
    }
    DisplayDetailedNodeInfo(computer, kWorkgroup);
}

std::wstring CDlgMirelNodeSelection::KeptOrAsked(const std::wstring& computer,
                                                 const std::wstring& asked, bool* ignored) {
    std::wstring note;
    std::wstring folder = InstallFolderFor(kWorkgroup, computer, asked, note);
    // A non-empty note is how InstallFolderFor signals that it did not take the asked folder. Both
    // the message and the ignored flag hang on it, and callers that do not need the flag may pass
    // null.
    if (!note.empty()) ShowMessage(note, MB_OK | MB_ICONINFORMATION);
    if (ignored) *ignored = !note.empty();
    return folder;
}

int CDlgMirelNodeSelection::ValidateData(int code) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::ValidateData");
    // Only Next is checked. A return of 0 lets the wizard go on and 1 keeps the user on the page.
    if (code != kButtonNextCode && code != CInstSkinnedMainDlg::kNext) return 0;
    const HWND focus = getFocus();
    // Next pressed in the computer edit counts as Add, and in the folder edit, below, as a folder
    // change. Both return 1 even on success, so the user sees the result and presses Next again to
    // leave.
    if (focus == m_edtComputer && isWindowEnabled(m_btnAdd)) {
        OnAddNode();
        return 1;
    }
    if (m_isAddingNode) return 1;
    if (focus == m_edtFolder) {
        OnInstallDirectoryChange();
        return 1;
    }
    const int rows = listGetItemCount(m_lstNodes);
    if (rows == 0) return 1;
    if (!MirelDb) return 1;
    // Everything under Hosts is deselected first and the listed computers are selected afterwards.
    // With hosts A, B and C stored and rows A and C, B ends with 0 and is left out of the install.
    // Children that are not zrNode objects are skipped.
    if (DbKey* hosts = MirelDb->getKey(L"Hosts")) {
        for (DbKey* key : hosts->children())
            if (auto* node = dynamic_cast<zrNode*>(key)) node->SetSelected(0);
    }
    for (int row = 0; row < rows; ++row) {
        const std::wstring computer = listGetItemText(m_lstNodes, row, 0);
        if (auto* node = dynamic_cast<zrNode*>(MirelDb->getKey(L"Hosts\\" + computer))) {
            node->SetSelected(1);
            continue;
        }
        // addKeyAt takes the new node over when it succeeds. Only a refused node still belongs to
        // this code and is deleted here.
        auto* node = new zrNode(computer, kWorkgroup);
        node->SetSelected(1);
        if (!MirelDb->addKeyAt(L"Hosts", node)) {
            MIREL_LOG(kDbgError, L"Can not add the node object of %s.\n", computer);
            delete node;
        }
    }
    return 0;
}

// ---- the computer's repository entries ---------------------------------------------------------

int CDlgMirelNodeSelection::isValidPath(std::wstring folder) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::isValidPath");
    // Returns 0 or a message id. The test looks at the start of the text: "D:\apps" passes, while
    // "\\srv\apps" and "1:\apps" do not.
    if (folder.empty()) {
        MIREL_LOG(kDbgInfo, L"The new install directory is empty string.\n");
        return int(kMsgInvalidFolder);
    }
    // The letter test below would refuse such a path as well; this branch gives it its own line in
    // the log.
    if (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\') {
        MIREL_LOG(kDbgInfo, L"Entered UNC path which is considered invalid path.\n");
        return int(kMsgInvalidFolder);
    }
    if (!iswalpha(folder[0])) {
        MIREL_LOG(kDbgInfo, L"Path started with a non-char.\n");
        return int(kMsgInvalidFolder);
    }
    return 0;
}

// Records the computer without contacting it: no discovery runs and no install path is set, unlike
// in AddLocalNode and ValidateSelectedNode.
int CDlgMirelNodeSelection::AddingHostNameToRepository(std::wstring domain, std::wstring computer) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::AddingHostNameToRepository");
    MIREL_LOG(kDbgInfo, L"Input parameters: domain [%s], node [%s].\n", domain, computer);
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, return error.\n");
        return int(kMsgInternalError);
    }
    ui.addHost(computer, domain, false);
    // SelectNodeObject uses MirelDb without testing it. That holds here because a usable ui is
    // only obtained when MirelDb is set.
    SelectNodeObject(domain, computer);
    return 0;
}

int CDlgMirelNodeSelection::AddLocalNode(std::wstring domain, std::wstring computer) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::AddLocalNode");
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, return error.\n");
        return int(kMsgInternalError);
    }
    DiscoveryInfo reader;
    {
        CWaitCursor wait;
        // Discovery comes before anything is stored, so a computer that cannot be read leaves no
        // host entry behind.
        if (int rc = Discovery().Discover(domain, computer, &reader, kPhaseRegistry, false);
            rc != 0) {
            MIREL_LOG(kDbgError, L"Discover(%s) failed. ec=[%0x]\n", computer, std::uint32_t(rc));
            return rc;
        }
    }
    // With a program-files folder of "C:\Program Files" this gives "C:\Program Files\Calvory\".
    const std::wstring folder = reader.GetProgramFilesFolder(0) + L"\\" + L"Calvory" + L"\\";
    MIREL_LOG(kDbgInfo, L"The default instal dir is [%s].\n", folder);
    ui.addHost(computer, domain, false);
    ui.setInstallPath(computer, folder);
    SelectNodeObject(domain, computer);
    return 0;
}

// The computer's node object under Hosts, selected: the one there, else a new one. (One object per
// computer: the engine works once on each.)
void CDlgMirelNodeSelection::SelectNodeObject(const std::wstring& domain,
                                              const std::wstring& computer) {
    if (auto* node = dynamic_cast<zrNode*>(MirelDb->getKey(L"Hosts\\" + computer))) {
        node->SetSelected(1);
        MIREL_LOG(kDbgInfo, L"Set selection field for zrNode: %s.", computer);
        return;
    }
    auto* node = new zrNode(computer, domain);
    node->SetSelected(1);
    if (!MirelDb->addKeyAt(L"Hosts", node)) {
        MIREL_LOG(kDbgError, L"Can not add the node object of %s.\n", computer);
        delete node;
        return;
    }
    MIREL_LOG(kDbgInfo, L"Created a zrNode with node: %s, domain: %s.", computer, domain);
}

// ---- validation and details --------------------------------------------------------------------

int CDlgMirelNodeSelection::AddNode(const std::wstring&, const std::wstring& computer) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::AddNode");
    // The search covers the whole list, which keeps a computer from having two rows. The page
    // works with kWorkgroup alone, so the name is enough and the domain argument goes unused.
    if (listFindItem(m_lstNodes, -1, computer) >= 0) {
        SetBackAndNextButtons();
        return int(kMsgAlreadySelected);
    }
    // Kept in members because ValidateSelectedNodeThreadProc takes its input from them.
    m_ValidatedDomain = kWorkgroup;
    m_ValidatedComputer = computer;
    return ValidateSelectedNode(m_ValidatedDomain, m_ValidatedComputer);
}

int CDlgMirelNodeSelection::ValidateSelectedNode(const std::wstring& domain,
                                                 const std::wstring& computer) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::ValidateSelectedNode");
    DiscoveryInfo reader;
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, return error.\n");
        return int(kMsgInternalError);
    }
    m_isAddingNode = true;
    try {
        // Nothing is stored until discovery succeeds, so a failed name leaves neither a host nor a
        // row. The error goes back as a message id, which OnAddNode shows.
        if (int rc = Discovery().Discover(domain, computer, &reader, kPhaseRegistry, false);
            rc != 0) {
            MIREL_LOG(kDbgError, L"Discover(%s) failed. ec=[%0x]\n", computer, std::uint32_t(rc));
            return rc;
        }
        ui.addHost(computer, domain, true);
        // Each solution's folder starts at the program-files folder; a solution installed on the
        // computer keeps its own folder and ends the search. The locations are all read before
        // the host's folder changes, so a folder set here is not taken for an installed one.
        // A computer that has this release of a selected solution keeps the folder its record
        // names, whatever the search finds (the repository's rule).
        const std::wstring programFiles = reader.GetProgramFilesFolder(0) + L"\\";
        std::vector<DbKey*> solutions = MirelDb->getSolutions(2);
        // Runs parallel to solutions: locations[i] belongs to solutions[i], with an empty string
        // where no folder is known.
        std::vector<std::wstring> locations;
        for (DbKey* solution : solutions)
            locations.push_back(
                MirelDb->getInstallPath(domain, computer, asSolution(solution).getSolutionID()));
        std::wstring folder;
        // Each solution that is not installed overwrites the folder of the one before. Given two
        // such solutions, the first without a suffix and the second with "Web", the result under
        // "C:\Program Files" is "C:\Program Files\Web\". If the second is installed in "D:\App\",
        // that folder wins and the loop stops.
        for (std::size_t i = 0; i < solutions.size(); ++i) {
            if (!locations[i].empty()) {
                folder = locations[i];
                break;
            }
            std::wstring suffix = asSolution(solutions[i]).getDefaultInstallDirSuffix();
            if (suffix.empty()) suffix = L"Calvory";
            folder = programFiles + suffix + L"\\";
        }
        std::wstring note;  // the default is no folder the user asked for
        folder = InstallFolderFor(domain, computer, folder, note);
        // With no solutions the loop never runs and folder may still be empty. In that case no
        // path is stored.
        if (!folder.empty()) ui.setInstallPath(computer, folder);
        // New computers go in at the top. If the insert fails, the host is already stored and only
        // its row is absent.
        const int row = listInsertItem(m_lstNodes, 0, computer);
        if (row < 0) {
            MIREL_LOG(kDbgError, L"Can not insert %s into the list.\n", computer);
        } else {
            listSetItemText(m_lstNodes, row, 1, reader.GetOSDetails(0).Name);
            SelectRow(row);
        }
        // Cleared before the button update, which reads it. The details come last because they
        // show the folder stored above.
        m_isAddingNode = false;
        SetBackAndNextButtons();
        DisplayDetailedNodeInfo(computer, domain);
        return 0;
    } catch (const std::exception& e) {
        MIREL_LOG(kDbgError, L"Exception while validating %s: %s\n", computer,
                  plat::fromUtf8(e.what()));
    } catch (...) {
        MIREL_LOG(kDbgError, L"Exception while validating %s.\n", computer);
    }
    // Reached only from the two handlers. Turning an exception into an ordinary error id keeps it
    // out of the message handling that called this.
    return int(kMsgInternalError);
}

std::wstring CDlgMirelNodeSelection::GetDefaultInstallDir(const std::wstring& domain,
                                                          const std::wstring& computer) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::GetDefaultInstallDir");
    DiscoveryInfo reader;
    // Discovery is the slow way and runs only when the cached information cannot be used. If both
    // fail the result is an empty string, not a folder built from nothing.
    if (reader.CacheNodeInfo(domain, computer) != 0 &&
        Discovery().Discover(domain, computer, &reader, kPhaseRegistry, false) != 0)
        return L"";
    return reader.GetProgramFilesFolder(0) + L"\\Calvory\\";
}

void CDlgMirelNodeSelection::ClearDetailsList() {
    listDeleteAllItems(m_lstDetails);
    // The column goes as well as the rows, since DisplayDetailedNodeInfo inserts it anew with a
    // fitting width. A caller that wants to show text after this call has to insert a column
    // first.
    listDeleteColumn(m_lstDetails, 0);
    redrawWindow(m_lstDetails, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CDlgMirelNodeSelection::DisplayDetailedNodeInfo(const std::wstring& computer,
                                                     const std::wstring& domain) {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::DisplayDetailedNodeInfo");
    int widest = listGetStringWidth(m_lstDetails, computer);
    if (computer.empty()) {
        ClearDetailsList();
        setWindowText(m_edtFolder, L"");
        UpdateData(true);
        return;
    }
    ClearDetailsList();
    DiscoveryInfo reader;
    // Cached information is tried first. If discovery fails too, the panel stays empty instead of
    // showing the previous computer's details.
    if (reader.CacheNodeInfo(domain, computer) != 0 &&
        Discovery().Discover(domain, computer, &reader, kPhaseRegistry, false) != 0)
        return;

    const std::wstring os = reader.GetOSDetails(0).Name;
    std::vector<std::wstring> titles, components;
    for (const SolutionInfo& s : reader.GetMirelInstalledSolutions(L""))
        if (!s.DisplayTitle.empty()) titles.push_back(s.DisplayTitle);
    for (const SolutionInfo& s : reader.GetMirelInstalledMPs(L""))
        if (!s.DisplayTitle.empty()) titles.push_back(s.DisplayTitle);
    for (const ComponentInfo& c : reader.GetInstalledComponents()) {
        if (c.Show == 0 || c.DisplayName.empty()) continue;
        // A component "Agent" of version "2.1" is listed as "Agent (v 2.1)", and one without a
        // version by its name alone.
        components.push_back(c.Version.empty() ? c.DisplayName
                                               : c.DisplayName + L" (v " + c.Version + L")");
    }
    std::wstring folder;
    // The folder is looked up in mode 1 only. In other modes it stays empty, which leaves out the
    // folder block below and clears the folder edit.
    if (m_InstallMode == 1) {
        if (UserInputView ui = userInput())
            folder = ui.getInstallPath(computer);
        else
            MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, no install folder shown.\n");
    }

    auto measure = [&](const std::wstring& text) {
        widest = std::max(widest, listGetStringWidth(m_lstDetails, text));
    };
    measure(os);
    for (const auto& t : titles) measure(t);
    for (const auto& c : components) measure(c);
    measure(folder);
    // The column takes the widest measured text plus 30 as a margin, so a longest text of 210
    // gives a width of 240. It has to exist before the rows below are added.
    listInsertColumn(m_lstDetails, 0, L"", widest + 30, LVCFMT_LEFT);
    redrawWindow(m_lstDetails, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);

    int row = 0;
    auto append = [&](const std::wstring& text) { listInsertItem(m_lstDetails, row++, text); };
    append(FormatResourceMessage(0x4001012C));
    append(computer);
    append(L"");
    append(FormatResourceMessage(0x4001009E));
    append(os);
    if (!titles.empty() || !components.empty()) {
        append(L"");
        append(FormatResourceMessage(0x40010064));
        // Components are a fallback: they are listed only when no solution or MP has a title, and
        // are never mixed with the titles.
        for (const auto& text : titles.empty() ? components : titles) append(text);
    }
    if (m_InstallMode == 1 && !folder.empty()) {
        append(L"");
        append(FormatResourceMessage(0x4001010D));
        append(folder);
    }
    setWindowText(m_edtFolder, folder);
    UpdateData(true);
}

void CDlgMirelNodeSelection::Refresh() {
    TRACE_SCOPE(L"CDlgMirelNodeSelection::Refresh");
    // A list without rows is left as it is, so Refresh updates rows already there and does not
    // bring stored hosts into an empty list.
    if (listGetItemCount(m_lstNodes) == 0) return;
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=NULL, the list is not rebuilt.\n");
        return;
    }
    // Done only after the user input has proved usable, since the rows are rebuilt from it.
    if (!listDeleteAllItems(m_lstNodes)) return;
    std::vector<std::wstring> domains;
    if (int rc = ui.getDomains(domains); rc != 0) {
        MIREL_LOG(kDbgError, L"getDomains() failed. ec=[%0x]\n", std::uint32_t(rc));
        return;
    }
    DiscoveryInfo reader;
    for (const std::wstring& domain : domains) {
        std::vector<std::wstring> hosts;
        if (int rc = ui.getHostsInDomain(domain, hosts); rc != 0) {
            MIREL_LOG(kDbgError, L"getHostsInDomain(%s) failed. ec=[%0x]\n", domain,
                      std::uint32_t(rc));
            continue;
        }
        for (const std::wstring& host : hosts) {
            if (reader.CacheNodeInfo(domain, host) != 0) {
                if (int rc = Discovery().Discover(domain, host, &reader, kPhaseRegistry, false);
                    rc != 0) {
                    // The first computer that cannot be read ends the rebuild. The value 8 marks a
                    // discovery failure, for which OnNodeValidated shows the message and updates
                    // the buttons.
                    sendNotifyMessage(m_hWnd, kNodeValidated, WPARAM(std::uint32_t(rc)), 8);
                    return;
                }
            }
            // Inserting at 0 puts each host above those before it. The returned row is used for
            // the next call, so the system name lands beside its own computer.
            const int row = listInsertItem(m_lstNodes, 0, host);
            if (row < 0) {
                MIREL_LOG(kDbgError, L"Can not insert %s into the list.\n", host);
                continue;
            }
            listSetItemText(m_lstNodes, row, 1, reader.GetOSDetails(0).Name);
        }
    }
    if (listGetItemCount(m_lstNodes) > 0) {
        // The selection starts again at the top; the row selected before the rebuild is not
        // remembered.
        SelectRow(0);
        DisplayDetailedNodeInfo(listGetItemText(m_lstNodes, 0, 0), kWorkgroup);
    } else {
        ClearDetailsList();
        setWindowText(m_edtFolder, L"");
    }
}

LRESULT CDlgMirelNodeSelection::OnNodeValidated(WPARAM w, LPARAM l) {
    // Only a discovery failure with an id needs work here. The other results, such as (0, 0) or
    // (0, 14), are accepted without any effect.
    if (l == 8 && w != 0) {
        ShowMessage(FormatResourceMessage(std::uint32_t(w)), MB_OK);
        setWindowText(m_stcStatus, L"");
        enableWindow(m_btnAdd, true);
        m_isAddingNode = false;
        SetBackAndNextButtons();
    }
    return 1;
}

// ---- threads no page handler starts ------------------------------------------------------------

void CDlgMirelNodeSelection::GetAllDomainNames() {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier run is
    // waited for first. The calling thread blocks until that run is over.
    if (m_DomainThread.joinable()) m_DomainThread.join();
    // The worker gets a copy of the window handle and never touches the page object.
    const HWND page = m_hWnd;
    m_DomainThread = std::thread([page] {
        // The last argument tells the stage: 1 when the search starts, then 0 for success or 3 for
        // failure. A notify message does not wait for the GUI thread; a plain send could deadlock,
        // as that thread may be sitting in join.
        sendNotifyMessage(page, kDomainsDiscovered, 0, 1);
        std::vector<std::wstring> names;
        const int rc = Discovery().GetDomainNames(names);
        sendNotifyMessage(page, kDomainsDiscovered, 0, rc == 0 ? 0 : 3);
    });
}

// The validation of m_ValidatedComputer away from the GUI thread: (0, 0) validated, (id, 8) a
// discovery failure, (0, 14) no UserInput, (0, 2) an exception.
void CDlgMirelNodeSelection::ValidateSelectedNodeThreadProc(CDlgMirelNodeSelection* page) {
    // Handle and names are copied at the start, and the page is not read again. A later AddNode
    // that changes the members does not alter this run.
    const HWND hwnd = page->m_hWnd;
    const std::wstring domain = page->m_ValidatedDomain, computer = page->m_ValidatedComputer;
    try {
        UserInputView ui = userInput();
        if (!ui) {
            sendNotifyMessage(hwnd, kNodeValidated, 0, 14);
            return;
        }
        DiscoveryInfo reader;
        if (int rc = Discovery().Discover(domain, computer, &reader, kPhaseRegistry, false);
            rc != 0) {
            sendNotifyMessage(hwnd, kNodeValidated, WPARAM(std::uint32_t(rc)), 8);
            return;
        }
        sendNotifyMessage(hwnd, kNodeValidated, 0, 0);
    } catch (...) {
        // An exception that leaves a thread's procedure ends the process, so it is reported as a
        // result instead.
        sendNotifyMessage(hwnd, kNodeValidated, 0, 2);
    }
}

// ---- messages ----------------------------------------------------------------------------------

bool CDlgMirelNodeSelection::OnCommand(int id, int code) {
    // Edits and other controls send their notifications here too. Anything but a click is returned
    // as not handled.
    if (code != BN_CLICKED) return false;
    switch (id) {
        case kAdd:
            OnAddNode();
            return true;
        case kBrowse:
            OnBrowse();
            return true;
        case kRemove:
            OnMirelNodeSelectoinRemoveNode();
            return true;
        case kDefault:
            OnDestReset();
            return true;
        case kChange:
            OnInstallDirectoryChange();
            return true;
        default:
            return false;
    }
}

bool CDlgMirelNodeSelection::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    switch (msg) {
        case WM_SHOWWINDOW:
            OnShowWindow(w != 0);
            // Reported as not handled so that the usual processing of the message still takes
            // place.
            return false;
        case kNodeValidated:
            result = OnNodeValidated(w, l);
            return true;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(l);
            // The details list can send notifications as well, and its clicks must not be taken
            // for a choice of computer.
            if (!hdr || hdr->hwndFrom != m_lstNodes) return false;
            if (hdr->code == NM_CLICK) {
                OnNodeListClick();
                result = 0;
                return true;
            }
            if (hdr->code == LVN_KEYDOWN) {
                OnKeydownMirelNodeList(reinterpret_cast<const ListKeyDown*>(l)->wVKey);
                result = 0;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

HBRUSH CDlgMirelNodeSelection::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    // In high contrast the base class's colours stay in force, because the white and see-through
    // backgrounds below could make the text unreadable.
    if (IsHighContrastOn()) return brush;
    // An edit that is disabled or read-only asks for its colours with WM_CTLCOLORSTATIC, which is
    // why the folder edit stands among the labels.
    const bool clear =
        kind == WM_CTLCOLORDLG ||
        (kind == WM_CTLCOLORSTATIC &&
         (control == m_stcSelected || control == m_edtFolder || control == m_stcComputer ||
          control == m_stcFolder || control == m_stcDescription || control == m_stcInstruction ||
          control == m_btnDefault || control == m_btnBrowse || control == m_btnAdd ||
          control == m_btnRemove));
    if (clear) {
        // Transparent text and a hollow brush belong together: with either one alone, a filled box
        // would cover the background behind the control.
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(HOLLOW_BRUSH));
    }
    if (control == m_lstDetails || control == m_stcStatus) {
        // The colour behind the text has to match the brush, or the text would sit on strips of
        // another colour.
        setBkColor(dc, rgb(255, 255, 255));
        return m_WhiteBrush;
    }
    return brush;
}

void CDlgMirelNodeSelection::OnDestroy() {
    // The worker sends its results to this window, so it is waited for while the handle is still
    // valid.
    if (m_DomainThread.joinable()) m_DomainThread.join();
    // The window's controls go with it; a later Create binds the new ones.
    for (HWND* c :
         {&m_lstDetails, &m_btnChange, &m_stcSeparator, &m_stcDescription, &m_stcSelected,
          &m_edtFolder, &m_edtComputer, &m_stcComputer, &m_stcFolder, &m_lstNodes, &m_btnDefault,
          &m_btnBrowse, &m_btnAdd, &m_btnRemove, &m_stcStatus, &m_stcInstruction})
        *c = nullptr;
    CInstChildDialog::OnDestroy();
}
