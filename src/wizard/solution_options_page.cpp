/*
 * Runs the wizard step that combines a tree of solution options with a checked list of computers
 * and stores the result per host. Pass reads the install mode first, since the later methods
 * branch on it, and either skips the step or lets the window be built by OnInitDialog. Each
 * showing then refills the tree, redraws the space figure and reconciles the list with the
 * repository's hosts. m_ComputerMap remembers the names seen so far and outlives their rows. Ticks
 * are read back from the repository, not from the tree control, so saving and the space total also
 * work without a window.
 */
#include "wizard/solution_options_page.h"

#include <algorithm>
#include <cstdio>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/component.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kMsgTitle = 0x4001009A;
constexpr std::uint32_t kMsgApply = 0x400101C3, kMsgShowSelections = 0x400101C5,
                        kMsgReset = 0x400101C4, kMsgDescription = 0x400100C0,
                        kMsgInstruction = 0x400101C2, kMsgComputer = 0x40010061,
                        kMsgNoUserInput = 0x40090011, kMsgEachSystem = 0x800101C7,
                        kMsgSpace = 0x400100BF, kMsgNoHosts = 0xC00101C8,
                        kMsgInsertFailed = 0xC00101C9, kMsgResetQuestion = 0x800101C6;
constexpr std::uint32_t kStateBitmap = 13069, kLargeBitmap = 13071, kSmallBitmap = 13072;

// The images of the bitmap, its pixels of the mask colour transparent.
HIMAGELIST loadImageList(std::uint32_t id, int size, COLORREF mask) {
    HIMAGELIST list = imageListCreate(size, size, 4, 0);
    HBITMAP bitmap = nullptr;
    // A nonzero result means the bitmap did not load. The caller then gets a list with no images
    // instead of a null handle, and the page still opens.
    if (plat::loadBitmapResource(LoadLanguageResources(), id, bitmap) != 0) {
        MIREL_LOG(kDbgError, L"Can not load the bitmap %d\n", int(id));
        return list;
    }
    imageListAddMasked(list, bitmap, mask);
    // The image list keeps its own copy of the pixels, so the source bitmap has to be released
    // here or it would leak.
    deleteObject(bitmap);
    return list;
}

}  // namespace

CDlgMirelSolutionOptions::CDlgMirelSolutionOptions(CInstMainDlg* mainDialog,
                                                   CInstValueList* valueList)
    : CInstChildDialog(kTemplate, mainDialog, valueList),
      m_WhiteBrush(createSolidBrush(0xFFFFFF)) {}

// The handles are tested because a page that was only asked Pass never ran OnInitDialog, and its
// image lists are still null.
CDlgMirelSolutionOptions::~CDlgMirelSolutionOptions() {
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
    for (HIMAGELIST list : {m_StateImages, m_LargeImages, m_SmallImages})
        if (list) imageListDestroy(list);
}

// Returns the button the user pressed. OnReset compares it with IDYES, while the plain notices
// ignore it.
int CDlgMirelSolutionOptions::ShowMessage(std::uint32_t id, UINT type) {
    return messageBox(m_hWnd, FormatResourceMessage(id), FormatResourceMessage(kMsgTitle), type);
}

void CDlgMirelSolutionOptions::DoDataExchange(CDataExchange* dx) {
    CInstChildDialog::DoDataExchange(dx);
    DDX_Control(dx, kTree, m_treeWnd);
    DDX_Control(dx, kComputerList, m_lstComputers);
    DDX_Control(dx, kApply, m_btnApply);
    DDX_Control(dx, kShowSelections, m_btnShowSelections);
    DDX_Control(dx, kReset, m_btnReset);
    DDX_Control(dx, kDescription, m_editWnd);
    DDX_Control(dx, kSpaceRequired, m_stcSpace);
    DDX_Control(dx, kDescriptionLabel, m_stcDescription);
    DDX_Control(dx, kInstruction, m_stcInstruction);
    if (m_treeWnd) m_OptionsTree.Attach(m_treeWnd);
    // The data exchange can run more than once for one window. The GetSafeHwnd test keeps the edit
    // control from being subclassed a second time.
    if (m_editWnd && !m_Description.GetSafeHwnd()) m_Description.SubclassWindow(m_editWnd);
}

