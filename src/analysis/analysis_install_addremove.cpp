// The component actions of an add/remove run: only the components of options whose state changes
// on the node. A newly selected option's components are installed, a deselected installed one's
// removed, and an option that is a feature of a combined parent package becomes extra text on the
// parent's command line.
#include <algorithm>
#include <map>

#include "analysis/analysis_install.h"
#include "analysis/analysis_install_entries.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/component.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"

namespace {

// The node's discovered Software\Calvory key, or null. The caller holds the tree lock.
const DbKey* vendorKey(const std::wstring& domain, const std::wstring& host) {
    const DbKey* node = childKey(childKey(MirelDb->getKey(dlayout::kDiscovery), domain), host);
    return node ? node->getKey(dlayout::kVendorPath) : nullptr;
}

// The name of a component the option needs that the product does not describe: one of its own,
// or the parent an option component names. Empty when every one is there.
std::wstring missingComponent(const DbKey& option) {
    for (const std::wstring& name : keyacc::nameList(option, L"Components")) {
        DbKey* c = MirelDb->getComponent(name);
        if (!c) return name;
        std::wstring parent;
        if (asComponent(c).getOptionOf(parent) && !MirelDb->getComponent(parent)) return parent;
    }
    return {};
}

}  // namespace

// What one call of generateAddRemoveOnActionKey shares between its options.
struct CAnalysisInstall::AddRemoveContext {
    DbKey* components = nullptr;
    std::wstring domain;
    std::wstring host;
    DiscoveryInfo node;  // a reader of the call's own, as the product's maintenance run uses
    OSDetails os;
    std::vector<DbKey*> hostSolutions;
    std::wstring firstSolution;  // empty when the host has none
    std::wstring release;
    int counter = 1;
    // The combined parents' command lines of this plan: the repository's stay as the product
    // describes them, so the next node's plan starts from the same text.
    std::map<std::wstring, std::wstring> parentCommandLines;
    // Components of the host's solutions the node lacked, written before the options' own.
    std::vector<std::wstring> restored;
    // Of the component being looked at.
    bool removal = false;
    bool counted = false;
};

int CAnalysisInstall::generateAddRemoveOnActionKey(DbKey& onAction, const std::wstring& domain,
                                                   const std::wstring& host, int, int, int) {
    TRACE_SCOPE(L"CAnalysisInstall::generateAddRemoveOnActionKey");
    AddRemoveContext ctx;
    // Analysis runs on discovered nodes: one whose discovery failed was refused before.
    (void)ctx.node.CacheNodeInfo(domain, host);
    MIREL_LOG(kDbgError, L"Install Analysis : Starting OnAction");
    ctx.components = onAction.addKey(L"Components");
    MIREL_LOG(kDbgError, L"Install Analysis : Creating Components Key");
    if (!MirelDb->getComponents(2).empty()) {
        ctx.domain = domain;
        ctx.host = host;
        ctx.os = ctx.node.GetOSDetails(0);
        ctx.release = MirelDb->getGuid();
        ctx.hostSolutions = MirelDb->getHostSolutions(host);
        if (!ctx.hostSolutions.empty() && ctx.hostSolutions.front())
            ctx.firstSolution = asSolution(ctx.hostSolutions.front()).getSolutionID();
        // Numbered after the removals of an upgrade this change completes. What a failed run
        // removed while the records still say installed comes back first, as a repair would put
        // it back.
        ctx.counter += static_cast<int>(ctx.components->childCount());
        ctx.restored = WriteMissingSolutionComponents(*ctx.components, domain, host);
        ctx.counter += static_cast<int>(ctx.restored.size());
        for (DbKey* s : ctx.hostSolutions) {
            if (!s) continue;
            for (DbKey* o : asSolution(s).getSolutionOptions(3))
                if (o) WalkOptionComponents(ctx, s, o);
        }
    }
    MIREL_LOG(kDbgError, L"Install Analysis : OnAction done");
    return 0;
}

