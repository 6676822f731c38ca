/*
 * Fills a tree window with solutions and their options, and turns clicks and the space key into
 * status changes that go straight to the repository. Attach has to come first, because the other
 * methods work on the window handle it stores. FillTree puts a raw DbKey pointer into the data of
 * solution and option items, and SetItemStatus uses it to find what to update. Input enters
 * through WindowProc or PreTranslateMessage, passes through ToggleItem to SetItemStatus, then down
 * the subtree through ApplyDefaultSelection, and ends at the change handler.
 */
#include "wizard/options_tree_ctrl.h"

#include <algorithm>
#include <functional>

#include "discovery/discovery.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/resource_loaders.h"
#include "platform/resource.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "wizard/gui_util.h"

using namespace plat::ui;

namespace {

constexpr int kImageSize = 13;
// In status order: available, chosen, not available, not available but chosen.
constexpr std::uint32_t kStatusBitmaps[] = {13084, 13082, 13085, 13086};

bool haveUserInput(const wchar_t* where) {
    if (MirelDb && MirelDb->getUserInput()) return true;
    MIREL_LOG_IN(where, kDbgInfo, L"getKey(K_UINPUT)=null, do nothing and return.\n");
    return false;
}

}  // namespace

COptionsTreeCtrl::~COptionsTreeCtrl() {
    m_records.clear();
    if (m_images) imageListDestroy(m_images);
}

