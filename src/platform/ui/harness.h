// The test harness of the window model: drives a GUI thread as a user would (clicks, keys, texts,
// rows, tree items), reads what it shows, answers its message boxes and common dialogs from a
// script, moves the test clock and waits until the GUI thread is idle. Every wait is bounded; a
// wait that runs out, an action on a hidden or disabled window, and a box nobody expected are
// failures, reported to the failure handler (harness_testing.h makes them test failures) and
// answered so the GUI thread goes on.
//
// The GUI thread is either the calling thread (the harness pumps its queue) or one the harness
// starts with start(), which runs modal loops while the test drives it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/boxes.h"
#include "platform/ui/types.h"
#include "platform/ui/window.h"

namespace plat::ui {

// The window tree of a thread as text: one line per window, indented by depth, with its class,
// id, text, rectangle in its parent and states; list rows, tree items and combo rows below it.
// The dump of MIREL_UI=dump.
std::wstring windowTreeText(std::uint32_t threadId);
std::wstring windowSubtreeText(HWND root);

class Harness {
public:
    // Harness waits end after this much real time: a wait on a state, which a loaded machine under
    // sanitizers meets; one that comes true returns at once, so the limit costs nothing.
    static constexpr std::chrono::milliseconds kDefaultWait{60000};

    Harness();
    // Ends a GUI thread it started (waiting a bounded time), puts the old provider back.
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    using FailureHandler = std::function<void(const std::string&)>;
    void setFailureHandler(FailureHandler handler);
    std::vector<std::string> failures() const;

    // Runs body on a new GUI thread; the harness drives that thread from then on.
    void start(std::function<int()> body);
    // Waits (bounded) until the body has returned; its result, or -1 after a failure.
    int join(std::chrono::milliseconds wait = kDefaultWait);
    bool finished() const;
    // The GUI thread (the calling thread until start()).
    std::uint32_t guiThread() const { return gui_.load(); }

    // Waits until the GUI thread is idle (or its body has ended). False on time-out (a failure).
    bool waitIdle(std::chrono::milliseconds wait = kDefaultWait);
    // Waits until cond holds, letting the GUI thread run; false on time-out (a failure).
    bool waitUntil(const std::function<bool()>& cond,
                   std::chrono::milliseconds wait = kDefaultWait);
    // Moves the test clock forward, wakes the queues for their timers, waits until idle.
    void advance(std::uint64_t ms);
    // Runs fn on the GUI thread and waits for it.
    void onGui(const std::function<void()>& fn);

    // The front top-level window of the GUI thread (the active dialog), null when none.
    HWND window() const;
    // A window by control id below the front window (or root): visible ones first. A failure
    // when there is none.
    HWND find(int id, HWND root = nullptr);
    // A window whose text is the text (ignoring "&"), below the front window.
    HWND findByText(std::wstring_view text, HWND root = nullptr);

    // Actions; each waits until the GUI thread is idle again.
    void click(HWND hwnd);
    void click(int id) { click(find(id)); }
    // A click at a point of the window's client area (goes to whatever lies there).
    void clickAt(HWND hwnd, POINT client);
    void doubleClick(HWND hwnd);
    // The left button down at one client point, moved with it down to another and let go there.
    void drag(HWND hwnd, POINT from, POINT to);
    void setText(HWND hwnd, std::wstring_view text);  // WM_SETTEXT (an edit tells its parent)
    void setText(int id, std::wstring_view text) { setText(find(id), text); }
    void type(HWND hwnd, std::wstring_view text);  // focus, then one WM_CHAR per character
    void key(int vk, bool shift = false);          // to the focus: key down and up
    void selectRow(HWND list, int row);            // a click on the row
    void selectCombo(HWND combo, int row);
    // Clicks an item's icon (its check image); the item by its path of texts from the top.
    void toggleTreeItem(HWND tree, const std::vector<std::wstring>& path);
    void selectTreeItem(HWND tree, const std::vector<std::wstring>& path);
    void expandTreeItem(HWND tree, const std::vector<std::wstring>& path);
    HTREEITEM treeItem(HWND tree, const std::vector<std::wstring>& path);

    // Reading.
    std::wstring text(int id) { return windowText(find(id)); }
    bool visible(int id) { return isWindowVisible(find(id)); }
    bool enabled(int id) { return isWindowEnabled(find(id)); }
    int checked(int id);
    std::vector<std::vector<std::wstring>> rows(int id);
    std::wstring dump() const;

    // Boxes and dialogs. Each expectation answers the next box whose text contains the part
    // (in order); a box with no matching expectation is a failure and gets its default answer.
    void expectBox(std::wstring textPart, int answer);
    void expectDialog(CommonDialogRequest::Kind kind, CommonDialogAnswer answer);
    std::vector<BoxRequest> boxesSeen() const;
    std::vector<CommonDialogRequest> dialogsSeen() const;
    // Documents and addresses the shell handed to the front end, in order.
    std::vector<DocumentRequest> documentsSeen() const;
    // Expectations not used yet.
    std::size_t pendingExpectations() const;

private:
    class Provider;
    void fail(const std::string& what);
    bool usable(HWND hwnd, const char* action);
    void mouseClick(HWND root, POINT screen, bool twice);
    void clickTreePart(HWND tree, const std::vector<std::wstring>& path, UINT part,
                       const char* what);
    bool onGuiThread() const { return gui_.load() == currentThreadId(); }

    mutable std::mutex mu_;
    std::vector<std::string> failures_;
    FailureHandler handler_;
    std::atomic<std::uint32_t> gui_{0};
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-1};
    std::shared_ptr<Provider> provider_;
    std::shared_ptr<DialogProvider> previous_;
};

}  // namespace plat::ui
