/*
 * Keeps the window model in memory: a table of windows, a table of registered classes and one
 * queue for each thread that needs one. Work reaches a thread through its Queue, and fetch() takes
 * it out in a fixed order: sent calls, posted messages, input, quit, paints, timers. pumpMessage()
 * then offers a message to the hooks, to the dialog handling and last to the window procedure. The
 * shared tables and queues are guarded by the one lock mu(): functions ending in Locked expect it
 * held, and window procedures run with it released. A window belongs to the thread that created
 * it, so a send from another thread is queued there and the sender waits, serving its own calls
 * meanwhile.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <utility>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/ui/model.h"

namespace plat::ui {

namespace {
// The least real time between two firings of one timer (see Timer::notBefore).
constexpr std::chrono::milliseconds kTimerRealFloor{2};
}  // namespace

using namespace detail;

namespace {

// The table is on the heap and is not freed here, so it still exists when a thread's ThreadExit
// runs late in the life of the process. The next two tables are kept the same way.
std::unordered_map<std::uintptr_t, WindowPtr>& windows() {
    static auto* t = new std::unordered_map<std::uintptr_t, WindowPtr>;
    return *t;
}
// Ordered by thread number, so loops over the queues, as in findWindow(), visit the threads in the
// order they got their numbers.
std::map<std::uint32_t, std::shared_ptr<Queue>>& queues() {
    static auto* t = new std::map<std::uint32_t, std::shared_ptr<Queue>>;
    return *t;
}
// The transparent std::less<> lets find() take a string view without building a std::wstring
// first.
std::map<std::wstring, WindowClass, std::less<>>& classes() {
    static auto* t = new std::map<std::wstring, WindowClass, std::less<>>;
    return *t;
}

// Numbers start at 1, which leaves 0 free to mean "none yet" in t_thread and "no such window" in
// getThreadOf().
std::atomic<std::uint32_t> g_nextThread{1};
thread_local std::uint32_t t_thread = 0;
// Null until the thread first goes through currentQueueLocked(). Getters such as getFocus() read
// it directly, so merely asking does not give a thread a queue.
thread_local std::shared_ptr<Queue> t_queue;

// Atomic because isKeyDown() reads it without mu(). An entry changes when fetch() removes the key
// event, not when the event is queued, so the state agrees with the messages already taken.
std::array<std::atomic<bool>, 256> g_keys{};
// Moves when fetch() removes a mouse event; a move that is still queued does not show here.
POINT g_cursorPos{};
HCURSOR g_cursor = nullptr;
std::uintptr_t g_tracking = 0;  // the window that asked to hear when the mouse leaves it

// Ends the model's part of a thread that goes away: its windows disappear without messages (no
// procedure may run on a thread that is ending) and sends waiting on them fail with 1400.
struct ThreadExit {
    ~ThreadExit() {
        Lock lock(mu());
        std::shared_ptr<Queue> q = t_queue;
        if (!q) return;
        // trySendMessage(), postThreadMessage() and invokeOnThread() test this under the lock, so
        // from here on they add nothing to a queue that no thread will serve.
        q->alive = false;
        for (auto it = windows().begin(); it != windows().end();) {
            if (it->second->queue == q) {
                // A WindowPtr held elsewhere outlives the erase below, so the flag marks the
                // object itself as gone too.
                it->second->destroyed = true;
                it = windows().erase(it);
            } else {
                ++it;
            }
        }
        // A waiting sender loops on done and then looks at failed, so both are set before it is
        // woken. Calls without a waiter, from sendNotifyMessage() or invokeOnThread(), are dropped
        // without being run.
        for (auto& c : q->calls) {
            c->done = true;
            c->failed = true;
            if (c->waiter) c->waiter->cv.notify_all();
        }
        q->calls.clear();
        queues().erase(q->thread);
        changed();
    }
};

// Ends the sends still queued for a window that is being destroyed, whichever queue they are in,
// so that their senders wake with kErrInvalidWindowHandle. A call already taken out of its queue
// is running and is not touched.
void failCallsForLocked(std::uintptr_t id) {
    for (auto& [thread, q] : queues()) {
        for (auto it = q->calls.begin(); it != q->calls.end();) {
            if (num((*it)->target) == id) {
                (*it)->done = true;
                (*it)->failed = true;
                if ((*it)->waiter) (*it)->waiter->cv.notify_all();
                it = q->calls.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// A window counts as visible only if its ancestors are visible too: a shown edit on a hidden page
// is not. A parent that can no longer be found makes the answer false.
bool visibleLocked(const Window& w) {
    const Window* cur = &w;
    while (cur) {
        if (!(cur->style & WS_VISIBLE)) return false;
        if (!cur->parent) return true;
        WindowPtr p = windowLocked(cur->parent);
        // The raw pointer stays valid after p goes out of scope because the table also holds the
        // window, and mu() keeps others from erasing it.
        cur = p.get();
        if (!cur) return false;
    }
    return true;
}

// Looks at the window's own flag only; enabledChainLocked() also asks the ancestors.
bool enabledLocked(const Window& w) { return !(w.style & WS_DISABLED); }

// Whether the window and every ancestor takes input.
bool enabledChainLocked(const Window& w) {
    const Window* cur = &w;
    while (cur) {
        if (cur->style & WS_DISABLED) return false;
        if (!cur->parent) return true;
        WindowPtr p = windowLocked(cur->parent);
        cur = p.get();
    }
    // A parent that cannot be found ends the walk as enabled, unlike in visibleLocked().
    return true;
}

// The fields of the insets are thicknesses, not coordinates. A window of 200 x 100 with insets of
// 3 left, right and bottom and 22 on top has a client area of 194 x 75. A window smaller than its
// frame gets 0 instead of a negative size.
RECT clientRectLocked(const Window& w) {
    RECT in = frameInsets(w.style, w.exStyle);
    int cx = std::max(0, w.rect.width() - in.left - in.right);
    int cy = std::max(0, w.rect.height() - in.top - in.bottom);
    return RECT{0, 0, cx, cy};
}

// Follows parents but not owners, so an owned dialog is its own root. Gives 0 for an unknown
// window.
std::uintptr_t rootLocked(std::uintptr_t id) {
    WindowPtr w = windowLocked(id);
    while (w && w->parent) {
        WindowPtr p = windowLocked(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->id : 0;
}

// A child is listed in its parent's children, any other window in its queue's topLevels; this
// takes it out of the list that applies.
void removeFromParentLocked(Window& w) {
    if (w.parent) {
        if (WindowPtr p = windowLocked(w.parent)) std::erase(p->children, w.id);
    } else if (w.queue) {
        std::erase(w.queue->topLevels, w.id);
    }
}

// Lists a window before its children. destroyWindow() relies on this order, going forwards for one
// message and backwards for the other.
void collectSubtreeLocked(std::uintptr_t id, std::vector<std::uintptr_t>& out) {
    WindowPtr w = windowLocked(id);
    if (!w) return;
    out.push_back(id);
    for (auto c : w->children) collectSubtreeLocked(c, out);
}

// Calls the window's procedure on this thread.
LRESULT callDirect(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // The shared copy keeps the procedure alive while it runs, even if setWindowProc() replaces it
    // meanwhile. The lock is dropped before the call so that the procedure can use the functions
    // of this module.
    std::shared_ptr<const WndProc> proc;
    {
        Lock lock(mu());
        WindowPtr win = windowLocked(hwnd);
        if (!win) return 0;
        proc = win->proc;
    }
    return proc && *proc ? (*proc)(hwnd, msg, w, l) : defWindowProc(hwnd, msg, w, l);
}

// Takes and returns the lock held but runs the function without it. The caller must have removed
// the call from the queue first, or a fetch nested inside the function would run it again. done is
// set under the lock, so a sender cannot miss the wake-up between testing it and going to sleep.
// handlingSent is a counter because such calls nest.
void runCallLocked(Lock& lock, Queue& q, const std::shared_ptr<Call>& c) {
    ++q.handlingSent;
    lock.unlock();
    c->fn();
    lock.lock();
    --q.handlingSent;
    c->done = true;
    if (c->waiter) c->waiter->cv.notify_all();
}

// Labels without SS_NOTIFY and group boxes do not take the mouse, so a click on them goes to a
// sibling behind them or to the parent.
bool transparentToClicks(const Window& w) {
    if (w.exStyle & WS_EX_TRANSPARENT) return true;
    if (w.kind == Kind::Static) return !(w.style & SS_NOTIFY);
    if (w.kind == Kind::Button) return (w.style & BS_TYPEMASK) == BS_GROUPBOX;
    return false;
}

// The region is relative to the window's outer corner, frame included. For a window at (100, 50),
// the screen point (110, 70) is tested as (10, 20).
bool pointInWindowLocked(const Window& w, POINT screen) {
    RECT sr = screenRectLocked(w);
    if (!sr.contains(screen)) return false;
    if (!w.hasRegion) return true;
    POINT local{screen.x - sr.left, screen.y - sr.top};
    return std::any_of(w.region.begin(), w.region.end(),
                       [&](const RECT& r) { return r.contains(local); });
}

// Children are listed front first, so the first one hit wins. One that lets clicks through is
// still searched for children of its own before it is passed over. Disabled children are not
// skipped; resolveInputLocked() drops the event for them. The result 0 means that the point
// belongs to w itself.
std::uintptr_t childAtLocked(const Window& w, POINT screen) {
    for (auto cid : w.children) {
        WindowPtr c = windowLocked(cid);
        if (!c || !(c->style & WS_VISIBLE) || !pointInWindowLocked(*c, screen)) continue;
        std::uintptr_t deeper = childAtLocked(*c, screen);
        if (deeper) return deeper;
        if (transparentToClicks(*c)) continue;
        return cid;
    }
    return 0;
}

// The first visible top-level window containing the point ends the search, so nothing behind it
// can be hit. The window itself is the answer when none of its children takes the point.
std::uintptr_t windowFromPointLocked(const Queue& q, POINT screen) {
    for (auto tid : q.topLevels) {
        WindowPtr t = windowLocked(tid);
        if (!t || !(t->style & WS_VISIBLE) || !pointInWindowLocked(*t, screen)) continue;
        std::uintptr_t child = childAtLocked(*t, screen);
        return child ? child : tid;
    }
    return 0;
}

void setLastLocked(Queue& q, const MSG& m) { q.last = m; }

// Turns a queued input event into a message; false when nobody is there to take it.
bool resolveInputLocked(Queue& q, const InputEvent& e, MSG& m) {
    m = MSG();
    m.message = e.message;
    m.wParam = e.wParam;
    m.time = tickMs();
    // Depends on the mouse messages having consecutive numbers; a message outside this range takes
    // the keyboard route below.
    if (e.message >= WM_MOUSEMOVE && e.message <= WM_RBUTTONUP) {
        m.pt = e.screen;
        std::uintptr_t target = 0;
        // A window with the capture gets the mouse wherever the pointer is. The capture is ignored
        // once its window is gone.
        if (q.capture && windowLocked(q.capture)) target = q.capture;
        if (!target) target = windowFromPointLocked(q, e.screen);
        WindowPtr w = windowLocked(target);
        // Input for a disabled window, or one with a disabled ancestor, is dropped and not passed
        // on to the window behind it.
        if (!w || !enabledChainLocked(*w)) return false;
        POINT o = clientOriginLocked(*w);
        m.hwnd = handle<HWND>(target);
        // Client coordinates can be negative under capture: with the client origin at (100, 50),
        // the screen point (90, 60) becomes (-10, 10).
        m.lParam = makeLParam(e.screen.x - o.x, e.screen.y - o.y);
        return true;
    }
    m.pt = g_cursorPos;
    m.lParam = e.lParam;
    // Without a living focus window, keys go to the active window. The capture plays no part here.
    std::uintptr_t target = q.focus && windowLocked(q.focus) ? q.focus : q.active;
    WindowPtr w = windowLocked(target);
    if (!w || !enabledChainLocked(*w)) return false;
    m.hwnd = handle<HWND>(target);
    return true;
}

// One step of fetching: 1 a message, 0 WM_QUIT, -1 nothing (without blocking) or time-out.
int fetch(MSG& m, bool remove, bool block, std::optional<std::uint64_t> deadline) {
    Lock lock(mu());
    std::shared_ptr<Queue> q = currentQueueLocked();
    // Each step that handles something without producing a message, or that lets go of the lock,
    // starts the loop over. Work of a higher rank that arrived in the meantime is therefore taken
    // first.
    for (;;) {
        // Sent calls run here even for a peek and do not end the fetch, so a procedure can run
        // inside getMessage() before it returns anything.
        if (!q->calls.empty()) {
            auto c = q->calls.front();
            // Taken out before it runs, since the call may itself fetch from this queue.
            q->calls.pop_front();
            runCallLocked(lock, *q, c);
            continue;
        }
        if (!q->posted.empty()) {
            MSG x = q->posted.front();
            // A WM_QUIT posted without a window becomes the quit flag, so it is reported only
            // after the remaining posted messages and input. This happens on a peek too.
            if (x.message == WM_QUIT && !x.hwnd) {
                q->posted.pop_front();
                q->quit = true;
                q->quitCode = int(x.wParam);
                continue;
            }
            // The window was destroyed after the message was posted, so nobody is left to take it.
            if (x.hwnd && !windowLocked(x.hwnd)) {
                q->posted.pop_front();
                continue;
            }
            if (remove) {
                q->posted.pop_front();
                setLastLocked(*q, x);
            }
            m = x;
            return 1;
        }
        if (!q->input.empty()) {
            InputEvent e = q->input.front();
            MSG x;
            // The target is worked out now and not when the event was queued, so input queued
            // before a change of focus or capture goes to the window that has it at this moment.
            bool ok = resolveInputLocked(*q, e, x);
            if (!ok) {
                q->input.pop_front();
                continue;
            }
            // A peek returns before the key state, the cursor position and the leave request
            // change; those follow the actual removal of the event.
            if (!remove) {
                m = x;
                return 1;
            }
            q->input.pop_front();
            if (e.message == WM_KEYDOWN || e.message == WM_SYSKEYDOWN)
                g_keys[std::size_t(e.wParam & 0xFF)] = true;
            if (e.message == WM_KEYUP || e.message == WM_SYSKEYUP)
                g_keys[std::size_t(e.wParam & 0xFF)] = false;
            if (x.message >= WM_MOUSEMOVE && x.message <= WM_RBUTTONUP) {
                g_cursorPos = x.pt;
                // The mouse message goes to another window, so the tracking window is told that
                // the pointer left. The request is used up by this, and the window must call
                // trackMouseLeave() again to hear of the next time.
                if (g_tracking && g_tracking != num(x.hwnd)) {
                    MSG leave;
                    leave.hwnd = handle<HWND>(g_tracking);
                    leave.message = WM_MOUSELEAVE;
                    leave.time = tickMs();
                    g_tracking = 0;
                    if (WindowPtr tw = windowLocked(leave.hwnd)) tw->queue->posted.push_back(leave);
                }
                // The window (or its parent) sets the cursor before the mouse message arrives.
                lock.unlock();
                sendMessage(x.hwnd, WM_SETCURSOR, WPARAM(x.hwnd),
                            makeLParam(int(HTCLIENT), int(x.message)));
                // The event is already out of the queue and x is a local copy, so changes made
                // during the send do not alter it. If its window was destroyed meanwhile,
                // callDirect() later just gives 0.
                lock.lock();
            }
            setLastLocked(*q, x);
            m = x;
            return 1;
        }
        // Ranks below posted messages and input but above paints and timers. Removing it clears
        // the flag, so a nested loop has to post it again for the outer one, as runModalLoop()
        // does.
        if (q->quit) {
            if (remove) q->quit = false;
            m = MSG();
            m.message = WM_QUIT;
            m.wParam = WPARAM(q->quitCode);
            return 0;
        }
        // dirty holds each window once, so several invalidations before a fetch lead to one
        // WM_PAINT.
        while (!q->dirty.empty()) {
            std::uintptr_t id = *q->dirty.begin();
            WindowPtr w = windowLocked(id);
            if (!w || !visibleLocked(*w)) {
                // A hidden window loses its mark here; showWindow() marks it again when it
                // appears.
                q->dirty.erase(q->dirty.begin());
                continue;
            }
            // The mark goes before the message is handled, so a procedure that ignores WM_PAINT is
            // not sent it over and over.
            if (remove) q->dirty.erase(q->dirty.begin());
            m = MSG();
            m.hwnd = handle<HWND>(id);
            m.message = WM_PAINT;
            m.time = tickMs();
            return 1;
        }
        if (!q->timers.empty()) {
            std::uint64_t now = tickMs();
            const auto realNow = std::chrono::steady_clock::now();
            Timer* due = nullptr;
            // A timer must be due by tickMs() and also past its real-time floor. Among those the
            // earliest due goes first: with due times 100 and 90 at time 120, the one due at 90 is
            // taken.
            for (auto& t : q->timers)
                if (t.due <= now && t.notBefore <= realNow && (!due || t.due < due->due)) due = &t;
            if (due) {
                m = MSG();
                m.hwnd = handle<HWND>(due->window);
                m.message = WM_TIMER;
                m.wParam = due->id;
                m.time = now;
                m.pt = g_cursorPos;  // where the pointer is, as for every other message
                if (remove) {
                    // The next time counts from now and not from the old due time, so missed
                    // periods are not made up: a 10 ms timer due at 100 but fetched at 135 is next
                    // due at 145.
                    due->due = now + due->elapse;
                    due->notBefore = realNow + kTimerRealFloor;
                    setLastLocked(*q, m);
                }
                return 1;
            }
        }
        if (q->focusDisabled && remove) {
            // Nothing is left to do and the focus is still on no window: the dialog manager
            // gives it to the tab stop after the control that was disabled with it.
            const std::uintptr_t control = std::exchange(q->focusDisabled, 0);
            // focusDisabled was cleared before the lock is released, so the move is tried once for
            // each time it was set, and the loop does not spin when no tab stop can be found.
            if (!q->focus) {
                lock.unlock();
                focusAfterDisabled(handle<HWND>(control));
                lock.lock();
                continue;
            }
        }
        if (!block) return -1;
        std::uint64_t now = tickMs();
        // The deadline is looked at only when nothing is ready, so a time-out of 0 still delivers
        // a message that is already waiting.
        if (deadline && now >= *deadline) return -1;
        // The dump comes before the thread goes to sleep. The lock is free during it and work may
        // arrive, so the queue is examined from the top again.
        if (q->dumpedVersion != modelVersion()) {
            lock.unlock();
            dumpIfAsked(*q);
            lock.lock();
            continue;
        }
        // The real time to wait: until the deadline or the first timer due, whichever comes
        // first (a timer also waits out its real-time floor).
        const auto realNow = std::chrono::steady_clock::now();
        // Turns a due time on the tickMs() clock into real time to wait, 0 if it has passed. The
        // cap of 3600000 ms keeps the value within 32 bits; a longer wait just wakes early, finds
        // nothing and sleeps again.
        auto realWait = [&](std::uint64_t simDue) {
            std::uint64_t sim = simDue > now ? simDue - now : 0;
            return std::chrono::milliseconds(
                scaledMs(std::uint32_t(std::min<std::uint64_t>(sim, 3600000))));
        };
        std::optional<std::chrono::milliseconds> real;
        if (deadline) real = realWait(*deadline);
        // Keeps the shortest wait: timers needing 40 and 15 ms give 15. With neither a deadline
        // nor a timer, real stays empty and the wait has no limit.
        for (const auto& t : q->timers) {
            // The floor is rounded up so that the thread does not wake a fraction of a millisecond
            // before notBefore, when the timer could not fire yet.
            auto w = std::max(realWait(t.due),
                              std::chrono::ceil<std::chrono::milliseconds>(t.notBefore - realNow));
            if (!real || w < *real) real = w;
        }
        // isThreadIdle() reads these two flags: waiting says that the thread found nothing to do,
        // poked that it has been woken from outside but has not looked at its queue yet.
        q->waiting = true;
        q->poked = false;
        if (real) {
            // A wait that ends early does no harm, because the loop examines the whole queue
            // again. The least wait of 1 ms keeps it from turning into a busy loop.
            q->cv.wait_for(lock, std::max(*real, std::chrono::milliseconds(1)));
        } else {
            q->cv.wait(lock);
        }
        q->waiting = false;
        q->poked = false;
    }
}

void notifyLocked(Queue& q) { q.cv.notify_all(); }

// Puts a top-level window in front even if it is already active, and sends WM_ACTIVATE only when
// the active window changes. The lock is released during the sends, so a caller must not rely on
// state it read before. Child windows are ignored.
void activateLocked(Lock& lock, std::uintptr_t id) {
    WindowPtr w = windowLocked(id);
    if (!w || w->parent) return;
    Queue& q = *w->queue;
    auto& tl = q.topLevels;
    std::erase(tl, id);
    tl.insert(tl.begin(), id);
    std::uintptr_t old = q.active;
    if (old == id) return;
    // Set before the messages go out, so a handler on that thread that calls getActiveWindow()
    // already gets the new window.
    q.active = id;
    changed();
    lock.unlock();
    if (old) sendMessage(handle<HWND>(old), WM_ACTIVATE, 0, LPARAM(id));
    sendMessage(handle<HWND>(id), WM_ACTIVATE, 1, LPARAM(old));
    lock.lock();
}

WindowPtr aliveChecked(HWND hwnd) {
    Lock lock(mu());
    return windowLocked(hwnd);
}

}  // namespace

// ---- internals shared with the other sources ---------------------------------------------------

namespace detail {

// Gives the calling thread its queue on first use and enters it in queues(). Code that must not
// create one reads t_queue instead.
std::shared_ptr<Queue> currentQueueLocked() {
    if (!t_queue) {
        // Being thread_local inside this branch, the guard exists only on threads that got a
        // queue, and its destructor runs when such a thread ends.
        thread_local ThreadExit exitGuard;
        (void)exitGuard;
        t_queue = std::make_shared<Queue>();
        t_queue->thread = currentThreadId();
        queues()[t_queue->thread] = t_queue;
    }
    return t_queue;
}

// Null for a thread that has no queue yet and for one that has ended, since ThreadExit removes the
// entry.
std::shared_ptr<Queue> queueOfLocked(std::uint32_t thread) {
    auto it = queues().find(thread);
    return it == queues().end() ? nullptr : it->second;
}

// Lookups by handle go through here: 0, an unknown id and a destroyed window all give null, so one
// test is enough for the caller. The returned pointer keeps the object alive but does not keep it
// in the table once the lock is released.
WindowPtr windowLocked(std::uintptr_t id) {
    if (!id) return nullptr;
    auto it = windows().find(id);
    if (it == windows().end() || it->second->destroyed) return nullptr;
    return it->second;
}

WindowPtr windowLocked(HWND hwnd) { return windowLocked(num(hwnd)); }

// fn runs while the table is being walked, so it must not create or destroy windows.
void forEachWindowLocked(const std::function<void(Window&)>& fn) {
    for (auto& [id, w] : windows())
        if (!w->destroyed) fn(*w);
}

// Names are compared with iequals(). Generic means "not built in", which is what registerClass()
// and createWindow() test for.
Kind kindOfClass(std::wstring_view cls) {
    static const std::pair<const wchar_t*, Kind> kinds[] = {
        {kButtonClass, Kind::Button},
        {kStaticClass, Kind::Static},
        {kEditClass, Kind::Edit},
        {kComboBoxClass, Kind::ComboBox},
        {kListViewClass, Kind::ListView},
        {kTreeViewClass, Kind::TreeView},
        {kProgressClass, Kind::Progress},
        {kTooltipClass, Kind::Tooltip},
        {kWebViewClass, Kind::WebView},
        {kDialogClass, Kind::Dialog},
        // Rich edits are edits here: the pages use them for read-only text only.
        {L"RICHEDIT", Kind::Edit},
        {L"RichEdit20A", Kind::Edit},
        {L"RichEdit20W", Kind::Edit},
    };
    for (const auto& [name, kind] : kinds)
        if (iequals(cls, name)) return kind;
    return Kind::Generic;
}

// Gives the thickness of the frame on each side, in the fields of a RECT. One basic frame is
// chosen, the sizing frame before the dialog frame before the plain border, and the edge styles
// add to it. If the dialog frame were 3, the client edge 2 and the caption 19, a captioned window
// with a client edge would get 5 on three sides and 24 on top.
RECT frameInsets(std::uint32_t style, std::uint32_t exStyle) {
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = getSystemMetrics(SM_CXFRAME);
    else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) ||
             (exStyle & WS_EX_DLGMODALFRAME))
        edge = getSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER)
        edge = getSystemMetrics(SM_CXBORDER);
    if (exStyle & WS_EX_CLIENTEDGE) edge += getSystemMetrics(SM_CXEDGE);
    if (exStyle & WS_EX_STATICEDGE) edge += 1;
    int top = edge;
    // WS_CAPTION consists of more than one bit and shares one with WS_BORDER, so the whole mask is
    // compared; a plain test for non-zero would give bordered windows a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) top += getSystemMetrics(SM_CYCAPTION);
    return RECT{edge, top, edge, edge};
}

// A child's rect is relative to its parent's client area, so this and clientOriginLocked() call
// each other up to the top-level window. With the parent at (100, 50) and insets of 3 left and 22
// top, a child at (10, 10) lies at (113, 82) on the screen.
RECT screenRectLocked(const Window& w) {
    if (!w.parent) return w.rect;
    WindowPtr p = windowLocked(w.parent);
    if (!p) return w.rect;
    POINT o = clientOriginLocked(*p);
    return offsetRect(w.rect, o.x, o.y);
}

POINT clientOriginLocked(const Window& w) {
    RECT s = screenRectLocked(w);
    RECT in = frameInsets(w.style, w.exStyle);
    return POINT{s.left + in.left, s.top + in.top};
}

void markDirtyLocked(Window& w, bool erase) {
    // A request to erase is kept until beginPaint() or validateRect() clears it; a later
    // invalidation without erasing does not cancel it.
    w.needsErase = w.needsErase || erase;
    if (w.queue) {
        w.queue->dirty.insert(w.id);
        notifyLocked(*w.queue);
    }
    changed();
}

// The header may live on the caller's stack, because the send returns only after the parent has
// handled it. The parent is found with getParent(), so for a control without one the owner is
// told.
LRESULT notifyParent(HWND control, int code, NMHDR* header) {
    HWND parent = getParent(control);
    if (!parent) return 0;
    header->hwndFrom = control;
    header->idFrom = std::uintptr_t(getDlgCtrlID(control));
    header->code = code;
    return sendMessage(parent, WM_NOTIFY, WPARAM(header->idFrom), LPARAM(header));
}

// The parent finds the control's id in the low word of wParam, the code in the high word and the
// control's handle in lParam.
void commandParent(HWND control, int code) {
    HWND parent = getParent(control);
    if (!parent) return;
    sendMessage(parent, WM_COMMAND, makeWParam(getDlgCtrlID(control), code), LPARAM(control));
}

}  // namespace detail

// ---- classes and windows -----------------------------------------------------------------------

std::uint32_t registerClass(const WindowClass& cls) {
    Lock lock(mu());
    // Names of built-in controls are refused too, because createWindow() asks kindOfClass() first
    // and would never reach a registered class of that name. Registered names are compared
    // exactly, letter case included.
    if (classes().count(cls.name) || kindOfClass(cls.name) != Kind::Generic)
        return kErrAlreadyExists;
    classes().emplace(cls.name, cls);
    return kOk;
}

// These are the model's own numbers, given out on first request; queues() is keyed by them, so the
// system's thread ids do not fit here.
std::uint32_t currentThreadId() {
    if (!t_thread) t_thread = g_nextThread.fetch_add(1);
    return t_thread;
}

HWND createWindow(const CreateParams& params) {
    // The window is entered in the tables under the lock before WM_CREATE is sent without it, so
    // the procedure can already use its handle. The early returns come before the window is put in
    // any list, so they leave nothing to undo.
    HWND hwnd = nullptr;
    {
        Lock lock(mu());
        auto w = std::make_shared<Window>();
        w->kind = kindOfClass(params.className);
        if (w->kind == Kind::Generic) {
            auto it = classes().find(params.className);
            if (it == classes().end()) return nullptr;
            w->proc = std::make_shared<const WndProc>(it->second.proc);
            w->cursor = it->second.cursor;
            w->background = it->second.background;
        } else {
            w->proc = std::make_shared<const WndProc>(&classWindowProc);
        }
        // A procedure given by the caller replaces the class's own, for built-in controls as well.
        if (params.proc) w->proc = std::make_shared<const WndProc>(params.proc);
        w->className = params.className;
        w->id = newHandle();
        w->queue = currentQueueLocked();
        w->text = params.text;
        w->style = params.style;
        w->exStyle = params.exStyle;
        w->rect = params.rect;
        w->ctrlId = params.id;
        if (params.style & WS_CHILD) {
            WindowPtr parent = windowLocked(params.parent);
            if (!parent) return nullptr;
            w->parent = parent->id;
            parent->children.push_back(w->id);  // new children go to the bottom of the Z order
        } else {
            // The owner is the root of the window passed as parent, so passing a control makes its
            // top-level window the owner.
            w->owner = rootLocked(num(params.parent));
            // A new top-level window starts in front of the others of its thread but is not made
            // active here.
            w->queue->topLevels.insert(w->queue->topLevels.begin(), w->id);
        }
        windows().emplace(w->id, w);
        hwnd = handle<HWND>(w->id);
        if (w->style & WS_VISIBLE) markDirtyLocked(*w, true);
        changed();
    }
    // An answer of -1 refuses the creation: the window is taken down in the usual way, with its
    // destroy messages, and the caller gets null.
    if (sendMessage(hwnd, WM_CREATE, 0, params.createParam) == -1) {
        destroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

std::uint32_t destroyWindow(HWND hwnd) {
    std::vector<std::uintptr_t> subtree;
    std::vector<std::uintptr_t> owned;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return kErrInvalidWindowHandle;
        // Only the thread that owns the window may destroy it, so its procedure gets the messages
        // below by direct calls.
        if (w->queue != currentQueueLocked()) return kErrWindowOfOtherThread;
        if (w->destroying) return kOk;
        // Set before any message goes out, so a handler that calls destroyWindow() for the same
        // window returns at once instead of starting again.
        w->destroying = true;
        // Only a root can be an owner (see createWindow()), so children need no such search. The
        // ids are collected first because destroying the owned windows changes the table being
        // walked.
        if (!w->parent)
            for (auto& [id, other] : windows())
                if (other->owner == w->id && !other->destroying) owned.push_back(id);
    }
    for (auto id : owned) destroyWindow(handle<HWND>(id));
    {
        Lock lock(mu());
        // Collected only now, since the handlers that ran for the owned windows may have added or
        // removed children.
        collectSubtreeLocked(num(hwnd), subtree);
    }
    // WM_DESTROY goes to the window before its children.
    for (auto id : subtree) sendMessage(handle<HWND>(id), WM_DESTROY, 0, 0);
    // Backwards, so children come before their parents. For A with children B and C, and D inside
    // B, WM_DESTROY goes to A, B, D, C and WM_NCDESTROY to C, D, B, A.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it)
        sendMessage(handle<HWND>(*it), WM_NCDESTROY, 0, 0);
    std::uintptr_t activateNext = 0;
    {
        Lock lock(mu());
        // Looked up again because the handlers ran without the lock and may have changed the
        // model.
        WindowPtr w = windowLocked(hwnd);
        if (!w) return kOk;
        Queue& q = *w->queue;
        removeFromParentLocked(*w);
        bool wasActive = false;
        for (auto id : subtree) {
            WindowPtr x = windowLocked(id);
            if (!x) continue;
            // From here on the id must not remain in any state that is used later: the dirty set,
            // timers, focus, capture, activation and mouse tracking are all cleared of it, and
            // senders still waiting are released.
            x->destroyed = true;
            windows().erase(id);
            q.dirty.erase(id);
            std::erase_if(q.timers, [&](const Timer& t) { return t.window == id; });
            if (q.focus == id) q.focus = 0;
            if (q.capture == id) q.capture = 0;
            if (q.active == id) {
                q.active = 0;
                wasActive = true;
            }
            if (g_tracking == id) g_tracking = 0;
            failCallsForLocked(id);
        }
        // w is out of the table, but this pointer still holds it, so its parent and owner can be
        // read.
        if (w->parent) {
            if (WindowPtr p = windowLocked(w->parent)) markDirtyLocked(*p, true);
        } else if (wasActive) {
            // An enabled owner becomes active, otherwise the frontmost window of the thread that
            // is visible and enabled. A modal dialog's owner therefore has to be enabled before
            // the dialog is destroyed, or another window may come to the front.
            WindowPtr owner = windowLocked(w->owner);
            if (owner && enabledLocked(*owner))
                activateNext = owner->id;
            else
                for (auto id : q.topLevels) {
                    WindowPtr t = windowLocked(id);
                    if (t && visibleLocked(*t) && enabledLocked(*t)) {
                        activateNext = id;
                        break;
                    }
                }
        }
        changed();
    }
    // Done after the lock is released, since activation sends messages.
    if (activateNext) setActiveWindow(handle<HWND>(activateNext));
    return kOk;
}

bool isWindow(HWND hwnd) { return aliveChecked(hwnd) != nullptr; }

WndProc getWindowProc(HWND hwnd) {
    return readWindow(hwnd, WndProc(),
                      [](const Window& w) { return w.proc ? *w.proc : WndProc(); });
}

// Hands back the former procedure so that a subclass can pass messages on to it with
// callWindowProc(). The result is empty for an unknown window.
WndProc setWindowProc(HWND hwnd, WndProc proc) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return {};
    WndProc old = w->proc ? *w->proc : WndProc();
    w->proc = std::make_shared<const WndProc>(std::move(proc));
    return old;
}

// An empty procedure falls back to defWindowProc(), not to the procedure of the window's class.
LRESULT callWindowProc(const WndProc& proc, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    return proc ? proc(hwnd, msg, w, l) : defWindowProc(hwnd, msg, w, l);
}

// This is what createWindow() gives to built-in classes. The kind stored in the window chooses the
// handling, so a subclass that passes messages on to it keeps the control's behaviour.
LRESULT classWindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Kind kind;
    {
        Lock lock(mu());
        WindowPtr win = windowLocked(hwnd);
        if (!win) return 0;
        kind = win->kind;
    }
    return controlProc(kind, hwnd, msg, w, l);
}

// An empty hook removes the present one. The shared pointer lets preTranslateMessage() finish with
// a hook that is replaced while it runs.
void setPreTranslate(HWND hwnd, PreTranslate hook) {
    Lock lock(mu());
    if (WindowPtr w = windowLocked(hwnd))
        w->preTranslate = hook ? std::make_shared<const PreTranslate>(std::move(hook)) : nullptr;
}

std::intptr_t getUserData(HWND hwnd) {
    return readWindow(hwnd, std::intptr_t(0), [](const Window& w) { return w.userData; });
}

void setUserData(HWND hwnd, std::intptr_t value) {
    Lock lock(mu());
    if (WindowPtr w = windowLocked(hwnd)) w->userData = value;
}

LRESULT defWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SETTEXT: {
            Lock lock(mu());
            WindowPtr w = windowLocked(hwnd);
            if (!w) return 0;
            const wchar_t* text = reinterpret_cast<const wchar_t*>(lParam);
            // A null pointer stands for empty text. The 1 returned below is what setWindowText()
            // takes as success.
            w->text = text ? text : L"";
            markDirtyLocked(*w, true);
            return 1;
        }
        case WM_GETTEXT: {
            Lock lock(mu());
            WindowPtr w = windowLocked(hwnd);
            auto* buf = reinterpret_cast<wchar_t*>(lParam);
            if (!w || !buf || wParam == 0) return 0;
            // wParam is the size of the buffer in characters, terminator included: for a text of 5
            // and a size of 4, 3 characters are copied and 3 is returned. The size 0 was turned
            // away above, so the subtraction cannot wrap.
            std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
            std::copy_n(w->text.data(), n, buf);
            buf[n] = L'\0';
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH:
            return readWindow(hwnd, LRESULT(0), [](const Window& w) { return w.text.size(); });
        case WM_SETFONT: {
            Lock lock(mu());
            WindowPtr w = windowLocked(hwnd);
            if (!w) return 0;
            w->font = handle<HFONT>(std::uintptr_t(wParam));
            // The low word of lParam is the redraw flag, as setFont() packs it.
            if (loWord(std::uintptr_t(lParam))) markDirtyLocked(*w, true);
            changed();
            return 0;
        }
        case WM_GETFONT:
            return readWindow(hwnd, LRESULT(0), [](const Window& w) { return num(w.font); });
        case WM_CLOSE:
            destroyWindow(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are used by the system itself, so they are
            // masked off. Nothing happens while enableMenuItem() has the close item greyed or
            // disabled.
            if ((wParam & 0xFFF0) == SC_CLOSE &&
                readWindow(hwnd, UINT(0), [](const Window& w) { return w.closeMenuState; }) == 0)
                sendMessage(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // Even without drawing, the pair erases the background if that is due, clears the
            // dirty mark and leaves the window with a fresh display list.
            beginPaint(hwnd, ps);
            endPaint(hwnd, ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush =
                readWindow(hwnd, HBRUSH(nullptr), [](const Window& w) { return w.background; });
            // The 0 tells beginPaint() that nothing was erased, and it passes that on in ps.erase.
            if (!brush) return 0;
            RECT r;
            getClientRect(hwnd, r);
            fillRect(reinterpret_cast<HDC>(wParam), r, brush);
            return 1;
        }
        case WM_SETCURSOR: {
            HWND parent = getParent(hwnd);
            // The parent is asked first, and an answer other than 0 settles the cursor. A parent
            // that uses this default sets its own cursor and answers 0, so the window under the
            // mouse sets its cursor last and wins. Popups do not ask, because getParent() may give
            // their owner.
            if (parent && !(getStyle(hwnd) & WS_POPUP) &&
                sendMessage(parent, WM_SETCURSOR, wParam, lParam))
                return 1;
            HCURSOR c =
                readWindow(hwnd, HCURSOR(nullptr), [](const Window& w) { return w.cursor; });
            setCursor(c ? c : loadStockCursor(IDC_ARROW));
            return 0;
        }
        case WM_NCHITTEST:
            return HTCLIENT;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            // Edits and lists get the window colours, the other kinds the button face. The text
            // colours go into the device context and the brush for the background is the return
            // value.
            bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
            setTextColor(dc, getSysColor(COLOR_WINDOWTEXT));
            setBkColor(dc, getSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
            return LRESULT(num(getSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE)));
        }
        default:
            return 0;
    }
}

// ---- structure and properties ------------------------------------------------------------------

HWND getParent(HWND hwnd) {
    // A window without a parent yields its owner, so a result that is not null does not prove that
    // hwnd is a child.
    return readWindow(hwnd, HWND(nullptr),
                      [](const Window& w) { return handle<HWND>(w.parent ? w.parent : w.owner); });
}

HWND getOwner(HWND hwnd) {
    return readWindow(hwnd, HWND(nullptr), [](const Window& w) { return handle<HWND>(w.owner); });
}

HWND getAncestorRoot(HWND hwnd) {
    Lock lock(mu());
    return handle<HWND>(rootLocked(num(hwnd)));
}

std::vector<HWND> getChildren(HWND hwnd) {
    Lock lock(mu());
    std::vector<HWND> out;
    if (WindowPtr w = windowLocked(hwnd))
        for (auto c : w->children) out.push_back(handle<HWND>(c));
    return out;
}

HWND getDlgItem(HWND parent, int id) {
    Lock lock(mu());
    WindowPtr w = windowLocked(parent);
    if (!w) return nullptr;
    // Looks at direct children only and takes the first in Z order; findDescendant() searches
    // deeper.
    for (auto c : w->children) {
        WindowPtr x = windowLocked(c);
        if (x && x->ctrlId == id) return handle<HWND>(c);
    }
    return nullptr;
}

HWND findDescendant(HWND root, int id) {
    Lock lock(mu());
    // The first pass skips hidden windows with everything below them, the second takes any. When
    // the same id exists on several pages, the one on the visible page is found first.
    for (bool onlyVisible : {true, false}) {
        std::vector<std::uintptr_t> stack;
        // Pushed in reverse so that the front child is popped first; the search goes down into
        // each child before its next sibling. The root itself is not compared.
        if (WindowPtr r = windowLocked(root))
            for (auto it = r->children.rbegin(); it != r->children.rend(); ++it)
                stack.push_back(*it);
        while (!stack.empty()) {
            std::uintptr_t cur = stack.back();
            stack.pop_back();
            WindowPtr w = windowLocked(cur);
            if (!w) continue;
            if (onlyVisible && !(w->style & WS_VISIBLE)) continue;
            if (w->ctrlId == id) return handle<HWND>(cur);
            for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    return nullptr;
}

int getDlgCtrlID(HWND hwnd) {
    return readWindow(hwnd, 0, [](const Window& w) { return w.ctrlId; });
}

void setDlgCtrlID(HWND hwnd, int id) {
    Lock lock(mu());
    if (WindowPtr w = windowLocked(hwnd)) {
        w->ctrlId = id;
        changed();
    }
}

std::wstring getClassName(HWND hwnd) {
    return readWindow(hwnd, std::wstring(), [](const Window& w) { return w.className; });
}

std::uint32_t getThreadOf(HWND hwnd) {
    return readWindow(hwnd, std::uint32_t(0), [](const Window& w) { return w.queue->thread; });
}

std::vector<HWND> topLevelWindows(std::uint32_t threadId) {
    Lock lock(mu());
    std::vector<HWND> out;
    if (auto q = queueOfLocked(threadId))
        for (auto id : q->topLevels)
            if (windowLocked(id)) out.push_back(handle<HWND>(id));
    return out;
}

std::wstring getWindowText(HWND hwnd) {
    std::uint32_t thread = getThreadOf(hwnd);
    if (!thread) return {};
    // For a window of another thread the stored text is read without a message, so the caller does
    // not have to wait for that thread.
    if (thread != currentThreadId()) return windowText(hwnd);
    LRESULT n = sendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
    // One character more than the length, for the terminator. The string is then cut to the count
    // that WM_GETTEXT reports, with a negative answer taken as 0.
    std::wstring buf(std::size_t(n) + 1, L'\0');
    LRESULT got = sendMessage(hwnd, WM_GETTEXT, WPARAM(buf.size()), LPARAM(buf.data()));
    buf.resize(std::size_t(std::max<LRESULT>(0, got)));
    return buf;
}

bool setWindowText(HWND hwnd, std::wstring_view text) {
    // A string view need not end with a zero, but WM_SETTEXT expects text that does. The copy
    // lives until the send has returned.
    std::wstring copy(text);
    LRESULT result = 0;
    return trySendMessage(hwnd, WM_SETTEXT, 0, LPARAM(copy.c_str()), result) == 0 && result;
}

std::wstring windowText(HWND hwnd) {
    return readWindow(hwnd, std::wstring(), [](const Window& w) { return w.text; });
}

std::uint32_t getStyle(HWND hwnd) {
    return readWindow(hwnd, std::uint32_t(0), [](const Window& w) { return w.style; });
}

std::uint32_t getExStyle(HWND hwnd) {
    return readWindow(hwnd, std::uint32_t(0), [](const Window& w) { return w.exStyle; });
}

// Stores the bits and asks for a repaint, nothing more: changing WS_VISIBLE or WS_DISABLED here
// sends none of the messages of showWindow() and enableWindow() and does not move the focus.
void setStyle(HWND hwnd, std::uint32_t style) {
    Lock lock(mu());
    if (WindowPtr w = windowLocked(hwnd)) {
        w->style = style;
        markDirtyLocked(*w, true);
    }
}

void setExStyle(HWND hwnd, std::uint32_t exStyle) {
    Lock lock(mu());
    if (WindowPtr w = windowLocked(hwnd)) {
        w->exStyle = exStyle;
        markDirtyLocked(*w, true);
    }
}

std::uint32_t modifyStyle(HWND hwnd, std::uint32_t remove, std::uint32_t add) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return 0;
    std::uint32_t old = w->style;
    // Removal comes first, so a bit in both masks ends up set. With old bits 0110, remove 0010 and
    // add 0001 the result is 0101.
    w->style = (old & ~remove) | add;
    if (w->style != old) markDirtyLocked(*w, true);
    return old;
}

bool getWindowRect(HWND hwnd, RECT& r) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    r = screenRectLocked(*w);
    return true;
}

bool getClientRect(HWND hwnd, RECT& r) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    r = clientRectLocked(*w);
    return true;
}

bool getRelativeRect(HWND hwnd, RECT& r) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    r = w->rect;
    return true;
}

bool clientToScreen(HWND hwnd, POINT& p) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    POINT o = clientOriginLocked(*w);
    p.x += o.x;
    p.y += o.y;
    return true;
}

bool screenToClient(HWND hwnd, POINT& p) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    POINT o = clientOriginLocked(*w);
    p.x -= o.x;
    p.y -= o.y;
    return true;
}

// A null or unknown window leaves its origin at (0, 0) and so stands for screen coordinates. With
// client origins (100, 50) and (80, 40), the point (5, 5) becomes (25, 15).
void mapWindowPoints(HWND from, HWND to, POINT* points, int count) {
    POINT a{}, b{};
    clientToScreen(from, a);
    clientToScreen(to, b);
    for (int i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
}

RECT mapRect(HWND from, HWND to, RECT r) {
    POINT pts[2] = {{r.left, r.top}, {r.right, r.bottom}};
    mapWindowPoints(from, to, pts, 2);
    return RECT{pts[0].x, pts[0].y, pts[1].x, pts[1].y};
}

// Changes position, size and Z order in one step under the lock and sends the messages afterwards.
// The position is relative to the parent's client area, or to the screen for a top-level window.
bool setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    bool moved = false, sized = false;
    RECT client;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return false;
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            // Compared with the old values so that WM_MOVE goes out only for a real change of
            // place.
            moved = r.left != x || r.top != y;
            r = offsetRect(r, x - r.left, y - r.top);
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = r.width() != cx || r.height() != cy;
            r.right = r.left + std::max(0, cx);
            r.bottom = r.top + std::max(0, cy);
        }
        w->rect = r;
        if (!(flags & SWP_NOZORDER)) {
            std::vector<std::uintptr_t>* list = nullptr;
            if (w->parent) {
                if (WindowPtr p = windowLocked(w->parent)) list = &p->children;
            } else {
                list = &w->queue->topLevels;
            }
            if (list) {
                // Taken out and put in again. In the list A, B, C, placing C after A gives A, C,
                // B. A window to insert after that is not in the list sends this one to the
                // bottom. The topmost values mean just "in front", as there is no separate layer
                // for them.
                std::erase(*list, w->id);
                if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST ||
                    insertAfter == HWND_NOTOPMOST) {
                    list->insert(list->begin(), w->id);
                } else if (insertAfter == HWND_BOTTOM) {
                    list->push_back(w->id);
                } else {
                    auto it = std::find(list->begin(), list->end(), num(insertAfter));
                    list->insert(it == list->end() ? list->end() : it + 1, w->id);
                }
            }
        }
        client = clientRectLocked(*w);
        if (moved || sized) {
            markDirtyLocked(*w, true);
            // The parent is painted again too, since the window may have uncovered part of it.
            if (w->parent)
                if (WindowPtr p = windowLocked(w->parent)) markDirtyLocked(*p, true);
        }
        changed();
    }
    // Showing this way does not activate the window. Visibility changes before WM_MOVE and WM_SIZE
    // are sent, so their handlers see the final state.
    if (flags & SWP_SHOWWINDOW) showWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) showWindow(hwnd, SW_HIDE);
    if (moved) sendMessage(hwnd, WM_MOVE, 0, 0);
    if (sized) sendMessage(hwnd, WM_SIZE, 0, makeLParam(client.width(), client.height()));
    return true;
}

bool moveWindow(HWND hwnd, int x, int y, int cx, int cy, bool) {
    return setWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The counterpart of clientRectLocked(): grows a client rectangle to that of the whole window.
// With insets of 3 and 22 on top, (0, 0, 100, 50) becomes (-3, -22, 103, 53).
bool adjustWindowRectEx(RECT& r, std::uint32_t style, bool, std::uint32_t exStyle) {
    RECT in = frameInsets(style, exStyle);
    r.left -= in.left;
    r.top -= in.top;
    r.right += in.right;
    r.bottom += in.bottom;
    return true;
}

RECT screenRect() {
    return RECT{0, 0, getSystemMetrics(SM_CXSCREEN), getSystemMetrics(SM_CYSCREEN)};
}

void centerWindow(HWND hwnd) {
    RECT r, around = screenRect();
    if (!getWindowRect(hwnd, r)) return;
    HWND owner = getOwner(hwnd);
    // Centres over the owner only while that is visible, otherwise over the screen. For an owner
    // at 100 with a width of 400, a window 200 wide is placed at 200.
    if (owner && isWindowVisible(owner)) getWindowRect(owner, around);
    int x = around.left + (around.width() - r.width()) / 2;
    int y = around.top + (around.height() - r.height()) / 2;
    setWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool bringWindowToTop(HWND hwnd) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    // A child only moves in front of its siblings; a top-level window is also made active.
    if (w->parent) {
        if (WindowPtr p = windowLocked(w->parent)) {
            std::erase(p->children, w->id);
            p->children.insert(p->children.begin(), w->id);
        }
        changed();
        return true;
    }
    activateLocked(lock, w->id);
    return true;
}

bool setForegroundWindow(HWND hwnd) { return bringWindowToTop(getAncestorRoot(hwnd)); }

HWND getForegroundWindow() {
    Lock lock(mu());
    auto q = t_queue;
    // The calling thread's own active window comes first; failing that, the first one found in
    // order of thread number.
    if (q && q->active) return handle<HWND>(q->active);
    for (auto& [thread, other] : queues())
        if (other->active) return handle<HWND>(other->active);
    return nullptr;
}

bool showWindow(HWND hwnd, int command) {
    bool show = command != SW_HIDE;
    bool was = false;
    bool topLevel = false, page = false;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return false;
        was = (w->style & WS_VISIBLE) != 0;
        topLevel = !w->parent;
        page = w->parent && (w->exStyle & WS_EX_CONTROLPARENT);
    }
    if (was != show) {
        // Sent before the style changes, so the handler still sees the old state. It may also
        // destroy the window, hence the second lookup.
        sendMessage(hwnd, WM_SHOWWINDOW, WPARAM(show), 0);
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return was;
        if (show)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        markDirtyLocked(*w, true);
        if (w->parent)
            if (WindowPtr p = windowLocked(w->parent)) markDirtyLocked(*p, true);
        // fetch() drops the paint requests of children while their parent is hidden, so they have
        // to be marked again.
        for (auto c : w->children)
            if (WindowPtr x = windowLocked(c)) markDirtyLocked(*x, true);
    }
    // Runs even if the window was already visible, so showing it again activates it. The two
    // commands named here show without activating.
    if (topLevel && show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE)
        setActiveWindow(hwnd);
    // A child with WS_EX_CONTROLPARENT counts as a page, and only the change from hidden to shown
    // lets it take part in placing the focus.
    if (page && show && !was) focusShownPage(hwnd);
    return was;
}

bool isWindowVisible(HWND hwnd) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    return w && visibleLocked(*w);
}

bool enableWindow(HWND hwnd, bool enable) {
    bool wasDisabled = false;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return false;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Already in the wanted state, so no repaint and no message. Enabling an enabled window
        // compares false with false and ends here.
        if (wasDisabled == !enable) return wasDisabled;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        markDirtyLocked(*w, true);
        // A disabled window cannot keep the focus. Its id is remembered, and fetch() moves the
        // focus on once the thread has nothing else to do, unless setFocus() has chosen a window
        // before that. No WM_KILLFOCUS is sent here.
        if (!enable && w->queue->focus == w->id) {
            w->queue->focus = 0;
            w->queue->focusDisabled = w->id;
        }
    }
    sendMessage(hwnd, WM_ENABLE, WPARAM(enable), 0);
    return wasDisabled;
}

bool isWindowEnabled(HWND hwnd) {
    return readWindow(hwnd, false, [](const Window& w) { return !(w.style & WS_DISABLED); });
}

HWND setFocus(HWND hwnd) {
    std::uintptr_t old = 0;
    {
        Lock lock(mu());
        auto q = currentQueueLocked();
        old = q->focus;
        if (hwnd) {
            WindowPtr w = windowLocked(hwnd);
            // The focus belongs to a thread's queue, so a window of another thread is refused with
            // null and nothing changes.
            if (!w || w->queue != q) return nullptr;
        }
        if (old == num(hwnd)) return handle<HWND>(old);
        if (old && !windowLocked(old)) old = 0;
    }
    // q->focus still names the old window while this message is handled.
    if (old) sendMessage(handle<HWND>(old), WM_KILLFOCUS, WPARAM(hwnd), 0);
    {
        Lock lock(mu());
        auto q = currentQueueLocked();
        // Looked up again, as the handler of WM_KILLFOCUS may have destroyed the new window; the
        // focus is then on none.
        q->focus = hwnd && windowLocked(hwnd) ? num(hwnd) : 0;
        if (q->focus) q->focusDisabled = 0;
        if (WindowPtr o = windowLocked(old)) markDirtyLocked(*o, false);
        if (WindowPtr n = windowLocked(hwnd)) markDirtyLocked(*n, false);
        changed();
    }
    if (hwnd) {
        HWND root = getAncestorRoot(hwnd);
        // The top-level window around the control is activated first, so WM_SETFOCUS arrives after
        // WM_ACTIVATE.
        if (root && getActiveWindow() != root) {
            Lock lock(mu());
            activateLocked(lock, num(root));
        }
        sendMessage(hwnd, WM_SETFOCUS, WPARAM(old), 0);
    }
    return handle<HWND>(old);
}

HWND getFocus() {
    Lock lock(mu());
    auto q = t_queue;
    return q && windowLocked(q->focus) ? handle<HWND>(q->focus) : nullptr;
}

HWND focusOf(std::uint32_t threadId) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    return q && windowLocked(q->focus) ? handle<HWND>(q->focus) : nullptr;
}

HWND setCapture(HWND hwnd) {
    Lock lock(mu());
    auto q = currentQueueLocked();
    std::uintptr_t old = q->capture;
    // Null or an unknown window ends the capture.
    q->capture = windowLocked(hwnd) ? num(hwnd) : 0;
    return handle<HWND>(old);
}

bool releaseCapture() {
    Lock lock(mu());
    auto q = currentQueueLocked();
    q->capture = 0;
    return true;
}

HWND getCapture() {
    Lock lock(mu());
    auto q = t_queue;
    return q && windowLocked(q->capture) ? handle<HWND>(q->capture) : nullptr;
}

HWND getActiveWindow() {
    Lock lock(mu());
    auto q = t_queue;
    return q && windowLocked(q->active) ? handle<HWND>(q->active) : nullptr;
}

HWND setActiveWindow(HWND hwnd) {
    Lock lock(mu());
    auto q = currentQueueLocked();
    std::uintptr_t old = q->active;
    WindowPtr w = windowLocked(hwnd);
    if (!w || w->parent) return handle<HWND>(old);
    activateLocked(lock, w->id);
    // This is the thread's active window from before the call, whether or not it changed.
    return handle<HWND>(old);
}

void setFont(HWND hwnd, HFONT font, bool redraw) {
    sendMessage(hwnd, WM_SETFONT, WPARAM(num(font)), makeLParam(redraw ? 1 : 0, 0));
}

// Asks by message, so a control can give its own answer; fontOf() reads the stored font without
// one.
HFONT getFont(HWND hwnd) { return handle<HFONT>(std::uintptr_t(sendMessage(hwnd, WM_GETFONT))); }

HFONT fontOf(HWND hwnd) {
    return readWindow(hwnd, HFONT(nullptr), [](const Window& w) { return w.font; });
}

HICON setIcon(HWND hwnd, bool big, HICON icon) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return nullptr;
    HICON& slot = big ? w->bigIcon : w->smallIcon;
    HICON old = slot;
    slot = icon;
    changed();
    return old;
}

HICON getIcon(HWND hwnd, bool big) {
    return readWindow(hwnd, HICON(nullptr),
                      [&](const Window& w) { return big ? w.bigIcon : w.smallIcon; });
}

HCURSOR setCursor(HCURSOR cursor) {
    Lock lock(mu());
    HCURSOR old = g_cursor;
    if (old != cursor) {
        g_cursor = cursor;
        changed();
    }
    return old;
}

HCURSOR getCursor() {
    Lock lock(mu());
    return g_cursor;
}

bool getCursorPos(POINT& p) {
    Lock lock(mu());
    p = g_cursorPos;
    return true;
}

void setClassCursor(HWND hwnd, HCURSOR cursor) {
    Lock lock(mu());
    if (WindowPtr w = windowLocked(hwnd)) w->cursor = cursor;
}

int setWindowRgn(HWND hwnd, HRGN region, bool) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return 0;
    if (!region) {
        w->hasRegion = false;
        w->region.clear();
    } else {
        GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
        if (!o) return 0;
        w->hasRegion = true;
        // Copied before the next step, because o points into the object that goes away with the
        // handle. After success the caller must not use the region handle again.
        w->region = o->rects;
        eraseGdiLocked(region);  // the window owns it now
    }
    markDirtyLocked(*w, true);
    if (w->parent)
        if (WindowPtr p = windowLocked(w->parent)) markDirtyLocked(*p, true);
    return 1;
}

int getWindowRgn(HWND hwnd, HRGN region) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
    if (!w || !o || !w->hasRegion) return ERROR_REGION;
    o->rects = w->region;
    return o->rects.empty() ? NULLREGION : o->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

std::vector<RECT> windowRegion(HWND hwnd) {
    return readWindow(hwnd, std::vector<RECT>(), [](const Window& w) { return w.region; });
}

bool hasWindowRegion(HWND hwnd) {
    return readWindow(hwnd, false, [](const Window& w) { return w.hasRegion; });
}

// ---- messages ----------------------------------------------------------------------------------

std::uint32_t postMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Lock lock(mu());
    std::shared_ptr<Queue> q;
    if (!hwnd) {
        // Without a window the message goes to the calling thread's own queue.
        q = currentQueueLocked();
    } else {
        WindowPtr win = windowLocked(hwnd);
        if (!win) return kErrInvalidWindowHandle;
        q = win->queue;
    }
    MSG m;
    m.hwnd = hwnd;
    m.message = msg;
    // Only the numbers are stored, so memory that w or l points to must last until the message has
    // been handled, which is after this function returns.
    m.wParam = w;
    m.lParam = l;
    m.time = tickMs();
    m.pt = g_cursorPos;
    q->posted.push_back(m);
    notifyLocked(*q);
    return kOk;
}

std::uint32_t postThreadMessage(std::uint32_t threadId, UINT msg, WPARAM w, LPARAM l) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    if (!q || !q->alive) return kErrInvalidParameter;
    MSG m;
    // The message has no window, so neither the hooks nor dispatchMessage() do anything with it;
    // the loop on that thread must look at it itself.
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    m.time = tickMs();
    q->posted.push_back(m);
    notifyLocked(*q);
    return kOk;
}

void postQuitMessage(int code) {
    Lock lock(mu());
    auto q = currentQueueLocked();
    // A flag and not a queued message: what is already posted is still delivered first, and a
    // second call only replaces the exit code.
    q->quit = true;
    q->quitCode = code;
    notifyLocked(*q);
}

std::uint32_t trySendMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    result = 0;
    std::shared_ptr<Queue> target, mine;
    {
        Lock lock(mu());
        WindowPtr win = windowLocked(hwnd);
        if (!win) return kErrInvalidWindowHandle;
        target = win->queue;
        mine = currentQueueLocked();
    }
    // A send within the thread is a plain call of the procedure and overtakes whatever is queued.
    if (target == mine) {
        result = callDirect(hwnd, msg, w, l);
        return kOk;
    }
    auto call = std::make_shared<Call>();
    // The result is shared because it is written on the other thread by a call object that has its
    // own lifetime.
    auto value = std::make_shared<LRESULT>(0);
    call->target = hwnd;
    call->waiter = mine;
    call->fn = [hwnd, msg, w, l, value] { *value = callDirect(hwnd, msg, w, l); };
    Lock lock(mu());
    // Tested again under the same lock that queues the call. The window or its thread may have
    // gone since the first look, and a call added after that would never be completed.
    if (!windowLocked(hwnd) || !target->alive) return kErrInvalidWindowHandle;
    target->calls.push_back(call);
    notifyLocked(*target);
    // Wait as the platform does, handling sends to this thread's own windows meanwhile.
    while (!call->done) {
        // Without this, two threads sending to each other would both wait for ever.
        if (!mine->calls.empty()) {
            auto c = mine->calls.front();
            mine->calls.pop_front();
            runCallLocked(lock, *mine, c);
            continue;
        }
        mine->cv.wait(lock);
    }
    // The window was destroyed or its thread ended before the call was run.
    if (call->failed) return kErrInvalidWindowHandle;
    result = *value;
    return kOk;
}

LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    LRESULT r = 0;
    trySendMessage(hwnd, msg, w, l, r);
    // A failed send and a procedure that answers 0 look the same here; trySendMessage() tells them
    // apart.
    return r;
}

// Returns as soon as the call is queued on another thread, so w and l must not point to the
// caller's locals in that case. Within the thread it is an ordinary direct call.
std::uint32_t sendNotifyMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    std::shared_ptr<Queue> target;
    {
        Lock lock(mu());
        WindowPtr win = windowLocked(hwnd);
        if (!win) return kErrInvalidWindowHandle;
        target = win->queue;
        if (target != currentQueueLocked()) {
            auto call = std::make_shared<Call>();
            call->target = hwnd;
            call->fn = [hwnd, msg, w, l] { callDirect(hwnd, msg, w, l); };
            target->calls.push_back(call);
            notifyLocked(*target);
            return kOk;
        }
    }
    callDirect(hwnd, msg, w, l);
    return kOk;
}

bool inSendMessage() {
    Lock lock(mu());
    auto q = t_queue;
    // Counts functions that runCallLocked() takes from the queue, those of invokeOnThread()
    // included. A direct send within the thread does not count.
    return q && q->handlingSent > 0;
}

// False means WM_QUIT: with block set and no deadline, fetch() cannot return -1.
bool getMessage(MSG& msg) { return fetch(msg, true, true, std::nullopt) == 1; }

int getMessageTimeout(MSG& msg, std::uint32_t timeoutMs) {
    // The time-out runs on the tickMs() clock; the result is -1 when it passes, 0 for WM_QUIT and
    // 1 for a message.
    return fetch(msg, true, true, tickMs() + timeoutMs);
}

bool peekMessage(MSG& msg, UINT flags) {
    // WM_QUIT counts as a message found, so the caller has to look for it in msg.
    return fetch(msg, flags & PM_REMOVE, false, std::nullopt) >= 0;
}

bool peekMessage(MSG& msg, HWND hwnd, UINT first, UINT last, UINT flags) {
    Lock lock(mu());
    std::shared_ptr<Queue> q = currentQueueLocked();
    // This form searches posted messages only: it runs no sent calls and sees no input, paints or
    // timers. The range 0 to 0 accepts any number.
    const bool anyNumber = first == 0 && last == 0;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (hwnd && it->hwnd != hwnd) continue;
        if (!anyNumber && (it->message < first || it->message > last)) continue;
        msg = *it;
        if (flags & PM_REMOVE) q->posted.erase(it);
        return true;
    }
    return false;
}

HMENU getSystemMenu(HWND hwnd, bool revert) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w || w->parent) return nullptr;
    // Reverting makes the close item usable again and gives no menu back.
    if (revert) {
        if (w->closeMenuState) changed();
        w->closeMenuState = 0;
        return nullptr;
    }
    // The window's handle doubles as its menu handle, and enableMenuItem() and getMenuState() turn
    // it back into a window.
    return reinterpret_cast<HMENU>(hwnd);
}

int enableMenuItem(HMENU menu, UINT item, UINT flags) {
    if (item != SC_CLOSE || (flags & 0x400)) return -1;  // MF_BYPOSITION: no positions here
    Lock lock(mu());
    WindowPtr w = windowLocked(reinterpret_cast<HWND>(menu));
    if (!w) return -1;
    UINT old = w->closeMenuState;
    // No bits left means enabled. Any value other than 0 makes defWindowProc() ignore SC_CLOSE.
    w->closeMenuState = flags & (MF_GRAYED | MF_DISABLED);
    if (old != w->closeMenuState) changed();
    return int(old);
}

int getMenuState(HMENU menu, UINT item, UINT flags) {
    if (item != SC_CLOSE || (flags & 0x400)) return -1;
    return readWindow(reinterpret_cast<HWND>(menu), -1,
                      [](const Window& w) { return int(w.closeMenuState); });
}

HWND findWindow(std::wstring_view className, std::wstring_view title) {
    Lock lock(mu());
    for (auto& [thread, q] : queues())
        for (auto id : q->topLevels) {
            WindowPtr w = windowLocked(id);
            // The whole title must match exactly, while an empty class name accepts any class.
            if (w && !w->destroyed && w->text == title &&
                (className.empty() || w->className == className))
                return handle<HWND>(id);
        }
    return nullptr;
}

bool translateMessage(const MSG& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    int vk = int(msg.wParam);
    wchar_t c = 0;
    // The codes of letters and digits equal their characters, capitals for letters. Without shift,
    // 65 becomes 65 - 65 + 97, the small a. Shift does not change digits.
    bool shift = isKeyDown(VK_SHIFT);
    if (vk >= 'A' && vk <= 'Z')
        c = shift ? wchar_t(vk) : wchar_t(vk - 'A' + 'a');
    else if (vk >= '0' && vk <= '9')
        c = wchar_t(vk);
    else if (vk == VK_SPACE)
        c = L' ';
    else if (vk == VK_RETURN)
        c = L'\r';
    else if (vk == VK_BACK)
        c = 8;
    else if (vk == VK_TAB)
        c = L'\t';
    else if (vk == VK_ESCAPE)
        c = 27;
    // Keys without a character in the list above, such as the arrows, give no WM_CHAR.
    if (!c) return false;
    // Posted at the end of the queue, so it comes after the key-down message that pumpMessage() is
    // about to dispatch.
    postMessage(msg.hwnd, WM_CHAR, WPARAM(c), msg.lParam);
    return true;
}

LRESULT dispatchMessage(const MSG& msg) {
    if (msg.message == WM_TIMER) {
        TimerProc proc;
        {
            Lock lock(mu());
            // The procedure is copied so that it can run without the lock. If the timer was killed
            // after its message was fetched, none is found and the message goes to the window, if
            // it has one.
            if (auto q = t_queue)
                for (const auto& t : q->timers)
                    if (t.window == num(msg.hwnd) && t.id == msg.wParam) proc = t.proc;
        }
        LRESULT r = 0;
        if (proc)
            proc(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
        else if (msg.hwnd)
            r = callDirect(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        // The real-time floor counts from the end of the handling.
        Lock lock(mu());
        // Searched again because the handler may have killed the timer or set it anew.
        if (auto q = t_queue)
            for (auto& t : q->timers)
                if (t.window == num(msg.hwnd) && t.id == msg.wParam)
                    t.notBefore = std::chrono::steady_clock::now() + kTimerRealFloor;
        return r;
    }
    if (!msg.hwnd) return 0;
    return callDirect(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// Collects the hooks from the message's window up to its top-level window and runs them in that
// order without the lock. The first that returns true uses up the message. A hook may also alter
// msg for those after it.
bool preTranslateMessage(MSG& msg) {
    std::vector<std::shared_ptr<const PreTranslate>> hooks;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(msg.hwnd);
        while (w) {
            if (w->preTranslate) hooks.push_back(w->preTranslate);
            w = w->parent ? windowLocked(w->parent) : nullptr;
        }
    }
    for (const auto& h : hooks)
        if ((*h)(msg)) return true;
    return false;
}

void pumpMessage(MSG& msg) {
    if (preTranslateMessage(msg)) return;
    HWND root = getAncestorRoot(msg.hwnd);
    // Dialog handling applies only when the root is of the dialog class. A message used up here or
    // by a hook is neither translated nor dispatched.
    if (root && getClassName(root) == kDialogClass && isDialogMessage(root, msg)) return;
    translateMessage(msg);
    dispatchMessage(msg);
}

bool runModalLoop(const std::function<bool()>& done) {
    // The condition is tested before each fetch, so it has to become true through a message
    // handled in this loop; otherwise the loop sleeps until the next one.
    while (!done()) {
        MSG m;
        if (!getMessage(m)) {
            // Fetching WM_QUIT cleared the flag, so it is set again for the loop outside this one
            // to end as well.
            postQuitMessage(int(m.wParam));
            return false;
        }
        pumpMessage(m);
    }
    return true;
}

POINT getMessagePos() {
    Lock lock(mu());
    auto q = t_queue;
    // fetch() records a message when it removes it, except for paints and WM_QUIT. Before the
    // first one the point is (0, 0).
    return q ? q->last.pt : POINT{};
}

std::uintptr_t setTimer(HWND hwnd, std::uintptr_t id, std::uint32_t elapseMs, TimerProc proc) {
    Lock lock(mu());
    std::shared_ptr<Queue> q;
    if (hwnd) {
        WindowPtr w = windowLocked(hwnd);
        if (!w) return 0;
        // The timer fires on the thread that owns the window, whichever thread sets it.
        q = w->queue;
    } else {
        q = currentQueueLocked();
        // Without a window, an id of 0 asks for a new one, and the caller needs the returned value
        // for killTimer().
        if (!id) id = newHandle();
    }
    elapseMs = std::max<std::uint32_t>(elapseMs, 10);
    // A timer with the same window and id is replaced and its period starts anew.
    std::erase_if(q->timers, [&](const Timer& t) { return t.window == num(hwnd) && t.id == id; });
    Timer t;
    t.window = num(hwnd);
    t.id = id;
    t.elapse = elapseMs;
    t.due = tickMs() + elapseMs;
    t.proc = std::move(proc);
    q->timers.push_back(std::move(t));
    notifyLocked(*q);
    return id;
}

bool killTimer(HWND hwnd, std::uintptr_t id) {
    Lock lock(mu());
    std::shared_ptr<Queue> q;
    if (hwnd) {
        WindowPtr w = windowLocked(hwnd);
        if (!w) return false;
        q = w->queue;
    } else {
        // A timer without a window can only be killed from the thread that set it.
        q = currentQueueLocked();
    }
    return std::erase_if(q->timers,
                         [&](const Timer& t) { return t.window == num(hwnd) && t.id == id; }) > 0;
}

// ---- painting ----------------------------------------------------------------------------------

bool invalidateRect(HWND hwnd, const RECT*, bool erase) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    // The rectangle is not used: the whole window is marked.
    markDirtyLocked(*w, erase);
    return true;
}

bool validateRect(HWND hwnd, const RECT*) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return false;
    w->queue->dirty.erase(w->id);
    w->needsErase = false;
    return true;
}

bool updateWindow(HWND hwnd) {
    bool paint = false;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return false;
        // The mark is removed before the send, so fetch() does not deliver the same paint again. A
        // hidden window loses its mark without being painted.
        paint = w->queue->dirty.erase(w->id) > 0 && visibleLocked(*w);
    }
    if (paint) sendMessage(hwnd, WM_PAINT, 0, 0);
    return true;
}

bool redrawWindow(HWND hwnd, const RECT*, HRGN, UINT flags) {
    std::vector<HWND> targets{hwnd};
    if (flags & RDW_ALLCHILDREN)
        for (HWND c : getChildren(hwnd)) targets.push_back(c);
    if (flags & (RDW_INVALIDATE | RDW_ERASE | RDW_FRAME))
        for (HWND t : targets) invalidateRect(t, nullptr, (flags & RDW_ERASE) != 0);
    if (flags & RDW_UPDATENOW)
        for (HWND t : targets) updateWindow(t);
    return isWindow(hwnd);
}

HDC beginPaint(HWND hwnd, PAINTSTRUCT& ps) {
    bool erase = false;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(hwnd);
        if (!w) return nullptr;
        ps.hdc = newDcLocked(hwnd, true);
        ps.rcPaint = clientRectLocked(*w);
        erase = w->needsErase;
        // Both marks are cleared before any drawing, so an invalidation made while painting leads
        // to another WM_PAINT.
        w->needsErase = false;
        w->queue->dirty.erase(w->id);
        if (DcObject* d = dcLocked(ps.hdc)) d->font = w->font ? w->font : d->font;
    }
    // True only if erasing was due and the handler of WM_ERASEBKGND answered 0, which leaves the
    // background to the caller.
    ps.erase = erase && !sendMessage(hwnd, WM_ERASEBKGND, WPARAM(ps.hdc), 0);
    return ps.hdc;
}

bool endPaint(HWND hwnd, const PAINTSTRUCT& ps) {
    Lock lock(mu());
    DcObject* d = dcLocked(ps.hdc);
    if (!d) return false;
    if (WindowPtr w = windowLocked(hwnd)) {
        // Replaces all that the window showed, so a paint has to draw the complete content;
        // releaseDC() adds to it instead.
        w->display = std::move(d->ops);
        changed();
    }
    freeDcLocked(ps.hdc);
    return true;
}

HDC getDC(HWND hwnd) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    if (!w) return nullptr;
    return newDcLocked(hwnd, false);
}

int releaseDC(HWND hwnd, HDC dc) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return 0;
    if (WindowPtr w = windowLocked(hwnd)) {
        if (!d->ops.empty()) {
            // Appended after what is already there. The next endPaint() throws these operations
            // away.
            w->display.insert(w->display.end(), d->ops.begin(), d->ops.end());
            changed();
        }
    }
    freeDcLocked(dc);
    return 1;
}

std::vector<DrawOp> windowDisplayList(HWND hwnd) {
    return readWindow(hwnd, std::vector<DrawOp>(), [](const Window& w) { return w.display; });
}

ControlColors controlColors(HWND hwnd) {
    return readWindow(hwnd, ControlColors(), [](const Window& w) { return w.colors; });
}

// ---- input -------------------------------------------------------------------------------------

void queueMouse(HWND root, UINT msg, POINT screen, WPARAM keys) {
    InputEvent e;
    e.message = msg;
    e.screen = screen;
    e.wParam = keys;
    // The root only selects the queue; which window gets the event is decided in
    // resolveInputLocked().
    e.root = root;
    detail::queueMouseEvents({e});
}

namespace detail {
void queueMouseEvents(const std::vector<InputEvent>& events) {
    if (events.empty()) return;
    Lock lock(mu());
    // The root of the first event chooses the queue for the whole batch. The events go in under
    // one lock, so input from elsewhere cannot get in between.
    WindowPtr w = windowLocked(events.front().root);
    if (!w) return;
    w->queue->input.insert(w->queue->input.end(), events.begin(), events.end());
    notifyLocked(*w->queue);
}
}  // namespace detail

void queueKey(std::uint32_t threadId, UINT msg, int vk, LPARAM lParam) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    if (!q) return;
    InputEvent e;
    e.message = msg;
    e.wParam = WPARAM(vk);
    // An lParam of 0 means "use the default", which depends on whether the key goes up or down.
    e.lParam = lParam ? lParam : (msg == WM_KEYUP || msg == WM_SYSKEYUP ? LPARAM(0xC0000001) : 1);
    q->input.push_back(e);
    notifyLocked(*q);
}

void queueChar(std::uint32_t threadId, wchar_t c) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    if (!q) return;
    InputEvent e;
    // The character is queued without a key-down, so g_keys does not change. It keeps its place
    // among the other input and goes to the window that has the focus when it is fetched.
    e.message = WM_CHAR;
    e.wParam = WPARAM(c);
    e.lParam = 1;
    q->input.push_back(e);
    notifyLocked(*q);
}

HWND windowFromPoint(std::uint32_t threadId, POINT screen) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    if (!q) return nullptr;
    return handle<HWND>(windowFromPointLocked(*q, screen));
}

bool trackMouseLeave(HWND hwnd) {
    Lock lock(mu());
    if (!windowLocked(hwnd)) return false;
    // There is one request for the whole model; a new one replaces that of another window.
    g_tracking = num(hwnd);
    return true;
}

// The range test comes first because the table has 256 entries.
bool isKeyDown(int vk) { return vk >= 0 && vk < 256 && g_keys[std::size_t(vk)].load(); }

// A negative value means that the key is down; the low bit, used for toggled keys, stays 0.
std::int16_t getKeyState(int vk) { return isKeyDown(vk) ? std::int16_t(-128) : 0; }

// ---- the queue as a whole ----------------------------------------------------------------------

bool invokeOnThread(std::uint32_t threadId, std::function<void()> fn) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    if (!q || !q->alive) return false;
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    // The caller does not wait. The function runs when the thread next fetches messages or waits
    // in a send, and it is dropped if the thread ends before that.
    q->calls.push_back(call);
    notifyLocked(*q);
    return true;
}

std::size_t pendingCalls(std::uint32_t threadId) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    return q ? q->calls.size() : 0;
}

bool isThreadIdle(std::uint32_t threadId) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    if (!q || !q->alive) return false;
    // poked covers the gap after wakeAllQueues(), when the thread is still marked as waiting but
    // may have a timer to run. Timers that are merely set do not make a thread busy.
    if (!q->waiting || q->poked || q->quit) return false;
    if (!q->calls.empty() || !q->posted.empty() || !q->input.empty()) return false;
    // Marks on hidden windows do not count, since fetch() throws them away without a message.
    for (auto id : q->dirty) {
        WindowPtr w = windowLocked(id);
        if (w && visibleLocked(*w)) return false;
    }
    return true;
}

bool hasQueue(std::uint32_t threadId) {
    Lock lock(mu());
    auto q = queueOfLocked(threadId);
    return q && q->alive;
}

void wakeAllQueues() {
    Lock lock(mu());
    for (auto& [thread, q] : queues()) {
        // The clock was moved on: the timers it made due fire now.
        for (auto& t : q->timers) t.notBefore = {};
        // Set under the lock and cleared by the thread once it is awake, so isThreadIdle() cannot
        // report it idle before it has looked at its timers.
        q->poked = true;
        notifyLocked(*q);
    }
}

}  // namespace plat::ui
