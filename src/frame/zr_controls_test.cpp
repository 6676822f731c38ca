// The frame's owner-drawn buttons and statics as windows of a small dialog, driven through the
// window-model harness over a simulated node.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <thread>

#include "frame/frame_dialog.h"
#include "frame/skin_looks.h"
#include "frame/zr_button.h"
#include "frame/zr_static.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/sim/builder.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

// The "group" flag on 1005 ends the radio group that starts at 1002, so exactly 1002 to 1004
// exclude one another. The empty captions of 1006 and 1007 matter too: one static is expected to
// fill the gap with its own text and the other to stay empty.
constexpr const char* kTemplate =
    "dialog 0 0 240 160\n"
    "style popup caption sysmenu visible\n"
    "caption \"Links\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control button 1001 10 10 100 20 \"Calvory\"\n"
    "control radio 1002 10 40 60 12 \"One\" group\n"
    "control radio 1003 10 55 60 12 \"Two\"\n"
    "control radio 1004 10 70 60 12 \"Three\"\n"
    "control button 1005 120 40 60 14 \"Next\" group\n"
    "control static 1006 120 70 100 12 \"\"\n"
    "control static 1007 120 90 100 12 \"\"\n"
    "control static 1008 10 100 40 20 \"\"\n";

// Three distinct colours, so the colour read back from a drawing tells which state chose it.
constexpr COLORREF kLink = rgb(10, 20, 30), kVisited = rgb(40, 50, 60), kHover = rgb(70, 80, 90);

// The dialog under test. The control objects are members, so tests can set them up before the
// window exists and inspect them while the dialog runs.
class LinkDialog : public CDialog {
public:
    CZrButton link, radios[3], next;
    CZrStatic label, plain, picture;
    std::vector<int> clicks;  // GUI thread

protected:
    // The dialog becomes the main window first, because message boxes take their caption from it.
    // SetPlain has to precede the attachment of its control: attaching is when an empty static
    // that is not plain receives its "No Text".
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        SetMainWindow(m_hWnd);
        link.SubclassDlgItem(1001, this);
        for (int i = 0; i < 3; ++i) radios[i].SubclassDlgItem(1002 + i, this);
        next.SubclassDlgItem(1005, this);
        label.SubclassDlgItem(1006, this);
        plain.SetPlain(1);
        plain.SubclassDlgItem(1007, this);
        picture.SetPlain(1);
        picture.SubclassDlgItem(1008, this);
        return true;
    }
    // Records each click in order and opens the link for 1001 alone. Cancel is recorded but
    // reported as not handled, which leaves it to the base dialog.
    bool OnCommand(int id, int code) override {
        if (code != BN_CLICKED) return false;
        clicks.push_back(id);
        if (id == 1001) link.OpenURL();
        return id != IDCANCEL;
    }
};

