// Questions the section writers ask while a plan is built: what the plan already holds, and what
// this installer recorded on the node as the discovery copied it into the repository.
#include <set>

#include "analysis/analysis_install.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/component.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_records.h"

namespace {

// Discovery\<domain>\<node>\Software\Calvory, the domain as given; the caller holds the tree lock.
const DbKey* vendorKey(const std::wstring& domain, const std::wstring& node) {
    const DbKey* n = childKey(childKey(MirelDb->getKey(dlayout::kDiscovery), domain), node);
    return n ? n->getKey(dlayout::kVendorPath) : nullptr;
}

// The plan's onAction\<list>\<name>.
bool inPlanList(const DbKey* planRoot, const wchar_t* list, const std::wstring& name) {
    const DbKey* onAction = childKey(planRoot, L"onAction");
    return childKey(childKey(onAction, list), name) != nullptr;
}

}  // namespace

int CAnalysisInstall::IsComponentInList(const std::wstring& componentName) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsComponentInList");
    MIREL_LOG(kDbgError, L"Install Analysis : IsComponentInList : %s", componentName);
    return inPlanList(planRoot_, L"Components", componentName) ? 1 : 0;
}

int CAnalysisInstall::IsSolutionInList(const std::wstring& solutionId) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsSolutionInList");
    MIREL_LOG(kDbgError, L"Install Analysis : IsSolutionInList : %s", solutionId);
    return inPlanList(planRoot_, L"Solutions", solutionId) ? 1 : 0;
}

int CAnalysisInstall::IsSolutionInstalled40(const std::wstring& domain, const std::wstring& node,
                                            const std::wstring& solutionId) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsSolutionInstalled40");
    MIREL_LOG(kDbgError, L"Install Analysis : IsSolutionInstalled : %s", solutionId);
    auto lock = lockDiscoveryTree();
    const DbKey* vendor = vendorKey(domain, node);
    const DbKey* solutions = vendor ? vendor->getKey(L"Mirel\\Solutions") : nullptr;
    return childKey(solutions, solutionId) ? 1 : 0;
}

int CAnalysisInstall::IsSolutionInstalled(const std::wstring& domain, const std::wstring& node,
                                          const std::wstring& solutionId,
                                          const std::wstring&) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsSolutionInstalled");
    MIREL_LOG(kDbgError, L"Install Analysis : IsSolutionInstalled : %s", solutionId);
    return MirelDb->isSolutionInstalled(solutionId, domain, node) ? 1 : 0;
}

bool CAnalysisInstall::IsSolutionInstalled(const std::wstring& domain, const std::wstring& host,
                                           const std::wstring& solutionId, int release, int) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsSolutionInstalled");
    MIREL_LOG(kDbgError, L"Install Analysis : IsSolutionInstalled : %s", solutionId);
    auto lock = lockDiscoveryTree();
    const DbKey* vendor = vendorKey(domain, host);
    if (!vendor) return false;
    DbKey* solution = MirelDb->getSolution(solutionId);
    return records::findRecord(childKey(vendor, L"Mirel"), std::to_wstring(release),
                               solution ? asSolution(solution).getType() : 0,
                               solutionId) != nullptr;
}

int CAnalysisInstall::IsComponentInstalled(const std::wstring& domain, const std::wstring& node,
                                           const std::wstring& componentName,
                                           const std::wstring&) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsComponentInstalled");
    MIREL_LOG(kDbgError, L"Install Analysis : IsComponentInstallable : %s", componentName);
    auto lock = lockDiscoveryTree();
    const DbKey* mirel = childKey(vendorKey(domain, node), L"Mirel");
    if (!mirel) return 0;
    // Solutions of one type share their record: test each type folder once.
    std::set<std::wstring> folders;
    for (const DbKey* s : MirelDb->getSolutions(3)) {
        std::wstring folder;
        GetTypeFolder(folder, s);
        if (!folders.insert(folder).second) continue;
        const DbKey* components = mirel->getKey(folder + L"Components");
        const DbKey* record = childKey(components, componentName);
        if (record && record->childCount() > 0) return 1;
    }
    return 0;
}

int CAnalysisInstall::IsComponentUninstallable(const std::wstring& componentName,
                                               int solutionType) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsComponentUninstallable");
    DbKey* component = MirelDb->getComponent(componentName);
    if (!component) return 0;
    if (!asComponent(component).isUnInstallable()) return 0;
    const std::vector<DbKey*> hostSolutions = MirelDb->getHostSolutions(GetTargetHost());

    // The record belongs to the discovery tree: keep it from being replaced while it is read.
    auto lock = lockDiscoveryTree();
    const DbKey* record = nodeReader_.GetInstalledComponent(componentName, L"", solutionType);
    if (!record) return 1;
    // A record whose product is not on the node is no sign of the package: there is something to
    // remove only when the node has the component's own product (the record names another
    // product, or none and stands for an earlier release's).
    const std::wstring own = asComponent(component).getGuid();
    if (!nodeReader_.IsMirelComponentInstalled(componentName, L"", solutionType, L"") &&
        (own.empty() || !nodeReader_.GetDiscoveryKey(own)))
        return 0;
    // A solution outside the run keeps the package only when it has its record of this release
    // on the node: a solution of another release uses that release's product code, not the one
    // removed here, and a name without a record is a link a run left behind.
    const DbKey* mirel = childKey(nodeReader_.GetVendorSoftwareKey(), L"Mirel");
    const std::wstring release = MirelDb->getGuid();
    for (const DbKey* user : record->children()) {
        const std::wstring& id = user->getName();
        bool inRun = false;
        for (DbKey* s : hostSolutions)
            if (s && compareStrings(asSolution(s).getSolutionID(), id, true)) {
                inRun = true;
                break;
            }
        if (inRun) continue;
        DbKey* solution = MirelDb->getSolution(id);
        if (records::findRecord(mirel, release, solution ? asSolution(solution).getType() : 1, id))
            return 0;
    }
    return 1;
}
