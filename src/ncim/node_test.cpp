/*
 * Drives NCIMNode against a simulated domain and checks its answers when its sources are sound,
 * damaged, slow or refused. A test shapes a node through the simulator, with registry values,
 * faults and the text of facts.conf or security.conf, then connects an object and compares codes,
 * records and exception texts. Order matters: adapters are cached in the object, so changed facts
 * are seen by a new object or after ClearCache, and a lasting fault must be cleared before the
 * same node can serve sound reads. The requirement checks draw on admin rights, registry and facts
 * together, and leave the node locked when they pass.
 */
#include "ncim/node.h"

#include <gtest/gtest.h>

#include <functional>

#include "ncim/domain.h"
#include "platform/facts.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

using namespace plat;

namespace {

// Its SystemRoot value gives the Windows folder, and with it the OS drive and the place of the
// node lock under system32.
const wchar_t* const kCurrentVersion = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t* const kEnvironment =
    L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// A Version value under this key is what makes the software count as installed in the requirement
// tests.
const wchar_t* const kRuloBase = L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base";

// CORP with its controller DC1, the local computer MASTER and the remote nodes N1 and N2; every
// node has its Windows folder in the registry.
class NodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        for (const wchar_t* n : {L"MASTER", L"N1", L"N2"})
            sim.node(n).regString(kCurrentVersion, L"SystemRoot", L"C:\\WINDOWS");
        sim.node(L"DC1").controller();
    }

    // Replaces the whole facts file, so records of an earlier call are gone. The ASSERT inside
    // returns from this helper only: after a failed write the calling test still goes on.
    void facts(const wchar_t* node, std::string_view text) {
        ASSERT_TRUE(writeFileAtomic(sim.node(node).dir() / "facts.conf", text));
    }
    // Accounts of the domain go in the simulator's root folder; the accounts of a single node go
    // in a security.conf in that node's own folder.
    void domainAccounts(std::string_view text) {
        ASSERT_TRUE(writeFileAtomic(sim.root() / "security.conf", text));
    }

    // GoogleTest builds a new fixture for each test, so nodes, faults and registry values do not
    // carry over from one test to the next.
    SimDomainBuilder sim;
};

// Adapters of a node in facts.conf form: each gets a configuration and the association unless it
// is told otherwise.
std::string adapter(int id, std::string_view type, std::string_view mac, bool config = true,
                    std::string_view ip = "10.0.0.1") {
    // The id ties the three records together. With 1 the adapter has DeviceID 1, the configuration
    // Index 1 and SettingID {GUID-1}, and the setting record links the two by those numbers.
    std::string n = std::to_string(id);
    std::string s = "[Win32_NetworkAdapter]\nDeviceID = " + n + "\nName = Adapter " + n +
                    "\nAdapterType = " + std::string(type) + "\nMACAddress = " + std::string(mac) +
                    "\nManufacturer = Maker\nServiceName = svc" + n + "\nPNPDeviceID = PCI\\" + n +
                    "\n";
    if (config)
        s += "[Win32_NetworkAdapterConfiguration]\nIndex = " + n + "\nSettingID = {GUID-" + n +
             "}\nIPAddress = " + std::string(ip) +
             ", fe80::1\nIPSubnet = 255.255.255.0\n"
             "DHCPEnabled = true\n"
             "[Win32_NetworkAdapterSetting]\nElement = Win32_NetworkAdapter.DeviceID=\"" +
             n + "\"\nSetting = Win32_NetworkAdapterConfiguration.Index=" + n + "\n";
    return s;
}

// Memory and operating-system facts; a product type of 0 leaves the property out.
std::string memoryFacts(std::string_view bytes, int productType = 3, int spMajor = 2,
                        int suite = 0) {
    // bytes is text and not a number, so that cases can pass figures that overflow or are no
    // number at all.
    std::string s =
        "[Win32_ComputerSystem]\nName = X\nTotalPhysicalMemory = " + std::string(bytes) +
        "\nNumberOfProcessors = 4\n[Win32_OperatingSystem]\nVersion = 5.2.3790\n"
        "ServicePackMajorVersion = " +
        std::to_string(spMajor) +
        "\nServicePackMinorVersion = 0\nOSProductSuite = " + std::to_string(suite) + "\n";
    // The text ends inside the operating-system record. A caller can append a line such as
    // OperatingSystemSKU = 10 and it still belongs to that record, until a new section header
    // starts.
    if (productType) s += "ProductType = " + std::to_string(productType) + "\n";
    return s;
}

}  // namespace

// Covers the connect without a domain argument: which names mean the local computer, what name the
// object then carries, and which error a failure gives.
TEST_F(NodeTest, ConnectResolvesLocalAndRemoteNames) {
    const std::wstring local = L"MASTER.corp.example.test";
    ASSERT_EQ(NCIMNode::GetLocalComputerFQN(), local);
    // Refuses the account the test runs as, so SHUT answers 5 (access denied), while OFF, like a
    // name that does not exist, answers 53 (network path not found).
    sim.node(L"SHUT").refuseUser(L"CORP\\Administrator");
    sim.node(L"OFF").offline();
    struct Case {
        const wchar_t* name;
        int rc;
        bool local;
        std::wstring fullName;
    } cases[] = {
        {L"", 0, true, local},
        {L"LOCALHOST", 0, true, local},
        {L"MASTER", 0, true, local},
        {L"master", 0, false, L"master"},  // the short name counts only in the same case
        {L"MASTER.CORP.EXAMPLE.TEST", 0, true, local},
        {L"N1", 0, false, L"N1"},
        {L"n1.corp.example.test", 0, false, L"n1.corp.example.test"},
        {L"NOWHERE", 53, false, L""},
        {L"OFF", 53, false, L""},
        {L"SHUT", 5, false, L""},
    };
    // A local name in any accepted form turns into the full local name. A remote name is kept as
    // it was typed, so GetName and GetFQN agree: N1 stays N1 and is not qualified.
    for (const auto& c : cases) {
        NCIMNode node;
        EXPECT_EQ(node.Connect(c.name), c.rc) << toUtf8(c.name);
        EXPECT_EQ(node.IsConnected(), c.rc == 0) << toUtf8(c.name);
        // GetName and IsLocalNode throw on an unconnected object, so a failed case must stop here.
        if (c.rc != 0) continue;
        EXPECT_EQ(node.IsLocalNode(), c.local) << toUtf8(c.name);
        EXPECT_EQ(node.GetName(), c.fullName) << toUtf8(c.name);
        EXPECT_EQ(node.GetFQN(), c.fullName) << toUtf8(c.name);
        EXPECT_TRUE(node.IsAlive());
    }

    // A second Connect replaces the first; a failed one leaves the object unconnected.
    NCIMNode node(L"N1");
    ASSERT_TRUE(node.IsConnected());
    EXPECT_EQ(node.Connect(L"NOWHERE"), 53);
    EXPECT_FALSE(node.IsConnected());
    // Disconnect answers 0 on an object that is already unconnected, so a caller need not check
    // first.
    EXPECT_EQ(node.Disconnect(), 0);
}

