// The plan's registry operations on the node's own registry.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_testing.h"
#include "engine/zr_node.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/registry_access.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace {

const wchar_t* const kBase = L"SOFTWARE\\Calvory\\Mirel\\Components";

class NodeRegistry : public enginetest::DomainFixture {
protected:
    void SetUp() override {
        DomainFixture::SetUp();
        sim_.node(L"N1")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\Old", L"Kept", L"no")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\Old\\Sub", L"X", L"1")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\Mod", L"Other", L"stays")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\Tree\\Leaf", L"X", L"1")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\Empty\\Gone", L"X", L"1");
        sim_.currentNode(L"N1");
        node_ = std::make_unique<zrNode>();
    }
    void TearDown() override {
        node_.reset();
        delete MirelDb;
        MirelDb = nullptr;
    }

    // A section key from key-tree text: <_S_><_RegEntries_>...</_RegEntries_></_S_>.
    DbKeyPtr section(const std::wstring& entries) {
        return DbKeyPtr(KeyConverter().convertXMLToDbKey(L"<_S_><_RegEntries_>" + entries +
                                                         L"</_RegEntries_></_S_>"));
    }
    // An entry; entries are named apart (keys of one name merge).
    static std::wstring entry(const std::wstring& location, int operation,
                              const std::wstring& children, int flags = 0) {
        static int count = 0;
        const std::wstring name = L"E" + std::to_wstring(++count);
        return L"<_" + name + L"_ _Flags_=\"" + std::to_wstring(flags) + L"\" _Location_=\"" +
               location + L"\" _Operation_=\"" + std::to_wstring(operation) + L"\">" + children +
               L"</_" + name + L"_>";
    }
    int run(const std::wstring& entries) {
        DbKeyPtr s = section(entries);
        return node_->PerformRegistryOperations(zrNode::kSectionComponent, s.get());
    }
    // A value below the base key ("" when missing).
    std::wstring value(const std::wstring& key, const wchar_t* name) {
        plat::HKEY h = nullptr;
        std::wstring path = std::wstring(kBase) + L"\\" + key;
        if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ, &h))
            return L"";
        wchar_t buf[128] = {};
        std::uint32_t type = 0, size = sizeof buf;
        std::wstring out;
        if (plat::RegQueryValueEx(h, name, &type, buf, &size) == 0)
            out = plat::regDataText(std::string_view(reinterpret_cast<const char*>(buf), size));
        plat::RegCloseKey(h);
        return out;
    }
    bool exists(const std::wstring& key) {
        plat::HKEY h = nullptr;
        std::wstring path = std::wstring(kBase) + L"\\" + key;
        if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ, &h))
            return false;
        plat::RegCloseKey(h);
        return true;
    }

    std::unique_ptr<zrNode> node_;
};

const std::wstring kHklm = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\Components";

}  // namespace

TEST_F(NodeRegistry, AddReplacesModifyMergesDeleteGoesOn) {
    EXPECT_EQ(run(entry(kHklm, 1, L"<_Old_ _New_=\"yes\"><_Kid_ _K_=\"1\"></_Kid_></_Old_>") +
                  entry(kHklm, 3, L"<_Mod_ _Added_=\"1\"></_Mod_>") +
                  // Flag 1 deletes only an empty key: this one has a sub-key, the walk goes on.
                  entry(kHklm, 2, L"<_Tree_></_Tree_>", 1) +
                  entry(kHklm, 2, L"<_Empty_></_Empty_><_NoSuch_></_NoSuch_>", 2)),
              0);
    EXPECT_EQ(value(L"Old", L"New"), L"yes");
    EXPECT_EQ(value(L"Old", L"Kept"), L"");
    EXPECT_FALSE(exists(L"Old\\Sub"));
    EXPECT_EQ(value(L"Old\\Kid", L"K"), L"1");
    EXPECT_FALSE(exists(L"Old.mirel-new"));
    EXPECT_EQ(value(L"Mod", L"Added"), L"1");
    EXPECT_EQ(value(L"Mod", L"Other"), L"stays");
    EXPECT_TRUE(exists(L"Tree\\Leaf"));
    EXPECT_FALSE(exists(L"Empty"));
}

