#include "platform/ui/dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

DialogTemplate parsed(std::string_view text) {
    DialogTemplate t;
    std::string error;
    EXPECT_TRUE(parseDialogTemplate(text, t, &error)) << error;
    return t;
}

TEST(DialogTemplate, BecomesControlsAtTheConvertedPixelRectangles) {
    LOGFONT ms;
    ms.height = pointsToHeight(8);
    ms.faceName = L"MS Sans Serif";
    EXPECT_EQ(ms.height, -11);
    EXPECT_EQ(dialogBaseUnits(ms), (SIZE{6, 13}));

    DialogTemplate t = parsed(
        "# the plain main dialog, in part\n"
        "dialog 0 0 332 218\n"
        "style popup caption sysmenu modalframe\n"
        "font 8 \"MS Sans Serif\"\n"
        "control button 12 166 199 50 14 \"< &Back\"\n"
        "control line 3869 0 36 331 1 sunken\n"
        "control picture 3874 218 0 15 13\n");
    HWND dlg = createDialogIndirect(t, nullptr, nullptr);
    ASSERT_TRUE(dlg);
    RECT client, window, back, line;
    getClientRect(dlg, client);
    getWindowRect(dlg, window);
    getRelativeRect(getDlgItem(dlg, 12), back);
    getRelativeRect(getDlgItem(dlg, 3869), line);
    // x * 6 / 4 and y * 13 / 8, each rounded: the page width of 498 pixels is 332 units.
    EXPECT_EQ(client, (RECT{0, 0, 498, 354}));
    EXPECT_EQ(back, (RECT{249, 323, 249 + 75, 323 + 23}));
    EXPECT_EQ(line, (RECT{0, 59, 497, 61}));
    // The window adds the dialog frame (3) on each side and the caption (19).
    EXPECT_EQ(window.width(), 498 + 2 * 3);
    EXPECT_EQ(window.height(), 354 + 2 * 3 + 19);
    RECT units{166, 199, 216, 213};
    ASSERT_TRUE(mapDialogRect(dlg, units));
    EXPECT_EQ(units, back);
    EXPECT_EQ(windowText(getDlgItem(dlg, 12)), L"< &Back");
    EXPECT_EQ(fontOf(getDlgItem(dlg, 12)), fontOf(dlg));
    EXPECT_EQ(getStyle(getDlgItem(dlg, 3869)) & (SS_TYPEMASK | SS_SUNKEN),
              SS_ETCHEDHORZ | SS_SUNKEN);
    destroyWindow(dlg);
}

