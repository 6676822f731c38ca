/*
 * Reads and builds the key tree of a cluster, in which systems, groups, resources and resource
 * types are child keys and each attribute is a key below Attributes. The functions in cluster_dr
 * work on a key of that layout and look things up by paths joined with backslashes. makeClusterDR
 * fills a new tree from a platform description and adds its children by name instead of by path.
 * Both sides must use the same key names, or the lookups miss what the builder wrote.
 */
#include "repository/cluster_dr.h"

#include "foundation/strings.h"
#include "platform/cluster/cluster_description.h"

namespace cluster_dr {

// A missing path gives an empty list, the same answer as a key without children.
std::vector<std::wstring> childNames(const DbKey& key, std::wstring_view path) {
    std::vector<std::wstring> names;
    if (const DbKey* list = key.getKey(path)) {
        names.reserve(list->childCount());
        for (const DbKey* c : list->children()) names.push_back(c->getName());
    }
    return names;
}

int setSystems(DbKey& c, const std::vector<std::wstring>& names) {
    DbKey* systems = c.addKey(L"Systems");
    if (!systems) return 0;
    // Names are added to the systems already there and none is removed. The result is 0 whatever
    // addKey gives.
    for (const auto& n : names) (void)systems->addKey(n);
    return 0;
}

int addSubGroups(DbKey& c, const std::wstring& group, const std::vector<std::wstring>& names) {
    DbKey* groups = c.addKey(L"RuloGroups");
    // getKey instead of addKey: an unknown group is not created and nothing is added, yet the
    // result is still 0.
    DbKey* g = groups ? groups->getKey(group) : nullptr;
    if (!g) return 0;
    DbKey* sub = g->addKey(L"RuloGroups");
    if (!sub) return 0;
    for (const auto& n : names) (void)sub->addKey(n);
    return 0;
}

int setGroupKeys(DbKey& c, const std::vector<DbKey*>& keys) {
    if (DbKey* groups = c.addKey(L"RuloGroups")) (void)groups->addChildren(keys);
    return 0;
}

int getAttributeValues(const DbKey* object, const std::wstring& attribute,
                       std::vector<std::wstring>& out) {
    if (!object) return kNoAttribute;
    std::wstring path = L"Attributes\\";
    path += attribute;
    const DbKey* attr = object->getKey(path);
    if (!attr) return kNoAttribute;
    std::wstring value = keyacc::readText(*attr, L"Value");
    if (!value.empty()) {
        out.push_back(std::move(value));
        return 0;
    }
    for (const DbKey* child : attr->children()) {
        value = keyacc::readText(*child, L"Value");
        if (!value.empty()) out.push_back(std::move(value));
    }
    // The result tells only that the attribute exists. It is 0 even when neither the key nor a
    // child had a value, so a caller has to look at out as well.
    return 0;
}

int getResourcesByAttribute(const DbKey& c, const std::wstring& group,
                            const std::wstring& attribute, const std::wstring& value,
                            std::vector<DbKey*>& out) {
    std::wstring path = L"RuloGroups\\";
    path += group;
    path += L"\\RuloResources";
    if (const DbKey* resources = c.getKey(path)) {
        std::vector<std::wstring> values;
        for (DbKey* r : resources->children()) {
            // getAttributeValues appends, so without this the values of one resource would be
            // matched again for the next.
            values.clear();
            if (getAttributeValues(r, attribute, values) != 0) continue;
            for (const auto& v : values)
                if (compareStrings(v, value, true)) out.push_back(r);
        }
    }
    return out.empty() ? kNoResource : 0;
}

bool hasMultiEntryClusterList(const DbKey& c, const std::wstring& group) {
    std::wstring path = L"RuloGroups\\";
    path += group;
    path += L"\\Attributes\\ClusterList";
    const DbKey* list = c.getKey(path);
    if (!list) return false;
    // Counts the properties of an entry, not the entries: two entries with one property each give
    // false, a single entry with two gives true.
    for (const DbKey* entry : list->children())
        if (entry->properties().size() > 1) return true;
    return false;
}

}  // namespace cluster_dr

namespace {

// The child of that name, made when missing (addChild merges a namesake), so a name holding "\\"
// stays one key.
DbKey* child(DbKey& parent, const std::wstring& name) { return parent.addChild(new DbKey(name)); }

// Writes the two forms getAttributeValues reads. A plain value goes into Value of the attribute
// key; entries become child keys with properties of their own, and then a.value is left out, since
// a non-empty Value there would hide the children.
void addAttributes(DbKey& object, const std::vector<plat::ClusterAttribute>& attributes) {
    if (attributes.empty()) return;
    DbKey& list = *child(object, L"Attributes");
    for (const plat::ClusterAttribute& a : attributes) {
        DbKey& key = *child(list, a.name);
        if (a.entries.empty()) (void)key.setStringProperty(L"Value", a.value);
        for (const plat::ClusterAttribute::Entry& e : a.entries) {
            DbKey& entry = *child(key, e.name);
            for (const auto& [name, value] : e.properties)
                (void)entry.setStringProperty(name, value);
        }
    }
}

}  // namespace

ClusterDR* makeClusterDR(const plat::ClusterDescription& cluster, bool primary) {
    // The name goes in twice: as the name of the key and, through setName, as the Name property
    // that getName of this class reads.
    auto* key = new ClusterDR(cluster.name);
    (void)key->setName(cluster.name);
    (void)key->setPrimary(primary ? 1 : 0);
    // Made even when there are no systems, unlike the keys for groups and resource types, which
    // appear only with something to hold.
    DbKey& systems = *child(*key, L"Systems");
    for (const std::wstring& s : cluster.systems) (void)child(systems, s);
    addAttributes(*key, cluster.attributes);
    if (!cluster.groups.empty()) {
        DbKey& groups = *child(*key, L"RuloGroups");
        for (const plat::ClusterGroupDescription& g : cluster.groups) {
            DbKey& group = *child(groups, g.name);
            addAttributes(group, g.attributes);
            if (g.resources.empty()) continue;
            DbKey& resources = *child(group, L"RuloResources");
            for (const plat::ClusterResourceDescription& r : g.resources)
                addAttributes(*child(resources, r.name), r.attributes);
        }
    }
    if (!cluster.resourceTypes.empty()) {
        DbKey& types = *child(*key, L"RuloResourceTypes");
        for (const plat::ClusterResourceTypeDescription& t : cluster.resourceTypes)
            addAttributes(*child(types, t.name), t.attributes);
    }
    return key;
}
