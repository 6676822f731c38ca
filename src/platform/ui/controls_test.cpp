/*
 * Tests the window model's controls by building real dialogs and comparing what the controls
 * report with expected values. Most tests create a harness, then a dialog around one control from
 * a one-line template, fill the control through its operations, and drive it with clicks, keys and
 * drags. The control's notifications go to the dialog procedure, which turns four kinds of them
 * into short strings in a log, so a test can check their order and contents as well as the final
 * state. The image list test needs no dialog and reads the model's stored pictures under its lock.
 */
#include "platform/ui/controls.h"

#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/harness_testing.h"
#include "platform/ui/model.h"
#include "platform/ui/web_view.h"

using namespace plat::ui;

namespace {

// A visible dialog holding one control; the dialog procedure logs the control's notices.
struct Host {
    HWND dialog = nullptr;
    HWND control = nullptr;
    // Holds one string per logged notice in order of arrival, for example "changed 2 0->3",
    // "click" or "selected 11 by 1".
    std::vector<std::string> log;

    // The parameter is the part of a template line after "control ", so "combo 3 5 5 100 60 sort"
    // gives a dialog with that single combo box. It hides the member of the same name inside the
    // constructor.
    explicit Host(const char* control) {
        DialogTemplate t;
        std::string text =
            std::string("dialog 0 0 200 150\nstyle popup visible\ncontrol ") + control + "\n";
        EXPECT_TRUE(parseDialogTemplate(text, t));
        // The procedure captures this and writes to log, so a Host must stay at one address for as
        // long as its dialog lives.
        dialog =
            createDialogIndirect(t, nullptr, [this](HWND, UINT m, WPARAM, LPARAM l) -> INT_PTR {
                if (m == WM_NOTIFY) {
                    auto* hdr = reinterpret_cast<NMHDR*>(l);
                    std::string what = hdr->code == NM_CLICK           ? "click"
                                       : hdr->code == LVN_ITEMCHANGED  ? "changed"
                                       : hdr->code == TVN_SELCHANGED   ? "selected"
                                       : hdr->code == TVN_ITEMEXPANDED ? "expanded"
                                                                       : "";
                    // Codes other than the four above leave no entry. The zero also lets
                    // TVN_SELCHANGING and TVN_ITEMEXPANDING go ahead, as a non-zero answer would
                    // refuse them.
                    if (what.empty()) return 0;
                    if (hdr->code == LVN_ITEMCHANGED) {
                        // The cast is valid only once the code is known, because each code carries
                        // its own structure behind the common header.
                        auto* nm = reinterpret_cast<NMLISTVIEW*>(l);
                        what += " " + std::to_string(nm->iItem) + " " +
                                std::to_string(nm->uOldState) + "->" +
                                std::to_string(nm->uNewState);
                    }
                    if (hdr->code == TVN_SELCHANGED) {
                        auto* nm = reinterpret_cast<NMTREEVIEW*>(l);
                        // Items are identified by their data value and not by handle, so tests
                        // give each item a distinct number at insertion.
                        what += " " + std::to_string(nm->itemNew.lParam) + " by " +
                                std::to_string(nm->action);
                    }
                    log.push_back(what);
                }
                return 0;
            });
        // The control is the dialog's first child. at(0) throws if the template created none, so
        // no test runs on with a null control.
        this->control = getChildren(dialog).at(0);
    }
    // Destroying the dialog in the destructor ends it while log still exists, since members are
    // destroyed after this body.
    ~Host() { destroyWindow(dialog); }
};

TEST(ListView, SortedRowsCaseBlindSearchAndSingleSelectionByClick) {
    // Declared before the host, so it is destroyed after it and still exists while the dialog is
    // torn down.
    TestHarness h;
    Host host("listview 7 5 5 180 100 singlesel sortascending");
    HWND list = host.control;
    listInsertColumn(list, 0, L"Computer", 80);
    listInsertColumn(list, 1, L"Status", 80);
    for (const wchar_t* name : {L"node2", L"FRESH1", L"Node1"}) {
        // Every insert asks for index 0, but the sorted list picks the row: node2 gets 0, FRESH1
        // gets 0, then Node1 gets 1 between them. The second text must use the returned index, and
        // at once, because a later insert can move the row.
        int row = listInsertItem(list, 0, name);
        listSetItemText(list, row, 1, std::wstring(L"ok ") + name);
    }
    EXPECT_EQ(listRows(list),
              (std::vector<std::vector<std::wstring>>{
                  {L"FRESH1", L"ok FRESH1"}, {L"Node1", L"ok Node1"}, {L"node2", L"ok node2"}}));
    EXPECT_EQ(listFindItem(list, -1, L"NODE1"), 1);
    // The search begins after the start row, so starting at row 1 skips the match in row 1 itself.
    EXPECT_EQ(listFindItem(list, 1, L"NODE1"), -1);
    EXPECT_EQ(listFindItem(list, -1, L"node"), -1);  // whole texts only

    h.selectRow(list, 2);
    h.selectRow(list, 0);
    EXPECT_EQ(listGetNextItem(list, -1, LVNI_SELECTED), 0);
    EXPECT_EQ(listGetSelectedCount(list), 1);
    // Selecting row 0 deselects row 2 first; every click is told after the selection moved.
    std::vector<std::string> want = {"changed 2 0->3", "click", "changed 2 3->0", "changed 0 0->3",
                                     "click"};
    // State 3 is LVIS_FOCUSED (1) plus LVIS_SELECTED (2), so a click moves focus and selection
    // together in a single change per row.
    EXPECT_EQ(host.log, want);
    EXPECT_EQ(listGetStringWidth(list, L"Next"), 23);

    // Deleting a column takes its texts; the row's own text stays with column 0.
    EXPECT_TRUE(listDeleteColumn(list, 1));
    EXPECT_FALSE(listDeleteColumn(list, 1));
    EXPECT_EQ(listRows(list)[0], std::vector<std::wstring>{L"FRESH1"});
    EXPECT_TRUE(listDeleteColumn(list, 0));
    EXPECT_EQ(listColumnCount(list), 0);
    EXPECT_EQ(listGetItemText(list, 0, 0), L"FRESH1");
}

TEST(TreeView, AClickIsToldBeforeTheSelectionFollowsAndIconsAndButtonsAreHit) {
    TestHarness h;
    Host host("treeview 9 5 5 180 120 hasbuttons haslines linesatroot");
    HWND tree = host.control;
    HIMAGELIST images = imageListCreate(13, 13, 5, 0);
    // The strip is 65 pixels wide and the list's images are 13, so it is cut into five. The count
    // below is 5 and not 10, so the initial size given at creation adds no images.
    imageListAdd(images, createBitmap(Picture::filled(13 * 5, 13, rgb(255, 255, 255))), nullptr);
    EXPECT_EQ(imageListCount(images), 5);
    treeSetImageList(tree, images, TVSIL_NORMAL);
    HTREEITEM corp = treeInsertItem(tree, TVI_ROOT, TVI_LAST, L"CORP", 0, 0, 1);
    HTREEITEM work = treeInsertItem(tree, TVI_ROOT, TVI_LAST, L"WORKGROUP", 0, 0, 2);
    treeInsertItem(tree, corp, TVI_LAST, L"NODE2", 3, 3, 12);
    // TVI_SORT places NODE1 before NODE2, although NODE2 was inserted first.
    treeInsertItem(tree, corp, TVI_SORT, L"NODE1", 3, 3, 11);
    EXPECT_EQ(treeLines(tree),
              (std::vector<std::wstring>{L"CORP", L"  NODE1", L"  NODE2", L"WORKGROUP"}));

    // A collapsed domain shows no computers: the harness cannot reach them.
    Harness quiet;
    // A second harness with an empty handler takes the expected failure, so it can be counted in
    // failures() while h stays out of it.
    quiet.setFailureHandler([](const std::string&) {});
    quiet.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    EXPECT_EQ(quiet.failures().size(), 1u);

    // A bold item's label is as wide as its text in bold.
    RECT plain, bold;
    ASSERT_TRUE(treeGetItemPartRect(tree, work, TVHT_ONITEMLABEL, plain));
    h.onGui([&] { treeSetItemState(tree, work, TVIS_BOLD, TVIS_BOLD); });
    ASSERT_TRUE(treeGetItemPartRect(tree, work, TVHT_ONITEMLABEL, bold));
    LOGFONT font;
    // The tree may have no font of its own; the measurement then uses the default GUI font.
    if (!getFont(fontOf(tree), font)) {
        ASSERT_TRUE(getFont(getStockObject(DEFAULT_GUI_FONT), font));
    }
    font.weight = 700;
    // The plain width cancels out on both sides, so this states that the bold label is the bold
    // text's extent plus 4 pixels.
    EXPECT_EQ(bold.width() - plain.width(),
              textExtent(font, L"WORKGROUP").cx - (plain.width() - 4));

    // The domain has to be expanded first; while it is collapsed the harness cannot reach NODE1,
    // as shown above.
    h.expandTreeItem(tree, {L"CORP"});
    EXPECT_TRUE(treeIsExpanded(tree, corp));
    h.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    HTREEITEM node1 = h.treeItem(tree, {L"CORP", L"NODE1"});
    EXPECT_EQ(treeGetSelection(tree), node1);
    TVHITTESTINFO hit;
    RECT icon;
    ASSERT_TRUE(treeGetItemPartRect(tree, node1, TVHT_ONITEMICON, icon));
    // One pixel inside the icon's corner, so the hit must report the icon alone and not the button
    // or label.
    hit.pt = {icon.left + 1, icon.top + 1};
    EXPECT_EQ(treeHitTest(tree, hit), node1);
    EXPECT_EQ(hit.flags, TVHT_ONITEMICON);
    // 11 is NODE1's data and 1 is TVC_BYMOUSE. The click comes before the selection change, so a
    // parent handling NM_CLICK still sees the old selection.
    std::vector<std::string> want = {"expanded", "click", "selected 11 by 1"};
    EXPECT_EQ(host.log, want);

    // Collapsing a domain whose computer is selected hands the selection to the domain.
    h.onGui([&] { treeExpand(tree, corp, TVE_COLLAPSE); });
    EXPECT_EQ(treeGetSelection(tree), corp);
    h.selectTreeItem(tree, {L"WORKGROUP"});
    EXPECT_EQ(treeGetSelection(tree), work);
    h.onGui([&] { treeDeleteItem(tree, TVI_ROOT); });
    EXPECT_EQ(treeGetCount(tree), 0);
    EXPECT_EQ(treeGetSelection(tree), nullptr);
}

// A masked bitmap's images show the window colour, which lists and trees draw on, where the
// bitmap has the mask colour; other pixels keep theirs.
TEST(ImageList, TheMaskColourShowsTheWindowColour) {
    Picture pic = Picture::filled(32, 16, rgb(255, 0, 0));
    // With images 16 wide, x 19 falls in the second image at x 3 (19 - 16), which is why the black
    // pixel is looked up at (3, 3) of image 1 below.
    pic.setPixel(19, 3, rgb(0, 0, 0));
    HIMAGELIST images = imageListCreate(16, 16, 2, 0);
    HBITMAP bitmap = createBitmap(pic);
    EXPECT_EQ(imageListAddMasked(images, bitmap, rgb(255, 0, 0)), 0);
    // The first add stored images 0 and 1, so the same bitmap added without a mask starts at index
    // 2.
    EXPECT_EQ(imageListAdd(images, bitmap, nullptr), 2);
    const COLORREF window = getSysColor(COLOR_WINDOW);
    {
        // The stored images are shared model state, read directly here, so the lock is held for
        // the whole block; it is released before the bitmap and list are destroyed.
        std::lock_guard lock(detail::mu());
        const auto& got = detail::imageListLocked(images)->images;
        // Stops the test unless all four images exist, because the lines below index into them.
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0].pixel(0, 0), window);
        EXPECT_EQ(got[1].pixel(3, 3), rgb(0, 0, 0));
        EXPECT_EQ(got[1].pixel(4, 3), window);
        EXPECT_EQ(got[2].pixel(0, 0), rgb(255, 0, 0));  // no mask: as drawn
    }
    deleteObject(bitmap);
    imageListDestroy(images);
}

