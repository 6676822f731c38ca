// Simulated clusters: one file per cluster, <sim>/clusters/<NAME>.conf (format in docs/sim.md).
// The cluster API stand-in and mirel-sim read them through here; every read takes the file as it
// is now, so a group brought online by one process is seen by the next call of any other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/conf.h"

namespace plat {

// States as the cluster API reports them.
enum : std::int32_t {
    kClusterStateUnknown = 0,
    kClusterStateOffline = 1,
    kClusterStateOnline = 2,
    kClusterStateFaulted = 4,
};

// "online", "offline" or "faulted" (ASCII case ignored); nullopt for any other word.
std::optional<std::int32_t> parseClusterState(std::string_view word);
const char* clusterStateWord(std::int32_t state);

// True for a name a cluster file may carry: 1 to 64 of A-Z a-z 0-9 - _ . (not starting with "."),
// so a name read from a registry value or a command line never leaves the clusters folder.
bool validClusterName(std::string_view name);

class SimCluster {
public:
    // Reads <sim>/clusters/<name>.conf (the file name compared ignoring ASCII case) and checks it:
    // [cluster] with name and systems, each [group] with a name, each [resource] with name, group
    // and type, every state.<SYSTEM> naming a system of the cluster with a known state word, each
    // [attribute] with a name, a group of the file if any, and one kind of value (value, values
    // or entry.<ENTRY>.<PROPERTY> lines), each [resourcetype] with a name.
    // nullopt with an error naming the file and the fault. Throws SimError without a domain.
    static std::optional<SimCluster> load(std::string_view name, std::string* error = nullptr);
    // True when an entry for that cluster name is there, whatever it is or holds (a folder or a
    // link to nothing too: a cluster that cannot be read, not one that is absent).
    static bool exists(std::string_view name);
    // The same for a file already found.
    static std::optional<SimCluster> loadFile(const std::filesystem::path& file,
                                              std::string* error = nullptr);

    const std::filesystem::path& file() const { return file_; }
    std::string name() const;
    // The member systems in the order of "systems".
    const std::vector<std::string>& systems() const { return systems_; }
    // The member spelled as the cluster spells it, ignoring ASCII case; null for a stranger.
    const std::string* system(std::string_view name) const;

    std::vector<const ConfSection*> groups() const { return conf_.sections("group"); }
    std::vector<const ConfSection*> resources() const { return conf_.sections("resource"); }
    // [attribute] sections: the cluster's own (no group) and those of groups (group = <name>).
    std::vector<const ConfSection*> attributeSections() const {
        return conf_.sections("attribute");
    }
    std::vector<const ConfSection*> resourceTypes() const { return conf_.sections("resourcetype"); }
    // Objects by their exact name (object names are case-sensitive, as in the cluster), or null.
    const ConfSection* group(std::string_view name) const;
    const ConfSection* resource(std::string_view name) const;

    // The object's state on a member system; offline when the file gives none.
    std::int32_t state(const ConfSection& object, std::string_view system) const;
    // An attribute of an object: attr.<name> (ASCII case ignored), else the value of an
    // [attribute] of that name for a group; a resource's "Type" defaults to its type. nullopt
    // when the object has no such attribute.
    std::optional<std::string> attribute(const ConfSection& object, std::string_view name) const;
    // The code [faults] gives for a function: "<function>.<qualifier>" (one kind of control
    // information, one attribute, one object kind) before "<function>"; 0 when it gives none.
    std::uint32_t fault(std::string_view function, std::string_view qualifier = {}) const;

    struct OnlineRequest {
        std::string group, system, requestedBy, time;
    };
    std::vector<OnlineRequest> requests() const;

    // Marks the group and its resources online on the system and records the request (who asked:
    // the current node). The file is changed under a lock on the clusters folder and written
    // through a temporary file and a rename. 0, 2 (no such cluster or group), 87 (not a member
    // system), 13 (the file cannot be read), 5 (it cannot be written).
    [[nodiscard]] static std::uint32_t onlineGroup(std::string_view cluster, std::string_view group,
                                                   std::string_view system,
                                                   std::string* error = nullptr);

private:
    std::filesystem::path file_;
    Conf conf_;
    std::vector<std::string> systems_;
};

// The cluster the current node belongs to: ClusterName under HKLM\SOFTWARE\Calvory\Rulo\Base of
// its registry; empty when the node is in no cluster.
std::string currentNodeClusterName();

}  // namespace plat
