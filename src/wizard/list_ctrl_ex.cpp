/*
 * Draws the rows of a report list by hand so that cells can appear as progress bars. The parent's
 * drawing and measuring requests arrive in OnChildNotify, which hands them to DrawItem and
 * MeasureItem. DrawItem paints the row background, walks the columns and asks ListCellLookOf how
 * each text is to look; bars go to DrawBar, other cells are drawn as text. The cell text is the
 * only source of a bar's state, so a caller changes a bar by changing that text.
 */
#include "wizard/list_ctrl_ex.h"

#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

void fillWith(HDC dc, const RECT& r, COLORREF color) {
    // Lets DrawBar pass a part of no width, as at 0 or 100 percent, without a fill being made.
    if (r.empty()) return;
    HBRUSH brush = createSolidBrush(color);
    fillRect(dc, r, brush);
    deleteObject(brush);
}

constexpr UINT kBarText = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
// DT_NOPREFIX shows an ampersand as it is instead of underlining the next letter, and DT_VCENTER
// works only together with DT_SINGLELINE.
constexpr UINT kPlainText =
    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_END_ELLIPSIS | DT_NOPREFIX;

}  // namespace

ListCellLook ListCellLookOf(std::wstring_view text) {
    ListCellLook look;
    // Just one "#" is removed. "40 %#" becomes an error bar showing "40 %", but "45 %##" still
    // ends in "#" afterwards and so is plain text with the error mark set.
    if (!text.empty() && text.back() == L'#') {
        look.error = true;
        text.remove_suffix(1);
    }
    look.text = text;
    if (text.empty() || text.back() != L'%') return look;
    look.bar = true;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        // Capping at every digit keeps a long number from overflowing: "250 %" goes 2, 25, 100,
        // and further digits leave it at 100.
        look.percent = std::min(100, look.percent * 10 + (c - L'0'));
    }
    return look;
}

CListCtrlEx::CListCtrlEx()
    : m_clrText(getSysColor(COLOR_WINDOWTEXT)),
      m_clrTextBk(getSysColor(COLOR_WINDOW)),
      m_clrHighlightText(getSysColor(COLOR_HIGHLIGHTTEXT)),
      m_clrHighlight(getSysColor(COLOR_HIGHLIGHT)),
      m_clrBar(getSysColor(COLOR_HOTLIGHT)),
      m_clrBarBk(getSysColor(COLOR_BTNFACE)),
      m_clrErrorBar(kErrorBarColor) {}

bool CListCtrlEx::OnChildNotify(UINT msg, WPARAM, LPARAM l, LRESULT& result) {
    if (msg == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(l));
        // Tells the sender that the request was handled; other messages return false and leave the
        // result untouched.
        result = 1;
        return true;
    }
    if (msg == WM_MEASUREITEM) {
        MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(l));
        result = 1;
        return true;
    }
    return false;
}

void CListCtrlEx::MeasureItem(MEASUREITEMSTRUCT* mis) {
    if (mis) mis->itemHeight = kRowHeight;
}