TEST(ListView, StateImagesOverlayBitsAndWholeTextSearch) {
    TestHarness h;
    Host host("listview 7 5 5 180 100 singlesel");
    HWND list = host.control;
    listInsertColumn(list, 0, L"Computer", 130);
    HIMAGELIST states = imageListCreate(16, 16, 4, 0);
    imageListAdd(states, createBitmap(Picture::filled(64, 16, rgb(255, 0, 0))), nullptr);
    listSetImageList(list, states, LVSIL_STATE);
    EXPECT_EQ(listGetImageList(list, LVSIL_STATE), states);
    int node10 = listInsertItem(list, 0, L"NODE10");
    int node1 = listInsertItem(list, 1, L"NODE1");
    // Only the state-image bits change; the overlay rides in its own bits.
    listSetItemState(list, node1, indexToStateImageMask(1), LVIS_STATEIMAGEMASK);
    // The two values share one word without touching: state image 2 is 0x2000 and overlay 1 is
    // 0x100. The mask must name both fields for both to be written.
    listSetItemState(list, node10, indexToStateImageMask(2) | indexToOverlayMask(1),
                     LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
    EXPECT_EQ(listGetItemState(list, node10, LVIS_STATEIMAGEMASK), indexToStateImageMask(2));
    EXPECT_EQ(listGetItemState(list, node10, LVIS_OVERLAYMASK), 0x100u);
    EXPECT_EQ(listGetItemState(list, node1, LVIS_OVERLAYMASK), 0u);
    // The check state is read from the state image: image 2 counts as checked and image 1 as
    // unchecked.
    EXPECT_TRUE(listGetCheckState(list, node10));
    EXPECT_FALSE(listGetCheckState(list, node1));
    // The search takes whole texts: NODE1 never finds NODE10's row.
    EXPECT_EQ(listFindItem(list, -1, L"node1"), node1);
    EXPECT_EQ(listFindItem(list, -1, L"NODE"), -1);
}

// Space on the selected row of a list whose parent ticks state images on a click is that click,
// on the row's image; a list with check boxes ticks its own; a plain list takes no click.
TEST(ListView, SpaceOnTheSelectedRowIsAClickOnItsCheckImage) {
    struct Case {
        const char* name;
        bool stateImages;
        bool checkBoxes;
        std::vector<int> clicks;  // rows the parent was told of
        // Whether row 1 ends up checked after Space without the parent doing anything.
        bool checkedByList;
    };
    const Case cases[] = {
        {"state images", true, false, {1}, false},
        {"plain list", false, false, {}, false},
        {"check boxes", false, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHarness h;
        Host host("listview 7 5 5 180 100 singlesel");
        HWND list = host.control;
        listInsertColumn(list, 0, L"Computer", 130);
        if (c.checkBoxes) listSetExtendedStyle(list, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
        if (c.stateImages) {
            HIMAGELIST states = imageListCreate(16, 16, 4, 0);
            imageListAdd(states, createBitmap(Picture::filled(64, 16, rgb(255, 0, 0))), nullptr);
            listSetImageList(list, states, LVSIL_STATE);
        }
        for (int row : {0, 1}) {
            listInsertItem(list, row, row ? L"NODE1" : L"FRESH1");
            // Both rows start with state image 1, the unchecked one. The parent here only records
            // clicks, so the row must still be unchecked at the end.
            if (c.stateImages)
                listSetItemState(list, row, indexToStateImageMask(1), LVIS_STATEIMAGEMASK);
        }
        std::vector<int> clicks;
        std::vector<POINT> points;
        WndProc old = getWindowProc(host.dialog);
        // Wraps the dialog's procedure to record click rows and points, then passes each message
        // on, so the host's log keeps working. The vectors are captured by reference, while old is
        // copied.
        setWindowProc(host.dialog, [&, old](HWND d, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == NM_CLICK) {
                auto* nm = reinterpret_cast<NMITEMACTIVATE*>(l);
                clicks.push_back(nm->iItem);
                points.push_back(nm->ptAction);
            }
            return callWindowProc(old, d, m, w, l);
        });
        h.onGui([&] { setFocus(list); });
        h.key(VK_DOWN);
        // The first press lands on row 0 and the second on row 1, the row the expected clicks
        // name.
        h.key(VK_DOWN);
        ASSERT_EQ(listGetNextItem(list, -1, LVNI_SELECTED), 1);
        h.key(VK_SPACE);
        EXPECT_EQ(clicks, c.clicks);
        for (POINT p : points) {
            // The reported point must lie on row 1 and within the 16-pixel image, since a parent
            // that ticks state images decides by hit-testing that point.
            EXPECT_EQ(listHitTest(list, p), 1);
            EXPECT_LT(p.x, 16);  // on the image
        }
        EXPECT_EQ(listGetCheckState(list, 1), c.checkedByList);
        EXPECT_EQ(listGetNextItem(list, -1, LVNI_SELECTED), 1);
        // Must come before the end of the loop body: clicks and points are destroyed before host,
        // whose destructor would otherwise send messages to a procedure holding dead references.
        setWindowProc(host.dialog, old);
    }
}

TEST(Edit, CharactersAndPositionsFollowTheDrawnLinesAndTheSelectionFollowsTheMouse) {
    TestHarness h;
    Host host("edit 3 5 5 85 60 multiline readonly");
    HWND edit = host.control;
    // Indices used below: "one " is 0 to 3, the link 4 to 21, the line end 22 and 23, and "last"
    // 24 to 27, for a length of 28.
    h.onGui([&] { setWindowText(edit, L"one http://a.example/b\r\nlast"); });
    LOGFONT font;
    getFont(fontOf(edit), font);
    int lh = fontMetrics(font).height;
    // Wide enough for the link alone.
    h.onGui([&] { moveWindow(edit, 5, 5, textExtent(font, L"http://a.example/b").cx + 4, 80); });
    RECT fr = editGetRect(edit);
    RECT client;
    getClientRect(edit, client);
    EXPECT_EQ(fr, client);
    // The first line wraps before the link; the link starts the second, "last" the third.
    POINT at;
    ASSERT_TRUE(editPosFromChar(edit, 0, at));
    EXPECT_EQ(at, (POINT{0, 0}));
    ASSERT_TRUE(editPosFromChar(edit, 4, at));
    EXPECT_EQ(at, (POINT{0, lh}));
    ASSERT_TRUE(editPosFromChar(edit, 5, at));
    // Index 5 is the link's second character, so it sits one advance of 'h' to the right.
    EXPECT_EQ(at, (POINT{charAdvance(font, L'h'), lh}));
    ASSERT_TRUE(editPosFromChar(edit, 24, at));
    EXPECT_EQ(at, (POINT{0, 2 * lh}));
    // 28 equals the text length and names no character; the last one is 27.
    EXPECT_FALSE(editPosFromChar(edit, 28, at));
    // Round trip from positions, a point past a line's end, one below the last line.
    for (int i : {0, 4, 10, 24, 27}) {
        ASSERT_TRUE(editPosFromChar(edit, i, at));
        // The position is a character's top-left corner, so one pixel further in each direction is
        // inside that character and must map back to it.
        EXPECT_EQ(loWord(std::uintptr_t(editCharFromPos(edit, {at.x + 1, at.y + 1}))), i) << i;
    }
    // The first line is drawn as "one", so a point past its end gives 3, the index after 'e', and
    // not 4, which already belongs to the next line.
    EXPECT_EQ(editCharFromPos(edit, {120, 1}), makeLParam(3, 0));
    EXPECT_EQ(editCharFromPos(edit, {1, 10 * lh}), makeLParam(24, 2));

    // Starting from -1 shows that the zeros really come from the call.
    int b = -1, e = -1;
    editGetSel(edit, b, e);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, 0);
    h.onGui([&] { editSetSel(edit, 0, -1); });
    editGetSel(edit, b, e);
    EXPECT_EQ(e, 28);
    // Dropping the selection leaves the caret at its end, 28, and does not return it to 0.
    h.onGui([&] { editSetSel(edit, -1, 0); });
    editGetSel(edit, b, e);
    EXPECT_EQ(b, 28);
    // A drag selects from the press to the release; a click only puts the caret.
    h.drag(edit, {1, lh + 1}, {1, 2 * lh + 1});
    editGetSel(edit, b, e);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(e, 24);
    h.clickAt(edit, {1, 1});
    editGetSel(edit, b, e);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, 0);
}

