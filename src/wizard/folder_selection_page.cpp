/*
 * Lets the user settle the install folder of the local computer and writes each accepted choice to
 * the repository's user input. Pass decides whether the page applies and gathers the names, titles
 * and mode that the other methods read, so it must run before the window is made. OnInitDialog
 * starts a worker through AddNode; the worker discovers the computer, stores a starting folder and
 * sends kNodeValidated, on which OnNodeValidated joins it and fills the details list. Until then
 * m_isAddingNode keeps the buttons and folder controls off. Later folder changes pass through
 * KeptOrAsked, and ValidateData selects the computer's node when the user moves on.
 */
#include "wizard/folder_selection_page.h"

#include <exception>
#include <vector>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "wizard/gui_util.h"
#include "wizard/xbrowse_for_folder.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kDescriptionText = 0x400100C0, kInstructionText = 0x40010166,
                        kInstallPathText = 0x4001010D, kDefaultText = 0x4001003C,
                        kBrowseText = 0x40010167, kComputerText = 0x4001012C, kOsText = 0x4001009E,
                        kProductsText = 0x40010064, kInvalidFolder = 0xC00100CC,
                        kValidationFailed = 0xC0010092, kNoUserInput = 0x40090011,
                        kProductTitle = 0x4001009A;
constexpr std::uint32_t kNextString = 92;
constexpr const wchar_t* kWorkgroup = L"WORKGROUP";

// Turns a missing repository into an empty view, so callers need one test for both a missing
// repository and missing user input.
UserInputView userInput() { return MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr); }

// The folder ends up inside double quotes on installer command lines: a quote or a control
// character or line end in it would end or break that argument (and the lines that show it).
bool breaksCommandLine(const std::wstring& folder) {
    // An empty folder passes this loop, so the caller tests for that separately. A text such as
    // D:\My "new" tools is refused at its first quote.
    for (wchar_t c : folder)
        if (c == L'"' || plat::isControlOrLineEnd(c)) return true;
    return false;
}

}  // namespace

CDlgFolderSelection::CDlgFolderSelection(CInstMainDlg* mainDialog, CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList),
      m_WhiteBrush(createSolidBrush(rgb(255, 255, 255))) {}

CDlgFolderSelection::~CDlgFolderSelection() {
    // The worker uses this page, and destroying a std::thread that is still joinable ends the
    // program, so the join comes before the members go.
    JoinValidation();
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
}

// Blocks the caller until the worker has ended. It does nothing when no worker was started or the
// last one is already joined, so the several places that need the worker gone can each call it.
void CDlgFolderSelection::JoinValidation() {
    if (m_Validation.joinable()) m_Validation.join();
}

void CDlgFolderSelection::MiscButton() {}
int CDlgFolderSelection::PreProcessButton(int) { return 0; }
int CDlgFolderSelection::SetInstallerHandle(plat::MSIHANDLE) { return 0; }
int CDlgFolderSelection::OnBroadcast(std::intptr_t) { return 0; }
int CDlgFolderSelection::SetParamTable(CCmdLineParams*) { return 0; }
int CDlgFolderSelection::OnParamsProcessed(CCmdLineParams*) { return 0; }

// True skips the page. Names, titles and mode are filled in only after the two repository tests
// have passed, since a skipped page has no use for them.
bool CDlgFolderSelection::Pass() {
    TRACE_SCOPE(L"Pass");
    if (!MirelDb || MirelDb->isRemoteInstallable()) return true;
    if (!MirelDb->isInstallPathSelectable()) return true;
    CGUIUtil util;
    util.GetLocalSystemName(m_DomainName, m_NodeName);
    if (util.GetDisplayTitles(m_Title, m_SubTitle) != 0) {
        // A failed lookup may have filled one of the two, so both are emptied; the instruction
        // text and the banner then go without a title.
        m_Title.clear();
        m_SubTitle.clear();
    }
    m_InstallMode = 1;
    // A mode that cannot be read counts as 1, the one mode in which the page is shown.
    if (util.GetInstallMode(m_InstallMode) != 0) m_InstallMode = 1;
    return m_InstallMode != 1;
}

