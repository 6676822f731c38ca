/*
 * Checks the cluster accessors against small key trees in memory, some written through a view and
 * one made from a platform description. sampleCluster builds a fresh tree for each test that calls
 * it, so a test may change its tree freely. Several lookups use another letter case than the
 * stored names, which pins down that key names are found ignoring case. The last test also sends
 * its tree through XML and reads the result with a view over a plain key.
 */
#include "repository/cluster_dr.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/keyconverter.h"
#include "platform/cluster/cluster_description.h"

namespace {

// A plain key (the checks read whatever class the host made) with two groups: APPGRP has three
// resources, DBGRP none; attributes in both value forms.
DbKeyPtr sampleCluster() {
    DbKeyPtr c(new DbKey(L"CLUSA"));
    auto v = asClusterDR(c.get());
    v.setName(L"CLUSA");
    v.setSystems({L"CLUS1", L"CLUS2"});
    v.addGroup(L"APPGRP");
    v.addGroup(L"DBGRP");
    v.addResource(L"APPGRP", L"ip");
    v.addResource(L"APPGRP", L"disk");
    v.addResource(L"APPGRP", L"both");
    v.getResource(L"APPGRP", L"ip")
        ->addKey(L"Attributes\\Type")
        ->setStringProperty(L"Value", L"IP");
    v.getResource(L"APPGRP", L"disk")
        ->addKey(L"Attributes\\Type")
        ->setStringProperty(L"Value", L"DiskGroup");
    // The form with one child per value, and no Value on the Type key itself. "ip" and "Ip" differ
    // only in case, so a search for IP matches this resource twice.
    DbKey* both = v.getResource(L"APPGRP", L"both")->addKey(L"Attributes\\Type");
    both->addKey(L"1")->setStringProperty(L"Value", L"ip");
    both->addKey(L"2")->setStringProperty(L"Value", L"Ip");
    // Each entry has just one property, so hasMultiEntryClusterList starts out false for DBGRP.
    DbKey* list = v.getGroup(L"DBGRP")->addKey(L"Attributes\\ClusterList");
    list->addKey(L"e1")->setStringProperty(L"CLUS1", L"0");
    list->addKey(L"e2")->setStringProperty(L"CLUS2", L"1");
    return c;
}

TEST(ClusterDR, PropertiesSystemsAndPrimaryOnAPlainKey) {
    DbKeyPtr c = sampleCluster();
    auto v = asClusterDR(c.get());
    EXPECT_EQ(v.getName(), L"CLUSA");
    EXPECT_EQ(v.getPassword(), L"");
    EXPECT_EQ(v.getSystems(), (std::vector<std::wstring>{L"CLUS1", L"CLUS2"}));
    // Compares pointers: the lower-case name must lead to the very key stored as CLUS2.
    EXPECT_EQ(v.getSystem(L"clus2"), c->getKey(L"Systems\\CLUS2"));
    EXPECT_EQ(v.getSystem(L"CLUS3"), nullptr);

    // Primary means exactly 1, not just any non-zero number, so 2 has to give false.
    struct Row {
        const wchar_t* value;  // null: no IsPrimary
        bool primary;
    } rows[] = {{nullptr, false}, {L"2", false}, {L"1", true}, {L"0", false}, {L"x", false}};
    for (const auto& r : rows) {
        // Clears what the row before has stored; otherwise a null row could not stand for a
        // missing property.
        c->removeProperty(L"IsPrimary");
        if (r.value) c->setStringProperty(L"IsPrimary", r.value);
        EXPECT_EQ(v.isPrimary(), r.primary) << (r.value ? r.value : L"missing");
    }
}

TEST(ClusterDR, TypedKeyCopiesAndCloneKeepTheLayout) {
    DbKeyPtr src = sampleCluster();
    // Built from a plain key, the copy must hold the same groups and carry the KeyType of its own
    // class.
    ClusterDR copy(static_cast<const DbKey&>(*src));
    int type = 0;
    copy.getIntProperty(L"KeyType", type);
    EXPECT_EQ(type, 17);
    EXPECT_EQ(copy.getGroups(), (std::vector<std::wstring>{L"APPGRP", L"DBGRP"}));
    std::unique_ptr<DbKey> cloned(copy.clone());
    // clone hands back a DbKey pointer, so the cast is what shows that the object kept its class
    // and not only its content.
    ASSERT_NE(dynamic_cast<ClusterDR*>(cloned.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ClusterDR*>(cloned.get())->getResources(L"appgrp").size(), 3u);

    ClusterDR fresh(std::wstring_view(L"X"));
    EXPECT_TRUE(fresh.getGroups().empty());
    EXPECT_TRUE(fresh.getResourceTypes().empty());
    EXPECT_TRUE(fresh.getResources(L"APPGRP").empty());
    fresh.addResourceType(L"Oracle");
    EXPECT_NE(fresh.getResourceType(L"ORACLE"), nullptr);
    // Adding subgroups to an unknown group must not bring that group into being.
    fresh.addSubGroups(L"missing", {L"a"});
    EXPECT_EQ(fresh.getGroup(L"missing"), nullptr);
}

TEST(ClusterDR, AttributeValuesTakeTheOwnValueFirst) {
    DbKey obj(L"obj");
    DbKey* attr = obj.addKey(L"Attributes\\Mode");
    attr->addKey(L"1")->setStringProperty(L"Value", L"B");
    attr->addKey(L"2");  // no Value: adds nothing
    attr->addKey(L"3")->setStringProperty(L"Value", L"C");
    // The entry already in the list shows that values are appended and do not replace what was
    // there.
    std::vector<std::wstring> out{L"before"};
    attr->setStringProperty(L"Value", L"A");
    EXPECT_EQ(ClusterDR::getAttributeValues(&obj, L"mode", out), 0);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"before", L"A"}));
    out.clear();
    // An empty Value counts like a missing one, so the lookup goes on to the children: 1 gives B,
    // 2 is passed over and 3 gives C.
    attr->setStringProperty(L"Value", L"");
    EXPECT_EQ(ClusterDR::getAttributeValues(&obj, L"Mode", out), 0);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"B", L"C"}));
    EXPECT_EQ(ClusterDR::getAttributeValues(&obj, L"Other", out), 9);
    // The failed lookup left the list alone; B and C are still in it.
    EXPECT_EQ(out.size(), 2u);
}