TEST(ComboAndProgress, UserPicksAndSteps) {
    TestHarness h;
    Host host("combo 3 5 5 100 60 sort");
    HWND combo = host.control;
    for (const wchar_t* s : {L"Weekly", L"daily", L"Never"}) comboAddString(combo, s);
    // The sort ignores case: daily, Never, Weekly. An order by character code would put the
    // capitals first and daily last.
    EXPECT_EQ(comboGetText(combo, 0), L"daily");
    EXPECT_EQ(comboFindStringExact(combo, -1, L"NEVER"), 1);
    h.selectCombo(combo, 2);
    EXPECT_EQ(comboGetCurSel(combo), 2);
    EXPECT_EQ(windowText(combo), L"Weekly");

    CreateParams p;
    p.className = kProgressClass;
    p.style = WS_CHILD | WS_VISIBLE;
    p.parent = host.dialog;
    HWND bar = createWindow(p);
    progressSetRange(bar, 0, 30);
    progressSetStep(bar, 10);
    progressStepIt(bar);
    progressStepIt(bar);
    EXPECT_EQ(progressGetPos(bar), 20);
    // The call returns the position before the change, 20 after two steps of 10 from 0, and not
    // the new one.
    EXPECT_EQ(progressSetPos(bar, 99), 20);
    EXPECT_EQ(progressGetPos(bar), 30);  // kept inside the range
}

}  // namespace

