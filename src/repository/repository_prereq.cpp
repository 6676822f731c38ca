// Prerequisites and exclusions of solutions and components, and the installed state of one
// solution or component on a node, answered from the node's discovered data (the node found as
// the discovery reader finds it).
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_records.h"

namespace {

// <owner>\<name>\PreRequisitesSw\Include or \Exclude, with the Part's log lines when missing.
DbKey* preReqList(const DbKey* owners, const std::wstring& name, bool include) {
    // PreRequisitesSw is a child of the owner's own key, so the list found belongs to this one
    // solution or component.
    DbKey* preReq = childKey(owners, name);
    preReq = preReq ? preReq->getKey(L"PreRequisitesSw") : nullptr;
    // This one check covers both an owner that is not found and an owner without a PreRequisitesSw
    // key, so both give the same log line.
    if (!preReq) {
        MIREL_LOG(kDbgInfo, L"preReqKey is empty");
        return nullptr;
    }
    // A null result only means that nothing is listed for this direction. The callers turn it into
    // an empty vector, which the installed checks then count as satisfied.
    DbKey* list = preReq->getKey(include ? L"Include" : L"Exclude");
    if (!list)
        MIREL_LOG(kDbgInfo,
                  include ? L"includeSoftwares key is empty" : L"excludeSoftwares key is empty");
    return list;
}

}  // namespace

// Looks under the given discovered key for a record carrying this repository's GUID and the
// solution's id. The type passed to the search comes from the repository's own solution key, or is
// 0 when the repository does not know the id. Both callers take the discovery lock first and only
// test the result against null.
const DbKey* MirelRepository::installedRecord(const DbKey* mirel,
                                              const std::wstring& solutionId) const {
    DbKey* solution = getSolution(solutionId);
    return records::findRecord(mirel, getGuid(), solution ? asSolution(solution).getType() : 0,
                               solutionId);
}

// Collects ids from the values of the list's properties; the property names are not used. A
// missing list and a list holding only empty values both come back as an empty vector.
std::vector<std::wstring> MirelRepository::getPreRequisiteSolns(const std::wstring& solutionId,
                                                                bool include) const {
    TRACE_SCOPE(L"MirelRepository::getPreRequisiteSolns");
    std::vector<std::wstring> solutions;
    const DbKey* list = preReqList(getKey(L"Solutions"), solutionId, include);
    if (!list) return solutions;
    for (const auto& [name, value] : list->properties()) {
        if (value.empty()) continue;
        MIREL_LOG(kDbgInfo, L"Adding %s to preReqSolns", value.str());
        solutions.push_back(value);
    }
    return solutions;
}

// With include true every listed solution must have a record on the node; with include false none
// may have one. Take a list of A and B with only A installed: the include check passes A and fails
// at B, while the exclude check fails at A already.
bool MirelRepository::arePreRequisiteSolnsInstalled(const std::wstring& solutionId,
                                                    const std::wstring& domain,
                                                    const std::wstring& host, bool include) const {
    TRACE_SCOPE(L"MirelRepository::arePreRequisiteSolnsInstalled");
    const std::vector<std::wstring> listed = getPreRequisiteSolns(solutionId, include);
    // Nothing listed means nothing to violate, in either direction, so the answer is true before
    // the lock is taken or the node is looked up.
    if (listed.empty()) {
        MIREL_LOG(kDbgInfo, L"preReqSolns key is empty");
        return true;
    }
    // The lock has to cover both the lookup of the node's key and the loop below, because the loop
    // keeps reading through that pointer into the discovered data.
    auto lock = lockDiscoveryTree();
    const DbKey* mirel = discoveredMirelKey(domain, host);
    for (const auto& id : listed) {
        const bool present = installedRecord(mirel, id) != nullptr;
        // Comparing with include lets one loop serve both questions: the first entry whose state
        // differs from the wanted one settles the answer.
        if (present != include) return false;
    }
    return true;
}

// Here the list entries are child keys, not properties as they are for solutions, since each entry
// carries its own ProductID and TYPE.
std::vector<DbKey*> MirelRepository::getPreRequisiteComps(const std::wstring& componentName,
                                                          bool include) const {
    TRACE_SCOPE(L"MirelRepository::getPreRequisiteComps");
    const DbKey* list = preReqList(getKey(L"Components"), componentName, include);
    return list ? list->getChildren() : std::vector<DbKey*>();
}