class ZrControlsTest : public ::testing::Test {
protected:
    // Prepares a node with two files: one of a type with no program to open it, and a page that
    // opens. The old MIREL_PROGRAM_DIR is copied into a string before setenv, since the pointer
    // from getenv may not survive the change.
    ZrControlsTest() {
        sim.node(L"MASTER")
            .local()
            .file(L"C:\\Docs\\data.xyz", "data")
            .file(L"C:\\Docs\\readme.htm", "<p>read me</p>");
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
        clearUiEventLog();
    }
    // Ends a dialog that is still running and joins its thread before the members are destroyed,
    // because the GUI thread uses dlg and tmpl until DoModal returns. The environment variable is
    // then set back, or removed if there was none.
    ~ZrControlsTest() override {
        if (h.guiThread() != currentThreadId() && !h.finished()) {
            h.onGui([&] { dlg.EndDialog(IDCANCEL); });
            h.join();
        }
        SetMainWindow(nullptr);
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }
    // Starts the modal dialog on the harness's GUI thread and waits until it is idle; only then is
    // its window handle valid to read. The template is a member because the dialog is given its
    // address and runs on after Run has returned.
    void Run() {
        ASSERT_TRUE(parseDialogTemplate(kTemplate, tmpl));
        dlg.InitModalIndirect(&tmpl);
        h.start([this] { return int(dlg.DoModal()); });
        h.waitIdle();
        main = dlg.GetSafeHwnd();
    }
    HWND Item(int id) { return getDlgItem(main, id); }
    // The colour of the last text a window draws when it paints now.
    COLORREF DrawnTextColor(HWND hwnd) {
        // Invalidating and updating on the GUI thread replaces whatever was drawn before, so the
        // list read below reflects the present state.
        h.onGui([&] {
            invalidateRect(hwnd, nullptr, true);
            updateWindow(hwnd);
        });
        // No rgb() value has its top byte set, so this result means that no text was drawn at all.
        COLORREF c = 0xFFFFFFFF;
        for (const DrawOp& op : windowDisplayList(hwnd))
            if (op.kind == DrawOp::Kind::Text) c = op.color;
        return c;
    }
    // Moves the pointer to a point of a window's client area.
    void MoveTo(HWND hwnd, POINT client) {
        // The point is turned into screen coordinates because the move is queued through the main
        // window, whichever control it is aimed at.
        clientToScreen(hwnd, client);
        queueMouse(main, WM_MOUSEMOVE, client, 0);
        h.waitIdle();
    }

    // The order of the members counts: they are destroyed from the last to the first, so the
    // dialog goes before its template and the harness, and the simulated node outlives them all.
    plat::SimDomainBuilder sim;
    std::optional<std::string> oldProgramDir;
    TestHarness h;
    DialogTemplate tmpl;
    LinkDialog dlg;
    HWND main = nullptr;
};

// Empty text disables the button and any other text enables it again. Return is then expected to
// give one click, just as the space bar would.
TEST_F(ZrControlsTest, ButtonTextEnablesItAndEnterClicksLikeTheSpaceBar) {
    Run();
    HWND next = Item(1005);
    EXPECT_EQ(getStyle(next) & BS_TYPEMASK, BS_OWNERDRAW);
    h.onGui([&] { dlg.next.SetText(L""); });
    EXPECT_FALSE(isWindowEnabled(next));
    h.onGui([&] { dlg.next.SetText(L"&Install"); });
    EXPECT_TRUE(isWindowEnabled(next));
    EXPECT_EQ(windowText(next), L"&Install");

    h.onGui([&] { setFocus(next); });
    h.key(VK_RETURN);
    std::vector<int> clicks;
    h.onGui([&] { clicks = dlg.clicks; });
    EXPECT_EQ(clicks, std::vector<int>{1005});
    // The dialog's command handler opens a link for 1001 only, so the visited mark on 1005 must
    // come from the button's own key handling.
    EXPECT_TRUE(dlg.next.IsVisited());  // the space bar marks a visit
}

// Checks 1002 by message and then 1004 by a click, so both ways of checking are covered. The click
// must clear 1002 and leave 1003 unchecked.
TEST_F(ZrControlsTest, CheckingARadioButtonUnchecksTheOthersOfItsGroup) {
    Run();
    EXPECT_EQ(dlg.radios[0].GetKind(), CZrButton::kRadio);
    EXPECT_EQ(dlg.link.GetKind(), CZrButton::kPush);
    h.onGui([&] { sendMessage(Item(1002), BM_SETCHECK, 1, 0); });
    EXPECT_EQ(buttonCheck(Item(1002)), 1);
    h.click(Item(1004));
    EXPECT_EQ(buttonCheck(Item(1002)), 0);
    EXPECT_EQ(buttonCheck(Item(1003)), 0);
    EXPECT_EQ(buttonCheck(Item(1004)), 1);
    h.onGui([&] { sendMessage(Item(1001), BM_SETCHECK, 1, 0); });
    EXPECT_EQ(buttonCheck(Item(1001)), 0);  // a push button keeps no check
}

