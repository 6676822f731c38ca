// The options a change of an installed product adds and removes, and the display names the
// analysis looks up.
#include <algorithm>

#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

constexpr int kSelected = 2;
constexpr int kInProgress = 1;  // InstallStatus of a record a run left unsettled

}  // namespace

bool CAnalysis::GetAddRemoveCollection(std::vector<std::wstring>& add,
                                       std::vector<std::wstring>& remove) {
    TRACE_SCOPE(L"CAnalysis::GetAddRemoveCollection");
    DbKey* ui = MirelDb ? MirelDb->getKey(L"UserInput") : nullptr;
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"MirelDb->getKey(K_UINPUT)=NULL, return");
        return false;
    }
    std::vector<std::wstring> domains, hosts;
    (void)userinput::getDomains(*ui, domains);
    if (domains.empty()) {
        MIREL_LOG(kDbgInfo, L"Empty domain list, return");
        return false;
    }
    // A change runs on one node: the first of the first domain.
    (void)userinput::getHostsInDomain(*ui, domains.front(), hosts);
    if (hosts.empty()) {
        MIREL_LOG(kDbgInfo, L"Empty node list, return");
        return false;
    }
    DiscoveryInfo reader;
    if (reader.CacheNodeInfo(domains.front(), hosts.front()) != 0) return false;

    // An option a killed run left in progress is added again when selected, removed when not.
    std::vector<std::wstring> installed, settled, selected;
    for (const SolutionOptionInfo& option : reader.GetMirelInstalledSolutionOptions(L"")) {
        installed.push_back(option.ID);
        if (option.InstallStatus != kInProgress) settled.push_back(option.ID);
    }
    for (DbKey* option : MirelDb->getSolutionOptions(kSelected, kSelected))
        selected.push_back(asSolutionOption(option).getOptionID());
    std::sort(installed.begin(), installed.end());
    std::sort(settled.begin(), settled.end());
    std::sort(selected.begin(), selected.end());

    add.assign(selected.size(), std::wstring());
    remove.assign(installed.size(), std::wstring());
    std::set_difference(selected.begin(), selected.end(), settled.begin(), settled.end(),
                        add.begin());
    std::set_difference(installed.begin(), installed.end(), selected.begin(), selected.end(),
                        remove.begin());
    return true;
}

std::wstring CAnalysis::GetOptionDisplayName(const std::wstring& optionId) {
    TRACE_SCOPE(L"CAnalysis::GetOptionDisplayName");
    const DbKey* options = MirelDb ? MirelDb->getKey(L"SolutionOptions") : nullptr;
    if (!options) {
        MIREL_LOG(kDbgError, L"solutionOptionsKey key in repository is NULL");
        return {};
    }
    std::wstring title;
    for (const DbKey* option : options->children()) {
        if (option->getName() != optionId) continue;
        (void)option->getStringProperty(L"DisplayTitle", title);
        break;
    }
    return title;
}

std::wstring CAnalysis::GetOptionDisplayNameInSolution(DbKey* solution, const std::wstring&) {
    TRACE_SCOPE(L"CAnalysis::GetOptionDisplayName with solution");
    // The walk over the solution's options finds nothing to return.
    (void)solution;
    return {};
}

std::wstring CAnalysis::GetDisplayName(const std::wstring& solutionId) {
    TRACE_SCOPE(L"CAnalysis::GetDisplayName");
    MIREL_LOG(kDbgInfo, L"CAnalysis::GetDisplayName: Solution = %s", solutionId);
    DbKey* solution = MirelDb ? MirelDb->getSolution(solutionId) : nullptr;
    return solution ? asSolution(solution).getDisplayTitle() : std::wstring();
}
