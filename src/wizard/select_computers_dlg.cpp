/*
 * Fills a tree window with domains and their computers, lets the user check computers by mouse or
 * Space, and keeps the checked names when the dialog ends with OK. On opening, the dialog hooks
 * the tree window, gives it images, adds the domains and the local computers, and last marks the
 * tree populated; from then on, selecting a domain without computers asks discovery for them. The
 * check state is stored in the tree itself as the item's image index, while the item data
 * separates domains from computers. The tree object has to be attached before its other methods
 * can work on the window. A second, smaller dialog asks for one domain and computer by name.
 */
#include "wizard/select_computers_dlg.h"

#include "discovery/discovery.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/background_util.h"
#include "frame/resource_loaders.h"
#include "platform/resource.h"
#include "platform/ui/bmp.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"

using namespace plat::ui;

namespace {

// The item images in the order of their states.
constexpr std::uint32_t kStateBitmaps[] = {13084, 13082, 13085, 13086, 13090};
constexpr int kImageSize = 13;

}  // namespace

// ---- CNodesTreeCtrl ----------------------------------------------------------------------------

CNodesTreeCtrl::~CNodesTreeCtrl() {
    // Both hooks capture this object, so a window that outlives it must get its own procedure back
    // and lose the message hook. A window already destroyed needs neither.
    if (m_hWnd && isWindow(m_hWnd)) {
        setPreTranslate(m_hWnd, nullptr);
        setWindowProc(m_hWnd, m_default);
    }
    if (m_images) imageListDestroy(m_images);
}

