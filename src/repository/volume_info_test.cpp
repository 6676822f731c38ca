#include "repository/volume_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/keyconverter.h"

namespace {

using Names = std::vector<std::wstring>;

// What every getter answers, as one text, so two keys can be compared at once.
template <class V>
std::wstring answers(const V& v) {
    std::wstring out = v.getName() + L"|" + v.getID() + L"|" + std::to_wstring(v.getType()) + L"|" +
                       (v.isShared() ? L"shared" : L"not shared");
    for (const auto& d : v.getDisks()) out += L"|d:" + d;
    for (const auto& n : v.getVolumes()) out += L"|v:" + n;
    for (const DbKey* k : v.getDiskKeys()) out += L"|dk:" + k->getName();
    for (const DbKey* k : v.getVolumeKeys()) out += L"|vk:" + k->getName();
    return out;
}

TEST(VolumeInfo, SettersBuildTheListsByPositionAndGettersReadThem) {
    VolumeInfo g(std::wstring_view(L"ClusDG"));
    int type = 0;
    ASSERT_EQ(g.getIntProperty(L"KeyType", type), 0u);
    EXPECT_EQ(type, 18);
    // Without the lists the getters give empty lists; an empty list leaves an empty key.
    EXPECT_TRUE(g.getVolumes().empty());
    EXPECT_TRUE(g.getVolumeKeys().empty());
    EXPECT_EQ(g.setDisks({}), 0);
    ASSERT_NE(g.getKey(L"Disks"), nullptr);
    EXPECT_EQ(g.getKey(L"Disks")->childCount(), 0u);
    EXPECT_TRUE(g.getDisks().empty());

    EXPECT_EQ(g.setVolumes({L"a", L"b", L"c"}), 0);
    Names order;
    for (const DbKey* k : g.getVolumeKeys()) order.push_back(k->getName());
    EXPECT_EQ(order, (Names{L"Volume0", L"Volume1", L"Volume2"}));
    EXPECT_EQ(g.getVolumes(), (Names{L"a", L"b", L"c"}));
    // A second, shorter list renames the first keys and leaves the rest.
    g.setVolumes({L"x"});
    EXPECT_EQ(g.getVolumes(), (Names{L"x", L"b", L"c"}));

    // Keys added whole: their Name is read; a namesake merges, later properties win; a key
    // without Name gives an empty text.
    VolumeInfo h(std::wstring_view(L"H"));
    auto* v1 = new DbKey(L"vol1");
    v1->setStringProperty(L"Name", L"\\Device\\vol1");
    auto* v1again = new DbKey(L"VOL1");
    v1again->setStringProperty(L"Name", L"\\Device\\VOL1");
    auto* bare = new DbKey(L"bare");
    h.setVolumeKeys({v1, v1again, bare});
    EXPECT_EQ(h.getVolumes(), (Names{L"\\Device\\VOL1", L""}));
}

TEST(VolumeInfo, FlagsAndDefaults) {
    DbKey plain(L"g");
    auto v = asVolumeInfo(&plain);
    EXPECT_EQ(v.getName(), L"");
    EXPECT_EQ(v.getType(), 0);
    struct Row {
        const wchar_t* value;  // null: no IsShared
        bool shared;
    } rows[] = {{nullptr, false}, {L"1", true}, {L"0", false}, {L"2", false}, {L"x", false}};
    for (const auto& r : rows) {
        plain.removeProperty(L"IsShared");
        if (r.value) plain.setStringProperty(L"IsShared", r.value);
        EXPECT_EQ(v.isShared(), r.shared) << (r.value ? r.value : L"missing");
    }
    v.setShared(true);
    EXPECT_TRUE(v.isShared());
    v.setShared(false);
    EXPECT_FALSE(v.isShared());
}

TEST(VolumeInfo, AKeyReadFromItsTextAnswersAsTheConstructedOne) {
    VolumeInfo made(std::wstring_view(L"ClusDG"));
    made.setName(L"ClusDG");
    made.setID(L"1170254337.12.CLUS1");
    made.setType(3);
    made.setShared(true);
    made.setDisks({L"Harddisk1", L"Harddisk2"});
    auto* vol = new DbKey(L"vol1");
    vol->setStringProperty(L"Name", L"\\Device\\HarddiskDmVolumes\\ClusDG\\vol1");
    made.setVolumeKeys({vol});

    KeyConverter conv;
    DbKeyPtr read(conv.convertXMLToDbKey(conv.convertDbKeyToXML(&made)));
    ASSERT_TRUE(read);
    EXPECT_EQ(dynamic_cast<VolumeInfo*>(read.get()), nullptr);  // a plain key
    EXPECT_EQ(answers(asVolumeInfo(read.get())), answers(made));
    EXPECT_EQ(answers(made),
              L"ClusDG|1170254337.12.CLUS1|3|shared|d:Harddisk1|d:Harddisk2"
              L"|v:\\Device\\HarddiskDmVolumes\\ClusDG\\vol1|dk:Disk0|dk:Disk1|vk:vol1");

    // The typed copy and its clone keep the content and the class.
    VolumeInfo copy(static_cast<const DbKey&>(*read));
    std::unique_ptr<DbKey> cloned(copy.clone());
    ASSERT_NE(dynamic_cast<VolumeInfo*>(cloned.get()), nullptr);
    EXPECT_EQ(answers(*dynamic_cast<VolumeInfo*>(cloned.get())), answers(made));
}

}  // namespace