TEST(RichEditAndWebView, RichEditIsAnEditAndRefreshReloadsOnlyADocument) {
    TestHarness h;
    Host rich("custom RichEdit20A 4 5 5 180 60 multiline readonly");
    EXPECT_EQ(getClassName(rich.control), L"RichEdit20A");
    setWindowText(rich.control, L"line one\r\nline two");
    EXPECT_EQ(windowText(rich.control), L"line one\r\nline two");
    POINT at;
    // "line one" and its line end take indices 0 to 9, so 10 is the first character of the second
    // line and must lie below the first.
    EXPECT_TRUE(editPosFromChar(rich.control, 10, at));  // laid out as an edit's lines
    EXPECT_GT(at.y, 0);

    Host web("webview 5 5 5 180 100");
    // With no document there is nothing to reload, so the refresh fails and is not counted.
    EXPECT_FALSE(webRefresh(web.control));
    EXPECT_EQ(webReloadCount(web.control), 0u);
    ASSERT_TRUE(webNavigate(web.control, L"C:\\report.htm"));
    EXPECT_TRUE(webRefresh(web.control));
    EXPECT_TRUE(webRefresh(web.control));
    // Only the two refreshes count; the navigation that made the document does not.
    EXPECT_EQ(webReloadCount(web.control), 2u);
    EXPECT_EQ(webUrl(web.control), L"C:\\report.htm");
}