void CDlgFolderSelection::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kDefault, m_btnDefault);
    DDX_Control(dx, kBrowse, m_btnBrowse);
    DDX_Control(dx, kInstruction, m_stcInstruction);
    DDX_Control(dx, kDescriptionLabel, m_stcDescription);
    DDX_Control(dx, kFolderLabel, m_stcFolder);
    DDX_Control(dx, kDetailsList, m_lstDetails);
    DDX_Control(dx, kFolderEdit, m_edtFolder);
}

bool CDlgFolderSelection::OnInitDialog() {
    CInstChildDialog::OnInitDialog();
    setWindowText(m_stcDescription, FormatResourceMessage(kDescriptionText));
    setWindowText(m_stcInstruction, FormatResourceMessage(kInstructionText, m_Title));
    setWindowText(m_stcFolder, FormatResourceMessage(kInstallPathText));
    setWindowText(m_btnDefault, FormatResourceMessage(kDefaultText));
    setWindowText(m_btnBrowse, FormatResourceMessage(kBrowseText));
    // A provisional column: DisplayDetailedNodeInfo deletes it and inserts one as wide as the text
    // it measured.
    listInsertColumn(m_lstDetails, 0, L"", 190, LVCFMT_LEFT);
    // Kept last because AddNode disables the page's controls at once and its worker may report
    // soon after.
    AddNode(m_DomainName, m_NodeName);
    return true;
}

void CDlgFolderSelection::SetBackAndNextButtons() {
    // The state comes from m_isAddingNode, so callers set that flag first and then call this.
    const bool enable = !m_isAddingNode;
    if (m_pMainDlg) {
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, enable);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kBack, enable);
    }
    // The thread writes Discovery and UserInput, which have no lock: nothing else of the page
    // writes them meanwhile.
    enableWindow(m_btnDefault, enable);
    enableWindow(m_btnBrowse, enable);
    enableWindow(m_edtFolder, enable);
}

int CDlgFolderSelection::AddNode(const std::wstring& domain, const std::wstring& node) {
    TRACE_SCOPE(L"AddNode");
    m_isAddingNode = true;
    SetBackAndNextButtons();
    // Remembered for OnNodeValidated, which gets just two codes in its message and must still know
    // which computer to list.
    m_ValidatedDomain = domain;
    m_ValidatedNode = node;
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // waited for before the new one takes its place.
    JoinValidation();
    m_Validation = std::thread(ValidateSelectedNodeThreadProc, this);
    return 1;
}

// Runs on the worker thread and touches the window only by sending it a message. Each return, the
// normal end and the exception handler send one report, because the page stays disabled until a
// report arrives.
void CDlgFolderSelection::ValidateSelectedNodeThreadProc(CDlgFolderSelection* page) {
    const HWND hwnd = page->m_hWnd;
    const std::wstring domain = page->m_DomainName, node = page->m_NodeName;
    // The notify form does not wait for a window of another thread to handle the message. A
    // waiting send could deadlock: the GUI thread may be blocked in JoinValidation while the
    // worker waits for it to answer.
    auto report = [hwnd](WPARAM w, LPARAM l) { sendNotifyMessage(hwnd, kNodeValidated, w, l); };
    UserInputView ui = userInput();
    if (!ui) {
        report(0, 14);
        return;
    }
    try {
        Discovery discovery;
        DiscoveryInfo info;
        if (int rc = discovery.Discover(domain, node, &info, 1, false)) {
            // The step through 32 bits stops a negative int from being sign-extended in a 64-bit
            // WPARAM: -1 travels as 0xFFFFFFFF.
            report(WPARAM(std::uint32_t(rc)), 8);
            return;
        }
        std::wstring folder = info.GetProgramFilesFolder(0) + L"\\Calvory\\";
        // Outside mode 1 a path already recorded for a solution replaces the default. The first
        // non-empty one wins; if there is none, the program-files folder stands.
        if (ui.getInstallMode() != 1) {
            for (DbKey* solution : MirelDb->getSolutions(2)) {
                std::wstring path = MirelDb->getInstallPath(domain, node, solution->getName());
                if (!path.empty()) {
                    folder = std::move(path);
                    break;
                }
            }
        }
        ui.addHost(node, domain, false);
        std::wstring note;  // the default is no folder the user asked for
        ui.setInstallPath(node, InstallFolderFor(domain, node, folder, note));
        report(0, 0);
    } catch (const std::exception&) {
        // An exception that left the thread function would end the program, so it is turned into a
        // report and the GUI thread shows the message.
        report(0, 2);
    }
}

