// The headless window model: windows and controls by handle and id, one message queue per GUI
// thread, timers on the platform clock, focus, capture, input and painting as state.
//
// Threads. A window belongs to the thread that created it; its procedure runs only there. Any
// thread may post, send or send-notify to any window: a send from another thread waits until
// the window's thread has handled it (it runs while that thread fetches messages, and the waiting
// thread handles sends to its own windows meanwhile), and ends with 1400 when the window is
// destroyed before that. State readers (texts, rectangles, styles, rows) may be called from any
// thread; calls that change a control and notify its parent belong on the window's thread.
//
// Procedures are called without any lock of the model held, so they may call back into it freely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/ui/gdi.h"
#include "platform/ui/types.h"

namespace plat::ui {

inline constexpr std::uint32_t kErrWindowOfOtherThread = 1408;
inline constexpr std::uint32_t kErrNotChild = 1442;

using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using DlgProc = std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)>;
using TimerProc = std::function<void(HWND, UINT, std::uintptr_t, std::uint64_t)>;
// Sees a message before it is translated and dispatched; true consumes it.
using PreTranslate = std::function<bool(MSG&)>;

// The built-in window classes.
inline constexpr const wchar_t* kButtonClass = L"Button";
inline constexpr const wchar_t* kStaticClass = L"Static";
inline constexpr const wchar_t* kEditClass = L"Edit";
inline constexpr const wchar_t* kComboBoxClass = L"ComboBox";
inline constexpr const wchar_t* kListViewClass = L"SysListView32";
inline constexpr const wchar_t* kTreeViewClass = L"SysTreeView32";
inline constexpr const wchar_t* kProgressClass = L"msctls_progress32";
inline constexpr const wchar_t* kTooltipClass = L"tooltips_class32";
inline constexpr const wchar_t* kWebViewClass = L"MirelWebView";
inline constexpr const wchar_t* kDialogClass = L"#32770";

// A class of one's own: its procedure, cursor and background.
struct WindowClass {
    std::wstring name;
    WndProc proc;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};
// 0, or 183 when a class of that name exists.
std::uint32_t registerClass(const WindowClass& cls);

struct CreateParams {
    std::wstring className;  // a built-in class or a registered one
    std::wstring text;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    RECT rect;               // window rectangle: in the parent's client area for a child
    HWND parent = nullptr;   // parent of a child, owner of a top-level window
    int id = 0;              // control id of a child
    WndProc proc;            // replaces the class procedure when given
    LPARAM createParam = 0;  // lParam of WM_CREATE
};
// Creates the window on the calling thread (which becomes a GUI thread); sends WM_CREATE and shows
// it when WS_VISIBLE is set. Null when the class is unknown or WM_CREATE answers -1.
HWND createWindow(const CreateParams& params);
// Sends WM_DESTROY to the window and then to its descendants and the windows it owns, and removes
// them. 0, 1400 for no window, 1408 when called from another thread.
std::uint32_t destroyWindow(HWND hwnd);
bool isWindow(HWND hwnd);

// The procedure of a window; the new one replaces it (subclassing keeps and calls the old one).
WndProc getWindowProc(HWND hwnd);
WndProc setWindowProc(HWND hwnd, WndProc proc);
LRESULT callWindowProc(const WndProc& proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// The default handling of messages for a window of no built-in class.
LRESULT defWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// The handling of the window's built-in class (a button's, an edit's, ...).
LRESULT classWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
void setPreTranslate(HWND hwnd, PreTranslate hook);
std::intptr_t getUserData(HWND hwnd);
void setUserData(HWND hwnd, std::intptr_t value);

// ---- structure and properties ------------------------------------------------------------------
HWND getParent(HWND hwnd);  // the parent of a child, the owner of a top-level window
HWND getOwner(HWND hwnd);
HWND getAncestorRoot(HWND hwnd);           // the top-level window holding it
std::vector<HWND> getChildren(HWND hwnd);  // in Z order, top first
HWND getDlgItem(HWND parent, int id);      // a direct child with that id
HWND findDescendant(HWND root, int id);    // depth-first, visible windows first
int getDlgCtrlID(HWND hwnd);
void setDlgCtrlID(HWND hwnd, int id);
std::wstring getClassName(HWND hwnd);
std::uint32_t getThreadOf(HWND hwnd);  // 0 for no window
std::uint32_t currentThreadId();
// The thread's top-level windows, front first.
std::vector<HWND> topLevelWindows(std::uint32_t threadId);

std::wstring getWindowText(HWND hwnd);                  // WM_GETTEXT
bool setWindowText(HWND hwnd, std::wstring_view text);  // WM_SETTEXT
// The stored text without a message (readers on other threads).
std::wstring windowText(HWND hwnd);

std::uint32_t getStyle(HWND hwnd);
std::uint32_t getExStyle(HWND hwnd);
void setStyle(HWND hwnd, std::uint32_t style);
void setExStyle(HWND hwnd, std::uint32_t exStyle);
// Adds and removes style bits; the old style.
std::uint32_t modifyStyle(HWND hwnd, std::uint32_t remove, std::uint32_t add);

// Rectangles. A window rectangle is in screen coordinates; a client rectangle starts at 0, 0.
bool getWindowRect(HWND hwnd, RECT& r);
bool getClientRect(HWND hwnd, RECT& r);
// The window's rectangle in its parent's client coordinates (screen for a top-level window).
bool getRelativeRect(HWND hwnd, RECT& r);
bool clientToScreen(HWND hwnd, POINT& p);
bool screenToClient(HWND hwnd, POINT& p);
// Maps points from one window's client coordinates to another's (null: the screen).
void mapWindowPoints(HWND from, HWND to, POINT* points, int count);
RECT mapRect(HWND from, HWND to, RECT r);
bool moveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint = true);
bool setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The window rectangle for a client rectangle of windows of this style.
bool adjustWindowRectEx(RECT& r, std::uint32_t style, bool menu, std::uint32_t exStyle);
// Centres a top-level window on its owner (on the screen without one).
void centerWindow(HWND hwnd);
bool bringWindowToTop(HWND hwnd);
bool setForegroundWindow(HWND hwnd);
HWND getForegroundWindow();
// The screen: 1024 x 768 pixels.
RECT screenRect();

