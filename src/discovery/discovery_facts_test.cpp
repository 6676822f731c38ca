// Node facts: the operating-system type codes, the OS key, the cluster, run-once entries, services,
// environment, the hardware model and the error values of a node key.
#include <fstream>
#include <functional>
#include <memory>

#include "discovery/discovery_testing.h"
#include "ncim/node.h"
#include "platform/registry.h"

using namespace discovery_testing;
using namespace dlayout;

namespace {

// Runs the node-fact steps of Discovery against simulated nodes and checks what they leave in a
// node's key tree. Two tables pin down ClassifyNodeOS and ClassifyLocalOS, which give different
// codes for some of the same systems. The fixture tests arrange registry values, files and faults
// through sim_, call a step through FactsTest::run and read the result with at and prop. The tree
// in key_ outlives a run, so a test that needs a clean start resets it first, while one that
// checks rebuilding leaves it in place.
constexpr int kEnt = 0x2, kDc = 0x80, kPersonal = 0x200, kBlade = 0x400;
// Server-type bits as the node object reports them when the facts cannot be read.
constexpr int kFlagsServer = 0x9003, kFlagsWorkstation = 0x1003;

// Each row feeds one version, suite mask and product type to the classifier and checks both the
// code and the log text. The two flag constants stand in the product type column and differ only
// in bit 0x8000: for version 5.0 the value 0x9003 gives the server code 4, and 0x1003 gives the
// workstation code 3.
TEST(OSClassification, NodeDiscoveryTable) {
    struct Row {
        int major, minor, suite, productType, code;
        const wchar_t* log;  // null: no line
    };
    // Where two suite bits are set, the data center bit outranks the enterprise bit: 5.2 with 0x82
    // gives 12, not 11. Product type 1 decides before the suite does, so 6.0 with the enterprise
    // bit is still Vista, code 13. Versions past 6.1 share code 23 and set no log text.
    const Row rows[] = {
        {4, 0, 0, 1, 1, L"NTWorkStation"},
        {4, 0, 0, 3, 2, L"NTServer"},
        {4, 0, 0, kFlagsServer, 2, L"NTServer"},
        {5, 0, kDc, 3, 6, L"W2K Data Center"},
        {5, 0, kEnt, 3, 5, L"W2K Advance Server"},
        {5, 0, 0, 3, 4, L"W2KServer"},
        {5, 0, 0, 2, 4, L"W2KServer"},
        {5, 0, 0, kFlagsServer, 4, L"W2KServer"},
        {5, 0, 0, 1, 3, L"W2KProfessional"},
        {5, 0, 0, kFlagsWorkstation, 3, L"W2KProfessional"},
        {5, 1, kPersonal, 1, 7, L"Win XP Home"},
        {5, 1, 0, 1, 8, L"Win XP Pro"},
        {5, 2, kDc | kEnt, 3, 12, L"W2K3 Data Center"},
        {5, 2, kEnt, 3, 11, L"W2K3 Enterprise Server"},
        {5, 2, kBlade, 3, 10, L"W2K3 Web Server"},
        {5, 2, 0, 3, 9, L"W2K3 Server"},
        {6, 0, kEnt, 1, 13, L"Windows Vista"},
        {6, 0, kDc, 3, 17, L"W2K8 Data Center"},
        {6, 0, kEnt, 3, 16, L"W2K8 Enterprise Server"},
        {6, 0, kBlade, 3, 15, L"W2K8 Web Server"},
        {6, 0, 0, 3, 14, L"W2K8 Server"},
        {6, 1, 0, 1, 18, L"Windows 7 Professional"},
        {6, 1, 0, kFlagsWorkstation, 18, L"Windows 7 Professional"},
        {6, 1, kDc, 3, 22, L"Windows 2008 R2 Data Center"},
        {6, 1, kEnt, 3, 21, L"Windows 2008 R2 Enterprise Server"},
        {6, 1, kBlade, 3, 20, L"Windows 2008 R2 Web Server"},
        {6, 1, 0, 3, 19, L"Windows 2008 R2 Server"},
        {6, 1, 0, kFlagsServer, 19, L"Windows 2008 R2 Server"},
        {6, 2, kEnt, 3, 23, nullptr},
        {10, 0, 0, 1, 23, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.major << "." << r.minor << " suite " << r.suite
                                        << " type " << r.productType);
        // Reset for every row, so a null after the call proves that this call set no text, not
        // that an earlier row left none.
        const wchar_t* log = nullptr;
        EXPECT_EQ(ClassifyNodeOS({r.major, r.minor, r.suite, r.productType}, &log), r.code);
        if (!r.log) {
            EXPECT_EQ(log, nullptr);
            continue;
        }
        // An assertion that ends the test, because the next line builds a string from the pointer.
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(std::wstring(log), std::wstring(L"OS found in discovery is ") + r.log + L"\n");
    }
}

// The local classifier takes a fallback code and returns it when no rule fits. It also differs
// from the node classifier: 6.0 with the enterprise bit and product type 3 gives 14 here and 16
// there, and 6.2 keeps the fallback instead of giving 23.
TEST(OSClassification, LocalSystemTable) {
    struct Row {
        int major, minor, suite, productType, code;
    };
    // Lies outside the codes 1 to 23 of the two tables, so a kept fallback cannot be mistaken for
    // a classification.
    const int kStood = 99;  // the caller's value, kept where no rule applies
    const Row rows[] = {
        {6, 1, 0, 1, 18},    {6, 1, kDc, 3, 22},    {6, 1, kEnt, 2, 21}, {6, 1, kBlade, 3, 20},
        {6, 1, 0, 3, 19},    {6, 0, kEnt, 3, 14},   {6, 0, 0, 1, 13},    {5, 2, kDc, 3, 12},
        {5, 2, kEnt, 3, 11}, {5, 2, kBlade, 3, 10}, {5, 2, 0, 3, 9},     {5, 1, kPersonal, 1, 7},
        {5, 1, 0, 1, 8},     {5, 1, 0, 3, kStood},  {5, 0, kDc, 3, 6},   {5, 0, kEnt, 3, 5},
        {5, 0, 0, 2, 4},     {5, 0, 0, 3, 4},       {5, 0, 0, 1, 3},     {4, 0, 0, 1, 1},
        {4, 0, 0, 3, 2},     {6, 2, 0, 3, kStood},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.major << "." << r.minor << " suite " << r.suite
                                        << " type " << r.productType);
        EXPECT_EQ(ClassifyLocalOS({r.major, r.minor, r.suite, r.productType}, kStood), r.code);
    }
}

