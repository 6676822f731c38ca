// The frame's small dialog class library over the window model: CObject, CDialog with its message
// routing (initialisation, commands, Enter and Escape, colours, painting, destruction), the data
// exchange between controls and members, and the application's main window. Pages and main
// dialogs derive from CDialog and override what they handle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/types.h"

class CObject {
public:
    virtual ~CObject() = default;
};

class CDialog;

// A control object attached to a dialog's control window (subclassing): the object sees the
// window's messages first, its parent reflects owner drawing, measuring and colours back to it, and
// it may look at the window's messages before they are translated. It detaches when the window
// goes. GUI thread only.
class CWnd : public CObject {
public:
    CWnd() = default;
    // Gives the window its previous procedure back when it is still there.
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Attaches to the dialog's control with that id; false when there is none or either side is
    // attached already. PreSubclassWindow runs first.
    bool SubclassDlgItem(int id, CDialog* parent);
    bool SubclassWindow(plat::ui::HWND hwnd);
    plat::ui::HWND UnsubclassWindow();
    plat::ui::HWND GetSafeHwnd() const { return m_hWnd; }
    // The object attached to the window, null for none.
    static CWnd* FromHandle(plat::ui::HWND hwnd);

    // A message the parent reflects (WM_DRAWITEM, WM_CTLCOLOR...); true with the answer when
    // handled.
    virtual bool OnChildNotify(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                               plat::ui::LRESULT& result);

protected:
    virtual void PreSubclassWindow() {}
    // A message for the window before translation; true consumes it.
    virtual bool PreTranslateMessage(plat::ui::MSG& msg);
    // A message of the window; true when handled with the answer, else the previous procedure
    // runs.
    virtual bool OnWndMsg(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                          plat::ui::LRESULT& result);
    // The previous procedure with the message being handled.
    plat::ui::LRESULT Default();

    plat::ui::HWND m_hWnd = nullptr;

private:
    plat::ui::LRESULT Dispatch(plat::ui::HWND hwnd, plat::ui::UINT msg, plat::ui::WPARAM w,
                               plat::ui::LPARAM l);
    plat::ui::WndProc previous_;
    struct Current {
        plat::ui::UINT msg = 0;
        plat::ui::WPARAM w = 0;
        plat::ui::LPARAM l = 0;
    } current_;
};

// One data exchange: the direction and whether a conversion failed.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    void Fail() { m_bFailed = true; }

    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;
    bool m_bFailed = false;
};

// Binds a control's window to a member (once; later exchanges keep it).
void DDX_Control(CDataExchange* dx, int id, plat::ui::HWND& control);
// Attaches a control object to the control (once, while it is attached).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// A control's text and a string member.
void DDX_Text(CDataExchange* dx, int id, std::wstring& value);
// A check box or radio button's state (BST_...).
void DDX_Check(CDataExchange* dx, int id, int& value);

class CDialog : public CObject {
public:
    explicit CDialog(CDialog* parent = nullptr);
    // Destroys a window that is still there.
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Makes the dialog modeless from the template as a child or owned window of the parent (its
    // window when given, else the dialog's parent). False when the window could not be made.
    bool CreateIndirect(const plat::ui::DialogTemplate* tmpl, CDialog* parent = nullptr);
    // Keeps the template for DoModal.
    bool InitModalIndirect(const plat::ui::DialogTemplate* tmpl, CDialog* parent = nullptr);
    // Runs the dialog modally from the kept template: its end code, -1 without a template or
    // when the window could not be made.
    virtual plat::ui::INT_PTR DoModal();
    void EndDialog(plat::ui::INT_PTR code);
    bool DestroyWindow();
    bool IsModal() const { return modal_; }

    plat::ui::HWND GetSafeHwnd() const { return m_hWnd; }
    plat::ui::HWND GetDlgItem(int id) const;
    void SetParent(CDialog* parent) { m_pParentWnd = parent; }
    CDialog* GetParent() const { return m_pParentWnd; }

    // Exchanges the controls' data: into the members when saving, else out to the controls.
    // False when a conversion failed (a diagnostic names the dialog).
    bool UpdateData(bool saveAndValidate = true);

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* dx);
    // Enter and a click of control 1 (IDOK): the data exchange, then the modal end with IDOK.
    virtual void OnOK();
    // Escape, the close box and a click of control 2 (IDCANCEL): the modal end with IDCANCEL.
    virtual void OnCancel();
    // A command from a control or menu, offered before OnOK and OnCancel; true when handled.
    virtual bool OnCommand(int id, int code);
    // The window that sent the command being handled (null for a menu or another sender).
    plat::ui::HWND CommandSender() const { return commandSender_; }
    // The brush for a control's background (WM_CTLCOLOR...): the window model's colours.
    virtual plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                        plat::ui::UINT kind);
    virtual void OnPaint();
    virtual void OnDestroy();
    // Any other message: true with the answer in result when handled.
    virtual bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                           plat::ui::LRESULT& result);

    plat::ui::HWND m_hWnd = nullptr;
    CDialog* m_pParentWnd = nullptr;
    const plat::ui::DialogTemplate* m_lpDialogTemplate = nullptr;

private:
    plat::ui::INT_PTR route(plat::ui::HWND hwnd, plat::ui::UINT msg, plat::ui::WPARAM w,
                            plat::ui::LPARAM l);
    plat::ui::DlgProc procedure();
    bool modal_ = false;
    bool making_ = false;  // the window is being made: its first message names it
    plat::ui::HWND commandSender_ = nullptr;
};

// The application's main window (what message boxes take their caption from).
void SetMainWindow(plat::ui::HWND hwnd);
// A main dialog made later (modal): its window is the main window while it has one.
void SetMainDialog(const CDialog* dialog);
plat::ui::HWND GetMainWindow();

// The frame's diagnostics: a line of the frame log with the place that issued it. The place comes
// from the compiler's builtins: clang 14 has no std::source_location with this library.
void FrameTrace(const std::wstring& text, const char* file = __builtin_FILE(),
                unsigned line = __builtin_LINE());
