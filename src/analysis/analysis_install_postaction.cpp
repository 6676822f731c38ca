// The post-action section of the plan: what the node does once the packages are handled. An
// install, upgrade, repair or add/remove run repeats the pre-action registry writes with the
// solutions marked complete and adds what needs the packages in place; an uninstall run removes
// what the solutions left in the registry.
#include "analysis/analysis_install.h"
#include "analysis/analysis_install_entries.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/discovery_layout.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

using plan_entries::addRegEntry;
using plan_entries::setEntry;

std::wstring typeFolder(const DbKey* solution) {
    std::wstring folder;
    CAnalysisInstall::GetTypeFolder(folder, solution);
    return folder;
}

// The values of a node's uninstall entry the patch and restore steps read.
struct UninstallStrings {
    std::wstring uninstall;
    std::wstring previousUninstall;
    std::wstring modify;
    std::wstring previousModify;
};

// The node's uninstall entry of that product code; false when it has none.
bool readUninstallStrings(const DiscoveryInfo& node, const std::wstring& guid,
                          UninstallStrings& out) {
    auto lock = lockDiscoveryTree();
    const DbKey* arp = node.GetDiscoveryKey(guid);
    if (!arp) return false;
    out.uninstall = keyacc::readText(*arp, L"UninstallString");
    out.previousUninstall = keyacc::readText(*arp, L"PreviousUninstallStrings");
    out.modify = keyacc::readText(*arp, L"ModifyPath");
    out.previousModify = keyacc::readText(*arp, L"PreviousModifyStrings");
    return true;
}

// Drops the entries that name no key: the node ends its whole registry pass at such an entry.
void dropEmptyEntries(DbKey& postAction) {
    DbKey* regEntries = postAction.getKey(L"RegEntries");
    if (!regEntries) return;
    std::vector<DbKey*> empty;
    for (DbKey* entry : regEntries->children())
        if (entry->childCount() == 0) empty.push_back(entry);
    for (DbKey* entry : empty) {
        MIREL_LOG(kDbgError, L"Install Analysis : entry %s names no key and is left out",
                  entry->getName());
        entry->destroy();
    }
}

}  // namespace

int CAnalysisInstall::generatePostActionKey(const DbKey& preAction, DbKey*& postAction,
                                            const std::wstring& domain, const std::wstring& host) {
    TRACE_SCOPE(L"CAnalysisInstall::generatePostActionKey");
    UserInputView ui = MirelDb->getUserInput();
    const int mode = ui ? ui.getInstallMode() : 0;
    postAction = mode == kRunUninstall ? BuildUninstallPostAction(domain, host, mode)
                                       : BuildCompletionPostAction(preAction, mode);
    if (mode != kRunUninstall) AddUpgradeCleanupEntries(*postAction, domain, host);
    CleanupVOD(*postAction, domain, host);
    CleanupRulo(*postAction, domain, host);
    dropEmptyEntries(*postAction);
    return 0;
}

