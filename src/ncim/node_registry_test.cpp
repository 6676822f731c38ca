/*
 * Checks a node's registry reads, remote path mapping and transport file access against a
 * simulated domain, and the two transport parsers on plain strings. The fixture gives a local and
 * a remote machine the same eight values under one key, so one table of expectations can serve
 * both. Tests then change hives, faults or files through the simulator and read the effect back
 * through the node objects. Those objects are connected once in SetUp; later reads go by the names
 * they hold, which is why a machine can drop out and return between two calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ncim/cluster_db.h"
#include "ncim/node.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Given without the root, since the readers take the root as a handle of its own; the builder
// wants it in the path, so SetUp puts the HKLM prefix in front.
constexpr const wchar_t* kKey = L"SOFTWARE\\Test";
constexpr const wchar_t* kEnv =
    L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Sets a value of any type straight in a node's hive.
void setValue(const wchar_t* node, const wchar_t* subKey, const wchar_t* name, std::uint32_t type,
              std::string_view data) {
    // An ASSERT that fails in this helper returns from the helper alone; the calling test runs on
    // and fails later at the value it misses.
    HKEY root = nullptr, key = nullptr;
    ASSERT_EQ(regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root), 0u);
    ASSERT_EQ(RegCreateKeyEx(root, subKey, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0u);
    // The data goes in as raw bytes: a string type needs regStringData first, while the binary
    // literal gives its two bytes without the literal's terminator.
    ASSERT_EQ(RegSetValueEx(key, name, type, data.data(), std::uint32_t(data.size())), 0u);
    RegCloseKey(key);
    RegCloseKey(root);
}

// Makes a key without values. Parents come into being with it: SOFTWARE\Many is never made by
// itself, only through its sub-keys.
void makeKey(const wchar_t* node, const std::wstring& subKey) {
    HKEY root = nullptr, key = nullptr;
    ASSERT_EQ(regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root), 0u);
    ASSERT_EQ(RegCreateKeyEx(root, subKey.c_str(), KEY_ALL_ACCESS, nullptr, &key, nullptr), 0u);
    RegCloseKey(key);
    RegCloseKey(root);
}

// Starts each test with a fresh domain of two machines, MASTER as the local one and NODE1 as the
// remote one, and an object connected to each.
class NodeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"NODE1");
        // The order of these eight values matters: value names are enumerated in the order they
        // were set, and ValuesLocallyAndRemotely compares the whole list.
        for (const wchar_t* n : {L"MASTER", L"NODE1"}) {
            sim.node(n).regString(std::wstring(L"HKLM\\") + kKey, L"Str", L"text");
            sim.node(n).regDword(std::wstring(L"HKLM\\") + kKey, L"Minus", 0xFFFFFFFF);
            sim.node(n).regDword(std::wstring(L"HKLM\\") + kKey, L"Answer", 42);
            setValue(n, kKey, L"Expand", REG_EXPAND_SZ, regStringData(L"%SystemRoot%\\x"));
            setValue(n, kKey, L"Bytes", REG_BINARY, "\x01\x02");
            // The length of 4 is needed: without it the string would end at the first embedded
            // null and hold only "a".
            setValue(n, kKey, L"Multi", REG_MULTI_SZ, regStringData(std::wstring(L"a\0b\0", 4)));
            // 260 characters and the terminator are 261 * 2 = 522 bytes, exactly the reader's
            // buffer. The next value, one character longer, needs 524 and does not fit.
            setValue(n, kKey, L"Fits", REG_SZ, regStringData(std::wstring(260, L'f')));
            setValue(n, kKey, L"TooLong", REG_SZ, regStringData(std::wstring(261, L'l')));
        }
        // Connected by the full name, because that is the name the remote paths are expected to
        // carry. The empty name below connects to the local machine.
        ASSERT_EQ(remote.Connect(L"NODE1.corp.example.test"), 0);
        ASSERT_EQ(local.Connect(L""), 0);
        ASSERT_FALSE(remote.IsLocalNode());
        ASSERT_TRUE(local.IsLocalNode());
    }

    // Reads the file from the simulated drive without going through the node, so line ends are
    // seen as stored. The marker tells a missing file from an empty one.
    std::string hostFile(const wchar_t* node, const char* rel) {
        return readFileBytes(sim.node(node).driveDir(L'C') / rel).value_or("<missing>");
    }

    // Declared before the nodes, so it is destroyed after them and the domain outlives the objects
    // that use it.
    SimDomainBuilder sim;
    NCIMNode remote, local;
};

// GetRegistryValue drops the three-way answer, so a value of another type, one too long, a missing
// value and a missing key all give the same empty text.
TEST_F(NodeRegistryTest, ValuesLocallyAndRemotely) {
    struct Case {
        const wchar_t* subKey;
        const wchar_t* name;
        std::wstring text;
    } cases[] = {
        {kKey, L"Str", L"text"},
        {kKey, L"Expand", L"%SystemRoot%\\x"},
        {kKey, L"Minus", L"-1"},
        {kKey, L"Answer", L"42"},
        {kKey, L"Bytes", L""},
        {kKey, L"Multi", L""},
        {kKey, L"Fits", std::wstring(260, L'f')},
        {kKey, L"TooLong", L""},
        {kKey, L"Missing", L""},
        {L"SOFTWARE\\Nothing", L"Str", L""},
    };
    for (NCIMNode* node : {&local, &remote}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(toUtf8(node->GetName()) + " " + toUtf8(c.name));
            EXPECT_EQ(node->GetRegistryValue(HKEY_LOCAL_MACHINE, c.subKey, c.name, KEY_READ),
                      c.text);
        }
        EXPECT_TRUE(node->RegistryKeyExists(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
        EXPECT_FALSE(node->RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", KEY_READ));
        HKEY key = node->OpenRegistryKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ);
        ASSERT_NE(key, nullptr);
        // OpenRegistryKey releases the key to the caller, so the test has to close it.
        RegCloseKey(key);
    }
    // Bytes, Multi and TooLong are listed too: the enumeration asks for names alone, so neither
    // type nor length of the data can stop it.
    EXPECT_EQ(remote.GetRegistryValueNames(HKEY_LOCAL_MACHINE, kKey, KEY_READ),
              (std::vector<std::wstring>{L"Str", L"Minus", L"Answer", L"Expand", L"Bytes", L"Multi",
                                         L"Fits", L"TooLong"}));
}

TEST_F(NodeRegistryTest, EnumerationsEndAtTheFirstNameThatDoesNotFit) {
    for (int i = 0; i < 200; ++i) {
        wchar_t name[16];
        // Zero-padded to three digits so that name order is also number order; the count of 100
        // below depends on it.
        std::swprintf(name, 16, L"k%03d", i);
        makeKey(L"NODE1", std::wstring(L"SOFTWARE\\Many\\") + name);
    }
    EXPECT_EQ(remote.GetRegistrySubKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", KEY_READ).size(),
              200u);

    // Sub-keys come in name order: a 130-character name after k099 ends the list there.
    makeKey(L"NODE1", L"SOFTWARE\\Many\\k099" + std::wstring(126, L'x'));
    auto names = remote.GetRegistrySubKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Many", KEY_READ);
    // k000 to k099 are 100 names. The next has 4 + 126 = 130 characters, over the 128-character
    // buffer, so the list ends without an error and k100 to k199 are not reported.
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names.back(), L"k099");

    setValue(L"NODE1", kKey, (std::wstring(130, L'v')).c_str(), REG_SZ, regStringData(L"x"));
    setValue(L"NODE1", kKey, L"After", REG_SZ, regStringData(L"x"));
    // Values come in the order set: the long name is ninth and ends the list, so After, the tenth,
    // is not reached and the eight of SetUp remain.
    EXPECT_EQ(remote.GetRegistryValueNames(HKEY_LOCAL_MACHINE, kKey, KEY_READ).size(), 8u);
    EXPECT_TRUE(
        remote.GetRegistrySubKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", KEY_READ).empty());
}

// The plain readers cannot tell an unreachable registry from a missing key; a caller who needs the
// difference has to use the readers that answer three ways.
TEST_F(NodeRegistryTest, UnreachableRegistryReadsAsEmptyAndAbsent) {
    sim.node(L"NODE1").fault("registry_remote_down");
    EXPECT_EQ(remote.GetRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"Str", KEY_READ), L"");
    EXPECT_TRUE(remote.GetRegistrySubKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ).empty());
    EXPECT_EQ(remote.OpenRegistryKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ), nullptr);
    EXPECT_FALSE(remote.RegistryKeyExists(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
}

// Keys and values answer present, absent, or unreadable: a registry that cannot be reached or
// read never says a key is absent.
TEST_F(NodeRegistryTest, KeysAndValuesAnswerThreeWays) {
    using A = NodeAnswer;
    // One state of the remote node: arrange brings it about, and the other fields are the answers
    // expected in it. otherType stands for a value that exists but cannot be given as text.
    struct Case {
        const char* label;
        std::function<void()> arrange;
        A key, missingKey, value, missingValue, otherType;
    } cases[] = {
        {"readable", [] {}, A::Present, A::Absent, A::Present, A::Absent, A::Unreadable},
        {"the remote registry down", [&] { sim.node(L"NODE1").fault("registry_remote_down"); },
         A::Unreadable, A::Unreadable, A::Unreadable, A::Unreadable, A::Unreadable},
        {"the node offline", [&] { sim.node(L"NODE1").offline(); }, A::Unreadable, A::Unreadable,
         A::Unreadable, A::Unreadable, A::Unreadable},
        {"a damaged hive",
         [&] {
             // Appends, so the good lines stay and one malformed line alone makes the hive
             // unreadable. The loop's reset does not repair the file, so this case has to stay
             // last.
             std::ofstream(sim.node(L"NODE1").dir() / "registry" / "HKLM.reg", std::ios::app)
                 << "this is no line of a hive\n";
         },
         A::Unreadable, A::Unreadable, A::Unreadable, A::Unreadable, A::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one simulator, so the previous case's fault or offline state is lifted
        // before the next is arranged.
        sim.node(L"NODE1").online().fault("registry_remote_down", "0");
        c.arrange();
        std::uint32_t error = 0;
        EXPECT_EQ(remote.FindRegistryKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ, &error), c.key);
        EXPECT_EQ(error == 0, c.key == A::Present);
        EXPECT_EQ(remote.FindRegistryKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\None", KEY_READ),
                  c.missingKey);
        // Filled beforehand to show that the reader clears the text even when it fails; names and
        // type below start with old contents for the same reason.
        std::wstring text = L"old";
        EXPECT_EQ(remote.ReadRegistryText(HKEY_LOCAL_MACHINE, kKey, L"Answer", KEY_READ, text),
                  c.value);
        EXPECT_EQ(text, c.value == A::Present ? L"42" : L"");
        EXPECT_EQ(remote.ReadRegistryText(HKEY_LOCAL_MACHINE, kKey, L"None", KEY_READ, text),
                  c.missingValue);
        // Bytes fails on its type and TooLong on its 524 bytes. Both must come out as unreadable,
        // since absent would deny a value that is there.
        for (const wchar_t* other : {L"Bytes", L"TooLong"})
            EXPECT_EQ(remote.ReadRegistryText(HKEY_LOCAL_MACHINE, kKey, other, KEY_READ, text),
                      c.otherType);
        // The names of every value, whatever its type or length; the bytes of a value of any
        // type, a value longer than asked for unreadable.
        std::vector<std::wstring> names = {L"old"};
        EXPECT_EQ(remote.ReadRegistryValueNames(HKEY_LOCAL_MACHINE, kKey, KEY_READ, names), c.key);
        EXPECT_EQ(names.size(), c.key == A::Present ? 8u : 0u);
        EXPECT_EQ(
            remote.ReadRegistryValueNames(HKEY_LOCAL_MACHINE, L"SOFTWARE\\None", KEY_READ, names),
            c.missingKey);
        std::uint32_t type = 99;
        std::vector<unsigned char> data;
        // Four bytes are offered and two are stored, so the data must be cut to the stored size,
        // not left padded with zeros.
        EXPECT_EQ(
            remote.ReadRegistryData(HKEY_LOCAL_MACHINE, kKey, L"Bytes", KEY_READ, type, data, 4),
            c.value);
        const std::vector<unsigned char> bytes = {1, 2};
        EXPECT_EQ(data, c.value == A::Present ? bytes : std::vector<unsigned char>());
        EXPECT_EQ(type, c.value == A::Present ? std::uint32_t(REG_BINARY) : 0u);
        EXPECT_EQ(
            remote.ReadRegistryData(HKEY_LOCAL_MACHINE, kKey, L"None", KEY_READ, type, data, 4),
            c.missingValue);
        // A value over the limit yields no partial data: the buffer is emptied and the answer is
        // unreadable.
        EXPECT_EQ(
            remote.ReadRegistryData(HKEY_LOCAL_MACHINE, kKey, L"TooLong", KEY_READ, type, data, 4),
            c.otherType);
        // The two-way readers keep their answers.
        EXPECT_EQ(remote.RegistryKeyExists(HKEY_LOCAL_MACHINE, kKey, KEY_READ),
                  c.key == A::Present);
    }
}

TEST_F(NodeRegistryTest, ReadsNeedNoConnection) {
    // Registry reads and remote paths throw nothing on an unconnected object; a remote one
    // without its names reaches nothing.
    NCIMNode never;
    remote.Disconnect();
    // One object never had a name and the other lost it in Disconnect. Both count as remote, so a
    // drive path maps to nothing, while a path that already starts with two backslashes is
    // returned before the name is looked at.
    for (NCIMNode* node : {&never, &remote}) {
        EXPECT_EQ(node->GetRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"Str", KEY_READ), L"");
        EXPECT_TRUE(node->GetRegistrySubKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ).empty());
        EXPECT_TRUE(node->GetRegistryValueNames(HKEY_LOCAL_MACHINE, kKey, KEY_READ).empty());
        EXPECT_EQ(node->OpenRegistryKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ), nullptr);
        EXPECT_FALSE(node->RegistryKeyExists(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
        EXPECT_EQ(node->GetRemotePath(L"C:\\a.txt"), L"");
        EXPECT_EQ(node->GetRemotePath(L"\\\\N1\\C$\\a.txt"), L"\\\\N1\\C$\\a.txt");
    }
    // A failed connect keeps the names it resolved, so the node's registry is still read.
    sim.node(L"NODE1").offline();
    NCIMNode failed;
    EXPECT_EQ(failed.Connect(L"NODE1"), 53);
    // Only the machine comes back; the object is not connected again. The reads below work from
    // the name kept by the failed Connect, here the short NODE1.
    sim.node(L"NODE1").online();
    EXPECT_EQ(failed.GetRegistryValue(HKEY_LOCAL_MACHINE, kKey, L"Str", KEY_READ), L"text");
    EXPECT_EQ(failed.GetRemotePath(L"C:\\a.txt"), L"\\\\NODE1\\C$\\a.txt");
}

TEST_F(NodeRegistryTest, RemotePaths) {
    // The drive letter keeps its case, so d: becomes d$, and a bare C: gains no trailing
    // backslash. Relative paths, rooted paths without a drive and a digit in place of the letter
    // give an empty result.
    struct Case {
        const wchar_t* path;
        const wchar_t* remote;
    } cases[] = {
        {L"C:\\a\\b.txt", L"\\\\NODE1.corp.example.test\\C$\\a\\b.txt"},
        {L"d:\\", L"\\\\NODE1.corp.example.test\\d$\\"},
        {L"C:", L"\\\\NODE1.corp.example.test\\C$"},
        {L"\\\\OTHER\\share\\f.txt", L"\\\\OTHER\\share\\f.txt"},
        {L"a\\b.txt", L""},
        {L"\\a\\b.txt", L""},
        {L"1:\\a", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.path));
        EXPECT_EQ(remote.GetRemotePath(c.path), c.remote);
        // The local node returns each path untouched, even those the remote one rejects.
        EXPECT_EQ(local.GetRemotePath(c.path), c.path);
    }
}

TEST_F(NodeRegistryTest, TransportFilesThroughTheClusterFolder) {
    sim.node(L"NODE1").regString(kEnv, L"RULO_ROOT", L"C:\\Rulo");
    EXPECT_EQ(remote.GetRuloRootPath(), L"C:\\Rulo");
    EXPECT_EQ(remote.GetRemoteRuloRootPath(), L"\\\\NODE1.corp.example.test\\C$\\Rulo");

    std::vector<NODE_INFO> hosts;
    EXPECT_EQ(remote.ReadTLKHosts(hosts), int(kErrPathNotFound));  // the folder does not exist yet
    // This write also creates the missing folders that made the read before it fail.
    EXPECT_EQ(remote.WriteTLKHosts(L"# cluster hosts\n0 NODEA\n\n1\tNODEB extra\n"), 0);
    EXPECT_EQ(hostFile(L"NODE1", "Rulo/comms/tlk/tlkhosts.txt"),
              "# cluster hosts\r\n0 NODEA\r\n\r\n1\tNODEB extra\r\n");
    // The comment and the blank line yield no entry, a tab separates as a space does, and the text
    // after the name is ignored.
    ASSERT_EQ(remote.ReadTLKHosts(hosts), 0);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0].id, 0);
    EXPECT_EQ(hosts[0].name, L"NODEA");
    EXPECT_EQ(hosts[1].id, 1);
    EXPECT_EQ(hosts[1].name, L"NODEB");

    EXPECT_EQ(remote.WriteTLKTab(L"set-node NODEA\nset-cluster 7\nlink eth0 00:0C:29:AA:BB:CC\n"),
              0);
    TLK_TAB_INFO tab;
    ASSERT_EQ(remote.ReadTLKTab(tab), 0);
    EXPECT_EQ(tab.nodeName, L"NODEA");
    EXPECT_EQ(tab.clusterId, 7);
    ASSERT_EQ(tab.links.size(), 1u);
    EXPECT_EQ(tab.links[0].macAddress, L"00:0C:29:AA:BB:CC");

    EXPECT_EQ(remote.WriteQMBTab(L"qmb\n"), 0);
    EXPECT_EQ(hostFile(L"NODE1", "Rulo/comms/qmb/qmbtab.txt"), "qmb\r\n");
    EXPECT_EQ(remote.WriteTLKHosts(L""), 0);
    EXPECT_EQ(remote.ReadTLKHosts(hosts), 1006);  // an empty file cannot be read as a table
}

TEST_F(NodeRegistryTest, UnknownClusterFolderReachesNoFile) {
    std::vector<NODE_INFO> hosts;
    TLK_TAB_INFO tab;
    EXPECT_EQ(local.GetRuloRootPath(), L"");
    EXPECT_EQ(local.ReadTLKHosts(hosts), int(kErrPathNotFound));
    EXPECT_EQ(local.ReadTLKTab(tab), int(kErrPathNotFound));
    // With no root folder known, writers report a different error from readers, and both stop
    // before touching a file.
    EXPECT_EQ(local.WriteTLKHosts(L"0 A\n"), int(NCIM_E_PATH_UNREACHABLE));
    NCIMNode unconnected;
    try {
        // Unlike the plain registry reads, this getter demands a connection and throws without
        // one; the next line is reached only if it did not.
        unconnected.GetRuloRootPath();
        ADD_FAILURE() << "no exception";
    } catch (const CNCIMException& e) {
        EXPECT_EQ(e.GetMessage(), L"[NCIMNode::GetRuloRootPath] node not connected");
    }
}

TEST(TransportText, Parses) {
    // In the third case the line "7" has no name: parsing stops there with one entry kept, and "1
    // B" is not reached. An id that is no number, as in "x A", is still accepted, as is a negative
    // one.
    struct HostsCase {
        const char* text;
        int rc;
        std::size_t entries;
    } hostsCases[] = {
        {"0 A\n1 B\n", 0, 2},
        {"#0 A\n  \n-3 C\n", 0, 1},
        {"0 A\n7\n1 B\n", int(NCIM_E_HOSTS_SYNTAX), 1},
        {"x A\r\n", 0, 1},
    };
    for (const auto& c : hostsCases) {
        SCOPED_TRACE(c.text);
        // Starts with one entry, so a parser that did not clear the list would return one too
        // many.
        std::vector<NODE_INFO> hosts{NODE_INFO()};
        EXPECT_EQ(ParseTLKHosts(c.text, hosts), c.rc);
        EXPECT_EQ(hosts.size(), c.entries);
    }
    // Keywords match in any case, and the unknown "queue" line is skipped. A link with only a tag
    // stops the parse, so the set-cluster after it leaves the cluster at -1 while the node name
    // read earlier stays.
    struct TabCase {
        const char* text;
        int rc;
        const wchar_t* node;
        int cluster;
        std::size_t links;
    } tabCases[] = {
        {"SET-NODE N1\r\nSet-Cluster 9\nLINK a dev0\nlink b dev1\n# c\nqueue 4\n", 0, L"N1", 9, 2},
        {"set-node N1\nlink only-a-tag\nset-cluster 9\n", int(NCIM_E_TRANSPORT_SYNTAX), L"N1", -1,
         0},
        {"set-cluster\n", int(NCIM_E_TRANSPORT_SYNTAX), L"", -1, 0},
        {"set-node\n", int(NCIM_E_TRANSPORT_SYNTAX), L"", -1, 0},
    };
    for (const auto& c : tabCases) {
        SCOPED_TRACE(c.text);
        TLK_TAB_INFO tab;
        // Must be gone even when parsing fails: the last two cases expect an empty name.
        tab.nodeName = L"stale";
        EXPECT_EQ(ParseTLKTab(c.text, tab), c.rc);
        EXPECT_EQ(tab.nodeName, c.node);
        EXPECT_EQ(tab.clusterId, c.cluster);
        EXPECT_EQ(tab.links.size(), c.links);
    }
}

}  // namespace