// The fitted button takes a window region two pixels larger than its text on each side: a text
// rectangle of {20, 5, 60, 18} would give {18, 3, 62, 20}. The settings are made before Run, so
// they are in place when the button is attached.
TEST_F(ZrControlsTest, FittedTextShapesTheButtonAndClicksOutsideItAreNotDelivered) {
    dlg.link.SetBitmaps(0, 0, 0, 0, 0, 0, 0, 0, 1);
    dlg.link.SetFitToText(1);
    Run();
    HWND link = Item(1001);
    // The target is a file that exists, because the second click below really opens it and a
    // missing one would bring up a message box. The update forces a paint before the text
    // rectangle is read.
    h.onGui([&] {
        dlg.link.SetURL(L"C:\\Docs\\readme.htm");
        updateWindow(link);
    });
    RECT text = dlg.link.GetTextRect();
    RECT client;
    getClientRect(link, client);
    LOGFONT lf;
    getFont(fontOf(link), lf);
    SIZE measured = layoutText(lf, L"Calvory", client.width(), DT_WORDBREAK).size;
    EXPECT_EQ(text, FitTextRect(client, measured, getStyle(link)));
    EXPECT_EQ(windowRegion(link), std::vector<RECT>{inflateRect(text, 2, 2)});

    h.clickAt(link, {0, 0});  // inside the window, outside its region
    std::vector<int> clicks;
    h.onGui([&] { clicks = dlg.clicks; });
    EXPECT_TRUE(clicks.empty());
    h.clickAt(link, {text.left + 1, text.top + 1});
    h.onGui([&] { clicks = dlg.clicks; });
    EXPECT_EQ(clicks, std::vector<int>{1001});
}

// Follows a link from its first colour through the click to its visited colour. The tooltip must
// carry the target, and the shell must receive that same target exactly once.
TEST_F(ZrControlsTest, ALinkOpensThroughTheShellAndIsDrawnVisited) {
    Run();
    h.onGui([&] {
        dlg.link.SetColors(kLink, kVisited, kHover);
        dlg.link.SetURL(L"https://www.calvory.example/");
    });
    EXPECT_EQ(tooltipTextFor(Item(1001)), L"https://www.calvory.example/");
    EXPECT_EQ(DrawnTextColor(Item(1001)), kLink);
    h.click(Item(1001));
    auto seen = h.documentsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, L"https://www.calvory.example/");
    EXPECT_TRUE(dlg.link.IsVisited());
    MoveTo(main, {230, 150});  // the pointer leaves the button
    EXPECT_EQ(DrawnTextColor(Item(1001)), kVisited);
}

// The button drops its hover as soon as the pointer has left; no timer has to be advanced here,
// unlike for the statics.
TEST_F(ZrControlsTest, HoverColourShowsOnlyWhenAskedFor) {
    Run();
    h.onGui([&] {
        dlg.link.SetColors(kLink, kVisited, kHover);
        dlg.link.SetShowHoverColor(1);
    });
    MoveTo(Item(1001), {50, 15});
    EXPECT_TRUE(dlg.link.IsHovering());
    EXPECT_EQ(DrawnTextColor(Item(1001)), kHover);
    MoveTo(main, {230, 150});
    EXPECT_FALSE(dlg.link.IsHovering());
    EXPECT_EQ(DrawnTextColor(Item(1001)), kLink);
}

// Buttons always show the frame library's link cursor; statics only when asked to.
TEST_F(ZrControlsTest, LinkCursors) {
    Run();
    MoveTo(Item(1001), {50, 15});
    EXPECT_EQ(iconName(getCursor()), L"icon 3693");
    MoveTo(Item(1006), {5, 5});
    EXPECT_EQ(iconName(getCursor()), L"arrow");
    h.onGui([&] { dlg.label.SetShowLinkCursor(1); });
    // A new move is needed because the setter only stores the flag; the static sets its cursor
    // when it next handles WM_SETCURSOR.
    MoveTo(Item(1006), {6, 5});
    EXPECT_EQ(iconName(getCursor()), L"icon 3693");
}

