// System checks of the sample media on the sample domain's nodes.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/plan_testing.h"
#include "foundation/messages.h"
#include "repository/prodinfo_testing.h"

namespace {

using SampleChecks = plan_testing::PlanTest;

struct Checked {
    CAnalysis analysis;
    std::vector<bool> errors, warnings;
};

// The product's entries, in the mode, against the discovered node.
void check(Checked& run, const std::wstring& node, DbKey* product, int mode) {
    DiscoveryInfo reader;
    ASSERT_EQ(reader.CacheNodeInfo(L"", node), 0);
    const DbKey* entries = product->getKey(L"SystemChecks");
    ASSERT_TRUE(entries);
    run.analysis.DoSystemCheck(node, product, entries->getChildren(), &reader, 0, L"", run.errors,
                               run.warnings, mode, L"Title");
}

bool hasError(Checked& run, const std::wstring& text) {
    const auto& errors = run.analysis.ResultAt(0).errors;
    return std::find(errors.begin(), errors.end(), text) != errors.end();
}

}  // namespace

TEST_F(SampleChecks, ClusterMemberAndPendingRunOnceProgram) {
    for (const wchar_t* node : {L"CLUS1", L"FRESH1", L"LEGACY1"}) discover(node);
    std::wstring clusterText;
    getMessageText(clusterText, 0x4009004E);

    // The cluster server's own entries for an uninstall.
    DbKey* zizod = solution(L"zelt.soln.zizod.server");
    ASSERT_TRUE(zizod);
    Checked clus1, fresh1;
    check(clus1, L"CLUS1", zizod, 5);
    check(fresh1, L"FRESH1", zizod, 5);
    EXPECT_TRUE(hasError(clus1, clusterText));
    EXPECT_FALSE(hasError(fresh1, clusterText));

    // LEGACY1 still has the volume manager's run-once program pending (its value name).
    auto product = prodinfo_testing::parseTree(
        L"<_S_><_SystemChecks_><_RunOnce_ _Name_=\"RunOnce\" _Value_=\"1\" "
        L"_Param1_=\"vmrunonce\"></_RunOnce_></_SystemChecks_></_S_>");
    ASSERT_TRUE(product);
    Checked legacy, fresh;
    check(legacy, L"LEGACY1", product.get(), 1);
    check(fresh, L"FRESH1", product.get(), 1);
    ASSERT_EQ(legacy.errors.size(), 1u);
    EXPECT_EQ(legacy.analysis.ResultAt(0).errors[0],
              CAnalysis::FormatRunOnceMessage(1, L"vmrunonce"));
    EXPECT_EQ(legacy.analysis.GetDetailInfo(L"", L""), legacy.analysis.ResultAt(0).errorCaption);
    EXPECT_TRUE(fresh.errors.empty());
}