int CDlgFolderSelection::ShowMessage(const std::wstring& text) {
    return messageBox(m_hWnd, text, FormatResourceMessage(kProductTitle), MB_OK);
}

// Runs on the GUI thread. The known failures show a box and still count as done, so the user gets
// the buttons and folder controls back after a failed discovery too.
LRESULT CDlgFolderSelection::OnNodeValidated(WPARAM w, LPARAM l) {
    TRACE_SCOPE(L"OnNodeValidated");
    // Sending the report is the worker's last step, so this wait is short.
    JoinValidation();
    const std::uint32_t code = std::uint32_t(w);
    bool done = true;
    if (code == 0 && l == 0) {
        DisplayDetailedNodeInfo(m_ValidatedNode, m_ValidatedDomain);
    } else if (code == 0 && l == 2) {
        ShowMessage(FormatResourceMessage(kValidationFailed));
    } else if (code != 0 && l == 8) {
        ShowMessage(FormatResourceMessage(code));
    } else if (code == 0 && l == 14) {
        ShowMessage(FormatResourceMessage(kNoUserInput));
    } else if (code == 0 || l != 0) {
        // Unknown pairs leave the page waiting: (0, 3) and (5, 3) end here. (5, 0) does not, so it
        // counts as done without any message.
        done = false;
    }
    if (done) {
        m_isAddingNode = false;
        SetBackAndNextButtons();
    }
    return 1;
}

std::wstring CDlgFolderSelection::GetDefaultInstallDir(const std::wstring& domain,
                                                       const std::wstring& node) {
    TRACE_SCOPE(L"GetDefaultInstallDir");
    DiscoveryInfo info;
    // Information already cached for the computer is tried first; a full discovery runs only when
    // there is none to use. An empty result means that both failed.
    if (info.CacheNodeInfo(domain, node) != 0) {
        Discovery discovery;
        if (discovery.Discover(domain, node, &info, 1, false) != 0) return {};
    }
    return info.GetProgramFilesFolder(0) + L"\\Calvory\\";
}