TEST(DialogTemplate, BadTextIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"control button 1 0 0 10 10\n", "line 2: no dialog line"},
        {"dialog 0 0 10\n", "line 1: dialog takes x, y, width and height"},
        {"dialog 0 0 10 10\ndialog 0 0 10 10\n", "line 2: a second dialog line"},
        {"dialog 0 0 10 10\ncontrol knob 1 0 0 1 1\n", "line 2: unknown control kind 'knob'"},
        {"dialog 0 0 10 10\ncontrol edit 1 0 0 1\n",
         "line 2: control takes an id, x, y, width and height"},
        {"dialog 0 0 10 10\ncontrol edit 1 0 0 1 1 report\n",
         "line 2: unknown control word 'report'"},
        {"dialog 0 0 10 10\ncontrol edit 1 0 0 1 1\ncontrol edit 1 0 0 1 1\n",
         "line 3: control id 1 given twice"},
        {"dialog 0 0 10 10\ncaption \"open\n", "line 2: a text without its closing quote"},
        {"dialog 0 0 10 10\nstyle popup wobbly\n", "line 2: unknown style word 'wobbly'"},
        {"dialog 0 0 10 10\nfont 0 \"x\"\n",
         "line 2: font takes a point size and a quoted face name"},
        // Beyond the 16 bits of a compiled template.
        {"dialog 0 0 32768 10\n", "line 1: dialog takes x, y, width and height"},
        {"dialog 0 0 10 10\nfont 32768 \"x\"\n",
         "line 2: font takes a point size and a quoted face name"},
        {"dialog 0 0 10 10\ncontrol edit 1 0 -32769 1 1\n",
         "line 2: control takes an id, x, y, width and height"},
    };
    for (const auto& c : cases) {
        DialogTemplate t;
        std::string error;
        EXPECT_FALSE(parseDialogTemplate(c.text, t, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Statics may share the id -1; quotes and escapes keep their text.
    DialogTemplate t = parsed(
        "dialog 0 0 10 10\n"
        "control static -1 0 0 1 1 \"a \\\"b\\\"\\nc\"\n"
        "control static -1 0 0 1 1 \"\" notify 0x40 ex:0x20\n");
    ASSERT_EQ(t.controls.size(), 2u);
    EXPECT_EQ(t.controls[0].text, L"a \"b\"\nc");
    EXPECT_EQ(t.controls[1].style & (SS_NOTIFY | 0x40), SS_NOTIFY | 0x40u);
    EXPECT_EQ(t.controls[1].exStyle, WS_EX_TRANSPARENT);
    // The 16-bit edges make a dialog (in pixels the numbers do not overflow).
    t = parsed(
        "dialog -32768 -32768 32767 32767\n"
        "style popup caption center visible\n"
        "font 32767 \"x\" bold\n"
        "control static 1 32767 32767 32767 32767\n"
        "control edit 2 -32768 -32768 -32768 -32768\n");
    HWND dlg = createDialogIndirect(t, nullptr, nullptr);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(getDlgItem(dlg, 2));
    destroyWindow(dlg);
}

// A modal dialog with OK, Cancel, an edit and a button that ends with 259.
const char* kModal =
    "dialog 0 0 200 100\n"
    "style popup caption\n"
    "control edit 10 5 5 100 12\n"
    "control defbutton 1 5 40 50 14 \"OK\"\n"
    "control button 2 60 40 50 14 \"Cancel\"\n"
    "control button 50 115 40 50 14 \"Reboot\"\n";

INT_PTR runModalDialog(HWND owner) {
    return dialogBoxIndirect(parsed(kModal), owner,
                             [](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
                                 if (m == WM_INITDIALOG) return 1;
                                 if (m != WM_COMMAND) return 0;
                                 int id = loWord(w);
                                 if (id == IDOK) endDialog(d, 42);
                                 if (id == IDCANCEL) endDialog(d, IDCANCEL);
                                 if (id == 50) endDialog(d, 259);
                                 return 1;
                             });
}

TEST(DialogModal, TheLoopEndsWithTheCodeOfWhatEndedIt) {
    struct Case {
        const char* what;
        std::function<void(TestHarness&)> act;
        int code;
    } cases[] = {
        {"click OK", [](TestHarness& h) { h.click(IDOK); }, 42},
        {"Enter in the edit presses the default button", [](TestHarness& h) { h.key(VK_RETURN); },
         42},
        {"Escape", [](TestHarness& h) { h.key(VK_ESCAPE); }, IDCANCEL},
        {"the close box",
         [](TestHarness& h) { h.onGui([&] { sendMessage(h.window(), WM_CLOSE); }); }, IDCANCEL},
        {"a button that ends with 259", [](TestHarness& h) { h.click(50); }, 259},
    };
    for (const auto& c : cases) {
        TestHarness h;
        std::atomic<HWND> owner{nullptr};
        std::atomic<bool> ownerDisabledDuringRun{false};
        h.start([&] {
            CreateParams p;
            p.className = kStaticClass;
            p.style = WS_POPUP | WS_VISIBLE;
            p.rect = {0, 0, 400, 300};
            owner = createWindow(p);
            int code = int(runModalDialog(owner));
            EXPECT_TRUE(isWindowEnabled(owner));
            return code;
        });
        ASSERT_TRUE(h.waitIdle());
        EXPECT_EQ(getFocus(), nullptr);  // the test thread has none
        EXPECT_EQ(windowText(h.window()), L"") << c.what;
        ownerDisabledDuringRun = !isWindowEnabled(owner);
        EXPECT_TRUE(ownerDisabledDuringRun.load()) << c.what;
        EXPECT_EQ(focusOf(h.guiThread()), h.find(10)) << c.what;
        c.act(h);
        EXPECT_EQ(h.join(), c.code) << c.what;
    }
}

TEST(DialogModal, ADialogEndedWhileItInitialisesIsNeverShown) {
    CreateParams p;
    p.className = kStaticClass;
    p.style = WS_POPUP | WS_VISIBLE;
    p.rect = {0, 0, 400, 300};
    HWND owner = createWindow(p);
    bool shown = false;
    INT_PTR code =
        dialogBoxIndirect(parsed(kModal), owner, [&](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
            if (m == WM_SHOWWINDOW && w) shown = true;
            if (m == WM_INITDIALOG) endDialog(d, 1603);
            return 0;
        });
    EXPECT_EQ(code, 1603);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(isWindowEnabled(owner));
    EXPECT_EQ(topLevelWindows(currentThreadId()), std::vector<HWND>{owner});
    destroyWindow(owner);
}

TEST(DialogKeys, TabWalksTheTabStopsIntoChildDialogsAndEscapeHonoursADisabledCancel) {
    TestHarness h;
    HWND main = createDialogIndirect(parsed("dialog 0 0 200 100\n"
                                            "style popup visible\n"
                                            "control button 1 5 5 40 12 \"A\"\n"
                                            "control button 2 5 80 40 12 \"Cancel\"\n"),
                                     nullptr, nullptr);
    HWND page = createDialogIndirect(parsed("dialog 50 5 100 60\n"
                                            "style child control visible\n"
                                            "control edit 20 0 0 50 12\n"
                                            "control checkbox 21 0 20 50 12 \"C\"\n"
                                            "control static 22 0 40 50 12 \"not a stop\"\n"),
                                     main, nullptr);
    ASSERT_TRUE(page);
    std::vector<int> commands;
    WndProc old = getWindowProc(main);
    setWindowProc(main, [&](HWND hw, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_COMMAND) commands.push_back(loWord(w));
        return callWindowProc(old, hw, m, w, l);
    });
    h.onGui([&] { setFocus(getDlgItem(main, 1)); });
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        h.key(VK_TAB);
        order.push_back(getDlgCtrlID(getFocus()));
    }
    // The page came after the main dialog's buttons, so its stops come after theirs.
    EXPECT_EQ(order, (std::vector<int>{2, 20, 21, 1}));
    h.key(VK_TAB, true);
    EXPECT_EQ(getDlgCtrlID(getFocus()), 21);

    h.key(VK_ESCAPE);
    EXPECT_EQ(commands, std::vector<int>{IDCANCEL});
    enableWindow(getDlgItem(main, IDCANCEL), false);
    h.key(VK_ESCAPE);
    EXPECT_EQ(commands, std::vector<int>{IDCANCEL});
    destroyWindow(main);
}

