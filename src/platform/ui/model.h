// Internals of the window model shared by its sources: one lock over all of its state, the tables
// of windows, drawing objects and device contexts, the per-thread queues. Not for the layers
// above.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace plat::ui::detail {

// The one lock of the model. Procedures are never called while it is held.
std::mutex& mu();
using Lock = std::unique_lock<std::mutex>;
// Counts a change of the model (lock held).
void changed();

template <typename H>
std::uintptr_t num(H h) {
    return reinterpret_cast<std::uintptr_t>(h);
}
template <typename H>
H handle(std::uintptr_t n) {
    return reinterpret_cast<H>(n);
}
// A new handle number; never reused.
std::uintptr_t newHandle();

// ---- drawing objects ---------------------------------------------------------------------------
struct GdiObject {
    enum class Kind { Font, Brush, Bitmap, Palette, Region, Icon } kind = Kind::Brush;
    bool stock = false;
    LOGFONT font;
    COLORREF color = 0;
    bool hollow = false;
    Picture picture;
    std::vector<PALETTEENTRY> palette;
    bool halftone = false;
    std::vector<RECT> rects;
    std::wstring name;
};
GdiObject* gdiLocked(HGDIOBJ h);
GdiObject* gdiLocked(HGDIOBJ h, GdiObject::Kind kind);
HGDIOBJ addGdiLocked(GdiObject object);
void eraseGdiLocked(HGDIOBJ h);  // stock objects stay
LOGFONT fontLocked(HFONT font);  // the default GUI font for none

// The dialog manager's part of showing a child dialog (dialog.h): the focus left on a window
// that is not shown moves to the page's first tab stop. Called without the lock.
void focusShownPage(HWND page);
// The dialog manager's part of disabling the focused control: once the queue has run empty with
// the focus on no window, the next tab stop after the control in its top-level window takes it
// (the control itself when it is usable again). Called without the lock.
void focusAfterDisabled(HWND control);

struct DcObject {
    HWND window = nullptr;  // null: a memory context
    bool paint = false;     // made by beginPaint
    HFONT font = nullptr;
    HBITMAP bitmap = nullptr;
    HBRUSH brush = nullptr;
    HPALETTE palette = nullptr;
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    bool clipped = false;
    std::vector<RECT> clip;
    std::vector<DrawOp> ops;
};
DcObject* dcLocked(HDC dc);
HDC newDcLocked(HWND window, bool paint);
void freeDcLocked(HDC dc);

// ---- image lists -------------------------------------------------------------------------------
struct ImageList {
    int cx = 16, cy = 16;
    std::vector<Picture> images;
};
ImageList* imageListLocked(HIMAGELIST list);

// ---- queues and windows ------------------------------------------------------------------------
struct Queue;

struct Call {
    std::function<void()> fn;
    HWND target = nullptr;  // a sent message: fails with 1400 when this window goes first
    bool done = false;
    bool failed = false;
    std::shared_ptr<Queue> waiter;  // the sender's queue, woken when done; null for a notify
};

struct InputEvent {
    UINT message = 0;
    POINT screen;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    HWND root = nullptr;  // mouse: the top-level window the point was aimed at
};

struct Timer {
    std::uintptr_t window = 0;
    std::uintptr_t id = 0;
    std::uint32_t elapse = 0;
    std::uint64_t due = 0;
    // A timer fires again no sooner than this in real time: at a small time scale its interval
    // is shorter than its own handling, and the thread would never wait for anything.
    std::chrono::steady_clock::time_point notBefore{};
    TimerProc proc;
};

struct Queue {
    std::uint32_t thread = 0;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Call>> calls;
    std::deque<MSG> posted;
    std::deque<InputEvent> input;
    std::vector<Timer> timers;
    std::set<std::uintptr_t> dirty;         // windows that need painting
    std::vector<std::uintptr_t> topLevels;  // front first
    bool quit = false;
    int quitCode = 0;
    bool waiting = false;  // blocked in a fetch with nothing to do
    bool poked = false;    // woken to look at its timers again; not idle until it has
    int handlingSent = 0;  // depth of sends from other threads being handled
    bool alive = true;
    std::uintptr_t focus = 0, capture = 0, active = 0;
    // The focused window that was disabled, while the focus is on no window since: when the
    // queue runs empty it moves to the next tab stop (unless something took the focus first).
    std::uintptr_t focusDisabled = 0;
    MSG last;  // the last message fetched
    std::uint64_t dumpedVersion = 0;
};
std::shared_ptr<Queue> currentQueueLocked();  // made on first use
std::shared_ptr<Queue> queueOfLocked(std::uint32_t thread);
// Mouse events aimed at a top-level window (root set in each), queued at once: the thread wakes
// to the whole click, not to its first event while the rest are still on their way.
void queueMouseEvents(const std::vector<InputEvent>& events);

