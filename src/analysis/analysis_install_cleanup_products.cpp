// Retiring a plain solution that a high-availability one replaces on the node: its uninstall
// entry and installer record go, and each component the node lists under it moves to the new
// solution.
#include "analysis/analysis_install.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_records.h"

namespace {

constexpr const wchar_t* kVodServer = L"zelt.soln.vod.server";
constexpr const wchar_t* kVodClient = L"zelt.soln.dm.gui";
constexpr const wchar_t* kRuloServer = L"zelt.soln.rulo.server";
constexpr const wchar_t* kRuloClient = L"zelt.soln.rulo.gui";
constexpr const wchar_t* kHaServer = L"zelt.soln.zizod.server";
constexpr const wchar_t* kHaClient = L"zelt.soln.zizod.gui";

// The .del / .add pair that moves component X from solution P to solution Q.
void writeReassignment(DbKey& regEntries, const std::wstring& component, const std::wstring& oldId,
                       const std::wstring& newId) {
    const std::wstring location =
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\Components\\" + component;
    DbKey* del = regEntries.addKey(component + oldId + L".del");
    if (!del) return;
    del->setStringProperty(L"Location", location);
    del->setIntProperty(L"Operation", CAnalysisInstall::kOperationDelete);
    del->addKey(oldId);

    DbKey* add = regEntries.addKey(component + oldId + L".add");
    add->setStringProperty(L"Location", location);
    add->setIntProperty(L"Operation", CAnalysisInstall::kOperationAdd);
    DbKey* target = add->addKey(newId);
    DbKey* solution = MirelDb->getSolution(newId);
    target->setStringProperty(L"DisplayTitle",
                              solution ? asSolution(solution).getDisplayTitle() : L"");
}

}  // namespace

int CAnalysisInstall::IsSolutionSelectedForHost(const std::wstring&, const std::wstring& host,
                                                const std::wstring& solutionId) const {
    for (DbKey* s : MirelDb->getHostSolutions(host))
        if (s && compareStrings(asSolution(s).getSolutionID(), solutionId, true)) return 1;
    return 0;
}

bool CAnalysisInstall::CleanupProduct(DbKey& postAction, const std::wstring& domain,
                                      const std::wstring& host, const wchar_t* plainServer,
                                      const wchar_t* plainClient) {
    const bool server = IsSolutionSelectedForHost(domain, host, kHaServer) == 1;
    const bool client = IsSolutionSelectedForHost(domain, host, kHaClient) == 1;
    if (!server && !client) return true;
    DbKey* regEntries = postAction.getKey(L"RegEntries");
    const bool added = !regEntries;
    if (added) regEntries = postAction.addKey(L"RegEntries");
    for (auto [selected, plain] :
         {std::pair{server, plainServer}, std::pair{client, plainClient}}) {
        if (!selected || !IsSolutionInstalled(domain, host, plain, L"1")) continue;
        AddArpRemoveEntry(*regEntries, plain, domain, host);
        AddSolutionCleanupEntry(*regEntries, plain);
    }
    // Also without the plain solution's record: a failed run of it can leave its links on
    // packages it installed, which the new solution now owns.
    AddComponentCleanupEntries(*regEntries, domain, host);
    if (added && regEntries->childCount() == 0) regEntries->destroy();
    return true;
}

bool CAnalysisInstall::CleanupVOD(DbKey& postAction, const std::wstring& domain,
                                  const std::wstring& host) {
    TRACE_SCOPE(L"CAnalysisInstall::CleanupVOD");
    return CleanupProduct(postAction, domain, host, kVodServer, kVodClient);
}

bool CAnalysisInstall::CleanupRulo(DbKey& postAction, const std::wstring& domain,
                                   const std::wstring& host) {
    TRACE_SCOPE(L"CAnalysisInstall::CleanupRulo");
    return CleanupProduct(postAction, domain, host, kRuloServer, kRuloClient);
}

bool CAnalysisInstall::ReassignComponentSolutions(DbKey& regEntries,
                                                  const std::wstring& componentName,
                                                  const std::wstring& domain,
                                                  const std::wstring& host) {
    // The names of the solutions the node lists under the component, read under the lock.
    std::vector<std::wstring> users;
    {
        auto lock = lockDiscoveryTree();
        const DbKey* node = childKey(childKey(MirelDb->getKey(dlayout::kDiscovery), domain), host);
        const DbKey* vendor = node ? node->getKey(dlayout::kVendorPath) : nullptr;
        if (!vendor) return true;
        const DbKey* component = vendor->getKey(L"Mirel\\Components\\" + componentName);
        // Only a package that is on the node moves to the new solution: a link to one a run
        // removed would make the new solution depend on a package it does not have.
        if (!component || !records::componentOnNode(*component, node->getKey(dlayout::kUninstall),
                                                    records::ownCode(componentName)))
            return true;
        for (const DbKey* c : component->children()) users.push_back(c->getName());
    }
    for (const std::wstring& p : users) {
        // Exact names: a language pack or a differently spelt id is not the plain solution.
        if ((p == kVodServer || p == kRuloServer) &&
            IsSolutionSelectedForHost(domain, host, kHaServer) == 1)
            writeReassignment(regEntries, componentName, p, kHaServer);
        if ((p == kVodClient || p == kRuloClient) &&
            IsSolutionSelectedForHost(domain, host, kHaClient) == 1)
            writeReassignment(regEntries, componentName, p, kHaClient);
    }
    return true;
}
