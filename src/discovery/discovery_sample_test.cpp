// The sample domain of the source tree, discovered with the media's task list: each sample node is
// recognised for what it is, so later runs can install, upgrade, repair and remove on it.
#include <algorithm>

#include "discovery/discovery_testing.h"

using namespace discovery_testing;
using namespace dlayout;

namespace {

class SampleDomainTest : public DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        // The builder gave the temporary folder and the environment; the sample replaces its nodes.
        useSampleDomain();
    }

    DiscoveryInfo discover(const wchar_t* node) {
        DiscoveryInfo info;
        EXPECT_EQ(disc_.Discover(L"CORP", node, &info, kPhaseAll, false), 0);
        return info;
    }
};

TEST_F(SampleDomainTest, CleanServerHasNothingOfTheSuite) {
    DiscoveryInfo info = discover(L"FRESH1");
    DbKey* node = info.GetNodeKey();
    ASSERT_TRUE(node);
    EXPECT_EQ(prop(node->getKey(kOS), kOSValue), L"21");
    // Its name holds R2 already: no second one (the facts mark only Server 2003 R2).
    EXPECT_EQ(prop(node->getKey(kOS), kR2), L"");
    EXPECT_EQ(prop(node, kProgramFilesDirX86), L"C:\\Program Files (x86)");
    EXPECT_EQ(info.GetVendorSoftwareKey(), nullptr);
    EXPECT_TRUE(info.GetMirelInstalledSolutions(L"").empty());
    EXPECT_EQ(node->getKey(kSoftware)->childCount(), 0u);
}

TEST_F(SampleDomainTest, EveryServerOfTheSampleIsDiscovered) {
    for (const wchar_t* name : {L"MASTER", L"NODE1", L"NODE2", L"DC1"}) {
        SCOPED_TRACE(name);
        DiscoveryInfo info = discover(name);
        DbKey* node = info.GetNodeKey();
        ASSERT_TRUE(node);
        EXPECT_EQ(prop(node, kProgramFilesDir), L"C:\\Program Files");
        EXPECT_EQ(prop(node, kCached), L"1");
    }
}

TEST_F(SampleDomainTest, OlderReleaseIsFoundForTheUpgrade) {
    DiscoveryInfo info = discover(L"LEGACY1");
    ASSERT_TRUE(info.GetNodeKey());
    EXPECT_EQ(prop(info.GetNodeKey()->getKey(kOS), kOSValue), L"11");
    // As the upgrade test of the media's product list asks for it.
    EXPECT_EQ(info.IsSolutionInstalled(L"zelt.soln.vod.server", L"5.0.00310", L"MP2", L"", 1), 1);
    EXPECT_EQ(info.IsSolutionInstalled(L"zelt.soln.vod.server", L"5.1.00012", L"", L"", 0), 0);
    SolutionInfo old = info.GetInstalledSolutionInfo(L"zelt.soln.vod.server", L"");
    EXPECT_EQ(old.GUID, L"{57A0E3C1-94B2-4D6F-8E17-2C5D9B0A6F43}");
    EXPECT_EQ(old.InstallStatus, 0);
    EXPECT_EQ(old.OS.OSType, 11);
    // The solution's install folder, below which the product has its own.
    EXPECT_EQ(info.GetInstallFolder(L"zelt.soln.vod.server", L""), L"C:\\Program Files\\Calvory");
    EXPECT_EQ(info.IsSolutionOptionInstalled(L"zelt.soln.opt.mpl", L""), 1);
    EXPECT_TRUE(info.IsUninstallEntryPresent(L"Mirel Volume Manager 5.0", L""));
    EXPECT_TRUE(info.GetDiscoveryKey(old.GUID));
    // The warning product of the media, found through the task list; the hidden 4.0 entry is not
    // on this node.
    EXPECT_EQ(info.ComponentExists(L"zelt.comp.hvw", L"2.0", L"", L"", 1), 1);
    EXPECT_EQ(info.ComponentExists(L"zelt.comp.vm_40", L"", L"", L"", 0), 0);
    EXPECT_EQ(info.CheckRunOnceEntry(L"vmrunonce"), 0);
}

TEST_F(SampleDomainTest, ClusterMembersKnowTheirCluster) {
    for (const wchar_t* member : {L"CLUS1", L"CLUS2"}) {
        SCOPED_TRACE(plat::toUtf8(member));
        DiscoveryInfo info = discover(member);
        ClusterInfo cluster = info.GetClusterDetails();
        EXPECT_EQ(cluster.ClusterName, L"CLUSA");
        EXPECT_EQ(cluster.Nodes, (std::vector<std::wstring>{L"CLUS1", L"CLUS2"}));
        EXPECT_EQ(cluster.RootNode, L"CLUS1");
        EXPECT_EQ(info.IsSolutionInstalled(L"zelt.soln.zizod.server", L"5.1.00012", L"", L"", 0),
                  1);
        ComponentInfo rulo = info.GetInstalledComponentInfo(L"zelt.comp.rulo", L"", L"", L"", 0);
        EXPECT_EQ(rulo.Version, L"5.1.00012");
        EXPECT_EQ(info.GetDriveDetails().size(), 2u);
    }

    // The configuration check sees the public and both private adapters with their names.
    setInstallMode(9);
    DiscoveryInfo info = discover(L"CLUS1");
    std::vector<std::wstring> names;
    for (const NICDetails& nic : info.GetNICs()) names.push_back(nic.NetworkName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Private 1", L"Private 2", L"Public"}));
    bool vmsvc = false;
    for (const ServiceInfo& s : info.GetServices()) vmsvc = vmsvc || s.Name == L"vmsvc";
    EXPECT_TRUE(vmsvc);
}

TEST_F(SampleDomainTest, WorkstationIsRecognisedAsOne) {
    // Discovery needs an administrator: the domain's are kept out of the sample's workstation.
    EXPECT_EQ(disc_.Discover(L"CORP", L"DESK1", nullptr, kPhaseAll, false), 0xC0080010);
    std::filesystem::remove(sim_.root() / "nodes" / "DESK1" / "security.conf");
    DiscoveryInfo info = discover(L"DESK1");
    ASSERT_TRUE(info.GetNodeKey());
    EXPECT_EQ(prop(info.GetNodeKey()->getKey(kOS), kOSValue), L"8");
    EXPECT_EQ(info.Is64BitOS(), 0);
}

}  // namespace