TEST_F(NodeRegistry, WhatIsWrittenAndWhatIsRefused) {
    struct Case {
        const char* what;
        std::wstring entries;
        int result;
    } cases[] = {
        // What the plan asks for cannot be done: the list fails, and with it the run.
        {"a root in lower case names no root",
         entry(L"hkey_local_machine\\SOFTWARE\\Calvory\\Mirel\\Components", 1,
               L"<_Lower_ _A_=\"1\"></_Lower_>"),
         11},
        {"an unknown root, for a delete too",
         entry(L"HKEY_NOWHERE\\SOFTWARE", 2, L"<_Old_></_Old_>"), 11},
        {"a key path that cannot be opened",
         entry(kHklm + L"\\Missing", 3, L"<_Deep_ _A_=\"1\"></_Deep_>"), 11},
        {"a missing parent ends the list",
         entry(kHklm + L"\\Missing", 1, L"<_Deep_ _A_=\"1\"></_Deep_>") +
             entry(kHklm, 3, L"<_After_ _A_=\"1\"></_After_>"),
         11},
        // A delete below a parent that is not there finds nothing to delete: its key is gone.
        {"a delete below a missing parent", entry(kHklm + L"\\Missing", 2, L"<_K_></_K_>"), 0},
        {"no location", entry(L"", 1, L"<_K_></_K_>"), 11},
        {"operation 4", entry(kHklm, 4, L"<_K_></_K_>"), 11},
        {"operation 0 with keys", entry(kHklm, 0, L"<_K_></_K_>"), 11},
        {"no keys", entry(kHklm, 0, L""), 11},
        {"no entries", L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.entries), c.result);
    }
    EXPECT_FALSE(exists(L"Lower"));
    EXPECT_FALSE(exists(L"Missing"));
    EXPECT_FALSE(exists(L"After"));
    EXPECT_TRUE(exists(L"Old\\Sub"));
    // A component's action without a list has nothing to do; a plan without the section is
    // malformed.
    DbKeyPtr bare(createDbKey(L"S"));
    EXPECT_EQ(node_->PerformRegistryOperations(zrNode::kSectionComponent, bare.get()), 0);
    MirelDb = new MirelRepository(L"MirelRepository");
    EXPECT_EQ(node_->PerformRegistryOperations(zrNode::kSectionPost, nullptr), 11);
    MirelDb->addKey(L"preAction\\RegEntries");
    EXPECT_EQ(node_->PerformRegistryOperations(zrNode::kSectionPre, nullptr), 0);
}

TEST_F(NodeRegistry, AFailedAddKeepsTheOldTreeAndIsReturned) {
    sim_.node(L"N1").fault("registry_write_denied");
    EXPECT_EQ(run(entry(kHklm, 1, L"<_Old_ _New_=\"yes\"></_Old_>") +
                  entry(kHklm, 3, L"<_Mod_ _Added_=\"1\"></_Mod_>")),
              int(RegistryAccess::kCreateFailed));
    EXPECT_EQ(value(L"Old", L"Kept"), L"no");
    EXPECT_TRUE(exists(L"Old\\Sub"));
    EXPECT_EQ(value(L"Mod", L"Added"), L"");
}