// Covers the connect with a domain argument, which qualifies a short name: N1 becomes
// N1.corp.example.test.
TEST_F(NodeTest, ConnectWithADomainQualifiesTheName) {
    NCIMDomain corp(L"corp.example.test");  // a directory connection qualifies names
    ASSERT_TRUE(corp.IsConnected());
    NCIMNode node;
    // corp has to outlive this use, as its address is passed; the ASSERT stops the test before the
    // names are read from an unconnected node.
    ASSERT_EQ(node.Connect(L"N1", &corp), 0);
    EXPECT_EQ(node.GetFQN(), L"N1.corp.example.test");
    EXPECT_EQ(node.GetDomainName(), corp.GetName());
    EXPECT_EQ(node.GetForestName(), L"corp.example.test");

    // A dotted remote name is refused before the domain is asked anything.
    EXPECT_EQ(std::uint32_t(node.Connect(L"n1.corp.example.test", &corp)), 0x80400103u);
    // The refusal also ends the connection to N1 made above: a failed Connect does not fall back
    // to the earlier node.
    EXPECT_FALSE(node.IsConnected());
    // A null domain still applies the short-name rule. The connect with one argument is different:
    // it accepts this same dotted name in the test above.
    EXPECT_EQ(std::uint32_t(node.Connect(L"n1.corp.example.test", nullptr)), 0x80400103u);
    // Without a domain the local computer's domain is used; empty and localhost stay local.
    ASSERT_EQ(node.Connect(L"N2", nullptr), 0);
    EXPECT_FALSE(node.IsLocalNode());
    ASSERT_EQ(node.Connect(L"localhost", nullptr), 0);
    EXPECT_TRUE(node.IsLocalNode());
}

// A member reports the DNS name of its domain, not the short CORP. A workgroup computer reports
// the workgroup as its domain name and has an empty forest name.
TEST_F(NodeTest, DomainFactsOfMembersAndWorkgroupComputers) {
    sim.node(L"LAB1").workgroup(L"LAB");
    NCIMNode member(L"N1"), lab(L"LAB1");
    EXPECT_EQ(member.GetDomainName(), L"corp.example.test");
    EXPECT_EQ(member.GetForestName(), L"corp.example.test");
    EXPECT_EQ(lab.GetDomainName(), L"LAB");
    EXPECT_EQ(lab.GetForestName(), L"");
}

TEST(NodeUnconnected, MembersThrowTheirOwnText) {
    SimDomainBuilder sim;
    sim.node(L"MASTER");
    NCIMNode node;
    EXPECT_FALSE(node.IsConnected());
    // ClearCache and Disconnect answer 0 without a connection, unlike the members listed below.
    EXPECT_EQ(node.ClearCache(), 0);
    EXPECT_EQ(node.Disconnect(), 0);
    // Each call throws before it answers: there is no answer to check.
    std::vector<std::pair<const wchar_t*, std::function<void()>>> members = {
        {L"GetName", [&] { node.GetName(); }},
        {L"IsLocalNode", [&] { node.IsLocalNode(); }},
        {L"ConnectToWMI", [&] { (void)node.ConnectToWMI(); }},
        {L"GetNICs",
         [&] {
             std::vector<NODE_NIC_INFO> v;
             (void)node.GetNICs(v);
         }},
        {L"GetOSVersionInfo", [&] { node.GetOSVersionInfo(); }},
        {L"CheckAccountAdmin", [&] { (void)node.CheckAccountAdmin(); }},
        {L"CheckRequirementsForRulo", [&] { (void)node.CheckRequirementsForRulo(); }},
        {L"Lock", [&] { (void)node.Lock(); }},
    };
    // The name in each pair also builds the expected text, for example "[NCIMNode::Lock] node not
    // connected", so a member that throws under another member's name fails too.
    for (const auto& [name, call] : members) {
        try {
            call();
            // ADD_FAILURE does not leave the test, so the remaining members are still tried after
            // one that does not throw.
            ADD_FAILURE() << "no exception from " << toUtf8(name);
        } catch (const CNCIMException& e) {
            EXPECT_EQ(e.GetMessage(),
                      std::wstring(L"[NCIMNode::") + name + L"] node not connected");
        }
    }
}

// ConnectToWMI has two layers that can fail, the remote registry and the facts service, and the
// code tells which one did.
TEST_F(NodeTest, ConnectToWMIReportsTheRegistryFirstAndRetriesADenialOnce) {
    sim.node(L"REGDOWN").fault("registry_remote_down");
    sim.node(L"ONCE").fault("facts_access_denied", "once");
    sim.node(L"ALWAYS").fault("facts_access_denied", "always");
    sim.node(L"DOWN").fault("facts_down");
    // REGDOWN gives the plain code 1722, while DOWN gives the same error as an HRESULT: 1722 is
    // 0x6BA, hence 0x800706BA. In the same way a lasting denial, error 5, comes back as
    // 0x80070005.
    struct Case {
        const wchar_t* node;
        std::uint32_t rc;
        // The count is 1 for ONCE, where the second try gets through, but stays 0 for ALWAYS, so 0
        // does not mean that there was no denial.
        int retries;
    } cases[] = {
        {L"N1", 0, 0},
        {L"REGDOWN", 1722, 0},
        {L"ONCE", 0, 1},
        {L"ALWAYS", 0x80070005, 0},
        {L"DOWN", 0x800706BA, 0},
    };
    for (const auto& c : cases) {
        NCIMNode node(c.node);
        // Connecting succeeds on these nodes in spite of their faults; the faults show only when
        // ConnectToWMI is called.
        ASSERT_TRUE(node.IsConnected()) << toUtf8(c.node);
        EXPECT_EQ(std::uint32_t(node.ConnectToWMI()), c.rc) << toUtf8(c.node);
        EXPECT_EQ(node.GetAccessDeniedRetries(), c.retries) << toUtf8(c.node);
    }

    // Once connected, the connection is kept: a later refusal does not reach the object.
    NCIMNode n1(L"N1");
    ASSERT_EQ(n1.ConnectToWMI(), 0);
    sim.node(L"N1").fault("facts_access_denied", "always");
    EXPECT_EQ(n1.ConnectToWMI(), 0);
}

