#include "wizard/options_tree_ctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/typed_key.h"

using namespace plat::ui;

namespace {

// A small product description: solution S1 with options A (excludes B, includes C and B), B, C
// (in group "Data protection"), X (not available), and solution S2 included by S1; S3 and S4
// include each other.
class OptionsTree : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = MirelDb;
        MirelDb = &repo_;
        keyacc::writeInt(*repo_.addKey(L"UserInput"), L"InstallMode", 1);
        DbKey* s1 = solution(L"S1", L"Server");
        keyacc::writeText(*s1->addKey(L"Include"), L"Item01", L"S2");
        DbKey* a = option(s1, L"A", L"Option A", 1, 0);
        keyacc::writeText(*a->addKey(L"Exclude"), L"Item01", L"B");
        DbKey* inc = a->addKey(L"Include");
        keyacc::writeText(*inc, L"Item01", L"C");
        keyacc::writeText(*inc, L"Item02", L"B");
        option(s1, L"B", L"Option B", 1, 1);
        DbKey* c = option(s1, L"C", L"Option C", 1, 0);
        keyacc::writeText(*c->addKey(L"DisplayGrpTitles\\Protection"), L"DisplayTitle",
                          L"Data protection");
        option(s1, L"X", L"Option X", 0, 1);
        solution(L"S2", L"Agent");
        keyacc::writeText(*solution(L"S3", L"Three")->addKey(L"Include"), L"Item01", L"S4");
        keyacc::writeText(*solution(L"S4", L"Four")->addKey(L"Include"), L"Item01", L"S3");

        h.start([this] {
            DialogTemplate t;
            EXPECT_TRUE(parseDialogTemplate(
                "dialog 0 0 200 200\nstyle popup visible\n"
                "control treeview 4514 5 5 190 190 hasbuttons haslines linesatroot\n",
                t));
            dialog_ = createDialogIndirect(t, nullptr,
                                           [](HWND, UINT, WPARAM, LPARAM) { return INT_PTR(0); });
            tree_.Attach(getDlgItem(dialog_, 4514));
            HIMAGELIST images = imageListCreate(13, 13, 4, 0);
            imageListAdd(images, createBitmap(Picture::filled(52, 13, rgb(255, 255, 255))),
                         nullptr);
            treeSetImageList(tree_.GetSafeHwnd(), images, TVSIL_NORMAL);
            MSG m;
            while (getMessage(m)) pumpMessage(m);
            return 0;
        });
        ASSERT_TRUE(h.waitIdle());
    }
    void TearDown() override {
        // The tree's procedure is the control object's: the window goes first.
        h.onGui([this] {
            destroyWindow(dialog_);
            postQuitMessage(0);
        });
        h.join();
        MirelDb = saved_;
    }

    DbKey* solution(const std::wstring& id, const std::wstring& title) {
        DbKey* s = repo_.addKey(L"Solutions\\" + id);
        keyacc::writeText(*s, L"SolutionID", id);
        keyacc::writeText(*s, L"DisplayTitle", title);
        keyacc::writeInt(*s, L"SelectMode", 0);
        return s;
    }
    DbKey* option(DbKey* s, const std::wstring& id, const std::wstring& title, int available,
                  int selected) {
        DbKey* o = s->addKey(L"SolutionOptions\\" + id);
        keyacc::writeText(*o, L"OptionID", id);
        keyacc::writeText(*o, L"DisplayTitle", title);
        keyacc::writeInt(*o, L"Available", available);
        keyacc::writeInt(*o, L"Selected", selected);
        return o;
    }
    void fill(std::vector<std::wstring> ids) {
        std::vector<DbKey*> list;
        for (const auto& id : ids) list.push_back(repo_.getSolution(id));
        h.onGui([&] { tree_.FillTree(list, 1); });
    }
    HTREEITEM item(const std::wstring& text) {
        HTREEITEM it = nullptr;
        EXPECT_TRUE(tree_.FindItem(text, nullptr, it)) << plat::toUtf8(text);
        return it;
    }
    int status(const std::wstring& text) { return tree_.GetItemStatus(item(text)); }
    bool selected(const std::wstring& id) {
        return asSolutionOption(repo_.getSolutionOption(id, L"")).isSelected();
    }
    // Clicks the item's image as the user would.
    void clickImage(const std::wstring& text) {
        RECT r;
        ASSERT_TRUE(treeGetItemPartRect(tree_.GetSafeHwnd(), item(text), TVHT_ONITEMICON, r));
        h.clickAt(tree_.GetSafeHwnd(), {r.left + 2, r.top + 2});
    }

    MirelRepository repo_{L"Mirel"};
    MirelRepository* saved_ = nullptr;
    COptionsTreeCtrl tree_;
    HWND dialog_ = nullptr;
    TestHarness h;
};

