/*
 * Tests the management facts, the server information and the domain role against simulated
 * domains. Most tests build nodes in a temporary folder, connect to a namespace path, and compare
 * the enumerated objects with what the builder or a hand-written file put there. Several keep one
 * connection while they change the node's files, relying on facts being read afresh at each call.
 * The last group also checks a copy of the sample domain against its registry and node settings.
 */
#include "platform/facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Uses EXPECT because ASSERT needs a function returning void. A failed connection is reported with
// its path, and the pointer is returned as connect left it.
std::shared_ptr<FactsConnection> connectTo(const std::wstring& ns) {
    std::shared_ptr<FactsConnection> c;
    EXPECT_EQ(FactsConnection::connect(ns, c), kWbemOk) << toUtf8(ns);
    return c;
}

// Stops at the first result other than kWbemOk, so a time-out or failure shortens the list just as
// its end does. Callers notice through the sizes they expect.
std::vector<std::shared_ptr<const FactObject>> all(FactEnum& e) {
    std::vector<std::shared_ptr<const FactObject>> out;
    std::shared_ptr<const FactObject> o;
    while (e.next(2000, o) == kWbemOk) out.push_back(o);
    return out;
}

std::vector<std::shared_ptr<const FactObject>> instancesOf(const FactsConnection& c,
                                                           const wchar_t* cls) {
    FactEnum e;
    EXPECT_EQ(c.instances(cls, e), kWbemOk);
    return all(e);
}

// An absent property and one of another type both give a marker text, so a comparison fails with a
// readable message instead of reading an empty optional.
std::wstring textOf(const FactObject& o, const wchar_t* name) {
    auto v = o.value(name);
    return v && v->type == FactType::Text ? v->text : L"<not text>";
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void writeFacts(NodeBuilder& n, std::string_view text) {
    ASSERT_TRUE(writeFileAtomic(n.dir() / "facts.conf", text));
}

}  // namespace

TEST(FactValues, ParsedByTheDeclaredTypeOfTheProperty) {
    // Each row pairs a text and its declared type with the type that should come out; integer
    // counts only for Int results and items only for TextArray. 0xFFFFFFFF fits in 32 bits and
    // turns into -1, while 4294967296 is one past the largest such value and stays a text. An
    // empty text is still an array, with no items, when an array is declared.
    struct Case {
        const char* text;
        FactType declared;
        FactType got;
        std::int32_t integer;
        std::size_t items;
    } cases[] = {
        {"12", FactType::Int, FactType::Int, 12, 0},
        {"0xFFFFFFFF", FactType::Int, FactType::Int, -1, 0},  // unsigned values travel as signed
        {"-3", FactType::Int, FactType::Int, -3, 0},
        {"twelve", FactType::Int, FactType::Text, 0, 0},  // not a number: stays a text
        {"4294967296", FactType::Int, FactType::Text, 0, 0},
        {"<null>", FactType::Int, FactType::Null, 0, 0},
        {"true", FactType::Bool, FactType::Bool, 0, 0},
        {"maybe", FactType::Bool, FactType::Text, 0, 0},
        {"10.0.0.1, 10.0.0.2", FactType::TextArray, FactType::TextArray, 0, 2},
        {"", FactType::TextArray, FactType::TextArray, 0, 0},
        {"", FactType::Text, FactType::Text, 0, 0},
    };
    for (const auto& c : cases) {
        FactValue v = parseFactValue(c.text, c.declared);
        EXPECT_EQ(v.type, c.got) << c.text;
        if (c.got == FactType::Int) {
            EXPECT_EQ(v.integer, c.integer) << c.text;
        }
        if (c.got == FactType::TextArray) {
            EXPECT_EQ(v.texts.size(), c.items) << c.text;
        }
    }
    // The names are in lower case on purpose: the lookup of declared types ignores case.
    EXPECT_EQ(factPropertyType(L"win32_logicaldisk", L"mediatype"), FactType::Int);
    EXPECT_EQ(factPropertyType(L"Win32_NetworkAdapterConfiguration", L"IPAddress"),
              FactType::TextArray);
    EXPECT_EQ(factPropertyType(L"Win32_Unknown", L"Anything"), FactType::Text);
}

