/*
 * Runs RegistryAccess against a simulated domain with one local node, one reachable remote node
 * and two that cannot be connected to. Values are set up either through the class or, where it
 * could not produce the type or bytes needed, through rawValue and the platform calls. The tests
 * then compare return codes, buffers and registry contents, and check on which machine a write
 * landed. One test also reads a registry sub-tree back into a key tree with KeyConverter.
 */
#include "foundation/registry_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

using namespace plat;

namespace {

constexpr const wchar_t* kProduct = L"SOFTWARE\\Calvory\\Mirel";
constexpr REGSAM kAll = KEY_ALL_ACCESS;

// Destroys a key tree at the end of the scope, which also covers the early return of a failed
// ASSERT. It is given root keys only; children added to a root are not wrapped separately.
struct Freed {
    DbKey* key;
    ~Freed() {
        if (key) key->destroy();
    }
};

// Writes the bytes exactly as given, past Reg_WriteItem, which adds a NUL to its text. That makes
// values possible that have no NUL, hold binary data or have an exact size.
std::uint32_t rawValue(HKEY root, const wchar_t* sub, const wchar_t* name, std::uint32_t type,
                       const std::string& data) {
    HKEY k = nullptr;
    std::uint32_t rc = RegCreateKeyEx(root, sub, kAll, nullptr, &k, nullptr);
    if (rc == 0) rc = RegSetValueEx(k, name, type, data.data(), std::uint32_t(data.size()));
    RegCloseKey(k);
    return rc;
}

// GoogleTest builds a new fixture object for each test, so each starts from the nodes set up here
// and sees no keys written by another test.
class RegistryAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        // MASTER is the machine the tests run on; calls without a machine name reach its registry.
        sim.node(L"MASTER").local().x64();
        sim.node(L"NODE1").x64().regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath",
                                           L"D:\\Logs");
        sim.node(L"OFF").offline();
        sim.node(L"REFUSING").refuseUser(L"*");
    }
    SimDomainBuilder sim;
};

TEST_F(RegistryAccessTest, MachineNames) {
    struct Case {
        const wchar_t* host;
        const wchar_t* domain;
        const wchar_t* machine;
    } cases[] = {
        {L"N1", L"D1", L"\\\\N1.D1"},
        {L"N1", nullptr, L"\\\\N1"},
        {L"N1", L"", L"\\\\N1"},
        {nullptr, nullptr, L""},
        {nullptr, L"D1", L""},  // a domain alone names no machine
        {L"", L"D1", L""},
    };
    RegistryAccess reg;
    for (const auto& c : cases) {
        // Sets a name first, so that the cases expecting an empty one prove that the old name is
        // cleared.
        reg.Reg_SetMachine(L"OLD", L"X");
        reg.Reg_SetMachine(c.host, c.domain);
        EXPECT_EQ(std::wstring(c.machine), reg.getMachine());
    }
}

