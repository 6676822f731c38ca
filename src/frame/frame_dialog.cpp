/*
 * Ties windows to C++ objects: a dialog's procedure is a closure over its CDialog, and a CWnd
 * replaces the procedure of a window that already exists. CDialog::route learns its window from
 * the first message sent while the window is being made, then passes messages to virtual methods.
 * Owner drawing, measuring and colours are offered to the CWnd found in a map shared by all
 * threads under a mutex. UpdateData runs DoDataExchange, whose DDX functions copy in the direction
 * held by the CDataExchange. DoModal needs a template kept by InitModalIndirect first.
 */
#include "frame/frame_dialog.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <mutex>
#include <unordered_map>

#include "frame/frame_log.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

HWND g_mainWindow = nullptr;
const CDialog* g_mainDialog = nullptr;

// Relies on the WM_CTLCOLOR messages having consecutive values, from MSGBOX to STATIC.
bool isCtlColor(UINT msg) { return msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC; }

// Which object each subclassed window has (GUI threads of tests run side by side).
std::mutex g_attachedMutex;
// Callers hold g_attachedMutex. The map is never freed, so a CWnd destroyed during static
// destruction can still erase its entry.
std::unordered_map<HWND, CWnd*>& attached() {
    static auto* m = new std::unordered_map<HWND, CWnd*>;
    return *m;
}

}  // namespace

// ---- CWnd --------------------------------------------------------------------------------------

CWnd::~CWnd() { UnsubclassWindow(); }

// The lock covers the lookup only, not the lifetime of the object returned.
CWnd* CWnd::FromHandle(HWND hwnd) {
    std::lock_guard lock(g_attachedMutex);
    auto it = attached().find(hwnd);
    return it == attached().end() ? nullptr : it->second;
}

bool CWnd::SubclassDlgItem(int id, CDialog* parent) {
    HWND control = parent ? parent->GetDlgItem(id) : nullptr;
    return control && SubclassWindow(control);
}

bool CWnd::SubclassWindow(HWND hwnd) {
    // Keeps one object per window and one window per object. FromHandle takes the mutex itself, so
    // it must not be called with the lock held.
    if (m_hWnd || !isWindow(hwnd) || FromHandle(hwnd)) return false;
    m_hWnd = hwnd;
    {
        std::lock_guard lock(g_attachedMutex);
        attached()[hwnd] = this;
    }
    // The override can use m_hWnd already, but messages it causes do not reach OnWndMsg yet, as
    // the procedure is replaced afterwards.
    PreSubclassWindow();
    previous_ = setWindowProc(
        hwnd, [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return Dispatch(h, msg, w, l); });
    setPreTranslate(hwnd, [this](MSG& msg) { return PreTranslateMessage(msg); });
    return true;
}

HWND CWnd::UnsubclassWindow() {
    HWND hwnd = m_hWnd;
    if (!hwnd) return nullptr;
    // A dead window has no procedure to restore, but its map entry must still go, or FromHandle
    // would keep returning this object.
    if (isWindow(hwnd)) {
        setWindowProc(hwnd, previous_);
        setPreTranslate(hwnd, nullptr);
    }
    {
        std::lock_guard lock(g_attachedMutex);
        attached().erase(hwnd);
    }
    m_hWnd = nullptr;
    previous_ = nullptr;
    return hwnd;
}

bool CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
bool CWnd::PreTranslateMessage(MSG&) { return false; }
bool CWnd::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

LRESULT CWnd::Default() {
    // Passes on the message stored by Dispatch, so changing the arguments inside OnWndMsg has no
    // effect here.
    return previous_ ? callWindowProc(previous_, m_hWnd, current_.msg, current_.w, current_.l)
                     : defWindowProc(m_hWnd, current_.msg, current_.w, current_.l);
}

LRESULT CWnd::Dispatch(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // Handling one message can send another to the same window. Restoring the outer message lets
    // its handler still call Default correctly after the nested one.
    Current saved = current_;
    current_ = {msg, w, l};
    LRESULT result = 0;
    if (!OnWndMsg(msg, w, l, result)) result = Default();
    current_ = saved;
    // Detaching waits until the handler has run, because Default needs previous_ for this last
    // message too. The handle test skips an object that its handler has already detached.
    if (msg == WM_NCDESTROY && m_hWnd == hwnd) {
        // The window is gone: the object stays, detached.
        std::lock_guard lock(g_attachedMutex);
        attached().erase(hwnd);
        m_hWnd = nullptr;
        previous_ = nullptr;
    }
    return result;
}

