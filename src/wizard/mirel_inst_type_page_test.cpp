// The install-type page in a table of its own (no table of the installer holds it): the space
// total of the selection, hidden in install mode 5, and its Pass rule.
#include "wizard/mirel_inst_type_page.h"

#include <gtest/gtest.h>

#include "wizard/page_fixture_testing.h"

using namespace plat::ui;

namespace {

class InstTypeTest : public wizardtest::PageTest {
protected:
    void Select(const std::wstring& path) { repo_.addKey(path)->setIntProperty(L"Selected", 1); }
    std::wstring Space() { return windowText(getDlgItem(page.GetSafeHwnd(), page.kSpace)); }
    void Show() {
        Run(table);
        ASSERT_TRUE(page.GetSafeHwnd());
    }

    CDlgMirelInstType page;
    DlgSequenceEntry table[2] = {{BeginPosition, &page, EndPosition, 0, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

}  // namespace

TEST_F(InstTypeTest, NothingSelectedShowsZero) {
    Show();
    EXPECT_EQ(Space(), L"Total Space Required: 0.0 MB.");
    EXPECT_TRUE(isWindowVisible(getDlgItem(page.GetSafeHwnd(), page.kSpace)));
}

// The selected components' space plus the cache of the first selected solution's kind.
TEST_F(InstTypeTest, TotalTakesTheComponentsAndTheCacheOfTheSolutionsKind) {
    repo_.setIntProperty(L"MirelBaseCacheSpaceRequired", 120);
    repo_.setIntProperty(L"MirelLangPackCacheSpaceRequired", 7);
    std::vector<DbKey*> components = repo_.getComponents(3);
    ASSERT_GE(components.size(), 2u);
    int expected = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        components[i]->setIntProperty(L"Selected", 1);
        components[i]->setIntProperty(L"DiskSpaceRequired", int(10 * (i + 1)));
        expected += int(10 * (i + 1));
    }
    Select(L"Solutions\\zelt.soln.vod.server");
    EXPECT_DOUBLE_EQ(page.CaculatedTotalSpaceRequired(), expected + 120.0);
    repo_.getKey(L"Solutions\\zelt.soln.vod.server")->setIntProperty(L"Selected", 0);
    Select(L"Solutions\\zelt.soln.vod.server.lp");
    EXPECT_DOUBLE_EQ(page.CaculatedTotalSpaceRequired(), expected + 7.0);
    // No cache value at all: the components alone.
    repo_.removeProperty(L"MirelLangPackCacheSpaceRequired");
    EXPECT_DOUBLE_EQ(page.CaculatedTotalSpaceRequired(), double(expected));
    Show();
    EXPECT_EQ(Space(), L"Total Space Required: " + std::to_wstring(expected) + L".0 MB.");
}

TEST_F(InstTypeTest, ModeFiveHidesTheTotal) {
    ui().setInstallMode(5);
    Show();
    EXPECT_FALSE(isWindowVisible(getDlgItem(page.GetSafeHwnd(), page.kSpace)));
    EXPECT_EQ(Space(), L"Space Required");
}

TEST_F(InstTypeTest, PassedWithoutSolutionOptions) {
    EXPECT_TRUE(page.Pass());
    Select(L"Solutions\\zelt.soln.vod.server");  // a solution with options
    ASSERT_TRUE(repo_.hasSolutionOptions());
    EXPECT_FALSE(page.Pass());
}