// The dialog manager's focus as a keyboard user meets it: Tab into an edit selects its text, Space
// presses the focused push button, and a page shown while the focus sits on a page no longer
// shown takes it at its first tab stop, unless it set its own as it was shown.
TEST(DialogKeys, TabSelectsSpacePressesAndAShownPageTakesTheLostFocus) {
    TestHarness h;
    HWND main = createDialogIndirect(parsed("dialog 0 0 200 100\n"
                                            "style popup visible\n"
                                            "control button 1 5 5 40 12 \"Next\"\n"),
                                     nullptr, nullptr);
    std::vector<int> commands;
    auto page = [&](const char* text, DlgProc proc = nullptr) {
        HWND p = createDialogIndirect(parsed(text), main, std::move(proc));
        WndProc old = getWindowProc(p);
        setWindowProc(p, [&commands, old](HWND hw, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_COMMAND && hiWord(w) == BN_CLICKED) commands.push_back(loWord(w));
            return callWindowProc(old, hw, m, w, l);
        });
        return p;
    };
    HWND computers = page(
        "dialog 50 5 100 60\nstyle child control visible\n"
        "control edit 20 0 0 50 12\ncontrol button 21 0 20 50 12 \"Add\"\n");
    HWND options = page(
        "dialog 50 5 100 60\nstyle child control\n"
        "control static 30 0 0 50 12 \"Options\"\ncontrol treeview 31 0 20 50 30\n");
    HWND own = page(
        "dialog 50 5 100 60\nstyle child control\n"
        "control edit 40 0 0 50 12\ncontrol button 41 0 20 50 12 \"Mine\"\n",
        [](HWND d, UINT m, WPARAM w, LPARAM) {
            if (m == WM_SHOWWINDOW && w) setFocus(getDlgItem(d, 41));
            return INT_PTR(0);
        });
    HWND edit = getDlgItem(computers, 20);
    setWindowText(edit, L"MASTER");
    h.onGui([&] { setFocus(getDlgItem(main, 1)); });

    h.key(VK_TAB);
    ASSERT_EQ(getFocus(), edit);
    int b = -1, e = -1;
    editGetSel(edit, b, e);
    EXPECT_EQ(std::pair(b, e), std::pair(0, 6));  // typing replaces "MASTER"
    h.key(VK_TAB);
    EXPECT_EQ(getFocus(), getDlgItem(computers, 21));
    h.key(VK_SPACE);
    EXPECT_EQ(commands, std::vector<int>{21});

    // The page with the focus goes, the next comes: its first tab stop, past the static.
    h.onGui([&] {
        showWindow(computers, SW_HIDE);
        showWindow(options, SW_SHOW);
    });
    EXPECT_EQ(getFocus(), getDlgItem(options, 31));
    // Back: the focus is on a shown window, so the page shown does not take it.
    h.onGui([&] { setFocus(getDlgItem(main, 1)); });
    h.onGui([&] {
        showWindow(options, SW_HIDE);
        showWindow(computers, SW_SHOW);
    });
    EXPECT_EQ(getFocus(), getDlgItem(main, 1));
    // A page that gives itself the focus as it is shown keeps it.
    h.onGui([&] {
        setFocus(edit);
        showWindow(computers, SW_HIDE);
        showWindow(own, SW_SHOW);
    });
    EXPECT_EQ(getFocus(), getDlgItem(own, 41));
    // A focus lost with a disabled control is lost too while the dialog is active.
    h.onGui([&] {
        setActiveWindow(main);
        enableWindow(getDlgItem(own, 41), false);
        showWindow(own, SW_HIDE);
        showWindow(options, SW_SHOW);
    });
    EXPECT_EQ(getFocus(), getDlgItem(options, 31));
    destroyWindow(main);
}

