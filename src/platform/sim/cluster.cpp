/*
 * Reads simulated cluster files, answers questions about them and marks groups online in them.
 * load settles the name and the path, then loadFile parses the file and hands back an object only
 * once each of its checks has passed, so the query methods lean on those checks instead of
 * repeating them. Queries answer from the copy taken at load time and do not look at the disk
 * again. onlineGroup is the one writer: it locks the folder, loads afresh, edits the copy in
 * memory and saves it whole.
 */
#include "platform/sim/cluster.h"

#include <ctime>
#include <system_error>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr std::string_view kStatePrefix = "state.";
constexpr std::string_view kAttrPrefix = "attr.";
constexpr std::string_view kEntryPrefix = "entry.";

bool startsWithI(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// The cluster file of that name, found ignoring case; a new file keeps the spelling given.
fs::path clusterFile(std::string_view name) {
    fs::path dir = simRoot() / "clusters";
    std::string want = std::string(name) + ".conf";
    fs::path found;
    if (findEntryIgnoringCase(dir, want, found)) return found;
    return dir / want;
}

}  // namespace

std::optional<std::int32_t> parseClusterState(std::string_view word) {
    if (iequals(word, "online")) return kClusterStateOnline;
    if (iequals(word, "offline")) return kClusterStateOffline;
    if (iequals(word, "faulted")) return kClusterStateFaulted;
    return std::nullopt;
}

const char* clusterStateWord(std::int32_t state) {
    switch (state) {
        case kClusterStateOnline:
            return "online";
        case kClusterStateOffline:
            return "offline";
        case kClusterStateFaulted:
            return "faulted";
        default:
            return "unknown";
    }
}

bool validClusterName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        // The ranges are spelled out so that the locale has no say; bytes of non-ASCII characters
        // and path separators fail here.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<SimCluster> SimCluster::load(std::string_view name, std::string* error) {
    // Must come before clusterFile, which builds a path from the name.
    if (!validClusterName(name)) {
        setError(error, "'" + std::string(name) + "' is not a cluster name");
        return std::nullopt;
    }
    fs::path file = clusterFile(name);
    if (!exists(name)) {
        setError(error, "no cluster " + std::string(name) + " (" + file.string() + ")");
        return std::nullopt;
    }
    return loadFile(file, error);
}

bool SimCluster::exists(std::string_view name) {
    if (!validClusterName(name)) return false;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as there. A lookup that
    // fails for a reason other than absence gives a type that is not not_found, and counts as
    // there too.
    return fs::symlink_status(clusterFile(name), ec).type() != fs::file_type::not_found;
}