TEST_F(NodeRegistry, AnAddWhoseMoveIntoPlaceFailsKeepsTheOldTree) {
    // The new tree is staged, the old moved aside; then the staged one cannot be moved in.
    sim_.node(L"N1").fault("registry_rename_denied", "Old.mirel-new");
    EXPECT_EQ(run(entry(kHklm, 1, L"<_Old_ _New_=\"yes\"></_Old_>")), 5);
    EXPECT_EQ(value(L"Old", L"Kept"), L"no");
    EXPECT_EQ(value(L"Old\\Sub", L"X"), L"1");
    EXPECT_EQ(value(L"Old", L"New"), L"");
    EXPECT_FALSE(exists(L"Old.mirel-new"));
    EXPECT_FALSE(exists(L"Old.mirel-old"));
    sim_.node(L"N1").clearFault("registry_rename_denied");

    // An old tree left aside by an add cut short does not stop the next add.
    plat::HKEY base = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kBase, plat::KEY_ALL_ACCESS, &base), 0u);
    ASSERT_EQ(plat::RegRenameKey(base, L"Old", L"Old.mirel-old"), 0u);
    plat::RegCloseKey(base);
    EXPECT_EQ(run(entry(kHklm, 1, L"<_Old_ _Again_=\"1\"></_Old_>")), 0);
    EXPECT_EQ(value(L"Old", L"Again"), L"1");
    EXPECT_FALSE(exists(L"Old\\Sub"));
    EXPECT_FALSE(exists(L"Old.mirel-old"));
}

// A killed run's half-written keys are settled by the next run that writes below their location,
// whatever keys it writes: a staged copy goes; an aside copy goes back in place when its key is
// gone, else goes; a delete of the key removes both forms with it.
TEST_F(NodeRegistry, HalfWrittenKeysGoWithTheNextRunBelowTheirLocation) {
    auto make = [&](const std::wstring& key) {
        sim_.node(L"N1").regString(L"HKLM\\" + std::wstring(kBase) + L"\\" + key, L"X", L"1");
    };
    make(L"Mod.mirel-new");    // beside its key
    make(L"Lost.mirel-old");   // its key gone: the only copy
    make(L"Tree.mirel-old");   // beside its key
    make(L"Empty.mirel-new");  // the key the run deletes
    EXPECT_EQ(run(entry(kHklm, 3, L"<_Mod_ _Added_=\"1\"></_Mod_>") +
                  entry(kHklm, 2, L"<_Empty_></_Empty_>")),
              0);
    EXPECT_EQ(value(L"Mod", L"Added"), L"1");
    EXPECT_EQ(value(L"Lost", L"X"), L"1");
    EXPECT_TRUE(exists(L"Tree\\Leaf"));
    EXPECT_FALSE(exists(L"Empty"));
    for (const wchar_t* gone :
         {L"Mod.mirel-new", L"Lost.mirel-old", L"Tree.mirel-old", L"Empty.mirel-new"})
        EXPECT_FALSE(exists(gone)) << plat::toUtf8(gone);

    // The pre-action also settles the uninstall entries, which its plan need not write.
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    sim_.node(L"N1").regString(L"HKLM\\" + uninstall + L"\\{E}.mirel-new", L"X", L"1");
    MirelDb = new MirelRepository(L"MirelRepository");
    DbKeyPtr pre = section(entry(kHklm, 3, L"<_Mod_ _Again_=\"1\"></_Mod_>"));
    pre->setName(L"preAction");
    (void)MirelDb->addChild(pre.release());
    ASSERT_EQ(node_->PerformRegistryOperations(zrNode::kSectionPre, nullptr), 0);
    plat::HKEY h = nullptr;
    EXPECT_NE(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, (uninstall + L"\\{E}.mirel-new").c_str(),
                                 plat::KEY_READ, &h),
              0u);
    if (h) plat::RegCloseKey(h);
}