void CNodesTreeCtrl::Attach(HWND tree) {
    // Attaching the same window twice would store our own hook as m_default, and Default would
    // then call itself without end.
    if (!tree || m_hWnd == tree) return;
    m_hWnd = tree;
    m_default = setWindowProc(
        tree, [this](HWND, UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
    setPreTranslate(tree, [this](MSG& msg) { return PreTranslateMessage(msg); });
}

LRESULT CNodesTreeCtrl::Default(UINT msg, WPARAM w, LPARAM l) {
    return callWindowProc(m_default, m_hWnd, msg, w, l);
}

void CNodesTreeCtrl::SetupImageList() {
    if (m_images) imageListDestroy(m_images);
    m_images = imageListCreate(kImageSize, kImageSize, 5, 0);
    plat::HMODULE module = LoadLanguageResources();
    // Images are added in table order, so with all five loaded an image's index equals the state
    // it shows, from kUnchecked at 0 to kDomain at 4.
    for (std::uint32_t id : kStateBitmaps) {
        HBITMAP bitmap = nullptr;
        if (plat::loadBitmapResource(module, id, bitmap) != 0) {
            MIREL_LOG(kDbgError, L"Can not load the tree bitmap %d\n", int(id));
            continue;
        }
        imageListAdd(m_images, bitmap, nullptr);
        deleteObject(bitmap);
    }
    treeSetImageList(m_hWnd, m_images, TVSIL_NORMAL);
}

HTREEITEM CNodesTreeCtrl::FindTopLevel(const std::wstring& name) const {
    for (HTREEITEM item = treeGetRoot(m_hWnd); item; item = treeGetNextSibling(m_hWnd, item))
        if (treeGetItemText(m_hWnd, item) == name) return item;
    return nullptr;
}

HTREEITEM CNodesTreeCtrl::InsertDomain(const std::wstring& name) {
    return treeInsertItem(m_hWnd, TVI_ROOT, TVI_LAST, name, kDomain, kDomain, kDomainItem);
}

// Domains are looked up among the top-level items only: the depth-first search would take a
// computer of the same name for the domain and put computers below it.
void CNodesTreeCtrl::AddDomains(const std::vector<std::wstring>& domains) {
    CWaitCursor wait;
    for (const std::wstring& domain : domains)
        if (!FindTopLevel(domain)) InsertDomain(domain);
    setFocus(m_hWnd);
}

void CNodesTreeCtrl::AddDomainWithNodes(const std::wstring& domain,
                                        const std::vector<std::wstring>& computers) {
    CWaitCursor wait;
    // A domain already in the tree is reused, so calling this again for it adds just the computers
    // it lacks and leaves the check state of the others alone.
    HTREEITEM parent = FindTopLevel(domain);
    if (!parent) parent = InsertDomain(domain);
    // A null parent means the whole tree to FindItem, so going on would compare the computers with
    // items of other domains.
    if (!parent) return;
    for (const std::wstring& computer : computers) {
        HTREEITEM found = nullptr;
        // The search stays below this domain; the same computer name may therefore stand under two
        // domains.
        if (!FindItem(computer, parent, found))
            treeInsertItem(m_hWnd, parent, TVI_LAST, computer, kUnchecked, kUnchecked,
                           kComputerItem);
    }
    treeExpand(m_hWnd, parent, TVE_EXPAND);
    setFocus(m_hWnd);
}

void CNodesTreeCtrl::AddNode(const std::wstring& domain, const std::wstring& computer) {
    AddDomainWithNodes(domain, {computer});
}

bool CNodesTreeCtrl::FindItem(const std::wstring& name, HTREEITEM parent, HTREEITEM& item) const {
    CWaitCursor wait;
    HTREEITEM child = parent ? treeGetChild(m_hWnd, parent) : treeGetRoot(m_hWnd);
    for (; child; child = treeGetNextSibling(m_hWnd, child)) {
        // The recursion writes item when it finds a match and not otherwise, so after a false
        // return the caller's value is unchanged.
        if (treeItemHasChildren(m_hWnd, child) && FindItem(name, child, item)) return true;
        if (treeGetItemText(m_hWnd, child) == name) {
            item = child;
            return true;
        }
    }
    return false;
}

int CNodesTreeCtrl::SetItemStatus(HTREEITEM item, int state) {
    // Both images are set, so an item shows the same state whether or not it is selected.
    treeSetItemImage(m_hWnd, item, state, state);
    return 0;
}

int CNodesTreeCtrl::GetItemStatus(HTREEITEM item) const {
    // If the tree fills in nothing, the result is -1, which equals none of the states, and callers
    // then treat the item as neither checked nor unchecked.
    int image = -1, selected = -1;
    treeGetItemImage(m_hWnd, item, image, selected);
    return image;
}

int CNodesTreeCtrl::ToggleItemStatus(HTREEITEM item) {
    int state = GetItemStatus(item);
    if (state == kUnchecked)
        SetItemStatus(item, kChecked);
    else if (state == kChecked)
        SetItemStatus(item, kUnchecked);
    return 0;
}

int CNodesTreeCtrl::SetChildrenStatus(HTREEITEM item) {
    const int state = GetItemStatus(item);
    for (HTREEITEM child = treeGetChild(m_hWnd, item); child;
         child = treeGetNextSibling(m_hWnd, child)) {
        if (treeItemHasChildren(m_hWnd, child)) {
            // The child needs its new state before the recursion, because the nested call reads
            // the state to spread from that child's image.
            SetItemStatus(child, state);
            SetChildrenStatus(child);
        }
        SetItemStatus(child, state);
    }
    return 0;
}

void CNodesTreeCtrl::GetCheckedNodes(std::vector<std::wstring>& names, HTREEITEM parent) const {
    HTREEITEM child = parent ? treeGetChild(m_hWnd, parent) : treeGetRoot(m_hWnd);
    for (; child; child = treeGetNextSibling(m_hWnd, child)) {
        // Descendants are collected before the item itself is looked at. Names are appended
        // without a test for duplicates: NODE1 checked under two domains is returned twice.
        if (treeItemHasChildren(m_hWnd, child)) GetCheckedNodes(names, child);
        // Domains are passed over by their item data, after their computers have been visited.
        if (treeGetItemData(m_hWnd, child) != kComputerItem) continue;
        int state = GetItemStatus(child);
        if (state == kChecked || state == kFixedChecked)
            names.push_back(treeGetItemText(m_hWnd, child));
    }
}

void CNodesTreeCtrl::AddComputer() {
    CAddComputerDlg dlg;
    const DialogTemplate* tmpl = LoadDialogTemplate(CAddComputerDlg::kTemplate);
    if (!tmpl) return;
    dlg.InitModalIndirect(tmpl);
    INT_PTR answer = dlg.DoModal();
    // The template is released once DoModal has returned, whatever the answer. The typed names are
    // members of dlg and remain readable after its window is gone.
    FreeDialogTemplate(tmpl);
    if (answer != IDOK) return;
    DiscoveryInfo reader;
    // The computer enters the tree only when discovery returns 0; any other code is shown as its
    // message text and the tree stays as it was.
    if (int rc = reader.CacheNodeInfo(dlg.m_Domain, dlg.m_Computer); rc != 0) {
        messageBox(m_hWnd, FormatErrorMessage(std::uint32_t(rc)), FormatResourceMessage(0x4001009A),
                   MB_OK | MB_ICONERROR);
        return;
    }
    AddNode(dlg.m_Domain, dlg.m_Computer);
}

bool CNodesTreeCtrl::OnCommand(WPARAM w, LPARAM l, LRESULT& result) {
    if (l != 0) return false;
    // The sender gets the command id back as the result: id 77 with lParam 0 answers 77.
    result = LRESULT(w);
    return true;
}

bool CNodesTreeCtrl::PreTranslateMessage(MSG& msg) {
    if (msg.hwnd != m_hWnd) return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == WPARAM(VK_SPACE)) {
        if (HTREEITEM item = treeGetSelection(m_hWnd)) {
            ToggleItemStatus(item);
            int state = GetItemStatus(item);
            // The state is read after the toggle, so children follow the new value. A domain keeps
            // kDomain through the toggle and is left out here; otherwise its computers would all
            // be given the domain image.
            if (treeItemHasChildren(m_hWnd, item) && (state == kUnchecked || state == kChecked))
                SetChildrenStatus(item);
        }
        // Not consumed: the tree still receives Space and sends its key notification to the
        // dialog.
        return false;
    }
    // Shift+F10 arrives as a system key message, the Apps key as an ordinary one. The 0x8000 bit
    // of the key state is set while Shift is held, so F10 alone passes through.
    if ((msg.message == WM_KEYDOWN && msg.wParam == WPARAM(VK_APPS)) ||
        (msg.message == WM_SYSKEYDOWN && msg.wParam == WPARAM(VK_F10) &&
         (getKeyState(VK_SHIFT) & 0x8000)))
        return true;
    return false;
}

LRESULT CNodesTreeCtrl::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_LBUTTONDOWN:
            OnLButtonDown(w, POINT{xOfLParam(l), yOfLParam(l)});
            return 0;
        case WM_COMMAND: {
            LRESULT result = 0;
            if (OnCommand(w, l, result)) return result;
            break;
        }
        default:
            break;
    }
    return Default(msg, w, l);
}

