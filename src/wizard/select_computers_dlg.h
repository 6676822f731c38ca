// The Select Computers dialog (template 1137 of the language module): a tree of the network's
// domains with their computers, each computer with a check box drawn as an image. OK keeps the
// checked names; the computer selection page puts them, joined with ",", into its computer edit.
// A domain is filled with its computers when it is first selected; the local domain is filled,
// and the local computer offered, when the dialog opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "wizard/gui_util.h"

// The tree: items carry their check state as their image (and selected image) index, and item
// data telling domains (1) from computers (2). Attached to an existing tree window, whose
// procedure and message hook it takes over.
class CNodesTreeCtrl : public CObject {
public:
    // Item states: the image indexes.
    enum : int {
        kUnchecked = 0,
        kChecked = 1,
        kFixedUnchecked = 2,
        kFixedChecked = 3,
        kDomain = 4
    };
    // Item data.
    static constexpr plat::ui::LPARAM kDomainItem = 1, kComputerItem = 2;

    CNodesTreeCtrl() = default;
    ~CNodesTreeCtrl() override;

    // Takes over the tree window (its procedure and its message hook).
    void Attach(plat::ui::HWND tree);
    plat::ui::HWND GetSafeHwnd() const { return m_hWnd; }

    // The image list of the five states from the language module's bitmaps.
    void SetupImageList();
    // Top-level items for the domains not there yet; the focus on the tree.
    void AddDomains(const std::vector<std::wstring>& domains);
    // The domain (added when missing) with the computers not under it yet, expanded.
    void AddDomainWithNodes(const std::wstring& domain, const std::vector<std::wstring>& computers);
    void AddNode(const std::wstring& domain, const std::wstring& computer);
    // Below parent (null: the whole tree), depth first into items with children before their own
    // text is compared exactly.
    bool FindItem(const std::wstring& name, plat::ui::HTREEITEM parent,
                  plat::ui::HTREEITEM& item) const;
    int SetItemStatus(plat::ui::HTREEITEM item, int state);
    int GetItemStatus(plat::ui::HTREEITEM item) const;
    // Checked and unchecked swap; the fixed states and domains stay.
    int ToggleItemStatus(plat::ui::HTREEITEM item);
    // Every descendant takes the item's state.
    int SetChildrenStatus(plat::ui::HTREEITEM item);
    // Appends the checked computers below parent (null: the whole tree), in tree order.
    void GetCheckedNodes(std::vector<std::wstring>& names, plat::ui::HTREEITEM parent) const;
    // Asks for a domain and a computer (template 16166) and adds the computer when discovery
    // knows it. No caller in the wizard reaches it.
    void AddComputer();

    void SetPopulated(bool populated) { m_populated = populated; }
    bool IsPopulated() const { return m_populated; }

protected:
    // A menu or accelerator command (lParam 0) is consumed; a control's goes on.
    virtual bool OnCommand(plat::ui::WPARAM w, plat::ui::LPARAM l, plat::ui::LRESULT& result);
    // Space toggles the selected item (and its children); the keys that ask for a context menu
    // are consumed. True when the message is consumed.
    virtual bool PreTranslateMessage(plat::ui::MSG& msg);
    virtual plat::ui::LRESULT WindowProc(plat::ui::UINT msg, plat::ui::WPARAM w,
                                         plat::ui::LPARAM l);
    // Paints through an off-screen bitmap copied to the window in one block transfer.
    virtual void OnPaint();
    void OnLButtonDown(plat::ui::WPARAM keys, plat::ui::POINT point);
    plat::ui::LRESULT Default(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l);

private:
    // A top-level item of exactly that text.
    plat::ui::HTREEITEM FindTopLevel(const std::wstring& name) const;
    plat::ui::HTREEITEM InsertDomain(const std::wstring& name);

    plat::ui::HWND m_hWnd = nullptr;
    plat::ui::WndProc m_default;
    bool m_populated = false;
    plat::ui::HIMAGELIST m_images = nullptr;
};

class CSelectComputersDlg : public CDialog {
public:
    static constexpr int kOk = 3834, kCancel = 4224, kPrompt = 4241, kTree = 3836;
    static constexpr std::uint32_t kTemplate = 1137;

    explicit CSelectComputersDlg(CDialog* parent = nullptr);
    ~CSelectComputersDlg() override;

    // The checked computers of the last OK joined with ",", empty when none.
    std::wstring GetSelectedComputers() const;
    CNodesTreeCtrl& Tree() { return m_Tree; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    // A click in the tree or a new selected item: an empty domain is filled from the network.
    void OnTreeSelect();

    plat::ui::HWND m_btnOk = nullptr, m_btnCancel = nullptr, m_stcPrompt = nullptr,
                   m_treeWnd = nullptr;
    CNodesTreeCtrl m_Tree;
    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    std::vector<std::wstring> m_SelectedComputers;
};

// The Add Computer dialog of CNodesTreeCtrl::AddComputer (template 16166).
class CAddComputerDlg : public CDialog {
public:
    static constexpr int kDomainEdit = 4541, kComputerEdit = 3629, kDomainLabel = 4539,
                         kComputerLabel = 4540, kTitle = 4542;
    static constexpr std::uint32_t kTemplate = 16166;

    explicit CAddComputerDlg(CDialog* parent = nullptr);
    ~CAddComputerDlg() override;

    std::wstring m_Domain, m_Computer;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;

    plat::ui::HBRUSH m_WhiteBrush = nullptr;
};
