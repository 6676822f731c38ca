// Node facts as the discovery reader answers them: operating system, node values, disks and
// free space through the node's share, adapters, cluster, run-once entries, services, variables.
#include <gtest/gtest.h>

#include "platform/sim/builder.h"
#include "repository/discovery_reader_testing.h"

using namespace discovery_testing;

namespace {

// Loads a small discovery tree for each case. A new nodeWith call replaces the earlier content,
// and info_ then answers from the new node without being bound again by the test.
class NodeFactsTest : public DiscoveryTest {};

}  // namespace

TEST_F(NodeFactsTest, OperatingSystem) {
    struct Case {
        const char* label;
        // Null builds a node without the OS element. That row alone expects architecture 4 and an
        // empty name; a present but incomplete OS element gives x86 and the unknown system
        // instead.
        const wchar_t* osKey;  // the OS element, or empty for none
        // Chooses between the short name and the detailed one, which can carry the edition and the
        // R2 text.
        int detailed;
        int architecture, serverCore, osType;
        // The names end in a blank where no R2 text follows, and the comparison is exact, so the
        // blank belongs to the expected value.
        const wchar_t* name;
    } cases[] = {
        {"32-bit width wins over the processor",
         L"_ProcessorAddressWidth_=\"32\" _ProcessorArchitecture_=\"9\" _Value_=\"16\" "
         L"_R2_=\"R2\"",
         1, 1, 0, 16, L"Windows 2008 Server Enterprise Edition R2"},
        {"64-bit x64",
         L"_ProcessorAddressWidth_=\"64\" _ProcessorArchitecture_=\"9\" _Value_=\"16\"", 0, 3, 0,
         16, L"Windows Server 2008 "},
        {"x64 by architecture 10", L"_ProcessorArchitecture_=\"10\"", 1, 3, 0, 23,
         L"Unknown Operating System "},
        {"IA64", L"_ProcessorArchitecture_=\"6\" _Value_=\"11\"", 0, 2, 0, 11, L"Windows 2003 "},
        {"no architecture values", L"_OSSKU_=\"12\"", 1, 1, 1, 23, L"Unknown Operating System "},
        {"server core 14", L"_OSSKU_=\"14\"", 1, 1, 1, 23, L"Unknown Operating System "},
        {"SKU 11 is no server core", L"_OSSKU_=\"11\"", 1, 1, 0, 23, L"Unknown Operating System "},
        {"SKU 15 is no server core", L"_OSSKU_=\"15\"", 1, 1, 0, 23, L"Unknown Operating System "},
        {"no OS key", nullptr, 1, 4, 0, 23, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The attributes are wrapped in an OS element here, so a row holds just the values it is
        // about. Rows without a width show that the processor value then decides: 10 gives x64 and
        // 6 gives IA64.
        nodeWith(c.osKey ? L"<_OS_ " + std::wstring(c.osKey) + L"></_OS_>" : L"");
        OSDetails os = info_.GetOSDetails(c.detailed);
        EXPECT_EQ(os.Architecture, c.architecture);
        EXPECT_EQ(os.ServerCore, c.serverCore);
        EXPECT_EQ(os.OSType, c.osType);
        EXPECT_EQ(os.Name, c.name);
        // Derived from the expected architecture instead of a column of its own: 2 and 3 are
        // 64-bit, while 1 and the unknown 4 are not.
        EXPECT_EQ(info_.Is64BitOS(), c.architecture == 2 || c.architecture == 3 ? 1 : 0);
    }

    // The numbers all differ from one another, so a value read into the wrong field makes a check
    // fail.
    nodeWith(
        L"<_OS_ _MajorVersion_=\"6\" _MinorVersion_=\"1\" _ServicePackMajorVersion_=\"2\" "
        L"_NumberOfProcessors_=\"8\" _OSSKU_=\"13\" _R2_=\"R2\" _Value_=\"19\"></_OS_>");
    OSDetails os = info_.GetOSDetails(1);
    EXPECT_EQ(os.MajorVersion, 6);
    EXPECT_EQ(os.MinorVersion, 1);
    EXPECT_EQ(os.ServicePackMajorVersion, 2);
    EXPECT_EQ(os.NumberOfProcessors, 8);
    EXPECT_EQ(os.OSSKU, 13);
    EXPECT_EQ(os.R2, L"R2");
}

TEST_F(NodeFactsTest, NodeValues) {
    // The x86 and native folders have different texts, so a mix-up shows. AdminAccount is written
    // "True" and IsSelected "TRUE" to check the exact comparison from both sides.
    node(
        L"_Language_=\"ENU\" _Locale_=\"00000409\" _CommonAppDataDirProp_=\"C:\\Data\" "
        L"_OSDrive_=\"C:\" _DiscoveryErrorMsg_=\"Cannot connect\" "
        L"_CommonFilesDir_=\"C:\\CF\" _CommonFilesDir(x86)_=\"C:\\CF86\" "
        L"_ProgramFilesDir_=\"C:\\PF\" _ProgramFilesDir(x86)_=\"C:\\PF86\" "
        L"_DriverSigning_=\"2\" _MachineType_=\"1\" _AdminAccount_=\"True\" "
        L"_IsSelected_=\"TRUE\"");
    EXPECT_EQ(info_.GetCurrentLanguage(), L"ENU");
    EXPECT_EQ(info_.GetCurrentLocale(), L"00000409");
    EXPECT_EQ(info_.GetCommonAppDataFolder(), L"C:\\Data");
    EXPECT_EQ(info_.GetSystemDrive(), L"C:");
    EXPECT_EQ(info_.GetLastError(), L"Cannot connect");
    EXPECT_EQ(info_.GetCommonFilesFolder(1), L"C:\\CF86");
    // Here 2 asks for the native folder and 0 does so for the program files below, which shows
    // that only 1 means x86.
    EXPECT_EQ(info_.GetCommonFilesFolder(2), L"C:\\CF");
    EXPECT_EQ(info_.GetProgramFilesFolder(1), L"C:\\PF86");
    EXPECT_EQ(info_.GetProgramFilesFolder(0), L"C:\\PF");
    EXPECT_EQ(info_.GetDriverSigningSetting(), 2);
    EXPECT_EQ(info_.GetMachineType(), 1);
    EXPECT_EQ(info_.UserIsAdmin(), 0);  // only the exact text TRUE
    EXPECT_EQ(info_.IsSelected(), 1);

    info_.SetSelected(false);
    info_.SetInstallFolder(L"D:\\Apps");
    // The values are read from the tree itself, not through info_, which proves that the setters
    // change the shared node.
    DbKey* n = key(L"Discovery\\WORKGROUP\\N1");
    EXPECT_EQ(keyacc::readText(*n, L"IsSelected"), L"FALSE");
    EXPECT_EQ(keyacc::readText(*n, L"InstallDir"), L"D:\\Apps");
    EXPECT_EQ(info_.IsSelected(), 0);

    // Without a node key: empty answers, and the writers change nothing.
    DiscoveryInfo unbound;
    unbound.SetSelected(true);
    EXPECT_EQ(unbound.GetSystemDrive(), L"");
    EXPECT_EQ(unbound.GetCommonFilesFolder(1), L"");
    EXPECT_EQ(unbound.GetMachineType(), 0);
    EXPECT_EQ(unbound.IsSelected(), 0);
    // An unbound reader has the unknown architecture, and that counts as not 64-bit.
    EXPECT_EQ(unbound.Is64BitOS(), 0);
}

TEST_F(NodeFactsTest, DrivesAndFreeSpace) {
    plat::SimDomainBuilder sim;
    // MASTER is the local computer and is missing from the discovered tree below, so it is reached
    // by a hand-built key.
    sim.node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
    sim.node(L"NODE1").drive(L'C', 80_GB, 3_GB).drive(L'D', 500_GB, 300_GB);
    // DOWN does have a drive C:, so its failure can come only from being offline.
    sim.node(L"DOWN").drive(L'C', 40_GB, 1_GB).offline();

    // D: holds other figures here than in the simulated domain, so the test can tell which source
    // an answer came from. The texts also try the parser: the largest 64-bit number, a number with
    // a unit, a negative one and a word.
    discovery(
        L"<_WORKGROUP_><_NODE1_ _Cached_=\"1\"><_Disks_>"
        L"<_C:_ _DiskSpaceTotal_=\"85899345920\" _DiskSpaceAvail_=\"3221225472\"></_C:_>"
        L"<_D:_ _DiskSpaceTotal_=\"18446744073709551615\" _DiskSpaceAvail_=\"12 GB\"></_D:_>"
        L"<_E:_ _DiskSpaceTotal_=\"-5\" _DiskSpaceAvail_=\"none\"></_E:_></_Disks_></_NODE1_>"
        L"<_DOWN_ _Cached_=\"1\"></_DOWN_><_GHOST_ _Cached_=\"1\"></_GHOST_></_WORKGROUP_>");
    DiscoveryInfo node1;
    // The result 0 means the node was found and bound. The test stops otherwise, since the reads
    // below would have nothing to answer from.
    ASSERT_EQ(node1.CacheNodeInfo(L"", L"NODE1"), 0);
    std::vector<DriveDetails> drives = node1.GetDriveDetails();
    // Must be fatal, because the checks below index the list.
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].Drive, L"C:");
    EXPECT_EQ(drives[0].DiskSpaceTotal, 80_GB);
    EXPECT_EQ(drives[0].DiskSpaceAvail, 3_GB);
    // The largest value fits exactly and is read digit by digit without reaching the overflow
    // limit.
    EXPECT_EQ(drives[1].DiskSpaceTotal, 18446744073709551615ull);
    // "12 GB" gives 12, not 12 gigabytes, because the parser ignores the unit.
    EXPECT_EQ(drives[1].DiskSpaceAvail, 12u);
    EXPECT_EQ(drives[2].DiskSpaceTotal, 0u);
    EXPECT_EQ(drives[2].DiskSpaceAvail, 0u);

    // The free space comes from the node's administrative share, not from the discovered key.
    struct Case {
        const char* label;
        const wchar_t *node, *drive;
        int result;
        std::uint64_t free;
    } cases[] = {
        {"drive text with folder", L"NODE1", L"C:\\", 0, 3_GB},
        {"lower-case letter", L"NODE1", L"d:", 0, 300_GB},
        {"the local node through its share", L"MASTER", L"C:", 0, 10_GB},
        {"no such drive", L"NODE1", L"Q:", 1, 0},
        {"empty drive text", L"NODE1", L"", 1, 0},
        {"offline node", L"DOWN", L"C:", 1, 0},
        {"unknown computer", L"GHOST", L"C:", 1, 0},
        {"a node name never picks the share", L"EVIL\\C$\\..", L"C:", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DiscoveryInfo info;
        DbKey local(c.node);  // a node that is not in the tree: a hand-built key names it
        if (info.CacheNodeInfo(L"", c.node) != 0) info.SetNodeKey(&local);
        // A starting value other than 0 shows that a failed query resets the result instead of
        // leaving it alone.
        std::uint64_t free = 12345;
        // For drive "d:" on NODE1 the answer is 300 GB from the share, although the tree says 12
        // for that drive.
        EXPECT_EQ(info.GetFreeDiskSpace(c.drive, free), c.result);
        EXPECT_EQ(free, c.free);
    }
    std::uint64_t free = 1;
    // A reader that was never bound fails before any share is asked, and it still clears the
    // value.
    EXPECT_EQ(DiscoveryInfo().GetFreeDiskSpace(L"C:", free), 1);
    EXPECT_EQ(free, 0u);
}

