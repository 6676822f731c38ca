// The verdict each node of the sample domain gets from the analysis run with the sample media,
// as its documented state calls for.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/plan_testing.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/prodinfo_testing.h"

namespace {

constexpr const wchar_t* kVod = L"zelt.soln.vod.server";
constexpr const wchar_t* kZizod = L"zelt.soln.zizod.server";
constexpr const wchar_t* kMpl = L"zelt.soln.opt.mpl";
constexpr const wchar_t* kMedia = L"C:\\Media";
using plan_testing::kDomain;

std::wstring text(std::uint32_t id) { return FormatResourceMessage(id); }

// Every package of the media staged in the installer computer's media folder, each naming the
// product code the description gives its component.
class SampleVerdicts : public plan_testing::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        ASSERT_EQ(
            RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, 1, L"SOFTWARE\\Calvory\\Mirel",
                                           L"SourcePath", kMedia, 0xF003F),
            0u);
        ASSERT_NO_FATAL_FAILURE(prodinfo_testing::stagePackageFiles(repo_, kMedia));
    }

    // The node chosen (under WORKGROUP, discovered) for the solution with only the options given
    // selected, as the pages leave it, and analysed in the mode.
    int analyse(int installMode, const std::wstring& node, const std::wstring& id,
                const std::vector<std::wstring>& chosenOptions = {}) {
        mode(installMode);
        discover(node);
        solutions(node, {id});
        asSolution(solution(id)).setSelected(true);
        for (DbKey* o : asSolution(solution(id)).getSolutionOptions(3))
            asSolutionOption(o).setSelected(false);
        options(node, id, chosenOptions);
        folder(node, L"C:\\Program Files\\Calvory\\Mirel");
        (void)repo_.addKey(L"Hosts\\" + node);
        CAnalysis analysis;
        return analysis.DoAnalysis(kDomain, node, 0);
    }
    std::wstring value(const std::wstring& node, const wchar_t* name) const {
        std::wstring v = L"-";
        if (const DbKey* key = repo_.getKey(L"Hosts\\" + node + L"\\Analysis"))
            (void)key->getStringProperty(name, v);
        return v;
    }
};

}  // namespace

TEST_F(SampleVerdicts, FreshInstallOfTheVolumeManager) {
    // The clean supported servers are accepted.
    for (const wchar_t* node : {L"NODE1", L"NODE2", L"FRESH1"}) {
        SCOPED_TRACE(plat::toUtf8(node));
        EXPECT_EQ(analyse(1, node, kVod), 3);
        EXPECT_EQ(value(node, L"Results"), L"Yes");
        EXPECT_EQ(value(node, L"Details"), L"");
        EXPECT_FALSE(CAnalysis().IsUpgrade(kDomain, node));
    }
    // The workstation runs a system no solution supports; the domain's administrators are let in
    // to discover it.
    std::filesystem::remove(sim_.root() / "nodes" / "DESK1" / "security.conf");
    EXPECT_EQ(analyse(1, L"DESK1", kVod), 0);
    EXPECT_EQ(value(L"DESK1", L"Results"), text(0x40090004));
    EXPECT_EQ(value(L"DESK1", L"Details"),
              L"Mirel Volume Manager\r\n\r\n\tOperating system not supported.");
}

TEST_F(SampleVerdicts, LegacyNodeIsAnUpgradeHeldByItsPendingRunOnceProgram) {
    // With the multi-path option it had, the earlier release's pending run-once program and the
    // node's driver-signing policy, which blocks unsigned drivers, stand in the way (the Helmview
    // warning does not show beside an error).
    EXPECT_EQ(analyse(3, L"LEGACY1", kVod, {kMpl}), 0);
    EXPECT_EQ(value(L"LEGACY1", L"INSTALLMODE"), L"UPGRADE");
    EXPECT_EQ(value(L"LEGACY1", L"Results"), L"Multiple errors");
    const std::wstring details = value(L"LEGACY1", L"Details");
    EXPECT_EQ(details.rfind(L"Mirel Volume Manager\r\n\r\n\t" +
                                CAnalysis::FormatRunOnceMessage(1, L"vmrunonce"),
                            0),
              0u)
        << plat::toUtf8(details);
    EXPECT_NE(details.find(CAnalysis::FormatDriverSigningMessage()), std::wstring::npos);
    EXPECT_EQ(details.find(L"Helmview"), std::wstring::npos);
    // Each reason's first line, which the silent runner shows, says something: the run-once
    // reason's was empty.
    for (std::size_t at = details.find(L"\r\n\t"); at != std::wstring::npos;
         at = details.find(L"\r\n\t", at + 1))
        EXPECT_NE(details.find_first_not_of(L" \t", at + 2), details.find(L"\r", at + 2))
            << plat::toUtf8(details);
    CAnalysis reader;
    EXPECT_TRUE(reader.IsUpgrade(kDomain, L"legacy1"));

    // Without it, the option installed before must be chosen again.
    EXPECT_EQ(analyse(3, L"LEGACY1", kVod), 0);
    EXPECT_EQ(value(L"LEGACY1", L"Results"), L"Multiple errors");
    EXPECT_NE(value(L"LEGACY1", L"Details")
                  .find(CAnalysis::FormatOptionMessage({L"Multi-path I/O (OPTIONS=MPL)"}, nullptr)),
              std::wstring::npos);
}

TEST_F(SampleVerdicts, ClusterMemberCanBeRepairedButNotRemoved) {
    EXPECT_EQ(analyse(4, L"CLUS1", kZizod), 3);
    EXPECT_EQ(value(L"CLUS1", L"Results"), L"Yes");
    // Uninstalling asks the node to leave the cluster first.
    EXPECT_EQ(analyse(5, L"CLUS1", kZizod), 0);
    EXPECT_EQ(value(L"CLUS1", L"Results"), text(0x4009004D));
    EXPECT_EQ(value(L"CLUS1", L"Details"), L"Mirel Volume Manager HA\r\n\t" + text(0x4009004E));
    // Nothing of the HA release is on the clean server to remove.
    EXPECT_EQ(analyse(5, L"FRESH1", kZizod), 0);
    EXPECT_EQ(value(L"FRESH1", L"Details"),
              L"Mirel Volume Manager HA\r\n\tThe product to be uninstalled does not exist");
}