TEST_F(RegistryAccessTest, WriteAndReadStrings) {
    RegistryAccess reg;
    ASSERT_EQ(
        0u, reg.Reg_WriteItem(HKEY_LOCAL_MACHINE, REG_SZ, kProduct, L"LogPath", L"C:\\Logs", kAll));
    ASSERT_EQ(0u, reg.Reg_WriteItem(HKEY_LOCAL_MACHINE, REG_SZ, kProduct, L"Empty", L"", kAll));
    // Six bytes: three UTF-16 characters and no terminating NUL.
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, kProduct, L"NoNul", REG_SZ, toUtf16le(L"abc")));
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, kProduct, L"Count", REG_DWORD,
                           std::string("\x05\0\0\0", 4)));

    HKEY k = nullptr;
    ASSERT_EQ(0u, reg.Reg_OpenKey(&k, HKEY_LOCAL_MACHINE, kProduct, KEY_READ));
    std::uint32_t type = 0, size = 0;
    ASSERT_EQ(0u, RegQueryValueEx(k, L"Empty", &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(2u, size);  // only the terminating NUL
    ASSERT_EQ(0u, RegQueryValueEx(k, L"LogPath", &type, nullptr, &size));
    // "C:\Logs" is 7 characters, and with the NUL 8, at two bytes each.
    EXPECT_EQ(16u, size);
    RegCloseKey(k);

    struct Case {
        const wchar_t* sub;
        const wchar_t* name;
        std::size_t chars;
        std::uint32_t rc;
        const wchar_t* text;  // null: buffer untouched
    } cases[] = {
        {kProduct, L"LogPath", 260, 0, L"C:\\Logs"},
        {kProduct, L"logpath", 8, 0, L"C:\\Logs"},       // exactly the text and its NUL
        {kProduct, L"LogPath", 7, 0xC0060005, nullptr},  // one short: refused
        {kProduct, L"Empty", 1, 0, L""},
        {kProduct, L"NoNul", 4, 0, L"abc"},  // stored without NUL: one is added
        {kProduct, L"NoNul", 3, 0xC0060005, nullptr},
        {kProduct, L"Missing", 260, 0xC0060005, nullptr},
        {L"SOFTWARE\\Nope", L"LogPath", 260, 0xC0060004, nullptr},
    };
    for (const auto& c : cases) {
        // One element more than the size passed in, all filled with '#'. In the refused cases the
        // whole vector is compared, so a write inside the buffer or just past it would show.
        std::vector<wchar_t> buf(c.chars + 1, L'#');
        EXPECT_EQ(c.rc, reg.Reg_ReadStringItem(HKEY_LOCAL_MACHINE, c.sub, c.name, buf.data(),
                                               c.chars, kAll))
            << toUtf8(c.name) << " " << c.chars;
        if (c.text)
            EXPECT_EQ(std::wstring(c.text), std::wstring(buf.data()));
        else
            EXPECT_EQ(std::wstring(c.chars + 1, L'#'), std::wstring(buf.begin(), buf.end()));
    }

    // 2048 bytes fill the scratch buffer of Reg_ValueExists exactly, and the next value is one
    // byte longer. Together they pin down its limit.
    ASSERT_EQ(0u,
              rawValue(HKEY_LOCAL_MACHINE, kProduct, L"Fits", REG_BINARY, std::string(2048, 'x')));
    ASSERT_EQ(
        0u, rawValue(HKEY_LOCAL_MACHINE, kProduct, L"TooBig", REG_BINARY, std::string(2049, 'x')));
    struct Exists {
        const wchar_t* sub;
        const wchar_t* name;
        std::uint32_t rc;
    } exists[] = {
        {kProduct, L"LogPath", 0},       {kProduct, L"Count", 0},
        {kProduct, L"Fits", 0},          {kProduct, L"TooBig", 0xC0060005},
        {kProduct, L"Nope", 0xC0060005}, {L"SOFTWARE\\Nope", L"x", 0xC0060004},
    };
    // REG_SZ is passed for the DWORD and binary values too, and they are still found, because the
    // type does not take part in the check.
    for (const auto& e : exists)
        EXPECT_EQ(e.rc, reg.Reg_ValueExists(HKEY_LOCAL_MACHINE, e.sub, e.name, REG_SZ, kAll))
            << toUtf8(e.name);
    EXPECT_EQ(0u, reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, kProduct, KEY_READ));
    EXPECT_EQ(0xC0060004u, reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", KEY_READ));
}

TEST_F(RegistryAccessTest, RemoteMachines) {
    struct Case {
        const wchar_t* host;
        std::uint32_t open;
    } cases[] = {
        {L"NODE1", 0},
        {L"NOSUCH", 0xC0060009},
        {L"OFF", 0xC0060009},
        {L"REFUSING", 0xC0060009},
    };
    for (const auto& c : cases) {
        RegistryAccess reg;
        reg.Reg_SetMachine(c.host, L"corp.example.test");
        HKEY k = nullptr;
        EXPECT_EQ(c.open, reg.Reg_OpenKey(&k, HKEY_LOCAL_MACHINE, kProduct, KEY_READ))
            << toUtf8(c.host);
        // k is set only when the open succeeded, so the failing cases have nothing to close.
        if (k) RegCloseKey(k);
        // The same failed connection that Reg_OpenKey reports as 0xC0060009 comes out of
        // Reg_KeyExists as 0xC0060004.
        EXPECT_EQ(c.open ? 0xC0060004u : 0u,
                  reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, kProduct, KEY_READ));
        // HKEY_CURRENT_USER is always this machine's, whatever machine is set.
        EXPECT_EQ(0u, reg.Reg_WriteItem(HKEY_CURRENT_USER, REG_SZ, L"Software\\Mine", L"From",
                                        c.host, kAll));
        wchar_t buf[32];
        RegistryAccess local;
        // An object without a machine reads back the host name that this round has just written,
        // which proves the write stayed local even when the named machine cannot be reached.
        EXPECT_EQ(
            0u, local.Reg_ReadStringItem(HKEY_CURRENT_USER, L"Software\\Mine", L"From", buf, kAll));
        EXPECT_EQ(std::wstring(c.host), std::wstring(buf));
    }

    RegistryAccess node1;
    node1.Reg_SetMachine(L"NODE1", nullptr);
    wchar_t buf[260];
    ASSERT_EQ(0u, node1.Reg_ReadStringItem(HKEY_LOCAL_MACHINE, kProduct, L"LogPath", buf, kAll));
    EXPECT_EQ(std::wstring(L"D:\\Logs"), std::wstring(buf));
    ASSERT_EQ(0u, node1.Reg_WriteItem(HKEY_LOCAL_MACHINE, REG_SZ, kProduct, L"SourcePath",
                                      L"\\\\MASTER\\x", kAll));
    RegistryAccess local;
    // The local node was never given this key, so its absence shows that the write above went to
    // NODE1.
    EXPECT_EQ(0xC0060004u, local.Reg_KeyExists(HKEY_LOCAL_MACHINE, kProduct, KEY_READ));
    ASSERT_EQ(0u, node1.Reg_ReadStringItem(HKEY_LOCAL_MACHINE, kProduct, L"SourcePath", buf, kAll));
    EXPECT_EQ(std::wstring(L"\\\\MASTER\\x"), std::wstring(buf));
    EXPECT_EQ(0u, node1.Reg_DeleteItem(HKEY_LOCAL_MACHINE, kProduct, L"SourcePath"));
    // The code is the one for a failed query, not a failed open: deleting the value has left its
    // key in place.
    EXPECT_EQ(0xC0060005u,
              node1.Reg_ReadStringItem(HKEY_LOCAL_MACHINE, kProduct, L"SourcePath", buf, kAll));
}

