/*
 * Exercises the window layer from outside: queues and sends between threads, timers, destruction,
 * input, owner drawing and the text form of a window tree. Many tests create a window through a
 * Recorder, act on it and then check the messages it logged. Some run a message loop on a thread
 * started by the harness, wait for the window handle to appear in an atomic, and end the loop by
 * posting quit from that thread. The others create their windows on the test thread, which is then
 * the GUI thread itself.
 */
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

// A top-level window whose procedure records the messages it gets (and on which thread).
struct Recorder {
    struct Seen {
        UINT msg;
        WPARAM w;
        // Kept as the raw value: when it carries a pointer, as in WM_DRAWITEM, it must not be
        // followed after the message has been handled.
        LPARAM l;
        std::uint32_t thread;
    };
    std::mutex mu;
    std::vector<Seen> seen;
    // Looks at a message before the default procedure does; -12345 means it was not handled here.
    // It is read without the lock, so set it before make().
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> extra;

    HWND make(HWND parent = nullptr, std::uint32_t style = WS_POPUP | WS_VISIBLE) {
        CreateParams p;
        p.className = L"RecorderWindow";
        p.style = style;
        p.rect = {100, 100, 300, 200};
        p.parent = parent;
        p.proc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            {
                // The lock ends with this block. extra and defWindowProc can send further messages
                // to the same window, and this procedure would then lock mu again on the same
                // thread, which a std::mutex does not allow.
                std::lock_guard lock(mu);
                seen.push_back({m, w, l, currentThreadId()});
            }
            if (extra) {
                LRESULT r = extra(h, m, w, l);
                if (r != -12345) return r;
            }
            return defWindowProc(h, m, w, l);
        };
        return createWindow(p);
    }
    int count(UINT msg) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& s : seen) n += s.msg == msg;
        return n;
    }
    std::vector<Seen> of(UINT msg) {
        std::lock_guard lock(mu);
        std::vector<Seen> out;
        for (const auto& s : seen)
            if (s.msg == msg) out.push_back(s);
        return out;
    }
};

// Registers the class during static initialization, before main runs a test. Its procedure is just
// the default one; the recording one comes with each window, through CreateParams::proc.
struct RegisterRecorderClass {
    RegisterRecorderClass() {
        WindowClass c;
        c.name = L"RecorderWindow";
        c.proc = defWindowProc;
        registerClass(c);
    }
} registerRecorderClass;

constexpr UINT kValidated = WM_USER + 123;  // 0x47B

TEST(WindowQueue, SendNotifyFromAWorkerRunsOnTheGuiThread) {
    TestHarness h;
    Recorder rec;
    // Written by the GUI thread and polled by the test thread, hence atomic.
    std::atomic<HWND> window{nullptr};
    h.start([&] {
        window = rec.make();
        MSG m;
        while (getMessage(m)) pumpMessage(m);
        // postQuitMessage(5) below ends the loop with 5 in wParam; returned here, it is what
        // h.join() yields.
        return int(m.wParam);
    });
    ASSERT_TRUE(h.waitUntil([&] { return window.load() != nullptr; }));
    std::uint32_t gui = getThreadOf(window);
    std::uint32_t worker = 0;
    std::thread t([&] {
        worker = currentThreadId();
        // The notice of a finished validation: the sender does not wait.
        EXPECT_EQ(sendNotifyMessage(window, kValidated, 8, 0x400100CD), 0u);
    });
    // After the join, worker can be read without a lock. The message may still be unhandled, since
    // the sender did not wait, so its arrival is polled for next.
    t.join();
    ASSERT_TRUE(h.waitUntil([&] { return rec.count(kValidated) == 1; }));
    auto seen = rec.of(kValidated);
    EXPECT_EQ(seen[0].thread, gui);
    EXPECT_NE(seen[0].thread, worker);
    EXPECT_EQ(seen[0].w, 8u);
    EXPECT_EQ(seen[0].l, 0x400100CD);
    // Quit goes to the queue of the thread that calls postQuitMessage, so the call has to run on
    // the GUI thread to end its loop.
    h.onGui([] { postQuitMessage(5); });
    EXPECT_EQ(h.join(), 5);
}