// Where a keyboard user's focus goes when the window under it goes: a modal dialog gives it back
// to the button that opened it; a focused control that is disabled hands it to the next tab stop
// that can take it (itself when it is enabled again before the thread goes idle), unless the
// handler put it somewhere first.
TEST(DialogKeys, TheFocusReturnsToTheOpenerAndLeavesADisabledControlForTheNextStop) {
    TestHarness h;
    std::atomic<int> opened{0};
    h.start([&] {
        HWND main = createDialogIndirect(parsed("dialog 0 0 300 100\n"
                                                "style popup visible\n"
                                                "control edit 11 5 5 100 12\n"
                                                "control button 20 5 40 50 14 \"Browse\"\n"
                                                "control button 21 60 40 50 14 \"Reboot\"\n"
                                                "control button 22 115 40 50 14 \"Back\"\n"
                                                "control button 23 170 40 50 14 \"Next\"\n"),
                                         nullptr, [&](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
                                             if (m != WM_COMMAND || hiWord(w) != BN_CLICKED)
                                                 return 0;
                                             if (loWord(w) == 20) {
                                                 ++opened;
                                                 runModalDialog(d);
                                             }
                                             if (loWord(w) == 21) {
                                                 enableWindow(getDlgItem(d, 22), false);
                                                 enableWindow(getDlgItem(d, 21), false);
                                             }
                                             return 1;
                                         });
        runModalLoop([main] { return !isWindow(main); });
        return 0;
    });
    ASSERT_TRUE(h.waitIdle());
    HWND main = h.window();
    auto focused = [&] { return getDlgCtrlID(focusOf(h.guiThread())); };
    h.onGui([&] { setFocus(getDlgItem(main, 20)); });
    h.key(VK_SPACE);
    ASSERT_EQ(opened.load(), 1);
    ASSERT_NE(h.window(), main);
    EXPECT_EQ(focused(), 10);  // the dialog's first tab stop, its edit
    h.key(VK_ESCAPE);
    EXPECT_EQ(h.window(), main);
    EXPECT_EQ(focused(), 20);

    // Reboot disables Back and itself: the focus skips Back to Next.
    h.key(VK_TAB);
    ASSERT_EQ(focused(), 21);
    h.key(VK_SPACE);
    EXPECT_EQ(focused(), 23);
    // Off and on again before the thread went idle: the control keeps it.
    h.onGui([&] {
        enableWindow(getDlgItem(main, 23), false);
        enableWindow(getDlgItem(main, 23), true);
    });
    EXPECT_EQ(focused(), 23);
    // A handler that moved the focus itself keeps its choice.
    h.onGui([&] {
        enableWindow(getDlgItem(main, 23), false);
        setFocus(getDlgItem(main, 11));
    });
    EXPECT_EQ(focused(), 11);
    h.onGui([&] {
        destroyWindow(main);
        postQuitMessage(0);  // the loop looks again
    });
    EXPECT_EQ(h.join(), 0);
}