// Without an associated program the system's choice of a program comes up (the stand-in records
// it on the node); the shell's answer for that run counts as opened.
TEST_F(ZrControlsTest, ATargetWithoutAProgramRunsTheChooser) {
    Run();
    h.onGui([&] { dlg.link.SetURL(L"C:\\Docs\\data.xyz"); });
    h.click(Item(1001));
    EXPECT_TRUE(dlg.link.IsVisited());
    // The chooser's record may appear after the click has been handled, so it is polled every 20
    // ms for up to 60 seconds of real time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (plat::shellRecords().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto records = plat::shellRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, L"choose program");
    EXPECT_EQ(records[0].target, L"C:\\Docs\\data.xyz");
}

TEST_F(ZrControlsTest, ATargetThatCannotBeOpenedBeepsAndSaysWhy) {
    Run();
    h.onGui([&] { dlg.link.SetURL(L"C:\\Docs\\missing.htm"); });
    // The answer is arranged before the click because the box is modal and would otherwise hold up
    // the GUI thread.
    h.expectBox(L"The system cannot find the file specified.", IDOK);
    h.click(Item(1001));
    EXPECT_FALSE(dlg.link.IsVisited());
    auto boxes = h.boxesSeen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Links");  // the main window's title
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
    auto log = uiEventLog();
    EXPECT_NE(std::find(log.begin(), log.end(), L"beep: 48"), log.end());
}

// Only a leading ".\" is completed: the dot gives way to the current folder and the rest is kept.
// A target starting with "..\" stays as it was given.
TEST_F(ZrControlsTest, RelativeTargetsStartFromTheCurrentFolder) {
    Run();
    h.onGui([&] {
        dlg.link.SetURL(L".\\docs\\x.htm");
        dlg.label.SetURL(L"..\\x.htm");
    });
    EXPECT_EQ(dlg.link.GetURL(), plat::currentFolder() + L"\\docs\\x.htm");
    EXPECT_EQ(dlg.label.GetURL(), L"..\\x.htm");
}

// The two statics differ in one setting: the label shows its hover colour and the plain one does
// not. The timer ends a hover only when that colour is shown, so after three ticks (300 ms) the
// plain static still counts as hovering.
TEST_F(ZrControlsTest, StaticsShowNoTextUnlessPlainAndHoverEndsOnTheTimer) {
    Run();
    EXPECT_EQ(windowText(Item(1006)), L"No Text");
    EXPECT_EQ(windowText(Item(1007)), L"");
    EXPECT_NE(getStyle(Item(1006)) & SS_NOTIFY, 0u);
    h.onGui([&] {
        dlg.label.SetColors(kLink, kVisited, kHover);
        dlg.plain.SetColors(kLink, kVisited, kHover);
        dlg.plain.SetShowHoverColor(0);
        dlg.label.SetText(L"Read me");
        dlg.plain.SetText(L"Plain");
    });
    EXPECT_EQ(DrawnTextColor(Item(1006)), kLink);

    MoveTo(Item(1006), {5, 5});
    EXPECT_TRUE(dlg.label.IsHovering());
    EXPECT_EQ(DrawnTextColor(Item(1006)), kHover);
    // The pointer leaves: the next tick of the hover timer ends the hover.
    MoveTo(main, {230, 150});
    h.advance(CZrStatic::kHoverPeriodMs);
    EXPECT_FALSE(dlg.label.IsHovering());
    EXPECT_EQ(DrawnTextColor(Item(1006)), kLink);

    // Without the hover colour the timer runs on and the text keeps its link colour.
    MoveTo(Item(1007), {5, 5});
    EXPECT_EQ(DrawnTextColor(Item(1007)), kLink);
    MoveTo(main, {230, 150});
    h.advance(3 * CZrStatic::kHoverPeriodMs);
    EXPECT_TRUE(dlg.plain.IsHovering());
    EXPECT_EQ(DrawnTextColor(Item(1007)), kLink);

    h.onGui([&] { dlg.label.SetVisited(1); });
    EXPECT_EQ(DrawnTextColor(Item(1006)), kVisited);
}

