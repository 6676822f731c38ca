/*
 * Judges a node against the repository's first two clusters. With fewer than two clusters, or for
 * a node of the primary one, the default verdict stands. A node of neither gets status 2 and a
 * reason; for a node of the secondary one, the virtual names the caller's function reads from both
 * clusters are compared. lanmanVirtualName can do the reading inside such a function.
 */
#include "probes/common/service_group.h"

#include <vector>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "repository/cluster_dr.h"
#include "repository/repository.h"

namespace {

constexpr std::uint32_t kMsgInternalError = 0xC00A004A;
constexpr std::uint32_t kMsgInNeither = 0xC00A00D1;

}  // namespace

int lanmanVirtualName(DbKey* cluster, std::initializer_list<const wchar_t*> types,
                      std::wstring& out) {
    if (!cluster) return 0;
    const auto view = asClusterDR(cluster);
    for (const std::wstring& group : view.getGroups()) {
        std::vector<DbKey*> resources;
        // The types are alternatives: the first one answered with 0 ends the search.
        for (const wchar_t* type : types)
            if (view.getResourcesByAttribute(group, L"Type", type, resources) == 0) break;
        if (resources.empty()) continue;
        (void)view.getResourcesByAttribute(group, L"Type", L"Lanman", resources);
        for (DbKey* resource : resources) {
            std::vector<std::wstring> values;
            // A resource without a usable first value is passed over, so the next one gets its
            // turn.
            if (cluster_dr::getAttributeValues(resource, L"VirtualName", values) == 0 &&
                !values.empty() && !values.front().empty()) {
                out = values.front();
                break;
            }
        }
    }
    // Also 0 when nothing was found; out is then unchanged, so callers pass it in empty and test
    // it.
    return 0;
}

ServiceGroupVerdict judgeServiceGroup(const std::wstring& node,
                                      const std::function<int(DbKey*, std::wstring&)>& virtualName,
                                      std::uint32_t differMsg) {
    ServiceGroupVerdict verdict;
    const std::vector<DbKey*> clusters = MirelDb ? MirelDb->getClusters() : std::vector<DbKey*>();
    if (clusters.size() < 2) return verdict;
    // Only the first cluster's flag is asked. If neither is marked primary, clusters[1] is taken
    // as the primary.
    const bool firstPrimary = asClusterDR(clusters[0]).isPrimary();
    DbKey* primary = firstPrimary ? clusters[0] : clusters[1];
    DbKey* secondary = firstPrimary ? clusters[1] : clusters[0];
    if (asClusterDR(primary).getSystem(node)) return verdict;
    // Holds for every path below except equal names, which lower it to 1.
    verdict.status = 2;
    if (!asClusterDR(secondary).getSystem(node)) {
        verdict.reason = FormatResourceMessage(kMsgInNeither, node, asClusterDR(primary).getName(),
                                               asClusterDR(secondary).getName());
        return verdict;
    }

    // The results can be dropped because an unread name stays empty. One empty name is enough to
    // stop: an empty name against "VS1" would otherwise be reported as a difference.
    std::wstring primaryName, secondaryName;
    (void)virtualName(primary, primaryName);
    (void)virtualName(secondary, secondaryName);
    // Two empty names say nothing about the groups: the clusters were not read.
    if (primaryName.empty() || secondaryName.empty()) {
        verdict.cause = L"No virtual name of the service group was read from cluster " +
                        asClusterDR(primary).getName() + L" or cluster " +
                        asClusterDR(secondary).getName() + L".";
        MIREL_LOG(kDbgError, L"%s\n", verdict.cause);
        verdict.reason = FormatResourceMessage(kMsgInternalError);
    } else if (compareStrings(primaryName, secondaryName, true)) {
        verdict.status = 1;
    } else {
        verdict.reason = FormatResourceMessage(differMsg);
    }
    return verdict;
}