// Works the same in both directions and never fails the exchange.
void DDX_Control(CDataExchange* dx, int id, HWND& control) {
    // A page object outlives its window: a handle kept from an earlier window of the page is
    // dead (or another window's) and is bound again.
    if (!control || getParent(control) != dx->m_pDlgWnd->GetSafeHwnd())
        control = dx->m_pDlgWnd->GetDlgItem(id);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // A control that cannot be attached is only logged; UpdateData can still return true.
    if (!control.GetSafeHwnd() && !control.SubclassDlgItem(id, dx->m_pDlgWnd))
        FrameTrace(L"No control " + std::to_wstring(id) + L" to attach");
}

void DDX_Text(CDataExchange* dx, int id, std::wstring& value) {
    HWND c = dx->m_pDlgWnd->GetDlgItem(id);
    // Fail only sets a flag: this value stays as it was, later fields are still exchanged, and
    // UpdateData returns false at the end.
    if (!c) return dx->Fail();
    if (dx->m_bSaveAndValidate)
        value = getWindowText(c);
    else
        setWindowText(c, value);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND c = dx->m_pDlgWnd->GetDlgItem(id);
    if (!c) return dx->Fail();
    if (dx->m_bSaveAndValidate)
        value = buttonCheck(c);
    else
        setButtonCheck(c, value);
}

CDialog::CDialog(CDialog* parent) : m_pParentWnd(parent) {}

CDialog::~CDialog() {
    // The derived part is already destroyed here, so messages sent meanwhile reach CDialog's own
    // handlers. A class that needs its OnDestroy override must have its window destroyed earlier.
    if (m_hWnd && isWindow(m_hWnd)) destroyWindow(m_hWnd);
}

DlgProc CDialog::procedure() {
    return [this](HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return route(hwnd, msg, w, l); };
}

bool CDialog::CreateIndirect(const DialogTemplate* tmpl, CDialog* parent) {
    if (!tmpl) return false;
    if (parent) m_pParentWnd = parent;
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    // Lets route adopt the handle, since messages arrive before createDialogIndirect returns.
    making_ = true;
    HWND made = createDialogIndirect(*tmpl, owner, procedure());
    making_ = false;
    // An early message may have set m_hWnd before creation failed.
    if (!made) m_hWnd = nullptr;
    return made != nullptr;
}

bool CDialog::InitModalIndirect(const DialogTemplate* tmpl, CDialog* parent) {
    // Only the pointer is kept, so the template must live until DoModal has returned.
    m_lpDialogTemplate = tmpl;
    if (parent) m_pParentWnd = parent;
    return tmpl != nullptr;
}

INT_PTR CDialog::DoModal() {
    if (!m_lpDialogTemplate) return -1;
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    // Without a parent the application's main window owns it, so the wizard stays disabled
    // while the dialog runs and the dialog comes up over it.
    if (!owner) {
        HWND main = GetMainWindow();
        if (main && isWindow(main) && getThreadOf(main) == currentThreadId()) owner = main;
    }
    modal_ = true;
    making_ = true;
    INT_PTR code = dialogBoxIndirect(*m_lpDialogTemplate, owner, procedure());
    modal_ = false;
    making_ = false;
    // Leaves the object ready for another DoModal with the same template.
    m_hWnd = nullptr;
    return code;
}

void CDialog::EndDialog(INT_PTR code) {
    if (m_hWnd) endDialog(m_hWnd, code);
}

bool CDialog::DestroyWindow() {
    if (!m_hWnd) return false;
    // Destroying the window sends WM_DESTROY, and route clears m_hWnd during the call.
    HWND h = m_hWnd;
    bool ok = destroyWindow(h) == 0;
    m_hWnd = nullptr;
    return ok;
}

HWND CDialog::GetDlgItem(int id) const { return m_hWnd ? getDlgItem(m_hWnd, id) : nullptr; }

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

