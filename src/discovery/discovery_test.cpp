// Node discovery end to end over a simulated domain: the layout of a discovered node, the cache,
// refresh, the result file, the failure table and discoveries from several threads.
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "discovery/discovery_testing.h"
#include "platform/registry.h"
#include "platform/sim/access_counter.h"
#include "platform/sim/conf.h"

using namespace discovery_testing;
using namespace dlayout;

namespace {

const std::wstring kAdapterGuid = L"{5A1D0000-0000-4000-8000-00007F000103}";  // N1's adapter

// N1 is complete enough for a successful discovery before each test body runs, so a test only has
// to add what it wants to see or break what it wants to fail.
class DiscoverTest : public DiscoveryTest {
protected:
    // The base goes first: it points MirelDb at the test's repository, sets the program folder and
    // creates the domain with MASTER and DC1. N1 then joins that prepared domain.
    void SetUp() override {
        DiscoveryTest::SetUp();
        healthy(L"N1");
    }

    // Everything the configuration check and the software steps read, on N1.
    void fullNode() {
        // This is the same N1 that SetUp made discoverable; the values below are added to those it
        // already carries.
        plat::NodeBuilder& n = sim_.node(L"N1");
        const std::wstring svc = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
        // Most of these values have a matching expectation in the first test. The service NoName
        // gets a Start value but no DisplayName, for the check that such a service is left out.
        n.regString(L"HKLM\\SOFTWARE\\Vendor\\App", L"Version", L"2.1")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"InstallerLanguage", L"1033")
            .regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AB}",
                       L"DisplayName", L"Some Product")
            .regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", L"finish",
                       L"finish.exe")
            .regString(svc + L"msiserver", L"DisplayName", L"Windows Installer")
            .regDword(svc + L"NoName", L"Start", 1)
            .regString(L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                       L"RULO_ROOT", L"C:\\Rulo")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"ClusterName", L"CL1")
            .regString(
                L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Network\\"
                L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                    kAdapterGuid + L"\\Connection",
                L"Name", L"Public")
            .file(L"C:\\Rulo\\comms\\tlk\\tlkhosts.txt", "0 N1\n1 N2\n");
    }
};