// A node without facts.conf gets its facts from node.conf, so the two always agree.
TEST(FactsDerived, FollowNodeConf) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER")
        .os(L"Windows Server 2008", 6, 0, 6001)
        .servicePack(1)
        .edition(L"Enterprise")
        .x64();
    // Asking for MASTER again continues the same node, so these drives join the system settings
    // made above.
    sim.node(L"MASTER")
        .drive(L'D', 10_GB, 3_GB, L"Data")
        .drive(L'N', 1_GB, 1_GB, L"", L"NTFS", L"network");
    // A path without a server means the current node, here the only one built.
    auto c = connectTo(L"root\\cimv2");

    auto os = instancesOf(*c, L"Win32_OperatingSystem");
    ASSERT_EQ(os.size(), 1u);
    // Joined from the three numbers given to os(): 6, 0 and 6001 make 6.0.6001.
    EXPECT_EQ(textOf(*os[0], L"Version"), L"6.0.6001");
    EXPECT_EQ(os[0]->value(L"ServicePackMajorVersion")->integer, 1);
    EXPECT_EQ(os[0]->value(L"ProductType")->integer, 3);
    EXPECT_EQ(os[0]->value(L"OperatingSystemSKU")->integer, 10);
    EXPECT_EQ(textOf(*os[0], L"WindowsDirectory"), L"C:\\WINDOWS");
    // The property is present with a null value; an absent one would give an empty optional.
    EXPECT_TRUE(os[0]->value(L"OtherTypeDescription")->isNull());

    auto cpu = instancesOf(*c, L"Win32_Processor");
    ASSERT_FALSE(cpu.empty());
    EXPECT_EQ(cpu[0]->value(L"Architecture")->integer, 9);
    EXPECT_EQ(cpu[0]->value(L"AddressWidth")->integer, 64);

    auto disks = instancesOf(*c, L"Win32_LogicalDisk");
    // Two drives were added but three are expected: the node has one already, listed before them,
    // which puts D at index 1 and N at index 2.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[1]->relPath(), L"Win32_LogicalDisk.DeviceID=\"D:\"");
    // Sizes travel as text, since the integer of a FactValue has 32 bits and 10 GB does not fit.
    EXPECT_EQ(textOf(*disks[1], L"Size"), std::to_wstring(10_GB));
    EXPECT_EQ(textOf(*disks[1], L"VolumeName"), L"Data");
    // A network drive has the property, with no value.
    ASSERT_TRUE(disks[2]->has(L"MediaType"));
    EXPECT_TRUE(disks[2]->value(L"MediaType")->isNull());
    // The value 4 comes from the "network" kind given to drive N.
    EXPECT_EQ(disks[2]->value(L"DriveType")->integer, 4);

    // One adapter on the node's address, reached through the association.
    auto nics = instancesOf(*c, L"Win32_NetworkAdapter");
    ASSERT_EQ(nics.size(), 1u);
    FactEnum cfg;
    // The adapter's own relPath goes between the braces, so this also checks that a path the facts
    // hand out is accepted back as a query's object.
    ASSERT_EQ(c->execQuery(L"ASSOCIATORS OF {" + nics[0]->relPath() +
                               L"} WHERE AssocClass = Win32_NetworkAdapterSetting "
                               L"ResultClass = Win32_NetworkAdapterConfiguration",
                           cfg),
              kWbemOk);
    auto configs = all(cfg);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0]->value(L"IPAddress")->texts, std::vector<std::wstring>{L"127.0.1.1"});
}