void CNodesTreeCtrl::OnLButtonDown(WPARAM keys, POINT point) {
    TVHITTESTINFO info;
    info.pt = point;
    HTREEITEM item = treeHitTest(m_hWnd, info);
    if (item && (info.flags & TVHT_ONITEMICON)) {
        // The item is selected before its state is looked at, so a click on a fixed check box
        // still moves the selection.
        treeSelectItem(m_hWnd, item, TVC_BYMOUSE);
        int state = GetItemStatus(item);
        // For the fixed states the click ends here and the tree's own procedure does not see it.
        if (state == kFixedUnchecked || state == kFixedChecked) return;
        ToggleItemStatus(item);
    }
    // Clicks beside the icon come straight here and change no state. After a toggle the tree
    // handles the click as well.
    Default(WM_LBUTTONDOWN, keys, makeLParam(point.x, point.y));
}

void CNodesTreeCtrl::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = beginPaint(m_hWnd, ps);
    if (!dc) return;
    RECT client;
    getClientRect(m_hWnd, client);
    HDC memory = createCompatibleDC(dc);
    // An empty client area still gets a bitmap of 1 by 1 pixel, since a size of zero would give
    // nothing to select into the memory context.
    HBITMAP bitmap = createBitmap(Picture::filled(
        std::max(1, client.width()), std::max(1, client.height()), rgb(255, 255, 255)));
    HGDIOBJ old = selectObject(memory, bitmap);
    // Drawing into the bitmap is limited to the rectangle being repainted, the same one copied to
    // the window below.
    HRGN clip = createRectRgnIndirect(ps.rcPaint);
    selectClipRgn(memory, clip);
    // The tree's own painting: its background as its parent gives it.
    HWND parent = getParent(m_hWnd);
    HBRUSH brush =
        parent ? HBRUSH(sendMessage(parent, WM_CTLCOLOREDIT, WPARAM(memory), LPARAM(m_hWnd)))
               : nullptr;
    // Without a parent, or when the parent answers with no brush, the system window colour is
    // used. The brush belongs to whoever supplied it and is not deleted here.
    if (!brush) brush = getSysColorBrush(COLOR_WINDOW);
    fillRect(memory, client, brush);
    bitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.width(), ps.rcPaint.height(), memory,
           ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    // The bitmap must leave the memory context before it is deleted, because a selected bitmap
    // cannot be freed.
    selectObject(memory, old);
    deleteObject(clip);
    deleteObject(bitmap);
    deleteDC(memory);
    endPaint(m_hWnd, ps);
}

