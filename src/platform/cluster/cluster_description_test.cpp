// The description of a whole cluster from its file: attributes of the cluster and its groups
// (single values, lists, entries with several properties), resources and resource types.
#include "platform/cluster/cluster_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sim/builder.h"
#include "platform/sim/cluster.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// A small complete cluster to which the tests append sections. It ends inside [resource], so
// appended text must start with its own section header or its lines would belong to resource r.
const char* kHead =
    "[cluster]\n"
    "name = DR\n"
    "systems = N1, N2\n"
    "[group]\n"
    "name = G\n"
    "attr.AutoFailOver = 1\n"
    "[resource]\n"
    "name = r\n"
    "group = G\n"
    "type = ZERUR04\n"
    "attr.SAPSID = PRD\n";

class ClusterDescriptionTest : public ::testing::Test {
protected:
    void write(const std::string& text) {
        fs::create_directories(sim_.root() / "clusters");
        // Opening the stream truncates the file, so each call replaces the whole description. The
        // temporary stream closes at the end of the statement, which puts the text on disk before
        // the next load.
        std::ofstream(sim_.root() / "clusters" / "dr.conf") << text;
    }
    SimDomainBuilder sim_;
};

TEST_F(ClusterDescriptionTest, DescribesTheWholeCluster) {
    // The added sections cover each form once: a single value for the cluster, a keyed attribute
    // and a list for group G, a group with nothing in it, and resource types with and without
    // attributes.
    write(std::string(kHead) +
          "[attribute]\n"
          "name = SecureClus\n"
          "value = 1\n"
          "[attribute]\n"
          "name = ClusterList\n"
          "group = G\n"
          "entry.DR.Priority = 0\n"
          "entry.DR.Site = Main\n"
          "entry.DR.B.Priority = 1\n"
          "[attribute]\n"
          "name = SystemList\n"
          "group = G\n"
          "values = N1, N2\n"
          "[group]\n"
          "name = H\n"
          "[resourcetype]\n"
          "name = ZERUR04\n"
          "attr.ArgList = SAPSID\n"
          "[resourcetype]\n"
          "name = IP\n");
    ClusterDescription d;
    std::wstring error;
    // An assertion rather than an expectation, since the indexing further down needs a filled
    // description.
    ASSERT_EQ(describeCluster(L"DR", d, &error), 0u) << toUtf8(error);
    EXPECT_EQ(d.name, L"DR");
    EXPECT_EQ(d.systems, (std::vector<std::wstring>{L"N1", L"N2"}));
    // Only SecureClus has no group key; the two sections with "group = G" must not show up at
    // cluster level.
    ASSERT_EQ(d.attributes.size(), 1u);
    EXPECT_EQ(d.attributes[0].name, L"SecureClus");
    EXPECT_EQ(d.attributes[0].value, L"1");

    ASSERT_EQ(d.groups.size(), 2u);
    const ClusterGroupDescription& g = d.groups[0];
    EXPECT_EQ(g.name, L"G");
    // One attr. line from the group's section, then the two [attribute] sections in file order.
    ASSERT_EQ(g.attributes.size(), 3u);
    EXPECT_EQ(g.attributes[0].name, L"AutoFailOver");
    EXPECT_EQ(g.attributes[0].value, L"1");
    // Entries keep their order and their properties; an entry name may hold a dot.
    const ClusterAttribute& list = g.attributes[1];
    EXPECT_EQ(list.name, L"ClusterList");
    // An empty value tells a reader to look at the entries instead.
    EXPECT_EQ(list.value, L"");
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].name, L"DR");
    EXPECT_EQ(list.entries[0].properties, (std::vector<std::pair<std::wstring, std::wstring>>{
                                              {L"Priority", L"0"}, {L"Site", L"Main"}}));
    // Cutting at the first dot would give DR a property "B.Priority" and leave a single entry.
    EXPECT_EQ(list.entries[1].name, L"DR.B");
    const ClusterAttribute& systems = g.attributes[2];
    ASSERT_EQ(systems.entries.size(), 2u);
    // Index 1 is named "2" because list positions count from 1.
    EXPECT_EQ(systems.entries[1].name, L"2");
    EXPECT_EQ(systems.entries[1].properties[0].second, L"N2");

    ASSERT_EQ(g.resources.size(), 1u);
    // Type comes from the plain "type" line and SAPSID from its attr. line; the name and group
    // keys are not attributes.
    ASSERT_EQ(g.resources[0].attributes.size(), 2u);
    EXPECT_EQ(g.resources[0].attributes[0].name, L"Type");
    EXPECT_EQ(g.resources[0].attributes[0].value, L"ZERUR04");
    EXPECT_EQ(g.resources[0].attributes[1].name, L"SAPSID");
    // H follows G in the file, so this shows that nothing of G's is carried over to the next
    // group.
    EXPECT_TRUE(d.groups[1].attributes.empty());
    EXPECT_TRUE(d.groups[1].resources.empty());

    ASSERT_EQ(d.resourceTypes.size(), 2u);
    EXPECT_EQ(d.resourceTypes[0].name, L"ZERUR04");
    ASSERT_EQ(d.resourceTypes[0].attributes.size(), 1u);
    EXPECT_EQ(d.resourceTypes[0].attributes[0].value, L"SAPSID");
    EXPECT_TRUE(d.resourceTypes[1].attributes.empty());

    // The cluster API sees a group's [attribute] value as it sees its attr. lines.
    auto c = SimCluster::load("DR");
    ASSERT_TRUE(c);
    write(std::string(kHead) + "[attribute]\nname = Priority\ngroup = G\nvalue = 3\n");
    // Loaded again because the object from the first load was made from the earlier text.
    c = SimCluster::load("DR");
    ASSERT_TRUE(c);
    // The lookup finds "Priority" by a lower-case name. With value_or, a missing attribute fails
    // as a readable mismatch instead of an access to an empty optional.
    EXPECT_EQ(c->attribute(*c->group("G"), "priority").value_or("none"), "3");
    EXPECT_EQ(c->attribute(*c->group("G"), "AutoFailOver").value_or("none"), "1");
}