class FactsTest : public DiscoveryTest {
protected:
    // Connects a fresh node object and calls the given step on it with the shared key. The key is
    // made only when there is none, so repeated runs write into the same tree until a test resets
    // key_. A failed connection is recorded with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    int run(const wchar_t* name, int (Discovery::*step)(NCIMNode&, DbKey*)) {
        NCIMNode node;
        EXPECT_EQ(node.Connect(name), 0);
        if (!key_) key_ = std::make_unique<DbKey>(name);
        return (disc_.*step)(node, key_.get());
    }
    // Needs a key_ made by run or by the test itself, since the pointer is used unchecked. The
    // tests take a null result to mean that the step recorded no such key.
    DbKey* at(std::wstring_view path) const { return key_->getKey(path); }
    // Gives a value of N1's HKLM a type no text reader takes.
    void setBinary(const wchar_t* subKey, const wchar_t* name) {
        plat::HKEY hklm = nullptr, key = nullptr;
        ASSERT_EQ(plat::RegConnectRegistry(L"\\\\N1", plat::HKEY_LOCAL_MACHINE, &hklm), 0u);
        ASSERT_EQ(plat::RegCreateKeyEx(hklm, subKey, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0u);
        const unsigned char bytes[] = {0x43, 0x00};
        // EXPECT instead of ASSERT here, so that a failed write still reaches the two calls that
        // close the keys.
        EXPECT_EQ(plat::RegSetValueEx(key, name, plat::REG_BINARY, bytes, 2), 0u);
        plat::RegCloseKey(key);
        plat::RegCloseKey(hklm);
    }

    std::unique_ptr<DbKey> key_;
};

