// The component actions of the plan: for each selected component the node supports, which
// package, where from and where to, what to do with it, its command lines and the registry record
// the node writes once the package has been handled.
#include <algorithm>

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

constexpr int kPackageTypeProgram = 2;
constexpr int kSolutionTypeMaintenancePack = 4;

void replaceAll(std::wstring& text, std::wstring_view what, std::wstring_view with) {
    for (std::size_t at = text.find(what); at != std::wstring::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

// What one call of generateOnActionKey shares between its components.
struct CAnalysisInstall::OnActionContext {
    DbKey* components = nullptr;
    std::wstring domain;
    std::wstring host;
    int mode = 0;
    std::size_t existing = 0;  // entries present when the call started
    int counter = 1;
    std::vector<DbKey*> hostSolutions;
    std::wstring firstSolution;  // empty when the host has none
    std::wstring hostFolder;     // trailing "\" removed
};

int CAnalysisInstall::generateOnActionKey(DbKey& onAction, const std::wstring& domain,
                                          const std::wstring& host, int, int, int) {
    TRACE_SCOPE(L"CAnalysisInstall::generateOnActionKey");
    MIREL_LOG(kDbgError, L"Install Analysis : Starting OnAction");
    OnActionContext ctx;
    ctx.components = onAction.addKey(L"Components");
    ctx.existing = ctx.components->childCount();
    MIREL_LOG(kDbgError, L"Install Analysis : Creating Components Key");
    ctx.domain = domain;
    ctx.host = host;
    UserInputView ui = MirelDb->getUserInput();
    ctx.mode = ui ? ui.getInstallMode() : 0;

    std::vector<DbKey*> selected = MirelDb->getComponents(2);
    if (!selected.empty()) {
        ctx.hostSolutions = MirelDb->getHostSolutions(host);
        if (!ctx.hostSolutions.empty() && ctx.hostSolutions.front())
            ctx.firstSolution = asSolution(ctx.hostSolutions.front()).getSolutionID();
        // A repair or an uninstall takes the packages from the node's cache, where the
        // solution's record says it is.
        ctx.hostFolder = MirelDb->getCacheInstallFolder(domain, host, ctx.firstSolution);
        // An uninstall run removes in the reverse order of installation.
        const bool uninstall = ctx.mode == kRunUninstall;
        if (uninstall) std::reverse(selected.begin(), selected.end());
        for (DbKey* key : selected) {
            if (!key) continue;
            if (!NodeTakesComponent(key, domain, host, uninstall)) continue;
            std::wstring parent;
            if (asComponent(key).getOptionOf(parent))
                WriteOptionComponent(ctx, key, parent);
            else
                WriteComponentEntry(ctx, key);
        }
    }
    MIREL_LOG(kDbgError, L"Install Analysis : OnAction done");
    return 0;
}

bool CAnalysisInstall::NodeTakesComponent(DbKey* key, const std::wstring& domain,
                                          const std::wstring& host, bool uninstall) {
    auto component = asComponent(key);
    const std::wstring name = key->getName();
    const OSDetails os = nodeReader_.GetOSDetails(0);
    const bool supported =
        component.isSupported(os.OSType, os.Architecture, os.ServerCore) &&
        (uninstall || MirelDb->arePreRequisiteCompsInstalled(name, domain, host, false));
    if (!supported) {
        MIREL_LOG(kDbgError, L"Component is not supported");
        return false;
    }
    MIREL_LOG(kDbgError, L"Analyzing component : %s", component.getPackageName());
    if (!uninstall) return MirelDb->arePreRequisiteCompsInstalled(name, domain, host, true);
    return nodeReader_.IsMirelComponentInstalled(name, L"", MirelDb->getComponentSolutionType(name),
                                                 L"") ||
           UnrecordedPackage(key);
}

bool CAnalysisInstall::UnrecordedPackage(DbKey* key) const {
    auto component = asComponent(key);
    const std::wstring name = key->getName();
    const std::wstring code = component.getGuid();
    std::wstring parent;
    // A feature has no package of its own; a shared component stays for every solution.
    if (code.empty() || component.getPackageType() != 1 || component.getComponentType() == 1 ||
        !component.isUnInstallable() || component.getOptionOf(parent) ||
        !nodeReader_.GetDiscoveryKey(code))
        return false;
    const std::vector<DbKey*> run = MirelDb->getHostSolutions(GetTargetHost());
    auto lock = lockDiscoveryTree();
    const DbKey* mirel = childKey(nodeReader_.GetVendorSoftwareKey(), L"Mirel");
    const std::wstring release = MirelDb->getGuid();
    for (DbKey* other : MirelDb->getSolutions(3)) {
        if (!other || std::find(run.begin(), run.end(), other) != run.end()) continue;
        auto s = asSolution(other);
        if (!records::findRecord(mirel, release, s.getType(), s.getSolutionID())) continue;
        bool uses = s.getComponent(name) != nullptr;
        for (DbKey* o : s.getSolutionOptions(3))
            for (DbKey* c : o ? asSolutionOption(o).getComponents() : std::vector<DbKey*>{})
                uses = uses || (c && compareStrings(c->getName(), name, true));
        if (uses) return false;
    }
    MIREL_LOG(kDbgError, L"Component %s has its package on the node and no record: removed", name);
    return true;
}

bool CAnalysisInstall::LacksPackage(DbKey* solution, DbKey* key, const std::wstring& domain,
                                    const std::wstring& host) {
    // A feature of a combined parent has no package of its own.
    std::wstring parent;
    auto component = asComponent(key);
    if (component.getOptionOf(parent)) return false;
    const std::wstring name = key->getName();
    const int type = asSolution(solution).getType();
    // A record that names another product the node does not have still stands for the package
    // when the node has the component's own: that package is not missing, and taking a
    // dependent along for it would rewrite a solution the run was not asked for.
    if (nodeReader_.IsComponentPackageOnNode(name, type)) return false;
    return NodeTakesComponent(key, domain, host, false);
}

bool CAnalysisInstall::SolutionLacksPackage(DbKey* solution, const std::wstring& domain,
                                            const std::wstring& host) {
    for (DbKey* c : asSolution(solution).getComponents())
        if (c && LacksPackage(solution, c, domain, host)) return true;
    return false;
}

DbKey* CAnalysisInstall::ParentLackingPackages(const std::wstring& domain,
                                               const std::wstring& host) {
    UserInputView ui = MirelDb->getUserInput();
    for (DbKey* key : MirelDb->getHostSolutions(host)) {
        if (!key) continue;
        for (const std::wstring& id : asSolution(key).getParentProductIDs()) {
            DbKey* parent = MirelDb->getSolution(id);
            if (!parent || (ui && ui.hasHostSolution(id, host)) ||
                !nodeReader_.IsInstalled(id, L"", L"", L"", 0))
                continue;
            if (SolutionLacksPackage(parent, domain, host)) return parent;
        }
    }
    return nullptr;
}

std::vector<std::wstring> CAnalysisInstall::WriteMissingSolutionComponents(
    DbKey& components, const std::wstring& domain, const std::wstring& host) {
    std::vector<std::wstring> written;
    OnActionContext ctx;
    ctx.components = &components;
    ctx.existing = components.childCount();
    ctx.domain = domain;
    ctx.host = host;
    ctx.mode = kRunAddRemove;
    ctx.hostSolutions = MirelDb->getHostSolutions(host);
    if (ctx.hostSolutions.empty() || !ctx.hostSolutions.front()) return written;
    ctx.firstSolution = asSolution(ctx.hostSolutions.front()).getSolutionID();
    ctx.hostFolder = MirelDb->getCacheInstallFolder(domain, host, ctx.firstSolution);
    for (DbKey* s : ctx.hostSolutions) {
        if (!s) continue;
        for (DbKey* key : asSolution(s).getComponents()) {
            if (!key || childKey(&components, key->getName()) ||
                !LacksPackage(s, key, domain, host))
                continue;
            MIREL_LOG(kDbgError,
                      L"Component %s of an installed solution is missing: installed again",
                      key->getName());
            WriteComponentEntry(ctx, key);
            written.push_back(key->getName());
        }
    }
    return written;
}

void CAnalysisInstall::WriteOptionComponent(OnActionContext& ctx, DbKey* key,
                                            const std::wstring& parent) {
    auto component = asComponent(key);
    const std::wstring command = component.getCommandLine(1);
    const std::wstring forAdd = component.getCommandLineOptionForAdd();
    if (command.empty() && forAdd.empty()) return;
    std::wstring addition = command.empty() ? L" " : L" " + command;
    if (!forAdd.empty()) addition += L" " + forAdd;
    DbKey* parentAction =
        childKey(childKey(childKey(childKey(planRoot_, L"onAction"), L"Components"), parent),
                 L"IntendedAction");
    if (!parentAction) {
        WriteComponentEntry(ctx, key);
        return;
    }
    std::wstring line;
    parentAction->getStringProperty(L"CommandLine", line);
    plan_entries::appendCommandText(line, addition);
    parentAction->setStringProperty(L"CommandLine", line);
}

void CAnalysisInstall::WriteComponentEntry(OnActionContext& ctx, DbKey* key) {
    auto component = asComponent(key);
    const std::wstring name = key->getName();
    const bool isNew = IsComponentInList(name) == 0;
    DbKey* entry = ctx.components->addKey(name);
    if (!entry) return;

    std::wstring folder;
    if (!ctx.firstSolution.empty())
        GetInstallDir(ctx.domain, ctx.host, ctx.firstSolution, component.is64BitAvailable(),
                      component.isCommonInstallDir(), folder, false);
    const std::wstring suffix = component.getInstallDirSuffix();
    const std::wstring source =
        ctx.hostFolder + L"\\" +
        MirelDb->getCacheSubFolder(MirelDb->getComponentSolutionType(name)) +
        component.getSourcePath();
    const int packageType = component.getPackageType();
    const int sequence = static_cast<int>(ctx.existing) + ctx.counter;

    entry->setStringProperty(L"DisplayTitle", component.getDisplayTitle());
    entry->setStringProperty(L"Version", component.getVersion());
    const std::wstring installPath = plan_entries::componentFolder(folder, suffix);
    entry->setStringProperty(L"InstallPath", installPath);
    entry->setStringProperty(L"PackageName", component.getPackageName());
    entry->setStringProperty(L"Repairable", component.getRepairable());
    entry->setStringProperty(L"RepairLevel", component.getRepairLevel());
    entry->setIntProperty(L"PackageType", packageType);
    entry->setStringProperty(L"SourcePath", source);
    entry->setStringProperty(L"PlugInDllName", component.getPlugInDllName());
    entry->setStringProperty(L"ARPEntry", component.getARPEntry());
    if (isNew) entry->setIntProperty(L"SequenceNumber", sequence);
    entry->addKey(L"InstallStatus")->setStringProperty(L"Installed", L"0");
    DbKey* action = entry->addKey(L"IntendedAction");
    action->setIntProperty(L"InstallMode", DetermineInstallMode(name));

    // Command line and rollback command.
    std::wstring installDir = L"\"" + installPath;
    std::wstring command = component.getCommandLine(ctx.mode);
    const std::wstring forAdd = component.getCommandLineOptionForAdd();
    std::wstring line;
    if (packageType == kPackageTypeProgram) {
        installDir = installPath;
        replaceAll(command, L"%INSTALLDIR%", installDir);
        replaceAll(command, L"%MIRELCACHEDIR%", source);
        replaceAll(command, L"'", L"\"");
        line = command;
    } else {
        installDir = ctx.mode == kRunUninstall ? L" " : L"INSTALLDIR=" + installDir + L"\"";
        line = command.empty() ? installDir : command + L" " + installDir;
    }
    if (!forAdd.empty()) line += L" " + forAdd;
    action->setStringProperty(L"CommandLine", line);
    action->setStringProperty(L"RollbackCommand", installDir);

    // The component's registry record and product code.
    const std::wstring base(kProductLocation);
    DbKey* regEntries = action->addKey(L"RegEntries");
    DbKey* record = regEntries->addKey(L"Entry1");
    const std::wstring guid = component.getGuid();
    const bool uninstall = ctx.mode == kRunUninstall;
    // Entry1 of the non-uninstall cases: Location, Operation and the component's child.
    auto recordChild = [&](const std::wstring& location) {
        record->setStringProperty(L"Location", location);
        record->setIntProperty(L"Operation", kOperationModify);
        DbKey* child = record->addKey(name);
        child->setStringProperty(L"CommandLine", line);
        child->setStringProperty(L"RollbackCommand", installDir);
        if (isNew) child->setIntProperty(L"SequenceNumber", sequence);
        return child;
    };
    // Entry1 of the uninstall cases: the solution's key below the component's is deleted.
    auto removal = [&](const std::wstring& location, const std::wstring& id,
                       const std::wstring& title) {
        record->setStringProperty(L"Location", location);
        record->setIntProperty(L"Operation", kOperationDelete);
        record->addKey(id);
        record->setStringProperty(L"DisplayTitle", title);
    };

    bool found = false;
    for (DbKey* s : ctx.hostSolutions) {
        if (!s) continue;
        auto solution = asSolution(s);
        const std::wstring id = solution.getSolutionID();
        const std::wstring title = solution.getDisplayTitle();
        // Whether the node's record of the component names no product the node has (it is
        // missing, names none as changes once wrote them, or names another product that is not
        // there): the run's package is then the component's own, and the record gets its code.
        bool recordedWithoutCode = false;
        if (ctx.mode == kRunFresh || ctx.mode == kRunUpgrade) {
            entry->setStringProperty(L"Guid", guid);
        } else {
            const int type = ctx.mode == kRunRepair && component.getComponentType() == 1
                                 ? 1
                                 : solution.getType();
            auto lock = lockDiscoveryTree();
            const DbKey* installed = nodeReader_.GetInstalledComponent(name, L"", type);
            const std::wstring recorded = records::componentCode(installed, L"").value_or(L"");
            recordedWithoutCode = recorded.empty() || !nodeReader_.GetDiscoveryKey(recorded);
            if (const std::wstring code = nodeReader_.ComponentCodeOnNode(installed, guid);
                !code.empty())
                entry->setStringProperty(L"Guid", code);
        }
        if (!solution.getComponent(name)) continue;
        found = true;
        std::wstring typeFolder;
        GetTypeFolder(typeFolder, s);
        if (component.getComponentType() == 1 &&
            solution.getType() == kSolutionTypeMaintenancePack) {
            record->setStringProperty(L"Location", base + L"\\Components");
            record->setIntProperty(L"Operation", kOperationModify);
            DbKey* child = record->addKey(name);
            if (!guid.empty()) child->setStringProperty(L"Guid", guid);
        } else if (uninstall) {
            removal(base + L"\\" + typeFolder + L"Components\\" + name, id, title);
        } else {
            DbKey* child = recordChild(base + L"\\" + typeFolder + L"Components");
            child->setIntProperty(L"PackageType", packageType);
            // Outside an install or upgrade (whose pre-action writes them) the record gets its
            // product code here; one without it would outlive the package's uninstall.
            if (recordedWithoutCode && !guid.empty()) child->setStringProperty(L"Guid", guid);
            child->addKey(id)->setStringProperty(L"DisplayTitle", title);
            if (!guid.empty() && nodeReader_.GetDiscoveryKey(guid))
                entry->setStringProperty(L"Guid", guid);
            if (!component.isUpgradedCacheAvailable()) {
                DbKey* entry2 = regEntries->addKey(L"Entry2");
                entry2->setStringProperty(L"Location", base + L"\\Components");
                entry2->setIntProperty(L"Operation", kOperationModify);
                // The component's own code, which a record without one stands for: a run that
                // installs nothing (the shared runtime there) leaves the record as it was.
                entry2->addKey(name)->setStringProperty(L"Guid", guid);
            }
        }
    }
    if (!found) {
        // A component no host solution lists (an option's package of its own): recorded with
        // each host solution that has an option of another name.
        for (DbKey* s : ctx.hostSolutions) {
            if (!s) continue;
            auto solution = asSolution(s);
            const std::wstring id = solution.getSolutionID();
            const std::wstring title = solution.getDisplayTitle();
            for (DbKey* o : solution.getSolutionOptions(3)) {
                if (!o || compareStrings(o->getName(), name, true)) continue;
                if (uninstall) {
                    removal(base + L"\\Components\\" + name, id, title);
                } else {
                    DbKey* child = recordChild(base + L"\\Components");
                    child->setStringProperty(L"Guid", guid);
                    child->addKey(id)->setStringProperty(L"DisplayTitle", title);
                }
            }
        }
    }
    if (isNew) ++ctx.counter;
}

void CAnalysisInstall::AddOptionRecordsToComponents(DbKey& onAction, DbKey& preAction) {
    UserInputView ui = MirelDb->getUserInput();
    const int mode = ui ? ui.getInstallMode() : 0;
    DbKey* components = onAction.getKey(L"Components");
    if (!components) return;
    const std::wstring release = MirelDb->getGuid();
    const std::wstring folder = records::optionsFolder(release);
    const std::vector<DbKey*> removed = MirelDb->getSolutions(2);
    for (DbKey* key : MirelDb->getHostSolutions(GetTargetHost())) {
        if (!key) continue;
        auto s = asSolution(key);
        for (DbKey* o : s.getSolutionOptions(3)) {
            if (!o) continue;
            auto option = asSolutionOption(o);
            const std::wstring id = option.getOptionID();
            const bool installed = nodeReader_.IsSolutionOptionInstalled(id, L"") != 0;
            const bool inDoubt = installed && nodeReader_.IsSolutionOptionInProgress(id);
            bool write = false, remove = false;
            if (mode == kRunUninstall) {
                remove = installed && !OptionKeptByAnother(id, removed);
            } else if (mode == kRunRepair) {
                // A repair keeps the records, but settles one a killed run left in progress.
                write = inDoubt;
            } else if (mode == kRunAddRemove) {
                write = option.isSelected() && (!installed || inDoubt);
                remove = !option.isSelected() && installed;
            } else {
                write = option.isSelected();
            }
            if (!write && !remove) continue;
            // The entry the option's packages end with: its own package's, or the combined
            // parent's its feature is folded into.
            DbKey* last = nullptr;
            int lastNumber = -1;
            for (DbKey* c : option.getComponents()) {
                if (!c) continue;
                std::wstring parent;
                DbKey* own = MirelDb->getComponent(c->getName());
                for (const std::wstring& name :
                     {c->getName(),
                      own && asComponent(own).getOptionOf(parent) ? parent : std::wstring()}) {
                    DbKey* entry = name.empty() ? nullptr : childKey(components, name);
                    int number = -1;
                    if (!entry || entry->getIntProperty(L"SequenceNumber", number) != 0 ||
                        number <= lastNumber)
                        continue;
                    last = entry;
                    lastNumber = number;
                }
            }
            DbKey* action = last ? last->getKey(L"IntendedAction") : nullptr;
            if (!action) continue;
            // The record of an option whose feature or package the run adds or removes is marked
            // in progress before any package (by the pre-action) and settled by the package's
            // entry: a run killed in between leaves the mark, never a record without its package
            // or a package without its record. An uninstall marks every option it removes, as
            // an install and a change do. The mark is its status alone: a new record's key
            // comes before its values, so a kill while it is written leaves a key with no value
            // (which reads as in progress) or the status, never a title without a status, which
            // reads as a settled record.
            if (mode != kRunRepair && (remove || !installed || inDoubt))
                if (DbKey* mark =
                        preAction.addKey(L"RegEntries\\Entry1\\Mirel\\" + folder + L"\\" + id))
                    mark->setStringProperty(L"InstallStatus", L"InProgress");
            // A repair completes the option: its feature joins the parent's package, which is
            // installed again over itself rather than repaired (a repair adds no feature).
            int installMode = 0;
            if (mode == kRunRepair && action->getIntProperty(L"InstallMode", installMode) == 0 &&
                installMode == kModeRepair)
                action->setIntProperty(L"InstallMode", kModeInstall);
            DbKey* regEntries = action->addKey(L"RegEntries");
            if (write) {
                if (DbKey* r =
                        plan_entries::addRegEntry(*regEntries, L"OptionRecord",
                                                  records::onNode(folder), kOperationModify, id)) {
                    r->setStringProperty(L"DisplayTitle", option.getDisplayTitle());
                    r->setStringProperty(L"InstallStatus", L"Complete");
                }
            } else {
                for (const std::wstring& f : records::optionFolders(release, s.getType()))
                    plan_entries::addRegEntry(*regEntries, L"OptionRecordGone", records::onNode(f),
                                              kOperationDelete, id);
            }
        }
    }
}
