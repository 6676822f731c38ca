/*
 * Places progress-bar child windows over list cells and moves them when the cells move. A map from
 * row to ProgressItem owns the bars, so erasing an entry destroys its window. Scrolling, sizing
 * and the end of a column drag all lead to RepositionProgressBars. The drag takes a longer way:
 * the list receives the header's notification, hands it to the header object, and that calls back
 * into the list, which works only after SubclassHeader has succeeded.
 */
#include "wizard/progress_list_ctrl.h"

#include "platform/system.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

using namespace plat::ui;

// ---- CAdvHeaderCtrl ----------------------------------------------------------------------------

CAdvHeaderCtrl::~CAdvHeaderCtrl() {
    if (m_ImageList) imageListDestroy(m_ImageList);
}

int CAdvHeaderCtrl::Init(HWND header) {
    if (!header || !SubclassWindow(header)) {
        plat::outputDebugString(L"Unable to subclass existing header!\n");
        return 0;
    }
    return 1;
}

bool CAdvHeaderCtrl::OnChildNotify(UINT msg, WPARAM, LPARAM l, LRESULT& result) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    // The message is tested before the header structure is read, since the parameter is a
    // notification pointer only for WM_NOTIFY. Returning false leaves other notifications to
    // normal handling.
    if (msg != WM_NOTIFY || !hdr || hdr->code != HDN_ENDTRACK) return false;
    if (auto* list = dynamic_cast<CProgressListCtrl*>(CWnd::FromHandle(getParent(m_hWnd))))
        list->RepositionProgressBars();
    result = 0;
    return true;
}

// ---- CProgressListCtrl -------------------------------------------------------------------------

ProgressItem::~ProgressItem() {
    // The bar is a child of the list window and may already have gone with it, hence the isWindow
    // test.
    if (bar && isWindow(bar)) destroyWindow(bar);
}

CProgressListCtrl::~CProgressListCtrl() { DeleteAllProgress(); }

int CProgressListCtrl::InsertProgress(int row) {
    const int count = listGetItemCount(m_hWnd);
    // A valid row is always below the count, so a caller can tell refusal from success: in a list
    // of 3 rows, row 3 returns 3 and makes nothing.
    if (row < 0 || row >= count) return count;
    m_ProgressItems.erase(row);  // an older bar of the row would stay behind uncounted
    auto item = std::make_unique<ProgressItem>();
    item->row = row;
    item->column = kBarColumn;
    RECT cell;
    listGetSubItemRect(m_hWnd, row, kBarColumn, LVIR_BOUNDS, cell);
    CreateParams p;
    p.className = kProgressClass;
    p.style = WS_CHILD | WS_VISIBLE;
    p.rect = cell;
    p.parent = m_hWnd;
    p.id = kBarId;
    item->bar = createWindow(p);
    if (item->bar) {
        progressSetRange(item->bar, 0, 100);
        progressSetPos(item->bar, 0);
    }
    // The item is stored even if no window was created; SetProgress and RepositionProgressBars
    // check for a null bar.
    m_ProgressItems[row] = std::move(item);
    return row;
}

// A result of 0 is ambiguous: a new bar set to 40 also returns 0, and setting it to 70 next
// returns 40.
int CProgressListCtrl::SetProgress(int row, int position) {
    auto it = m_ProgressItems.find(row);
    if (it == m_ProgressItems.end() || !it->second->bar) return 0;
    return progressSetPos(it->second->bar, position);
}

void CProgressListCtrl::DeleteAllProgress() { m_ProgressItems.clear(); }

// A bar belongs to a row index, not to the row's content, and nothing here renumbers it when rows
// are inserted or removed.
void CProgressListCtrl::RepositionProgressBars() {
    for (auto& [row, item] : m_ProgressItems) {
        RECT cell;
        if (!item->bar || !listGetSubItemRect(m_hWnd, item->row, item->column, LVIR_BOUNDS, cell))
            continue;
        moveWindow(item->bar, cell.left, cell.top, cell.width(), cell.height(), true);
        invalidateRect(item->bar, nullptr, true);
    }
}

int CProgressListCtrl::SubclassHeader() { return m_HeaderCtrl.Init(listGetHeader(m_hWnd)); }

HWND CProgressListCtrl::BarOf(int row) const {
    auto it = m_ProgressItems.find(row);
    return it == m_ProgressItems.end() ? nullptr : it->second->bar;
}

bool CProgressListCtrl::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    switch (msg) {
        case WM_HSCROLL:
        case WM_VSCROLL:
            RepositionProgressBars();
            result = Default();
            invalidateRect(m_hWnd, nullptr, true);
            return true;
        case WM_SIZE:
        case WM_WINDOWPOSCHANGED:
            // The default handling runs first, so that the cells are measured after the list has
            // taken its new size.
            result = Default();
            RepositionProgressBars();
            return true;
        case WM_NOTIFY: {
            // A child control's notification goes back to its object first.
            auto* hdr = reinterpret_cast<NMHDR*>(l);
            CWnd* child = hdr ? CWnd::FromHandle(hdr->hwndFrom) : nullptr;
            if (child && child->OnChildNotify(msg, w, l, result)) return true;
            return false;
        }
        default:
            return false;
    }
}