TEST_F(FactsTest, LocalSystemTypeComesFromTheLocalVersion) {
    sim_.node(L"MASTER").os(L"Windows Server 2008", 6, 0, 6001).suiteMask(kEnt);
    // The variable is input as well as output: GetLocalOSType hands it on as the fallback, so a 0
    // afterwards would mean that no rule matched.
    int code = 0;
    EXPECT_EQ(disc_.GetLocalOSType(code), 0);
    EXPECT_EQ(code, 14);  // node discovery says 16 for the same system
}

// The release mark comes from ProductName and is set in just one row, where the name ends in an
// upper-case "R2" after other words. R2 followed by an edition, R2 alone, lower-case r2 and R2 in
// the system name all leave the property empty.
TEST_F(FactsTest, OSKeyHoldsVersionTypeProcessorAndReleaseTwo) {
    struct Row {
        const wchar_t* osName;  // the facts say R2 of a 5.2 system only (Server 2003 R2)
        const wchar_t* productName;
        const wchar_t* r2;
    };
    const Row rows[] = {
        {L"Windows Server", L"Windows Server 2008 R2", L"R2"},
        {L"Windows Server", L"Windows Server 2008 R2 Enterprise", L""},
        {L"Windows Server", L"R2", L""},
        {L"Windows Server", L"Windows Server 2008 r2", L""},
        {L"Windows Server 2008 R2", L"Windows Server 2008 R2 Enterprise", L""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(plat::toUtf8(r.productName));
        sim_.node(L"N1")
            .os(r.osName, 6, 1, 7601)
            .suiteMask(kEnt)
            .x64()
            .regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName",
                       r.productName);
        ASSERT_EQ(run(L"N1", &Discovery::GetOSInfo), 0);
        DbKey* os = at(kOS);
        EXPECT_EQ(prop(os, kR2), r.r2);
        EXPECT_EQ(prop(os, kOSName), L"6.1.7601");
        EXPECT_EQ(prop(os, kMajorVersion), L"6");
        EXPECT_EQ(prop(os, kMinorVersion), L"1");
        EXPECT_EQ(prop(os, kServicePackMajorVersion), L"2");
        // Version 6.1 with the enterprise bit on a server is code 21 of the node table, whatever
        // the release mark says.
        EXPECT_EQ(prop(os, kOSValue), L"21");
        EXPECT_EQ(prop(os, kProcessorArchitecture), L"9");
        EXPECT_EQ(prop(os, kNumberOfProcessors), L"2");
        EXPECT_EQ(prop(os, kProcessorAddressWidth), L"64");
        // Checks only that the property is there; its value is left open.
        EXPECT_TRUE(prop(os, kOSSKU));
    }
    // All rows ran on the same key_, so a count of one shows that later runs added no second
    // child.
    EXPECT_EQ(key_->childCount(), 1u);  // the OS key is reused
}