void CAnalysisInstall::WalkOptionComponents(AddRemoveContext& ctx, DbKey* solution,
                                            DbKey* optionKey) {
    auto option = asSolutionOption(optionKey);
    const std::wstring optionId = option.getOptionID();
    if (const std::wstring missing = missingComponent(*optionKey); !missing.empty()) {
        MIREL_LOG(kDbgError,
                  L"Option %s needs component %s, which the product does not describe: the "
                  L"option is left out",
                  optionId, missing);
        return;
    }
    std::vector<DbKey*> list = option.getComponents();
    if (list.empty()) return;
    MIREL_LOG(kDbgError, L"Component size is: %d", static_cast<int>(list.size()));
    const bool selected = option.isSelected();
    const int solutionType = asSolution(solution).getType();
    bool optionInstalled = false;
    {
        auto lock = lockDiscoveryTree();
        const DbKey* vendor = vendorKey(ctx.domain, ctx.host);
        const DbKey* mirel = childKey(vendor, L"Mirel");
        for (const std::wstring& folder : records::optionFolders(ctx.release, solutionType))
            optionInstalled =
                optionInstalled || (mirel && mirel->getKey(folder + L"\\" + optionId) != nullptr);
    }
    // A record a killed run left in progress: the option's feature or package may be there or
    // not. Named, it is installed again; not named, it is removed, its package too if it is on
    // the node, recorded or not.
    const bool inDoubt = optionInstalled && ctx.node.IsSolutionOptionInProgress(optionId);
    if (selected && inDoubt) optionInstalled = false;

    for (std::size_t i = 0; i < list.size(); ++i) {
        DbKey* key = list[i];
        auto component = asComponent(key);
        const std::wstring name = key->getName();
        ctx.removal = false;
        MIREL_LOG(kDbgError, L"Solution option's component : %s", name);
        if (!component.isSupported(ctx.os.OSType, ctx.os.Architecture, ctx.os.ServerCore)) {
            MIREL_LOG(kDbgError, L"Component is not supported");
            continue;
        }
        std::wstring parent;
        if (!component.getOptionOf(parent)) {
            const bool installed = ctx.node.IsMirelComponentInstalled(name, L"", solutionType, L"");
            // A newly selected option installs what is missing, and a combined parent takes its
            // features; a deselected one removes what is there: also its own package when the
            // record names another product's code, as an uninstall does.
            const bool act = selected
                                 ? !installed || inDoubt ||
                                       (component.isComboOption() && IsComponentInList(name) == 0)
                                 : installed || ((inDoubt || optionInstalled) &&
                                                 ctx.node.GetDiscoveryKey(component.getGuid()));
            if (!act) {
                MIREL_LOG(kDbgError, L"Component is already there");
                continue;
            }
            ctx.counted = IsComponentInList(name) == 0;
            MIREL_LOG(kDbgError, L"Analyzing component : %s", component.getPackageName());
        } else {
            // A parent put back in this plan needs the installed option's feature again.
            const bool restoredParent =
                std::find(ctx.restored.begin(), ctx.restored.end(), parent) != ctx.restored.end();
            if (selected == optionInstalled && !(selected && restoredParent)) {
                // Nothing changes for this option: a parent entry that only repeats the product's
                // command line goes again, and the rest of the list is not looked at.
                RemoveUnchangedParent(ctx, parent);
                return;
            }
            ctx.removal = !selected;
            ctx.counted = IsComponentInList(name) == 0;
            MIREL_LOG(kDbgError, L"Analyzing component : %s", component.getPackageName());

            const std::wstring command = component.getCommandLine(1);
            const std::wstring optionText = ctx.removal ? component.getCommandLineOptionForRemove()
                                                        : component.getCommandLineOptionForAdd();
            std::wstring addition;
            if (!command.empty() || !optionText.empty()) {
                addition = command.empty() ? L" " : L" " + command;
                if (!optionText.empty()) addition += L" " + optionText;
            }
            DbKey* parentAction = childKey(
                childKey(childKey(childKey(planRoot_, L"onAction"), L"Components"), parent),
                L"IntendedAction");
            if (parentAction) {
                std::wstring line;
                parentAction->getStringProperty(L"CommandLine", line);
                plan_entries::appendCommandText(line, addition);
                parentAction->setStringProperty(L"CommandLine", line);
                continue;
            }
            // The parent's own entry carries the feature.
            DbKey* parentKey = MirelDb->getComponent(parent);
            list[i] = parentKey;
            std::wstring& own = ctx.parentCommandLines[parentKey->getName()];
            own = asComponent(parentKey).getCommandLine(1);
            plan_entries::appendCommandText(own, L" " + optionText);
        }
        if (!ctx.counted) {
            MIREL_LOG(kDbgError, L"Component is already there");
            continue;
        }
        WriteAddRemoveEntry(ctx, list[i]);
    }
}

void CAnalysisInstall::RemoveUnchangedParent(AddRemoveContext& ctx, const std::wstring& parent) {
    if (IsComponentCmdLineChanged(nullptr, parent)) return;
    DbKey* entry = childKey(ctx.components, parent);
    if (!entry) return;
    int number = 0;
    const bool numbered = entry->getIntProperty(L"SequenceNumber", number) == 0;
    entry->destroy();
    --ctx.counter;
    if (!numbered) return;
    // Entries written after it move up, so the numbers still run 1..N without a gap.
    for (DbKey* other : ctx.components->children()) {
        int n = 0;
        if (other->getIntProperty(L"SequenceNumber", n) != 0 || n <= number) continue;
        other->setIntProperty(L"SequenceNumber", n - 1);
        if (DbKey* record =
                other->getKey(L"IntendedAction\\RegEntries\\Entry1\\" + other->getName()))
            if (record->hasProperty(L"SequenceNumber"))
                record->setIntProperty(L"SequenceNumber", n - 1);
    }
}