// True means the page is skipped, and every path that returns true saves first, because
// ValidateData will not run for a page that is not shown. Modes 4 and 8 skip in any case; the
// other modes skip only when the repository has no solution options. Without a repository the save
// does nothing and the page is skipped too.
bool CDlgMirelSolutionOptions::Pass() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::Pass");
    // Stores the mode in the member, not in a local: button visibility, the progress step, the
    // space figure and list clicks all depend on it later. Until this call it is 1.
    CGUIUtil().GetInstallMode(m_InstallMode);
    if (m_InstallMode == 4 || m_InstallMode == 8) {
        SaveConfigurationInfo();
        return true;
    }
    if (MirelDb && MirelDb->hasSolutionOptions()) return false;
    SaveConfigurationInfo();
    return true;
}

// Rebuilds the tree from the repository; without one the tree keeps what it has. It runs at
// creation, at each showing and after a confirmed reset.
void CDlgMirelSolutionOptions::RefillTree() {
    if (MirelDb) m_OptionsTree.FillTree(MirelDb->getSolutions(2), 1);
}

bool CDlgMirelSolutionOptions::OnInitDialog() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::OnInitDialog");
    // The base call comes first because the lines below use the control handles that
    // DoDataExchange binds.
    CInstChildDialog::OnInitDialog();
    setWindowText(m_btnApply, FormatResourceMessage(kMsgApply));
    setWindowText(m_btnReset, FormatResourceMessage(kMsgReset));
    setWindowText(m_btnShowSelections, FormatResourceMessage(kMsgShowSelections));
    setWindowText(m_stcDescription, FormatResourceMessage(kMsgDescription));
    setWindowText(m_stcInstruction, FormatResourceMessage(kMsgInstruction));
    setWindowText(m_editWnd, L"");
    setReadOnly(m_editWnd, true);
    m_OptionsTree.InitImageList();
    // Every change of a check, by mouse or by keyboard, moves the figure; the tree's own click
    // and selection notifications miss a Space on the selected item.
    m_OptionsTree.SetChecksChangedHandler([this] { DisplayRequiredDiskSpace(); });
    RefillTree();
    // After the tree has marked what is installed (maintenance): with nothing changed the space
    // still to take is 0.
    m_FirstTotal = CaculatedTotalSpaceRequired();
    listInsertColumn(m_lstComputers, 0, FormatResourceMessage(kMsgComputer), 130, LVCFMT_LEFT);
    // The state images must exist before LoadComputersList, which hands them to the list control
    // through CheckAllComputers.
    m_StateImages = loadImageList(kStateBitmap, 16, rgb(255, 0, 0));
    m_LargeImages = loadImageList(kLargeBitmap, 32, rgb(255, 255, 255));
    m_SmallImages = loadImageList(kSmallBitmap, 16, rgb(255, 255, 255));
    // Fills m_ComputerMap, from which the next call builds the rows. In the opposite order the
    // list would start empty.
    GetComputersDiscoveryInfo();
    LoadComputersList();
    // Only mode 1 offers these buttons. OnComputerListClick applies the same test, so in the other
    // modes the rows stay checked as they were loaded and ValidateData finds nothing unchecked.
    if (m_InstallMode != 1) {
        for (HWND button : {m_btnApply, m_btnReset, m_btnShowSelections}) {
            enableWindow(button, false);
            showWindow(button, SW_HIDE);
        }
    }
    return true;
}

