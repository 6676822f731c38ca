// Installed-product tests on the sample domain with the sample media, as the installer finds them.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/plan_testing.h"

namespace {

using SampleNodes = plan_testing::PlanTest;

}  // namespace

TEST_F(SampleNodes, EarlierReleaseOnLegacyNeedsTheUpgrade) {
    constexpr const wchar_t* kVod = L"zelt.soln.vod.server";
    discover(L"LEGACY1");
    discover(L"FRESH1");
    CAnalysis analysis;
    EXPECT_TRUE(analysis.IsUpgradeRequired(L"", L"LEGACY1", kVod, kVod));
    EXPECT_TRUE(analysis.IsUpgradeRequired(L"CORP", L"legacy1", kVod, kVod));
    EXPECT_FALSE(analysis.IsUpgradeRequired(L"", L"FRESH1", kVod, kVod));
    // Not an upgradable product of that solution, a solution the media does not know, a node not
    // discovered.
    EXPECT_FALSE(analysis.IsUpgradeRequired(L"", L"LEGACY1", kVod, L"zelt.comp.hvw"));
    EXPECT_FALSE(analysis.IsUpgradeRequired(L"", L"LEGACY1", L"zelt.soln.none", kVod));
    EXPECT_FALSE(analysis.IsUpgradeRequired(L"", L"CLUS1", kVod, kVod));

    // The media's release of the solution is not the one installed there.
    DiscoveryInfo legacy;
    ASSERT_EQ(legacy.CacheNodeInfo(L"", L"LEGACY1"), 0);
    EXPECT_EQ(analysis.IsSolutionInstalled(L"LEGACY1", solution(kVod), &legacy), 1);
}