// "R2" marks the second release of Server 2003 alone: the 6.1 system named R2 has no such mark.
TEST(FactsDerived, OnlyServer2003R2IsMarkedR2) {
    // The third row carries R2 in its name but is version 6.1, so a check of the name alone would
    // mark it wrongly; the second has the right version without the name.
    struct Case {
        const wchar_t* name;
        int major, minor;
        bool r2;
    } cases[] = {
        {L"Windows Server 2003 R2", 5, 2, true},
        {L"Windows Server 2003", 5, 2, false},
        {L"Windows Server 2008 R2", 6, 1, false},
    };
    for (const Case& k : cases) {
        SimDomainBuilder sim;
        sim.domain(L"CORP");
        // The build number is the same in each row, leaving name and version as the only
        // differences.
        sim.node(L"MASTER").os(k.name, k.major, k.minor, 3790);
        auto os = instancesOf(*connectTo(L"root\\cimv2"), L"Win32_OperatingSystem");
        ASSERT_EQ(os.size(), 1u);
        // The property has to be present in each row, marked or not; absent would fail here.
        const std::optional<FactValue> mark = os[0]->value(L"OtherTypeDescription");
        ASSERT_TRUE(mark);
        // Null is turned into an empty text so that one comparison serves both outcomes.
        EXPECT_EQ(mark->isNull() ? std::wstring() : mark->text, k.r2 ? L"R2" : L"")
            << plat::toUtf8(k.name);
    }
}

TEST(FactsFile, ListedClassesReplaceDerivedOnesAndKeepAbsentApartFromNull) {
    SimDomainBuilder sim;
    auto& n = sim.node(L"N1");
    // Three disks, three states of MediaType: a number, no such line, and an explicit null. The
    // file's order is the order of the instances, which the indexes below rely on.
    writeFacts(n,
               "[Win32_LogicalDisk]\nDeviceID = C:\nDriveType = 3\nMediaType = 12\n"
               "[Win32_LogicalDisk]\nDeviceID = Z:\nDriveType = 4\n"
               "[Win32_LogicalDisk]\nDeviceID = Y:\nDriveType = 4\nMediaType = <null>\n");
    auto c = connectTo(L"root\\cimv2");
    auto disks = instancesOf(*c, L"Win32_LogicalDisk");
    // Exactly the three listed: the drives from node.conf are not merged in once the file names
    // the class.
    ASSERT_EQ(disks.size(), 3u);
    FactValue v;
    // Index 1 has no MediaType line and must report not found; index 2 has one reading <null> and
    // must succeed with a null value.
    EXPECT_EQ(disks[1]->get(L"MediaType", v), kWbemNotFound);
    EXPECT_EQ(disks[2]->get(L"MediaType", v), kWbemOk);
    EXPECT_TRUE(v.isNull());
    // System properties are served by the same get as the file's own, though the file has no such
    // line.
    EXPECT_EQ(disks[0]->get(L"__CLASS", v), kWbemOk);
    EXPECT_EQ(v.text, L"Win32_LogicalDisk");
    // Classes the file does not list still come from node.conf.
    EXPECT_EQ(instancesOf(*c, L"Win32_OperatingSystem").size(), 1u);
}

TEST(FactsFile, InstalledProductsComeFromTheNodeState) {
    SimDomainBuilder sim;
    auto& n = sim.node(L"N1");
    // Two products, so that the query below has one to leave out.
    ASSERT_TRUE(writeFileAtomic(n.dir() / "state" / "products.conf",
                                "[product]\ncode = {AAA}\nname = Agent\nversion = 1.0\n"
                                "[product]\ncode = {BBB}\nname = Console\nversion = 2.1\n"));
    auto c = connectTo(L"root\\cimv2");
    FactEnum e;
    // The query asks for {bbb} while the store has {BBB}: text in a WHERE clause matches ignoring
    // case.
    ASSERT_EQ(c->execQuery(L"SELECT * FROM Win32_Product WHERE IdentifyingNumber = '{bbb}'", e),
              kWbemOk);
    auto found = all(e);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(textOf(*found[0], L"Version"), L"2.1");
    // The path of a product is made of three keys in this order, and keeps the spelling of the
    // store rather than that of the query.
    EXPECT_EQ(found[0]->relPath(),
              L"Win32_Product.IdentifyingNumber=\"{BBB}\",Name=\"Console\",Version=\"2.1\"");
}