bool CDialog::OnInitDialog() {
    // An override that skips this base call also skips the first exchange, and with it the
    // DDX_Control bindings.
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    // A failed exchange keeps the dialog open.
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

// No exchange runs, so members keep the values of the last one.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnCommand(int, int) { return false; }

HBRUSH CDialog::OnCtlColor(HDC dc, HWND control, UINT kind) {
    // A control object answers for its own colours first.
    if (CWnd* c = CWnd::FromHandle(control)) {
        LRESULT result = 0;
        if (c->OnChildNotify(kind, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control),
                             result))
            return reinterpret_cast<HBRUSH>(result);
    }
    return reinterpret_cast<HBRUSH>(
        defDlgProc(m_hWnd, kind, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
}

void CDialog::OnPaint() { defDlgProc(m_hWnd, WM_PAINT, 0, 0); }

void CDialog::OnDestroy() {}

bool CDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

// Nonzero means handled; 0 leaves the message to the default dialog handling.
INT_PTR CDialog::route(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (!m_hWnd) {
        if (!making_) return 0;  // what comes after the window's end
        // Clearing making_ makes the adoption happen once per creation. After WM_DESTROY empties
        // m_hWnd, a late message returns 0 above instead of binding the dead window again.
        m_hWnd = hwnd;
        making_ = false;
    }
    if (hwnd != m_hWnd) return 0;
    switch (msg) {
        case WM_INITDIALOG: {
            // Compared after OnInitDialog to see whether it moved the dialog. Only left and top
            // count, so a dialog that merely resized itself is still centred.
            RECT before{}, after{};
            getWindowRect(hwnd, before);
            INT_PTR focus = OnInitDialog() ? 1 : 0;
            // A modal pop-up that did not place itself is centred on its owner.
            if (modal_ && isWindow(hwnd) && getWindowRect(hwnd, after) &&
                !(getStyle(hwnd) & (WS_CHILD | WS_VISIBLE)) && after.left == before.left &&
                after.top == before.top)
                centerWindow(hwnd);
            return focus;
        }
        case WM_COMMAND: {
            int id = loWord(w), code = hiWord(w);
            // A handler can trigger another command; the outer one must find its own sender again
            // afterwards.
            HWND savedSender = commandSender_;
            commandSender_ = reinterpret_cast<HWND>(l);
            bool handled = OnCommand(id, code);
            commandSender_ = savedSender;
            if (handled) return 1;
            // Other notifications from controls 1 and 2, such as focus changes, must not close the
            // dialog.
            if (code != BN_CLICKED) return 0;
            if (id == IDOK) {
                OnOK();
                return 1;
            }
            if (id == IDCANCEL) {
                OnCancel();
                return 1;
            }
            return 0;
        }
        case WM_PAINT:
            OnPaint();
            return 1;
        case WM_DRAWITEM: {
            // Owner drawing goes back to the control's object.
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
            CWnd* c = dis ? CWnd::FromHandle(dis->hwndItem) : nullptr;
            LRESULT result = 0;
            if (c && c->OnChildNotify(msg, w, l, result)) return 1;
            break;
        }
        case WM_MEASUREITEM: {
            // So does measuring, for a control that has its object already.
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            // This message carries the control's id, not its window, hence the lookup.
            CWnd* c = mis ? CWnd::FromHandle(getDlgItem(hwnd, int(mis->CtlID))) : nullptr;
            LRESULT result = 0;
            if (c && c->OnChildNotify(msg, w, l, result)) return 1;
            break;
        }
        case WM_DESTROY:
            // Runs while m_hWnd is still set, so an override can reach the controls.
            OnDestroy();
            m_hWnd = nullptr;
            return 0;
        default:
            break;
    }
    // Dialog procedures return the brush itself for these messages, not a handled flag with a
    // separate result.
    if (isCtlColor(msg))
        return reinterpret_cast<INT_PTR>(
            OnCtlColor(reinterpret_cast<HDC>(w), reinterpret_cast<HWND>(l), msg));
    LRESULT result = 0;
    if (OnMessage(msg, w, l, result)) {
        setDialogMsgResult(hwnd, result);
        return 1;
    }
    return 0;
}

void SetMainWindow(HWND hwnd) { g_mainWindow = hwnd; }
void SetMainDialog(const CDialog* dialog) { g_mainDialog = dialog; }
HWND GetMainWindow() {
    // The dialog is held by raw pointer: it must outlive its registration or be replaced through
    // SetMainDialog.
    if (g_mainDialog && g_mainDialog->GetSafeHwnd()) return g_mainDialog->GetSafeHwnd();
    return g_mainWindow;
}

void FrameTrace(const std::wstring& text, const char* fileName, unsigned line) {
    std::string file = fileName ? fileName : "";
    // Drops the folders: "src/a.cpp" at 12 gives "a.cpp(12): " and the text.
    if (auto slash = file.find_last_of('/'); slash != std::string::npos) file.erase(0, slash + 1);
    WriteFrameLog(fmt::format(L"{}({}): {}", std::wstring(file.begin(), file.end()), line, text));
}
