// The pre-action section of the plan: what the node records in its registry before any package
// runs (the installer's record of the run, the uninstall entries of a fresh installation) and the
// update-service removals of an uninstall run.
#include <algorithm>

#include "analysis/analysis_install.h"
#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "repository/component.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"

namespace {

constexpr int kSolutionTypeNoRecord = 15;
constexpr int kSolutionInProgress = 1;  // SolutionInfo::InstallStatus of a record in progress

constexpr const wchar_t* kVendorLocation = L"HKEY_LOCAL_MACHINE\\Software\\Calvory";

// The maker's fixed texts of an uninstall entry.
struct MakerTexts {
    const wchar_t* name;
    const wchar_t* value;
};
constexpr const wchar_t* kInstallDate = L"11.10.2005.11.10 10:33:24 PST";
constexpr MakerTexts kContact{L"Contact", L"http://www.calvory.example"};
constexpr MakerTexts kHelpLink{L"HelpLink", L"http://support.calvory.example/mirel"};
constexpr MakerTexts kPublisher{L"Publisher", L"Calvory"};
constexpr MakerTexts kUrlInfoAbout{L"URLInfoAbout", L"http://www.calvory.example"};
constexpr MakerTexts kUrlUpdateInfo{L"URLUpdateInfo", L"http://www.calvory.example"};
constexpr MakerTexts kHelpTelephone{L"HelpTelephone", L"+1 555 0100"};

void setMaker(DbKey& key, const MakerTexts& t) { key.setStringProperty(t.name, t.value); }

std::wstring typeFolder(const DbKey* solution) {
    std::wstring folder;
    CAnalysisInstall::GetTypeFolder(folder, solution);
    return folder;
}

void writeOS(DbKey& record, const OSDetails& os) {
    DbKey* key = record.addKey(L"OS");
    key->setIntProperty(L"MajorVersion", os.MajorVersion);
    key->setIntProperty(L"MinorVersion", os.MinorVersion);
    key->setIntProperty(L"Value", os.OSType);
    key->setStringProperty(L"Name", os.Name);
}

}  // namespace