TEST_F(NodeTest, AdaptersSkipWanUnaddressedAndUnconfiguredOnes) {
    // Of the six adapters, 2 is a WAN type, 3 has an empty MAC address, 4 a null one and 5 no
    // configuration. Only 1 and 6 remain.
    facts(L"N1", adapter(1, "Ethernet 802.3", "02:00:00:00:00:01") +
                     adapter(2, "Wide Area Network (WAN)", "20:41:53:59:4E:FF") +
                     adapter(3, "Ethernet 802.3", "") + adapter(4, "Ethernet 802.3", "<null>") +
                     adapter(5, "Ethernet 802.3", "02:00:00:00:00:05", false) +
                     adapter(6, "Ethernet 802.3", "02:00:00:00:00:06", true, "10.0.0.6"));
    // The connection name is kept in the registry under a key that contains the configuration's
    // setting id. Only {GUID-1} gets one, so adapter 6 is listed with an empty name and not
    // dropped.
    sim.node(L"N1").regString(
        L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Network\\"
        L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\{GUID-1}\\Connection",
        L"Name", L"Public");
    NCIMNode node(L"N1");
    std::vector<NODE_NIC_INFO> nics;
    ASSERT_EQ(node.GetNICs(nics), 0);
    // An ASSERT, since the elements are indexed right after and a short list would be read out of
    // bounds.
    ASSERT_EQ(nics.size(), 2u);
    const NODE_NIC_INFO& a = nics[0];
    EXPECT_EQ(a.macAddress, L"02:00:00:00:00:01");
    EXPECT_EQ(a.name, L"Adapter 1");
    EXPECT_EQ(a.adapterType, L"Ethernet 802.3");
    EXPECT_EQ(a.manufacturer, L"Maker");
    EXPECT_EQ(a.serviceName, L"svc1");
    EXPECT_EQ(a.pnpDeviceId, L"PCI\\1");
    EXPECT_EQ(a.settingId, L"{GUID-1}");
    EXPECT_EQ(a.ipAddress, L"10.0.0.1");  // the first of the list
    EXPECT_EQ(a.ipSubnet, L"255.255.255.0");
    EXPECT_EQ(a.dhcpEnabled, 1);
    EXPECT_EQ(a.connectionName, L"Public");
    EXPECT_EQ(nics[1].ipAddress, L"10.0.0.6");
    EXPECT_EQ(nics[1].connectionName, L"");

    // The adapters are read once per object until the cache is cleared.
    facts(L"N1", adapter(7, "Ethernet 802.3", "02:00:00:00:00:07"));
    EXPECT_EQ(node.GetNICs(nics), 0);
    EXPECT_EQ(nics.size(), 2u);
    node.ClearCache();
    EXPECT_EQ(node.GetNICs(nics), 0);
    ASSERT_EQ(nics.size(), 1u);
    EXPECT_EQ(nics[0].macAddress, L"02:00:00:00:00:07");

    // An adapter whose DHCP switch is missing or no boolean, or whose configuration cannot be
    // read, leaves the listing unread: it would count as an adapter without DHCP, or not at all.
    for (const char* dhcp : {"DHCPEnabled = maybe\n", "DHCPEnabled = <null>\n", ""}) {
        SCOPED_TRACE(dhcp);
        std::string text = adapter(8, "Ethernet 802.3", "02:00:00:00:00:08");
        // 19 is the length of the replaced line, 18 characters and the line break. An empty dhcp
        // removes the property altogether.
        text.replace(text.find("DHCPEnabled = true\n"), 19, dhcp);
        // Adapter 1 is sound here, so the empty result shows that one unreadable adapter drops the
        // whole listing and not just itself.
        facts(L"N1", adapter(1, "Ethernet 802.3", "02:00:00:00:00:01") + text);
        NCIMNode fresh(L"N1");
        // nics still holds adapter 7 from the last good read on the first pass, so the check for
        // empty also proves that a failed call clears the caller's vector.
        EXPECT_EQ(fresh.GetNICs(nics), int(kWbemFailed));
        EXPECT_TRUE(nics.empty());
    }
    // The older node object goes on below, so it needs sound facts again to tell the effect of the
    // slow fault from that of bad text.
    facts(L"N1", adapter(7, "Ethernet 802.3", "02:00:00:00:00:07"));

    // A listing that times out is a failure, not the node's (empty) list: nothing is kept, and
    // the next call after the fault reads the adapters.
    node.ClearCache();
    // The delay is in milliseconds and longer than the listing is willing to wait.
    sim.node(L"N1").fault("facts_slow_ms", "5000");
    EXPECT_EQ(node.GetNICs(nics), int(kWbemFailed));
    EXPECT_TRUE(nics.empty());
    sim.node(L"N1").clearFault("facts_slow_ms");
    ASSERT_EQ(node.GetNICs(nics), 0);
    EXPECT_EQ(nics.size(), 1u);
}

