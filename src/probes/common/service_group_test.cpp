// The virtual name of a kind of service group, as the mail and database plug-ins read it from a
// cluster of the pair.
#include "probes/common/service_group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repository/cluster_dr.h"

namespace {

// A group exists only through its rows, so an empty vector builds a cluster without groups.
struct Res {
    const wchar_t *group, *name, *type, *virtualName;  // virtualName null: no attribute
};

std::unique_ptr<ClusterDR> makeCluster(const std::vector<Res>& resources) {
    auto c = std::make_unique<ClusterDR>(std::wstring_view(L"C"));
    for (const Res& r : resources) {
        // Rows that share a group name go into one group: the two G1 rows give one group with two
        // resources.
        if (!c->getGroup(r.group)) c->addGroup(r.group);
        c->addResource(r.group, r.name);
        DbKey* k = c->getResource(r.group, r.name);
        k->addKey(L"Attributes\\Type")->setStringProperty(L"Value", r.type);
        // A null name leaves the attribute key out, while an empty one creates it with an empty
        // Value; the cases use both, and neither may end the search for a name.
        if (r.virtualName)
            k->addKey(L"Attributes\\VirtualName")->setStringProperty(L"Value", r.virtualName);
    }
    return c;
}

}  // namespace

TEST(ServiceGroupName, FirstNameOfTheLastGroupOfTheKind) {
    const std::initializer_list<const wchar_t*> mail = {L"ExchService"};
    // The order is the preference: the 2005 type wins although the case lists the 2000 resource,
    // OLD, first.
    const std::initializer_list<const wchar_t*> db = {L"SQLServer2005", L"SQLServer2000"};
    struct Case {
        const char* name;
        std::vector<Res> resources;
        bool database;
        // "unchanged" means the call must leave its output alone. In the APPVS case G is of the
        // kind but has no name at all, and the Lanman name of APP must not stand in for it.
        std::wstring expected;
    } cases[] = {
        {"the kind's own resource first",
         {{L"G", L"net", L"Lanman", L"NET"}, {L"G", L"ex", L"exchservice", L"EX"}},
         false,
         L"EX"},
        {"an empty name is passed over",
         {{L"G", L"ex", L"ExchService", L""}, {L"G", L"net", L"Lanman", L"NET"}},
         false,
         L"NET"},
        {"a group of another kind is passed over",
         {{L"APP", L"net", L"Lanman", L"APPVS"}, {L"G", L"ex", L"ExchService", nullptr}},
         false,
         L"unchanged"},
        {"a later group replaces the answer",
         {{L"G1", L"ex", L"ExchService", nullptr},
          {L"G1", L"net", L"Lanman", L"ONE"},
          {L"G2", L"ex", L"ExchService", nullptr},
          {L"G2", L"net", L"Lanman", L"TWO"}},
         false,
         L"TWO"},
        {"no group of the kind", {}, false, L"unchanged"},
        {"2005 before 2000 within a group",
         {{L"DB", L"old", L"SQLServer2000", L"OLD"}, {L"DB", L"new", L"SQLServer2005", L"NEW"}},
         true,
         L"NEW"},
        {"2000 when the group has no 2005",
         {{L"DB", L"old", L"SQLServer2000", L""}, {L"DB", L"net", L"Lanman", L"DBVS"}},
         true,
         L"DBVS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cluster = makeCluster(c.resources);
        // Starting from a non-empty text tells an output left alone from one that was cleared.
        std::wstring name = L"unchanged";
        // The result is 0 even for the cluster without groups, so only the name shows whether
        // anything was found.
        EXPECT_EQ(lanmanVirtualName(cluster.get(), c.database ? db : mail, name), 0);
        EXPECT_EQ(name, c.expected);
    }
}