TEST(WindowQueue, ASendFromAnotherThreadWaitsForTheAnswer) {
    TestHarness h;
    Recorder rec;
    rec.extra = [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        return m == WM_USER + 1 ? LRESULT(w * 2) : -12345;
    };
    std::atomic<HWND> window{nullptr};
    h.start([&] {
        window = rec.make();
        MSG m;
        while (getMessage(m)) pumpMessage(m);
        return 0;
    });
    ASSERT_TRUE(h.waitUntil([&] { return window.load() != nullptr; }));
    LRESULT r = 0;
    // The return value is the error code and r the procedure's answer: 21 is sent, 21 * 2 = 42
    // comes back. No polling is needed, because this send returns after the procedure has run.
    EXPECT_EQ(trySendMessage(window, WM_USER + 1, 21, 0, r), 0u);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(rec.of(WM_USER + 1).at(0).thread, getThreadOf(window));
    h.onGui([] { postQuitMessage(0); });
    h.join();
}

TEST(WindowQueue, AWindowDestroyedWhileASendWaitsEndsItWith1400) {
    Recorder rec;
    HWND window = rec.make();  // this thread is the window's GUI thread
    std::uint32_t sendResult = 0;
    std::thread sender([&] {
        LRESULT r = 0;
        sendResult = trySendMessage(window, WM_USER + 2, 0, 0, r);
    });
    // The send waits until this thread fetches messages; the window goes first.
    std::uint32_t me = currentThreadId();
    // The destruction has to come after the send was queued; otherwise the sender would fail on a
    // window already gone, not on one that went while it waited. This thread fetches no messages
    // here, so the call stays pending.
    for (int i = 0; i < 100000 && pendingCalls(me) == 0; ++i) plat::sleepMs(1);
    ASSERT_EQ(pendingCalls(me), 1u);
    EXPECT_EQ(destroyWindow(window), 0u);
    sender.join();
    EXPECT_EQ(sendResult, plat::kErrInvalidWindowHandle);
    EXPECT_EQ(rec.count(WM_USER + 2), 0);
    EXPECT_EQ(pendingCalls(me), 0u);
}

TEST(WindowQueue, PostingToADestroyedWindowFailsWith1400) {
    Recorder rec;
    HWND window = rec.make();
    EXPECT_EQ(postMessage(window, WM_APP + 2, 0, 0), 0u);
    EXPECT_EQ(destroyWindow(window), 0u);
    EXPECT_EQ(postMessage(window, WM_APP + 2, 0, 0), plat::kErrInvalidWindowHandle);
    EXPECT_EQ(destroyWindow(window), plat::kErrInvalidWindowHandle);
    EXPECT_FALSE(isWindow(window));
    // The message posted before the window went is dropped, never delivered.
    MSG m;
    while (peekMessage(m, PM_REMOVE)) EXPECT_NE(m.message, UINT(WM_APP + 2));
    EXPECT_EQ(rec.count(WM_APP + 2), 0);
}

// A filtered peek takes only the window's posted messages in the range, oldest first, and leaves
// the others queued in their order.
TEST(WindowQueue, AFilteredPeekTakesOnlyTheWindowsMessagesInRange) {
    Recorder a, b;
    HWND one = a.make(), two = b.make();
    postMessage(one, WM_APP + 2, 1, 0);
    postMessage(two, WM_APP + 2, 2, 0);
    postMessage(one, WM_APP + 3, 3, 0);
    postMessage(one, WM_APP + 2, 4, 0);
    MSG m;
    std::vector<WPARAM> taken;
    while (peekMessage(m, one, WM_APP + 2, WM_APP + 2, PM_REMOVE)) taken.push_back(m.wParam);
    // Message 2 fails the window filter and 3 the range, whose two ends are both WM_APP + 2; 1 and
    // 4 pass in posting order.
    EXPECT_EQ(taken, (std::vector<WPARAM>{1, 4}));
    std::vector<WPARAM> left;
    while (peekMessage(m, nullptr, 0, 0, PM_REMOVE)) left.push_back(m.wParam);
    EXPECT_EQ(left, (std::vector<WPARAM>{2, 3}));
    destroyWindow(one);
    destroyWindow(two);
}