void COptionsTreeCtrl::Attach(HWND tree) {
    // A second Attach to the same window must stop here: setWindowProc would hand back this
    // object's own callback as m_default, and Default would then call itself without end.
    if (!tree || m_hWnd == tree) return;
    m_hWnd = tree;
    // Both callbacks capture this, so the object has to live as long as the window receives
    // messages.
    m_default = setWindowProc(
        tree, [this](HWND, UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
    setPreTranslate(tree, [this](MSG& msg) { return PreTranslateMessage(msg); });
}

LRESULT COptionsTreeCtrl::Default(UINT msg, WPARAM w, LPARAM l) {
    return callWindowProc(m_default, m_hWnd, msg, w, l);
}

void COptionsTreeCtrl::InitImageList() {
    TRACE_SCOPE(L"COptionsTreeCtrl::InitImageList");
    if (m_images) imageListDestroy(m_images);
    m_images = imageListCreate(kImageSize, kImageSize, 4, 0);
    plat::HMODULE module = LoadLanguageResources();
    for (std::uint32_t id : kStatusBitmaps) {
        HBITMAP bitmap = nullptr;
        if (plat::loadBitmapResource(module, id, bitmap) != 0) {
            MIREL_LOG(kDbgError, L"Can not load the option bitmap %d\n", int(id));
            continue;
        }
        imageListAdd(m_images, bitmap, nullptr);
        // The image list holds its own copy of the pixels, so the bitmap can go at once.
        deleteObject(bitmap);
    }
    treeSetImageList(m_hWnd, m_images, TVSIL_NORMAL);
}

DbKey* COptionsTreeCtrl::ItemKey(HTREEITEM item) const {
    return reinterpret_cast<DbKey*>(treeGetItemData(m_hWnd, item));
}

// Group items have a parent too, but FillTree gives them no key, so the last test tells them from
// options.
bool COptionsTreeCtrl::IsOptionItem(HTREEITEM item) const {
    return item && treeGetParent(m_hWnd, item) && ItemKey(item);
}

bool COptionsTreeCtrl::IsSolutionItem(HTREEITEM item) const {
    return item && !treeGetParent(m_hWnd, item);
}

bool COptionsTreeCtrl::IsSameParent(HTREEITEM a, HTREEITEM b) const {
    return treeGetParent(m_hWnd, a) == treeGetParent(m_hWnd, b);
}

int COptionsTreeCtrl::GetItemStatus(HTREEITEM item) const {
    int image = 0, selected = 0;
    treeGetItemImage(m_hWnd, item, image, selected);
    return image;
}

bool COptionsTreeCtrl::FindItem(const std::wstring& text, HTREEITEM parent, HTREEITEM& item) const {
    // The lambda needs a std::function to call itself by name. An item is tested before its
    // children, and these before its next sibling. Without a match, the caller's item keeps its
    // old value.
    std::function<bool(HTREEITEM)> walk = [&](HTREEITEM first) {
        for (HTREEITEM it = first; it; it = treeGetNextSibling(m_hWnd, it)) {
            if (treeGetItemText(m_hWnd, it) == text) {
                item = it;
                return true;
            }
            if (walk(treeGetChild(m_hWnd, it))) return true;
        }
        return false;
    };
    return walk(parent ? treeGetChild(m_hWnd, parent) : treeGetRoot(m_hWnd));
}

void COptionsTreeCtrl::FillTree(std::vector<DbKey*> solutions, int refill) {
    TRACE_SCOPE(L"COptionsTreeCtrl::FillTree");
    if (m_filled && !refill) return;
    if (m_filled) {
        treeDeleteAllItems(m_hWnd);
        // The records are keyed by item handle. Those handles ended with the items, and a new item
        // may get the same value.
        m_records.clear();
    }
    if (!MirelDb) return;
    UserInputView ui = MirelDb->getUserInput();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT)=null, do nothing and return.\n");
        return;
    }
    const int mode = ui.getInstallMode();
    DiscoveryInfo local;
    // Mode 2 takes the option states from what is installed on the local node; the other modes
    // take them from the repository flags, after pulling in the included solutions.
    if (mode == 2) {
        Discovery discovery;
        // An undiscovered node shows no option installed; its discovery refuses the run.
        (void)local.CacheNodeInfo(L"WORKGROUP", discovery.GetLocalNodeName());
    } else {
        // The list grows while it is walked; a solution already in it is not added again, so
        // solutions that include one another end.
        for (std::size_t i = 0; i < solutions.size(); ++i) {
            // The outer loop uses an index because push_back may move the vector's storage. If the
            // list starts as A, and A and B include each other, i=0 appends B, i=1 finds A already
            // present, and the loop ends at size 2.
            for (const std::wstring& id : asSolution(solutions[i]).getIncludeExclude(1, 0)) {
                DbKey* included = MirelDb->getSolution(id);
                if (!included) continue;
                asSolution(included).setSelected(true);
                // The select mode is used below as the image index of a new root, so 1 makes an
                // included solution show as kChosen.
                asSolution(included).setSelectMode(1);
                if (std::find(solutions.begin(), solutions.end(), included) == solutions.end())
                    solutions.push_back(included);
            }
        }
    }
    for (DbKey* key : solutions) {
        SolutionView solution = asSolution(key);
        const std::wstring title = solution.getDisplayTitle();
        HTREEITEM root = nullptr;
        for (HTREEITEM it = treeGetRoot(m_hWnd); it && !root; it = treeGetNextSibling(m_hWnd, it))
            if (treeGetItemText(m_hWnd, it) == title) root = it;
        if (!root) {
            int status = solution.getSelectMode();
            root = treeInsertItem(m_hWnd, TVI_ROOT, TVI_LAST, title, status, status);
        }
        treeSetItemData(m_hWnd, root, LPARAM(key));
        SetItemBold(root, true);
        if (mode != 5) {
            for (DbKey* optionKey : solution.getSolutionOptions(0)) {
                SolutionOptionView option = asSolutionOption(optionKey);
                int status;
                if (mode == 2) {
                    // Being installed outranks availability here: an installed option becomes
                    // kChosen without isAvailable being asked, and one that is not installed loses
                    // its Selected flag whatever it was before.
                    if (local.IsSolutionOptionInstalled(option.getOptionID(), L"")) {
                        status = kChosen;
                        option.setSelected(true);
                    } else {
                        status = option.isAvailable() ? kAvailable : kFixed;
                        option.setSelected(false);
                    }
                } else {
                    bool chosen = option.isSelected();
                    status = option.isAvailable() ? (chosen ? kChosen : kAvailable)
                                                  : (chosen ? kFixedChosen : kFixed);
                }
                // AddGroupItems moves parent from the root to the innermost group, and the option
                // is then placed there. Without groups it goes directly below the root.
                HTREEITEM parent = root;
                if (DbKey* groups = option.getDisplayGrpTitles())
                    AddGroupItems(groups, root, parent, status);
                const std::wstring optionTitle = option.getDisplayTitle();
                HTREEITEM item = nullptr;
                if (!FindItem(optionTitle, parent, item))
                    item = treeInsertItem(m_hWnd, parent, TVI_LAST, optionTitle, status, status);
                treeSetItemData(m_hWnd, item, LPARAM(optionKey));
            }
        }
        treeExpand(m_hWnd, root, TVE_EXPAND);
    }
    setFocus(m_hWnd);
    // Set only after a full build, so a first call that stopped for want of user input can be
    // repeated with refill 0.
    m_filled = true;
}

// Each level begins by setting out to its own parent, so the deepest call writes last: with group
// A holding group B, out goes from parent to A's item and then to B's. The status is used only for
// a new item, so a group shared by several options keeps the image that the first of them gave it.
void COptionsTreeCtrl::AddGroupItems(DbKey* group, HTREEITEM parent, HTREEITEM& out, int status) {
    out = parent;
    if (!group) return;
    for (DbKey* child : group->children()) {
        std::uint32_t msgId = std::uint32_t(keyacc::readInt(*child, L"DisplayTitleMsgID", 0));
        std::wstring title;
        if (int(msgId) > 0) title = FormatResourceMessage(msgId);
        if (title.empty()) title = keyacc::readText(*child, L"DisplayTitle");
        HTREEITEM item = nullptr;
        if (!FindItem(title, parent, item))
            item = treeInsertItem(m_hWnd, parent, TVI_LAST, title, status, status);
        bool expanded = keyacc::readInt(*child, L"Expanded", 1) != 0;
        treeExpand(m_hWnd, item, expanded ? TVE_EXPAND : TVE_COLLAPSE);
        AddGroupItems(child, item, out, status);
    }
}