// Runs at every showing, not just the first, so that hosts changed on an earlier page and button
// texts changed by another page are brought up to date. Hiding needs no work.
void CDlgMirelSolutionOptions::OnShowWindow(bool shown) {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::OnShowWindow");
    if (!shown) return;
    std::wstring title, subTitle;
    CGUIUtil().GetDisplayTitles(title, subTitle);
    // Gives null when the main dialog is absent or of another class; the progress steps are then
    // left alone while the captions are still set.
    auto* skinned = dynamic_cast<CInstSkinnedMainDlg*>(m_pMainDlg);
    if (m_pMainDlg) {
        m_pMainDlg->SetControlText(CInstSkinnedMainDlg::kSkinBanner1, subTitle);
        m_pMainDlg->SetControlText(CInstSkinnedMainDlg::kSkinBanner2, L"");
        m_pMainDlg->SetControlTextById(CInstSkinnedMainDlg::kNext, 92);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kBack, true);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kNext, true);
        m_pMainDlg->SetControlTextById(CInstSkinnedMainDlg::kCancel, 94);
        m_pMainDlg->EnableButton(CInstSkinnedMainDlg::kCancel, true);
        m_pMainDlg->ShowButton(CInstSkinnedMainDlg::kCancel, true);
    }
    if (skinned) {
        // Maintenance has no computer step before this one.
        const int current = m_InstallMode == 2 ? 2 : 3;
        for (int step : {1, 2, 3, 4, 5, 6, 7, 8})
            if (step != current) skinned->SetProgressStep(step, false, false);
        skinned->SetProgressStep(current, true, false);
    }
    // The refill resets the selection to what is installed: the figure follows it.
    RefillTree();
    if (m_InstallMode == 5)
        showWindow(m_stcSpace, SW_HIDE);
    else
        DisplayRequiredDiskSpace();
    ReLoadComputerList();
}

// Returns 0 to let the wizard move on and 1 to keep the page. The check for user input applies to
// every code. The computer checks and the save apply only to code 1 and Next, so Back gets through
// with unchecked rows and writes nothing.
int CDlgMirelSolutionOptions::ValidateData(int code) {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::ValidateData");
    if (!MirelDb || !MirelDb->getUserInput()) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=NULL, need return.\n");
        ShowMessage(kMsgNoUserInput);
        return 1;
    }
    if (code == 1 || code == CInstSkinnedMainDlg::kNext) {
        for (int i = 0, n = listGetItemCount(m_lstComputers); i < n; ++i) {
            // The state image index sits in bits 12 to 15 of the item state: 0x2000 >> 12 = 2 is
            // kChecked, 0x1000 >> 12 = 1 is kUnchecked. The first unchecked row ends the loop, so
            // the user sees one notice however many there are.
            if ((listGetItemState(m_lstComputers, i, LVIS_STATEIMAGEMASK) >> 12) != kChecked) {
                ShowMessage(kMsgEachSystem);
                return 1;
            }
        }
        SaveConfigurationInfo();
    }
    return 0;
}

// Writes the solution ids for each host first, then the option ids for each pair of host and
// solution. With 2 hosts and 3 solutions that makes 2 calls of setHostSolutions and 6 of
// setHostSolutionOptions. The check marks play no part here; ValidateData is what insists on them.
// A failed write is logged and the loops go on, so one host does not hold back the others.
void CDlgMirelSolutionOptions::SaveConfigurationInfo() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::SaveConfigurationInfo");
    if (!MirelDb) return;
    std::vector<std::wstring> hosts;
    if (MirelDb->getHosts(hosts) != 0) {
        MIREL_LOG(kDbgInfo, L"setSelectedHosts failed. ");
        // Drops whatever a failed call may have left in the vector, so nothing is written for a
        // partial list.
        hosts.clear();
    }
    std::vector<DbKey*> solutions = MirelDb->getSolutions(2);
    std::vector<std::wstring> solutionIds;
    for (DbKey* s : solutions) solutionIds.push_back(asSolution(s).getSolutionID());
    for (const std::wstring& host : hosts)
        if (MirelDb->setHostSolutions(host, solutionIds) != 0)
            MIREL_LOG(kDbgInfo, L"setHostSelectedSolutions failed. ");
    for (const std::wstring& host : hosts) {
        for (DbKey* s : solutions) {
            // Starts empty for each solution. A solution without options still gets its call, with
            // an empty list.
            std::vector<std::wstring> optionIds;
            for (DbKey* o : asSolution(s).getSolutionOptions(2))
                optionIds.push_back(asSolutionOption(o).getOptionID());
            if (MirelDb->setHostSolutionOptions(host, asSolution(s).getSolutionID(), optionIds) !=
                0)
                MIREL_LOG(kDbgInfo, L"setHostSelectedSolutions failed. ");
        }
    }
    // Pass calls this with no window yet, so the button handle may be null.
    if (hosts.empty() && m_btnApply) enableWindow(m_btnApply, false);
}