// A greyed Close in the window menu turns the close command away until the menu is reset.
TEST(WindowMenu, AGreyedCloseKeepsTheWindowUntilTheMenuIsReset) {
    Recorder rec;
    HWND window = rec.make();
    HMENU menu = getSystemMenu(window, false);
    ASSERT_NE(menu, nullptr);
    // The result is the item's state before the call, 0 for enabled; an item the menu does not
    // have gives -1, as 0xF020 does below.
    EXPECT_EQ(enableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), 0);
    EXPECT_EQ(getMenuState(menu, SC_CLOSE, MF_BYCOMMAND), int(MF_GRAYED));
    EXPECT_EQ(enableMenuItem(menu, 0xF020, MF_BYCOMMAND | MF_GRAYED), -1);
    sendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(isWindow(window));
    // Passing true resets the menu and returns null. The handle fetched before stays usable and
    // shows Close enabled again, so the same command that was turned away now destroys the window.
    EXPECT_EQ(getSystemMenu(window, true), nullptr);
    EXPECT_EQ(getMenuState(menu, SC_CLOSE, MF_BYCOMMAND), 0);
    sendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(isWindow(window));
}

TEST(WindowQueue, ATimerFiresOnTheTestClock) {
    TestHarness h;
    Recorder rec;
    HWND window = rec.make();
    const std::uint32_t hour = 3600 * 1000;
    ASSERT_EQ(setTimer(window, 7, hour), 7u);
    // Idling alone must not fire the timer: it is due an hour on, by the test clock.
    h.waitIdle();
    EXPECT_EQ(rec.count(WM_TIMER), 0);
    // This test has no message loop of its own; the harness moves the clock and delivers WM_TIMER
    // before advance() returns, so the count can be read directly.
    h.advance(hour);
    auto timers = rec.of(WM_TIMER);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].w, 7u);
    // A killed timer stays quiet however far the clock moves.
    EXPECT_TRUE(killTimer(window, 7));
    h.advance(10 * hour);
    EXPECT_EQ(rec.count(WM_TIMER), 1);
    destroyWindow(window);
}

// A timer whose handling takes longer than its interval (a short interval at a small time scale,
// a slow or loaded machine) must still leave the thread moments of waiting, or it never goes idle.
TEST(WindowQueue, ATimerSlowerThanItsIntervalStillLetsTheThreadGoIdle) {
    TestHarness h;
    Recorder rec;
    std::atomic<int> fired{0};
    rec.extra = [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != WM_TIMER) return -12345;
        fired++;
        // This sleep is real time, while the timer's interval of 10 counts on the platform clock,
        // so a small time scale can make the handling the longer of the two.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return 0;
    };
    std::atomic<HWND> window{nullptr};
    h.start([&] {
        HWND w = rec.make();
        setTimer(w, 5, 10);
        window = w;
        MSG m;
        while (getMessage(m)) pumpMessage(m);
        return 0;
    });
    ASSERT_TRUE(h.waitUntil([&] { return fired.load() >= 3; }));
    EXPECT_TRUE(h.waitIdle(std::chrono::seconds(10)));
    // And the timer goes on firing.
    const int before = fired.load();
    EXPECT_TRUE(h.waitUntil([&] { return fired.load() > before + 2; }));
    h.onGui([] { postQuitMessage(0); });
    h.join();
}

