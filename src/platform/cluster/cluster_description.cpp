/*
 * Copies a loaded cluster into plain wide-string structures that hold no pointers into it.
 * describeCluster first checks that the cluster exists and loads; only then does it fill in the
 * systems, cluster attributes, groups with their resources, and resource types. Attributes come
 * from two sources: attr. lines inside an object's own section, and [attribute] sections, which
 * belong to a group if they have a group key and to the cluster otherwise.
 */
#include "platform/cluster/cluster_description.h"

#include "platform/errors.h"
#include "platform/sim/cluster.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

namespace plat {
namespace {

constexpr std::string_view kAttrPrefix = "attr.";
constexpr std::string_view kEntryPrefix = "entry.";

bool startsWithI(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// The attr.<Name> lines of an object, in file order.
void addAttrLines(const ConfSection& s, std::vector<ClusterAttribute>& out) {
    for (const auto& [k, v] : s.entries)
        if (startsWithI(k, kAttrPrefix) && k.size() > kAttrPrefix.size())
            out.push_back(
                {fromUtf8(std::string_view(k).substr(kAttrPrefix.size())), fromUtf8(v), {}});
}

// One [attribute] section: value, values (one entry per value) or entry.<ENTRY>.<PROPERTY> lines.
ClusterAttribute attributeOf(const ConfSection& s) {
    ClusterAttribute a;
    a.name = fromUtf8(s.value("name"));
    a.value = fromUtf8(s.value("value"));
    int n = 0;
    // List entries are named by position from 1: "N1, N2" gives "1" with N1 and "2" with N2.
    for (std::wstring& v : splitConfList(s.value("values")))
        a.entries.push_back({std::to_wstring(++n), {{L"Value", std::move(v)}}});
    for (const auto& [k, v] : s.entries) {
        if (!startsWithI(k, kEntryPrefix)) continue;
        std::string_view rest = std::string_view(k).substr(kEntryPrefix.size());
        // The last dot separates the property, so "entry.DR.B.Priority" is entry "DR.B" with
        // property "Priority". This relies on the load having refused a key without that dot.
        std::size_t dot = rest.rfind('.');
        std::wstring entry = fromUtf8(rest.substr(0, dot));
        std::wstring property = fromUtf8(rest.substr(dot + 1));
        // Lines of one entry are gathered under its first spelling, case ignored. The pointer is
        // looked up again for each line because emplace_back may move the entries.
        ClusterAttribute::Entry* e = nullptr;
        for (auto& x : a.entries)
            if (iequals(x.name, entry)) e = &x;
        if (!e) e = &a.entries.emplace_back(ClusterAttribute::Entry{std::move(entry), {}});
        e->properties.emplace_back(std::move(property), fromUtf8(v));
    }
    return a;
}

}  // namespace

std::uint32_t describeCluster(std::wstring_view name, ClusterDescription& out,
                              std::wstring* error) {
    // Cleared before any check, so a failed call never leaves an earlier description behind.
    out = ClusterDescription();
    const std::string wanted = toUtf8(name);
    std::string why;
    // Reads why at the time of the call, so the reason must be set first.
    auto fail = [&](std::uint32_t code) {
        if (error) *error = fromUtf8(why);
        return code;
    };
    if (!SimCluster::exists(wanted)) {
        why = "no cluster " + wanted;
        return fail(kErrFileNotFound);
    }
    auto c = SimCluster::load(wanted, &why);
    if (!c) return fail(kErrInvalidData);

    out.name = fromUtf8(c->name());
    for (const std::string& s : c->systems()) out.systems.push_back(fromUtf8(s));
    const auto attributes = c->attributeSections();
    for (const ConfSection* a : attributes)
        if (!a->get("group")) out.attributes.push_back(attributeOf(*a));
    const auto resources = c->resources();
    for (const ConfSection* g : c->groups()) {
        ClusterGroupDescription group;
        const std::string groupName = g->value("name");
        group.name = fromUtf8(groupName);
        // The group's own attr. lines come before its [attribute] sections in the result; callers
        // see that order.
        addAttrLines(*g, group.attributes);
        for (const ConfSection* a : attributes)
            if (a->get("group") && a->value("group") == groupName)
                group.attributes.push_back(attributeOf(*a));
        for (const ConfSection* r : resources) {
            if (r->value("group") != groupName) continue;
            ClusterResourceDescription resource{fromUtf8(r->value("name")), {}};
            // Type is fetched through the cluster because a plain "type" line can give it too. It
            // goes in first, and the loop below passes over attr.Type so that it isn't listed
            // twice. The dereference needs every loaded resource to have a Type.
            resource.attributes.push_back({L"Type", fromUtf8(*c->attribute(*r, "Type")), {}});
            for (const auto& [k, v] : r->entries)
                if (startsWithI(k, kAttrPrefix) && !iequals(k, "attr.Type") &&
                    k.size() > kAttrPrefix.size())
                    resource.attributes.push_back(
                        {fromUtf8(std::string_view(k).substr(kAttrPrefix.size())),
                         fromUtf8(v),
                         {}});
            group.resources.push_back(std::move(resource));
        }
        out.groups.push_back(std::move(group));
    }
    for (const ConfSection* t : c->resourceTypes()) {
        ClusterResourceTypeDescription type{fromUtf8(t->value("name")), {}};
        addAttrLines(*t, type.attributes);
        out.resourceTypes.push_back(std::move(type));
    }
    return 0;
}

}  // namespace plat