// A store that cannot be read whole fails the products' class at once, never waiting on a pipe in
// its place; every other class, and the server's information, still answer without it.
TEST(FactsFile, AStoreThatCannotBeReadFailsOnlyTheProducts) {
    SimDomainBuilder sim;
    auto& n = sim.node(L"N1");
    const fs::path store = n.dir() / "state" / "products.conf";
    // Each row makes one unreadable store. Opening a pipe that has no writer would normally block
    // a reader, the empty file exists but holds nothing, and the last has a complete product but
    // lacks the closing line that its header asks for.
    const struct {
        const char* label;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::trunc); }},
        {"cut short", [](const fs::path& f) {
             std::ofstream(f) << "# mirel product store: whole when its last line is the end "
                                 "line\n[product]\ncode = {AAA}\nname = A\nversion = 1\n";
         }}};
    auto c = connectTo(L"root\\cimv2");
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.label);
        // The old store has to go first: mkfifo fails on an existing path, and opening a leftover
        // pipe for writing would block with no reader. Removing a file that is not there is no
        // error, so the first round passes too.
        fs::remove(store);
        cs.make(store);
        FactEnum e;
        // The failure comes from the call that starts the enumeration, not from its first step,
        // and is the same for a query.
        EXPECT_EQ(c->instances(L"Win32_Product", e), kWbemFailed);
        EXPECT_EQ(c->execQuery(L"SELECT * FROM Win32_Product", e), kWbemFailed);
        // The same connection goes on serving other classes after the failure.
        EXPECT_EQ(instancesOf(*c, L"Win32_OperatingSystem").size(), 1u);
        ServerInfo101 info;
        EXPECT_EQ(NetServerGetInfo(L"N1", 101, info), 0u);
    }
}

TEST(FactsQuery, RefusesWhatItCannotAnswer) {
    SimDomainBuilder sim;
    sim.node(L"N1");
    auto c = connectTo(L"root\\cimv2");
    // The bad rows are an unknown class, a missing FROM, a condition without a value, and another
    // verb. Of the two ASSOCIATORS rows, the first names an adapter that does not exist and gets
    // not found although its result class is unknown as well; the second names adapter 1 but uses
    // a condition that is not supported. The last row is valid in lower case with a number to
    // compare, and succeeds whether or not a processor matches.
    struct Case {
        const wchar_t* wql;
        std::uint32_t rc;
    } cases[] = {
        {L"SELECT * FROM Win32_NoSuchClass", kWbemInvalidClass},
        {L"SELECT * Win32_Processor", kWbemInvalidQuery},
        {L"SELECT * FROM Win32_Processor WHERE Architecture", kWbemInvalidQuery},
        {L"DELETE FROM Win32_Processor", kWbemInvalidQuery},
        {L"ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"9\"} WHERE ResultClass = X",
         kWbemNotFound},
        {L"ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"1\"} WHERE Role = X", kWbemInvalidQuery},
        {L"select * from win32_processor where architecture = 0", kWbemOk},
    };
    for (const auto& cs : cases) {
        FactEnum e;
        EXPECT_EQ(c->execQuery(cs.wql, e), cs.rc) << toUtf8(cs.wql);
    }
}

