// Binding a discovery reader to a node: lookup and fallback, refresh and removal while bound,
// threads, operating-system names, and the result file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/keyconverter.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "repository/discovery_reader_testing.h"

using namespace discovery_testing;

namespace {

class DiscoveryInfoTest : public DiscoveryTest {};

// DiscoveryErrorID as node discovery writes it (a message id stored as a signed integer).
const std::wstring kConnectError = std::to_wstring(int(0xC008000Eu));

}  // namespace

TEST_F(DiscoveryInfoTest, CacheNodeInfoBindsByDomainAndNode) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    // The local computer of the simulation, which the case with an empty node name expects to be
    // bound to.
    sim.node(L"MASTER").local();

    // The nodes differ in what discovery left behind: N1 and MASTER carry the cached mark and give
    // 0, FAILED carries an error id and returns it, and PARTIAL has a fact but neither mark, which
    // gives 1 although its key is bound.
    const std::wstring workgroup =
        L"<_WORKGROUP_><_N1_ _Cached_=\"1\"></_N1_><_MASTER_ _Cached_=\"1\"></_MASTER_>"
        L"<_FAILED_ _DiscoveryErrorID_=\"" +
        kConnectError +
        L"\"></_FAILED_>"
        L"<_PARTIAL_ _OSDrive_=\"C:\"></_PARTIAL_></_WORKGROUP_>";
    struct Case {
        const char* label;
        std::wstring tree;  // domain elements below Discovery; null for no Discovery key
        // When false, tree is not used and the Discovery key stays absent.
        bool hasDiscovery;
        const wchar_t* domain;
        const wchar_t* node;
        int result;
        const wchar_t* boundPath;  // below Discovery, or null for no key
        const wchar_t* domainName;
        // The value "old" marks a name that CacheNodeInfo must leave alone. For a domain without
        // the node the row expects CORP beside "old", because the domain name is set before the
        // node is looked up.
        const wchar_t* nodeName;
    } cases[] = {
        {"no Discovery key", L"", false, L"CORP", L"N1", 2, nullptr, L"old", L"old"},
        {"no usable domain", L"<_OTHER_><_N1_></_N1_></_OTHER_>", true, L"CORP", L"N1", 2, nullptr,
         L"old", L"old"},
        {"install mode keys lie under WORKGROUP", workgroup, true, L"CORP", L"n1", 0,
         L"WORKGROUP\\N1", L"WORKGROUP", L"N1"},
        {"empty domain means WORKGROUP", workgroup, true, L"", L"N1", 0, L"WORKGROUP\\N1",
         L"WORKGROUP", L"N1"},
        {"existing domain without the node", L"<_CORP_></_CORP_>" + workgroup, true, L"CORP", L"N1",
         1, nullptr, L"CORP", L"old"},
        {"error of the last discovery", workgroup, true, L"", L"FAILED", int(0xC008000Eu),
         L"WORKGROUP\\FAILED", L"WORKGROUP", L"FAILED"},
        {"discovery did not finish", workgroup, true, L"", L"PARTIAL", 1, L"WORKGROUP\\PARTIAL",
         L"WORKGROUP", L"PARTIAL"},
        {"empty node is the local computer", workgroup, true, L"", L"", 0, L"WORKGROUP\\MASTER",
         L"WORKGROUP", L"MASTER"},
        {"a node name is never a path", workgroup, true, L"", L"N1\\OS", 1, nullptr, L"WORKGROUP",
         L"old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without the tree of the case before it, so a leftover domain cannot
        // satisfy a lookup.
        if (DbKey* old = repo_.getKey(L"Discovery")) old->destroy();
        if (c.hasDiscovery) discovery(c.tree);
        DiscoveryInfo info;
        // Both names are preset so that a name left untouched can be told from one set to empty.
        info.SetNodeName(L"old");
        info.SetDomainName(L"old");
        EXPECT_EQ(info.CacheNodeInfo(c.domain, c.node), c.result);
        DbKey* expected = c.boundPath ? key(std::wstring(L"Discovery\\") + c.boundPath) : nullptr;
        EXPECT_EQ(info.GetNodeKey(), expected);
        // Without this check a mistyped boundPath would give null on both sides and the comparison
        // above would pass.
        if (c.boundPath) {
            EXPECT_NE(expected, nullptr);
        }
        EXPECT_EQ(info.GetDomainName(), c.domainName);
        EXPECT_EQ(info.GetNodeName(), c.nodeName);
    }
}

