// The post-action section of the plan: what the node does once the packages are handled. An
// install, upgrade, repair or add/remove run repeats the pre-action registry writes with the
// solutions marked complete and adds what needs the packages in place; an uninstall run removes
// what the solutions left in the registry.
#include <algorithm>

#include "analysis/analysis_install.h"
#include "analysis/analysis_install_entries.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_layout.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"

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
    postAction = mode == kRunUninstall ? BuildUninstallPostAction(domain, host)
                                       : BuildCompletionPostAction(preAction, mode);
    // An uninstall retires none of this release's products: the plain solution the
    // high-availability one would retire stays on the node with its own.
    if (mode != kRunUninstall) {
        AddUpgradeCleanupEntries(*postAction, domain, host);
        CleanupVOD(*postAction, domain, host);
        CleanupRulo(*postAction, domain, host);
        RemovePacksOfRetired(*postAction, host);
    } else {
        // An upgrade cut short after it removed the earlier release's package left that
        // release's record standing for a product gone: the uninstall retires it.
        AddUpgradeCleanupEntries(*postAction, domain, host, true);
    }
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
        DbKey* mirelEntry = regEntries->getKey(L"Entry1\\Mirel");
        DbKey* solutions = mirelEntry
                               ? mirelEntry->getKey(records::solutionsFolder(release, s.getType()))
                               : nullptr;
        if (solutions) {
            DbKey* record = childKey(solutions, id);
            if (!record) continue;
            record->setStringProperty(L"InstallStatus", L"Complete");
        }
        // A change, too, has the parent run the add-on's patched setup and list it (below): an
        // install killed once it marked the record complete may have left either undone.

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

        // The parent's own record lists the solutions that depend on it, where its uninstall
        // looks for them.
        for (DbKey* p : s.getProducts(3, 10)) {
            if (!p || !solutions) continue;
            auto product = asProduct(p);
            if (!product.isParent()) continue;
            const std::wstring productId = product.getProductID();
            if (!nodeReader_.IsInstalled(productId, product.getVersion(), L"", L"", 0)) continue;
            mirelEntry->addKey(records::dependentsList(release, product.getType(), productId) +
                               L"\\" + id);
        }

        if (mode == kRunAddRemove) continue;
        DbKey* frl = post->addKey(L"FRLOperations");
        if (s.isRegisterWithFRL())
            AddFRLEntry(*frl, id, s.getGuid(), s.getDisplayTitle(), s.getVersion(), kFrlRegister);
    }
    MIREL_LOG(kDbgError, L"Install Analysis : Setting complete for solution status done");

    // The option records the pre-action marked in progress are settled: those of the options the
    // node keeps are complete, those of the options it gives up are not written again.
    if (DbKey* options = regEntries->getKey(L"Entry1\\Mirel\\" + records::optionsFolder(release))) {
        // Two solutions may offer one option: the run's own decides. (The mark holds no title:
        // the settled record gets it.)
        auto kept = [&](const std::wstring& id) -> DbKey* {
            for (DbKey* key : MirelDb->getHostSolutions(host))
                if (DbKey* o = key ? asSolution(key).getSolutionOption(id) : nullptr)
                    if (asSolutionOption(o).isSelected()) return o;
            return nullptr;
        };
        std::vector<DbKey*> dropped;
        for (DbKey* o : options->children()) {
            if (DbKey* option = kept(o->getName())) {
                o->setStringProperty(L"DisplayTitle", asSolutionOption(option).getDisplayTitle());
                o->setStringProperty(L"InstallStatus", L"Complete");
            } else {
                dropped.push_back(o);
            }
        }
        for (DbKey* o : dropped) o->destroy();
    }

    if (mode == kRunAddRemove && !MirelDb->getComponents(2).empty()) {
        // Options the user deselected leave the node's record; an entry only when there is one.
        for (DbKey* key : MirelDb->getHostSolutions(host)) {
            if (!key) continue;
            auto s = asSolution(key);
            for (DbKey* o : s.getSolutionOptions(3)) {
                if (!o) continue;
                auto option = asSolutionOption(o);
                const std::wstring optionId = option.getOptionID();
                if (option.isSelected()) continue;
                // The solution's link on a package of the option that is not on the node, which
                // no component of the run removes (a killed run removed the package before its
                // records).
                for (DbKey* c : option.getComponents()) {
                    DbKey* own = c ? MirelDb->getComponent(c->getName()) : nullptr;
                    std::wstring parent;
                    if (!own || asComponent(own).getOptionOf(parent) ||
                        IsComponentInList(c->getName()) != 0)
                        continue;
                    const std::wstring folder = records::typeFolder(s.getType());
                    const std::wstring components =
                        (folder.empty() ? L"" : folder + L"\\") + L"Components\\" + c->getName();
                    const std::wstring id = s.getSolutionID();
                    bool linked = false;
                    {
                        auto lock = lockDiscoveryTree();
                        const DbKey* vendor = nodeReader_.GetVendorSoftwareKey();
                        const DbKey* record =
                            vendor ? vendor->getKey(L"Mirel\\" + components) : nullptr;
                        linked = record && record->getKey(id);
                    }
                    const std::wstring code = asComponent(own).getGuid();
                    if (linked && !code.empty() && !nodeReader_.GetDiscoveryKey(code))
                        addRegEntry(*regEntries, L"ComponentLink", records::onNode(components),
                                    kOperationDelete, id);
                }
                if (!nodeReader_.IsSolutionOptionInstalled(optionId, L"")) continue;
                for (const std::wstring& folder : records::optionFolders(release, s.getType()))
                    addRegEntry(*regEntries, L"ADD_REMOVE_SOL_OPT", records::onNode(folder),
                                kOperationDelete, optionId);
            }
        }
    }
    return post;
}