TEST(WindowQueue, DestroyReachesChildrenAfterTheirParentAndOwnedWindows) {
    std::vector<std::pair<std::wstring, UINT>> order;
    auto make = [&](const wchar_t* name, HWND parent, std::uint32_t style) {
        CreateParams p;
        p.className = L"RecorderWindow";
        p.style = style;
        p.parent = parent;
        p.text = name;
        std::wstring n = name;
        p.proc = [&order, n](HWND hw, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_DESTROY || m == WM_NCDESTROY) order.emplace_back(n, m);
            return defWindowProc(hw, m, w, l);
        };
        return createWindow(p);
    };
    HWND top = make(L"top", nullptr, WS_POPUP);
    make(L"child", top, WS_CHILD);
    HWND owned = make(L"owned", top, WS_POPUP);
    EXPECT_EQ(getOwner(owned), top);
    destroyWindow(top);
    // Owned windows go completely first. Then top hears WM_DESTROY while its child still exists,
    // the child goes, and top's WM_NCDESTROY comes last, so a parent can still reach its children
    // in WM_DESTROY but not in WM_NCDESTROY.
    std::vector<std::pair<std::wstring, UINT>> want = {
        {L"owned", WM_DESTROY}, {L"owned", WM_NCDESTROY}, {L"top", WM_DESTROY},
        {L"child", WM_DESTROY}, {L"child", WM_NCDESTROY}, {L"top", WM_NCDESTROY}};
    EXPECT_EQ(order, want);
    EXPECT_FALSE(isWindow(owned));
}

TEST(WindowQueue, ThreadsEndingTakeTheirWindowsWithThem) {
    HWND window = nullptr;
    std::thread t([&] {
        Recorder rec;
        window = rec.make();
    });
    t.join();
    EXPECT_FALSE(isWindow(window));
    EXPECT_EQ(postMessage(window, WM_USER, 0, 0), plat::kErrInvalidWindowHandle);
}

TEST(WindowInput, ClicksFollowRegionsAndSkipHiddenDisabledAndPlainStatics) {
    TestHarness h;
    Recorder parent;
    HWND top = parent.make(nullptr, WS_POPUP | WS_VISIBLE);
    auto child = [&](const wchar_t* cls, int id, RECT r, std::uint32_t style) {
        CreateParams p;
        p.className = cls;
        p.style = WS_CHILD | WS_VISIBLE | style;
        p.rect = r;
        p.parent = top;
        p.id = id;
        return createWindow(p);
    };
    HWND button = child(kButtonClass, 10, {10, 10, 60, 30}, BS_PUSHBUTTON);
    HWND label = child(kStaticClass, 11, {70, 10, 120, 30}, SS_LEFT);
    HWND link = child(kStaticClass, 12, {130, 10, 180, 30}, SS_NOTIFY);
    // Clicks reported by a control (BN_CLICKED and STN_CLICKED are both 0).
    auto clicks = [&](int id) {
        int n = 0;
        for (const auto& s : parent.of(WM_COMMAND)) n += loWord(s.w) == id && hiWord(s.w) == 0;
        return n;
    };
    h.click(button);
    EXPECT_EQ(clicks(10), 1);
    // A plain static lets the click through to its parent; one with SS_NOTIFY reports it.
    EXPECT_EQ(windowFromPoint(h.guiThread(), POINT{100 + 80, 100 + 20}), top);
    h.click(link);
    EXPECT_EQ(clicks(12), 1);

    // A region: only its pixels take clicks.
    setWindowRgn(button, createRectRgn(0, 0, 10, 20), true);
    // The region is in the button's own coordinates and covers x from 0 to 10: x = 40 lies on the
    // 50 wide button but outside the region, x = 5 below inside both.
    h.clickAt(button, POINT{40, 10});  // outside the region: the parent gets it
    EXPECT_EQ(clicks(10), 1);
    EXPECT_EQ(parent.count(WM_LBUTTONDOWN), 1);
    h.clickAt(button, POINT{5, 10});
    EXPECT_EQ(clicks(10), 2);

    // The harness refuses to click what a user could not.
    Harness quiet;
    quiet.setFailureHandler([](const std::string&) {});
    enableWindow(button, false);
    quiet.click(button);
    showWindow(label, SW_HIDE);
    quiet.click(label);
    ASSERT_EQ(quiet.failures().size(), 2u);
    EXPECT_NE(quiet.failures()[0].find("disabled"), std::string::npos);
    EXPECT_NE(quiet.failures()[1].find("hidden"), std::string::npos);
    EXPECT_EQ(clicks(10), 2);
    destroyWindow(top);
}

