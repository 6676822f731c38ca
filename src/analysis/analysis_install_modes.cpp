// What the node does with each component: its install mode, the removal entries of a fresh
// installation, the update-service entries, and whether an add/remove run changed a component's
// command line.
#include "analysis/analysis_install.h"
#include "foundation/logger.h"
#include "repository/component.h"
#include "repository/discovery_layout.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

constexpr int kInstallModeFresh = 1;
constexpr int kInstallModeAddRemove = 2;
constexpr int kInstallModeUpgrade = 3;
constexpr int kInstallModeRepair = 4;
constexpr int kInstallModeUninstall = 5;

int userInstallMode() {
    UserInputView ui = MirelDb->getUserInput();
    return ui ? ui.getInstallMode() : 0;
}

}  // namespace

int CAnalysisInstall::DetermineInstallMode(const std::wstring& componentName) const {
    TRACE_SCOPE(L"CAnalysisInstall::DetermineInstallMode");
    DbKey* key = MirelDb->getComponent(componentName);
    if (!key) {
        MIREL_LOG(kDbgError, L"%s is not a component of the product", componentName);
        return kModeNone;
    }
    auto component = asComponent(key);
    DbKey* solution = MirelDb->getSolutionOfComponent(componentName);
    const int solutionType = solution ? asSolution(solution).getType() : 1;
    const int userMode = userInstallMode();
    const std::wstring version = component.getVersion();

    if (userMode == kInstallModeUninstall)
        return IsComponentUninstallable(componentName, solutionType) ? kModeUninstall
                                                                     : kModeNoMsiOp;

    if (!upgrade_) {
        // A shared component (the runtime) is this release's only when its own product is on the
        // node: an earlier release's record of it names that release's runtime.
        const std::wstring guid = component.getGuid();
        const bool shared = component.getComponentType() == 1 && !guid.empty();
        const bool installed =
            shared ? nodeReader_.GetDiscoveryKey(guid) != nullptr ||
                         nodeReader_.ComponentExists(componentName, version, L"", L"", 0)
                   : nodeReader_.IsMirelComponentInstalled(componentName, L"", solutionType, L"") ||
                         nodeReader_.ComponentExists(componentName, version, L"", L"", 0) ||
                         (component.getComponentType() == 1 &&
                          nodeReader_.IsMirelComponentInstalled(componentName, L"", 1, guid));
        if (!installed) return kModeInstall;
        MIREL_LOG(kDbgError, L"Component %s version %s GUID %s is installed", componentName,
                  version, MirelDb->getGuid());
        // A package that is neither repaired nor installed again still has its record written
        // (the run's solution linked to it): with no operation at all the node half writes
        // none, and a runtime whose program was killed after its product went in stayed
        // without the link of the solution that installed it.
        if (component::textIs(*key, L"Repairable", L"No")) return kModeNoMsiOp;
        if (userMode == kInstallModeRepair) return kModeRepair;
        return component.isReInstallUpsale() ? kModeInstall : kModeNoMsiOp;
    }

    if (nodeReader_.GetDiscoveryKey(component.getGuid()) && !component.isReInstallable())
        return kModeNoMsiOp;
    if (nodeReader_.ComponentExists(componentName, version, L"", L"", 0)) return kModeNone;
    return kModeUpgrade;
}

bool CAnalysisInstall::AddUninstallComponents(DbKey& onAction) {
    // A repair or change over a release the node still has beside this one's record (an upgrade
    // cut short) completes that upgrade: it removes what the upgrade removes, as it retires the
    // earlier release's records.
    const int mode = userInstallMode();
    if (mode != kInstallModeFresh && mode != kInstallModeUpgrade &&
        !((mode == kInstallModeRepair || mode == kInstallModeAddRemove) && upgrade_))
        return false;
    DbKey* components = onAction.addKey(L"Components");
    const std::wstring release = MirelDb->getGuid();
    int sequence = 0;
    for (DbKey* s : MirelDb->getHostSolutions(GetTargetHost())) {
        if (!s) continue;
        for (DbKey* key : asSolution(s).getUnInstallComponents(1)) {
            auto component = asComponent(key);
            const std::wstring name = key->getName();
            const std::wstring guid = component.getGuid();
            if (guid.empty()) continue;
            // A component two solutions list is removed once.
            if (childKey(components, name)) continue;
            bool excluded = false;
            for (DbKey* product : component.getPreRequisiteSw(1))
                if (nodeReader_.IsMirelComponentInstalled(asProduct(product).getProductID(),
                                                          release, 1, L"")) {
                    excluded = true;
                    break;
                }
            if (excluded) continue;
            if (!nodeReader_.GetDiscoveryKey(guid)) continue;

            DbKey* entry = components->addKey(name);
            if (!entry) continue;
            entry->setStringProperty(L"Guid", guid);
            entry->setIntProperty(L"SequenceNumber", ++sequence);
            entry->setStringProperty(L"PackageName", component.getPackageName());
            entry->setStringProperty(L"DisplayTitle", component.getDisplayTitle());
            DbKey* action = entry->addKey(L"IntendedAction");
            action->setIntProperty(L"InstallMode", kModeUninstall);
            action->setStringProperty(L"CommandLine", kRemovalCommandLine);
        }
    }
    return true;
}

bool CAnalysisInstall::AddFRLEntry(DbKey& parent, const std::wstring& solutionId,
                                   const std::wstring& guid, const std::wstring& displayTitle,
                                   const std::wstring& version, int currentOperation) const {
    DbKey* entry = parent.addKey(solutionId + version);
    if (!entry) return false;
    entry->setIntProperty(L"CurrentOperation", currentOperation);
    entry->setStringProperty(L"Version", version);
    entry->setStringProperty(L"DisplayTitle", displayTitle);
    entry->setStringProperty(L"Guid", guid);
    return true;
}

bool CAnalysisInstall::IsComponentCmdLineChanged(const DbKey*,
                                                 const std::wstring& componentName) const {
    TRACE_SCOPE(L"CAnalysisInstall::IsComponentCmdLineChanged");
    const DbKey* entry =
        childKey(childKey(childKey(planRoot_, L"onAction"), L"Components"), componentName);
    if (!entry) return false;
    DbKey* component = MirelDb->getComponent(componentName);
    const std::wstring reference = L"INSTALLDIR=\"" + keyacc::readText(*entry, L"InstallPath") +
                                   L"\" " +
                                   (component ? asComponent(component).getCommandLine(1) : L"");
    const DbKey* action = childKey(entry, L"IntendedAction");
    const std::wstring current = action ? keyacc::readText(*action, L"CommandLine") : L"";
    MIREL_LOG(kDbgError, L"On Actioncommand line is %s\n", current);
    MIREL_LOG(kDbgError, L"Original command line is %s\n", reference);
    // The texts, not their lengths: an option value changed to one of equal length is a change.
    return current != reference;
}