DbKey* CAnalysisInstall::BuildUninstallPostAction(const std::wstring& domain,
                                                  const std::wstring& host) {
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
    // Whether the node has that key below its Mirel key.
    auto onTheNode = [&](const std::wstring& relative) {
        auto lock = lockDiscoveryTree();
        const DbKey* vendor = nodeReader_.GetVendorSoftwareKey();
        return vendor && vendor->getKey(L"Mirel\\" + relative) != nullptr;
    };

    auto keptByAnother = [&](const std::wstring& optionId) {
        return OptionKeptByAnother(optionId, selected);
    };
    // Whether the plan has an entry of the component, which removes its links. A component the
    // run selected without one (a feature folded into its parent's entry, a record whose package
    // is not on the node) keeps its links unless they are removed here.
    auto removedByRun = [&](const std::wstring& component) {
        return IsComponentInList(component) != 0;
    };

    // The parent products no longer carry the solutions that go, and get back the uninstall
    // strings the add-on's patch replaced. Before any record goes: the add-on's install records
    // it before its parent's list names it, so a kill between this and its record leaves a
    // recorded add-on the parent does not list (`dependentsOnNode` counts it), never a list
    // naming an add-on with no record, which every later run of the parent kept.
    for (DbKey* key : selected) {
        if (!key) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        const int type = s.getType();
        const std::vector<std::wstring> parents = s.getParentProductIDs();
        for (std::size_t k = 0; k < parents.size(); ++k) {
            if (!nodeReader_.IsInstalled(parents[k], L"", L"", L"", 0)) continue;
            const SolutionInfo parent = nodeReader_.GetInstalledSolutionInfo(parents[k], L"");
            // The parent's list of dependents, in its record and in the old place, and the
            // solution's key below the parent's record.
            const std::wstring n = std::to_wstring(k);
            addRegEntry(*regEntries, L"DependentSolutionsEntry" + n,
                        records::onNode(records::dependentsList(release, parent.Type, parent.ID)),
                        kOperationDelete, id);
            if (const std::wstring old = records::oldDependentsList(release, type, parent.ID);
                !old.empty())
                addRegEntry(*regEntries, L"DependentSolutionsEntry" + n, records::onNode(old),
                            kOperationDelete, id);
            addRegEntry(*regEntries, L"ParentRecordEntry" + n,
                        records::onNode(records::solutionRecord(release, parent.Type, parent.ID)),
                        kOperationDelete, id);
            UninstallStrings strings;
            if (!readUninstallStrings(nodeReader_, parent.GUID, strings)) continue;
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

    for (DbKey* key : selected) {
        if (!key) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        const int type = s.getType();
        // One removal entry per registry location, so each solution's record and options go
        // from where they were recorded.
        const std::wstring solutionsLocation =
            records::onNode(records::solutionsFolder(release, type));
        addRegEntry(*regEntries, L"Entry1", solutionsLocation, kOperationDelete, id);
        if (type != 1)  // an older plan may have written it in the plain folder
            addRegEntry(*regEntries, L"Entry1",
                        records::onNode(records::solutionsFolder(release, 1)), kOperationDelete,
                        id);
        // Every option of the solution the node has goes, whatever the run selected, unless a
        // solution that stays on the node offers it too (its package stays, and so does the
        // option's record).
        for (DbKey* o : s.getSolutionOptions(3)) {
            if (!o) continue;
            const std::wstring optionId = asSolutionOption(o).getOptionID();
            if (!nodeReader_.IsSolutionOptionInstalled(optionId, L"")) continue;
            if (keptByAnother(optionId)) continue;
            for (const std::wstring& folder : records::optionFolders(release, type))
                addRegEntry(*regEntries, L"Entry3", records::onNode(folder), kOperationDelete,
                            optionId);
        }
        // Every component record that links the solution loses the link, also one no component
        // of the run removes (an earlier release's record of an option a change took away).
        {
            auto lock = lockDiscoveryTree();
            const DbKey* vendor = nodeReader_.GetVendorSoftwareKey();
            std::vector<std::wstring> folders = {L"Components"};
            if (const std::wstring t = records::typeFolder(type); !t.empty())
                folders.push_back(t + L"\\Components");
            for (const std::wstring& folder : folders) {
                const DbKey* components = vendor ? vendor->getKey(L"Mirel\\" + folder) : nullptr;
                if (!components) continue;
                for (const DbKey* c : components->getChildren())
                    if (c && c->getKey(id) && !removedByRun(c->getName()))
                        addRegEntry(*regEntries, L"ComponentLink",
                                    records::onNode(folder + L"\\" + c->getName()),
                                    kOperationDelete, id);
            }
        }
        // A dependents' list an older plan left below the type folders in this solution's name.
        for (int folderType : {3, 4, 5, 6})
            if (const std::wstring old = records::oldDependentsList(release, folderType, id);
                !old.empty() && onTheNode(old))
                addRegEntry(*regEntries, L"OldDependentSolutions",
                            records::onNode(records::solutionsFolder(release, folderType)),
                            kOperationDelete, id);
        MIREL_LOG(kDbgError,
                  L"Install Analysis : OnPost Action checking for uninstallable solutions done");
        MIREL_LOG(kDbgError, L"Install Analysis : OnPostAction remove solutions GUIID");
        arpRemoval->addKey(s.getGuid());

        // The cache the solution's setup ran from.
        const SolutionInfo installed = nodeReader_.GetInstalledSolutionInfo(id, s.getVersion());
        (void)AddCacheCleanup(*cleanup, id, installed.CachePath, release);
    }
    MIREL_LOG(kDbgError, L"Install Analysis : OnPostAction remove solutions GUIID done");
    MIREL_LOG(kDbgError, L"Setting the appropriate value for InstalledLanguage.");

    // Every installed maintenance pack of a solution that goes is removed before the solution it
    // patches; the packs of solutions that stay are left alone.
    WritePackRemovals(*regEntries, PacksRemovedWith(selected));
    return post;
}

void CAnalysisInstall::WritePackRemovals(DbKey& regEntries, const std::vector<RemovedPack>& packs) {
    for (const RemovedPack& pack : packs) {
        // The first pack is MP_PRE itself, as a node half that knows one pack reads it; each
        // further one is a key of its own below it, run in order after it.
        DbKey* pre = nullptr;
        if (planRoot_) {
            DbKey* first = planRoot_->getKey(L"MP_PRE");
            pre = first ? first->addKey(pack.id) : planRoot_->addKey(L"MP_PRE");
        }
        if (pre) {
            pre->setIntProperty(L"InstallMode", kRunUninstall);
            pre->setStringProperty(L"CommandLine", pack.uninstallString + L" VALIDATION=0");
        }
        // Its record and uninstall entry go with it, whatever its own setup leaves.
        addRegEntry(regEntries, L"MaintenancePackEntry", records::onNode(pack.folder),
                    kOperationDelete, pack.id);
        addRegEntry(regEntries, L"Entry2", kUninstallLocation, kOperationDelete, pack.guid);
    }
}

void CAnalysisInstall::RemovePacksOfRetired(DbKey& postAction, const std::wstring& host) {
    DbKey* regEntries = postAction.getKey(L"RegEntries");
    if (!regEntries) return;
    const std::wstring release = MirelDb->getGuid();
    const std::vector<DbKey*> staying = MirelDb->getHostSolutions(host);
    std::vector<DbKey*> retired;
    for (DbKey* key : MirelDb->getSolutions(3)) {
        if (!key || std::find(staying.begin(), staying.end(), key) != staying.end()) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        const std::wstring location =
            records::onNode(records::solutionsFolder(release, s.getType()));
        const bool deleted = std::any_of(
            regEntries->children().begin(), regEntries->children().end(), [&](const DbKey* entry) {
                return plat::iequals(keyacc::readText(*entry, L"Location"), location) &&
                       keyacc::readInt(*entry, L"Operation", 0) == kOperationDelete &&
                       childKey(entry, id) != nullptr;
            });
        if (deleted) retired.push_back(key);
    }
    if (!retired.empty()) WritePackRemovals(*regEntries, PacksRemovedWith(retired, staying));
}

std::vector<CAnalysisInstall::RemovedPack> CAnalysisInstall::PacksRemovedWith(
    const std::vector<DbKey*>& removed, const std::vector<DbKey*>& staying) const {
    auto isRemoved = [&](const DbKey* solution) {
        return std::find(removed.begin(), removed.end(), solution) != removed.end();
    };
    // The solution a pack belongs to: the longest solution id its own id starts with, followed by
    // a dot ("<solution id>.mp1").
    auto solutionOfId = [&](const std::wstring& packId) -> DbKey* {
        DbKey* best = nullptr;
        std::size_t bestSize = 0;
        for (DbKey* key : MirelDb->getSolutions(3)) {
            const std::wstring id = key ? asSolution(key).getSolutionID() : std::wstring();
            if (id.empty() || id.size() <= bestSize || packId.size() <= id.size() ||
                packId[id.size()] != L'.' ||
                !plat::iequals(std::wstring_view(packId).substr(0, id.size()), id))
                continue;
            best = key;
            bestSize = id.size();
        }
        return best;
    };
    // Otherwise the solution its setup's SOLUTION= names.
    auto solutionOfCommand = [&](const std::wstring& command) -> DbKey* {
        const std::wstring upper = plat::toUpperAscii(command);
        const std::size_t at = upper.find(L"SOLUTION=");
        if (at == std::wstring::npos) return nullptr;
        const int number = DbKey::textToInt(std::wstring_view(command).substr(at + 9));
        for (DbKey* key : MirelDb->getSolutions(3))
            if (key && asSolution(key).getCmdLnID() == number) return key;
        return nullptr;
    };

    std::vector<RemovedPack> out;
    auto lock = lockDiscoveryTree();
    const DbKey* mirel = childKey(nodeReader_.GetVendorSoftwareKey(), L"Mirel");
    for (const records::PackRecord& pack : records::maintenancePacks(mirel)) {
        const std::wstring id = pack.key->getName();
        const std::wstring command = keyacc::readText(*pack.key, L"UninstallString");
        bool goes = false;
        if (DbKey* owner = solutionOfId(id)) {
            goes = isRemoved(owner);
        } else {
            DbKey* named = solutionOfCommand(command);
            const bool stays = named && !isRemoved(named) &&
                               (std::find(staying.begin(), staying.end(), named) != staying.end() ||
                                nodeReader_.IsSolutionInstalled(asSolution(named).getSolutionID(),
                                                                L"", L"", L"", 0));
            goes = !stays;
        }
        if (!goes) continue;
        out.push_back({pack.folder, id, keyacc::readText(*pack.key, L"Guid"), command});
    }
    return out;
}

bool CAnalysisInstall::OptionKeptByAnother(const std::wstring& optionId,
                                           const std::vector<DbKey*>& removed) const {
    for (DbKey* other : MirelDb->getSolutions(3)) {
        if (!other || std::find(removed.begin(), removed.end(), other) != removed.end()) continue;
        auto view = asSolution(other);
        if (!view.getSolutionOption(optionId)) continue;
        if (nodeReader_.IsSolutionInstalled(view.getSolutionID(), L"", L"", L"", 0)) return true;
    }
    return false;
}