// Adds the components' space, the common cache and the cache of each solution, read anew at each
// call. Components of 30 and 12, a cache of 5 and one solution cache of 3 give 50. A component
// without the value counts as 0.
double CDlgMirelSolutionOptions::CaculatedTotalSpaceRequired() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::CaculatedTotalSpaceRequired");
    if (!MirelDb) return 0;
    double total = 0;
    for (DbKey* c : MirelDb->getComponents(2))
        total += keyacc::readInt(*c, L"DiskSpaceRequired", 0);
    total += MirelDb->getMirelCacheSpaceRequired();
    for (DbKey* s : MirelDb->getSolutions(2)) total += asSolution(s).getCacheSpaceRequired();
    return total;
}

// Maintenance (mode 2) shows only the growth over the total taken in OnInitDialog. With 120.5 at
// the start, a total of 150 shows 29.5, and a total of 100 gives -20.5, which is shown as 0.0.
void CDlgMirelSolutionOptions::DisplayRequiredDiskSpace() {
    double total = CaculatedTotalSpaceRequired();
    if (m_InstallMode == 2) total -= m_FirstTotal;
    if (total < 0) total = 0;
    wchar_t text[32];
    std::swprintf(text, 32, L"%.1f", total);
    setWindowText(m_stcSpace, FormatResourceMessage(kMsgSpace, std::wstring(text)));
}

void CDlgMirelSolutionOptions::OnOptionSelected() {
    HTREEITEM item = treeGetSelection(m_treeWnd);
    if (!item) return;
    // The item data carries the repository key. An option item must have one, as it is used
    // untested below; a solution item without one falls back to its label, as do the remaining
    // items.
    DbKey* key = reinterpret_cast<DbKey*>(treeGetItemData(m_treeWnd, item));
    std::wstring text;
    if (m_OptionsTree.IsOptionItem(item))
        text = asSolutionOption(key).getDescription();
    else if (m_OptionsTree.IsSolutionItem(item) && key)
        text = asSolution(key).getDisplayTitle();
    else
        text = treeGetItemText(m_treeWnd, item);
    setWindowText(m_editWnd, text);
    DisplayRequiredDiskSpace();
}

void CDlgMirelSolutionOptions::GetComputersDiscoveryInfo() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::GetComputersDiscoveryInfo");
    std::vector<std::wstring> hosts;
    if (!MirelDb || MirelDb->getHosts(hosts) != 0) {
        MIREL_LOG(kDbgInfo, L"getSelectedHosts=null failed to host list from Repository.");
        ShowMessage(kMsgNoHosts);
        return;
    }
    // Only adds or sets entries to 1. Names that are no longer hosts are dealt with by
    // ReLoadComputerList.
    for (const std::wstring& name : hosts)
        if (!name.empty()) m_ComputerMap[name] = 1;
}

int CDlgMirelSolutionOptions::FindComputer(const std::wstring& name) const {
    return listFindItem(m_lstComputers, -1, name);
}

// Adds at the end, so a computer chosen later stands below the earlier ones whatever its name.
// Callers stop at the first -1, which keeps a failing list from raising one box per computer.
int CDlgMirelSolutionOptions::AppendComputer(const std::wstring& name, bool check) {
    int row = listInsertItem(m_lstComputers, listGetItemCount(m_lstComputers), name);
    if (row < 0) {
        ShowMessage(kMsgInsertFailed);
        return -1;
    }
    listSetItemState(m_lstComputers, row, indexToStateImageMask(kUnchecked), LVIS_STATEIMAGEMASK);
    if (check)
        listSetItemState(m_lstComputers, row,
                         indexToStateImageMask(kChecked) | indexToOverlayMask(1),
                         LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
    return row;
}

// Only ever enables the button. Disabling it for want of hosts is done in SaveConfigurationInfo.
void CDlgMirelSolutionOptions::EnableApplyWhenListed() {
    if (listGetItemCount(m_lstComputers) > 0) enableWindow(m_btnApply, true);
}

// Appends without looking for existing rows, so the list must be empty on entry. Rows come in the
// map's key order: hosts NODE1 and FRESH1 are listed as FRESH1, NODE1.
void CDlgMirelSolutionOptions::LoadComputersList() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::LoadComputersList");
    for (const auto& [name, status] : m_ComputerMap) {
        if (name.empty() || status != 1) continue;
        if (AppendComputer(name, false) < 0) return;
    }
    CheckAllComputers();
    EnableApplyWhenListed();
}