std::optional<SimCluster> SimCluster::loadFile(const fs::path& file, std::string* error) {
    std::string why;
    Conf conf;
    // A missing file and an unreadable one both end here. The text in why already starts with the
    // path, so it does not go through fault below, which would put it there twice.
    if (Conf::read(file, conf, &why) != FileRead::Whole) {
        setError(error, why);
        return std::nullopt;
    }
    SimCluster c;
    c.file_ = file;
    c.conf_ = std::move(conf);
    auto fault = [&](std::string text) {
        setError(error, file.string() + ": " + text);
        return std::nullopt;
    };
    const ConfSection* head = c.conf_.section("cluster");
    if (!head || head->value("name").empty()) return fault("[cluster] needs a name");
    // Items split at commas and semicolons and blank ones are dropped: "A, B;;C" gives A, B, C,
    // while ",;" gives none and is refused next.
    for (const auto& s : splitConfList(head->value("systems"))) c.systems_.push_back(toUtf8(s));
    if (c.systems_.empty()) return fault("[cluster] needs its systems");

    // Needs systems_ filled first. With systems "N1, N2", "State.n1 = ONLINE" passes, as case is
    // ignored throughout, and "state.N3 = online" fails. On false the reason is in why, for the
    // caller to pass to fault.
    auto checkStates = [&](const ConfSection& s, const std::string& what) -> bool {
        for (const auto& [k, v] : s.entries) {
            if (!startsWithI(k, kStatePrefix)) continue;
            std::string_view sys = std::string_view(k).substr(kStatePrefix.size());
            if (!c.system(sys)) {
                why = what + ": " + std::string(sys) + " is not a system of the cluster";
                return false;
            }
            if (!parseClusterState(v)) {
                why = what + ": state '" + v + "' is not online, offline or faulted";
                return false;
            }
        }
        return true;
    };
    for (const auto* g : c.groups()) {
        if (g->value("name").empty()) return fault("a [group] needs a name");
        if (!checkStates(*g, "group " + g->value("name"))) return fault(why);
    }
    for (const auto* r : c.resources()) {
        std::string n = r->value("name");
        if (n.empty()) return fault("a [resource] needs a name");
        if (r->value("group").empty() || r->value("type").empty())
            return fault("resource " + n + " needs a group and a type");
        if (!checkStates(*r, "resource " + n)) return fault(why);
    }
    for (const auto* a : c.attributeSections()) {
        std::string n = a->value("name");
        if (n.empty()) return fault("an [attribute] needs a name");
        const std::string* g = a->get("group");
        // A group key that is present but empty is refused as well, because the loop over groups
        // has left none without a name. Only leaving the key out makes the attribute the cluster's
        // own.
        if (g && !c.group(*g)) return fault("attribute " + n + ": no group " + *g);
        int kinds = (a->get("value") ? 1 : 0) + (a->get("values") ? 1 : 0);
        bool entries = false;
        for (const auto& [k, v] : a->entries) {
            if (!startsWithI(k, kEntryPrefix)) continue;
            std::string_view rest = std::string_view(k).substr(kEntryPrefix.size());
            // The last dot splits, so an entry name may hold dots: "entry.a.b.Size" is property
            // Size of entry a.b. "entry.Size", "entry..Size" and "entry.a." are refused, having no
            // entry or no property.
            std::size_t dot = rest.rfind('.');
            if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size())
                return fault("attribute " + n + ": " + k + " is not entry.<ENTRY>.<PROPERTY>");
            entries = true;
        }
        // However many entry lines there are, they count as one kind. A sum of 0 passes: an
        // attribute may have no value at all.
        if (kinds + (entries ? 1 : 0) > 1)
            return fault("attribute " + n + " needs one of value, values or entry lines");
    }
    for (const auto* t : c.resourceTypes())
        if (t->value("name").empty()) return fault("a [resourcetype] needs a name");
    return c;
}

// The section is used without a null check, because loadFile returns no object that lacks it.
std::string SimCluster::name() const { return conf_.section("cluster")->value("name"); }

const std::string* SimCluster::system(std::string_view name) const {
    for (const auto& s : systems_)
        if (iequals(s, name)) return &s;
    return nullptr;
}

// The first section wins if two share a name. The pointer leads into conf_, so it must not outlive
// this object.
const ConfSection* SimCluster::group(std::string_view name) const {
    for (const auto* g : groups())
        if (g->value("name") == name) return g;
    return nullptr;
}

const ConfSection* SimCluster::resource(std::string_view name) const {
    for (const auto* r : resources())
        if (r->value("name") == name) return r;
    return nullptr;
}

std::int32_t SimCluster::state(const ConfSection& object, std::string_view system) const {
    std::string key = std::string(kStatePrefix) + std::string(system);
    const std::string* v = object.get(key);
    // The system name is not checked here: a stranger reads as offline too, and system() is what
    // tells them apart.
    if (!v) return kClusterStateOffline;
    return parseClusterState(*v).value_or(kClusterStateUnknown);
}

std::optional<std::string> SimCluster::attribute(const ConfSection& object,
                                                 std::string_view name) const {
    std::string key = std::string(kAttrPrefix) + std::string(name);
    if (const std::string* v = object.get(key)) return *v;
    if (iequals(name, "Type") && object.get("type")) return object.value("type");
    // Only a section with a plain value answers; one with values or entry lines is passed over.
    // The group name must match exactly, the attribute name may differ in case.
    if (iequals(object.name, "group"))
        for (const auto* a : attributeSections())
            if (a->get("group") && a->value("group") == object.value("name") &&
                iequals(a->value("name"), name) && a->get("value"))
                return a->value("value");
    return std::nullopt;
}

