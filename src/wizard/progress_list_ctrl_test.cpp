/*
 * Checks that the progress bars a list control makes for its rows lie on the second column, follow
 * it when a header divider is dragged, and go away when replaced or deleted. Every test starts
 * with a new dialog built from a text template, whose report list is subclassed and given three
 * columns and two rows. The bars are then examined from outside, as child windows of the list.
 */
#include "wizard/progress_list_ctrl.h"

#include <gtest/gtest.h>

#include "frame/frame_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

class Host : public CDialog {};

class ProgressList : public ::testing::Test {
protected:
    void SetUp() override {
        DialogTemplate t;
        ASSERT_TRUE(
            parseDialogTemplate("dialog 0 0 300 120\nstyle popup visible\n"
                                "control listview 10 0 0 300 100 report\n",
                                t));
        ASSERT_TRUE(host.CreateIndirect(&t));
        ASSERT_TRUE(list.SubclassDlgItem(10, &host));
        const int widths[] = {100, 80, 60};
        for (int c = 0; c < 3; ++c) listInsertColumn(L(), c, L"C", widths[c]);
        listInsertItem(L(), 0, L"NODE1");
        listInsertItem(L(), 1, L"NODE2");
    }
    void TearDown() override { host.DestroyWindow(); }
    HWND L() const { return list.GetSafeHwnd(); }
    int Bars() {
        int n = 0;
        // The list has other children, such as its header, so the class name decides what counts
        // as a bar.
        for (HWND c : getChildren(L())) n += getClassName(c) == kProgressClass;
        return n;
    }
    RECT Cell(int row, int column) {
        RECT r;
        EXPECT_TRUE(listGetSubItemRect(L(), row, column, LVIR_BOUNDS, r));
        return r;
    }

    // Declared first, so it is built before the dialog and the list and destroyed after them.
    TestHarness h;
    Host host;
    CProgressListCtrl list;
};

TEST_F(ProgressList, BarsLieOnTheSecondCellOfExistingRows) {
    // With two rows the valid indexes are 0 and 1; an index past them makes no bar and gives back
    // the row count, 2.
    EXPECT_EQ(list.InsertProgress(3), 2);
    EXPECT_EQ(list.InsertProgress(2), 2);
    EXPECT_EQ(list.SetProgress(0, 50), 0);
    EXPECT_EQ(Bars(), 0);

    EXPECT_EQ(list.InsertProgress(1), 1);
    HWND bar = list.BarOf(1);
    ASSERT_NE(bar, nullptr);
    RECT r;
    getRelativeRect(bar, r);
    EXPECT_EQ(r, Cell(1, 1));
    int low = -1, high = -1;
    progressGetRange(bar, low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 100);
    // SetProgress returns the position it replaces: 0 from the new bar, then 40.
    EXPECT_EQ(list.SetProgress(1, 40), 0);
    EXPECT_EQ(list.SetProgress(1, 70), 40);

    // A second bar for the row replaces the first.
    EXPECT_EQ(list.InsertProgress(1), 1);
    EXPECT_EQ(Bars(), 1);
    EXPECT_FALSE(isWindow(bar));
    list.InsertProgress(0);
    EXPECT_EQ(Bars(), 2);
    list.DeleteAllProgress();
    EXPECT_EQ(Bars(), 0);
}

// The header tells the list when a divider drag ends; the bars follow their column.
TEST_F(ProgressList, BarsFollowADraggedColumn) {
    list.InsertProgress(0);
    list.InsertProgress(1);
    ASSERT_EQ(list.SubclassHeader(), 1);
    EXPECT_EQ(list.SubclassHeader(), 0);  // attached already
    HWND header = listGetHeader(L());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(list.Header().GetSafeHwnd(), header);

    // Dragging divider 0 to 150 widens the first column from 100 to 150. The second keeps its
    // width of 80, so its cells run from 150 to 230.
    ASSERT_TRUE(headerDragDivider(header, 0, 150));
    for (int row = 0; row < 2; ++row) {
        RECT r;
        getRelativeRect(list.BarOf(row), r);
        EXPECT_EQ(r, Cell(row, 1));
        EXPECT_EQ(r.left, 150);
        EXPECT_EQ(r.right, 230);
    }
    EXPECT_FALSE(headerDragDivider(header, 5, 10));
}

}  // namespace
