#include "wizard/list_ctrl_ex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/frame_dialog.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

TEST(ListCellRule, Table) {
    struct Case {
        const wchar_t* text;
        bool bar;
        int percent;
        bool error;
        const wchar_t* shown;
    } cases[] = {
        {L"40 %", true, 40, false, L"40 %"},
        {L"40 %#", true, 40, true, L"40 %"},
        {L"#", false, 0, true, L""},
        {L"Copy files completed.#", false, 0, true, L"Copy files completed."},
        {L"0 %", true, 0, false, L"0 %"},
        {L"100 %", true, 100, false, L"100 %"},
        {L"abc %", true, 0, false, L"abc %"},
        {L"250 %", true, 100, false, L"250 %"},
        {L"45 %##", false, 0, true, L"45 %#"},
        {L"NODE1", false, 0, false, L"NODE1"},
        {L"", false, 0, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.text));
        ListCellLook look = ListCellLookOf(c.text);
        EXPECT_EQ(look.bar, c.bar);
        EXPECT_EQ(look.percent, c.percent);
        EXPECT_EQ(look.error, c.error);
        EXPECT_EQ(look.text, c.shown);
    }
}

class Host : public CDialog {};

// An owner-drawn list of three 100-pixel columns on a dialog of the test's own GUI thread.
class OwnerDrawnList : public ::testing::Test {
protected:
    void SetUp() override {
        DialogTemplate t;
        ASSERT_TRUE(
            parseDialogTemplate("dialog 0 0 300 120\nstyle popup visible\n"
                                "control listview 10 0 0 300 100 report ownerdraw\n",
                                t));
        ASSERT_TRUE(host.CreateIndirect(&t));
        ASSERT_TRUE(list.SubclassDlgItem(10, &host));
        for (int c = 0; c < 3; ++c) listInsertColumn(L(), c, L"C", 100);
    }
    void TearDown() override { host.DestroyWindow(); }
    HWND L() const { return list.GetSafeHwnd(); }
    void Row(int row, const wchar_t* status, const wchar_t* percent) {
        listInsertItem(L(), row, L"NODE" + std::to_wstring(row + 1));
        listSetItemText(L(), row, 1, status);
        listSetItemText(L(), row, 2, percent);
    }
    std::vector<DrawOp> Painted() {
        invalidateRect(L(), nullptr, true);
        updateWindow(L());
        return windowDisplayList(L());
    }
    static std::vector<DrawOp> Fills(const std::vector<DrawOp>& ops, COLORREF color) {
        std::vector<DrawOp> out;
        for (const DrawOp& op : ops)
            if (op.kind == DrawOp::Kind::Fill && op.color == color) out.push_back(op);
        return out;
    }
    static std::vector<DrawOp> Texts(const std::vector<DrawOp>& ops, const std::wstring& text) {
        std::vector<DrawOp> out;
        for (const DrawOp& op : ops)
            if (op.kind == DrawOp::Kind::Text && op.text == text) out.push_back(op);
        return out;
    }

    TestHarness h;
    Host host;
    CListCtrlEx list;
};

// Each row as the parent draws it: plain cells, a bar in the bar colour, an error bar in red with
// its text in inverse colours, the "#" never shown; bars split at the percentage of the cell.
TEST_F(OwnerDrawnList, RowsDrawTheirCellsAsBarsOrText) {
    Row(0, L"Installing", L"40 %");
    Row(1, L"Installation failed.", L"40 %#");
    Row(2, L"Waiting", L"0 %");
    const auto ops = Painted();

    RECT r0, r1;
    ASSERT_TRUE(listGetItemRect(L(), 0, r0));
    ASSERT_TRUE(listGetItemRect(L(), 1, r1));
    // The third cell: 200..300, less 2 on each side, less the 1-pixel frame: 203..297.
    const int left = 203, width = 94, split = left + mulDiv(40, width, 100);
    const auto bars = Fills(ops, getSysColor(COLOR_HOTLIGHT));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].rect, (RECT{left, r0.top + 2, split, r0.bottom - 2}));
    const auto errors = Fills(ops, CListCtrlEx::kErrorBarColor);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rect, (RECT{left, r1.top + 2, split, r1.bottom - 2}));
    // Row 3's empty bar: only the empty part, in the button face colour.
    const auto empties = Fills(ops, getSysColor(COLOR_BTNFACE));
    EXPECT_EQ(empties.size(), 3u);

    // The bar text twice (clipped to each part), centred; the "#" is never drawn.
    const auto barTexts = Texts(ops, L"40 %");
    ASSERT_EQ(barTexts.size(), 4u);
    EXPECT_EQ(barTexts[0].color, getSysColor(COLOR_WINDOW));
    EXPECT_EQ(barTexts[1].color, getSysColor(COLOR_WINDOWTEXT));
    EXPECT_TRUE(barTexts[0].format & DT_CENTER);
    EXPECT_FALSE(barTexts[0].clip.empty());
    EXPECT_TRUE(Texts(ops, L"40 %#").empty());
    // A plain cell: left, cut with an ellipsis, not clipped.
    const auto plain = Texts(ops, L"Installation failed.");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].format & DT_END_ELLIPSIS);
    EXPECT_EQ(plain[0].rect.left, 102);
}

// A selected row is highlighted only while the list has the focus or shows its selection always;
// highlighted, even an error bar is drawn in the button face colour.
TEST_F(OwnerDrawnList, SelectedRowsHighlightOnlyWhenTheSelectionShows) {
    Row(0, L"Installation failed.", L"40 %#");
    listSetItemState(L(), 0, LVIS_SELECTED, LVIS_SELECTED);
    setFocus(nullptr);
    auto ops = Painted();
    EXPECT_TRUE(Fills(ops, getSysColor(COLOR_HIGHLIGHT)).empty());
    EXPECT_EQ(Fills(ops, CListCtrlEx::kErrorBarColor).size(), 1u);

    modifyStyle(L(), 0, LVS_SHOWSELALWAYS);
    ops = Painted();
    EXPECT_EQ(Fills(ops, getSysColor(COLOR_HIGHLIGHT)).size(), 1u);
    EXPECT_TRUE(Fills(ops, CListCtrlEx::kErrorBarColor).empty());
    EXPECT_EQ(Texts(ops, L"Installation failed.")[0].color, getSysColor(COLOR_HIGHLIGHTTEXT));
    EXPECT_EQ(Texts(ops, L"40 %").size(), 1u);  // once, over the whole cell
}

// The list asked for its row height before the object was attached; asking again gives 16.
TEST_F(OwnerDrawnList, RemeasuringGivesSixteenPixelRows) {
    Row(0, L"", L"");
    RECT r;
    ASSERT_TRUE(listGetItemRect(L(), 0, r));
    EXPECT_NE(r.height(), CListCtrlEx::kRowHeight);
    list.RemeasureItems();
    ASSERT_TRUE(listGetItemRect(L(), 0, r));
    EXPECT_EQ(r.height(), CListCtrlEx::kRowHeight);
}

}  // namespace