// A refresh destroys the node key and builds it again; RemoveNode destroys it. A bound reader,
// and its copies, follow the live key and never touch the freed one.
TEST_F(DiscoveryInfoTest, ReaderFollowsRefreshAndRemoval) {
    node(L"_OSDrive_=\"C:\"");
    DiscoveryInfo assigned;
    // Named before the assignment, to show that assigning takes over the binding and leaves the
    // name.
    assigned.SetNodeName(L"mine");
    assigned = info_;
    DiscoveryInfo copy(info_);
    EXPECT_EQ(copy.GetNodeKey(), info_.GetNodeKey());
    EXPECT_EQ(copy.GetNodeName(), L"");
    EXPECT_EQ(assigned.GetNodeName(), L"mine");

    {
        // The lock is held from the destruction to the last property, as a refresh must do it, so
        // that a reader on another thread would see the old node or the complete new one.
        auto lock = lockDiscoveryTree();
        DbKey* domain = key(L"Discovery\\WORKGROUP");
        // The three readers still hold a pointer to this key. They can reach its successor just by
        // looking the names up again.
        key(L"Discovery\\WORKGROUP\\N1")->destroy();
        DbKey* fresh = domain->addKey(L"N1");
        // A different drive letter proves that the new key is read, even if it should be allocated
        // at the address of the old one.
        fresh->setStringProperty(L"OSDrive", L"D:");
    }
    for (const DiscoveryInfo* r : {&info_, &copy, &assigned}) {
        EXPECT_EQ(r->GetSystemDrive(), L"D:");
        EXPECT_EQ(r->GetNodeKey(), key(L"Discovery\\WORKGROUP\\N1"));
    }

    // The lower-case name must find N1, since lookups by name ignore case.
    DiscoveryInfo::RemoveNode(L"n1", L"");
    EXPECT_EQ(key(L"Discovery\\WORKGROUP\\N1"), nullptr);
    EXPECT_EQ(info_.GetNodeKey(), nullptr);
    EXPECT_EQ(info_.GetSystemDrive(), L"");
    // 4 is the default of OSDetails, so a copy whose node is gone answers with an untouched
    // record.
    EXPECT_EQ(copy.GetOSDetails(1).Architecture, 4);
}

TEST_F(DiscoveryInfoTest, RemoveNodeLooksOnlyWhereTold) {
    discovery(L"<_WORKGROUP_><_N1_></_N1_></_WORKGROUP_><_CORP_><_N2_></_N2_></_CORP_>");
    DiscoveryInfo::RemoveNode(L"N1", L"CORP");  // CORP has no N1, and there is no fallback
    DiscoveryInfo::RemoveNode(L"N2", L"NOSUCH");
    EXPECT_NE(key(L"Discovery\\WORKGROUP\\N1"), nullptr);
    EXPECT_NE(key(L"Discovery\\CORP\\N2"), nullptr);
    // The same two nodes go once their own domain is named, so the calls above missed because of
    // the domain and not because of the node name. The second call also shows that case does not
    // matter for either name.
    DiscoveryInfo::RemoveNode(L"N1", L"");
    DiscoveryInfo::RemoveNode(L"n2", L"corp");
    EXPECT_EQ(key(L"Discovery\\WORKGROUP\\N1"), nullptr);
    EXPECT_EQ(key(L"Discovery\\CORP\\N2"), nullptr);
    key(L"Discovery")->destroy();
    DiscoveryInfo::RemoveNode(L"N1", L"");  // no tree: nothing to do
}

// A key outside the repository is read as given: repository refreshes do not concern it.
TEST_F(DiscoveryInfoTest, HandBuiltKeyIsReadAsGiven) {
    node(L"_OSDrive_=\"C:\"");
    // This key has no parent, so SetNodeKey records no names for it, although a node of the same
    // name exists in the repository.
    DbKey own(L"N1");
    own.setStringProperty(L"OSDrive", L"E:");
    DiscoveryInfo info;
    info.SetNodeKey(&own);
    // If the reader were bound by name, removing the repository's N1 would leave it with null
    // here.
    DiscoveryInfo::RemoveNode(L"N1", L"");
    EXPECT_EQ(info.GetNodeKey(), &own);
    EXPECT_EQ(info.GetSystemDrive(), L"E:");
}