struct ListColumn {
    std::wstring text;
    int width = 0;
    int format = 0;
};
struct ListItem {
    std::vector<std::wstring> texts;  // one per column (the first is the item's own text)
    UINT state = 0;
    int image = -1;
    LPARAM data = 0;
};
struct TreeNode {
    std::uintptr_t parent = 0;
    std::vector<std::uintptr_t> children;
    std::wstring text;
    int image = 0, selectedImage = 0;
    LPARAM data = 0;
    UINT state = 0;
    bool expanded = false;
};
struct ControlState {
    // button
    int check = BST_UNCHECKED;
    bool pushed = false;
    bool tracking = false;  // the left button went down on it
    HGDIOBJ image = nullptr;
    int imageType = 0;
    // edit
    int limit = 0;
    int selStart = 0, selEnd = 0;  // the selection (the caret at selEnd)
    int selAnchor = -1;            // where a drag with the left button began
    // progress
    int rangeMin = 0, rangeMax = 100, pos = 0, step = 10;
    // combo
    std::vector<std::pair<std::wstring, LPARAM>> comboItems;
    int comboSel = -1;
    // list view
    std::vector<ListColumn> columns;
    std::vector<ListItem> items;
    std::uint32_t listExStyle = 0;
    int itemHeight = 0;         // owner-drawn rows: the height the parent measured (0: none)
    std::uintptr_t header = 0;  // the header child, once asked for
    HIMAGELIST smallImages = nullptr, normalImages = nullptr, stateImages = nullptr;
    // tree view
    std::map<std::uintptr_t, TreeNode> nodes;
    std::vector<std::uintptr_t> roots;
    std::uintptr_t selected = 0;
    HIMAGELIST treeImages = nullptr;
    // web view
    std::wstring url;
    std::wstring html;
    bool document = false;
    std::uint32_t reloads = 0;  // refreshes of the shown document
    // tooltip
    std::vector<ToolInfo> tools;
    bool active = true;
};

enum class Kind {
    Generic,
    Dialog,
    Button,
    Static,
    Edit,
    ComboBox,
    ListView,
    TreeView,
    Progress,
    Tooltip,
    WebView
};

struct Window {
    std::uintptr_t id = 0;  // the handle's number
    std::wstring className;
    Kind kind = Kind::Generic;
    std::shared_ptr<Queue> queue;
    std::uintptr_t parent = 0;             // of a child
    std::uintptr_t owner = 0;              // of a top-level window
    std::vector<std::uintptr_t> children;  // top first
    int ctrlId = 0;
    std::wstring text;
    RECT rect;  // child: in the parent's client area; top-level: on the screen
    std::uint32_t style = 0, exStyle = 0;
    HFONT font = nullptr;
    bool hasRegion = false;
    std::vector<RECT> region;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    HICON bigIcon = nullptr, smallIcon = nullptr;
    std::shared_ptr<const WndProc> proc;
    std::shared_ptr<const PreTranslate> preTranslate;
    std::intptr_t userData = 0;
    LRESULT msgResult = 0;
    // dialogs
    bool modal = false;
    bool ended = false;
    INT_PTR endCode = 0;
    int defId = IDOK;
    int baseX = 0, baseY = 0;
    std::uint32_t templateId = 0;
    bool destroying = false;
    bool destroyed = false;
    bool needsErase = false;
    UINT closeMenuState = 0;  // the window menu's Close: MF_GRAYED, MF_DISABLED or 0
    std::vector<DrawOp> display;
    ControlColors colors;
    ControlState ctl;
};
using WindowPtr = std::shared_ptr<Window>;
WindowPtr windowLocked(HWND hwnd);
WindowPtr windowLocked(std::uintptr_t id);
// Every live window (lock held).
void forEachWindowLocked(const std::function<void(Window&)>& fn);
// Reads a window's state under the lock; the fallback for no window.
template <typename R, typename F>
R readWindow(HWND hwnd, R fallback, F f) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    return w ? R(f(*w)) : fallback;
}
// Changes a window's state under the lock; false for no window.
template <typename F>
bool changeWindow(HWND hwnd, F f) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    f(*w);
    changed();
    return true;
}
// The window's class procedure for its kind.
LRESULT controlProc(Kind kind, HWND hwnd, UINT msg, WPARAM w, LPARAM l);
Kind kindOfClass(std::wstring_view className);
// Client area insets of a window's frame (left, top, right, bottom).
RECT frameInsets(std::uint32_t style, std::uint32_t exStyle);
// Screen rectangle of a window (lock held).
RECT screenRectLocked(const Window& w);
// Origin of the window's client area on the screen (lock held).
POINT clientOriginLocked(const Window& w);
void markDirtyLocked(Window& w, bool erase);
// Sends a WM_NOTIFY from a control to its parent.
LRESULT notifyParent(HWND control, int code, NMHDR* header);
// Sends a WM_COMMAND from a control to its parent.
void commandParent(HWND control, int code);
// Where a message box or dialog is logged: one line on standard error.
void uiLog(const std::wstring& line);
// The dump of the window tree when MIREL_UI=dump, on a queue going idle after a change.
void dumpIfAsked(Queue& q);

}  // namespace plat::ui::detail