TEST(WindowInput, SpaceAndBmClickPressAButtonAndAutoRadiosClearTheirGroup) {
    TestHarness h;
    Recorder parent;
    HWND top = parent.make();
    auto child = [&](int id, std::uint32_t style, int y) {
        CreateParams p;
        p.className = kButtonClass;
        p.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | style;
        p.rect = {10, y, 100, y + 20};
        p.parent = top;
        p.id = id;
        return createWindow(p);
    };
    HWND push = child(1, BS_PUSHBUTTON, 0);
    // WS_GROUP starts a group that runs to the next control with that style: r1 and r2 form one,
    // other begins the next. Creation order decides it, so keep the order.
    HWND r1 = child(2, BS_AUTORADIOBUTTON | WS_GROUP, 22);
    HWND r2 = child(3, BS_AUTORADIOBUTTON, 44);
    HWND other = child(4, BS_AUTORADIOBUTTON | WS_GROUP, 66);
    h.onGui([&] { setFocus(push); });
    h.key(VK_SPACE);
    EXPECT_EQ(parent.count(WM_COMMAND), 1);
    h.onGui([&] { clickButton(push); });
    EXPECT_EQ(parent.count(WM_COMMAND), 2);

    // other is checked before r1 and r2, so a clear that ran past the group's end would show as
    // other unchecked.
    h.click(other);
    h.click(r1);
    h.click(r2);
    EXPECT_EQ(buttonCheck(r1), BST_UNCHECKED);
    EXPECT_EQ(buttonCheck(r2), BST_CHECKED);
    EXPECT_EQ(buttonCheck(other), BST_CHECKED);  // another group
    destroyWindow(top);
}

TEST(WindowState, AHiddenAndShownWindowKeepsItsControlsState) {
    TestHarness h;
    Recorder page;
    HWND top = page.make();
    auto child = [&](const wchar_t* cls, int id, std::uint32_t style) {
        CreateParams p;
        p.className = cls;
        p.style = WS_CHILD | WS_VISIBLE | style;
        p.rect = {10, 10 + id * 25, 200, 30 + id * 25};
        p.parent = top;
        p.id = id;
        return createWindow(p);
    };
    HWND check = child(kButtonClass, 1, BS_AUTOCHECKBOX);
    HWND edit = child(kEditClass, 2, 0);
    HWND list = child(kListViewClass, 3, LVS_REPORT);
    h.click(check);
    h.type(edit, L"NODE1");
    listInsertColumn(list, 0, L"Name", 100);
    listInsertItem(list, 0, L"FRESH1");

    showWindow(top, SW_HIDE);
    // The check box keeps its own WS_VISIBLE style; it counts as not visible because its parent is
    // hidden.
    EXPECT_FALSE(isWindowVisible(check));
    showWindow(top, SW_SHOW);
    h.waitIdle();
    EXPECT_EQ(buttonCheck(check), BST_CHECKED);
    EXPECT_EQ(windowText(edit), L"NODE1");
    EXPECT_EQ(listRows(list), (std::vector<std::vector<std::wstring>>{{L"FRESH1"}}));
    auto shows = page.of(WM_SHOWWINDOW);
    // One for the hide (wParam 0) and one for the show (wParam 1); creating the window with
    // WS_VISIBLE adds none.
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0].w, 0u);
    EXPECT_EQ(shows[1].w, 1u);
    // Typing told the page of every change.
    int changes = 0;
    for (const auto& s : page.of(WM_COMMAND)) changes += hiWord(s.w) == EN_CHANGE;
    // One EN_CHANGE for each of the five letters of NODE1.
    EXPECT_EQ(changes, 5);
    destroyWindow(top);
}

