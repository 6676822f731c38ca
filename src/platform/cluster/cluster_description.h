// A cluster of the cluster server software as a whole, for a program that describes both clusters
// of a disaster-recovery pair (the configuration checker): its systems, cluster attributes,
// service groups with their attributes and resources, and resource types. One reader of the
// cluster files serves it and the cluster API stand-in; the file format is in docs/sim.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// An attribute: a single value, or (value empty) one entry per value. A list's entries are named
// "1", "2", ... and carry Value; a keyed attribute's entries (ClusterList) are named by their key
// and may carry several properties.
struct ClusterAttribute {
    struct Entry {
        std::wstring name;
        std::vector<std::pair<std::wstring, std::wstring>> properties;  // in file order
    };
    std::wstring name;
    std::wstring value;
    std::vector<Entry> entries;
};

struct ClusterResourceDescription {
    std::wstring name;
    std::vector<ClusterAttribute> attributes;  // "Type" first
};

struct ClusterGroupDescription {
    std::wstring name;
    std::vector<ClusterAttribute> attributes;
    std::vector<ClusterResourceDescription> resources;
};

struct ClusterResourceTypeDescription {
    std::wstring name;
    std::vector<ClusterAttribute> attributes;
};

struct ClusterDescription {
    std::wstring name;
    std::vector<std::wstring> systems;
    std::vector<ClusterAttribute> attributes;
    std::vector<ClusterGroupDescription> groups;
    std::vector<ClusterResourceTypeDescription> resourceTypes;
};

// Reads the cluster of that name (ASCII case ignored). 0; 2 for a name that is no cluster's (or
// no cluster name at all); 13 for a cluster whose description breaks its format. error, when
// given, says which and why.
[[nodiscard]] std::uint32_t describeCluster(std::wstring_view name, ClusterDescription& out,
                                            std::wstring* error = nullptr);

}  // namespace plat