// The group key only supplies the number of levels; titles are not compared. For an option inside
// B inside A, the first level picks B's item, the nested call picks A's and sets it, and B's is
// set on return. The climb stops at a root item.
void COptionsTreeCtrl::SetGroupStatus(DbKey* group, HTREEITEM item, int status) {
    if (!group) return;
    for (DbKey* child : group->children()) {
        HTREEITEM parent = treeGetParent(m_hWnd, item);
        if (!parent) continue;
        SetGroupStatus(child, parent, status);
        SetItemStatus(parent, status, true);
    }
}

// Unchecking clears only the item's own flag: the groups above it, and whatever its lists changed
// when it was checked, stay as they are. SetItemsCheck calls back with propagate false, so two
// options that include each other do not keep setting each other off.
void COptionsTreeCtrl::SetItemStatus(HTREEITEM item, int status, bool propagate) {
    TRACE_SCOPE(L"COptionsTreeCtrl::SetItemStatus");
    if (!haveUserInput(mirelTraceScope_.c_name()) || !item) return;
    treeSetItemImage(m_hWnd, item, status, status);
    DbKey* key = ItemKey(item);
    if (!key) return;  // a group item shows the status only
    if (IsOptionItem(item)) {
        SolutionOptionView option = asSolutionOption(key);
        if (status != kChosen) {
            option.setSelected(false);
            return;
        }
        option.setSelected(true);
        if (!propagate) return;
        // Exclusions first: an option both excluded and included ends checked.
        SetItemsCheck(option.getIncludeExcludeList(0, 0), nullptr, kAvailable);
        SetItemsCheck(option.getIncludeExcludeList(1, 0), nullptr, kChosen);
        if (DbKey* groups = option.getDisplayGrpTitles()) SetGroupStatus(groups, item, kChosen);
    } else if (IsSolutionItem(item)) {
        SolutionView solution = asSolution(key);
        if (status != kChosen) {
            solution.setSelected(false);
            return;
        }
        solution.setSelected(true);
        if (!propagate) return;
        SetItemsCheck(solution.getIncludeExclude(0, 0), nullptr, kAvailable);
        SetItemsCheck(solution.getIncludeExclude(1, 0), nullptr, kChosen);
    }
}

void COptionsTreeCtrl::SetItemsCheck(const std::vector<std::wstring>& optionIds, HTREEITEM root,
                                     int status) {
    TRACE_SCOPE(L"COptionsTreeCtrl::SetItemsCheck");
    if (!haveUserInput(mirelTraceScope_.c_name())) return;
    for (const std::wstring& id : optionIds) {
        DbKey* key = MirelDb->getSolutionOption(id, L"");
        if (!key) continue;
        SolutionOptionView option = asSolutionOption(key);
        HTREEITEM item = nullptr;
        // An option without an item in the tree is passed over, and its Selected flag stays
        // unchanged.
        if (!FindItem(option.getDisplayTitle(), root, item)) continue;
        SetItemStatus(item, status, false);
        if (DbKey* groups = option.getDisplayGrpTitles()) SetGroupStatus(groups, item, status);
    }
}

void COptionsTreeCtrl::ToggleItem(HTREEITEM item) {
    if (!item) return;
    int status = GetItemStatus(item);
    if (status == kChosen)
        SetItemStatus(item, kAvailable, true);
    else if (status == kAvailable)
        SetItemStatus(item, kChosen, true);
}

void COptionsTreeCtrl::ApplyDefaultSelection(HTREEITEM item) {
    CWaitCursor wait;
    ApplyDefaultSelectionTo(item);
}

// A child whose DefaultSelected is not 1 is passed over with everything below it, on unchecking as
// well as on checking; a group item has no key and counts as 1. Children are set with propagation,
// so their order matters: if A and B exclude each other and A comes first, checking the parent
// checks A, then B, which unchecks A again.
void COptionsTreeCtrl::ApplyDefaultSelectionTo(HTREEITEM item) {
    int status = GetItemStatus(item);
    for (HTREEITEM child = treeGetChild(m_hWnd, item); child;
         child = treeGetNextSibling(m_hWnd, child)) {
        DbKey* key = ItemKey(child);
        int def = key ? keyacc::readInt(*key, L"DefaultSelected", 1) : 1;
        if (def != 1) continue;
        SetItemStatus(child, status, true);
        if (treeItemHasChildren(m_hWnd, child)) ApplyDefaultSelectionTo(child);
    }
}