void CDlgMirelSolutionOptions::CheckAllComputers() {
    int n = listGetItemCount(m_lstComputers);
    if (n == 0) return;
    listSetImageList(m_lstComputers, m_StateImages, LVSIL_STATE);
    for (int i = 0; i < n; ++i)
        listSetItemState(m_lstComputers, i, indexToStateImageMask(kChecked), LVIS_STATEIMAGEMASK);
}

bool CDlgMirelSolutionOptions::IsHostInList(const std::wstring& name,
                                            const std::vector<std::wstring>& hosts) const {
    return std::find(hosts.begin(), hosts.end(), name) != hosts.end();
}

// Brings the list in line with the current hosts while leaving the surviving rows and their checks
// untouched. With NODE1 and NODE10 listed and only NODE10 still a host, NODE1 goes to status 0 and
// loses its row, and NODE10 keeps its mark.
void CDlgMirelSolutionOptions::ReLoadComputerList() {
    TRACE_SCOPE(L"CDlgMirelSolutionOptions::ReLoadComputerList");
    std::vector<std::wstring> hosts;
    if (!MirelDb || MirelDb->getHosts(hosts) != 0) {
        MIREL_LOG(kDbgInfo, L"getSelectedHosts=null failed to host list from Repository.");
        ShowMessage(kMsgNoHosts);
        return;
    }
    for (auto& [name, status] : m_ComputerMap) {
        if (name.empty() || IsHostInList(name, hosts)) continue;
        // The entry is marked and not erased, so the loop over the map stays valid and the name
        // remains known.
        status = 0;
        // The whole name: NODE1 must never take NODE10's row.
        int row = FindComputer(name);
        if (row >= 0) listDeleteItem(m_lstComputers, row);
    }
    for (const std::wstring& name : hosts) {
        // The lookup also finds names at status 0, so a computer that was removed and then chosen
        // again gets neither a new row nor status 1.
        if (name.empty() || m_ComputerMap.count(name)) continue;
        m_ComputerMap[name] = 1;
        if (AppendComputer(name, true) < 0) return;
    }
    // CheckAllComputers attaches no images to an empty list, so rows that first appear here need
    // them attached now.
    if (listGetItemCount(m_lstComputers) > 0)
        listSetImageList(m_lstComputers, m_StateImages, LVSIL_STATE);
    EnableApplyWhenListed();
}

// Brings back rows for computers at status 1 that have none, already checked. Rows still present
// keep their marks.
void CDlgMirelSolutionOptions::OnShowSelection() {
    for (const auto& [name, status] : m_ComputerMap) {
        if (name.empty() || status != 1 || FindComputer(name) >= 0) continue;
        if (AppendComputer(name, true) < 0) return;
    }
    EnableApplyWhenListed();
}

void CDlgMirelSolutionOptions::OnApply() { SaveConfigurationInfo(); }

