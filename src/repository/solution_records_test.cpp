// Where a solution's records live on a node: each kind of record for a plain solution (Type 1)
// and an add-on (Type 6), and the look-ups over a node's Mirel key with records in the new and
// the old places.
#include "repository/solution_records.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"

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

}  // namespace