DbKey* CAnalysisInstall::BuildCompletionPostAction(const DbKey& preAction, int mode) {
    MIREL_LOG(kDbgError, L"Install Analysis : Setting complete for solution status");
    DbKey* post = preAction.clone();
    post->setName(L"PostAction");
    DbKey* regEntries = post->addKey(L"RegEntries");
    const std::wstring release = MirelDb->getGuid();
    const std::wstring host = GetTargetHost();

    for (DbKey* key : MirelDb->getHostSolutions(host)) {
        if (!key) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        const std::wstring folder = typeFolder(key);
        DbKey* solutions =
            regEntries->getKey(L"Entry1\\Mirel\\" + release + L"\\" + folder + L"Solutions");
        if (solutions) {
            DbKey* record = childKey(solutions, id);
            if (!record) continue;
            record->setStringProperty(L"InstallStatus", L"Complete");
        }
        if (mode == kRunAddRemove) continue;

        // A parent product that needs a patch runs the add-on's patched setup from now on; the
        // strings it replaces are kept, so an uninstall of the add-on can restore them.
        const std::wstring patchFolder = folder + L"{" + MirelDb->getVersion() + L"}\\Patch";
        for (DbKey* p : s.getProducts(2, 10)) {
            if (!p) continue;
            auto product = asProduct(p);
            if (!product.isParent() || !product.isPatchRequired()) continue;
            const std::wstring productId = product.getProductID();
            if (!nodeReader_.IsInstalled(productId, L"", L"", L"", 0)) continue;
            const std::wstring guid = nodeReader_.GetInstalledSolutionInfo(productId, L"").GUID;
            UninstallStrings old;
            if (!readUninstallStrings(nodeReader_, guid, old)) continue;
            std::wstring uninstall = old.uninstall;
            std::wstring modify = old.modify;
            ReplaceSetupFolder(uninstall, patchFolder);
            ReplaceSetupFolder(modify, patchFolder);
            DbKey* entry3 = regEntries->addKey(L"Entry3");
            setEntry(*entry3, kUninstallLocation, kOperationModify);
            DbKey* arp = entry3->addKey(guid);
            if (!arp) continue;
            arp->setStringProperty(L"UninstallString", uninstall);
            arp->setStringProperty(L"ModifyPath", modify);
            if (!compareStrings(uninstall, old.uninstall, true))
                arp->setStringProperty(L"PreviousUninstallStrings",
                                       old.previousUninstall + old.uninstall + L",");
            if (!compareStrings(modify, old.modify, true))
                arp->setStringProperty(L"PreviousModifyStrings",
                                       old.previousModify + old.modify + L",");
        }

        // The parent's record lists the solutions that depend on it.
        for (DbKey* p : s.getProducts(3, 10)) {
            if (!p || !solutions) continue;
            auto product = asProduct(p);
            if (!product.isParent()) continue;
            const std::wstring productId = product.getProductID();
            if (!nodeReader_.IsInstalled(productId, product.getVersion(), L"", L"", 0)) continue;
            solutions->addKey(productId + L"\\DependentSolutions\\" + id);
        }

        DbKey* frl = post->addKey(L"FRLOperations");
        if (s.isRegisterWithFRL())
            AddFRLEntry(*frl, id, s.getGuid(), s.getDisplayTitle(), s.getVersion(), kFrlRegister);
    }
    MIREL_LOG(kDbgError, L"Install Analysis : Setting complete for solution status done");

    if (mode == kRunAddRemove && !MirelDb->getComponents(2).empty()) {
        // Options the user deselected leave the node's record; an entry only when there is one.
        const std::wstring location =
            std::wstring(kProductLocation) + L"\\" + release + L"\\SolutionOptions";
        for (DbKey* key : MirelDb->getHostSolutions(host)) {
            if (!key) continue;
            for (DbKey* o : asSolution(key).getSolutionOptions(3)) {
                if (!o) continue;
                auto option = asSolutionOption(o);
                const std::wstring optionId = option.getOptionID();
                if (!option.isSelected() && nodeReader_.IsSolutionOptionInstalled(optionId, L""))
                    addRegEntry(*regEntries, L"ADD_REMOVE_SOL_OPT", location, kOperationDelete,
                                optionId);
            }
        }
    }
    return post;
}