int CAnalysisInstall::generatePreActionKey(DbKey& preAction) {
    TRACE_SCOPE(L"CAnalysisInstall::generatePreActionKey");
    const std::wstring domain = GetTargetHostDomain();
    const std::wstring host = GetTargetHost();
    UserInputView ui = MirelDb->getUserInput();
    const int mode = ui ? ui.getInstallMode() : 0;
    const std::wstring release = MirelDb->getGuid();
    // An upgrade installs the new release as a fresh install does: its records, the GUIDs of
    // its components and its uninstall entries (the post-action removes the old release's).
    const bool newRelease = mode == kRunFresh || mode == kRunUpgrade;

    if (mode == kRunUninstall) {
        DbKey* frl = preAction.addKey(L"FRLOperations");
        for (DbKey* key : MirelDb->getHostSolutions(host)) {
            if (!key) continue;
            auto s = asSolution(key);
            const std::wstring id = s.getSolutionID();
            if (!nodeReader_.IsInstalled(id, L"", L"", L"", 0)) continue;
            if (s.isRegisterWithFRL())
                AddFRLEntry(*frl, id, s.getGuid(), s.getDisplayTitle(), s.getVersion(),
                            kFrlUnregister);
            // Solutions that depend on this one go with it.
            for (const std::wstring& dep : dependentsOnNode(key, nodeReader_)) {
                if (!nodeReader_.IsInstalled(dep, L"", L"", L"", 0)) continue;
                DbKey* depKey = MirelDb->getSolution(dep);
                if (!depKey) continue;
                auto d = asSolution(depKey);
                d.setSelected(true);
                // One of the host's solutions from now on, so its components count as the run's.
                if (ui) (void)ui.addHostSolutions({dep}, host);
                if (d.isRegisterWithFRL())
                    AddFRLEntry(*frl, dep, d.getGuid(), d.getDisplayTitle(), d.getVersion(),
                                kFrlUnregister);
            }
        }
    }
    // The run's own solutions, before dependents join it: the GUIDs of components not yet on
    // the node go below their folder, so that a repeat without the joined ones writes the same.
    const std::vector<DbKey*> ownSolutions = MirelDb->getHostSolutions(host);
    if (mode != kRunUninstall && ui) {
        // A failed uninstall took dependents' packages along and left their records: the
        // parent's next run puts them back with its own (a run of the dependent alone is
        // refused meanwhile, since its packages need the parent's). A dependent whose record a
        // killed run left in progress joins the parent's run the same way, which completes it.
        // Only the dependents the parent lists: one a killed run left unlisted may lack its
        // cache, so it is completed or removed by a run of its own.
        for (DbKey* key : MirelDb->getHostSolutions(host)) {
            if (!key) continue;
            for (const std::wstring& dep :
                 nodeReader_.GetInstalledSolutionInfo(asSolution(key).getSolutionID(), L"")
                     .DependentSolutions) {
                DbKey* depKey = MirelDb->getSolution(dep);
                if (!depKey || ui.hasHostSolution(dep, host) ||
                    !nodeReader_.IsInstalled(dep, L"", L"", L"", 0))
                    continue;
                const bool inProgress =
                    nodeReader_.GetInstalledSolutionInfo(dep, L"").InstallStatus ==
                    kSolutionInProgress;
                if (!inProgress && !SolutionLacksPackage(depKey, domain, host)) continue;
                MIREL_LOG(kDbgError,
                          L"Install Analysis : %s lacks packages a failed run removed, or a "
                          L"killed run left its record in progress: it joins the run",
                          dep);
                asSolution(depKey).setSelected(true);
                (void)ui.addHostSolutions({dep}, host);
            }
        }
    }

    const std::vector<DbKey*> solutions = MirelDb->getHostSolutions(host);
    DbKey* regEntries = preAction.addKey(L"RegEntries");
    DbKey* entry1 = regEntries->addKey(L"Entry1");
    entry1->setStringProperty(L"Location", kVendorLocation);
    entry1->setIntProperty(L"Operation", kOperationModify);
    DbKey* mirel = entry1->addKey(L"Mirel");
    mirel->setStringProperty(L"MirelVersion", MirelDb->getVersion());
    mirel->setStringProperty(L"LOGFILE", MirelDb->getLogPath());

    std::wstring productPath;
    if (std::uint32_t rc = getProductRegistryPath(L"", productPath, 1, 0, 0); rc != 0) {
        MIREL_LOG(kDbgError, L"Failed to build the product's registry path %0x", rc);
        return static_cast<int>(rc);
    }
    if (newRelease) {
        // Read whole: the master's own value goes to the node as it stands, English without one.
        std::wstring language;
        RegistryAccess registry;
        if (registry.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, productPath, L"InstallerLanguage",
                                        language, plat::KEY_READ) != 0)
            language.clear();
        mirel->setStringProperty(L"InstallerLanguage", nodeInstallerLanguage(std::move(language)));
    }

    DbKey* releaseKey = mirel->addKey(release);
    if (!releaseKey) {
        MIREL_LOG(kDbgError,
                  L"Failed to add key for train version. Aborting generating preaction key");
        return static_cast<int>(kUnknownSolution);
    }

    MIREL_LOG(kDbgError, L"Install Analysis : Adding selected solutions in preaction");
    bool optionsSeen = false;
    bool repairableSeen = false;
    bool optionsChosen = false;
    DbKey* optionsKey = nullptr;  // stays null in a run that keeps the option records
    // Where the GUIDs of components not yet on the node go; stays null without solutions.
    DbKey* lastComponents = nullptr;
    for (DbKey* key : solutions) {
        if (!key) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        if (s.isRepairable()) repairableSeen = true;
        if (!s.getSolutionOptions(3).empty()) optionsSeen = true;

        if (optionsSeen && !optionsChosen) {
            optionsChosen = true;
            // An uninstall removes, and a repair repairs, the options the node has: it leaves
            // their records as they are, whatever else was selected.
            const bool keepsOptions = mode == kRunUninstall || mode == kRunRepair;
            if (!keepsOptions) optionsKey = mirel->addKey(records::optionsFolder(release));
            std::vector<DbKey*> chosen;
            if (keepsOptions) {
                for (DbKey* o : s.getSolutionOptions(3)) {
                    if (!o) continue;
                    auto option = asSolutionOption(o);
                    if (nodeReader_.IsSolutionOptionInstalled(option.getOptionID(), L""))
                        chosen.push_back(o);
                    else
                        option.setSelected(false);
                }
            } else {
                chosen = MirelDb->getHostSolutionOptions(host, L"");
                // An option a killed run left in progress is one the node has: an install or
                // upgrade, which keeps those, completes it.
                if (mode != kRunAddRemove)
                    for (DbKey* o : s.getSolutionOptions(3))
                        if (o && nodeReader_.IsSolutionOptionInProgress(
                                     asSolutionOption(o).getOptionID()))
                            chosen.push_back(o);
            }
            for (DbKey* o : chosen) {
                if (!o) continue;
                auto option = asSolutionOption(o);
                option.setSelected(true);
                for (DbKey* c : option.getComponents())
                    if (DbKey* own = c ? MirelDb->getComponent(c->getName()) : nullptr)
                        asComponent(own).setSelected(true);
            }
        }

        // Every package of its options that is on the node goes with an uninstalled solution,
        // recorded or not (the component run passes over those that are not there).
        if (mode == kRunUninstall)
            for (DbKey* o : s.getSolutionOptions(3))
                for (DbKey* c : o ? asSolutionOption(o).getComponents() : std::vector<DbKey*>{}) {
                    DbKey* own = c ? MirelDb->getComponent(c->getName()) : nullptr;
                    std::wstring parent;
                    if (own && !asComponent(own).getOptionOf(parent))
                        asComponent(own).setSelected(true);
                }

        const std::wstring folder = typeFolder(key);
        DbKey* solutionsKey = mirel->addKey(records::solutionsFolder(release, s.getType()));
        // An installed parent product gets the solution below its own record; the install
        // location follows the parent (getInstallPath finds it itself).
        DbKey* record = nullptr;
        for (DbKey* q : s.getProducts(2, 10)) {
            if (!q) continue;
            auto product = asProduct(q);
            const std::wstring productId = product.getProductID();
            if (!nodeReader_.IsInstalled(productId, product.getVersion(), L"", L"", 0)) continue;
            if (!compareStrings(s.getVersion(), product.getVersion(), true)) upgrade_ = true;
            if (product.isParent()) {
                mirel->addKey(records::solutionRecord(release, product.getType(), productId) +
                              L"\\" + id);
                record = solutionsKey->addKey(id);
            }
        }
        if (!record) record = solutionsKey->addKey(id);
        if (!record) continue;

        const std::wstring installLocation = MirelDb->getInstallPath(domain, host, id);
        MIREL_LOG(kDbgInfo, L"installPath got for host %s is %s", host, installLocation);
        std::wstring uninstall;
        GenerateInstallString(uninstall, id, kModeUninstall, release);
        record->setStringProperty(L"Guid", s.getGuid());
        if (newRelease) record->setStringProperty(L"InstalledLanguage", s.getLanguage());
        record->setStringProperty(L"DisplayTitle", s.getDisplayTitle());
        record->setStringProperty(L"CachePath", MirelDb->getCachePath(domain, host, id));
        record->setStringProperty(L"InstallLocation", installLocation);
        record->setStringProperty(L"Version", s.getVersion());
        record->setStringProperty(L"InstallStatus", L"InProgress");
        record->setIntProperty(L"InstallMode", mode);
        record->setIntProperty(L"Type", s.getType());
        record->setStringProperty(L"UninstallString", uninstall);
        // An add/remove run keeps the system the solution was installed on.
        writeOS(*record, mode == kRunAddRemove ? nodeReader_.GetInstalledSolutionInfo(id, L"").OS
                                               : nodeReader_.GetOSDetails(1));

        DbKey* components = record->addKey(L"Components");
        // A run selects its solutions' components of every architecture, which then pass each
        // other's prerequisites: the record lists only those the node takes.
        const OSDetails os = nodeReader_.GetOSDetails(0);
        for (DbKey* c : s.getComponents()) {
            if (!c) continue;
            const std::wstring name = c->getName();
            auto component = asComponent(c);
            if (!component.isSupported(os.OSType, os.Architecture, os.ServerCore)) continue;
            if (!MirelDb->arePreRequisiteCompsInstalled(name, domain, host, true)) continue;
            if (component.getComponentType() == 1 || s.getType() == kSolutionTypeNoRecord) {
                mirel->addKey(L"Components");
            } else if (DbKey* e = components->addKey(name)) {
                e->setStringProperty(L"DisplayTitle", component.getDisplayTitle());
            }
        }
        // The selected options are listed for the post-action, which settles their records.
        // The pre-action writes no title: an option record it makes is the in-progress mark
        // alone (AddOptionRecordsToComponents), as a title without a status reads as settled.
        for (DbKey* o : s.getSolutionOptions(2)) {
            if (!o || !optionsKey) continue;
            auto option = asSolutionOption(o);
            optionsKey->addKey(option.getOptionID());
            MIREL_LOG(kDbgError, L"Selected option : %s", option.getDisplayTitle());
        }
        DbKey* folderComponents = mirel->addKey(folder + L"Components");
        if (std::find(ownSolutions.begin(), ownSolutions.end(), key) != ownSolutions.end())
            lastComponents = folderComponents;
    }
    MIREL_LOG(kDbgError, L"Install Analysis : Adding selected solutions in preactiondone");

    // A repair or change brings back the uninstall entry of an installed solution that lost it,
    // so the node has again what its records say.
    const bool restoresEntries = mode == kRunRepair || mode == kRunAddRemove;
    if (!newRelease && !restoresEntries) {
        MIREL_LOG(kDbgInfo,
                  L"Install mode is not fresh install. So not calling add components guid for "
                  L"domain %s and host %s",
                  domain, host);
        return 0;
    }
    if (newRelease) {
        MIREL_LOG(kDbgInfo, L"Adding not installed components guid for domain %s and host %s",
                  domain, host);
        int major = 0, minor = 0;
        getIntProperty(L"MajorVersion", major);
        getIntProperty(L"MinorVersion", minor);
        (void)AddNotInstalledComponentGuids(domain, host, major, minor, lastComponents);
    }

    DbKey* entry2 = nullptr;
    MIREL_LOG(
        kDbgError,
        L"Install Analysis : Adding registry entry for ADD-REMOVE Program entry for solutions");
    std::wstring hostFolder = ui ? ui.getInstallPath(host) : std::wstring();
    while (!hostFolder.empty() && hostFolder.back() == L'\\') hostFolder.pop_back();
    for (DbKey* key : solutions) {
        if (!key) continue;
        auto s = asSolution(key);
        const std::wstring id = s.getSolutionID();
        if (!newRelease && (!nodeReader_.IsSolutionInstalled(id, L"", L"", L"", 0) ||
                            nodeReader_.GetDiscoveryKey(s.getGuid())))
            continue;
        if (!entry2) {
            entry2 = regEntries->addKey(L"Entry2");
            entry2->setStringProperty(L"Location", kUninstallLocation);
            entry2->setIntProperty(L"Operation", kOperationAdd);
        }
        DbKey* arp = entry2->addKey(s.getGuid());
        if (!arp) continue;
        std::wstring uninstall;
        GenerateInstallString(uninstall, id, kModeUninstall, release);
        arp->setStringProperty(L"InstallDate", kInstallDate);
        arp->setStringProperty(L"InstalledLanguage", s.getLanguage());
        arp->setStringProperty(L"DisplayName", s.getDisplayTitle());
        arp->setStringProperty(L"DisplayVersion", s.getVersion());
        arp->setStringProperty(L"InstallLocation", MirelDb->getInstallPath(domain, host, id));
        setMaker(*arp, kContact);
        arp->setStringProperty(L"ProductCode", s.getGuid());
        setMaker(*arp, kHelpLink);
        setMaker(*arp, kPublisher);
        setMaker(*arp, kUrlInfoAbout);
        setMaker(*arp, kUrlUpdateInfo);
        setMaker(*arp, kHelpTelephone);
        // Beside the setup of the cache the record names (this run's in an install).
        const std::wstring cache = MirelDb->getCachePath(domain, host, id);
        arp->setStringProperty(
            L"DisplayIcon",
            cache.empty()
                ? hostFolder + L"\\" + MirelDb->getVersionCacheSubFolder(s.getType()) + L"mirel.ico"
                : cache + L"\\mirel.ico");
        arp->setStringProperty(L"UninstallString", uninstall);
        if (optionsSeen || repairableSeen) {
            std::wstring modify;
            GenerateInstallString(modify, id, 2, release);
            arp->setStringProperty(L"ModifyPath", modify);
        }
    }
    MIREL_LOG(
        kDbgError,
        L"Install Analysis : Adding registry entry for ADD-REMOVE Program entry for solutions "
        L"done");
    return 0;
}
