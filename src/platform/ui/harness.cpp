/*
 * Drives window-model GUI code from a test and renders its windows as text. The GUI code runs on
 * the caller's thread or on one made by start; input methods check their target, queue mouse or
 * key messages and wait until that thread is idle. A nested provider answers message boxes and
 * common dialogs from a script and records what was asked. Problems go through fail, which records
 * and reports them but does not throw, so methods return early themselves. The text dump serves
 * failure messages and, through dumpIfAsked, a program run with the dump setting.
 */
#include "platform/ui/harness.h"

#include <cstdio>
#include <optional>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/model.h"
#include "platform/ui/web/hooks.h"

namespace plat::ui {

using namespace detail;

namespace {

// Line breaks and quotes are escaped so that a text stays on one line of the dump: a"b comes out
// as "a\"b".
std::wstring quoted(std::wstring_view text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'"')
            out += L"\\\"";
        else
            out += c;
    }
    return out + L"\"";
}

// Names a window in failure messages, for example Button 12 "Next". An empty class name is taken
// as the sign of a dead handle.
std::wstring describe(HWND hwnd) {
    std::wstring cls = getClassName(hwnd);
    if (cls.empty()) return L"a window that does not exist";
    return cls + L" " + std::to_wstring(getDlgCtrlID(hwnd)) + L" " + quoted(windowText(hwnd));
}

std::string narrow(const std::wstring& s) { return toUtf8(s); }