TEST(FactsConnect, AnswersLikeTheManagementServiceOfEachNode) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER");
    sim.node(L"UP");
    sim.node(L"OFF").offline();
    // This is the account the connection is made as, so the node refuses the test itself.
    sim.node(L"SHUT").refuseUser(L"CORP\\Administrator");
    sim.node(L"DOWN").fault("facts_down");
    // The good rows cover letter case, the dot for this node, a short name and a full name. UP is
    // reachable, so its two failures come from the namespace alone: a different one, and none
    // given. An unknown node, an offline one and one whose service is down share a result.
    struct Case {
        const wchar_t* ns;
        std::uint32_t rc;
    } cases[] = {
        {L"root\\cimv2", kWbemOk},
        {L"ROOT\\CIMV2", kWbemOk},
        {L"\\\\.\\root\\cimv2", kWbemOk},
        {L"\\\\UP\\root\\cimv2", kWbemOk},
        {L"\\\\up.corp.example.test\\root\\cimv2", kWbemOk},
        {L"\\\\UP\\root\\default", kWbemInvalidNamespace},
        {L"\\\\UP", kWbemInvalidNamespace},
        {L"\\\\NOWHERE\\root\\cimv2", kWbemRpcUnavailable},
        {L"\\\\OFF\\root\\cimv2", kWbemRpcUnavailable},
        {L"\\\\SHUT\\root\\cimv2", kWbemAccessDenied},
        {L"\\\\DOWN\\root\\cimv2", kWbemRpcUnavailable},
    };
    for (const auto& c : cases) {
        std::shared_ptr<FactsConnection> conn;
        EXPECT_EQ(FactsConnection::connect(c.ns, conn), c.rc) << toUtf8(c.ns);
        // A connection is handed out exactly when the result is kWbemOk; on failure the pointer
        // stays null.
        EXPECT_EQ(conn != nullptr, c.rc == kWbemOk) << toUtf8(c.ns);
    }

    // A node that goes away after the connection no longer answers.
    auto up = connectTo(L"\\\\UP\\root\\cimv2");
    EXPECT_EQ(up->node(), L"UP");
    // The connection was made while the node was up. Its calls look at the node again, so the next
    // one reports the loss instead of serving what was known before.
    sim.node(L"UP").offline();
    FactEnum e;
    EXPECT_EQ(up->instances(L"Win32_Processor", e), kWbemRpcUnavailable);
}

TEST(FactsConnect, AccessDeniedFaultCountsItsRefusals) {
    SimDomainBuilder sim;
    sim.node(L"MASTER");
    // The fault's value sets how many connections are refused: "once" is one, "2" is two, and
    // "always" never runs out.
    sim.node(L"ONCE").fault("facts_access_denied", "once");
    sim.node(L"TWICE").fault("facts_access_denied", "2");
    sim.node(L"ALWAYS").fault("facts_access_denied", "always");
    struct Case {
        const wchar_t* ns;
        std::vector<std::uint32_t> results;
    } cases[] = {
        {L"\\\\ONCE\\root\\cimv2", {kWbemAccessDenied, kWbemOk, kWbemOk}},
        {L"\\\\TWICE\\root\\cimv2", {kWbemAccessDenied, kWbemAccessDenied, kWbemOk}},
        {L"\\\\ALWAYS\\root\\cimv2", {kWbemAccessDenied, kWbemAccessDenied, kWbemAccessDenied}},
    };
    // The results are in order of attempts, and each attempt uses up one refusal. TWICE is
    // refused, refused, then connected.
    for (const auto& c : cases)
        for (std::uint32_t want : c.results) {
            std::shared_ptr<FactsConnection> conn;
            EXPECT_EQ(FactsConnection::connect(c.ns, conn), want) << toUtf8(c.ns);
        }
}

TEST(FactsEnum, SlowNodeTimesOutAStep) {
    SimDomainBuilder sim;
    // The delay of 3000 ms lies between the two time-outs used below, so the first step must fail
    // and the second succeed.
    sim.node(L"N1").fault("facts_slow_ms", "3000");
    auto c = connectTo(L"root\\cimv2");
    FactEnum e;
    // Starting the enumeration is not subject to the delay; only the steps are.
    ASSERT_EQ(c->instances(L"Win32_Processor", e), kWbemOk);
    std::shared_ptr<const FactObject> o;
    EXPECT_EQ(e.next(2000, o), kWbemTimedOut);
    EXPECT_EQ(o, nullptr);
    // A time-out does not end the enumeration or skip an object: the same step tried again with
    // 5000 ms gives the processor.
    EXPECT_EQ(e.next(5000, o), kWbemOk);
    EXPECT_NE(o, nullptr);
}