// Deletes column 0 until no column is left, because the remaining ones move down by one after each
// deletion. The redraw is immediate, so old rows do not linger while the caller collects new
// details.
void CDlgFolderSelection::ClearDetailsList() {
    listDeleteAllItems(m_lstDetails);
    while (listColumnCount(m_lstDetails) > 0) listDeleteColumn(m_lstDetails, 0);
    redrawWindow(m_lstDetails, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// Rebuilds the list from nothing: it collects the texts, measures them, inserts a column of that
// width and then adds the rows. If neither cache nor discovery knows the computer, the list stays
// empty and the folder edit keeps its text.
void CDlgFolderSelection::DisplayDetailedNodeInfo(const std::wstring& node,
                                                  const std::wstring& domain) {
    TRACE_SCOPE(L"DisplayDetailedNodeInfo");
    m_WidestText = listGetStringWidth(m_lstDetails, node);
    if (node.empty()) {
        ClearDetailsList();
        setWindowText(m_edtFolder, L"");
        UpdateData(true);
        return;
    }
    ClearDetailsList();
    DiscoveryInfo info;
    if (info.CacheNodeInfo(domain, node) != 0) {
        Discovery discovery;
        if (discovery.Discover(domain, node, &info, 1, false) != 0) return;
    }
    const std::wstring os = info.GetOSDetails(0).Name;
    std::vector<std::wstring> titles, components;
    for (const SolutionInfo& s : info.GetMirelInstalledSolutions(L""))
        if (!s.DisplayTitle.empty()) titles.push_back(s.DisplayTitle);
    for (const ComponentInfo& c : info.GetInstalledComponents()) {
        if (c.DisplayName.empty()) continue;
        components.push_back(c.Version.empty() ? c.DisplayName
                                               : c.DisplayName + L" (v " + c.Version + L")");
    }
    UserInputView ui = userInput();
    // Left empty outside mode 1 or without user input, which also drops the folder rows below and
    // blanks the edit.
    const std::wstring folder = (m_InstallMode == 1 && ui) ? ui.getInstallPath(node) : L"";

    auto measure = [this](const std::wstring& text) {
        m_WidestText = std::max(m_WidestText, listGetStringWidth(m_lstDetails, text));
    };
    // Measuring has to precede the column, whose width is fixed when it is inserted: a widest text
    // of 210 gives a column of 240.
    measure(os);
    for (const auto& t : titles) measure(t);
    for (const auto& c : components) measure(c);
    measure(folder);
    listInsertColumn(m_lstDetails, 0, L"", m_WidestText + 30, LVCFMT_LEFT);
    redrawWindow(m_lstDetails, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);

    std::vector<std::wstring> rows{FormatResourceMessage(kComputerText), node, L"",
                                   FormatResourceMessage(kOsText), os};
    if (!titles.empty() || !components.empty()) {
        rows.push_back(L"");
        rows.push_back(FormatResourceMessage(kProductsText));
        // Components are listed only when no solution has a title: with two titles and five
        // components, just the two titles appear.
        for (const auto& r : titles.empty() ? components : titles) rows.push_back(r);
    }
    if (m_InstallMode == 1 && !folder.empty()) {
        // UpdateInstallDir finds the folder by its label and changes the row right after it, so
        // these two must stay adjacent. With one title listed, the rows before take 0 to 7, the
        // blank is 8, the label 9 and the folder 10.
        rows.push_back(L"");
        rows.push_back(FormatResourceMessage(kInstallPathText));
        rows.push_back(folder);
    }
    for (const auto& r : rows) listInsertItem(m_lstDetails, listGetItemCount(m_lstDetails), r);
    setWindowText(m_edtFolder, folder);
    UpdateData(true);
}

void CDlgFolderSelection::UpdateDestinationDirectoryToRepository(const std::wstring& node,
                                                                 const std::wstring&,
                                                                 std::wstring folder) {
    TRACE_SCOPE(L"UpdateDestinationDirectoryToRepository");
    // Tested before anything is stored, so a refused text leaves the recorded folder as it was.
    // Clearing the edit by hand counts as an empty folder and brings up the box.
    if (folder.empty() || breaksCommandLine(folder)) {
        ShowMessage(FormatResourceMessage(kInvalidFolder));
        return;
    }
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"No UserInput: the folder %s is not stored.\n", folder);
        return;
    }
    // The folder is settled before storing, so the repository receives the one the run will take,
    // and the list row changes only once the store has succeeded.
    folder = KeptOrAsked(node, folder);
    if (int rc = ui.setInstallPath(node, folder)) {
        MIREL_LOG(kDbgInfo, L"setInstallPath() failed for %s: %d.\n", node, rc);
        return;
    }
    UpdateInstallDir(folder);
}