// Visibility: sends WM_SHOWWINDOW when it changes; the previous visibility.
bool showWindow(HWND hwnd, int command);
bool isWindowVisible(HWND hwnd);  // the window and every ancestor visible
// Enabling: sends WM_ENABLE when it changes; the previous disabled state.
bool enableWindow(HWND hwnd, bool enable);
bool isWindowEnabled(HWND hwnd);

// Focus and capture, per GUI thread; each returns the previous window.
HWND setFocus(HWND hwnd);
HWND getFocus();
HWND focusOf(std::uint32_t threadId);
HWND setCapture(HWND hwnd);
bool releaseCapture();
HWND getCapture();
HWND getActiveWindow();
HWND setActiveWindow(HWND hwnd);

// Fonts, icons and cursors as state.
void setFont(HWND hwnd, HFONT font, bool redraw = true);  // WM_SETFONT
HFONT getFont(HWND hwnd);                                 // WM_GETFONT
HFONT fontOf(HWND hwnd);                                  // without a message
HICON setIcon(HWND hwnd, bool big, HICON icon);
HICON getIcon(HWND hwnd, bool big);
// The process's cursor (the wait cursor while one is up); the previous one.
HCURSOR setCursor(HCURSOR cursor);
HCURSOR getCursor();
bool getCursorPos(POINT& p);
void setClassCursor(HWND hwnd, HCURSOR cursor);

// The window's region, in window coordinates; the window owns the region from then on (null
// takes it away). Clicks outside a region do not reach the window.
int setWindowRgn(HWND hwnd, HRGN region, bool redraw);
// Copies the window's region into an existing region: its kind, or ERROR_REGION without one.
int getWindowRgn(HWND hwnd, HRGN region);
std::vector<RECT> windowRegion(HWND hwnd);  // empty: no region
bool hasWindowRegion(HWND hwnd);

// ---- messages ----------------------------------------------------------------------------------
// Posts to the window's thread. 0, or 1400 when the window does not exist. A null window posts to
// the calling thread.
std::uint32_t postMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
std::uint32_t postThreadMessage(std::uint32_t threadId, UINT msg, WPARAM w, LPARAM l);
void postQuitMessage(int code);
// Calls the window's procedure on its thread and returns its result (0 when the window does not
// exist or goes away first).
LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM w = 0, LPARAM l = 0);
// The same with the outcome: 0, or 1400 when the window does not exist or was destroyed before
// its thread handled the message.
std::uint32_t trySendMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l, LRESULT& result);
// Sends without waiting for a window of another thread (like a post, but handled before posted
// messages); calls the procedure at once for a window of this thread. 0 or 1400.
std::uint32_t sendNotifyMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
// True while the thread handles a message sent by another thread.
bool inSendMessage();

// Fetches the next message of the calling thread's queue, handling sent messages meanwhile:
// posted messages, input, then WM_PAINT for windows that need painting, then due timers. True
// for a message, false for WM_QUIT.
bool getMessage(MSG& msg);
// The same without waiting past the time-out (platform milliseconds): 1 a message, 0 WM_QUIT,
// -1 the time-out passed.
int getMessageTimeout(MSG& msg, std::uint32_t timeoutMs);
// Takes (or only looks at) the next message without waiting. False when there is none.
inline constexpr UINT PM_NOREMOVE = 0, PM_REMOVE = 1;
bool peekMessage(MSG& msg, UINT flags);
// The same over the thread's posted messages alone, the oldest first: those of the window (null:
// any) with a number in first..last (0, 0: any). Sends from other threads are not handled.
bool peekMessage(MSG& msg, HWND hwnd, UINT first, UINT last, UINT flags);
// Makes WM_CHAR messages from key presses of characters.
bool translateMessage(const MSG& msg);
LRESULT dispatchMessage(const MSG& msg);
// Offers a message to the hooks of its window and of each ancestor; true when one consumed it.
bool preTranslateMessage(MSG& msg);
// The whole of one message: hooks, dialog keys, translation, dispatch.
void pumpMessage(MSG& msg);
// Runs the calling thread's queue until done() is true (checked after every message) or WM_QUIT
// arrives (posted again for the outer loop). False when WM_QUIT ended it.
bool runModalLoop(const std::function<bool()>& done);
// The screen position and time of the last message fetched by this thread.
POINT getMessagePos();