TEST(ServerInfo, TypeBitsVersionAndDomainRole) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"DC1").controller();
    sim.node(L"SRV").os(L"Windows 2000 Server", 5, 0, 2195);
    sim.node(L"WS").productType(1);
    sim.node(L"LONE").workgroup(L"LAB");
    sim.node(L"OFF").offline();
    // A description in facts.conf is what NetServerGetInfo later returns as the comment. The
    // section gives no version, so 5.0 below still comes from os().
    writeFacts(sim.node(L"SRV"), "[Win32_OperatingSystem]\nDescription = print server\n");
    struct Case {
        const wchar_t* server;
        std::uint32_t rc;
        std::uint32_t typeBits;
        std::uint32_t role;
    } cases[] = {
        {L"\\\\DC1", 0, 0x1008, DsRole_RolePrimaryDomainController},
        {L"\\\\SRV", 0, 0x9000, DsRole_RoleMemberServer},
        {L"\\\\WS", 0, 0x1000, DsRole_RoleMemberWorkstation},
        {L"\\\\LONE", 0, 0x9000, DsRole_RoleStandaloneServer},
        {L"\\\\OFF", kErrBadNetPath, 0, 0},
        {L"\\\\NOWHERE", kErrBadNetPath, 0, 0},
    };
    for (const auto& c : cases) {
        ServerInfo101 info;
        EXPECT_EQ(NetServerGetInfo(c.server, 101, info), c.rc) << toUtf8(c.server);
        // The mask keeps the bits 0x8000, 0x1000, 0x10 and 0x8 and ignores the others. By the
        // table, each reachable node has 0x1000, plain servers add 0x8000 to make 0x9000, and the
        // controller adds 0x8 instead to make 0x1008. After a failure the type is still its
        // initial 0, which matches the last two rows.
        EXPECT_EQ(info.type & 0x9018, c.typeBits) << toUtf8(c.server);
        PrimaryDomainInfo role;
        EXPECT_EQ(DsRoleGetPrimaryDomainInformation(c.server, role), c.rc) << toUtf8(c.server);
        // Role 0 is a real role, the standalone workstation, so the zeros of the failing rows must
        // not be compared.
        if (c.rc == 0) {
            EXPECT_EQ(role.machineRole, c.role) << toUtf8(c.server);
        }
    }
    ServerInfo101 srv;
    ASSERT_EQ(NetServerGetInfo(L"\\\\SRV", 101, srv), 0u);
    EXPECT_EQ(srv.versionMajor, 5u);
    EXPECT_EQ(srv.versionMinor, 0u);
    EXPECT_EQ(srv.comment, L"print server");
    // The node answers level 101 just above, so this failure is due to the level alone.
    EXPECT_EQ(NetServerGetInfo(L"\\\\SRV", 102, srv), kErrInvalidLevel);

    // A domain member reports the DNS name for its domain and its forest. A node in a workgroup
    // has the workgroup as its flat name and no DNS name.
    PrimaryDomainInfo member, lone;
    ASSERT_EQ(DsRoleGetPrimaryDomainInformation(L"\\\\SRV", member), 0u);
    EXPECT_EQ(member.domainNameDns, L"corp.example.test");
    EXPECT_EQ(member.domainForestName, L"corp.example.test");
    ASSERT_EQ(DsRoleGetPrimaryDomainInformation(L"\\\\LONE", lone), 0u);
    EXPECT_EQ(lone.domainNameFlat, L"LAB");
    EXPECT_TRUE(lone.domainNameDns.empty());
}