// The top-left pixel makes magenta the transparent colour, which leaves (1,0), (2,0) and (3,2) as
// the shape. The control shrinks to the picture's 4 by 3 pixels, and the blit must be clipped to
// that shape.
TEST_F(ZrControlsTest, AShapedPictureShowsOnlyItsOtherColouredPixels) {
    Run();
    const COLORREF magenta = rgb(255, 0, 255);
    Picture p = Picture::filled(4, 3, magenta);
    p.setPixel(1, 0, rgb(0, 0, 0));
    p.setPixel(2, 0, rgb(0, 0, 0));
    p.setPixel(3, 2, rgb(9, 9, 9));
    HBITMAP bmp = createBitmap(p);
    h.onGui([&] { dlg.picture.SetBitmap(bmp, true); });
    HWND pic = Item(1008);
    RECT r;
    getClientRect(pic, r);
    EXPECT_EQ(r, (RECT{0, 0, 4, 3}));
    h.onGui([&] { updateWindow(pic); });
    std::vector<RECT> clip;
    for (const DrawOp& op : windowDisplayList(pic))
        if (op.kind == DrawOp::Kind::Blit) clip = op.clip;
    EXPECT_EQ(clip, ShapeFromPicture(p));
    // The control only borrows the bitmap, so it has to let go of it before the bitmap is deleted.
    h.onGui([&] { dlg.picture.SetBitmap(nullptr, false); });
    deleteObject(bmp);
}

// High contrast is switched on before the dialog runs, and the three colours passed in must then
// give way to the system's button-text colour.
TEST_F(ZrControlsTest, HighContrastDrawsTextsInTheButtonTextColour) {
    sim.highContrast();
    Run();
    h.onGui([&] {
        dlg.label.SetColors(kLink, kVisited, kHover);
        dlg.link.SetColors(kLink, kVisited, kHover);
        dlg.label.SetText(L"Read me");
    });
    COLORREF text = getSysColor(COLOR_BTNTEXT);
    EXPECT_EQ(DrawnTextColor(Item(1006)), text);
    EXPECT_EQ(DrawnTextColor(Item(1001)), text);
}

TEST(ZrExpandDialog, SitsInTheParentsBottomRightCornerOrCentredWhenItReachesOut) {
    // The placing rule alone, on two top-level windows of this thread.
    CreateParams parent;
    parent.className = kDialogClass;
    parent.style = WS_POPUP;
    parent.rect = {100, 100, 500, 400};
    HWND p = createWindow(parent);
    CreateParams child = parent;
    child.rect = {0, 0, 120, 60};
    child.parent = p;
    HWND c = createWindow(child);
    // Lends the test's window to the dialog object. The handle is cleared before the base
    // destructors run, because the window belongs to the test.
    struct Placed : CZrExpandDialog {
        explicit Placed(HWND hwnd) { m_hWnd = hwnd; }
        ~Placed() override { m_hWnd = nullptr; }
    } dlg(c);
    dlg.PositionDialog();
    RECT r;
    getWindowRect(c, r);
    // The child keeps 3 pixels from the parent's right edge and 2 from its bottom, which gives
    // {377, 338, 497, 398}.
    EXPECT_EQ(r, (RECT{500 - 120 - 3, 400 - 60 - 2, 500 - 3, 400 - 2}));
    EXPECT_EQ(dlg.StartRect(), (RECT{500 - 120, 397, 498, 397}));
    EXPECT_TRUE(dlg.IsPlaced());

    // The parent now spans 900 to 1300 across, so the corner rule would put the child's right edge
    // at 1297; any other value shows that the rule was not used.
    setWindowPos(p, nullptr, 900, 100, 400, 300, SWP_NOZORDER);  // beyond the desktop's right
    dlg.PositionDialog();
    getWindowRect(c, r);
    EXPECT_NE(r.right, 1300 - 3);  // centred, not in the corner
    EXPECT_EQ(dlg.PlacedSize(), (SIZE{120, 60}));
    destroyWindow(p);
}

}  // namespace