TEST_F(NodeFactsTest, AdaptersAndCluster) {
    // The second adapter has no properties, which shows the defaults. The cluster has both Name
    // and ClusterName, with different texts, to show which one wins.
    nodeWith(
        L"<_NICS_><_00:11_ _IP_=\"10.0.0.5\" _Subnet_=\"255.0.0.0\" _NetworkName_=\"LAN\" "
        L"_DHCPEnabled_=\"0\"></_00:11_><_00:22_></_00:22_></_NICS_>"
        L"<_ClusterDetails_ _ID_=\"7\" _Name_=\"A\" _ClusterName_=\"B\"><_SYS1_></_SYS1_>"
        L"<_SYS2_></_SYS2_></_ClusterDetails_>"
        L"<_SOFTWARE_><_calvory_><_Rulo_><_Base_ _HomeDirectory_=\"C:\\Rulo\" _RootNode_=\"SYS1\">"
        L"</_Base_></_Rulo_></_calvory_></_SOFTWARE_>");
    std::vector<NICDetails> nics = info_.GetNICs();
    ASSERT_EQ(nics.size(), 2u);
    EXPECT_EQ(nics[0].Name, L"00:11");
    EXPECT_EQ(nics[0].IP, L"10.0.0.5");
    EXPECT_EQ(nics[0].Subnet, L"255.0.0.0");
    EXPECT_EQ(nics[0].NetworkName, L"LAN");
    EXPECT_EQ(nics[0].DHCPEnabled, 0);
    // A missing DHCP value is -1, so it differs from the 0 stored for the first adapter.
    EXPECT_EQ(nics[1].DHCPEnabled, -1);

    ClusterInfo cluster = info_.GetClusterDetails();
    // ClusterName is read after Name and replaces it.
    EXPECT_EQ(cluster.ClusterName, L"B");
    EXPECT_EQ(cluster.ID, L"7");
    EXPECT_EQ(cluster.Nodes, (std::vector<std::wstring>{L"SYS1", L"SYS2"}));
    EXPECT_EQ(cluster.HomeDirectory, L"C:\\Rulo");
    EXPECT_EQ(cluster.RootNode, L"SYS1");

    // With Name alone the first read stands. The software key is missing too, so the home
    // directory stays empty while the cluster is still reported.
    nodeWith(L"<_ClusterDetails_ _Name_=\"A\"></_ClusterDetails_>");
    EXPECT_EQ(info_.GetClusterDetails().ClusterName, L"A");
    EXPECT_EQ(info_.GetClusterDetails().HomeDirectory, L"");
    // A node with no child keys gives empty lists, not an error.
    nodeWith(L"");
    EXPECT_TRUE(info_.GetNICs().empty());
    EXPECT_TRUE(info_.GetClusterDetails().Nodes.empty());
}