// The sample domain's facts, node.conf and registry tell the same story about each node.
TEST(SampleDomain, FactsAgreeWithNodeConfAndRegistry) {
    SimDomainBuilder sim;  // only for its temporary folder and environment
    fs::path root = sim.root();
    // The builder's own files are cleared first, because a plain recursive copy fails on files
    // that already exist. Working on a copy keeps the sample in the source tree unchanged.
    fs::remove_all(root);
    fs::copy(fs::path(MIREL_TEST_SOURCE_ROOT) / "sim", root, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(root / "nodes")) {
        std::wstring node = fromUtf8(entry.path().filename().string());
        SCOPED_TRACE(toUtf8(node));
        // These are the settings read for the node itself; facts and registry are both held
        // against them below.
        auto info = nodeInfo(node);
        ASSERT_TRUE(info);
        ASSERT_TRUE(fs::exists(entry.path() / "facts.conf"));
        auto c = connectTo(L"\\\\" + node + L"\\root\\cimv2");
        ASSERT_TRUE(c);

        HKEY hklm = nullptr, key = nullptr;
        // Opens the registry of the node under test, not that of the current one. This root stays
        // open until the adapters are checked, since their keys are opened relative to it.
        ASSERT_EQ(regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &hklm), 0u);
        ASSERT_EQ(
            RegOpenKeyEx(hklm, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, &key),
            0u);
        auto regText = [&](const wchar_t* name) {
            wchar_t buf[256];
            // The size goes in as the buffer's capacity in bytes and comes back as the length of
            // the data, so the text is built from just the bytes that were filled.
            std::uint32_t size = sizeof buf, type = 0;
            // A missing value reads as empty text, which never equals the marker of textOf, so two
            // missing values do not pass as agreement.
            if (RegQueryValueEx(key, name, &type, buf, &size) != 0) return std::wstring();
            return regDataText(std::string_view(reinterpret_cast<const char*>(buf), size));
        };
        auto os = instancesOf(*c, L"Win32_OperatingSystem");
        ASSERT_EQ(os.size(), 1u);
        // The registry keeps the version in two parts: 6.0 and 6001, for example, join to
        // 6.0.6001. The check against node.conf further down builds the same text from three
        // numbers.
        EXPECT_EQ(textOf(*os[0], L"Version"),
                  regText(L"CurrentVersion") + L"." + regText(L"CurrentBuildNumber"));
        EXPECT_EQ(textOf(*os[0], L"CSDVersion"), regText(L"CSDVersion"));
        EXPECT_EQ(textOf(*os[0], L"WindowsDirectory"), regText(L"SystemRoot"));
        EXPECT_EQ(textOf(*os[0], L"Version"), std::to_wstring(info->osMajor) + L"." +
                                                  std::to_wstring(info->osMinor) + L"." +
                                                  std::to_wstring(info->osBuild));
        EXPECT_EQ(os[0]->value(L"ServicePackMajorVersion")->integer, int(info->servicePack));
        EXPECT_EQ(os[0]->value(L"ProductType")->integer, int(info->productType));
        // regText reads through this variable by reference, so it must not be called from here on;
        // the loop below reuses the variable for other keys.
        RegCloseKey(key);

        // Every adapter with a configuration has its connection name in the registry.
        for (const auto& cfg : instancesOf(*c, L"Win32_NetworkAdapterConfiguration")) {
            auto id = cfg->value(L"SettingID");
            // Configurations without an identifier have no registry key to look for.
            if (!id || id->isNull()) continue;
            std::wstring k =
                L"SYSTEM\\CurrentControlSet\\Control\\Network\\"
                L"{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                id->text + L"\\Connection";
            EXPECT_EQ(RegOpenKeyEx(hklm, k.c_str(), KEY_READ, &key), 0u) << toUtf8(k);
            RegCloseKey(key);
        }
        RegCloseKey(hklm);

        auto disks = instancesOf(*c, L"Win32_LogicalDisk");
        // An ASSERT, because the loop uses one index for both lists. It also pairs them by
        // position, so the facts must list drives in the order of node.conf.
        ASSERT_EQ(disks.size(), info->drives.size());
        for (std::size_t i = 0; i < disks.size(); ++i) {
            // The setting holds a bare letter and the fact adds a colon: D becomes D:.
            EXPECT_EQ(textOf(*disks[i], L"DeviceID"), (std::wstring{info->drives[i].letter, L':'}));
            EXPECT_EQ(textOf(*disks[i], L"Size"), std::to_wstring(info->drives[i].size));
            EXPECT_EQ(textOf(*disks[i], L"FreeSpace"), std::to_wstring(info->drives[i].free));
        }
        auto cpus = instancesOf(*c, L"Win32_Processor");
        ASSERT_FALSE(cpus.empty());
        EXPECT_EQ(cpus[0]->value(L"Architecture")->integer, int(info->architecture));

        // The installer account administers every node through nested domain groups, but for the
        // workstation, whose Administrators group keeps to its local accounts.
        std::vector<std::wstring> groups;
        std::wstring server = L"\\\\" + node;
        ASSERT_EQ(
            NetUserGetLocalGroups(server.c_str(), L"CORP\\installer", LG_INCLUDE_INDIRECT, groups),
            0u);
        // Compares two booleans, so it fails in both directions: when the group is missing on an
        // ordinary node, and when it turns up on DESK1. The call above has to succeed on DESK1 as
        // well.
        EXPECT_EQ(std::find(groups.begin(), groups.end(), L"Administrators") != groups.end(),
                  node != L"DESK1");
    }
}