// The validation thread refreshes a node while the GUI thread reads it through its reader.
TEST_F(DiscoveryInfoTest, ReadsDuringRefreshOnAnotherThread) {
    // The node has to be complete before the thread starts, because the first read may come before
    // the first refresh. A stored architecture of 9 is read back as 3.
    nodeWith(L"<_OS_ _Value_=\"9\" _ProcessorArchitecture_=\"9\"></_OS_>");
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        for (int i = 0; i < 500; ++i) {
            // Taken anew in each round, which gives the reader a chance to get in between two
            // refreshes but not in the middle of one.
            auto lock = lockDiscoveryTree();
            DbKey* domain = key(L"Discovery\\WORKGROUP");
            if (DbKey* old = domain->getKey(L"N1")) old->destroy();
            DbKey* os = domain->addKey(L"N1\\OS");
            // The type alternates between 16 and 9, starting with 16, so the reader meets changing
            // values that are both valid.
            os->setIntProperty(L"Value", i % 2 ? 9 : 16);
            os->setIntProperty(L"ProcessorArchitecture", 9);
        }
        stop = true;
    });
    int reads = 0, torn = 0;
    // The second condition forces at least one read, even when the refresher has finished before
    // this loop begins.
    while (!stop || reads == 0) {
        OSDetails os = info_.GetOSDetails(1);
        // A reader that got in between destruction and rebuilding would see the defaults, type 23
        // and architecture 4. Such reads are counted, so that a failure is reported once and not
        // for each read.
        if ((os.OSType != 9 && os.OSType != 16) || os.Architecture != 3) ++torn;
        ++reads;
    }
    refresher.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST_F(DiscoveryInfoTest, OperatingSystemNames) {
    // Types 0 and 23 lie just outside the table's range of 1 to 22, and 99 lies far outside. Types
    // 11, 16 and 22 are asked both ways, to tell the edition name from the family name.
    struct Case {
        int type, detailed;
        int osType;
        const wchar_t* name;
    } cases[] = {
        {11, 0, 11, L"Windows 2003 R2"},
        {11, 1, 11, L"Windows 2003 Server Enterprise Edition R2"},
        {1, 1, 1, L"Windows NT Workstation R2"},
        {2, 0, 2, L"Windows NT R2"},
        {8, 0, 8, L"Windows XP R2"},
        {9, 1, 9, L"Windows 2003 Server R2"},
        {10, 1, 10, L"Windows 2003 Server Web Edition R2"},
        {13, 0, 13, L"Windows Vista R2"},
        {16, 1, 16, L"Windows 2008 Server Enterprise Edition R2"},
        {16, 0, 16, L"Windows Server 2008 R2"},
        {18, 1, 18, L"Windows 7 R2"},
        {22, 0, 22, L"Windows Server 2008 R2 R2"},
        {22, 1, 22, L"Windows 2008 R2 Data Center Edition R2"},
        {0, 1, 23, L"Unknown Operating System R2"},
        {23, 0, 23, L"Unknown Operating System R2"},
        {99, 1, 23, L"Unknown Operating System R2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        OSDetails os;
        // SetOSName appends this marker whatever the name holds, which is why type 22 expects "R2"
        // twice: once from its family name and once from here.
        os.R2 = L"R2";
        DiscoveryInfo::SetOSName(os, c.type, c.detailed);
        EXPECT_EQ(os.OSType, c.osType);
        EXPECT_EQ(os.Name, c.name);
    }
    OSDetails plain;  // the blank comes also without R2
    DiscoveryInfo::SetOSName(plain, 3, 1);
    EXPECT_EQ(plain.Name, L"Windows 2000 Professional ");
}

TEST_F(DiscoveryInfoTest, ResultFileHoldsEveryNode) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("discovery-result-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv(plat::kEnvProgramDir, dir.c_str(), 1);

    std::wstring text;
    // No Discovery key exists yet, so saving has to report 2 and must not leave a file.
    EXPECT_EQ(saveDiscoveryResult(text), 2u);
    EXPECT_FALSE(fs::exists(dir / "discovery_result.xml"));

    discovery(
        L"<_WORKGROUP_><_N1_ _Cached_=\"1\"></_N1_></_WORKGROUP_>"
        L"<_CORP_><_N2_ _Cached_=\"1\"><_OS_ _Value_=\"9\"></_OS_></_N2_></_CORP_>");
    EXPECT_EQ(saveDiscoveryResult(text), 0u);
    // The file is loaded by its bare name, so this has to happen while the program directory
    // variable is set and the directory still exists.
    std::unique_ptr<DbKey> saved(KeyConverter().loadDbKeyFromXMLFile(L"discovery_result.xml", L""));
    ::unsetenv(plat::kEnvProgramDir);
    // Cleaning up comes before the ASSERT below, which leaves the test on failure and would
    // otherwise leave the directory behind.
    fs::remove_all(dir);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getName(), L"Discovery");
    EXPECT_NE(saved->getKey(L"WORKGROUP\\N1"), nullptr);
    EXPECT_NE(saved->getKey(L"CORP\\N2\\OS"), nullptr);
    // Converting the loaded tree again must give the text that the save returned, so the file and
    // the returned text describe the same tree.
    EXPECT_EQ(KeyConverter().convertDbKeyToXML(saved.get()), text);
}