TEST_F(NodeFactsTest, RunOnceServicesAndVariables) {
    // The run-once names are written out of order and spread over two keys, so the expected list
    // checks both the order and the joining.
    nodeWith(
        L"<_RunEntries_><_RunOnceEntries_ _zeta_=\"z.exe\" _Alpha_=\"a.exe\"></_RunOnceEntries_>"
        L"<_RunOnceExEntries_ _Setup_=\"s.exe\"></_RunOnceExEntries_></_RunEntries_>"
        L"<_Services_><_svcA_ _Name_=\"svcA\" _DisplayName_=\"Service A\"></_svcA_></_Services_>"
        L"<_Envs_><_PATH_ _Value_=\"C:\\bin\"></_PATH_><_TEMP_></_TEMP_></_Envs_>");
    // Within a key the names come back sorted, Alpha before zeta, and not in the order of the
    // text. The names of the second key follow those of the first.
    EXPECT_EQ(info_.GetRunOnceEntries(), (std::vector<std::wstring>{L"Alpha", L"zeta", L"Setup"}));
    EXPECT_EQ(info_.CheckRunOnceEntry(L"ZETA"), 0);  // still pending
    // "z.exe" is the command of a pending entry and not its name, so it is not found.
    EXPECT_EQ(info_.CheckRunOnceEntry(L"z.exe"), 1);

    std::vector<ServiceInfo> services = info_.GetServices();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].Name, L"svcA");
    EXPECT_EQ(services[0].DisplayName, L"Service A");

    std::vector<EnvironmentEntry> envs = info_.GetEnvironmentEntries();
    ASSERT_EQ(envs.size(), 2u);
    EXPECT_EQ(envs[0].Name, L"PATH");
    EXPECT_EQ(envs[0].Value, L"C:\\bin");
    // TEMP has no value, yet it keeps its place in the list with an empty text.
    EXPECT_EQ(envs[1].Value, L"");

    // Outside the configuration check these keys do not exist.
    nodeWith(L"");
    EXPECT_TRUE(info_.GetRunOnceEntries().empty());
    // With no run entries at all the answer is 1, the same as for a name that is not in the list.
    EXPECT_EQ(info_.CheckRunOnceEntry(L"zeta"), 1);
    EXPECT_TRUE(info_.GetServices().empty());
    EXPECT_TRUE(info_.GetEnvironmentEntries().empty());
}
