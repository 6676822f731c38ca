// CListCtrlEx: a report list whose rows are owner-drawn so that a cell can show a progress bar. A
// cell text ending in "%" is drawn as a bar filled to the percentage it starts with, the text
// centred on it; a "#" after the "%" draws the bar in the error colour. Any other cell is plain
// text. The owning dialog creates the list with owner-drawn fixed rows and reflects the drawing
// and measuring requests to it. GUI thread only.
#pragma once

#include <string>
#include <string_view>

#include "frame/frame_dialog.h"
#include "platform/ui/types.h"

// How one cell text is drawn.
struct ListCellLook {
    bool bar = false;    // a bar, else plain text
    int percent = 0;     // the bar's fill, 0 to 100
    bool error = false;  // the text ended in "#"
    std::wstring text;   // what is shown: the cell text without that "#"
};
// The cell rule: a final "#" is dropped and marks an error; a text then ending in "%" is a bar
// filled to its leading decimal digits (none read as 0, more than 100 as 100).
ListCellLook ListCellLookOf(std::wstring_view text);

class CListCtrlEx : public CWnd {
public:
    static constexpr int kRowHeight = 16;
    static constexpr plat::ui::COLORREF kErrorBarColor = 0x0000FF;  // RGB(255, 0, 0)

    // Reads the system's colours once.
    CListCtrlEx();

    virtual void DrawItem(plat::ui::DRAWITEMSTRUCT* dis);
    virtual void MeasureItem(plat::ui::MEASUREITEMSTRUCT* mis);
    // Makes the list ask for its row height again (WM_WINDOWPOSCHANGED with its own size).
    void RemeasureItems();

    bool OnChildNotify(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                       plat::ui::LRESULT& result) override;

protected:
    plat::ui::COLORREF m_clrText, m_clrTextBk, m_clrHighlightText, m_clrHighlight, m_clrBar,
        m_clrBarBk, m_clrErrorBar;

private:
    void DrawBar(plat::ui::HDC dc, plat::ui::RECT cell, const ListCellLook& look,
                 bool highlighted) const;
};