TEST_F(NodeTest, DisksWithoutAMediaTypeAreSkipped) {
    // C: and D: are listed. Z: has no media type line and Y: a null one; both are treated alike
    // and left out without an error.
    facts(L"N1",
          "[Win32_LogicalDisk]\nDeviceID = C:\nDriveType = 3\nMediaType = 12\nDescription = Local\n"
          "FileSystem = NTFS\nVolumeName = System\nVolumeSerialNumber = 1234ABCD\n"
          "Size = 85899345920\nFreeSpace = 42949672960\n"
          "[Win32_LogicalDisk]\nDeviceID = Z:\nDriveType = 4\n"
          "[Win32_LogicalDisk]\nDeviceID = Y:\nDriveType = 4\nMediaType = <null>\n"
          "[Win32_LogicalDisk]\nDeviceID = D:\nDriveType = 3\nMediaType = 12\n");
    NCIMNode node(L"N1");
    std::vector<NODE_DISK_INFO> disks;
    ASSERT_EQ(node.GetDisks(disks), 0);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].deviceId, L"C:");
    EXPECT_EQ(disks[0].driveType, 3u);
    EXPECT_EQ(disks[0].mediaType, 12u);
    // 85899345920 is 80 GB and the free space 40 GB. Both are whole multiples of 2^32, so a figure
    // cut to 32 bits would show up as 0.
    EXPECT_EQ(disks[0].size, 85899345920ull);
    EXPECT_EQ(disks[0].freeSpace, 42949672960ull);
    EXPECT_EQ(disks[0].volumeSerialNumber, L"1234ABCD");
    // A disk without the optional texts keeps their defaults.
    EXPECT_EQ(disks[1].deviceId, L"D:");
    EXPECT_EQ(disks[1].size, 0u);

    // The drive is looked up without regard to case. One that is not listed gives a record that
    // fails IsValid, so callers must test that before they use the fields.
    EXPECT_EQ(node.GetDiskInfo(L"c:").volumeName, L"System");
    EXPECT_FALSE(node.GetDiskInfo(L"Z:").IsValid());
    // A path passes when it starts with a listed drive, in either case. An unlisted drive, a
    // forbidden character, a relative path and a UNC path all end in the same code, so the code
    // does not tell which of them it was.
    struct Case {
        const wchar_t* path;
        std::uint32_t rc;
    } cases[] = {
        {L"C:\\Program Files\\App", 0},
        {L"d:\\", 0},
        {L"Z:\\share", NCIM_E_PATH_UNREACHABLE},  // listed without a media type
        {L"Q:\\nothing", NCIM_E_PATH_UNREACHABLE},
        {L"C:\\bad|name", NCIM_E_PATH_UNREACHABLE},
        {L"relative\\path", NCIM_E_PATH_UNREACHABLE},
        {L"\\\\N1\\C$\\x", NCIM_E_PATH_UNREACHABLE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::uint32_t(node.ValidateDirectory(c.path)), c.rc) << toUtf8(c.path);
}

// The sound case: each record is filled from the facts, and some fields are joined from more than
// one section.
TEST_F(NodeTest, FactsReadAsTheOperatingSystemAndProcessorRecords) {
    // The SKU and the other type description come straight after memoryFacts, because its text
    // ends in the operating-system record; the processor section has to follow them.
    facts(L"N1", memoryFacts("8589934592") +
                     "OperatingSystemSKU = 10\nOtherTypeDescription = R2\n"
                     "[Win32_Processor]\nDeviceID = CPU0\nName = Fast\nArchitecture = 9\n"
                     "Family = 179\nAddressWidth = 64\n");
    NCIMNode node(L"N1");
    // 8589934592 is 8 GB, more than 32 bits can hold.
    EXPECT_EQ(node.GetTotalPhysicalMemory(), 8589934592ull);
    NODE_OS_INFO os = node.GetOSVersionInfo();
    EXPECT_EQ(os.majorVersion, 5);
    EXPECT_EQ(os.minorVersion, 2);
    EXPECT_EQ(os.servicePackMajor, 2);
    EXPECT_EQ(os.productType, 3);  // replaced by the facts
    EXPECT_EQ(os.versionText, L"5.2.3790");
    EXPECT_EQ(os.sku, 10);
    EXPECT_EQ(os.otherTypeDescription, L"R2");
    NODE_PROCESSOR_INFO cpu = node.GetProcessorInfo();
    EXPECT_EQ(cpu.architecture, 9);
    EXPECT_EQ(cpu.family, 179);
    EXPECT_EQ(cpu.name, L"Fast");
    EXPECT_EQ(cpu.addressWidth, 64);
    // The count is taken from the computer-system record written by memoryFacts: it is 4 although
    // just one processor is listed.
    EXPECT_EQ(cpu.numberOfProcessors, 4);
}