// With the facts down, the step still succeeds: version 5.0 is classified as W2KServer, code 4,
// and the service pack falls back to 0. Facts that answer with an unusable processor are treated
// differently, as the second half shows: the step fails.
TEST_F(FactsTest, WithoutTheFactsAServerIsStillClassifiedAsServer) {
    sim_.node(L"N1").os(L"Windows 2000 Server", 5, 0, 2195).fault("facts_down");
    ASSERT_EQ(run(L"N1", &Discovery::GetOSInfo), 0);
    EXPECT_EQ(prop(at(kOS), kOSValue), L"4");
    EXPECT_EQ(prop(at(kOS), kServicePackMajorVersion), L"0");

    // Facts that answer but hold a processor whose architecture is no number: nothing recorded.
    sim_.node(L"N1").fault("facts_down", "0");
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold. The
    // stream is a temporary, so the file is closed at the end of this statement, before the step
    // reads it.
    std::ofstream(sim_.node(L"N1").dir() / "facts.conf")
        << "[Win32_Processor]\nDeviceID = CPU0\nArchitecture = 4294967296\n";
    // Drops the OS key of the successful run above, which would otherwise still be found by the
    // last check.
    key_.reset();
    EXPECT_EQ(std::uint32_t(run(L"N1", &Discovery::GetOSInfo)), kDiscWmiDown);
    EXPECT_FALSE(at(kOS));
}

TEST_F(FactsTest, ClusterHostsAndNameOnlyWithTheClusterSoftware) {
    sim_.node(L"N1");
    ASSERT_EQ(run(L"N1", &Discovery::GetClusterInfo), 0);
    EXPECT_FALSE(at(kClusterDetails));

    // RULO_ROOT names the folder below which the hosts file lies, and the cluster name comes from
    // a separate registry key. The comment line and the blank line in the file must yield no host.
    sim_.node(L"N1")
        .regString(L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                   L"RULO_ROOT", L"C:\\Rulo")
        .regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"ClusterName", L"CL1")
        .file(L"C:\\Rulo\\comms\\tlk\\tlkhosts.txt", "# hosts\n1 N2\n0 N1\n\n");
    ASSERT_EQ(run(L"N1", &Discovery::GetClusterInfo), 0);
    DbKey* details = at(kClusterDetails);
    ASSERT_TRUE(details);
    EXPECT_EQ(prop(details, kClusterName), L"CL1");
    ASSERT_EQ(details->childCount(), 2u);
    // The hosts keep the order of the file: N2 comes first although its number is 1 and that of N1
    // is 0.
    EXPECT_EQ(details->children()[0]->getName(), L"N2");
    EXPECT_EQ(details->children()[1]->getName(), L"N1");

    // Cluster software whose hosts file, folder or name could not be read is no node without it:
    // the step fails and records nothing more.
    const fs::path hosts =
        sim_.node(L"N1").dir() / "drives" / "C" / "Rulo" / "comms" / "tlk" / "tlkhosts.txt";
    // Each row breaks one thing and puts it back, so the next row starts from a working cluster
    // and its failure has a single cause.
    struct Row {
        const char* label;
        std::function<void()> arrange, undo;
    } rows[] = {
        {"hosts file a folder",
         [&] {
             // The file has to go first, because a directory cannot be created under a name that a
             // file already holds.
             fs::remove(hosts);
             fs::create_directory(hosts);
         },
         [&] {
             // Removing works on the directory because it is empty; the file is then written again
             // under the same name.
             fs::remove(hosts);
             std::ofstream(hosts) << "0 N1\n";
         }},
        {"hosts file empty", [&] { std::ofstream(hosts).close(); },
         [&] { std::ofstream(hosts) << "0 N1\n"; }},
        {"remote registry down", [&] { sim_.node(L"N1").fault("registry_remote_down"); },
         [&] { sim_.node(L"N1").clearFault("registry_remote_down"); }},
        {"name of another type",
         [&] { setBinary(L"SOFTWARE\\Calvory\\Rulo\\Base", L"ClusterName"); },
         [&] {
             // Writing text under the same name replaces the binary value that setBinary stored.
             sim_.node(L"N1").regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"ClusterName",
                                        L"CL1");
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        r.arrange();
        key_.reset();
        EXPECT_EQ(std::uint32_t(run(L"N1", &Discovery::GetClusterInfo)), kDiscFailed);
        r.undo();
    }
    // The hosts file missing with the folder named: no cluster details, and no failure.
    fs::remove(hosts);
    key_.reset();
    EXPECT_EQ(run(L"N1", &Discovery::GetClusterInfo), 0);
    EXPECT_FALSE(at(kClusterDetails));
}