void CAnalysisInstall::WriteAddRemoveEntry(AddRemoveContext& ctx, DbKey* key) {
    auto component = asComponent(key);
    const std::wstring name = key->getName();
    const bool selected = component.isSelected();
    DbKey* entry = ctx.components->addKey(name);
    if (!entry) return;
    entry->setStringProperty(L"DisplayTitle", component.getDisplayTitle());
    entry->setStringProperty(L"Version", component.getVersion());

    std::wstring folder;
    if (!ctx.firstSolution.empty())
        GetInstallDir(ctx.domain, ctx.host, ctx.firstSolution, component.is64BitAvailable(),
                      component.isCommonInstallDir(), folder, false);
    const std::wstring installPath =
        plan_entries::componentFolder(folder, component.getInstallDirSuffix());
    entry->setStringProperty(L"InstallPath", installPath);

    // The packages come from the installed solution's cache, where its record says it is.
    const std::wstring location =
        ctx.firstSolution.empty()
            ? std::wstring()
            : MirelDb->getCacheInstallFolder(ctx.domain, ctx.host, ctx.firstSolution);
    entry->setStringProperty(L"PackageName", component.getPackageName());
    entry->setStringProperty(L"Repairable", component.getRepairable());
    entry->setStringProperty(L"RepairLevel", component.getRepairLevel());
    entry->setStringProperty(L"SourcePath", location + L"\\" + MirelDb->getCacheSubFolder(1) +
                                                component.getSourcePath());

    if (!selected) {
        // The product the node has of the component: the one its record names, or without a
        // record (a killed run installed the package and wrote none) or with one naming a
        // product the node does not have, the package's own.
        std::wstring guid;
        {
            auto lock = lockDiscoveryTree();
            const DbKey* vendor = vendorKey(ctx.domain, ctx.host);
            guid = ctx.node.ComponentCodeOnNode(
                vendor ? vendor->getKey(L"Mirel\\Components\\" + name) : nullptr,
                component.getGuid());
        }
        if (!guid.empty()) entry->setStringProperty(L"Guid", guid);
    }
    entry->setStringProperty(L"PlugInDllName", component.getPlugInDllName());
    entry->setStringProperty(L"ARPEntry", component.getARPEntry());
    entry->setIntProperty(L"SequenceNumber", ctx.counter);
    entry->addKey(L"InstallStatus")->setStringProperty(L"Installed", L"0");

    DbKey* action = entry->addKey(L"IntendedAction");
    action->setIntProperty(L"InstallMode", selected ? kModeInstall : kModeUninstall);
    const std::wstring rollback = L"INSTALLDIR=\"" + installPath + L"\"";
    const auto own = ctx.parentCommandLines.find(name);
    const std::wstring command =
        own != ctx.parentCommandLines.end() ? own->second : component.getCommandLine(1);
    std::wstring line = command.empty() ? rollback : rollback + L" " + command;
    if (const std::wstring forAdd = component.getCommandLineOptionForAdd(); !forAdd.empty())
        plan_entries::appendCommandText(line, L" " + forAdd);
    action->setStringProperty(L"CommandLine", line);
    action->setStringProperty(L"RollbackCommand", rollback);

    // The component's record under each host solution that ships its package (or, for a package
    // no solution lists, under each host solution with options).
    DbKey* regEntries = action->addKey(L"RegEntries");
    const std::wstring base = std::wstring(kProductLocation) + L"\\Components";
    const std::wstring packageName = component.getPackageName();
    auto record = [&](const std::wstring& solutionId) {
        DbKey* entry1 = regEntries->addKey(L"Entry1");
        if (selected) {
            plan_entries::setEntry(*entry1, base, kOperationModify);
            DbKey* child = entry1->addKey(name);
            child->setStringProperty(L"CommandLine", line);
            child->setStringProperty(L"RollbackCommand", rollback);
            child->setIntProperty(L"SequenceNumber", ctx.counter);
            // The product code, as an install's pre-action writes it: a record without one
            // counts as its package whether the package is there or not.
            if (const std::wstring code = component.getGuid(); !code.empty())
                child->setStringProperty(L"Guid", code);
            child->addKey(solutionId);
        } else {
            plan_entries::setEntry(*entry1, base + L"\\" + name, kOperationDelete);
            entry1->addKey(solutionId);
        }
    };
    bool listed = false;
    for (DbKey* s : ctx.hostSolutions) {
        if (!s) continue;
        auto solution = asSolution(s);
        for (DbKey* c : solution.getComponents())
            if (c && asComponent(c).getPackageName() == packageName) {
                listed = true;
                record(solution.getSolutionID());
            }
    }
    if (!listed)
        for (DbKey* s : ctx.hostSolutions) {
            if (!s) continue;
            auto solution = asSolution(s);
            const std::wstring id = solution.getSolutionID();
            for (DbKey* o : solution.getSolutionOptions(3))
                if (o && !compareStrings(o->getName(), id, true)) record(id);
        }
    ++ctx.counter;
}
