// Where a solution's records live on a node: each kind of record for a plain solution (Type 1)
// and an add-on (Type 6), and the look-ups over a node's Mirel key with records in the new and
// the old places.
#include "repository/solution_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/text.h"

namespace {

using DbKeyPtr = std::unique_ptr<DbKey>;

TEST(SolutionRecords, PathsOfEachKindOfRecord) {
    struct Row {
        const char* label;
        std::wstring got, want;
    } rows[] = {
        {"record, plain", records::solutionRecord(L"{G}", 1, L"s.plain"),
         L"{G}\\Solutions\\s.plain"},
        {"record, add-on", records::solutionRecord(L"{G}", 6, L"s.addon"),
         L"{G}\\AddOns\\Solutions\\s.addon"},
        {"record, a type without a folder of its own", records::solutionRecord(L"{G}", 2, L"x"),
         L"{G}\\Solutions\\x"},
        {"dependents, plain parent", records::dependentsList(L"{G}", 1, L"p"),
         L"{G}\\Solutions\\p\\DependentSolutions"},
        {"dependents, add-on parent", records::dependentsList(L"{G}", 6, L"p"),
         L"{G}\\AddOns\\Solutions\\p\\DependentSolutions"},
        {"dependents, old place of an add-on's", records::oldDependentsList(L"{G}", 6, L"p"),
         L"{G}\\AddOns\\Solutions\\p\\DependentSolutions"},
        {"dependents, no old place for a plain dependent",
         records::oldDependentsList(L"{G}", 1, L"p"), L""},
        {"options, written", records::optionsFolder(L"{G}"), L"{G}\\SolutionOptions"},
        {"cache, plain", records::cacheFolder(L"C:\\Apps\\", L"{G}", 1, L"5.1"),
         L"C:\\Apps\\Calvory Shared\\Mirel\\{G}\\{5.1}"},
        {"cache, add-on", records::cacheFolder(L"C:\\Apps", L"{G}", 6, L"5.1"),
         L"C:\\Apps\\Calvory Shared\\Mirel\\{G}\\AddOns\\{5.1}"},
        {"cache, no install folder", records::cacheFolder(L"\\", L"{G}", 1, L"5.1"), L""},
        {"install folder of a cache",
         records::installFolderOfCache(
             L"C:\\Program Files\\Calvory\\calvory shared\\Mirel\\{G}\\{5.1}"),
         L"C:\\Program Files\\Calvory"},
        {"install folder of no cache", records::installFolderOfCache(L"C:\\Apps\\{5.1}"), L""},
        {"on the node", records::onNode(L"{G}\\Solutions"),
         L"HKEY_LOCAL_MACHINE\\Software\\Calvory\\Mirel\\{G}\\Solutions"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.label;
    EXPECT_EQ(records::optionFolders(L"{G}", 1),
              std::vector<std::wstring>{L"{G}\\SolutionOptions"});
    EXPECT_EQ(
        records::optionFolders(L"{G}", 6),
        (std::vector<std::wstring>{L"{G}\\SolutionOptions", L"{G}\\AddOns\\SolutionOptions"}));
}

// A node's Mirel key: HA (plain) with the add-on listed in its record, a second parent whose list
// is still in the old place below AddOns, and the add-on's own record below AddOns.
constexpr const wchar_t* kMirel =
    LR"(<_Mirel_><_G_>
  <_Solutions_>
    <_ha_ _Guid_="{HA}"><_DependentSolutions_><_mail_></_mail_></_DependentSolutions_></_ha_>
    <_vod_ _Guid_="{VOD}"></_vod_>
  </_Solutions_>
  <_AddOns_><_Solutions_>
    <_mail_ _Guid_="{MAIL}"></_mail_>
    <_vod_><_DependentSolutions_><_db_></_db_><_mail_></_mail_></_DependentSolutions_></_vod_>
    <_ha_><_DependentSolutions_><_mail_></_mail_></_DependentSolutions_></_ha_>
  </_Solutions_></_AddOns_>
</_G_></_Mirel_>)";

TEST(SolutionRecords, RecordsAndDependentsFoundInNewAndOldPlaces) {
    DbKeyPtr mirel(KeyConverter().convertXMLToDbKey(kMirel));
    ASSERT_TRUE(mirel);
    auto guidOf = [&](int type, const wchar_t* id) {
        const DbKey* k = records::findRecord(mirel.get(), L"G", type, id);
        std::wstring guid = L"<none>";
        if (k) k->getStringProperty(L"Guid", guid);
        return guid;
    };
    EXPECT_EQ(guidOf(6, L"mail"), L"{MAIL}");
    EXPECT_EQ(guidOf(1, L"ha"), L"{HA}");
    // An add-on's look-up still answers from the plain folder, where older plans wrote.
    EXPECT_EQ(guidOf(6, L"vod"), L"{VOD}");
    // An old-place list is no record of its parent.
    EXPECT_EQ(guidOf(6, L"ha"), L"{HA}");
    EXPECT_EQ(guidOf(1, L"db"), L"<none>");
    EXPECT_EQ(records::findRecord(mirel.get(), L"Other", 1, L"ha"), nullptr);

    EXPECT_EQ(records::dependentsOf(mirel.get(), L"G", 1, L"ha"),
              std::vector<std::wstring>{L"mail"});
    EXPECT_EQ(records::dependentsOf(mirel.get(), L"G", 1, L"vod"),
              (std::vector<std::wstring>{L"db", L"mail"}));
    EXPECT_TRUE(records::dependentsOf(mirel.get(), L"G", 6, L"mail").empty());
    EXPECT_TRUE(records::dependentsOf(nullptr, L"G", 1, L"ha").empty());
}

// One rule for the code of a component's record, whatever reads it: the record's Guid when it is a
// product code, the component's own when it names none, unreadable otherwise; the package is on
// the node only when the product the code names has its uninstall entry there.
TEST(SolutionRecords, AComponentRecordStandsForTheProductItsCodeNames) {
    const std::wstring own = L"{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
    const std::wstring other = L"{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}";
    DbKeyPtr uninstall(KeyConverter().convertXMLToDbKey(
        L"<_Uninstall_><_{0fad8fc4-a8be-4a2f-8547-199df40b3e94}_>"
        L"</_{0fad8fc4-a8be-4a2f-8547-199df40b3e94}_></_Uninstall_>"));
    ASSERT_TRUE(uninstall);
    struct Row {
        const char* label;
        const wchar_t* guid;  // the record's Guid, null: none
        std::optional<std::wstring> code;
        bool onNode;
        std::wstring actedOn;  // codeOnNode
        bool package;          // packageOnNode
    } rows[] = {
        {"no Guid: the component's own", nullptr, own, true, own, true},
        {"an empty Guid: the component's own", L"", own, true, own, true},
        {"its own code, in lower case", L"{0fad8fc4-a8be-4a2f-8547-199df40b3e94}",
         L"{0fad8fc4-a8be-4a2f-8547-199df40b3e94}", true, L"{0fad8fc4-a8be-4a2f-8547-199df40b3e94}",
         true},
        // Another product, which the node lacks, is no sign of this one; nor is it a sign that
        // the component's own package, which the node has, is gone (an add-on's agent skipped
        // as lacking its cluster server, the add-on recorded complete without it).
        {"another product's code", other.c_str(), other, false, own, true},
        {"a number (a DWORD as the tree holds it)", L"1", std::nullopt, false, own, true},
        {"a text that is no code", L"not a code", std::nullopt, false, own, true},
        {"braces around no GUID", L"{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E9}", std::nullopt, false,
         own, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        DbKey record(L"zelt.comp.vm.x64");
        (void)record.addKey(L"zelt.soln.vod.server");
        if (r.guid) record.setStringProperty(L"Guid", r.guid);
        EXPECT_EQ(records::componentCode(&record, own), r.code);
        EXPECT_EQ(records::componentOnNode(record, uninstall.get(), own), r.onNode);
        EXPECT_EQ(records::codeOnNode(&record, uninstall.get(), own), r.actedOn);
        EXPECT_EQ(records::packageOnNode(record, uninstall.get(), own), r.package);
        // Without the own product on the node, only a record naming it would count, and none
        // of these does.
        EXPECT_FALSE(records::packageOnNode(record, nullptr, own));
    }
    // No record at all: the component's own; a record that lists no solution is none.
    EXPECT_EQ(records::componentCode(nullptr, own), own);
    EXPECT_FALSE(records::componentOnNode(DbKey(L"bare"), uninstall.get(), own));
    EXPECT_FALSE(records::packageOnNode(DbKey(L"bare"), uninstall.get(), own));
    // A patch names the patch, which has no entry: it counts while a solution is listed.
    DbKey patch(L"zelt.comp.vmfix.x64");
    (void)patch.addKey(L"zelt.soln.vod.server");
    patch.setStringProperty(L"PackageType", L"3");
    patch.setStringProperty(L"Guid", L"{538F3B7E-1D33-47C6-9527-521C18E7D6C4}");
    EXPECT_TRUE(records::componentOnNode(patch, uninstall.get(), L""));

    // Every unreadable record is named, in the plain folder and below a type folder.
    DbKeyPtr mirel(KeyConverter().convertXMLToDbKey(
        L"<_Mirel_><_Components_><_vm_ _Guid_=\"1\"></_vm_><_ok_ _Guid_=\"\"></_ok_>"
        L"</_Components_><_AddOns_><_Components_><_agent_ _Guid_=\"x\"></_agent_>"
        L"</_Components_></_AddOns_></_Mirel_>"));
    ASSERT_TRUE(mirel);
    EXPECT_EQ(records::unreadableCodes(mirel.get()),
              (std::vector<std::wstring>{L"Components\\vm (Guid \"1\")",
                                         L"AddOns\\Components\\agent (Guid \"x\")"}));
}

// A record whose values are gone and whose sub-keys stayed is an emptied record; a key with
// values, a bare key and an old-place dependents' list are not.
TEST(SolutionRecords, EmptiedRecords) {
    DbKeyPtr mirel(KeyConverter().convertXMLToDbKey(
        L"<_Mirel_><_G_><_Solutions_>"
        L"<_emptied_><_Components_><_c_></_c_></_Components_><_OS_></_OS_></_emptied_>"
        L"<_whole_ _Guid_=\"{W}\"><_Components_></_Components_></_whole_>"
        L"<_bare_></_bare_>"
        L"</_Solutions_><_AddOns_><_Solutions_>"
        L"<_addon_><_Components_><_c_></_c_></_Components_></_addon_>"
        L"<_list_><_DependentSolutions_><_d_></_d_></_DependentSolutions_></_list_>"
        L"</_Solutions_></_AddOns_></_G_></_Mirel_>"));
    ASSERT_TRUE(mirel);
    EXPECT_TRUE(records::findEmptiedRecord(mirel.get(), L"G", 1, L"emptied"));
    EXPECT_TRUE(records::findEmptiedRecord(mirel.get(), L"G", 6, L"addon"));
    for (const wchar_t* id : {L"whole", L"bare", L"list", L"none"})
        EXPECT_FALSE(records::findEmptiedRecord(mirel.get(), L"G", 6, id)) << plat::toUtf8(id);
}

}  // namespace
