// ClusterDR: one cluster of a disaster-recovery pair below the repository's Clusters key: its
// systems, service groups with their resources, resource types and cluster attributes. The
// checks read keys of any class by this layout, so every accessor works through a view as well.
// Attribute form: an "Attributes"\<name> key holds Value, or (when that is missing or empty) one
// child per value, each with its own Value.
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

namespace plat {
struct ClusterDescription;
}

namespace cluster_dr {

// Result codes of the attribute lookups.
inline constexpr int kNoAttribute = 9;
inline constexpr int kNoResource = 10;

std::vector<std::wstring> childNames(const DbKey& key, std::wstring_view path);
int setSystems(DbKey& c, const std::vector<std::wstring>& names);
int addSubGroups(DbKey& c, const std::wstring& group, const std::vector<std::wstring>& names);
int setGroupKeys(DbKey& c, const std::vector<DbKey*>& keys);
int getAttributeValues(const DbKey* object, const std::wstring& attribute,
                       std::vector<std::wstring>& out);
int getResourcesByAttribute(const DbKey& c, const std::wstring& group,
                            const std::wstring& attribute, const std::wstring& value,
                            std::vector<DbKey*>& out);
bool hasMultiEntryClusterList(const DbKey& c, const std::wstring& group);

}  // namespace cluster_dr

template <class D>
class ClusterDRAccess : public KeyAccess<D> {
    DbKey& k() const { return this->key(); }
    static std::wstring path(std::wstring_view a, std::wstring_view b) {
        std::wstring p(a);
        p += L'\\';
        p += b;
        return p;
    }
    static std::wstring groupPath(const std::wstring& group) { return path(L"RuloGroups", group); }

public:
    int setName(const std::wstring& v) { return keyacc::writeText(k(), L"Name", v); }
    std::wstring getName() const { return keyacc::readText(k(), L"Name"); }
    int setUserName(const std::wstring& v) { return keyacc::writeText(k(), L"UserName", v); }
    std::wstring getUserName() const { return keyacc::readText(k(), L"UserName"); }
    int setPassword(const std::wstring& v) { return keyacc::writeText(k(), L"Password", v); }
    std::wstring getPassword() const { return keyacc::readText(k(), L"Password"); }
    int setPrimary(int v) { return static_cast<int>(k().setIntProperty(L"IsPrimary", v)); }
    bool isPrimary() const { return keyacc::readInt(k(), L"IsPrimary", 0) == 1; }

    int setSystems(const std::vector<std::wstring>& names) {
        return cluster_dr::setSystems(k(), names);
    }
    std::vector<std::wstring> getSystems() const { return cluster_dr::childNames(k(), L"Systems"); }
    DbKey* getSystem(const std::wstring& name) const { return k().getKey(path(L"Systems", name)); }

    int addGroup(const std::wstring& group) {
        (void)k().addKey(groupPath(group));
        return 0;
    }
    DbKey* getGroup(const std::wstring& group) const { return k().getKey(groupPath(group)); }
    std::vector<std::wstring> getGroups() const {
        return cluster_dr::childNames(k(), L"RuloGroups");
    }
    // The keys are taken over by the cluster (a namesake group takes one in).
    int setGroupKeys(const std::vector<DbKey*>& keys) {
        return cluster_dr::setGroupKeys(k(), keys);
    }
    int addSubGroups(const std::wstring& group, const std::vector<std::wstring>& names) {
        return cluster_dr::addSubGroups(k(), group, names);
    }
    int addResource(const std::wstring& group, const std::wstring& resource) {
        (void)k().addKey(path(path(groupPath(group), L"RuloResources"), resource));
        return 0;
    }
    DbKey* getResource(const std::wstring& group, const std::wstring& resource) const {
        return k().getKey(path(path(groupPath(group), L"RuloResources"), resource));
    }
    std::vector<std::wstring> getResources(const std::wstring& group) const {
        return cluster_dr::childNames(k(), path(groupPath(group), L"RuloResources"));
    }
    int addResourceType(const std::wstring& type) {
        (void)k().addKey(path(L"RuloResourceTypes", type));
        return 0;
    }
    DbKey* getResourceType(const std::wstring& type) const {
        return k().getKey(path(L"RuloResourceTypes", type));
    }
    std::vector<std::wstring> getResourceTypes() const {
        return cluster_dr::childNames(k(), L"RuloResourceTypes");
    }

    // Appends the object's values of the attribute; 0, or 9 when it has no such attribute.
    static int getAttributeValues(const DbKey* object, const std::wstring& attribute,
                                  std::vector<std::wstring>& out) {
        return cluster_dr::getAttributeValues(object, attribute, out);
    }
    // Appends each resource of the group once per value equal to the wanted one (case ignored);
    // 0 when the out list is not empty afterwards, else 10.
    int getResourcesByAttribute(const std::wstring& group, const std::wstring& attribute,
                                const std::wstring& value, std::vector<DbKey*>& out) const {
        return cluster_dr::getResourcesByAttribute(k(), group, attribute, value, out);
    }
    bool hasMultiEntryClusterList(const std::wstring& group) const {
        return cluster_dr::hasMultiEntryClusterList(k(), group);
    }
};

class ClusterDR : public TypedKey<ClusterDR, kKeyTypeClusterDR>, public ClusterDRAccess<ClusterDR> {
public:
    using ClusterDRAccess::getName;
    using ClusterDRAccess::setName;
    using TypedKey::TypedKey;
};

using ClusterDRView = KeyView<ClusterDRAccess>;
inline ClusterDRView asClusterDR(DbKey* key) { return ClusterDRView(key); }

// A cluster key named after the cluster, built from the platform's description of it: Name,
// IsPrimary, Systems, the cluster's attributes, its groups with their attributes and resources
// (each resource with its attributes), and its resource types. User name and password stay unset:
// the checks reach the nodes with the account of the program. The caller owns the key.
ClusterDR* makeClusterDR(const plat::ClusterDescription& cluster, bool primary);