void CDlgMirelSolutionOptions::OnReset() {
    if (ShowMessage(kMsgResetQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        // The rows must go first, or LoadComputersList would add every computer a second time. It
        // rebuilds from m_ComputerMap, so the hosts are not read again.
        listDeleteAllItems(m_lstComputers);
        LoadComputersList();
        RefillTree();
    }
    EnableApplyWhenListed();
}

void CDlgMirelSolutionOptions::OnComputerListClick(int item) {
    // A click beside the rows arrives with item -1.
    if (m_InstallMode != 1 || item < 0) return;
    ToggleComputerCheck(item);
}

// Flips one row between checked with overlay 1 and unchecked with no overlay. Both writes name the
// overlay bits in the mask; without them in the first, the overlay would stay on an unchecked row.
void CDlgMirelSolutionOptions::ToggleComputerCheck(int item) {
    if (!m_ComputerMap.count(listGetItemText(m_lstComputers, item, 0))) return;
    bool checked =
        (listGetItemState(m_lstComputers, item, LVIS_STATEIMAGEMASK) >> 12) == UINT(kChecked);
    if (checked)
        listSetItemState(m_lstComputers, item, indexToStateImageMask(kUnchecked),
                         LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
    else
        listSetItemState(m_lstComputers, item,
                         indexToStateImageMask(kChecked) | indexToOverlayMask(1),
                         LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
}

// The answer is in the out parameter; the return value is 0 on every path. Only status 1 counts as
// installed, and an option that is not found is reported as not installed.
int CDlgMirelSolutionOptions::GetOptInstStatus(const std::wstring& optionId, bool& installed) {
    installed = false;
    DbKey* options = MirelDb ? MirelDb->getKey(L"SolutionOptions") : nullptr;
    DbKey* option = options ? keyacc::subKey(*options, optionId) : nullptr;
    if (!option) {
        MIREL_LOG(kDbgInfo, L"Failed to create option object for [%s].\n", optionId.c_str());
        return 0;
    }
    int status = asSolutionOption(option).getInstallStatus();
    MIREL_LOG(kDbgInfo, L"Install status is: [%d].\n", status);
    installed = status == 1;
    if (installed)
        MIREL_LOG(kDbgInfo, L"Option [%s] is already installed.\n", optionId.c_str());
    else
        MIREL_LOG(kDbgInfo, L"Options [%s] is not installed or internal error.\n",
                  optionId.c_str());
    return 0;
}

int CDlgMirelSolutionOptions::IsOptAvailable(const std::wstring& optionId, bool& available) {
    // An option that cannot be found counts as available, the opposite default to
    // GetOptInstStatus.
    available = true;
    DbKey* options = MirelDb ? MirelDb->getKey(L"SolutionOptions") : nullptr;
    DbKey* option = options ? keyacc::subKey(*options, optionId) : nullptr;
    if (!option) {
        MIREL_LOG(kDbgInfo, L"Failed to create option object for [%s].\n", optionId.c_str());
        return 0;
    }
    available = asSolutionOption(option).isAvailable();
    return 0;
}

bool CDlgMirelSolutionOptions::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    switch (id) {
        case kApply:
            OnApply();
            return true;
        case kShowSelections:
            OnShowSelection();
            return true;
        case kReset:
            OnReset();
            return true;
        default:
            return false;
    }
}

HBRUSH CDlgMirelSolutionOptions::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH base = CInstChildDialog::OnCtlColor(dc, control, kind);
    // In high contrast the base class's colours stand, so the page does not override the user's
    // scheme.
    if (IsHighContrastOn()) return base;
    if (kind == WM_CTLCOLORDLG) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(NULL_BRUSH));
    }
    if (kind != WM_CTLCOLORSTATIC) return base;
    const int id = getDlgCtrlID(control);
    // These two texts change while the page is open, so they get a solid brush that wipes the old
    // text. The read-only edit is handled here because such an edit asks for its colours with
    // WM_CTLCOLORSTATIC. The brush is used after the return, so it is a member and not a local.
    if (id == kSpaceRequired || id == kDescription) {
        setBkColor(dc, 0xFFFFFF);
        return m_WhiteBrush;
    }
    for (int transparent :
         {kTree, kDescriptionLabel, kComputerList, kApply, kShowSelections, kReset, kInstruction})
        if (id == transparent) {
            setBkMode(dc, TRANSPARENT);
            return HBRUSH(getStockObject(NULL_BRUSH));
        }
    return base;
}

bool CDlgMirelSolutionOptions::OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    switch (msg) {
        case WM_SHOWWINDOW:
            OnShowWindow(w != 0);
            return false;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(l);
            if (!hdr) return false;
            if (hdr->hwndFrom == m_treeWnd &&
                (hdr->code == NM_CLICK || hdr->code == TVN_SELCHANGED)) {
                OnOptionSelected();
                return false;
            }
            if (hdr->hwndFrom == m_lstComputers && hdr->code == NM_CLICK) {
                // The cast holds only after the sender and code are checked, since it is a list
                // view's NM_CLICK that carries an NMITEMACTIVATE.
                OnComputerListClick(reinterpret_cast<const NMITEMACTIVATE*>(l)->iItem);
                result = 0;
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}