TEST_F(OptionsTree, BuildsSolutionsWithIncludedOnesGroupsAndStatuses) {
    fill({L"S1"});
    EXPECT_EQ(
        treeLines(tree_.GetSafeHwnd()),
        (std::vector<std::wstring>{L"Server", L"  Option A", L"  Option B", L"  Data protection",
                                   L"    Option C", L"  Option X", L"Agent"}));
    // The included solution is added, selected, with select mode 1.
    EXPECT_TRUE(asSolution(repo_.getSolution(L"S2")).isSelected());
    EXPECT_EQ(status(L"Agent"), 1);
    EXPECT_TRUE(tree_.IsItemBold(item(L"Server")));
    EXPECT_TRUE(tree_.IsSolutionItem(item(L"Agent")));
    EXPECT_TRUE(tree_.IsOptionItem(item(L"Option C")));
    EXPECT_FALSE(tree_.IsOptionItem(item(L"Data protection")));
    EXPECT_EQ(status(L"Option A"), 0);
    EXPECT_EQ(status(L"Option B"), 1);
    EXPECT_EQ(status(L"Option X"), 3);

    // Solutions that include one another are each listed once.
    fill({L"S3"});
    EXPECT_EQ(treeLines(tree_.GetSafeHwnd()), (std::vector<std::wstring>{L"Three", L"Four"}));

    // Maintenance takes the options' states from the local computer's discovery under
    // WORKGROUP (B installed there) and adds no included solution.
    const std::wstring local = Discovery().GetLocalNodeName();
    repo_.addKey(L"Discovery\\WORKGROUP\\" + local +
                 L"\\Software\\Calvory\\Mirel\\7.0\\SolutionOptions\\B");
    keyacc::writeInt(*repo_.getKey(L"UserInput"), L"InstallMode", 2);
    fill({L"S1"});
    EXPECT_EQ(treeLines(tree_.GetSafeHwnd()),
              (std::vector<std::wstring>{L"Server", L"  Option A", L"  Option B",
                                         L"  Data protection", L"    Option C", L"  Option X"}));
    EXPECT_EQ(status(L"Option A"), 0);
    EXPECT_EQ(status(L"Option B"), 1);
    EXPECT_EQ(status(L"Option X"), 2);
    EXPECT_FALSE(selected(L"X"));
    EXPECT_TRUE(selected(L"B"));

    // Uninstallation shows the solutions only.
    keyacc::writeInt(*repo_.getKey(L"UserInput"), L"InstallMode", 5);
    fill({L"S1"});
    EXPECT_EQ(treeLines(tree_.GetSafeHwnd()), (std::vector<std::wstring>{L"Server", L"Agent"}));
}

TEST_F(OptionsTree, ChecksPropagateAndUnavailableItemsIgnoreClicksAndSpace) {
    fill({L"S1"});
    struct Step {
        const char* what;
        std::wstring target;
        bool space;  // the space key on the selected item instead of a click on the image
        std::vector<int> want;  // statuses of A, B, Data protection, C, X
    } steps[] = {
        // B is excluded and included by A: exclusions first, so it ends checked; C and its
        // group are checked.
        {"check A", L"Option A", false, {1, 1, 1, 1, 3}},
        // Unchecking touches no other item.
        {"uncheck A", L"Option A", false, {0, 1, 1, 1, 3}},
        {"uncheck B by space", L"Option B", true, {0, 0, 1, 1, 3}},
        {"click unavailable X", L"Option X", false, {0, 0, 1, 1, 3}},
        {"space on unavailable X", L"Option X", true, {0, 0, 1, 1, 3}},
    };
    for (const Step& s : steps) {
        if (s.space) {
            h.onGui([&] { treeSelectItem(tree_.GetSafeHwnd(), item(s.target)); });
            h.onGui([&] { setFocus(tree_.GetSafeHwnd()); });
            h.key(VK_SPACE);
        } else {
            clickImage(s.target);
        }
        std::vector<int> got;
        for (const wchar_t* t :
             {L"Option A", L"Option B", L"Data protection", L"Option C", L"Option X"})
            got.push_back(status(t));
        EXPECT_EQ(got, s.want) << s.what;
        // The repository follows the checks.
        EXPECT_EQ(selected(L"A"), got[0] == 1) << s.what;
        EXPECT_EQ(selected(L"B"), got[1] == 1) << s.what;
        EXPECT_EQ(selected(L"C"), got[3] == 1) << s.what;
        EXPECT_TRUE(selected(L"X")) << s.what;
    }
    // The click on X still selected it, and nothing else moved.
    EXPECT_EQ(treeGetSelection(tree_.GetSafeHwnd()), item(L"Option X"));
}

}  // namespace