TEST(ClusterDR, ResourcesByAttributeAndClusterList) {
    DbKeyPtr c = sampleCluster();
    auto v = asClusterDR(c.get());
    std::vector<DbKey*> out;
    EXPECT_EQ(v.getResourcesByAttribute(L"APPGRP", L"Type", L"diskgroup", out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getName(), L"disk");
    out.clear();
    // Two matching values of one resource give it twice.
    EXPECT_EQ(v.getResourcesByAttribute(L"APPGRP", L"Type", L"IP", out), 0);
    // One find comes from the resource ip and two from both, while disk has another type. Finds
    // follow the order of the resources, so the last two are the same key.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], out[2]);
    out.clear();
    EXPECT_EQ(v.getResourcesByAttribute(L"APPGRP", L"Type", L"NIC", out), 10);
    EXPECT_EQ(v.getResourcesByAttribute(L"DBGRP", L"Type", L"IP", out), 10);
    // The cluster key plays an earlier find. The result depends on whether the list is empty at
    // the end, so it is 0 although DBGRP has no resources.
    out.push_back(c.get());
    EXPECT_EQ(v.getResourcesByAttribute(L"DBGRP", L"Type", L"IP", out), 0) << "earlier entries";

    // Three different reasons for false: DBGRP has only one-property entries, APPGRP has no
    // ClusterList and NOGRP does not exist.
    EXPECT_FALSE(v.hasMultiEntryClusterList(L"DBGRP"));
    EXPECT_FALSE(v.hasMultiEntryClusterList(L"APPGRP"));
    EXPECT_FALSE(v.hasMultiEntryClusterList(L"NOGRP"));
    // Gives e2 a second property beside CLUS2; one such entry is enough to turn the answer.
    c->getKey(L"RuloGroups\\DBGRP\\Attributes\\ClusterList\\e2")
        ->setStringProperty(L"Priority", L"1");
    EXPECT_TRUE(v.hasMultiEntryClusterList(L"dbgrp"));
}

// The key a description of the platform makes reads back through the accessors the checks use.
TEST(ClusterDR, MadeFromAClusterDescription) {
    plat::ClusterDescription d;
    d.name = L"CLUSB";
    d.systems = {L"CLUS3", L"CLUS4"};
    d.attributes = {{L"SecureClus", L"1", {}}};
    // The attributes cover three shapes: a plain value (AutoFailOver), entries with differing
    // numbers of properties (ClusterList) and entries that each hold a Value (SystemList). EMPTY
    // has neither attributes nor resources.
    d.groups = {
        {L"PRD_ASCS",
         {{L"AutoFailOver", L"0", {}},
          {L"ClusterList",
           L"",
           {{L"CLUSA", {{L"Priority", L"0"}, {L"Site", L"Main"}}},
            {L"CLUSB", {{L"Priority", L"1"}}}}},
          {L"SystemList", L"", {{L"1", {{L"Value", L"CLUS3"}}}, {L"2", {{L"Value", L"CLUS4"}}}}}},
         {{L"enq", {{L"Type", L"ZERUR04", {}}, {L"SAPSID", L"PRD", {}}}}}},
        {L"EMPTY", {}, {}}};
    d.resourceTypes = {{L"ZERUR04", {{L"MonitorInterval", L"60", {}}}}, {L"IP", {}}};

    std::unique_ptr<ClusterDR> c(makeClusterDR(d, true));
    EXPECT_EQ(c->getName(), L"CLUSB");
    EXPECT_TRUE(c->isPrimary());
    EXPECT_FALSE(std::unique_ptr<ClusterDR>(makeClusterDR(d, false))->isPrimary());
    EXPECT_EQ(c->getPassword(), L"");
    // getPassword gives an empty text for a missing property too, so hasProperty is needed to show
    // that the builder stored no user name at all.
    EXPECT_FALSE(c->hasProperty(L"UserName"));
    EXPECT_EQ(c->getSystems(), (std::vector<std::wstring>{L"CLUS3", L"CLUS4"}));
    EXPECT_NE(c->getKey(L"Attributes\\SecureClus"), nullptr);
    EXPECT_EQ(c->getGroups(), (std::vector<std::wstring>{L"PRD_ASCS", L"EMPTY"}));
    const DbKey* group = c->getGroup(L"prd_ascs");
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(c->hasMultiEntryClusterList(L"PRD_ASCS"));
    std::vector<std::wstring> values;
    EXPECT_EQ(ClusterDR::getAttributeValues(group, L"AutoFailOver", values), 0);
    EXPECT_EQ(ClusterDR::getAttributeValues(group, L"SystemList", values), 0);
    // Both calls filled the same list: first the plain 0, then the Value of each SystemList entry
    // in order.
    EXPECT_EQ(values, (std::vector<std::wstring>{L"0", L"CLUS3", L"CLUS4"}));
    const DbKey* list = group->getKey(L"Attributes\\ClusterList");
    ASSERT_NE(list, nullptr);
    // An attribute with entries gets no Value property, not even an empty one.
    EXPECT_FALSE(list->hasProperty(L"Value"));
    ASSERT_EQ(list->childCount(), 2u);
    // The entry CLUSA holds Priority and Site, which is what made hasMultiEntryClusterList true
    // above.
    EXPECT_EQ(list->children()[0]->getPropertyNames().size(), 2u);
    std::vector<DbKey*> found;
    // No RuloResources key was made for EMPTY, and that gives the same code as a search without a
    // match.
    EXPECT_EQ(c->getResourcesByAttribute(L"EMPTY", L"Type", L"zerur04", found), 10);
    EXPECT_EQ(c->getResourceTypes(), (std::vector<std::wstring>{L"ZERUR04", L"IP"}));
    EXPECT_NE(c->getResourceType(L"ZERUR04")->getKey(L"Attributes\\MonitorInterval"), nullptr);
    // Written and read back as a plain key, it answers the same.
    DbKeyPtr plain(KeyConverter().convertXMLToDbKey(KeyConverter().convertDbKeyToXML(c.get())));
    ASSERT_TRUE(plain);
    auto v = asClusterDR(plain.get());
    EXPECT_TRUE(v.isPrimary());
    EXPECT_NE(v.getResource(L"PRD_ASCS", L"enq"), nullptr);
    EXPECT_NE(v.getSystem(L"clus4"), nullptr);
}

}  // namespace