// Every variable is read or the step fails: one of another type, or a registry that cannot be
// reached, would read as a variable that is not set. Without the key there are none.
TEST_F(FactsTest, EnvironmentIsReadWholeOrFails) {
    const std::wstring env =
        L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    sim_.node(L"N1");
    // With no environment key in the registry the step succeeds, and Envs exists but is empty.
    ASSERT_EQ(run(L"N1", &Discovery::DiscoverEnvironment), 0);
    EXPECT_EQ(at(kEnvs)->childCount(), 0u);
    // A value longer than the registry reader's 260 characters is read whole.
    const std::wstring path(600, L'p');
    sim_.node(L"N1").regString(env, L"PATH", path).regString(env, L"RULO_HOME", L"C:\\Rulo");
    ASSERT_EQ(run(L"N1", &Discovery::DiscoverEnvironment), 0);
    EXPECT_EQ(prop(at(L"Envs\\PATH"), kEnvValue), path);
    EXPECT_EQ(prop(at(L"Envs\\RULO_HOME"), kEnvValue), L"C:\\Rulo");

    // PATH is still readable text here, yet Envs ends up with no children. One unreadable value
    // therefore discards the whole list, including the two entries that the previous run left in
    // the same key_.
    setBinary(L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", L"RULO_HOME");
    EXPECT_EQ(std::uint32_t(run(L"N1", &Discovery::DiscoverEnvironment)), kDiscFailed);
    EXPECT_EQ(at(kEnvs)->childCount(), 0u);
    // RULO_HOME becomes text again before the fault is set, so the unreachable registry is the
    // only reason left for the failure.
    sim_.node(L"N1").regString(env, L"RULO_HOME", L"C:\\Rulo").fault("registry_remote_down");
    EXPECT_EQ(std::uint32_t(run(L"N1", &Discovery::DiscoverEnvironment)), kDiscFailed);
    EXPECT_EQ(at(kEnvs)->childCount(), 0u);
}

TEST_F(FactsTest, RunEntriesServicesAndEnvironmentAreRebuiltEachRun) {
    const std::wstring cv = L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring svc = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
    const std::wstring env =
        L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    // Entries of expandable text or of any other type are pending as well.
    sim_.node(L"N1")
        .regString(cv + L"RunOnce", L"vmrunonce", L"vmrunonce.exe")
        .regValue(cv + L"RunOnce", L"expand", plat::REG_EXPAND_SZ,
                  plat::regStringData(L"%SystemRoot%\\x.exe"))
        .regValue(cv + L"RunServicesOnce", L"bytes", plat::REG_BINARY, "\1")
        .regString(cv + L"RunOnceEx\\0001", L"step", L"a.exe")
        .regString(svc + L"alpha", L"DisplayName", L"Alpha Service")
        .regDword(svc + L"alpha", L"Start", 2)
        .regDword(svc + L"driver", L"Start", 1)
        .regString(env, L"PATHEXT", L".EXE")
        .regDword(env, L"COUNT", 4);
    // Made by hand so that the stale children exist before the first run; run then keeps this key
    // instead of making its own.
    key_ = std::make_unique<DbKey>(L"N1");
    for (const wchar_t* stale : {L"RunEntries\\Old", L"Services\\gone", L"Envs\\OLD"})
        key_->addKey(stale);

    // The second pass meets the entries of the first, so the counts below would show duplicates as
    // well as stale keys.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(run(L"N1", &Discovery::DiscoverRunOnceEntries), 0);
        ASSERT_EQ(run(L"N1", &Discovery::DiscoverServices), 0);
        ASSERT_EQ(run(L"N1", &Discovery::DiscoverEnvironment), 0);
    }
    EXPECT_EQ(key_->childCount(), 3u);
    EXPECT_EQ(prop(at(L"RunEntries\\RunOnceEntries"), L"vmrunonce"), L"vmrunonce.exe");
    // The text is stored as written, with %SystemRoot% left unexpanded.
    EXPECT_EQ(prop(at(L"RunEntries\\RunOnceEntries"), L"expand"), L"%SystemRoot%\\x.exe");
    // The binary entry is kept under its name with empty text, so it still counts as pending.
    EXPECT_EQ(prop(at(L"RunEntries\\RunServicesOnceEntries"), L"bytes"), L"");
    EXPECT_EQ(prop(at(L"RunEntries\\RunOnceExEntries\\0001"), L"step"), L"a.exe");
    EXPECT_FALSE(at(L"RunEntries\\Old"));
    // A key that cannot be read fails the step: nothing pending would be a verdict of its own.
    sim_.node(L"N1").fault("registry_remote_down");
    EXPECT_EQ(std::uint32_t(run(L"N1", &Discovery::DiscoverRunOnceEntries)), kDiscFailed);
    sim_.node(L"N1").clearFault("registry_remote_down");

    // The failed run above touched only the run-once step, so services and environment are still
    // those of the second pass.
    ASSERT_EQ(at(kServices)->childCount(), 1u);
    EXPECT_EQ(prop(at(L"Services\\alpha"), kServiceName), L"alpha");
    EXPECT_EQ(prop(at(L"Services\\alpha"), kDisplayName), L"Alpha Service");

    ASSERT_EQ(at(kEnvs)->childCount(), 2u);
    EXPECT_EQ(prop(at(L"Envs\\PATHEXT"), kEnvValue), L".EXE");
    EXPECT_EQ(prop(at(L"Envs\\COUNT"), kEnvValue), L"4");
}

