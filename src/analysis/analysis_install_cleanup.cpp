// Clean-up entries of the plan: what the node removes after the packages when an upgrade replaces
// an older product or a solution goes (its record, uninstall entry, update-service registration),
// and the GUIDs of the components a fresh installation has yet to put on the node.
#include <algorithm>

#include "analysis/analysis_install.h"
#include "analysis/analysis_install_entries.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_layout.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_records.h"

namespace {

constexpr int kCleanupInstallModeUpgrade = 3;

using plan_entries::addRegEntry;
using plan_entries::setEntry;

}  // namespace

DbKey* CAnalysisInstall::AddCacheCleanup(DbKey& cleanup, const std::wstring& id,
                                         const std::wstring& cachePath,
                                         const std::wstring& release) {
    std::wstring version, location;
    SplitBracedSuffix(cachePath, version, location);
    // A record that names no cache (emptied, or written without one) leaves nothing to clean;
    // an entry without a version would also make every later discovery of the node fail.
    if (id.empty() || !isVersionText(version)) return nullptr;
    DbKey* r = cleanup.addKey(id);
    if (!r) return nullptr;
    r->setStringProperty(L"Version", version);
    r->setStringProperty(L"Location", location);
    r->setStringProperty(L"Release", release);
    return r;
}

bool CAnalysisInstall::AddUpgradeCleanupEntries(DbKey& postAction, const std::wstring&,
                                                const std::wstring& host, bool packagesGone) {
    TRACE_SCOPE(L"CAnalysisInstall::AddUpgradeCleanupEntries");
    const std::wstring release = MirelDb->getGuid();
    // The solutions of earlier releases this upgrade retires, by release.
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> retired;
    for (DbKey* key : MirelDb->getHostSolutions(host)) {
        if (!key) continue;
        if (packagesGone) {
            // An earlier release's record whose package is still there keeps its product.
            const std::vector<DbKey*> removed = asSolution(key).getUnInstallComponents(1);
            const bool anyThere = std::any_of(removed.begin(), removed.end(), [&](DbKey* c) {
                const std::wstring guid = c ? asComponent(c).getGuid() : std::wstring();
                return !guid.empty() && nodeReader_.GetDiscoveryKey(guid) != nullptr;
            });
            if (removed.empty() || anyThere) continue;
        }
        DbKey* regEntries = postAction.addKey(L"RegEntries");
        DbKey* cleanupEntry = regEntries->addKey(L"CleanupOperations");
        setEntry(*cleanupEntry, kProductLocation, kOperationAdd);
        DbKey* cleanup = cleanupEntry->addKey(L"CleanupOperations");
        if (!packagesGone)  // the uninstall's own mode stays
            cleanup->setIntProperty(L"InstallMode", kCleanupInstallModeUpgrade);

        int n = -1;
        for (DbKey* p : asSolution(key).getProducts(2, 10)) {
            ++n;  // every entry holds its position, also one that is passed over
            if (!p) continue;
            auto product = asProduct(p);
            const std::wstring productId = product.getProductID();
            if (productId.empty() || !product.isRemovedOnUpgrade()) continue;
            if (packagesGone &&
                (product.getMirelGuid().empty() || plat::iequals(product.getMirelGuid(), release)))
                continue;
            const std::wstring position = std::to_wstring(n);
            const std::wstring guid = product.getGuid();
            if (nodeReader_.IsInstalled(productId, product.getVersion(), L"", L"", 0)) {
                const std::wstring location = records::onNode(
                    records::solutionsFolder(product.getMirelGuid(), product.getType()));
                addRegEntry(*regEntries, L"REMOVEMIRELSOLS" + position, location, kOperationDelete,
                            productId);
                const SolutionInfo installed =
                    nodeReader_.GetInstalledSolutionInfo(productId, product.getVersion());
                addRegEntry(*regEntries, L"ARPEntry" + position, kUninstallLocation,
                            kOperationDelete, installed.GUID);
                AddFRLEntry(*postAction.addKey(L"FRLOperations"), installed.ID, installed.GUID,
                            installed.DisplayTitle, installed.Version, kFrlUnregister);
                const std::wstring oldRelease = product.getMirelGuid();
                if (!oldRelease.empty() && !plat::iequals(oldRelease, release)) {
                    auto it = std::find_if(retired.begin(), retired.end(), [&](const auto& r) {
                        return plat::iequals(r.first, oldRelease);
                    });
                    if (it == retired.end()) it = retired.insert(retired.end(), {oldRelease, {}});
                    it->second.push_back(productId);
                }
                if (!compareStrings(guid, release, true)) {
                    if (DbKey* r = AddCacheCleanup(*cleanup, installed.ID, installed.CachePath,
                                                   product.getMirelGuid()))
                        r->setIntProperty(L"Type", product.getType());
                }
            } else if (!guid.empty() && nodeReader_.GetDiscoveryKey(guid)) {
                addRegEntry(*regEntries, L"ARPEntry" + position, kUninstallLocation,
                            kOperationDelete, guid);
            }
        }
    }
    // An earlier release none of whose solutions stays on the node goes whole: its option
    // records (and maintenance packs) belong to no solution any more.
    auto lock = lockDiscoveryTree();
    const DbKey* mirel = childKey(nodeReader_.GetVendorSoftwareKey(), L"Mirel");
    for (const auto& [oldRelease, ids] : retired) {
        const DbKey* releaseKey = childKey(mirel, oldRelease);
        if (!releaseKey) continue;
        bool othersStay = false;
        for (const DbKey* folder : records::solutionFolders(releaseKey))
            for (const DbKey* record : folder->children())
                othersStay = othersStay ||
                             (records::isRecord(*record) &&
                              std::none_of(ids.begin(), ids.end(), [&](const std::wstring& id) {
                                  return plat::iequals(id, record->getName());
                              }));
        if (othersStay) continue;
        addRegEntry(*postAction.addKey(L"RegEntries"), L"REMOVEMIRELRELEASE", kProductLocation,
                    kOperationDelete, releaseKey->getName());
    }
    return true;
}