// Writes one line for the window, then detail lines for its kind, then its children one level
// deeper. The harness also calls this from the test thread to report a GUI thread that hangs, so
// nothing added here may wait for that thread to answer a message.
void appendWindow(HWND hwnd, int depth, std::wstring& out) {
    std::wstring pad(std::size_t(depth) * 2, L' ');
    RECT r;
    getRelativeRect(hwnd, r);
    std::uint32_t style = getStyle(hwnd);
    std::wstring cls = getClassName(hwnd);
    Kind kind = kindOfClass(cls);
    out += pad + cls + L" id=" + std::to_wstring(getDlgCtrlID(hwnd)) + L" " +
           quoted(windowText(hwnd)) + L" (" + std::to_wstring(r.left) + L"," +
           std::to_wstring(r.top) + L" " + std::to_wstring(r.width()) + L"x" +
           std::to_wstring(r.height()) + L")";
    // These are the window's own style bits: a visible child of a hidden parent is not marked
    // hidden.
    if (!(style & WS_VISIBLE)) out += L" hidden";
    if (style & WS_DISABLED) out += L" disabled";
    if (focusOf(getThreadOf(hwnd)) == hwnd) out += L" focus";
    if (hasWindowRegion(hwnd)) out += L" region";
    if (kind == Kind::Button) {
        // The button type is a number in the low style bits, not a set of flags, so it is masked
        // and compared whole.
        std::uint32_t type = style & BS_TYPEMASK;
        if (type == BS_OWNERDRAW) out += L" ownerdraw";
        if (type == BS_DEFPUSHBUTTON) out += L" default";
        int check = readWindow(hwnd, 0, [](const Window& w) { return w.ctl.check; });
        if (check == BST_CHECKED) out += L" checked";
        if (check == BST_INDETERMINATE) out += L" indeterminate";
    }
    std::wstring tip = tooltipTextFor(hwnd);
    if (!tip.empty()) out += L" tip=" + quoted(tip);
    out += L"\n";
    // The bar sets detail lines apart from the lines of child windows, which are indented too.
    std::wstring inner = pad + L"  | ";
    switch (kind) {
        case Kind::ListView: {
            int cols = listColumnCount(hwnd);
            if (cols) {
                out += inner + L"columns:";
                for (int i = 0; i < cols; ++i) out += L" " + quoted(listColumnText(hwnd, i));
                out += L"\n";
            }
            auto rows = listRows(hwnd);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                out += inner + L"row " + std::to_wstring(i);
                if (listGetItemState(hwnd, int(i), LVIS_SELECTED)) out += L" selected";
                // Without the check box style no check word is printed, so a plain list does not
                // look like one with everything unchecked.
                if (listGetExtendedStyle(hwnd) & LVS_EX_CHECKBOXES)
                    out += listGetCheckState(hwnd, int(i)) ? L" checked" : L" unchecked";
                out += L":";
                for (const auto& cell : rows[i]) out += L" " + quoted(cell);
                out += L"\n";
            }
            break;
        }
        case Kind::TreeView: {
            HTREEITEM sel = treeGetSelection(hwnd);
            // Siblings are handled by the loop and children by recursion, so the call depth grows
            // only with the tree's levels. It is a std::function because a lambda cannot name
            // itself.
            std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int level) {
                for (; item; item = treeGetNextSibling(hwnd, item)) {
                    int image = 0, selImage = 0;
                    treeGetItemImage(hwnd, item, image, selImage);
                    out += inner + std::wstring(std::size_t(level) * 2, L' ') +
                           quoted(treeGetItemText(hwnd, item)) + L" image=" +
                           std::to_wstring(image);
                    if (item == sel) out += L" selected";
                    if (treeItemHasChildren(hwnd, item))
                        out += treeIsExpanded(hwnd, item) ? L" expanded" : L" collapsed";
                    out += L"\n";
                    // Children of a collapsed item are left out; the word "collapsed" on its line
                    // tells that there are some.
                    if (treeIsExpanded(hwnd, item)) walk(treeGetChild(hwnd, item), level + 1);
                }
            };
            walk(treeGetRoot(hwnd), 0);
            break;
        }
        case Kind::ComboBox: {
            int n = comboGetCount(hwnd), sel = comboGetCurSel(hwnd);
            for (int i = 0; i < n; ++i)
                out += inner + L"item " + std::to_wstring(i) + (i == sel ? L" selected: " : L": ") +
                       quoted(comboGetText(hwnd, i)) + L"\n";
            break;
        }
        case Kind::Progress: {
            int lo = 0, hi = 0;
            progressGetRange(hwnd, lo, hi);
            out += inner + L"position " + std::to_wstring(progressGetPos(hwnd)) + L" of " +
                   std::to_wstring(lo) + L".." + std::to_wstring(hi) + L"\n";
            break;
        }
        case Kind::WebView:
            if (!webUrl(hwnd).empty()) out += inner + L"url " + quoted(webUrl(hwnd)) + L"\n";
            if (!webHtml(hwnd).empty())
                out +=
                    inner + L"html of " + std::to_wstring(webHtml(hwnd).size()) + L" characters\n";
            break;
        case Kind::Static:
            if (HGDIOBJ image = controlImage(hwnd)) {
                SIZE s = bitmapSize(image);
                out += inner + L"image " + std::to_wstring(s.cx) + L"x" + std::to_wstring(s.cy) +
                       L"\n";
            }
            break;
        default:
            break;
    }
    for (HWND c : getChildren(hwnd)) appendWindow(c, depth + 1, out);
}

}  // namespace

// A handle that names no window gives an empty text.
std::wstring windowSubtreeText(HWND root) {
    std::wstring out;
    if (isWindow(root)) appendWindow(root, 0, out);
    return out;
}

std::wstring windowTreeText(std::uint32_t threadId) {
    std::wstring out;
    for (HWND top : topLevelWindows(threadId)) out += windowSubtreeText(top);
    return out;
}