std::uint32_t SimCluster::fault(std::string_view function, std::string_view qualifier) const {
    const ConfSection* f = conf_.section("faults");
    if (!f) return 0;
    const std::string* v = nullptr;
    // With "F.q = 0" and "F = 5", qualifier q gives 0 and any other gives 5, so a qualified line
    // can also exempt one case.
    if (!qualifier.empty()) v = f->get(std::string(function) + "." + std::string(qualifier));
    if (!v) v = f->get(function);
    if (!v) return 0;
    // A value that is no number still fails the call, with the generic failure code.
    return parseConfNumber32(*v).value_or(1);
}

std::vector<SimCluster::OnlineRequest> SimCluster::requests() const {
    std::vector<OnlineRequest> out;
    // The braces fill OnlineRequest by position; all its fields are strings, so a swapped pair
    // would still compile.
    for (const auto* r : conf_.sections("request"))
        out.push_back(
            {r->value("group"), r->value("system"), r->value("requested_by"), r->value("time")});
    return out;
}

std::uint32_t SimCluster::onlineGroup(std::string_view cluster, std::string_view group,
                                      std::string_view system, std::string* error) {
    if (!validClusterName(cluster)) {
        setError(error, "'" + std::string(cluster) + "' is not a cluster name");
        return kErrFileNotFound;
    }
    fs::path dir = simRoot() / "clusters";
    // Taken before the load and held until return, so that two callers cannot both read the old
    // file and the later save drop the earlier one's change.
    FolderLock lock(dir);
    auto c = load(cluster, error);
    // exists tells a cluster that is there but fails to load (13) from one that is absent (2).
    if (!c)
        return exists(cluster) ? std::uint32_t(kErrInvalidData) : std::uint32_t(kErrFileNotFound);
    const std::string* sys = c->system(system);
    if (!sys) {
        setError(error, std::string(system) + " is not a system of cluster " + c->name());
        return kErrInvalidParameter;
    }
    if (!c->group(group)) {
        setError(error, "cluster " + c->name() + " has no group " + std::string(group));
        return kErrFileNotFound;
    }
    // Uses the cluster's own spelling of the system, not the caller's.
    std::string key = std::string(kStatePrefix) + *sys;
    // Only the key of this system changes; states on other systems stay as they are.
    for (auto& s : c->conf_.all()) {
        bool mine = (iequals(s.name, "group") && s.value("name") == group) ||
                    (iequals(s.name, "resource") && s.value("group") == group);
        if (mine) s.set(key, "online");
    }
    // add appends a new section each time, so repeated calls leave one request each, in order.
    ConfSection& r = c->conf_.add("request");
    r.set("action", "online");
    r.set("group", group);
    r.set("system", *sys);
    r.set("requested_by", toUtf8(currentNode()));
    std::tm t = localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    r.set("time", buf);
    // All edits so far are in memory, so a failed save leaves the old file in place.
    if (!c->conf_.save(c->file_)) {
        setError(error, "cannot write " + c->file_.string());
        return kErrAccessDenied;
    }
    return 0;
}

std::string currentNodeClusterName() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Rulo\\Base", KEY_QUERY_VALUE, &key) !=
        0)
        return {};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::string data;
    // The first call passes no buffer and asks only for type and size. Another type, an empty
    // value or one above 1024 bytes reads as no cluster.
    std::uint32_t rc = RegQueryValueEx(key, L"ClusterName", &type, nullptr, &size);
    if (rc == 0 && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= 1024) {
        data.resize(size);
        rc = RegQueryValueEx(key, L"ClusterName", &type, data.data(), &size);
        // Cut to the size the second call reports, or to nothing if it failed.
        data.resize(rc == 0 ? size : 0);
    } else {
        data.clear();
    }
    RegCloseKey(key);
    return toUtf8(regDataText(data));
}

}  // namespace plat