DbKey* CAnalysisInstall::BuildUninstallPostAction(const std::wstring& domain,
                                                  const std::wstring& host, int mode) {
    MIREL_LOG(kDbgError, L"Install Analysis : OnPost Action checking for uninstallable solutions");
    DbKey* post = createDbKey(L"PostAction");
    DbKey* regEntries = post->addKey(L"RegEntries");
    DbKey* arpRemoval = regEntries->addKey(L"Entry2");
    setEntry(*arpRemoval, kUninstallLocation, kOperationDelete);
    const std::vector<DbKey*> selected = MirelDb->getSolutions(2);
    DbKey* cleanupEntry = regEntries->addKey(L"CleanupOperations");
    setEntry(*cleanupEntry, kProductLocation, kOperationAdd);
    DbKey* cleanup = cleanupEntry->addKey(L"CleanupOperations");
    cleanup->setIntProperty(L"InstallMode", kRunUninstall);
    const std::wstring release = MirelDb->getGuid();
    const std::wstring releaseLocation = std::wstring(kProductLocation) + L"\\" + release + L"\\";

    for (DbKey* key : selected) {
        if (!key) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        const std::wstring folder = typeFolder(key);
        // One removal entry per registry location, so each solution's record and options go
        // from where they were recorded.
        const std::wstring solutionsLocation = releaseLocation + folder + L"Solutions";
        addRegEntry(*regEntries, L"Entry1", solutionsLocation, kOperationDelete, id);
        if (!s.getSolutionOptions(2).empty()) {
            const std::wstring optionsLocation = releaseLocation + folder + L"SolutionOptions";
            for (DbKey* o : s.getSolutionOptions(2)) {
                if (!o) continue;
                const std::wstring optionId = asSolutionOption(o).getOptionID();
                if (nodeReader_.IsSolutionOptionInstalled(optionId, L""))
                    addRegEntry(*regEntries, L"Entry3", optionsLocation, kOperationDelete,
                                optionId);
            }
        }
        MIREL_LOG(kDbgError,
                  L"Install Analysis : OnPost Action checking for uninstallable solutions done");
        MIREL_LOG(kDbgError, L"Install Analysis : OnPostAction remove solutions GUIID");
        arpRemoval->addKey(s.getGuid());

        // The cache the solution's setup ran from.
        const SolutionInfo installed = nodeReader_.GetInstalledSolutionInfo(id, s.getVersion());
        if (DbKey* r = cleanup->addKey(id)) {
            std::wstring version, location;
            SplitBracedSuffix(installed.CachePath, version, location);
            r->setStringProperty(L"Version", version);
            r->setStringProperty(L"Location", location);
            r->setStringProperty(L"Release", release);
        }

        // The parent products no longer carry this solution, and get back the uninstall
        // strings the add-on's patch replaced.
        const std::vector<std::wstring> parents = s.getParentProductIDs();
        for (std::size_t k = 0; k < parents.size(); ++k) {
            if (!nodeReader_.IsInstalled(parents[k], L"", L"", L"", 0)) continue;
            const SolutionInfo parent = nodeReader_.GetInstalledSolutionInfo(parents[k], L"");
            UninstallStrings strings;
            if (!readUninstallStrings(nodeReader_, parent.GUID, strings)) continue;
            addRegEntry(*regEntries, L"DependentSolutionsEntry" + std::to_wstring(k),
                        solutionsLocation + L"\\" + parent.ID + L"\\DependentSolutions",
                        kOperationDelete, id);
            std::wstring item;
            PopListItem(strings.previousUninstall, item);
            if (item.empty()) continue;
            DbKey* restore = regEntries->addKey(L"ParentUninstallRestore");
            setEntry(*restore, kUninstallLocation, kOperationModify);
            DbKey* arp = restore->addKey(parent.GUID);
            if (!arp) continue;
            arp->setStringProperty(L"UninstallString", item);
            arp->setStringProperty(L"PreviousUninstallStrings", strings.previousUninstall);
            std::wstring modify;
            PopListItem(strings.previousModify, modify);
            if (modify.empty()) continue;
            arp->setStringProperty(L"ModifyPath", modify);
            arp->setStringProperty(L"PreviousModifyStrings", strings.previousModify);
        }
    }
    MIREL_LOG(kDbgError, L"Install Analysis : OnPostAction remove solutions GUIID done");
    MIREL_LOG(kDbgError, L"Setting the appropriate value for InstalledLanguage.");

    // An installed maintenance pack is removed before the solution it patches.
    DiscoveryInfo node;
    if (planRoot_ && node.CacheNodeInfo(domain, host) == 0) {
        const std::vector<SolutionInfo> packs = node.GetMirelInstalledMPs(L"");
        if (!packs.empty()) {
            DbKey* pre = planRoot_->addKey(L"MP_PRE");
            for (const SolutionInfo& pack : packs) {
                pre->setIntProperty(L"InstallMode", mode);
                pre->setStringProperty(L"CommandLine", pack.UninstallString + L" VALIDATION=0");
            }
        }
    }
    return post;
}