TEST(DialogBoxes, ScriptedBoxesAreAnsweredAndAnUnexpectedOneFails) {
    Harness h;
    std::vector<std::string> failures;
    h.setFailureHandler([&](const std::string& f) { failures.push_back(f); });
    clearUiEventLog();
    std::vector<int> answers;
    h.expectBox(L"cancel", IDNO);
    h.start([&] {
        return int(dialogBoxIndirect(
            parsed(kModal), nullptr, [&](HWND d, UINT m, WPARAM w, LPARAM) -> INT_PTR {
                if (m != WM_COMMAND) return 0;
                if (loWord(w) == IDCANCEL) {
                    answers.push_back(messageBox(d, L"Are you sure you want to cancel Setup?",
                                                 L"Setup", MB_YESNO | MB_ICONQUESTION));
                    answers.push_back(
                        messageBox(d, L"The disk is full.", L"Setup", MB_OKCANCEL | MB_DEFBUTTON2));
                    endDialog(d, 2);
                }
                return 1;
            }));
    });
    h.waitIdle();
    h.click(IDCANCEL);
    EXPECT_EQ(h.join(), 2);
    EXPECT_EQ(answers, (std::vector<int>{IDNO, IDCANCEL}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "unexpected message box \"Setup\": The disk is full.");
    EXPECT_EQ(h.boxesSeen().size(), 2u);
    EXPECT_EQ(h.pendingExpectations(), 0u);
    auto log = uiEventLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], L"box: Setup: Are you sure you want to cancel Setup? -> 7");
    EXPECT_EQ(log[1], L"box: Setup: The disk is full. -> 2");
}

// An empty expected text matches no box (it would match any), and a box without a text fails.
TEST(DialogBoxes, AnEmptyTextIsAFailureOnEitherSide) {
    Harness h;
    std::vector<std::string> failures;
    h.setFailureHandler([&](const std::string& f) { failures.push_back(f); });
    h.expectBox(L"", IDNO);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "expectBox with an empty text matches no box");
    h.start([&] { return messageBox(nullptr, L"", L"Setup", MB_YESNO); });
    EXPECT_EQ(h.join(), IDYES);  // the default answer: the empty expectation answered nothing
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[1], "a message box without a text: \"Setup\"");
    EXPECT_EQ(failures[2], "unexpected message box \"Setup\": ");
    EXPECT_EQ(h.pendingExpectations(), 1u);
}

// Escape closes a box as a dialog manager does: through Cancel where there is one, through OK
// when that is all; a box that asks Yes or No (or Abort, Retry or Ignore) stays.
TEST(DialogBoxes, EscapeAnswersCancelOrALoneOk) {
    const std::pair<UINT, int> cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_YESNO, 0},
        {MB_ABORTRETRYIGNORE, 0},
    };
    for (const auto& [type, answer] : cases) {
        EXPECT_EQ(boxEscapeAnswer(type | MB_ICONQUESTION | MB_DEFBUTTON2), answer) << type;
    }
}

TEST(DialogBoxes, CommonDialogsComeFromTheProvider) {
    Harness h;
    std::vector<std::string> failures;
    h.setFailureHandler([&](const std::string& f) { failures.push_back(f); });
    h.expectDialog(CommonDialogRequest::Kind::Folder, CommonDialogAnswer{true, L"D:\\Apps", 1});
    EXPECT_EQ(browseForFolder(nullptr, L"Install folder", L"C:\\Program Files"), L"D:\\Apps");
    EXPECT_EQ(h.dialogsSeen().at(0).initialPath, L"C:\\Program Files");
    CommonDialogAnswer printed;
    EXPECT_FALSE(printDialog(nullptr, printed));
    EXPECT_EQ(failures.size(), 1u);
    // Without any provider a box answers its default button and a dialog is cancelled.
    auto old = setDialogProvider(nullptr);
    EXPECT_EQ(messageBox(nullptr, L"x", L"y", MB_YESNOCANCEL | MB_DEFBUTTON3), IDCANCEL);
    EXPECT_EQ(browseForFolder(nullptr, L"t", L""), L"");
    setDialogProvider(old);
}

}  // namespace
