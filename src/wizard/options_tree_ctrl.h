// COptionsTreeCtrl: the tree of the solution options page. Each solution is a root item (bold),
// below it its options, optionally inside nested group items. An item's image is its status:
// 0 available, 1 chosen, 2 not available, 3 not available but chosen (2 and 3 cannot change).
// Changing a status writes the choice into the repository (the Selected flags of solutions and
// options) and, for a check, applies the item's Exclude list (unchecked) and then its Include list
// (checked) to the other options. Attached to an existing tree window, whose procedure and message
// hook it takes over.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "frame/frame_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

class COptionsTreeCtrl : public CObject {
public:
    enum : int { kAvailable = 0, kChosen = 1, kFixed = 2, kFixedChosen = 3 };

    COptionsTreeCtrl() = default;
    ~COptionsTreeCtrl() override;
    COptionsTreeCtrl(const COptionsTreeCtrl&) = delete;
    COptionsTreeCtrl& operator=(const COptionsTreeCtrl&) = delete;

    void Attach(plat::ui::HWND tree);
    plat::ui::HWND GetSafeHwnd() const { return m_hWnd; }

    // The four status images (bitmaps 13084, 13082, 13085, 13086 of the language module).
    void InitImageList();
    // Builds the tree from the solutions (and the solutions they include), unless it was built
    // before and refill is 0. Nothing without UserInput.
    void FillTree(std::vector<DbKey*> solutions, int refill);
    // A descendant of parent (null: the whole tree) with exactly that text, depth first.
    bool FindItem(const std::wstring& text, plat::ui::HTREEITEM parent,
                  plat::ui::HTREEITEM& item) const;
    bool IsOptionItem(plat::ui::HTREEITEM item) const;
    bool IsSolutionItem(plat::ui::HTREEITEM item) const;
    bool IsSameParent(plat::ui::HTREEITEM a, plat::ui::HTREEITEM b) const;
    int GetItemStatus(plat::ui::HTREEITEM item) const;
    void SetItemStatus(plat::ui::HTREEITEM item, int status, bool propagate);
    // The items of the options with these ids (the first item below root with the option's
    // title) take the status, without propagation; their group items too.
    void SetItemsCheck(const std::vector<std::wstring>& optionIds, plat::ui::HTREEITEM root,
                       int status);
    // 0 and 1 swap, with propagation; 2 and 3 stay.
    void ToggleItem(plat::ui::HTREEITEM item);
    // Every child whose DefaultSelected is 1 takes the item's status, and so on down.
    void ApplyDefaultSelection(plat::ui::HTREEITEM item);
    // The group items of a DisplayGrpTitles key below parent (found or added with the status);
    // out is the deepest item of the last branch, or parent without groups.
    void AddGroupItems(DbKey* group, plat::ui::HTREEITEM parent, plat::ui::HTREEITEM& out,
                       int status);
    // One ancestor of item per level of the group chain takes the status, with propagation.
    void SetGroupStatus(DbKey* group, plat::ui::HTREEITEM item, int status);

    void SetItemBold(plat::ui::HTREEITEM item, bool bold);
    bool IsItemBold(plat::ui::HTREEITEM item) const;
    void SetItemFont(plat::ui::HTREEITEM item, const plat::ui::LOGFONT& font);
    bool GetItemFont(plat::ui::HTREEITEM item, plat::ui::LOGFONT& font) const;
    void SetItemColor(plat::ui::HTREEITEM item, plat::ui::COLORREF color);
    long GetItemColor(plat::ui::HTREEITEM item) const;  // -1 without a record

    // Called after a person changed a check, by a click on an item's image or by Space, once the
    // change and the defaults it brings are in place (the page's space figure follows it).
    void SetChecksChangedHandler(std::function<void()> handler) {
        m_onChecksChanged = std::move(handler);
    }

protected:
    // The space key toggles the selected item; false lets the key go on.
    virtual bool PreTranslateMessage(plat::ui::MSG& msg);
    virtual plat::ui::LRESULT WindowProc(plat::ui::UINT msg, plat::ui::WPARAM w,
                                         plat::ui::LPARAM l);
    // Paints through an off-screen bitmap, then redraws the items that have a display record.
    virtual void PaintItems();
    plat::ui::LRESULT Default(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l);

private:
    struct DisplayRecord {
        long color = -1;
        bool hasFont = false;
        plat::ui::LOGFONT font;
    };
    DbKey* ItemKey(plat::ui::HTREEITEM item) const;
    void ApplyDefaultSelectionTo(plat::ui::HTREEITEM item);
    void ChecksChanged() const {
        if (m_onChecksChanged) m_onChecksChanged();
    }

    plat::ui::HWND m_hWnd = nullptr;
    plat::ui::WndProc m_default;
    plat::ui::HIMAGELIST m_images = nullptr;
    std::map<plat::ui::HTREEITEM, DisplayRecord> m_records;
    bool m_filled = false;
    std::function<void()> m_onChecksChanged;
};