TEST_F(DiscoverTest, ConfigurationCheckWritesEveryKeyOfTheLayoutUnderTheDomain) {
    fullNode();
    // The mode is read from UserInput\InstallMode in the repository, so it has to be set before
    // Discover runs. 9 selects the configuration check, which adds keys and files the node under
    // its own domain.
    setInstallMode(9);
    DiscoveryInfo info;
    ASSERT_EQ(disc_.Discover(L"CORP", L"N1", &info, kPhaseAll, false), 0);

    DbKey* node = nodeKey(L"CORP", L"N1");
    ASSERT_TRUE(node);
    // The node may lie under one domain only: a key under WORKGROUP here would mean that the mode
    // had been ignored.
    EXPECT_EQ(nodeKey(L"WORKGROUP", L"N1"), nullptr);
    for (const wchar_t* k : {kOS, kNics, kDisks, kSoftware, kUninstall, kClusterDetails,
                             kRunEntries, kServices, kEnvs})
        EXPECT_TRUE(node->getKey(k)) << plat::toUtf8(k);
    // prop gives nullopt for a missing key or property, so each comparison also proves that the
    // property exists. The empty language further down must therefore be stored as empty text, not
    // left out.
    EXPECT_EQ(prop(node, kCached), L"1");
    EXPECT_EQ(prop(node, kDiscoveryErrorId), L"0");
    EXPECT_EQ(prop(node, kAdminAccount), L"TRUE");
    EXPECT_EQ(prop(node, kOSDrive), L"C:");
    EXPECT_EQ(prop(node, kProgramFilesDir), L"C:\\Program Files");
    // A 32-bit node has no Wow6432Node folders: the native ones stand in.
    EXPECT_EQ(prop(node, kProgramFilesDirX86), L"C:\\Program Files");
    EXPECT_EQ(prop(node, kCommonFilesDirX86), L"C:\\Program Files\\Common Files");
    EXPECT_EQ(prop(node, kCommonAppDataDir), L"C:\\ProgramData");
    EXPECT_EQ(prop(node, kDriverSigning), L"1");
    // The current user's hive is not reachable on a remote node.
    EXPECT_EQ(prop(node, kLanguage), L"");

    // Adapters are keyed by MAC address. The network name comes from another place than the
    // address: the Connection key that fullNode wrote under the adapter's GUID, so the two must
    // have been matched.
    EXPECT_EQ(prop(node->getKey(L"NICS\\02:00:7F:00:01:03"), kIP), L"127.0.1.3");
    EXPECT_EQ(prop(node->getKey(L"NICS\\02:00:7F:00:01:03"), kNetworkName), L"Public");
    EXPECT_EQ(prop(node->getKey(L"NICS\\02:00:7F:00:01:03"), kDhcpEnabled), L"0");
    // Disk sizes are stored as decimal text, hence the conversion of the expected figures.
    EXPECT_EQ(prop(node->getKey(L"Disks\\C:"), kDiskSpaceTotal), std::to_wstring(40_GB));
    EXPECT_EQ(prop(node->getKey(L"Disks\\C:"), kDiskSpaceAvail), std::to_wstring(10_GB));
    EXPECT_EQ(prop(node->getKey(L"Services\\msiserver"), kDisplayName), L"Windows Installer");
    // A service without a DisplayName gets no key at all, rather than a key with an empty name.
    EXPECT_EQ(node->getKey(L"Services\\NoName"), nullptr);
    EXPECT_EQ(prop(node->getKey(L"Envs\\RULO_ROOT"), kEnvValue), L"C:\\Rulo");
    // The version was written to SOFTWARE\Vendor\App, but the result lies under a component name
    // and not under the registry path it was read from.
    EXPECT_EQ(prop(node->getKey(L"Software\\zelt.comp.app"), kVersion), L"2.1");
    EXPECT_EQ(prop(node->getKey(L"Software\\Calvory\\Mirel"), L"InstallerLanguage"), L"1033");
    EXPECT_TRUE(node->getKey(L"Uninstall\\{AB}"));
    // No node N2 exists in this test. The name stands only in the tlkhosts.txt that fullNode put
    // on N1, so this key shows that the file was read and split into its entries.
    EXPECT_TRUE(node->getKey(L"ClusterDetails\\N2"));
    EXPECT_EQ(prop(node->getKey(L"RunEntries\\RunOnceEntries"), L"finish"), L"finish.exe");
    EXPECT_EQ(prop(node->getKey(kOS), kOSValue), L"9");

    // The reader passed to Discover is bound to the very key in the repository, not to a copy, and
    // reports the domain the node was filed under.
    EXPECT_EQ(info.GetNodeKey(), node);
    EXPECT_EQ(info.GetDomainName(), L"CORP");
    EXPECT_EQ(info.GetNodeName(), L"N1");
}

TEST_F(DiscoverTest, OutsideTheConfigurationCheckEveryNodeLiesUnderWorkgroup) {
    DiscoveryInfo info;
    // No install mode is set at this point, so the CORP passed here does not decide where the node
    // goes.
    ASSERT_EQ(disc_.Discover(L"CORP", L"N1", &info, kPhaseRegistry, false), 0);
    DbKey* node = nodeKey(L"WORKGROUP", L"N1");
    ASSERT_TRUE(node);
    EXPECT_EQ(info.GetDomainName(), L"WORKGROUP");
    // Registry phase only: no facts of the management service, no configuration-check keys.
    for (const wchar_t* k : {kNics, kDisks, kServices, kEnvs}) EXPECT_FALSE(node->getKey(k));
    EXPECT_EQ(prop(node, kCached), L"1");

    setInstallMode(9);
    // This runs a real discovery although refresh is false: the cache mark belongs to a node key,
    // and CORP\N1 has none yet.
    ASSERT_EQ(disc_.Discover(L"CORP", L"N1", &info, kPhaseRegistry, false), 0);
    EXPECT_TRUE(nodeKey(L"CORP", L"N1"));
    EXPECT_EQ(nodeKey(L"WORKGROUP", L"N1"), node);  // both stand side by side
}