TEST_F(RegistryAccessTest, DeletingKeysAndValues) {
    RegistryAccess reg;
    // The null tree is refused before SOFTWARE\T is created.
    EXPECT_EQ(0xC0060003u,
              reg.Reg_WriteKeyTreeAt(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", nullptr, kAll));
    HKEY k = nullptr;
    // Creating the deepest key also creates Tree above it, which gives Tree the sub-key that the
    // first case needs.
    ASSERT_EQ(0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T\\Tree\\Leaf", kAll, nullptr, &k,
                                 nullptr));
    RegCloseKey(k);
    ASSERT_EQ(
        0u, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T\\Empty", kAll, nullptr, &k, nullptr));
    RegCloseKey(k);
    ASSERT_EQ(0u, reg.Reg_WriteItem(HKEY_LOCAL_MACHINE, REG_SZ, L"SOFTWARE\\T\\Valued", L"v", L"x",
                                    kAll));

    struct Case {
        const wchar_t* sub;
        const wchar_t* name;
        std::uint32_t flags;
        std::uint32_t rc;
        // The cases run in order and build on each other: Tree and Valued must first survive a
        // refused delete before later rows remove them with the kDeleteTree bit, set in both 2 and
        // 3. For Missing and the Nope path, gone is true because they never existed.
        bool gone;
    } cases[] = {
        {L"SOFTWARE\\T", L"Tree", 0, 0xC0060008, false},    // has a sub-key: nothing deleted
        {L"SOFTWARE\\T", L"Valued", 1, 0xC0060008, false},  // has a value
        {L"SOFTWARE\\T", L"Empty", 0, 0, true},
        {L"SOFTWARE\\T", L"Tree", 2, 0, true},
        {L"SOFTWARE\\T", L"Valued", 3, 0, true},
        {L"SOFTWARE\\T", L"Missing", 2, 0xC0060008, true},
        {L"SOFTWARE\\Nope", L"Tree", 2, 0xC0060004, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, reg.Reg_DeleteKey(HKEY_LOCAL_MACHINE, c.sub, c.name, kAll, c.flags))
            << toUtf8(c.name);
        std::wstring path = std::wstring(c.sub) + L"\\" + c.name;
        // Looks at the registry itself after each call, so a refused delete that still removed
        // something would fail here.
        EXPECT_EQ(c.gone, reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, path, KEY_READ) != 0)
            << toUtf8(path);
    }
    EXPECT_EQ(0u, reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", KEY_READ));
    EXPECT_EQ(0u, reg.Reg_WriteItem(HKEY_LOCAL_MACHINE, REG_SZ, L"SOFTWARE\\T", L"v", L"x", kAll));
    // The value was written as "v" and is deleted as "V", since value names ignore case. The
    // second delete then finds nothing and fails.
    EXPECT_EQ(0u, reg.Reg_DeleteItem(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", L"V"));
    EXPECT_EQ(0xC0060008u, reg.Reg_DeleteItem(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", L"v"));
}

TEST_F(RegistryAccessTest, KeyTreeWrittenAsStringValuesInPropertyOrder) {
    Freed settings{createDbKey(L"Settings")};
    settings.key->setIntProperty(L"B", 2);
    settings.key->setStringProperty(L"a", L"x");
    // addChild returns the child, which is filled in through that pointer and belongs to the tree
    // from then on.
    DbKey* inner = settings.key->addChild(createDbKey(L"Inner"));
    inner->setStringProperty(L"c", L"y");

    RegistryAccess reg;
    ASSERT_EQ(0u, reg.Reg_WriteKeyTreeAt(HKEY_LOCAL_MACHINE, L"SOFTWARE\\P", settings.key, kAll));
    HKEY k = nullptr;
    // The tree's own name becomes a key below the given path, so its values are under P\Settings
    // and not under P.
    ASSERT_EQ(0u, reg.Reg_OpenKey(&k, HKEY_LOCAL_MACHINE, L"SOFTWARE\\P\\Settings", KEY_READ));
    const wchar_t* names[] = {L"B", L"a"};
    const wchar_t* texts[] = {L"2", L"x"};
    for (std::uint32_t i = 0; i < 2; ++i) {
        wchar_t name[16];
        // The name length and data size are both input and output of RegEnumValue: capacity going
        // in, actual length coming out. They are therefore set anew in each round.
        std::uint32_t n = 16, type = 0, size = 64;
        char data[64];
        ASSERT_EQ(0u, RegEnumValue(k, i, name, &n, &type, data, &size));
        EXPECT_EQ(std::wstring(names[i]), std::wstring(name, n));
        EXPECT_EQ(REG_SZ, type);
        // Compares the raw bytes, so the terminating NUL is checked as well, and the integer 2 is
        // seen to be stored as the text "2".
        EXPECT_EQ(regStringData(texts[i]), std::string(data, size));
    }
    RegCloseKey(k);
    EXPECT_EQ(0u, reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\P\\Settings\\Inner", KEY_READ));

    // Without a sub-key path the tree goes directly below the hive; on a set machine, there.
    RegistryAccess node1;
    node1.Reg_SetMachine(L"NODE1", nullptr);
    ASSERT_EQ(0u, node1.Reg_WriteKeyTreeAt(HKEY_LOCAL_MACHINE, nullptr, settings.key, kAll));
    EXPECT_EQ(0u, node1.Reg_KeyExists(HKEY_LOCAL_MACHINE, L"Settings\\Inner", KEY_READ));
    // The local registry has no Settings key directly below the hive, so the tree went to NODE1
    // alone.
    EXPECT_EQ(0xC0060004u, reg.Reg_KeyExists(HKEY_LOCAL_MACHINE, L"Settings", KEY_READ));
}

// Compares name, properties and children in order, then descends. A failed ASSERT leaves only the
// current call, so a difference in one branch does not stop the comparison of the others.
void expectSameTree(const DbKey* want, const DbKey* got) {
    ASSERT_TRUE(got);
    EXPECT_EQ(want->getName(), got->getName());
    EXPECT_EQ(want->properties(), got->properties()) << toUtf8(want->getName());
    auto wc = want->getChildren(), gc = got->getChildren();
    // Has to stop the call on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(wc.size(), gc.size()) << toUtf8(want->getName());
    for (std::size_t i = 0; i < wc.size(); ++i) expectSameTree(wc[i], gc[i]);
}

TEST_F(RegistryAccessTest, RegistrySubTreeToKeyTree) {
    Freed tree{createDbKey(L"Disks")};
    tree.key->setStringProperty(L"Path", L"C:\\x");
    (void)tree.key->addKey(L"zeta\\Deep")->setStringProperty(L"v", L"1");
    (void)tree.key->addKey(L"Alpha")->setStringProperty(L"v", L"2");
    RegistryAccess reg;
    ASSERT_EQ(0u, reg.Reg_WriteKeyTreeAt(HKEY_LOCAL_MACHINE, L"SOFTWARE", tree.key, kAll));

    // Types the key tree does not take, and values too large for its buffers, stay behind.
    const wchar_t* at = L"SOFTWARE\\Disks";
    // The explicit length of 4 is needed, since the bytes contain zeros that would otherwise end
    // the string early.
    std::string dword5("\x05\0\0\0", 4), dwordMax("\xff\xff\xff\xff", 4);
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, L"Count", REG_DWORD, dword5));
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, L"Max", REG_DWORD, dwordMax));
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, L"Blob", REG_BINARY, "\x01\x02"));
    // The length 4 keeps both embedded NULs as part of the text.
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, L"Multi", REG_MULTI_SZ,
                           regStringData(std::wstring(L"a\0b\0", 4))));
    ASSERT_EQ(0u,
              rawValue(HKEY_LOCAL_MACHINE, at, L"Expand", REG_EXPAND_SZ, regStringData(L"%TEMP%")));
    // A null name addresses the key's default value. It is missing from the expected tree below,
    // so the conversion must leave it out.
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, nullptr, REG_SZ, regStringData(L"default")));
    std::wstring fits(1023, L'f'), tooBig(1024, L't');  // 2048 and 2050 bytes with the NUL
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, L"Fits", REG_SZ, regStringData(fits)));
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, L"TooBig", REG_SZ, regStringData(tooBig)));
    // Here the name, at 2048 characters, is what is too long; the data itself is short.
    ASSERT_EQ(0u, rawValue(HKEY_LOCAL_MACHINE, at, std::wstring(2048, L'n').c_str(), REG_SZ,
                           regStringData(L"x")));

    HKEY k = nullptr;
    ASSERT_EQ(0u, reg.Reg_OpenKey(&k, HKEY_LOCAL_MACHINE, at, KEY_READ));
    Freed got{KeyConverter::convertRegistryToDbKey(k, L"Disks", KEY_READ)};
    // The converted tree is compared after the handle is closed, so it must not depend on k.
    RegCloseKey(k);

    // Leaves out Blob, Multi, Expand, the default value, TooBig and the value with the long name.
    // Any of them turning up in the result makes the property comparison fail.
    Freed want{createDbKey(L"Disks")};
    want.key->setStringProperty(L"Path", L"C:\\x");
    want.key->setIntProperty(L"Count", 5);
    want.key->setIntProperty(L"Max", -1);  // the DWORD's bits, read back as a 32-bit integer
    want.key->setStringProperty(L"Fits", fits);
    // Sub-keys come in registry order (alphabetical), not in the order they were written.
    (void)want.key->addKey(L"Alpha")->setStringProperty(L"v", L"2");
    (void)want.key->addKey(L"zeta\\Deep")->setStringProperty(L"v", L"1");
    expectSameTree(want.key, got.key);
    int count = 0;
    ASSERT_EQ(0u, got.key->getIntProperty(L"Count", count));
    EXPECT_EQ(5, count);
}

TEST_F(RegistryAccessTest, SecurityRecordOfCreatedKeys) {
    RegistryAccess reg;
    SecurityAttributes sa;
    EXPECT_EQ(0u, reg.createDaclSecurityDescriptor(&sa));
    EXPECT_EQ(12u, sa.length);
    EXPECT_FALSE(sa.inheritHandle);
    ASSERT_EQ(3u, sa.dacl.size());
    EXPECT_EQ(L"S-1-1-0", sa.dacl[0].trustee);
    EXPECT_EQ(REGSAM(KEY_READ), sa.dacl[0].rights);
    EXPECT_EQ(L"S-1-5-32-544", sa.dacl[1].trustee);
    EXPECT_EQ(L"S-1-5-18", sa.dacl[2].trustee);
    // The code under test never sets the inheritance, so this checks the default that each entry
    // brings with it.
    for (const auto& e : sa.dacl)
        EXPECT_EQ(std::uint32_t(SUB_CONTAINERS_AND_OBJECTS_INHERIT), e.inheritance);
}

}  // namespace