int CDlgFolderSelection::UpdateInstallDir(const std::wstring& folder) {
    if (!folder.empty() && m_InstallMode == 1) {
        const std::wstring label = FormatResourceMessage(kInstallPathText);
        int row = -1;
        for (int i = 0, n = listGetItemCount(m_lstDetails); i < n; ++i)
            if (listGetItemText(m_lstDetails, i, 0) == label) {
                row = i;
                break;
            }
        // The test for a missing label must come first: with row at -1, row + 1 would be 0 and the
        // folder would overwrite the first line of the list.
        if (row < 0 || !listSetItemText(m_lstDetails, row + 1, 0, folder))
            MIREL_LOG(kDbgInfo, L"The install folder row could not be changed.\n");
    }
    UpdateData(true);
    return 0;
}

std::wstring CDlgFolderSelection::KeptOrAsked(const std::wstring& node, const std::wstring& asked) {
    std::wstring note;
    // The note doubles as the answer: empty means the asked folder was taken, otherwise it is the
    // text to show and the returned folder is the kept one.
    std::wstring folder = InstallFolderFor(kWorkgroup, node, asked, note);
    if (!note.empty()) {
        ShowMessage(note);
        // The edit shows what is kept; its change notice then stores that same folder.
        setWindowText(m_edtFolder, folder);
    }
    return folder;
}

void CDlgFolderSelection::OnInstallDirEditChange() {
    // Only what the user types: the page's own changes happen while the edit has no focus.
    if (getFocus() != m_edtFolder) return;
    // Applied on every change while the edit has the focus, so partly typed paths are stored too
    // and the last text typed is what remains.
    UpdateDestinationDirectoryToRepository(m_NodeName, m_DomainName, getWindowText(m_edtFolder));
}

void CDlgFolderSelection::OnInstallDirectoryChange() {
    TRACE_SCOPE(L"OnInstallDirectoryChange");
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"No UserInput: nothing to browse for.\n");
        return;
    }
    const std::wstring current = ui.getInstallPath(m_NodeName);
    wchar_t chosen[518] = {};
    // The size passed must match the array above. A false result is treated as a cancel and leaves
    // the stored folder alone.
    if (!XBrowseForFolder(m_btnBrowse, current.c_str(), chosen, 518)) {
        MIREL_LOG(kDbgInfo, L"The folder browser was cancelled.\n");
        return;
    }
    UpdateDestinationDirectoryToRepository(m_NodeName, m_DomainName, chosen);
}

void CDlgFolderSelection::OnDestReset() {
    TRACE_SCOPE(L"OnDestReset");
    UserInputView ui = userInput();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"No UserInput: the default folder is not stored.\n");
        return;
    }
    const std::wstring folder =
        KeptOrAsked(m_NodeName, GetDefaultInstallDir(kWorkgroup, m_NodeName));
    // The Default button normally has the focus here, so the edit's change notice is ignored and
    // the folder is stored once, by the call below.
    setWindowText(m_edtFolder, folder);
    if (int rc = ui.setInstallPath(m_NodeName, folder)) {
        MIREL_LOG(kDbgInfo, L"setInstallPath() failed for %s: %d.\n", m_NodeName, rc);
        return;
    }
    // Must follow the store: the list and the edit are refilled from the folder read back out of
    // user input.
    DisplayDetailedNodeInfo(m_NodeName, kWorkgroup);
}

// Returns 0 to let the wizard go on and 1 to keep the page. Codes other than 1 and Next have
// nothing to apply here.
int CDlgFolderSelection::ValidateData(int code) {
    TRACE_SCOPE(L"ValidateData");
    if (code != 1 && code != CInstSkinnedMainDlg::kNext) return 0;
    if (getFocus() == m_edtFolder) {
        // Enter in the folder edit applies the folder and keeps the page.
        UpdateDestinationDirectoryToRepository(m_NodeName, m_DomainName,
                                               getWindowText(m_edtFolder));
        return 1;
    }
    if (!MirelDb) return 0;
    // Every host node is deselected first, so a computer selected earlier does not stay chosen
    // beside the local one.
    if (DbKey* hosts = MirelDb->getKey(L"Hosts"))
        for (DbKey* child : hosts->getChildren())
            if (auto* node = dynamic_cast<zrNode*>(child)) node->SetSelected(0);
    DbKey* key = MirelDb->getKey(L"Hosts\\" + m_NodeName);
    if (auto* node = dynamic_cast<zrNode*>(key)) {
        node->SetSelected(1);
    } else if (!key) {
        // Created only when no key of that name exists; a key of another type is left as it is.
        // The node is selected before it joins Hosts, so it is never there unselected.
        auto* created = new zrNode(m_NodeName, m_DomainName);
        created->SetSelected(1);
        if (!MirelDb->addKeyAt(L"Hosts", created))
            MIREL_LOG(kDbgInfo, L"The node object of %s could not be added.\n", m_NodeName);
    }
    return 0;
}