// Timers on the platform clock: WM_TIMER to the window, or the procedure called, each time the
// period has passed (at most one pending per timer). The id, or 0 for no window.
std::uintptr_t setTimer(HWND hwnd, std::uintptr_t id, std::uint32_t elapseMs,
                        TimerProc proc = nullptr);
bool killTimer(HWND hwnd, std::uintptr_t id);

// ---- the window menu ---------------------------------------------------------------------------
// The window menu of a top-level window; revert puts its default back (every item enabled) and
// answers null. Its one item with a state of its own is SC_CLOSE: greyed, the window's close
// command (WM_SYSCOMMAND with SC_CLOSE) does nothing.
HMENU getSystemMenu(HWND hwnd, bool revert);
// Sets an item's state (MF_BYCOMMAND with MF_ENABLED, MF_GRAYED or MF_DISABLED): its previous
// state, or -1 for an item the menu does not have.
int enableMenuItem(HMENU menu, UINT item, UINT flags);
int getMenuState(HMENU menu, UINT item, UINT flags);

// The first top-level window of any thread with that title (and class, when one is given).
HWND findWindow(std::wstring_view className, std::wstring_view title);

// ---- painting ----------------------------------------------------------------------------------
bool invalidateRect(HWND hwnd, const RECT* r, bool erase);
bool validateRect(HWND hwnd, const RECT* r);
// Paints now when the window needs it.
bool updateWindow(HWND hwnd);
inline constexpr UINT RDW_INVALIDATE = 0x1, RDW_ERASE = 0x4, RDW_FRAME = 0x400,
                      RDW_UPDATENOW = 0x100, RDW_ALLCHILDREN = 0x80;
bool redrawWindow(HWND hwnd, const RECT* r, HRGN region, UINT flags);
struct PAINTSTRUCT {
    HDC hdc = nullptr;
    bool erase = false;
    RECT rcPaint;
};
// A context whose drawing becomes the window's display list at endPaint. beginPaint sends
// WM_ERASEBKGND first when the background is to be erased.
HDC beginPaint(HWND hwnd, PAINTSTRUCT& ps);
bool endPaint(HWND hwnd, const PAINTSTRUCT& ps);
// A context for drawing outside painting: its drawing is kept with the window's display list.
HDC getDC(HWND hwnd);
int releaseDC(HWND hwnd, HDC dc);
// What the window looked like when last painted.
std::vector<DrawOp> windowDisplayList(HWND hwnd);

// The colours a standard control was last painted with (from its parent's WM_CTLCOLOR answer).
struct ControlColors {
    bool known = false;
    COLORREF text = 0;
    COLORREF background = 0;
    int backgroundMode = OPAQUE;
    bool brush = false;  // false: a hollow brush or none
    COLORREF brushColor = 0;
};
ControlColors controlColors(HWND hwnd);

// ---- input (the harness and the front end) -----------------------------------------------------
// Queues input for the window's thread as the user's hardware would: mouse messages go to the
// window under the screen point (or the capture), keys to the focus.
void queueMouse(HWND root, UINT msg, POINT screen, WPARAM keys);
void queueKey(std::uint32_t threadId, UINT msg, int vk, LPARAM lParam = 0);
void queueChar(std::uint32_t threadId, wchar_t c);
// The visible, enabled window under a screen point among a thread's windows (null: none):
// statics without SS_NOTIFY and group boxes let clicks through, regions are honoured.
HWND windowFromPoint(std::uint32_t threadId, POINT screen);
// Posts WM_MOUSELEAVE to the window when the mouse next moves to another window.
bool trackMouseLeave(HWND hwnd);
// Whether the key is down (from the queued key input).
bool isKeyDown(int vk);
std::int16_t getKeyState(int vk);

// ---- the thread's queue as a whole (tests, front end) ------------------------------------------
// Runs fn on the thread's queue the next time it fetches messages (before posted messages);
// false when the thread has no queue.
bool invokeOnThread(std::uint32_t threadId, std::function<void()> fn);
// How many sends and calls from other threads wait for the thread's queue.
std::size_t pendingCalls(std::uint32_t threadId);
// True when the thread waits for messages with nothing queued, no timer due and nothing to paint.
bool isThreadIdle(std::uint32_t threadId);
// True while the thread has a queue (it made a window or fetched messages and has not ended).
bool hasQueue(std::uint32_t threadId);
// Wakes every waiting queue to look at its timers again (after the test clock moved); the
// timers it made due fire without their real-time floor.
void wakeAllQueues();
// Changes of the whole model so far: every change of a window's state counts one.
std::uint64_t modelVersion();

}  // namespace plat::ui