// Returns the names of the entry keys. The installed check below goes by the ProductID property of
// the same entries instead, so the two need not give the same text.
std::vector<std::wstring> MirelRepository::getPreRequisiteCompNames(
    const std::wstring& componentName, bool include) const {
    TRACE_SCOPE(L"MirelRepository::getPreRequisiteCompNames");
    std::vector<std::wstring> names;
    for (const DbKey* entry : getPreRequisiteComps(componentName, include)) {
        MIREL_LOG(kDbgInfo, L"Adding %s to preReqComps", entry->getName());
        names.push_back(entry->getName());
    }
    return names;
}

// Differs from the solution check in that a component selected in the repository counts as present
// even when the node lacks it. So a required component that is selected but not installed passes,
// and an excluded one in the same state fails.
bool MirelRepository::arePreRequisiteCompsInstalled(const std::wstring& componentName,
                                                    const std::wstring& domain,
                                                    const std::wstring& host, bool include) const {
    TRACE_SCOPE(L"MirelRepository::arePreRequisiteCompsInstalled");
    const std::vector<DbKey*> entries = getPreRequisiteComps(componentName, include);
    // Runs before the node is read, so a component without listed entries passes even on a node
    // that has not been discovered.
    if (entries.empty()) {
        MIREL_LOG(kDbgInfo, L"preReqComps key is empty for component %s", componentName);
        return true;
    }
    DiscoveryInfo info;
    // Without node data neither presence nor absence can be shown, so a nonzero code makes the
    // answer false for exclusions as well as for requirements.
    if (int rc = info.CacheNodeInfo(domain, host); rc != 0) {
        MIREL_LOG(kDbgInfo, L"Node %s is not discovered (%d), so prerequisites of %s fail", host,
                  rc, componentName);
        return false;
    }
    for (const DbKey* entry : entries) {
        // The same id is used twice: for the package on the node, together with the type, and for
        // the component in the repository. A missing TYPE is read as 0.
        const std::wstring productId = keyacc::readText(*entry, L"ProductID");
        const int type = keyacc::readInt(*entry, L"TYPE", 0);
        // The package is what a prerequisite asks for: a record naming a code no product has
        // stands for the component's own product when the node has it.
        const bool installed = info.IsComponentPackageOnNode(productId, type);
        // An id the repository does not know gives null and counts as not selected, which leaves
        // the node's state alone to decide.
        DbKey* component = getComponent(productId);
        const bool selected = component && asComponent(component).isSelected();
        const bool present = installed || selected;
        if (present != include) {
            MIREL_LOG(kDbgInfo, L"%s %s is %s", include ? L"Required" : L"Excluded", productId,
                      present ? L"installed or selected" : L"neither installed nor selected");
            return false;
        }
    }
    return true;
}

bool MirelRepository::isSolutionInstalled(const std::wstring& solutionId,
                                          const std::wstring& domain,
                                          const std::wstring& host) const {
    TRACE_SCOPE(L"MirelRepository::isSolutionInstalled");
    // Held until the function returns, because the record found lies in the discovered tree and is
    // still tested after the search.
    auto lock = lockDiscoveryTree();
    const DbKey* solution = installedRecord(discoveredMirelKey(domain, host), solutionId);
    if (solution)
        MIREL_LOG(kDbgInfo, L"solnKey is not empty. The solution %s is installed on node %s",
                  solutionId, host);
    else
        MIREL_LOG(kDbgInfo, L"solnKey is empty. The solution %s is not installed on node %s",
                  solutionId, host);
    return solution != nullptr;
}

// Reads the Components key of the discovered data directly, without the package and selection
// tests that the prerequisite check uses. The two can therefore answer differently for the same
// component.
bool MirelRepository::isComponentInstalled(const std::wstring& componentId,
                                           const std::wstring& domain,
                                           const std::wstring& host) const {
    TRACE_SCOPE(L"MirelRepository::isComponentInstalled");
    auto lock = lockDiscoveryTree();
    DbKey* component =
        childKey(childKey(discoveredMirelKey(domain, host), L"Components"), componentId);
    // The key alone is not enough: one without child keys counts as not installed.
    const bool installed = component && component->childCount() > 0;
    MIREL_LOG(kDbgInfo, L"Component %s is %s on node %s", componentId,
              installed ? L"installed" : L"not installed", host);
    return installed;
}