TEST_F(DiscoverTest, ACachedNodeTouchesNothingAndARefreshReplacesItsFacts) {
    DiscoveryInfo info;
    ASSERT_EQ(disc_.Discover(L"", L"N1", &info, kPhaseAll, false), 0);
    DbKey* first = info.GetNodeKey();
    ASSERT_TRUE(first);
    info.SetSelected(true);  // a value of the wizard, not of discovery
    // With the file gone, its absence after the next call proves that a cached node does not cause
    // it to be written again.
    fs::remove(programDir_ / "discovery_result.xml");

    DiscoveryInfo again;
    std::uint64_t before = plat::simNodeAccesses();
    // The lower-case name must find the key made for N1, otherwise the node would be read a second
    // time and stored twice.
    ASSERT_EQ(disc_.Discover(L"", L"n1", &again, kPhaseAll, false), 0);
    EXPECT_EQ(plat::simNodeAccesses(), before);
    EXPECT_EQ(again.GetNodeKey(), first);
    EXPECT_FALSE(fs::exists(programDir_ / "discovery_result.xml"));

    // The value changes on the node only. A result still taken from the cache would go on showing
    // the old folder.
    sim_.node(L"N1").regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                               L"ProgramFilesDir", L"D:\\Apps");
    // The refresh replaces the key that first points at, so the test reads through info and again
    // from here on. A null reader is accepted when the caller needs only the return code.
    ASSERT_EQ(disc_.Discover(L"", L"N1", nullptr, kPhaseAll, true), 0);
    EXPECT_GT(plat::simNodeAccesses(), before);
    // The readers bound before follow the new key; what the old key held is gone.
    EXPECT_EQ(info.GetProgramFilesFolder(0), L"D:\\Apps");
    // The mark was set through info and lived on the old key, so a refresh clears it as well; a
    // caller that needs it has to set it again.
    EXPECT_EQ(again.IsSelected(), 0);
    EXPECT_TRUE(fs::exists(programDir_ / "discovery_result.xml"));
}