TEST_F(NodeRegistry, AFailedRunPutsBackWhatThePreActionChanged) {
    // The pre-action replaces an existing key and adds a new one; it modifies an existing key (a
    // value over an old one and a new value) and makes new keys below it, one of which a
    // component's package then records itself in.
    sim_.node(L"N1").regDword(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\Mod", L"Count", 7);
    MirelDb = new MirelRepository(L"MirelRepository");
    DbKeyPtr pre =
        section(entry(kHklm, 1, L"<_Old_ _New_=\"yes\"></_Old_><_Fresh_></_Fresh_>") +
                entry(kHklm, 3,
                      L"<_Mod_ _Other_=\"changed\" _Count_=\"1\" _Added_=\"1\">"
                      L"<_Record_ _Status_=\"InProgress\"><_OS_ _Name_=\"X\"></_OS_></_Record_>"
                      L"<_Used_ _Guid_=\"{G}\"></_Used_></_Mod_>"));
    pre->setName(L"preAction");
    (void)MirelDb->addChild(pre.release());
    ASSERT_EQ(node_->PerformRegistryOperations(zrNode::kSectionPre, nullptr), 0);
    ASSERT_EQ(run(entry(kHklm, 1, L"<_Component_></_Component_>") +
                  entry(std::wstring(kHklm) + L"\\Mod", 3,
                        L"<_Used_ _CommandLine_=\"x\"><_Solution_></_Solution_></_Used_>")),
              0);
    ASSERT_TRUE(exists(L"Fresh"));
    ASSERT_EQ(value(L"Mod\\Record", L"Status"), L"InProgress");

    EXPECT_EQ(node_->UndoPreActionRegistry(), 0);
    EXPECT_FALSE(exists(L"Fresh"));
    // The replaced key has its old tree back, the new value gone.
    EXPECT_EQ(value(L"Old", L"Kept"), L"no");
    EXPECT_EQ(value(L"Old\\Sub", L"X"), L"1");
    EXPECT_EQ(value(L"Old", L"New"), L"");
    // The modified key: old values back with their type, the new one gone.
    EXPECT_EQ(value(L"Mod", L"Other"), L"stays");
    EXPECT_EQ(value(L"Mod", L"Added"), L"");
    std::uint32_t type = 0, count = 0, size = sizeof count;
    plat::HKEY mod = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, (std::wstring(kBase) + L"\\Mod").c_str(),
                                 plat::KEY_READ, &mod),
              0u);
    EXPECT_EQ(plat::RegQueryValueEx(mod, L"Count", &type, &count, &size), 0u);
    plat::RegCloseKey(mod);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_EQ(count, 7u);
    // The record the pre-action made is gone; the key a package recorded itself in stays whole.
    EXPECT_FALSE(exists(L"Mod\\Record"));
    EXPECT_EQ(value(L"Mod\\Used", L"Guid"), L"{G}");
    EXPECT_TRUE(exists(L"Mod\\Used\\Solution"));
    EXPECT_TRUE(exists(L"Component"));
    // Put back once: a second call has nothing left to do.
    EXPECT_EQ(node_->UndoPreActionRegistry(), 0);
    EXPECT_EQ(value(L"Mod\\Used", L"Guid"), L"{G}");
}

TEST(ParseLocation, RootsMatchExactly) {
    struct Case {
        const wchar_t* location;
        plat::HKEY root;
        const wchar_t* path;
    } cases[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\X"},
        {L"HKEY_CURRENT_USER\\A", plat::HKEY_CURRENT_USER, L"A"},
        {L"HKEY_USERS\\A", plat::HKEY_USERS, L"A"},
        {L"HKEY_CLASSES_ROOT\\A", plat::HKEY_CLASSES_ROOT, L"A"},
        {L"HKEY_CURRENT_CONFIG\\A", plat::HKEY_CURRENT_CONFIG, L"A"},
        {L"HKLM\\A", nullptr, L"A"},
        {L"HKEY_LOCAL_MACHINE", nullptr, L"HKEY_LOCAL_MACHINE"},
    };
    for (const Case& c : cases) {
        plat::HKEY root = plat::HKEY_USERS;
        std::wstring path;
        EXPECT_EQ(zrNode::ParseLocationString(c.location, root, path), 0);
        EXPECT_EQ(root, c.root) << plat::toUtf8(c.location);
        EXPECT_EQ(path, c.path);
    }
}