// ---- CSelectComputersDlg -----------------------------------------------------------------------

CSelectComputersDlg::CSelectComputersDlg(CDialog* parent)
    : CDialog(parent), m_WhiteBrush(createSolidBrush(rgb(255, 255, 255))) {}

CSelectComputersDlg::~CSelectComputersDlg() {
    // OnCtlColor hands out this one brush at each colour request, so it has to live as long as the
    // dialog object.
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
}

std::wstring CSelectComputersDlg::GetSelectedComputers() const {
    std::wstring joined;
    for (const std::wstring& name : m_SelectedComputers) {
        // The comma goes in before a name once there is text: NODE1 and NODE2 become
        // "NODE1,NODE2", and a single name stays bare.
        if (!joined.empty()) joined += L",";
        joined += name;
    }
    return joined;
}

void CSelectComputersDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kOk, m_btnOk);
    DDX_Control(dx, kCancel, m_btnCancel);
    DDX_Control(dx, kPrompt, m_stcPrompt);
    DDX_Control(dx, kTree, m_treeWnd);
}

bool CSelectComputersDlg::OnInitDialog() {
    // The base call runs DoDataExchange, which sets the control handles; before it m_treeWnd is
    // null and Attach would do nothing.
    CDialog::OnInitDialog();
    m_Tree.Attach(m_treeWnd);
    std::wstring text;
    LoadResourceString(94, text);
    setWindowText(m_btnCancel, text);
    LoadResourceString(562, text);
    setWindowText(m_btnOk, text);
    setWindowText(m_stcPrompt, FormatResourceMessage(0xC00A007A));
    m_Tree.SetupImageList();

    Discovery discovery;
    std::vector<std::wstring> domains;
    (void)discovery.GetDomainNames(domains);  // domains not found leave the tree without them
    // The domains go in first, so the local one is normally found at its place in the list; when
    // discovery did not name it, the next step appends it.
    m_Tree.AddDomains(domains);
    std::wstring localDomain, localComputer;
    CGUIUtil().GetLocalSystemName(localDomain, localComputer);
    std::vector<std::wstring> computers;
    // Names not found leave the domain empty, as the tree shows.
    (void)discovery.GetNodeNames(localDomain, computers);
    m_Tree.AddDomainWithNodes(localDomain, computers);
    // Adds the local computer when its domain's list leaves it out. If the list had it,
    // AddDomainWithNodes finds it and no second item appears.
    m_Tree.AddNode(localDomain, localComputer);
    // Set last, since OnTreeSelect returns at once until then: selection changes caused by the
    // filling start no further discovery.
    m_Tree.SetPopulated(true);
    if (MirelDb) MirelDb->setMultipleHostsSelect(true);
    return true;
}

void CSelectComputersDlg::OnOK() {
    // GetCheckedNodes appends, so names from an earlier OK must go first. The tree is read before
    // the base call ends the dialog.
    m_SelectedComputers.clear();
    m_Tree.GetCheckedNodes(m_SelectedComputers, nullptr);
    CDialog::OnOK();
}

void CSelectComputersDlg::OnCancel() { CDialog::OnCancel(); }

bool CSelectComputersDlg::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    // The buttons have their own ids instead of IDOK and IDCANCEL, so their clicks are passed to
    // the two handlers here.
    if (id == kOk) {
        OnOK();
        return true;
    }
    if (id == kCancel) {
        OnCancel();
        return true;
    }
    return false;
}

bool CSelectComputersDlg::OnMessage(UINT msg, WPARAM, LPARAM l, LRESULT& result) {
    if (msg != WM_NOTIFY) return false;
    const auto* hdr = reinterpret_cast<const NMHDR*>(l);
    if (!hdr || hdr->hwndFrom != m_treeWnd) return false;
    // A click on the item already selected brings no selection change, so NM_CLICK is taken too;
    // it lets a domain that is still empty be asked again.
    if (hdr->code == NM_CLICK || hdr->code == TVN_SELCHANGED) {
        OnTreeSelect();
        result = 0;
        return true;
    }
    return false;
}