// Memory, processor and operating system read three ways: a figure, or why there is none. A
// figure too big for its type, one that is no number, and one the facts do not hold are all
// unread, never 0; an optional figure of the system or processor that is there but no integer
// leaves it unread too.
TEST_F(NodeTest, MemoryAndProcessorAreReadOrNot) {
    const std::string cpu = "[Win32_Processor]\nDeviceID = CPU0\nArchitecture = 9\n";
    // One line of the facts changed.
    auto with = [](std::string facts, const std::string& from, const std::string& to) {
        // from must occur in the text: otherwise find gives npos and replace throws
        // std::out_of_range. facts is a copy, so good stays as it was for the next row.
        return facts.replace(facts.find(from), from.size(), to);
    };
    const std::string good = memoryFacts("8589934592") + cpu;
    // The memory rows walk over the limits: 2^63-1 is accepted, 2^63 is refused although an
    // unsigned 64-bit integer holds it, and 2^64 fits neither. The architecture 4294967296 is
    // 2^32, which would turn into 0, a valid architecture, if it were cut to 32 bits.
    struct Case {
        const char* label;
        std::string facts;  // empty: the facts service is down
        // os defaults to true, so a row names it only where the operating-system record is to stay
        // unread.
        bool memory, processor, os = true;
    } cases[] = {
        {"both", good, true, true},
        // The memory checks compare a signed count of bytes: a figure beyond it is none.
        {"the largest figure", memoryFacts("9223372036854775807") + cpu, true, true},
        {"a figure beyond 63 bits", memoryFacts("9223372036854775808") + cpu, false, true},
        {"a figure too big", memoryFacts("18446744073709551616") + cpu, false, true},
        {"no number", memoryFacts("16 GB") + cpu, false, true},
        {"an architecture too big",
         memoryFacts("1024") + "[Win32_Processor]\nArchitecture = 4294967296\n", true, false},
        {"no architecture", memoryFacts("1024") + "[Win32_Processor]\nName = X\n", true, false},
        {"an address width that is no number", good + "AddressWidth = 32 bits\n", true, false},
        {"a family that is no number", good + "Family = x86\n", true, false},
        {"a processor count that is no number",
         with(good, "NumberOfProcessors = 4", "NumberOfProcessors = four"), true, false},
        {"a null address width", good + "AddressWidth = <null>\n", true, true},
        {"a service pack that is no number",
         with(good, "ServicePackMajorVersion = 2", "ServicePackMajorVersion = 2x"), true, true,
         false},
        {"a suite that is no number", with(good, "OSProductSuite = 0", "OSProductSuite = x"), true,
         true, false},
        {"a product type that is no number", with(good, "ProductType = 3", "ProductType = server"),
         true, true, false},
        {"an SKU that is no number",
         with(good, "OSProductSuite = 0", "OSProductSuite = 0\nOperatingSystemSKU = 0x"), true,
         true, false},
        {"a system without a product type or SKU", memoryFacts("1024", 0) + cpu, true, true},
        {"a facts file that breaks its format", "[Win32_Processor\n", false, false, false},
        {"the facts service down", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty text sets the fault and leaves the facts file of the row before in place; the
        // service being down is what has to make the reads fail.
        if (c.facts.empty())
            sim.node(L"N1").fault("facts_down");
        else
            facts(L"N1", c.facts);
        // A new object for each row, so that nothing read from the row before can answer for this
        // one.
        NCIMNode node(L"N1");
        // 7 is in none of the rows: a failed read has to overwrite it with 0, so a stale figure
        // cannot pass for a result.
        std::uint64_t bytes = 7;
        EXPECT_EQ(node.ReadTotalPhysicalMemory(bytes) == 0, c.memory);
        if (!c.memory) {
            EXPECT_EQ(bytes, 0u);
        }
        NODE_PROCESSOR_INFO processor;
        EXPECT_EQ(node.ReadProcessorInfo(processor) == 0, c.processor);
        // 0xFFFF marks an architecture that was not read. 0 could not serve, since it stands for
        // x86.
        EXPECT_EQ(processor.architecture, c.processor ? 9 : 0xFFFF);
        NODE_OS_INFO os;
        // Primed like the memory figure: a good read gives 2 from the facts, a failed one resets
        // the field to 0.
        os.servicePackMajor = 7;
        EXPECT_EQ(node.ReadOSVersionInfo(os) == 0, c.os);
        EXPECT_EQ(os.servicePackMajor, c.os ? 2 : 0);
        // Done after every row, though only the last sets the fault: the disk reads below use the
        // same node and need the service up.
        sim.node(L"N1").fault("facts_down", "0");
    }
    // A disk figure that is no number makes the listing unread; a drive without figures is not.
    facts(L"N1", memoryFacts("1024") +
                     "[Win32_LogicalDisk]\nDeviceID = A:\nDriveType = 2\nMediaType = 5\n"
                     "[Win32_LogicalDisk]\nDeviceID = C:\nDriveType = 3\nMediaType = 12\n"
                     "Size = 100\nFreeSpace = 99999999999999999999\n");
    NCIMNode node(L"N1");
    std::vector<NODE_DISK_INFO> disks;
    // The FreeSpace of C: is twenty nines, about 10^20, while 64 bits end near 1.8 x 10^19.
    EXPECT_NE(node.GetDisks(disks), 0);
    EXPECT_TRUE(disks.empty());
    // So does a drive type the figure rule cannot read: a fixed drive would be left out.
    for (const char* type :
         {"DriveType = abc\n", "DriveType = 3x\n", "DriveType =\n", "DriveType = -1\n", ""}) {
        SCOPED_TRACE(type);
        // type is appended last and so lands in the record of S:. The sound C: before it shows
        // that one bad drive is enough to lose the listing.
        facts(L"N1", memoryFacts("1024") +
                         "[Win32_LogicalDisk]\nDeviceID = C:\nDriveType = 3\nMediaType = 12\n"
                         "[Win32_LogicalDisk]\nDeviceID = S:\nMediaType = 12\n" +
                         type);
        NCIMNode fresh(L"N1");
        EXPECT_EQ(fresh.GetDisks(disks), int(kWbemFailed));
        EXPECT_TRUE(disks.empty());
    }
    // A fixed drive without a media type is not listed; one whose media type is no number
    // leaves the listing unread.
    struct Media {
        // The line is added to the fixed drive S:, so listed counts C: alone (1), both drives (2)
        // or nothing after a failure (0).
        const char* line;
        int rc;
        std::size_t listed;
    } media[] = {{"", 0, 1},
                 {"MediaType = <null>\n", 0, 1},
                 {"MediaType = 12\n", 0, 2},
                 {"MediaType = fixed\n", int(kWbemFailed), 0},
                 {"MediaType = 12x\n", int(kWbemFailed), 0}};
    // 12x must not pass as 12: a figure is read as a whole or not at all, and a wrong one is an
    // error where a missing one is a skip.
    for (const Media& m : media) {
        SCOPED_TRACE(m.line);
        facts(L"N1", memoryFacts("1024") +
                         "[Win32_LogicalDisk]\nDeviceID = C:\nDriveType = 3\nMediaType = 12\n"
                         "[Win32_LogicalDisk]\nDeviceID = S:\nDriveType = 3\n" +
                         m.line);
        NCIMNode fresh(L"N1");
        EXPECT_EQ(fresh.GetDisks(disks), m.rc);
        EXPECT_EQ(disks.size(), m.listed);
    }
}

TEST_F(NodeTest, WithTheFactsDownTheRecordsFallBack) {
    // N1 does have service pack 2, so the 0 expected below shows that the fallback record carries
    // no service pack.
    sim.node(L"N1").servicePack(2).fault("facts_down");
    sim.node(L"N2").productType(1).fault("facts_down");
    NCIMNode server(L"N1"), workstation(L"N2");

    NODE_OS_INFO os = server.GetOSVersionInfo();
    EXPECT_EQ(os.majorVersion, 5);
    EXPECT_EQ(os.minorVersion, 2);
    EXPECT_EQ(os.servicePackMajor, 0);
    EXPECT_EQ(os.suiteMask, 0);
    // The field has two scales: with facts it holds their product type, such as 3, and without
    // them a set of bits. Code that compares it with 3 has to know which source filled it.
    EXPECT_EQ(os.productType, 0x9003);  // the server-type bits of the server information
    EXPECT_TRUE(os.versionText.empty());
    // The Get form gives 0 when the memory cannot be read; ReadTotalPhysicalMemory is the one that
    // reports the failure.
    EXPECT_EQ(server.GetTotalPhysicalMemory(), 0u);
    NODE_PROCESSOR_INFO cpu = server.GetProcessorInfo();
    // The family is filled even without the facts, while the architecture keeps its mark for
    // unread, so a record can be partly valid.
    EXPECT_EQ(cpu.family, 2);
    EXPECT_EQ(cpu.architecture, 0xFFFF);

    // Without the facts a node is a server by its server-type bits.
    EXPECT_TRUE(server.IsServer());
    // N2 was given product type 1, which makes it a workstation; the answer still comes out right
    // with the facts down.
    EXPECT_FALSE(workstation.IsServer());

    std::vector<NODE_NIC_INFO> nics;
    std::vector<NODE_DISK_INFO> disks;
    // Listings have no fallback. A facts connection that fails throws, whereas a listing that
    // fails on an open connection returns kWbemFailed, so callers have to handle both. The text
    // names the caching step and not GetNICs.
    try {
        (void)server.GetNICs(nics);  // throws before it answers
        ADD_FAILURE() << "GetNICs did not throw";
    } catch (const CNCIMWMIException& e) {
        EXPECT_EQ(e.GetMessage(), L"[NCIMNode::CacheNICInfo] WMI connection failed (0x800706ba)");
    }
    try {
        (void)server.GetDisks(disks);  // throws before it answers
        ADD_FAILURE() << "GetDisks did not throw";
    } catch (const CNCIMWMIException& e) {
        EXPECT_EQ(e.GetMessage(), L"[NCIMNode::CacheDiskInfo] WMI connection failed (0x800706ba)");
    }
}

TEST_F(NodeTest, FoldersFromTheRegistry) {
    // Variables are matched in any case and a trailing backslash is dropped. %systemdrive% becomes
    // C:, the drive of SystemRoot. Only the first %SYSTEMROOT% of a value is replaced, so in the
    // third row the second one stays as text.
    struct Case {
        const wchar_t* temp;
        const wchar_t* expected;
    } cases[] = {
        {L"%SystemRoot%\\TEMP", L"C:\\WINDOWS\\TEMP"},
        {L"%systemdrive%\\Temp\\", L"C:\\Temp"},
        {L"%SYSTEMROOT%\\a;%SYSTEMROOT%\\b", L"C:\\WINDOWS\\a;%SYSTEMROOT%\\b"},
        {L"D:\\Scratch\\", L"D:\\Scratch"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        sim.node(L"N1").regString(kEnvironment, L"TEMP", c.temp);
        NCIMNode node(L"N1");
        EXPECT_EQ(node.GetTempDirectory(), c.expected) << toUtf8(c.temp);
    }
    // The same folder is seen from two sides: a remote node's path goes through the drive's share,
    // so C:\WINDOWS becomes \\N1\C$\WINDOWS, while the local node keeps the plain path.
    NCIMNode remote(L"N1"), local(L"");
    EXPECT_EQ(remote.GetOSDirectory(), L"C:\\WINDOWS");
    EXPECT_EQ(remote.GetOSDrive(), L"C:");
    EXPECT_EQ(remote.GetOSDirectoryPath(), L"\\\\N1\\C$\\WINDOWS");
    EXPECT_EQ(local.GetOSDirectoryPath(), L"C:\\WINDOWS");
}

// One node object is used throughout, before and after the registry is filled. The answers change
// without ClearCache, so these facts are read from the registry at each call.
TEST_F(NodeTest, ClusterSoftwareFactsFromTheRegistry) {
    NCIMNode node(L"N1");
    // hotfix is primed to show that it is left alone when no service pack is found. What sp holds
    // then is not checked, so callers should go by the return value.
    std::wstring sp = L"old", hotfix = L"untouched";
    EXPECT_EQ(node.GetRuloServicePackHotfix(sp, hotfix), 0);
    EXPECT_EQ(hotfix, L"untouched");
    EXPECT_FALSE(node.IsRuloInstalled());
    EXPECT_FALSE(node.IsSingleNodeCluster());
    EXPECT_EQ(node.IsExchangeUnderRuloControl(), 0);
    EXPECT_TRUE(node.GetRuloEnterpriseAgentNames().empty());

    sim.node(L"N1")
        .regString(kRuloBase, L"Version", L"5.1")
        .regString(kRuloBase, L"SingleNode", L"1")
        .regString(std::wstring(kRuloBase) + L"\\Service Pack", L"Release", L"SP1")
        .regString(std::wstring(kRuloBase) + L"\\Service Pack\\Hotfix", L"Release", L"HF3")
        .regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\EnterpriseAgents\\Mail", L"Version", L"5.0")
        .regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\EnterpriseAgents\\Db", L"Other", L"x")
        .regDword(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\RuloE2KConfig", L"Installed", 1)
        .regString(L"HKLM\\SOFTWARE\\Calvory\\TQV\\Base\\Slave", L"Version", L"2.0");
    EXPECT_EQ(node.GetRuloServicePackHotfix(sp, hotfix), 1);
    EXPECT_EQ(sp, L"SP1");
    EXPECT_EQ(hotfix, L"HF3");
    EXPECT_EQ(node.GetRuloVersion(), L"5.1");
    EXPECT_TRUE(node.IsSingleNodeCluster());
    EXPECT_EQ(node.IsExchangeUnderRuloControl(), 1);
    // Db has a key but no Version value: the key is enough to be named in the list, but
    // IsEAInstalled below wants the version, which only Mail has. Db comes first although Mail was
    // written first.
    EXPECT_EQ(node.GetRuloEnterpriseAgentNames(), (std::vector<std::wstring>{L"Db", L"Mail"}));
    EXPECT_TRUE(node.IsEAInstalled(L"Mail"));
    EXPECT_FALSE(node.IsEAInstalled(L"Db"));
    EXPECT_FALSE(node.IsTQVMasterInstalled());
    EXPECT_TRUE(node.IsTQVSlaveInstalled());
    EXPECT_FALSE(node.IsMSCSInstalled());
    // A single value under HKLM\Cluster is enough to count as an installed cluster.
    sim.node(L"N1").regString(L"HKLM\\Cluster", L"ClusterName", L"OLD");
    EXPECT_TRUE(node.IsMSCSInstalled());
}

// Membership is followed from the node's local administrators through domain groups. The result is
// yes (0), no (NCIM_S_NOT_ADMIN) or an error when it cannot be known.
TEST_F(NodeTest, AccountAdminLocallyAndThroughNestedGroups) {
    // The chain under test is Deploy, which holds Ops, which holds alice. Domain Admins holds
    // Administrator but is not put in N1's local group.
    domainAccounts(
        "[user]\nname = CORP\\Administrator\n[user]\nname = CORP\\alice\n"
        "[user]\nname = CORP\\bob\n"
        "[group]\nname = CORP\\Domain Admins\nmembers = Administrator\n"
        "[group]\nname = CORP\\Ops\nmembers = alice\n"
        "[group]\nname = CORP\\Deploy\nmembers = Ops\n");
    // The local group has a French name and the SID S-1-5-32-544, which is the same on every
    // Windows, so it must be found by the SID. Its member Administrator without a domain is N1's
    // own account, which is why CORP\Administrator is no administrator here.
    ASSERT_TRUE(writeFileAtomic(sim.node(L"N1").dir() / "security.conf",
                                "[user]\nname = Administrator\n"
                                "[group]\nname = Administrateurs\nsid = S-1-5-32-544\n"
                                "members = Administrator, CORP\\Deploy\n"));
    // Makes LAB1 a real computer outside the domain, so the LAB1 in LAB1\Administrator names a
    // computer and not a domain.
    sim.node(L"LAB1").workgroup(L"LAB");
    struct Case {
        const wchar_t* user;
        const wchar_t* node;
        std::uint32_t rc;
    } cases[] = {
        {L"CORP\\Administrator", L"", 0},
        {L"CORP\\bob", L"", NCIM_S_NOT_ADMIN},
        {L"CORP\\alice", L"N1", 0},  // Deploy holds Ops, which holds alice
        {L"CORP\\alice", L"N2", NCIM_S_NOT_ADMIN},
        {L"CORP\\Administrator", L"N1", NCIM_S_NOT_ADMIN},  // Domain Admins are not in N1's group
        {L"CORP\\carol", L"N1", NCIM_S_NOT_ADMIN},          // no such user
        // A domain part that is no domain: the user part names the node's own Administrator.
        {L"LAB1\\Administrator", L"N1", 0},
        {L"NOSUCH\\alice", L"N1", 0},
    };
    for (const auto& c : cases) {
        // The account is switched before the node is made, so both the connection and the check
        // run as this user.
        sim.user(c.user);
        NCIMNode node(c.node);
        ASSERT_TRUE(node.IsConnected());
        EXPECT_EQ(std::uint32_t(node.CheckAccountAdmin()), c.rc)
            << toUtf8(c.user) << " on " << toUtf8(c.node);
        EXPECT_EQ(node.IsAccountAdmin(), c.rc == 0);
    }

    // With the domain's controller away nobody says whether a domain part is a domain: the
    // account is not known, so neither is its membership (the local Administrator of N1 is no
    // answer for CORP\Administrator, nor for an unknown NOSUCH\alice).
    sim.node(L"DC1").offline();
    for (const wchar_t* user : {L"CORP\\Administrator", L"NOSUCH\\alice"}) {
        sim.user(user);
        NCIMNode node(L"N1");
        const int rc = node.CheckAccountAdmin();
        // The exact code is left open; it only must be neither of the two definite answers, so
        // that a caller cannot take an unknown account for a yes or a no.
        EXPECT_NE(rc, 0) << toUtf8(user);
        EXPECT_NE(std::uint32_t(rc), NCIM_S_NOT_ADMIN) << toUtf8(user);
    }
    // The part below needs the domain again: without it the account could not be looked up, and
    // the error would not be N2's own.
    sim.node(L"DC1").online();

    // A node that went away answers with the network error.
    sim.user(L"CORP\\Administrator");
    // N2 has to be connected before it goes offline; otherwise Connect would already fail with 53
    // and the check would throw.
    NCIMNode n2(L"N2");
    sim.node(L"N2").offline();
    EXPECT_EQ(n2.CheckAccountAdmin(), 53);
    // The requirement check has its own value for this error and does not pass the 53 on.
    EXPECT_EQ(n2.CheckRequirementsForRulo(), kReqNetPathNotFound);
}

TEST_F(NodeTest, RequirementsForANonAdministratorReadNoFacts) {
    sim.user(L"CORP\\bob");
    // The refusal fires once, at the first facts connection, so it is still pending after both
    // checks only if neither of them asked for facts.
    sim.node(L"N1").fault("facts_access_denied", "once");
    NCIMNode node(L"N1");
    EXPECT_EQ(node.CheckRequirementsForRulo(), kReqNotAdmin);
    EXPECT_EQ(node.CheckRequirementsForUninstallingRulo(), kReqNotAdmin);
    // The refusal waiting for the first facts connection is still there.
    EXPECT_EQ(node.ConnectToWMI(), 0);
    EXPECT_EQ(node.GetAccessDeniedRetries(), 1);
    // A check that ends with a failed requirement leaves no lock behind.
    EXPECT_FALSE(node.IsLocked());
}

// Each row breaks at most one requirement, so the expected value is that one bit. The two columns
// differ only in the adapter row: a single-node installation gets by with one adapter.
TEST_F(NodeTest, RequirementBitsAndTheNodeLock) {
    std::string three = adapter(1, "Ethernet 802.3", "02:00:00:00:00:01") +
                        adapter(2, "Ethernet 802.3", "02:00:00:00:00:02") +
                        adapter(3, "Ethernet 802.3", "02:00:00:00:00:03");
    std::string one = adapter(1, "Ethernet 802.3", "02:00:00:00:00:01");
    // 117440511 is one byte under 112 MB (117440512). The two Windows 2000 rows differ just in the
    // suite 0x80, which lets Datacenter pass with service pack 1 where the plain server is too
    // old.
    struct Case {
        const char* what;
        std::string facts;
        std::function<void(NodeBuilder&)> setup;
        int rulo;        // CheckRequirementsForRulo
        int singleNode;  // CheckRequirementsForSingleNodeRulo
    } cases[] = {
        {"all met", memoryFacts("1073741824") + three, nullptr, 0, 0},
        {"one adapter", memoryFacts("1073741824") + one, nullptr, kReqTooFewAdapters, 0},
        {"small memory", memoryFacts("117440511") + three, nullptr, kReqMemoryTooSmall,
         kReqMemoryTooSmall},
        {"workstation", memoryFacts("1073741824", 1) + three, nullptr, kReqNotServer,
         kReqNotServer},
        // A domain controller is a server by its product type.
        {"controller", memoryFacts("1073741824", 2) + three, nullptr, 0, 0},
        // Facts without a product type leave the server-type bits to decide.
        {"no product type", memoryFacts("1073741824", 0) + three, nullptr, 0, 0},
        {"2000 SP1", memoryFacts("1073741824", 3, 1) + three,
         [](NodeBuilder& n) { n.os(L"Windows 2000 Server", 5, 0, 2195); }, kReqOsTooOld,
         kReqOsTooOld},
        {"2000 Datacenter SP1", memoryFacts("1073741824", 3, 1, 0x80) + three,
         [](NodeBuilder& n) { n.os(L"Windows 2000 Server", 5, 0, 2195); }, 0, 0},
        {"installed", memoryFacts("1073741824") + three,
         [](NodeBuilder& n) { n.regString(kRuloBase, L"Version", L"5.1"); }, kReqAlreadyInstalled,
         kReqAlreadyInstalled},
        {"os cluster", memoryFacts("1073741824") + three,
         [](NodeBuilder& n) { n.regString(L"HKLM\\Cluster", L"ClusterName", L"C"); },
         kReqOsClusterInstalled, kReqOsClusterInstalled},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row builds its own domain, as the registry values of one row, such as the
        // installed version or the cluster name, would otherwise fail the next.
        SimDomainBuilder local;
        local.domain(L"CORP");
        local.node(L"MASTER");
        local.node(L"DC1").controller();
        NodeBuilder& n = local.node(L"N1");
        // The lock files go under the Windows folder, so without this value the rows that should
        // pass could not lock the node.
        n.regString(kCurrentVersion, L"SystemRoot", L"C:\\WINDOWS");
        ASSERT_TRUE(writeFileAtomic(n.dir() / "facts.conf", c.facts));
        if (c.setup) c.setup(n);
        NCIMNode first(L"N1"), second(L"N1");
        EXPECT_EQ(first.CheckRequirementsForRulo(), c.rulo);
        // A passing check keeps the node locked for the caller, who then has to unlock it; a
        // failing one does not.
        EXPECT_EQ(first.IsLocked(), c.rulo == 0);
        // Without this the lock kept by first would make the check of second fail in the rows that
        // pass.
        first.Unlock();
        EXPECT_EQ(second.CheckRequirementsForSingleNodeRulo(), c.singleNode);
        if (c.singleNode == 0) {
            // The node stays locked for the caller; another object is refused.
            EXPECT_EQ(first.CheckRequirementsForSingleNodeRulo(), kReqLockedElsewhere);
        }
    }
}

TEST_F(NodeTest, UninstallRequirements) {
    // No adapters are written, and the check still passes once the software is installed:
    // uninstalling does not depend on them.
    facts(L"N1", memoryFacts("1073741824"));
    NCIMNode node(L"N1");
    EXPECT_EQ(node.CheckRequirementsForUninstallingRulo(), kReqNotInstalled);
    EXPECT_FALSE(node.IsLocked());
    sim.node(L"N1").regString(kRuloBase, L"Version", L"5.1");
    EXPECT_EQ(node.CheckRequirementsForUninstallingRulo(), 0);
    EXPECT_TRUE(node.IsLocked());
    // The software is installed on N2, so missing facts are the only thing left to report. The
    // uninstall check has a value of its own for that, while the install check returns the
    // connection's error.
    sim.node(L"N2").regString(kRuloBase, L"Version", L"5.1").fault("facts_down");
    NCIMNode down(L"N2");
    EXPECT_EQ(down.CheckRequirementsForUninstallingRulo(), kReqNoFacts);

    // The install checks end with an HRESULT, never with a value that reads as bits.
    EXPECT_EQ(std::uint32_t(down.CheckRequirementsForRulo()), 0x800706BAu);
    // ConnectToWMI gives the plain 1722 for this fault. The install check turns it into
    // 0x800706BA, because 1722 as a small number could be taken for a set of requirement bits.
    sim.node(L"N1").fault("registry_remote_down");
    NCIMNode noRegistry(L"N1");
    EXPECT_EQ(std::uint32_t(noRegistry.CheckRequirementsForSingleNodeRulo()), 0x800706BAu);
    EXPECT_FALSE(noRegistry.IsLocked());
}

// The lock belongs to one object, not to the process: a and b run side by side here and still keep
// each other out.
TEST_F(NodeTest, LockNestsAndKeepsOtherObjectsOut) {
    NCIMNode a(L"N1"), b(L"N1");
    ASSERT_EQ(a.Lock(), 0);
    ASSERT_EQ(a.Lock(), 0);
    EXPECT_EQ(std::uint32_t(b.Lock()), NCIM_E_LOCKED);
    // An object that was refused can still read who holds the lock; the holder is given as the
    // full name of the computer that took it.
    LOCK_INFO holder = b.GetLockInfo();
    EXPECT_EQ(holder.node, L"MASTER.corp.example.test");

    std::uint32_t attrs = 0;
    // The depth goes from 2 to 1, so the lock and its file stay. The second Unlock reaches 0 and
    // removes both files, for which getAttributes then gives 2 (file not found). Only the return
    // codes matter here, not attrs.
    a.Unlock();
    EXPECT_TRUE(a.IsLocked());
    EXPECT_EQ(getAttributes(L"\\\\N1\\C$\\WINDOWS\\system32\\ncim_lock", attrs), 0u);
    a.Unlock();
    EXPECT_FALSE(a.IsLocked());
    EXPECT_EQ(getAttributes(L"\\\\N1\\C$\\WINDOWS\\system32\\ncim_lock", attrs), 2u);
    EXPECT_EQ(getAttributes(L"\\\\N1\\C$\\WINDOWS\\system32\\ncim_lockedby", attrs), 2u);
    EXPECT_EQ(b.Lock(), 0);

    // Disconnect lets go of a lock at any depth.
    ASSERT_EQ(b.Lock(), 0);
    // b holds the lock twice at this point, and one Disconnect frees both levels: the Lock of a
    // right after would fail otherwise.
    b.Disconnect();
    EXPECT_EQ(a.Lock(), 0);

    // Without a Windows folder in the registry there is no place for the lock.
    ASSERT_TRUE(writeFileAtomic(sim.node(L"N2").dir() / "registry" / "HKLM.reg",
                                "; end of registry hive\n"));
    // SetUp gave N2 its SystemRoot, so the whole hive had to be replaced to take it away. The node
    // still connects; only Lock fails, with a path error and not with NCIM_E_LOCKED.
    NCIMNode n2(L"N2");
    EXPECT_EQ(std::uint32_t(n2.Lock()), NCIM_E_PATH_UNREACHABLE);
}
