/*
 * Checks the listener against a window of the UI harness. OnMessage posts from several threads,
 * the harness runs the window's queue, and the window procedure records the text and frees the
 * copy. The second test sends to a destroyed window and to none, and reads the outcome from the
 * log file.
 */
#include "engine/gui_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

// A window that keeps the texts of the progress messages it receives and releases them.
struct ProgressWindow {
    std::vector<std::wstring> texts;
    std::vector<LPARAM> lParams;
    HWND hwnd = nullptr;
    ProgressWindow() {
        CreateParams p;
        p.className = kStaticClass;
        p.style = WS_POPUP;
        // Captures this, so the object must stay where it is for as long as the window lives.
        p.proc = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m != CGUIListener::kProgressMessage) return classWindowProc(h, m, w, l);
            texts.emplace_back(GuiMessageText(w));
            lParams.push_back(l);
            // Freed after the text has been copied into texts; without this each received message
            // would leak.
            FreeGuiMessageText(w);
            return 0;
        };
        hwnd = createWindow(p);
    }
};

TEST(GuiListener, TheWindowGetsItsOwnCopyOfEveryMessage) {
    TestHarness h;
    ProgressWindow page;
    CGUIListener listener;
    listener.SetWindow(page.hwnd);
    std::wstring text = L"<_zrDEvent_ Event=\"5\" Stage=\"1\"/>";
    EXPECT_EQ(listener.OnMessage(messageSize(text), text.c_str(), 0), 0);
    text[1] = L'X';  // the engine reuses its buffer once OnMessage returns
    // The engine's channel threads deliver at the same time.
    std::vector<std::thread> channels;
    // 4 threads of 25 messages, with the one sent before, make the 101 expected below.
    for (int t = 0; t < 4; ++t)
        channels.emplace_back([&listener, t] {
            for (int i = 0; i < 25; ++i) {
                std::wstring m = L"node" + std::to_wstring(t) + L" " + std::to_wstring(i);
                listener.OnMessage(messageSize(m), m.c_str(), 0);
            }
        });
    for (auto& c : channels) c.join();
    h.waitIdle();
    ASSERT_EQ(page.texts.size(), 101u);
    // The first message was posted before the threads began, so its place is certain; the order
    // among the threads is not, hence the count for one of theirs.
    EXPECT_EQ(page.texts[0], L"<_zrDEvent_ Event=\"5\" Stage=\"1\"/>");
    EXPECT_EQ(page.lParams[0], 0);
    EXPECT_EQ(std::count(page.texts.begin(), page.texts.end(), L"node3 24"), 1);
    EXPECT_EQ(listener.GetStatus(), 0);
    destroyWindow(page.hwnd);
}

TEST(GuiListener, AWindowThatIsGoneIsLoggedAndTheCopyReleased) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    ASSERT_EQ(plat::createDirectories(L"C:\\Logs"), 0u);
    ASSERT_EQ(moduleLogger().init(L"Gui.log", 13, L"C:\\Logs", 5), 0u);
    ProgressWindow page;
    CGUIListener listener;
    listener.SetWindow(page.hwnd);
    // The listener still holds the old handle, so the post itself must report the failure.
    destroyWindow(page.hwnd);
    std::wstring text = L"<_zrDEvent_ Event=\"11\" Stage=\"1\"/>";
    EXPECT_EQ(listener.OnMessage(messageSize(text), text.c_str(), 0), 0);
    CGUIListener unset;  // no window yet: the same
    EXPECT_EQ(unset.OnMessage(messageSize(text), text.c_str(), 0), 0);
    // Closed before the file is read, so both lines are in it.
    moduleLogger().close();
    std::string bytes;
    ASSERT_EQ(plat::readFile(L"C:\\Logs\\Gui.log", bytes), 0u);
    std::wstring log = plat::fromUtf16le(bytes);
    std::size_t first = log.find(L"Post Message Failed, (Error(1400)= Invalid window handle.");
    ASSERT_NE(first, std::wstring::npos) << plat::toUtf8(log);
    EXPECT_NE(log.find(L"Post Message Failed", first + 1), std::wstring::npos);
    EXPECT_TRUE(page.texts.empty());
}

}  // namespace