bool CAnalysisInstall::AddArpRemoveEntry(DbKey& regEntries, const std::wstring& solutionId,
                                         const std::wstring&, const std::wstring&) {
    // Without an installed solution's product code the entry would name no key: none is written.
    if (!nodeReader_.IsInstalled(solutionId, L"", L"", L"", 0)) return true;
    const std::wstring guid = nodeReader_.GetInstalledSolutionInfo(solutionId, L"").GUID;
    if (guid.empty()) return true;
    DbKey* entry = regEntries.addKey(solutionId + L".ArpRemove");
    if (!entry) return true;
    setEntry(*entry, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall",
             kOperationDelete);
    entry->addKey(guid);
    return true;
}

bool CAnalysisInstall::AddSolutionCleanupEntry(DbKey& regEntries, const std::wstring& solutionId) {
    DbKey* entry = regEntries.addKey(solutionId + L".Cleanup");
    if (!entry) return true;
    DbKey* solution = MirelDb->getSolution(solutionId);
    setEntry(*entry,
             records::onNode(records::solutionsFolder(
                 MirelDb->getGuid(), solution ? asSolution(solution).getType() : 1)),
             kOperationDelete);
    entry->addKey(solutionId);
    return true;
}

bool CAnalysisInstall::AddComponentCleanupEntries(DbKey& regEntries, const std::wstring& domain,
                                                  const std::wstring& host) {
    // The names first: the walk below reads the discovery tree again for each of them.
    std::vector<std::wstring> names;
    {
        auto lock = lockDiscoveryTree();
        const DbKey* node = childKey(childKey(MirelDb->getKey(dlayout::kDiscovery), domain), host);
        const DbKey* vendor = node ? node->getKey(dlayout::kVendorPath) : nullptr;
        const DbKey* components = vendor ? vendor->getKey(L"Mirel\\Components") : nullptr;
        if (components)
            for (const DbKey* c : components->children()) names.push_back(c->getName());
    }
    for (const std::wstring& name : names)
        ReassignComponentSolutions(regEntries, name, domain, host);
    return true;
}

int CAnalysisInstall::AddNotInstalledComponentGuids(const std::wstring&, const std::wstring&, int,
                                                    int, DbKey* parent) {
    TRACE_SCOPE(L"CAnalysisInstall::AddNotInstalledComponentGuids");
    const std::vector<DbKey*> components = MirelDb->getComponents(3);
    if (!parent) return static_cast<int>(kBadParameter);
    const std::vector<DbKey*> runSolutions = MirelDb->getSolutions(2);
    auto inRun = [&](const std::wstring& name) {
        for (DbKey* s : runSolutions)
            for (DbKey* c : s ? asSolution(s).getComponents() : std::vector<DbKey*>{})
                if (c && plat::iequals(c->getName(), name)) return true;
        return false;
    };
    for (DbKey* key : components) {
        if (!key) continue;
        const std::wstring guid = asComponent(key).getGuid();
        if (guid.empty()) continue;
        const std::wstring name = key->getName();
        // A component of a solution outside the run is looked for below its own solution's
        // folder: the plain one would miss an installed add-on's and record it a second time.
        int type = MirelDb->getComponentSolutionType(name);
        if (DbKey* own = MirelDb->getSolutionOfComponent(name); own && !inRun(name))
            type = asSolution(own).getType();
        // A record of an earlier release's package (an upgrade) gets this release's code: the
        // later repair, change and uninstall find the package by it.
        if (nodeReader_.IsMirelComponentInstalled(name, L"", type, guid)) continue;
        if (DbKey* e = parent->addKey(name)) e->setStringProperty(L"Guid", guid);
    }
    return 0;
}

int CAnalysisInstall::GetSolutionKind(const std::wstring& solutionId) {
    static const struct {
        const wchar_t* id;
        int kind;
    } kKinds[] = {
        {L"zelt.soln.vod.server", 1},      {L"zelt.soln.zizod.server", 2},
        {L"zelt.soln.dm.gui", 3},          {L"zelt.soln.zizod.gui", 4},
        {L"zelt.soln.vod.server.lp", 5},   {L"zelt.soln.dm.gui.lp", 5},
        {L"zelt.soln.zizod.server.lp", 5}, {L"zelt.soln.dmha.gui.lp", 5},
        {L"zelt.soln.rulo.server", 6},     {L"zelt.soln.rulo.gui", 7},
    };
    for (const auto& k : kKinds)
        if (plat::iequals(solutionId, k.id)) return k.kind;
    return 1;
}

int CAnalysisInstall::GetModeTypeCode(int mode, int type) {
    return mode == 5 && type >= 0 && type <= 2 ? type + 1 : 0;
}
