// CProgressListCtrl: a report list that can lay a progress bar over a row's second cell and keeps
// each bar on its cell when the list scrolls, moves or is resized, and when a column divider is
// dragged (its header, a CAdvHeaderCtrl, tells it). No page places one; it is part of the pages'
// control set. GUI thread only.
#pragma once

#include <memory>
#include <unordered_map>

#include "frame/frame_dialog.h"
#include "platform/ui/types.h"

class CProgressListCtrl;

// A header control attached to a list's own header window; it keeps an image list and, when the
// user has finished dragging a column divider, has its list move the bars onto their cells.
class CAdvHeaderCtrl : public CWnd {
public:
    ~CAdvHeaderCtrl() override;
    // Attaches to the header window: 1, or 0 (with a line on the debugger output) when it cannot.
    int Init(plat::ui::HWND header);
    plat::ui::HIMAGELIST ImageList() const { return m_ImageList; }

    bool OnChildNotify(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                       plat::ui::LRESULT& result) override;

private:
    plat::ui::HIMAGELIST m_ImageList = nullptr;
};

// One bar: the row and column it covers and its progress-bar window.
struct ProgressItem {
    int row = 0;
    int column = 1;
    plat::ui::HWND bar = nullptr;
    ProgressItem() = default;
    ProgressItem(const ProgressItem&) = delete;
    ProgressItem& operator=(const ProgressItem&) = delete;
    // Destroys the bar.
    ~ProgressItem();
};

class CProgressListCtrl : public CWnd {
public:
    static constexpr int kBarColumn = 1, kBarId = 1;

    CProgressListCtrl() = default;
    // Deletes the bars left.
    ~CProgressListCtrl() override;

    // A bar over the row's second cell, at 0 of 0..100 (a bar the row had goes first): the row;
    // the row count, with nothing made, for a row the list does not have.
    int InsertProgress(int row);
    // The bar's previous position; 0, with nothing changed, for a row without a bar.
    int SetProgress(int row, int position);
    void DeleteAllProgress();
    // Moves every bar onto its cell.
    void RepositionProgressBars();
    // Attaches the header member to the list's own header: its result.
    int SubclassHeader();

    plat::ui::HWND BarOf(int row) const;
    CAdvHeaderCtrl& Header() { return m_HeaderCtrl; }

protected:
    bool OnWndMsg(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                  plat::ui::LRESULT& result) override;

private:
    std::unordered_map<int, std::unique_ptr<ProgressItem>> m_ProgressItems;
    CAdvHeaderCtrl m_HeaderCtrl;
};