namespace detail {

// Runs the idle work for one GUI thread. The environment variable is read once per process, so
// changing it later has no effect; the version, the web hook and the idle signal are handled
// whether or not a dump is wanted.
void dumpIfAsked(Queue& q) {
    static const bool dump = iequals(environmentVariable(L"MIREL_UI"), L"dump");
    // Taken before the hook and the dump, so a change to the model made during them is not counted
    // as already dumped.
    q.dumpedVersion = modelVersion();
    web::detail::onGuiIdle(q.thread);
    // After the front end is up, so a parent told of the idle finds its address.
    plat::signalInputIdle();
    if (!dump) return;
    // The text is built whole and written in one call, which keeps the dumps of several GUI
    // threads from mixing line by line.
    std::string text = "---- windows of GUI thread " + std::to_string(q.thread) + "\n" +
                       toUtf8(windowTreeText(q.thread));
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace detail

// ---- the harness's provider --------------------------------------------------------------------

class Harness::Provider : public DialogProvider {
public:
    // The pointer is not owned. The harness creates the provider and, in its destructor, puts the
    // previous one back once the GUI thread has been joined or given up.
    explicit Provider(Harness* h) : h_(h) {}

    // One scripted answer, used up by its first match. box tells which fields count: textPart and
    // answer for a message box, kind and dialogAnswer for a common dialog. Both sorts share one
    // list, and each search skips the other sort.
    struct Expectation {
        bool box = true;
        std::wstring textPart;
        int answer = 0;
        CommonDialogRequest::Kind kind = CommonDialogRequest::Kind::OpenFile;
        CommonDialogAnswer dialogAnswer;
    };

    // Answers at once, on the thread that asked. The earliest expectation whose text occurs in the
    // box's text wins and is removed, so the same box shown twice needs two expectations. With no
    // match the failure is reported and the box's default answer returned, so the GUI code can go
    // on.
    int messageBox(const BoxRequest& r) override {
        // Every box says something: one without a text is a failure, whatever was expected.
        if (r.text.empty()) h_->fail("a message box without a text: \"" + narrow(r.caption) + "\"");
        {
            std::lock_guard lock(mu_);
            boxes_.push_back(r);
            for (auto it = expected_.begin(); it != expected_.end(); ++it)
                if (it->box && !it->textPart.empty() &&
                    r.text.find(it->textPart) != std::wstring::npos) {
                    // Copied out first, because erase destroys the expectation.
                    int answer = it->answer;
                    expected_.erase(it);
                    return answer;
                }
        }
        // The lock is released by now: a failure handler may call boxesSeen or
        // pendingExpectations, which take the same mutex.
        h_->fail("unexpected message box \"" + narrow(r.caption) + "\": " + narrow(r.text));
        return boxDefaultAnswer(r.type);
    }

    // Matches by kind alone, in the order the expectations were added. The answer is copied out
    // under the lock, and both fail and the request's canChoose run after it is released, since
    // they call code from outside.
    CommonDialogAnswer commonDialog(const CommonDialogRequest& r) override {
        std::optional<CommonDialogAnswer> scripted;
        {
            std::lock_guard lock(mu_);
            dialogs_.push_back(r);
            for (auto it = expected_.begin(); it != expected_.end(); ++it)
                if (!it->box && it->kind == r.kind) {
                    scripted = it->dialogAnswer;
                    expected_.erase(it);
                    break;
                }
        }
        if (!scripted) {
            h_->fail("unexpected common dialog \"" + narrow(r.title) + "\"");
            return {};
        }
        // Only an OK answer is put to the test; a scripted cancel passes without it.
        if (scripted->ok && r.canChoose && !r.canChoose(scripted->path)) {
            // The script pressed an OK button that the selection disabled.
            h_->fail("OK is disabled for \"" + narrow(scripted->path) + "\"");
            return {};
        }
        return *scripted;
    }

    // The request is only recorded; nothing is opened.
    void openDocument(const DocumentRequest& r) override {
        std::lock_guard lock(mu_);
        documents_.push_back(r);
    }

    Harness* h_;
    // Guards the four containers below: the overrides fill them on the GUI thread while the test
    // thread adds expectations and reads what was seen.
    mutable std::mutex mu_;
    std::deque<Expectation> expected_;
    std::vector<BoxRequest> boxes_;
    std::vector<CommonDialogRequest> dialogs_;
    std::vector<DocumentRequest> documents_;
};

// ---- the harness -------------------------------------------------------------------------------

Harness::Harness() : provider_(std::make_shared<Provider>(this)) {
    // Until start is called, the harness drives windows of the thread that created it.
    gui_ = currentThreadId();
    // The provider in force before is kept for the destructor to put back, so harnesses can be
    // nested if they end in reverse order.
    previous_ = setDialogProvider(provider_);
}

Harness::~Harness() {
    // Joinable here means start ran and join has not succeeded since. A std::thread destroyed in
    // that state ends the program, so it must be joined or detached below.
    if (thread_.joinable()) {
        if (!done_) {
            postThreadMessage(gui_, WM_QUIT, 0, 0);
            // done_ is polled against a deadline because std::thread has no timed join; a GUI
            // thread that ignores WM_QUIT would otherwise block the test run for good.
            auto until = std::chrono::steady_clock::now() + kDefaultWait;
            while (!done_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (done_) {
            thread_.join();
        } else {
            fail("the GUI thread did not end");
            thread_.detach();
        }
    }
    setDialogProvider(previous_);
}

void Harness::setFailureHandler(FailureHandler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

std::vector<std::string> Harness::failures() const {
    std::lock_guard lock(mu_);
    return failures_;
}

// May run on the GUI thread too, when the provider reports. The handler is copied under the lock
// and called outside it, so it may itself call failures or setFailureHandler.
void Harness::fail(const std::string& what) {
    FailureHandler h;
    {
        std::lock_guard lock(mu_);
        failures_.push_back(what);
        h = handler_;
    }
    if (h)
        h(what);
    else
        std::fprintf(stderr, "[ui harness] %s\n", what.c_str());
}

// Runs body on a new GUI thread and returns once that thread can receive messages or the default
// wait is over. An earlier thread must have been joined: assigning to a joinable std::thread ends
// the program.
void Harness::start(std::function<int()> body) {
    // Zero means "not up yet". The thread stores its id only after peekMessage has made its queue,
    // so a nonzero gui_ can be posted to.
    gui_ = 0;
    done_ = false;
    thread_ = std::thread([this, body = std::move(body)] {
        MSG m;
        peekMessage(m, PM_NOREMOVE);  // the thread's queue exists from here on
        gui_ = currentThreadId();
        // The result is stored before done_ is set, so whoever sees done_ finds it in place.
        result_ = body();
        done_ = true;
    });
    auto until = std::chrono::steady_clock::now() + kDefaultWait;
    while (!gui_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// With no thread running this returns the last result at once. After a timeout it returns -1 and
// leaves the thread joinable, so join can be called again and the destructor still deals with it.
int Harness::join(std::chrono::milliseconds wait) {
    if (!thread_.joinable()) return result_;
    auto until = std::chrono::steady_clock::now() + wait;
    while (!done_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!done_) {
        fail("the GUI thread did not end in time; its windows:\n" + narrow(dump()));
        return -1;
    }
    thread_.join();
    // The harness goes back to driving the calling thread, as before start.
    gui_ = currentThreadId();
    return result_;
}

bool Harness::finished() const { return done_; }

// On the GUI thread nobody else would pump, so this handles messages until the queue is empty.
// From another thread it polls instead, and a finished GUI thread counts as idle.
bool Harness::waitIdle(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    if (onGuiThread()) {
        MSG m;
        while (peekMessage(m, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                // The message has been removed from the queue, so it is posted again with its exit
                // code for the GUI code's own loop to find.
                postQuitMessage(int(m.wParam));
                break;
            }
            pumpMessage(m);
            // Checked after each message, this stops handlers that keep posting new messages. It
            // cannot interrupt a single handler that hangs.
            if (std::chrono::steady_clock::now() > until) {
                fail("the GUI thread did not go idle in time");
                return false;
            }
        }
        return true;
    }
    while (std::chrono::steady_clock::now() < until) {
        // Read once, so that the test for zero and the idle check use the same id.
        std::uint32_t gui = gui_;
        if (done_ || (gui && isThreadIdle(gui))) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fail("the GUI thread did not go idle in time; its windows:\n" + narrow(dump()));
    return false;
}

// cond runs on the calling thread, so it may only read state that can be read from there. On the
// GUI thread the loop pumps before each check, since the condition may depend on messages still
// queued.
bool Harness::waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        if (onGuiThread()) {
            MSG m;
            while (peekMessage(m, PM_REMOVE) && m.message != WM_QUIT) pumpMessage(m);
        }
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fail("a condition did not come true in time");
    return false;
}

void Harness::advance(std::uint64_t ms) {
    advanceClock(ms);
    // Moving the clock does not by itself wake a thread blocked on its queue; it has to be woken
    // to see that a timer is now due.
    wakeAllQueues();
    waitIdle();
}

void Harness::onGui(const std::function<void()>& fn) {
    // Called directly, because waiting for its own thread to pick up the call would never end.
    if (onGuiThread()) {
        fn();
        waitIdle();
        return;
    }
    // Shared with the queued call, and fn is captured by copy: if waitUntil times out, the call
    // may still run after this method has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!invokeOnThread(gui_, [fn, done] {
            fn();
            *done = true;
        })) {
        fail("the GUI thread has no queue");
        return;
    }
    waitUntil([&] { return done->load(); });
    // fn may have posted messages; this lets them be handled as well.
    waitIdle();
}

// Prefers a visible, enabled window: while a modal dialog is up its owner is disabled, so the
// dialog is chosen. Next comes a visible one, then the first of all, and null when there is none.
HWND Harness::window() const {
    std::vector<HWND> tops = topLevelWindows(gui_);
    for (HWND t : tops)
        if (isWindowVisible(t) && isWindowEnabled(t)) return t;
    for (HWND t : tops)
        if (isWindowVisible(t)) return t;
    return tops.empty() ? nullptr : tops.front();
}

// root is only where the search begins: if the id is not there, the other top-level windows are
// searched, so the result may lie outside root.
HWND Harness::find(int id, HWND root) {
    if (!root) root = window();
    HWND h = findDescendant(root, id);
    if (!h)
        for (HWND t : topLevelWindows(gui_))
            if ((h = findDescendant(t, id))) break;
    if (!h) fail("no window with id " + std::to_string(id) + "; the windows:\n" + narrow(dump()));
    return h;
}

// Walks the tree with a stack, excluding root itself. The child pushed last is looked at first, so
// among siblings with equal text the last one is found. Prefixes are stripped on both sides:
// "Next" finds "&Next".
HWND Harness::findByText(std::wstring_view text, HWND root) {
    if (!root) root = window();
    std::vector<HWND> stack{root};
    while (!stack.empty()) {
        HWND cur = stack.back();
        stack.pop_back();
        if (cur != root && stripPrefixes(windowText(cur)) == stripPrefixes(text)) return cur;
        for (HWND c : getChildren(cur)) stack.push_back(c);
    }
    fail("no window with the text \"" + narrow(std::wstring(text)) + "\"");
    return nullptr;
}

bool Harness::usable(HWND hwnd, const char* action) {
    if (!isWindow(hwnd)) {
        fail(std::string("cannot ") + action + ": no such window");
        return false;
    }
    if (!isWindowVisible(hwnd)) {
        fail(std::string("cannot ") + action + " " + narrow(describe(hwnd)) + ": it is hidden");
        return false;
    }
    // A disabled ancestor blocks input to its children, so the parents are checked as well. The
    // walk ends at the first window that is not a child, because the parent of a popup can be its
    // owner, which is disabled while a modal dialog is up.
    for (HWND cur = hwnd; cur; cur = (getStyle(cur) & WS_CHILD) ? getParent(cur) : nullptr)
        if (!isWindowEnabled(cur)) {
            fail(std::string("cannot ") + action + " " + narrow(describe(hwnd)) +
                 ": it is disabled");
            return false;
        }
    return true;
}

// p is in screen coordinates. In a double click the second press is a WM_LBUTTONDBLCLK in place of
// a second WM_LBUTTONDOWN, and each release carries no button flag because the button is up by
// then.
void Harness::mouseClick(HWND root, POINT p, bool twice) {
    queueMouse(root, WM_MOUSEMOVE, p, 0);
    queueMouse(root, WM_LBUTTONDOWN, p, MK_LBUTTON);
    queueMouse(root, WM_LBUTTONUP, p, 0);
    if (twice) {
        queueMouse(root, WM_LBUTTONDBLCLK, p, MK_LBUTTON);
        queueMouse(root, WM_LBUTTONUP, p, 0);
    }
    waitIdle();
}

void Harness::click(HWND hwnd) {
    if (!usable(hwnd, "click")) return;
    RECT r;
    getWindowRect(hwnd, r);
    POINT p{r.left + r.width() / 2, r.top + r.height() / 2};
    // The centre of a window with a region may lie in a hole. The first region rectangle's corner
    // is used then; it is relative to the window, so (20, 10) in a window at (100, 50) becomes
    // (120, 60).
    if (windowFromPoint(gui_, p) != hwnd && hasWindowRegion(hwnd)) {
        auto region = windowRegion(hwnd);
        if (!region.empty()) p = {r.left + region[0].left, r.top + region[0].top};
    }
    // The click would go to whatever is on top at that point, so a covered window is reported
    // rather than the wrong one clicked.
    HWND there = windowFromPoint(gui_, p);
    if (there != hwnd) {
        fail("a click on " + narrow(describe(hwnd)) + " would reach " +
             (there ? narrow(describe(there)) : std::string("nothing")));
        return;
    }
    mouseClick(getAncestorRoot(hwnd), p, false);
}

// Takes any client point and, unlike click, does not check that the window is shown, enabled or
// uncovered.
void Harness::clickAt(HWND hwnd, POINT client) {
    if (!isWindow(hwnd)) {
        fail("cannot click: no such window");
        return;
    }
    clientToScreen(hwnd, client);
    mouseClick(getAncestorRoot(hwnd), client, false);
}

void Harness::drag(HWND hwnd, POINT from, POINT to) {
    if (!isWindow(hwnd)) {
        fail("cannot drag: no such window");
        return;
    }
    clientToScreen(hwnd, from);
    clientToScreen(hwnd, to);
    HWND root = getAncestorRoot(hwnd);
    queueMouse(root, WM_MOUSEMOVE, from, 0);
    queueMouse(root, WM_LBUTTONDOWN, from, MK_LBUTTON);
    queueMouse(root, WM_MOUSEMOVE, to, MK_LBUTTON);
    queueMouse(root, WM_LBUTTONUP, to, 0);
    waitIdle();
}

void Harness::doubleClick(HWND hwnd) {
    if (!usable(hwnd, "double-click")) return;
    RECT r;
    getWindowRect(hwnd, r);
    mouseClick(getAncestorRoot(hwnd), POINT{r.left + r.width() / 2, r.top + r.height() / 2}, true);
}

void Harness::setText(HWND hwnd, std::wstring_view text) {
    if (!usable(hwnd, "set the text of")) return;
    // A copy, because the queued call may outlive the caller's text if the wait times out.
    std::wstring t(text);
    onGui([hwnd, t] { setWindowText(hwnd, t); });
}

void Harness::type(HWND hwnd, std::wstring_view text) {
    if (!usable(hwnd, "type into")) return;
    // Characters are queued to the thread, not to a window, so the focus must have moved before
    // the first one is sent.
    onGui([hwnd] { setFocus(hwnd); });
    for (wchar_t c : text) queueChar(gui_, c);
    waitIdle();
}

// The key goes to the thread, not to a chosen window. Shift is pressed before it and released
// after it, so that it is down for the whole keystroke.
void Harness::key(int vk, bool shift) {
    if (shift) queueKey(gui_, WM_KEYDOWN, VK_SHIFT);
    queueKey(gui_, WM_KEYDOWN, vk);
    queueKey(gui_, WM_KEYUP, vk);
    if (shift) queueKey(gui_, WM_KEYUP, VK_SHIFT);
    waitIdle();
}

void Harness::selectRow(HWND list, int row) {
    if (!usable(list, "select a row of")) return;
    RECT ir;
    if (!listGetItemRect(list, row, ir)) {
        fail("the list " + narrow(describe(list)) + " has no row " + std::to_string(row));
        return;
    }
    RECT client;
    getClientRect(list, client);
    // 20 pixels in from the left, or the last column of a narrower list: a client width of 12
    // gives x = 11. The outer max keeps x from going negative when the width is 0.
    POINT p{std::min(20, std::max(0, client.right - 1)), ir.top + ir.height() / 2};
    clientToScreen(list, p);
    // Catches a row that is scrolled out of the list or lies under another window.
    if (windowFromPoint(gui_, p) != list) {
        fail("row " + std::to_string(row) + " of " + narrow(describe(list)) + " is not shown");
        return;
    }
    mouseClick(getAncestorRoot(list), p, false);
}

void Harness::selectCombo(HWND combo, int row) {
    if (!usable(combo, "pick from")) return;
    if (row < 0 || row >= comboGetCount(combo)) {
        fail("the combo box " + narrow(describe(combo)) + " has no row " + std::to_string(row));
        return;
    }
    // Done by a call on the GUI thread rather than by clicks, so the drop-down list need not be
    // opened.
    onGui([combo, row] { comboSelectByUser(combo, row); });
}

// Follows the names from the root level down, taking the first exact match among siblings at each
// step. Items under a collapsed parent are found too. An empty path gives null without a failure.
HTREEITEM Harness::treeItem(HWND tree, const std::vector<std::wstring>& path) {
    HTREEITEM item = nullptr;
    HTREEITEM level = treeGetRoot(tree);
    for (const auto& name : path) {
        item = nullptr;
        for (HTREEITEM cur = level; cur; cur = treeGetNextSibling(tree, cur))
            if (treeGetItemText(tree, cur) == name) {
                item = cur;
                break;
            }
        if (!item) {
            fail("the tree has no item " + narrow(name));
            return nullptr;
        }
        level = treeGetChild(tree, item);
    }
    return item;
}

void Harness::clickTreePart(HWND tree, const std::vector<std::wstring>& path, UINT part,
                            const char* what) {
    if (!usable(tree, "click in")) return;
    HTREEITEM item = treeItem(tree, path);
    if (!item) return;
    RECT r;
    // An item can exist without being on screen, for example under a collapsed parent, and then
    // has no place to click.
    if (!treeGetItemPartRect(tree, item, part, r)) {
        fail(std::string("the tree item has no ") + what + " that is shown");
        return;
    }
    clickAt(tree, POINT{r.left + r.width() / 2, r.top + r.height() / 2});
}

void Harness::toggleTreeItem(HWND tree, const std::vector<std::wstring>& path) {
    clickTreePart(tree, path, TVHT_ONITEMICON, "icon");
}

void Harness::selectTreeItem(HWND tree, const std::vector<std::wstring>& path) {
    clickTreePart(tree, path, TVHT_ONITEMLABEL, "label");
}

void Harness::expandTreeItem(HWND tree, const std::vector<std::wstring>& path) {
    clickTreePart(tree, path, TVHT_ONITEMBUTTON, "expand button");
}

int Harness::checked(int id) {
    LRESULT r = 0;
    trySendMessage(find(id), BM_GETCHECK, 0, 0, r);
    return int(r);
}

std::vector<std::vector<std::wstring>> Harness::rows(int id) { return listRows(find(id)); }

std::wstring Harness::dump() const { return windowTreeText(gui_); }

// Add the expectation before the action that brings up the box, since the provider answers at
// once. Boxes may come in a different order from the script, as they are matched by text.
void Harness::expectBox(std::wstring textPart, int answer) {
    // An empty part would match any box: the test would check nothing.
    if (textPart.empty()) fail("expectBox with an empty text matches no box");
    std::lock_guard lock(provider_->mu_);
    Provider::Expectation e;
    e.box = true;
    e.textPart = std::move(textPart);
    e.answer = answer;
    provider_->expected_.push_back(std::move(e));
}

void Harness::expectDialog(CommonDialogRequest::Kind kind, CommonDialogAnswer answer) {
    std::lock_guard lock(provider_->mu_);
    Provider::Expectation e;
    e.box = false;
    e.kind = kind;
    e.dialogAnswer = std::move(answer);
    provider_->expected_.push_back(std::move(e));
}

// Returns a copy, so the test can go through it while the GUI thread adds more. Unexpected boxes
// are included.
std::vector<BoxRequest> Harness::boxesSeen() const {
    std::lock_guard lock(provider_->mu_);
    return provider_->boxes_;
}

std::vector<CommonDialogRequest> Harness::dialogsSeen() const {
    std::lock_guard lock(provider_->mu_);
    return provider_->dialogs_;
}

std::vector<DocumentRequest> Harness::documentsSeen() const {
    std::lock_guard lock(provider_->mu_);
    return provider_->documents_;
}

// Matched expectations are removed, so a count above zero at the end of a test means that a
// scripted box or dialog never came.
std::size_t Harness::pendingExpectations() const {
    std::lock_guard lock(provider_->mu_);
    return provider_->expected_.size();
}

}  // namespace plat::ui
