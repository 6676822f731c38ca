// Installed-product tests on the sample domain with the sample media, as the installer finds them.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "discovery/discovery_testing.h"

using namespace discovery_testing;

namespace {

class SampleNodes : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        ASSERT_EQ(repo_.initFromProdInfoXML(nullptr, plat::fromUtf8(MIREL_TEST_MEDIA_DIR).c_str(),
                                            nullptr),
                  0);
        // The sample's nodes and domains replace the builder's.
        fs::remove_all(sim_.root() / "nodes");
        fs::remove_all(sim_.root() / "domains");
        fs::copy(fs::path(MIREL_TEST_SOURCE_ROOT) / "sim", sim_.root(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "discovery.xml",
                      programDir_ / "discovery.xml", fs::copy_options::overwrite_existing);
    }

    void discover(const wchar_t* node, DiscoveryInfo& info) {
        ASSERT_EQ(disc_.Discover(L"CORP", node, &info, kPhaseAll, false), 0);
    }
};

}  // namespace

TEST_F(SampleNodes, EarlierReleaseOnLegacyNeedsTheUpgrade) {
    constexpr const wchar_t* kVod = L"zelt.soln.vod.server";
    DiscoveryInfo legacy, fresh;
    discover(L"LEGACY1", legacy);
    discover(L"FRESH1", fresh);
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
    EXPECT_EQ(analysis.IsSolutionInstalled(L"LEGACY1", repo_.getSolution(kVod), &legacy), 1);
}