void CListCtrlEx::RemeasureItems() {
    RECT r;
    if (!m_hWnd || !getWindowRect(m_hWnd, r)) return;
    WINDOWPOS pos;
    pos.hwnd = m_hWnd;
    pos.cx = r.width();
    pos.cy = r.height();
    // SWP_NOSIZE is left out on purpose, so the list takes cx and cy as a size change, while
    // SWP_NOMOVE makes the unset position irrelevant.
    pos.flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
    sendMessage(m_hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

void CListCtrlEx::DrawItem(DRAWITEMSTRUCT* dis) {
    if (!dis || !dis->hDC || !m_hWnd) return;
    HDC dc = dis->hDC;
    const int row = int(dis->itemID);
    // The device context is the caller's, so its text colour, background mode and font are noted
    // here and put back at the end. DrawBar relies on this and does not restore the text colour.
    const COLORREF savedText = getTextColor(dc);
    const int savedMode = getBkMode(dc);
    HGDIOBJ savedFont = nullptr;
    if (HFONT font = fontOf(m_hWnd)) savedFont = selectObject(dc, font);

    RECT rowRect;
    if (!listGetItemRect(m_hWnd, row, rowRect)) rowRect = dis->rcItem;
    const UINT state = listGetItemState(m_hWnd, row, LVIS_DROPHILITED | LVIS_SELECTED);
    const bool highlighted = (state & LVIS_DROPHILITED) ||
                             ((state & LVIS_SELECTED) &&
                              (getFocus() == m_hWnd || (getStyle(m_hWnd) & LVS_SHOWSELALWAYS)));
    fillWith(dc, rowRect, highlighted ? m_clrHighlight : m_clrTextBk);
    setBkMode(dc, TRANSPARENT);

    int left = rowRect.left;
    for (int column = 0, n = listColumnCount(m_hWnd); column < n; ++column) {
        const int width = listColumnWidth(m_hWnd, column);
        RECT cell{left, rowRect.top, left + width, rowRect.bottom};
        left = cell.right;
        // Leaves a margin inside the column: a second column from 100 to 200 draws between 102 and
        // 198.
        cell = RECT{cell.left + 2, cell.top + 1, cell.right - 2, cell.bottom - 1};
        const ListCellLook look = ListCellLookOf(listGetItemText(m_hWnd, row, column));
        if (look.bar) {
            DrawBar(dc, cell, look, highlighted);
        } else {
            setTextColor(dc, highlighted ? m_clrHighlightText : m_clrText);
            drawText(dc, look.text, cell, kPlainText);
        }
    }

    if (savedFont) selectObject(dc, savedFont);
    setBkMode(dc, savedMode);
    setTextColor(dc, savedText);
}

void CListCtrlEx::DrawBar(HDC dc, RECT cell, const ListCellLook& look, bool highlighted) const {
    HBRUSH frame = createSolidBrush(m_clrText);
    frameRect(dc, cell, frame);
    deleteObject(frame);
    // Steps inside the frame just drawn so that the fills do not cover it.
    cell = inflateRect(cell, -1, -1);
    // The two parts meet at this x without overlapping. At 50 percent of an inner width of 94
    // starting at 203, the fill covers 203 to 250 and the rest 250 to 297.
    const int split = cell.left + mulDiv(look.percent, cell.width(), 100);
    const RECT filled{cell.left, cell.top, split, cell.bottom};
    const RECT empty{split, cell.top, cell.right, cell.bottom};
    RECT text = cell;
    // On a highlighted row the error colour is not used and the text has one colour, so a single
    // unclipped pass is enough.
    if (highlighted) {
        fillWith(dc, filled, m_clrBarBk);
        fillWith(dc, empty, m_clrTextBk);
        setTextColor(dc, m_clrText);
        drawText(dc, look.text, text, kBarText);
        return;
    }
    fillWith(dc, filled, look.error ? m_clrErrorBar : m_clrBar);
    fillWith(dc, empty, m_clrBarBk);
    // The text reads in inverse colours over the filled part.
    if (!filled.empty()) {
        // Both passes lay the text out in the same rectangle and differ only in clip and colour,
        // so a letter crossing the split changes colour within itself.
        intersectClipRect(dc, filled.left, filled.top, filled.right, filled.bottom);
        setTextColor(dc, m_clrTextBk);
        drawText(dc, look.text, text, kBarText);
        // The clip must be dropped before the second pass, since intersecting it with the other
        // part would leave nothing to draw in.
        selectClipRgn(dc, nullptr);
    }
    if (!empty.empty()) {
        intersectClipRect(dc, empty.left, empty.top, empty.right, empty.bottom);
        setTextColor(dc, m_clrText);
        text = cell;
        drawText(dc, look.text, text, kBarText);
        selectClipRgn(dc, nullptr);
    }
}