TEST_F(FactsTest, HardwareModelFromTheSurveyOutput) {
    struct Row {
        const char* output;  // null: no output file
        const wchar_t* machineType;
    };
    // The tag and the server name must share a line. The second row holds both, but on different
    // lines, and gives 0; a missing output file also gives 0 and is not an error.
    const Row rows[] = {
        {"<Survey>\n  <SystemName>Norvik Tessaline 9000</SystemName>\n</Survey>\n", L"1"},
        {"<SystemName>Other Server</SystemName>\n<Model>Tessaline</Model>\n", L"0"},
        {nullptr, L"0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.output ? r.output : "no output");
        // Clears the previous row's output, without which the row with no file would read the old
        // one. Removing a file that is not there is no error.
        fs::remove(programDir_ / "devsurvey.xml");
        if (r.output) std::ofstream(programDir_ / "devsurvey.xml") << r.output;
        DbKey key(L"N1");
        EXPECT_EQ(disc_.DoNorvikTessalineDiscovery(&key), 0);
        EXPECT_EQ(prop(&key, kMachineType), r.machineType);
    }
    // Without a key there is nowhere to record the machine type, so the step reports failure.
    EXPECT_EQ(disc_.DoNorvikTessalineDiscovery(nullptr), int(kDiscFailed));
}

TEST_F(FactsTest, DiscoveryErrorHoldsTheSignedIdAndItsText) {
    DbKey key(L"N1");
    // The id is stored as a signed 32-bit decimal: 0xC008000E is 3221749774 unsigned, and less
    // 4294967296 that is -1073217522.
    Discovery::SetDiscoveryError(&key, kDiscCannotConnect);
    EXPECT_EQ(prop(&key, kDiscoveryErrorId), L"-1073217522");
    EXPECT_EQ(prop(&key, kDiscoveryErrorMsg), L"Cannot connect to the specified computer");
    // Uses the same key again, so the empty text also shows that the earlier message was replaced.
    Discovery::SetDiscoveryError(&key, 0xC00800FF);  // no such message
    EXPECT_EQ(prop(&key, kDiscoveryErrorMsg), L"");
}

}  // namespace