void COptionsTreeCtrl::SetItemBold(HTREEITEM item, bool bold) {
    treeSetItemState(m_hWnd, item, bold ? TVIS_BOLD : 0, TVIS_BOLD);
}

bool COptionsTreeCtrl::IsItemBold(HTREEITEM item) const {
    return treeGetItemState(m_hWnd, item, TVIS_BOLD) != 0;
}

void COptionsTreeCtrl::SetItemFont(HTREEITEM item, const LOGFONT& font) {
    DisplayRecord& r = m_records[item];
    r.hasFont = true;
    r.font = font;
}

bool COptionsTreeCtrl::GetItemFont(HTREEITEM item, LOGFONT& font) const {
    auto it = m_records.find(item);
    if (it == m_records.end() || !it->second.hasFont) return false;
    font = it->second.font;
    return true;
}

void COptionsTreeCtrl::SetItemColor(HTREEITEM item, COLORREF color) {
    m_records[item].color = long(color);
}

// A record that holds a font but no colour gives -1 as well. A COLORREF of the form 0x00BBGGRR is
// not negative, so no such colour can be mistaken for it.
long COptionsTreeCtrl::GetItemColor(HTREEITEM item) const {
    auto it = m_records.find(item);
    return it == m_records.end() ? -1 : it->second.color;
}

bool COptionsTreeCtrl::PreTranslateMessage(MSG& msg) {
    if (msg.hwnd != m_hWnd || msg.message != WM_KEYDOWN || int(msg.wParam) != VK_SPACE)
        return false;
    HTREEITEM item = treeGetSelection(m_hWnd);
    if (!item) return false;
    ToggleItem(item);
    // Read again after the toggle, because the children take the new status. An item at 2 or 3
    // passes nothing down.
    int status = GetItemStatus(item);
    if (treeItemHasChildren(m_hWnd, item) && (status == kAvailable || status == kChosen))
        ApplyDefaultSelection(item);
    ChecksChanged();
    return false;
}

LRESULT COptionsTreeCtrl::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_LBUTTONDOWN: {
            TVHITTESTINFO hit;
            hit.pt = POINT{xOfLParam(l), yOfLParam(l)};
            HTREEITEM item = treeHitTest(m_hWnd, hit);
            if (item && (hit.flags & TVHT_ONITEMICON)) {
                treeSelectItem(m_hWnd, item, TVC_BYMOUSE);
                int status = GetItemStatus(item);
                // An item that cannot change takes the click no further.
                if (status == kFixed || status == kFixedChosen) return 0;
                ToggleItem(item);
                if (treeItemHasChildren(m_hWnd, item)) ApplyDefaultSelection(item);
                ChecksChanged();
            }
            return Default(msg, w, l);
        }
        case WM_RBUTTONDOWN: {
            TVHITTESTINFO hit;
            hit.pt = POINT{xOfLParam(l), yOfLParam(l)};
            HTREEITEM item = treeHitTest(m_hWnd, hit);
            if (item && (hit.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)))
                treeSelectItem(m_hWnd, item, TVC_BYMOUSE);
            return Default(msg, w, l);
        }
        case WM_PAINT:
            // PaintItems hands WM_PAINT to the tree's own procedure itself, so this case does not
            // go on to Default.
            PaintItems();
            return 1;
        default:
            return Default(msg, w, l);
    }
}

void COptionsTreeCtrl::PaintItems() {
    // The tree has to paint first, since it would otherwise cover the text drawn below.
    Default(WM_PAINT, 0, 0);
    if (m_records.empty()) return;
    // The items with a display record are drawn again in their own font and colour.
    HDC dc = getDC(m_hWnd);
    HTREEITEM selected = treeGetSelection(m_hWnd);
    for (const auto& [item, record] : m_records) {
        RECT r;
        // The selected item is left as the tree drew it, which keeps its highlight visible.
        if (item == selected || !treeGetItemRect(m_hWnd, item, r, true)) continue;
        LOGFONT font = record.hasFont ? record.font : LOGFONT{};
        if (!record.hasFont) getFont(fontOf(m_hWnd), font);
        if (IsItemBold(item)) font.weight = 700;
        HFONT f = createFontIndirect(font);
        HGDIOBJ old = selectObject(dc, f);
        if (record.color != -1) setTextColor(dc, COLORREF(record.color));
        setBkColor(dc, getSysColor(COLOR_WINDOW));
        textOut(dc, r.left + 2, r.top + 1, treeGetItemText(m_hWnd, item));
        // A font must not be deleted while it is selected into a device context, so the old one
        // goes back first.
        selectObject(dc, old);
        deleteObject(f);
    }
    releaseDC(m_hWnd, dc);
}