void CSelectComputersDlg::OnTreeSelect() {
    if (!m_Tree.IsPopulated()) return;
    CWaitCursor wait;
    HTREEITEM item = treeGetSelection(m_treeWnd);
    if (!item || treeGetItemData(m_treeWnd, item) != CNodesTreeCtrl::kDomainItem) return;
    // Having children marks a domain as filled. One for which discovery gave no names stays
    // without children and is asked again at the next click or selection.
    if (treeItemHasChildren(m_treeWnd, item)) return;
    const std::wstring domain = treeGetItemText(m_treeWnd, item);
    std::vector<std::wstring> computers;
    // Names not found leave the domain empty, as the tree shows.
    (void)Discovery().GetNodeNames(domain, computers);
    m_Tree.AddDomainWithNodes(domain, computers);
    m_Tree.SetPopulated(true);
}

HBRUSH CSelectComputersDlg::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CDialog::OnCtlColor(dc, control, kind);
    // In high contrast mode the base class's brush is kept, so the user's colours are not
    // overridden.
    if (IsHighContrastOn()) return brush;
    // These four controls are tested before the general static case below, which would otherwise
    // paint them white. The hollow brush lets the dialog's background show through.
    if (kind == WM_CTLCOLORSTATIC && (control == m_treeWnd || control == m_stcPrompt ||
                                      control == m_btnOk || control == m_btnCancel)) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(HOLLOW_BRUSH));
    }
    if (kind == WM_CTLCOLORDLG || kind == WM_CTLCOLORSTATIC) {
        setBkColor(dc, rgb(154, 190, 255));
        return m_WhiteBrush;
    }
    return brush;
}

// ---- CAddComputerDlg ---------------------------------------------------------------------------

CAddComputerDlg::CAddComputerDlg(CDialog* parent)
    : CDialog(parent), m_WhiteBrush(createSolidBrush(rgb(255, 255, 255))) {}

CAddComputerDlg::~CAddComputerDlg() {
    // Lent out by OnCtlColor while the dialog is shown, so it is released no earlier than here.
    if (m_WhiteBrush) deleteObject(m_WhiteBrush);
}

void CAddComputerDlg::DoDataExchange(CDataExchange* dx) {
    // The direction depends on UpdateData: with true, as OnOK calls it, the edit texts are copied
    // into the two members.
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kDomainEdit, m_Domain);
    DDX_Text(dx, kComputerEdit, m_Computer);
}

bool CAddComputerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    setDlgItemText(m_hWnd, kDomainLabel, FormatResourceMessage(0x4001009D));
    setDlgItemText(m_hWnd, kComputerLabel, FormatResourceMessage(0x4001012C));
    setDlgItemText(m_hWnd, kTitle, FormatResourceMessage(0xC00A0056));
    std::wstring text;
    LoadResourceString(562, text);
    setDlgItemText(m_hWnd, IDOK, text);
    LoadResourceString(94, text);
    setDlgItemText(m_hWnd, IDCANCEL, text);
    // In the corner of its parent.
    if (HWND owner = getParent(m_hWnd)) {
        RECT parent, self;
        getWindowRect(owner, parent);
        getWindowRect(m_hWnd, self);
        // Just the position changes; width and height are passed back as measured.
        moveWindow(m_hWnd, parent.left, parent.top, self.width(), self.height());
    }
    return true;
}

void CAddComputerDlg::OnOK() {
    // The texts have to be fetched while the edit controls still exist, since AddComputer reads
    // the members after the dialog has closed.
    UpdateData(true);
    EndDialog(IDOK);
}

void CAddComputerDlg::OnCancel() {
    // A cancelled dialog leaves both names empty, whatever they held before.
    m_Domain.clear();
    m_Computer.clear();
    EndDialog(IDCANCEL);
}

HBRUSH CAddComputerDlg::OnCtlColor(HDC dc, HWND control, UINT kind) {
    HBRUSH brush = CDialog::OnCtlColor(dc, control, kind);
    if (IsHighContrastOn()) return brush;
    if (kind == WM_CTLCOLORDLG) {
        // A colour value holds blue, green and red from the high byte down, so 0x00FFBE9A is red
        // 154, green 190, blue 255, the colour the Select Computers dialog writes with rgb.
        setBkColor(dc, 0x00FFBE9A);
        return m_WhiteBrush;
    }
    // Here every static control is transparent, with no list of handles to compare.
    if (kind == WM_CTLCOLORSTATIC) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(HOLLOW_BRUSH));
    }
    return brush;
}