TEST(FactsFile, FreeMemoryComesFromNodeConfElseFactsConfEachOnItsOwn) {
    SimDomainBuilder sim;
    auto& n = sim.node(L"N1");
    n.local();
    // Writes out the builder's settings first, as the test later loads node.conf and edits it
    // directly.
    sim.save();
    writeFacts(n,
               "[Win32_OperatingSystem]\nName = x\nFreePhysicalMemory = 100\n"
               "FreeVirtualMemory = 200\n");
    auto c = connectTo(L"root\\cimv2");
    auto os = instancesOf(*c, L"Win32_OperatingSystem");
    ASSERT_EQ(os.size(), 1u);
    // No [memory] section exists yet, so both figures come from facts.conf.
    EXPECT_EQ(textOf(*os[0], L"FreePhysicalMemory"), L"100");
    EXPECT_EQ(textOf(*os[0], L"FreeVirtualMemory"), L"200");

    // [memory] replaces the file's figure it gives; without facts.conf the other is absent.
    const fs::path file = n.dir() / "node.conf";
    auto conf = Conf::load(file);
    ASSERT_TRUE(conf);
    // Sets only one of the two figures. Physical memory should change from 100 to 524288 while
    // virtual memory keeps the 200 of the other file.
    conf->ensure("memory").set("free_physical", "524288");
    ASSERT_TRUE(conf->save(file));
    // Read again over the same connection, which picks up the edited file without connecting anew.
    os = instancesOf(*c, L"Win32_OperatingSystem");
    EXPECT_EQ(textOf(*os[0], L"FreePhysicalMemory"), L"524288");
    EXPECT_EQ(textOf(*os[0], L"FreeVirtualMemory"), L"200");
    fs::remove(n.dir() / "facts.conf");
    os = instancesOf(*c, L"Win32_OperatingSystem");
    EXPECT_EQ(textOf(*os[0], L"FreePhysicalMemory"), L"524288");
    FactValue v;
    // With facts.conf gone this figure has no source left, and the property is absent rather than
    // null or zero.
    EXPECT_EQ(os[0]->get(L"FreeVirtualMemory", v), kWbemNotFound);
}