TEST_F(DiscoverTest, TheResultFileHoldsEveryDiscoveredNode) {
    healthy(L"N2");
    ASSERT_EQ(disc_.Discover(L"", L"N1", nullptr, kPhaseAll, false), 0);
    ASSERT_EQ(disc_.Discover(L"", L"N2", nullptr, kPhaseAll, false), 0);

    // The loaded tree is separate from the repository and belongs to the caller, hence the
    // unique_ptr.
    std::unique_ptr<DbKey> saved(
        KeyConverter().loadDbKeyFromXMLFile(L"discovery_result.xml", programFolder()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getName(), kDiscovery);
    // The second call discovered N2 alone, yet the file must still hold N1 with its subkeys: each
    // write covers the whole tree and not just the latest node.
    for (const wchar_t* n : {L"WORKGROUP\\N1", L"WORKGROUP\\N2"}) {
        EXPECT_EQ(prop(saved->getKey(n), kCached), L"1") << plat::toUtf8(n);
        EXPECT_TRUE(saved->getKey(std::wstring(n) + L"\\Disks\\C:")) << plat::toUtf8(n);
    }
}

// Only the nodes that changed are converted again for the file; it must still be the plain text
// of the whole tree after every discovery, changes made between discoveries included.
TEST_F(DiscoverTest, TheResultFileIsThePlainTextOfTheTreeAfterEachDiscovery) {
    healthy(L"N2");
    // The tree is converted under its lock, which is held until the returned text is complete.
    // This full conversion is the reference for the file, which is put together from parts.
    auto plainText = [] {
        auto lock = lockDiscoveryTree();
        return KeyConverter().convertDbKeyToUtf16le(discoveryRootKey());
    };
    // Binary mode keeps the UTF-16LE bytes as they are, so the comparison is byte for byte. A
    // missing file yields an empty string and fails the comparison.
    auto fileText = [&] {
        std::ifstream in(programDir_ / "discovery_result.xml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    DiscoveryInfo info;
    ASSERT_EQ(disc_.Discover(L"", L"N1", &info, kPhaseAll, false), 0);
    EXPECT_EQ(fileText(), plainText());
    ASSERT_EQ(disc_.Discover(L"", L"N2", nullptr, kPhaseAll, false), 0);
    EXPECT_EQ(fileText(), plainText());
    info.SetSelected(true);  // N1 changes between discoveries
    // N2 is the node discovered, but N1 has changed since the last write. Taking N1's text from
    // the old file would lose the selection, so it has to be converted again too.
    ASSERT_EQ(disc_.Discover(L"", L"N2", nullptr, kPhaseAll, true), 0);
    EXPECT_EQ(fileText(), plainText());
    ASSERT_EQ(disc_.Discover(L"", L"N1", nullptr, kPhaseAll, true), 0);
    EXPECT_EQ(fileText(), plainText());
    ASSERT_EQ(disc_.Discover(L"CORP", L"N2", nullptr, kPhaseRegistry, false), 0);
    EXPECT_EQ(fileText(), plainText());
    // The texts of unchanged nodes are not kept: when another writer changed the file, the next
    // discovery makes them again.
    ASSERT_TRUE(
        plat::writeFileAtomic(programDir_ / "discovery_result.xml", "another writer's text"));
    ASSERT_EQ(disc_.Discover(L"CORP", L"N2", nullptr, kPhaseRegistry, true), 0);
    EXPECT_EQ(fileText(), plainText());
    // A node in the middle discovered again goes to the end of its domain: the nodes after it
    // (and the other domain) move in the file and are taken from where it held them; after
    // another writer, from the tree again.
    healthy(L"N3");
    ASSERT_EQ(disc_.Discover(L"", L"N3", nullptr, kPhaseAll, false), 0);  // N2, N1, N3
    EXPECT_EQ(fileText(), plainText());
    // Each refresh moves its node to the end of WORKGROUP. After the first round the order is N2,
    // N3, N1, which puts N3 in the middle for the second; that leaves N2, N1, N3, with N1 in the
    // middle for the third.
    for (const wchar_t* middle : {L"N1", L"N3", L"N1"}) {
        SCOPED_TRACE(plat::toUtf8(middle));
        // The string_view makes this a comparison of text; two plain pointers would be compared by
        // address.
        if (middle == std::wstring_view(L"N3")) {
            ASSERT_TRUE(plat::writeFileAtomic(programDir_ / "discovery_result.xml",
                                              "another writer's text"));
        }
        ASSERT_EQ(disc_.Discover(L"", middle, nullptr, kPhaseAll, true), 0);
        EXPECT_EQ(fileText(), plainText());
    }
}

TEST_F(DiscoverTest, EmptyNodeNameIsTheLocalComputerAndOddPhasesReadNoFacts) {
    // The base fixture creates MASTER as the local node but without the registry values discovery
    // reads, which the second half of this test needs.
    healthy(L"MASTER");
    DiscoveryInfo info;
    // 7 is none of the phases used elsewhere here. The call still succeeds, creates the node key,
    // marks it cached and writes the file, but reads no facts.
    ASSERT_EQ(disc_.Discover(L"", L"", &info, 7, false), 0);
    DbKey* node = nodeKey(L"WORKGROUP", L"MASTER");
    ASSERT_TRUE(node);
    EXPECT_EQ(prop(node, kCached), L"1");
    EXPECT_FALSE(node->getKey(kOS));
    EXPECT_FALSE(prop(node, kProgramFilesDir));
    EXPECT_TRUE(fs::exists(programDir_ / "discovery_result.xml"));

    // The local node's own hive gives the current user's language.
    ASSERT_EQ(disc_.Discover(L"", L"", &info, kPhaseRegistry, true), 0);
    // The refresh above is needed because the call with phase 7 left the node marked as cached,
    // and a plain call would have read nothing. The key is looked up anew since the refresh
    // replaces it.
    EXPECT_EQ(prop(nodeKey(L"WORKGROUP", L"MASTER"), kLanguage), L"ENU");
}

// One row of the failure table, made by a fault of the simulated node N1.
struct FailureCase {
    // Also used as the suffix of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. They get the test for
    // faults of the program folder, such as a missing task list, and the builder for faults of the
    // node.
    void (*fault)(DiscoveryTest&, plat::NodeBuilder&);
    std::uint32_t code;
    const wchar_t* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const wchar_t* const kNoAdminText =
    L"This account does not have administrative privileges to access the specified computer";
const wchar_t* const kWmiText =
    L"The Windows Management Instrumentation (WMI) service is disabled, corrupted, or is not "
    L"running.";
const wchar_t* const kFailedText = L"Cannot perform discovery on the specified computer";

const FailureCase kFailures[] = {
    {"NodeOffline", [](DiscoveryTest&, plat::NodeBuilder& n) { n.offline(); }, kDiscCannotConnect,
     L"Cannot connect to the specified computer"},
    {"AccessDeniedAtConnect", [](DiscoveryTest&, plat::NodeBuilder& n) { n.refuseUser(L"*"); },
     kDiscNotAdmin, kNoAdminText},
    {"NotAnAdministrator",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         // The group is rewritten with Backup as its only member, so the account running discovery
         // can connect but is no administrator. The temporary stream closes the file at the end of
         // the statement.
         std::ofstream(n.dir() / "security.conf")
             << "[group]\nname = Administrators\nsid = S-1-5-32-544\nmembers = Backup\n";
     },
     kDiscNotAdmin, kNoAdminText},
    {"ProgramFilesFolderMissing",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         // The value exists but is empty, and must count as a missing folder rather than as a
         // valid path.
         n.regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir",
                     L"");
     },
     kDiscFailed, kFailedText},
    {"RemoteRegistryDown",
     [](DiscoveryTest&, plat::NodeBuilder& n) { n.fault("registry_remote_down"); }, kDiscFailed,
     kFailedText},
    {"ManagementFactsDown", [](DiscoveryTest&, plat::NodeBuilder& n) { n.fault("facts_down"); },
     kDiscWmiDown, kWmiText},
    {"DiskQueryTimingOut",
     [](DiscoveryTest&, plat::NodeBuilder& n) { n.fault("facts_slow_ms", "5000"); }, kDiscWmiDown,
     kWmiText},
    {"TaskListMissing", [](DiscoveryTest& t, plat::NodeBuilder&) { t.removeTaskList(); },
     kDiscFailed, kFailedText},
    // Values the judgement rests on, there but unreadable: never recorded as not there.
    {"SystemFolderOfAnotherType",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         n.regValue(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot",
                    plat::REG_MULTI_SZ, plat::regStringData(L"C:\\WINDOWS"));
     },
     kDiscFailed, kFailedText},
    {"CommonApplicationDataOfAnotherType",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         n.regValue(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                    L"Common AppData", plat::REG_BINARY, "C\0");
     },
     kDiscFailed, kFailedText},
    {"DriverSigningPolicyLongerThanItsByte",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         // The length is given explicitly because the data contains NUL bytes; taken as a C string
         // it would end after the first byte and become a valid one-byte policy.
         n.regValue(L"HKLM\\SOFTWARE\\MICROSOFT\\Driver Signing", L"Policy", plat::REG_BINARY,
                    std::string_view("\2\0\0\0\0", 5));
     },
     kDiscFailed, kFailedText},
    {"DriverSigningPolicyEmpty",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         n.regValue(L"HKLM\\SOFTWARE\\MICROSOFT\\Driver Signing", L"Policy", plat::REG_BINARY, "");
     },
     kDiscFailed, kFailedText},
    {"DriverSigningPolicyAsText",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         // The text "0" must not be taken for the number 0: the type of the value counts, not only
         // what it spells.
         n.regString(L"HKLM\\SOFTWARE\\MICROSOFT\\Driver Signing", L"Policy", L"0");
     },
     kDiscFailed, kFailedText},
    // A figure of the operating system that is there but no number: not a system without one.
    {"ServicePackThatIsNoNumber",
     [](DiscoveryTest&, plat::NodeBuilder& n) {
         // Opening the stream truncates facts.conf, so these lines are all it holds. A lenient
         // parser would read "2x" as 2; the test demands a failure instead.
         std::ofstream(n.dir() / "facts.conf")
             << "[Win32_OperatingSystem]\nVersion = 5.2.3790\nServicePackMajorVersion = 2x\n";
     },
     kDiscWmiDown, kWmiText},
};