// Each case checks three things: the return code, the reason given, and that the output was
// cleared.
TEST_F(ClusterDescriptionTest, RefusesWhatItCannotDescribe) {
    struct Case {
        const char* label;
        std::string text;  // null: no file
        std::uint32_t rc;
        // Searched for as a part of the message, so a case may give just its beginning, as "value
        // and entries" does.
        const char* error;
    } cases[] = {
        {"no file", "", 2, "no cluster DR"},
        {"attribute without a name", "[attribute]\nvalue = 1\n", 13, "an [attribute] needs a name"},
        {"attribute of an unknown group", "[attribute]\nname = A\ngroup = X\nvalue = 1\n", 13,
         "attribute A: no group X"},
        {"two kinds of value", "[attribute]\nname = A\nvalue = 1\nvalues = 1, 2\n", 13,
         "attribute A needs one of value, values or entry lines"},
        {"value and entries", "[attribute]\nname = A\nvalue = 1\nentry.E.P = 2\n", 13,
         "attribute A needs one of"},
        {"entry without a property", "[attribute]\nname = A\nentry.E = 2\n", 13,
         "entry.E is not entry.<ENTRY>.<PROPERTY>"},
        {"resource type without a name", "[resourcetype]\nattr.A = 1\n", 13,
         "a [resourcetype] needs a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one folder, so the file of the case before must go, or "no file" would
        // depend on its place in the table. Removing a file that isn't there is no error.
        fs::remove(sim_.root() / "clusters" / "dr.conf");
        if (!c.text.empty()) write(kHead + c.text);
        ClusterDescription d;
        // Without this old name, the check for an empty name below would pass even if the call
        // never touched its output.
        d.name = L"stale";
        std::wstring error;
        EXPECT_EQ(describeCluster(L"DR", d, &error), c.rc);
        EXPECT_NE(toUtf8(error).find(c.error), std::string::npos) << toUtf8(error);
        EXPECT_EQ(d.name, L"");
    }
    // A name that is no cluster's name never leaves the clusters folder.
    ClusterDescription d;
    // Leaving out the error argument also runs the failure path with a null error pointer.
    EXPECT_EQ(describeCluster(L"..\\nodes\\N1", d), 2u);
}

}  // namespace