bool CDlgFolderSelection::OnCommand(int id, int code) {
    // Handled before the click test below, which turns away every other notification code.
    if (id == kFolderEdit && code == EN_CHANGE) {
        OnInstallDirEditChange();
        return true;
    }
    if (code != BN_CLICKED) return false;
    if (id == kBrowse) {
        OnInstallDirectoryChange();
        return true;
    }
    if (id == kDefault) {
        OnDestReset();
        return true;
    }
    return false;
}

HBRUSH CDlgFolderSelection::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CInstChildDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    if (kind == WM_CTLCOLORDLG) {
        setBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    if (kind != WM_CTLCOLORSTATIC) return brush;
    if (control == m_lstDetails) {
        setBkColor(dc, rgb(255, 255, 255));
        // Windows does not free a brush returned for this message, so one brush is kept for the
        // page's lifetime instead of making a new one at each repaint.
        return m_WhiteBrush;
    }
    if (control == m_edtFolder || control == m_stcFolder || control == m_stcDescription ||
        control == m_btnDefault || control == m_stcInstruction || control == m_btnBrowse) {
        // The hollow brush paints nothing, so the background behind these controls shows through.
        setBkMode(dc, TRANSPARENT);
        return static_cast<HBRUSH>(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}

bool CDlgFolderSelection::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    if (msg == kNodeValidated) {
        result = OnNodeValidated(w, l);
        return true;
    }
    if (msg == WM_SHOWWINDOW) {
        OnShowWindow(w != 0);
        return false;
    }
    return CInstChildDialog::OnMessage(msg, w, l, result);
}

void CDlgFolderSelection::OnShowWindow(bool shown) {
    auto* main = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (!main) return;
    using M = CInstSkinnedMainDlg;
    if (!shown) {
        // A running validation may have turned Next off, so it is turned on again for the page
        // that follows.
        main->EnableButton(M::kNext, true);
        return;
    }
    main->SetControlText(M::kSkinBanner1, m_SubTitle);
    main->SetControlText(M::kSkinBanner2, L"");
    main->SetControlTextFromSettings(M::kNext, kNextString, 1);
    main->SetButtonLinkById(M::kNext, kNextString);
    // Solution options take a step of their own, which moves this page from step 2 to step 3. In
    // both cases the neighbours are cleared, so going forward or back leaves a single mark among
    // them.
    if (MirelDb && MirelDb->hasSolutionOptions()) {
        main->SetProgressStep(2, false, false);
        main->SetProgressStep(3, true, false);
        main->SetProgressStep(4, false, false);
    } else {
        main->SetProgressStep(1, false, false);
        main->SetProgressStep(2, true, false);
        main->SetProgressStep(3, false, false);
    }
    for (int step : {6, 7, 8}) main->SetProgressStep(step, false, false);
    // Still validating: Next and Back stay off until the thread reports.
    if (m_isAddingNode) SetBackAndNextButtons();
}

void CDlgFolderSelection::OnDestroy() {
    // The worker holds this page and its window handle, so it must end before the base class tears
    // the window down. Closing during a discovery therefore waits for it to finish.
    JoinValidation();
    CInstChildDialog::OnDestroy();
}