// Deriving from DiscoverTest means that N1 starts out healthy, so the fault of the row is the only
// reason for the outcome.
class DiscoverFailureTest : public DiscoverTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DiscoverFailureTest, IsRecordedOnTheNodeKeyWithItsText) {
    const FailureCase& c = GetParam();
    // The fault has to be in place before the first discovery; afterwards N1 would be cached and
    // the fault would go unnoticed.
    c.fault(*this, sim_.node(L"N1"));

    DiscoveryInfo info;
    EXPECT_EQ(std::uint32_t(disc_.Discover(L"", L"N1", &info, kPhaseAll, false)), c.code);
    DbKey* node = nodeKey(L"WORKGROUP", L"N1");
    ASSERT_TRUE(node);
    // The code is stored as a signed number. One with the top bit set appears negative: 0x80000001
    // would be recorded as -2147483647.
    EXPECT_EQ(prop(node, kDiscoveryErrorId), std::to_wstring(std::int32_t(c.code)));
    EXPECT_EQ(prop(node, kDiscoveryErrorMsg), c.text);
    // Without this mark the next call does not take the node for finished, which is what the
    // repeated discovery at the end relies on.
    EXPECT_FALSE(prop(node, kCached));
    EXPECT_EQ(info.GetNodeKey(), node);
    // Reading the node back reports the recorded error code, so a caller that did not run the
    // discovery itself still learns of the failure.
    EXPECT_EQ(std::uint32_t(info.CacheNodeInfo(L"", L"N1")), c.code);
    // The result file is written all the same, with the node's error.
    std::unique_ptr<DbKey> saved(
        KeyConverter().loadDbKeyFromXMLFile(L"discovery_result.xml", programFolder()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(prop(saved->getKey(L"WORKGROUP\\N1"), kDiscoveryErrorMsg), c.text);

    // A failed node is discovered again by the next call, refresh or not.
    std::uint64_t before = plat::simNodeAccesses();
    // Refresh is false, yet the access count must rise. That holds for the offline node too, where
    // the attempt to connect is what gets counted.
    EXPECT_EQ(std::uint32_t(disc_.Discover(L"", L"N1", &info, kPhaseAll, false)), c.code);
    EXPECT_GT(plat::simNodeAccesses(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, DiscoverFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoverTest, AFailedSoftwareStepKeepsTheFactsReadBeforeIt) {
    removeTaskList();
    ASSERT_EQ(disc_.Discover(L"", L"N1", nullptr, kPhaseAll, false), int(kDiscFailed));
    DbKey* node = nodeKey(L"WORKGROUP", L"N1");
    // Folders and operating system are read before the software step needs the task list. A
    // failure there stops the later phases but does not roll back what is already on the key.
    EXPECT_EQ(prop(node, kProgramFilesDir), L"C:\\Program Files");
    EXPECT_TRUE(node->getKey(kOS));
    EXPECT_FALSE(node->getKey(kDisks));  // the management-fact phase never ran
}

TEST_F(DiscoverTest, NamesThatWouldActAsPathsAreRefused) {
    // The backslash separates keys in a repository path, so this name would address the subkey OS
    // of N1 instead of a node.
    EXPECT_EQ(disc_.Discover(L"", L"N1\\OS", nullptr, kPhaseAll, false), int(kDiscFailed));
    // Only in this mode does the domain name become part of the key path, so only here can a bad
    // one do harm.
    setInstallMode(9);
    EXPECT_EQ(disc_.Discover(L"CORP\\N1", L"N1", nullptr, kPhaseAll, false), int(kDiscFailed));
    // Creating the path would have left a CORP key behind. Its absence shows that the name is
    // refused before anything is added to the tree.
    EXPECT_EQ(repo_.getKey(L"Discovery\\CORP"), nullptr);
}

TEST_F(DiscoverTest, WithoutARepositoryNothingIsDiscovered) {
    // No need to undo this here: TearDown puts back the pointer saved in SetUp.
    MirelDb = nullptr;
    EXPECT_EQ(disc_.Discover(L"", L"N1", nullptr, kPhaseAll, false), int(kDiscFailed));
}

TEST_F(DiscoverTest, ThreadsDiscoveringAndReadingAtOnceSeeWholeNodes) {
    healthy(L"N2");
    std::atomic<bool> done{false};
    // The threads count their failures instead of asserting, since a fatal assertion would only
    // leave the function running in that thread. The sum is checked after all have been joined.
    std::atomic<int> failures{0};
    auto discover = [&](const wchar_t* node) {
        // Each thread has its own Discovery object, so what they share is the repository tree and
        // the result file.
        Discovery d;
        for (int i = 0; i < 8; ++i)
            if (d.Discover(L"", node, nullptr, kPhaseAll, true) != 0) ++failures;
    };
    std::thread reader([&] {
        DiscoveryInfo info;
        while (!done) {
            // Before the first discovery of N1 has finished, CacheNodeInfo returns an error and
            // nothing is counted. Once it returns 0, an empty drive list would mean that the
            // reader saw a node only partly filled.
            if (info.CacheNodeInfo(L"", L"N1") == 0 && info.GetDriveDetails().empty()) ++failures;
        }
    });
    // Two threads refresh N1 and one refreshes N2, so N1's key is replaced by competing writers
    // while the reader uses it.
    std::thread a(discover, L"N1"), b(discover, L"N2"), c(discover, L"N1");
    a.join();
    b.join();
    c.join();
    // Set only after the writers are done, so the reader overlaps all of their work. It has to
    // come before reader.join(), which would otherwise wait for ever.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    // 24 refreshes, 16 of N1 and 8 of N2, must leave exactly two keys: a refresh replaces its node
    // and does not add a duplicate.
    EXPECT_EQ(repo_.getKey(L"Discovery\\WORKGROUP")->childCount(), 2u);
}

}  // namespace