TEST(WindowPaint, OwnerDrawnButtonsAreDrawnByTheirParentIntoADisplayList) {
    TestHarness h;
    Recorder parent;
    std::vector<UINT> actions;
    HWND button = nullptr;
    parent.extra = [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
        if (m != WM_DRAWITEM) return -12345;
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
        actions.push_back(dis->itemAction);
        if (dis->itemAction & ODA_DRAWENTIRE) {
            setTextColor(dis->hDC, rgb(0, 0, 238));
            setBkMode(dis->hDC, TRANSPARENT);
            RECT r = dis->rcItem;
            drawText(dis->hDC, windowText(dis->hwndItem), r,
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        } else if (dis->itemAction & ODA_FOCUS) {
            drawFocusRect(dis->hDC, dis->rcItem);
        }
        return 1;
    };
    HWND top = parent.make();
    CreateParams p;
    p.className = kButtonClass;
    p.text = L"&Next";
    p.style = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW;
    p.rect = {10, 10, 98, 32};
    p.parent = top;
    p.id = 3668;
    button = createWindow(p);
    h.waitIdle();
    auto list = windowDisplayList(button);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, DrawOp::Kind::Text);
    // The & marks the access key and is not drawn; opaque is false because of the TRANSPARENT mode
    // set before drawing.
    EXPECT_EQ(list[0].text, L"Next");
    EXPECT_EQ(list[0].color, rgb(0, 0, 238));
    EXPECT_FALSE(list[0].opaque);
    h.onGui([&] { setFocus(button); });
    list = windowDisplayList(button);
    // The focus rectangle joins the text from the first drawing: a focus change does not clear the
    // list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].kind, DrawOp::Kind::FocusRect);
    destroyWindow(top);
}

TEST(WindowDump, TheTreeAsText) {
    DialogTemplate t;
    ASSERT_TRUE(
        parseDialogTemplate("dialog 0 0 100 60\n"
                            "style popup caption visible\n"
                            "caption \"Pick\"\n"
                            "control checkbox 5 4 4 60 10 \"&Remember\"\n"
                            "control listview 6 4 16 90 40 singlesel\n"
                            "control button 7 4 50 40 10 \"Go\" hidden disabled\n",
                            t));
    HWND dlg = createDialogIndirect(t, nullptr, nullptr);
    HWND list = getDlgItem(dlg, 6);
    listInsertColumn(list, 0, L"Computer", 60);
    listInsertColumn(list, 1, L"OS", 60);
    listInsertItem(list, 0, L"NODE1");
    // The quotes in this text check the escaping: the dump writes each as a backslash and a quote.
    listSetItemText(list, 0, 1, L"Windows \"2003\"");
    checkDlgButton(dlg, 5, BST_CHECKED);
    std::wstring dump = windowSubtreeText(dlg);
    // Sizes are in pixels, converted from dialog units by x * 6 / 4 and y * 13 / 8, rounded: the
    // check box at 4, 4 sized 60 by 10 becomes 6, 7 and 90 by 16 (6.5 goes up, 16.25 down). The
    // dialog's 150 by 98 grows to 156 by 123 with its frame and caption. Hidden controls are
    // listed too.
    EXPECT_EQ(dump,
              L"#32770 id=0 \"Pick\" (0,0 156x123)\n"
              L"  Button id=5 \"&Remember\" (6,7 90x16) checked\n"
              L"  SysListView32 id=6 \"\" (6,26 135x65)\n"
              L"    | columns: \"Computer\" \"OS\"\n"
              L"    | row 0: \"NODE1\" \"Windows \\\"2003\\\"\"\n"
              L"  Button id=7 \"Go\" (6,81 60x16) hidden disabled\n");
    destroyWindow(dlg);
}

}  // namespace
