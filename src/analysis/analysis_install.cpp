// The install plan writer: its key, the plan tree and the document skeleton with the settings of
// the run and the node.
#include "analysis/analysis_install.h"

#include <algorithm>

#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/system.h"
#include "foundation/utils.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"
#include "repository/message_key.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"
#include "repository/typed_key.h"

namespace {

constexpr const wchar_t* kTargetHost = L"TargetHost";
// Spelt so wherever the plan is written or read.
constexpr const wchar_t* kTargetHostDomain = L"TargetHostDoamin";

constexpr int kInstallModeRepair = 4;

}  // namespace

CAnalysisInstall::CAnalysisInstall(std::wstring_view keyName) : DbKey(keyName) {
    setIntProperty(kKeyTypeProperty, kKeyType);
}

CAnalysisInstall::CAnalysisInstall(const CAnalysisInstall& other) : DbKey(other) {
    setIntProperty(kKeyTypeProperty, kKeyType);
}

CAnalysisInstall::~CAnalysisInstall() { FreePlanRoot(); }

void CAnalysisInstall::FreePlanRoot() {
    if (planRoot_) planRoot_->destroy();
    planRoot_ = nullptr;
}

DbKey* CAnalysisInstall::NewPlanRoot() {
    FreePlanRoot();
    planRoot_ = createDbKey(L"InstallXML");
    return planRoot_;
}

std::wstring CAnalysisInstall::GetTargetHost() const {
    std::wstring host;
    getStringProperty(kTargetHost, host);
    return host;
}

std::wstring CAnalysisInstall::GetTargetHostDomain() const {
    std::wstring domain;
    getStringProperty(kTargetHostDomain, domain);
    return domain;
}

int CAnalysisInstall::BindNode(const std::wstring& domain, const std::wstring& host) {
    setStringProperty(kTargetHostDomain, domain);
    setStringProperty(kTargetHost, host);
    if (domain.empty() || host.empty()) return kMissingNode;
    // A reader that stays unbound when binding fails, not one still showing the previous node.
    nodeReader_.SetNodeKey(nullptr);
    nodeReader_.SetNodeName({});
    nodeReader_.SetDomainName({});
    return nodeReader_.CacheNodeInfo(domain, host);
}

void CAnalysisInstall::WriteGlobalSettings(DbKey& root, const std::wstring& domain,
                                           const std::wstring& host) {
    DbKey* global = root.addKey(L"GlobalSettings");
    MIREL_LOG(kDbgError, L"Install Analysis : Setting global settings");
    global->setStringProperty(kTargetHost, host);
    global->setStringProperty(kTargetHostDomain, domain);
    global->setStringProperty(L"MirelVersion", MirelDb->getVersion());
    global->setStringProperty(L"LogFile", MirelDb->getLogPath());
    if (DbKey* params = MirelDb->getRepositoryInitParams()) {
        auto p = asRepositoryInitParams(params);
        global->setStringProperty(L"MasterHost", p.getMasterHost());
        global->setIntProperty(L"MasterPort", p.getMasterPort());
        global->setStringProperty(L"MasterDomain", p.getMasterDomain());
        global->setStringProperty(L"MasterIP", p.getMasterIP());
    }
    MIREL_LOG(kDbgError, L"Install Analysis : Global settings done");
    MIREL_LOG(kDbgError, L"Install Analysis : Creating Solution Key");

    DbKey* solutions = global->addKey(L"Solutions");
    DbKey* options = global->addKey(L"SolutionOptions");
    const int installMode = MirelDb->getUserInput() ? MirelDb->getUserInput().getInstallMode() : 0;
    // The node's installed options are the same for every solution: read them once.
    std::vector<SolutionOptionInfo> installedOptions;
    if (installMode == kInstallModeRepair)
        installedOptions = nodeReader_.GetMirelInstalledSolutionOptions(L"");
    for (DbKey* key : MirelDb->getHostSolutions(host)) {
        if (!key) continue;
        auto s = asSolution(key);
        // A solution that adds to a parent product is written only where that product is.
        std::vector<std::wstring> parents = s.getParentProductIDs();
        if (!parents.empty() && !nodeReader_.IsInstalled(parents.front(), L"", L"", L"", 0))
            continue;
        const std::wstring id = s.getSolutionID();
        DbKey* entry = solutions->addKey(id);
        if (!entry) continue;
        entry->setStringProperty(L"DisplayTitle", s.getDisplayTitle());
        entry->setIntProperty(L"InstallMode", installMode);
        entry->setStringProperty(L"CachePath", MirelDb->getCachePath(domain, host, id));
        entry->setStringProperty(L"Guid", s.getGuid());
        entry->setStringProperty(L"Version", s.getVersion());
        for (DbKey* o : s.getSolutionOptions(2)) {
            auto option = asSolutionOption(o);
            if (DbKey* e = options->addKey(option.getOptionID()))
                e->setStringProperty(L"DisplayTitle", option.getDisplayTitle());
        }
        for (const SolutionOptionInfo& o : installedOptions)
            if (DbKey* e = options->addKey(o.ID))
                e->setStringProperty(L"DisplayTitle", o.DisplayTitle);
    }
    MIREL_LOG(kDbgError, L"Install Analysis : Solution Key Done");
}

int CAnalysisInstall::GenerateInstallXML(const std::wstring& domain, const std::wstring& host) {
    TRACE_SCOPE(L"CAnalysisInstall::GenerateInstallXML");
    if (!MirelDb) return kMissingNode;
    const int bound = BindNode(domain, host);
    if (bound != 0) {
        if (bound != kMissingNode) MIREL_LOG(kDbgError, L"CacheNodeInfo Failed %0x", bound);
        return bound;
    }
    // A component record whose product code no reader can read: whatever the run did with the
    // package, it could not tell whether it is on the node, nor which product to remove.
    unreadableRecords_.clear();
    {
        auto lock = lockDiscoveryTree();
        for (const std::wstring& record :
             records::unreadableCodes(childKey(nodeReader_.GetVendorSoftwareKey(), L"Mirel")))
            unreadableRecords_ +=
                (unreadableRecords_.empty() ? L"" : L"\n") +
                std::wstring(L"The component record HKLM\\SOFTWARE\\Calvory\\Mirel\\") + record +
                L" on " + host +
                L" names no product code: set its Guid to the component's "
                L"product code or remove the value; nothing was done.";
    }
    if (!unreadableRecords_.empty()) {
        MIREL_LOG(kDbgError, L"Install Analysis : %s", unreadableRecords_);
        return static_cast<int>(kUnreadableRecord);
    }
    // An add-on's packages need its parent's: after a failed uninstall of the parent took some of
    // them, only the parent's run (which puts back both) can complete the add-on.
    if (UserInputView ui = MirelDb->getUserInput(); ui && ui.getInstallMode() != kRunUninstall) {
        if (DbKey* parent = ParentLackingPackages(domain, host)) {
            incompleteParent_ = asSolution(parent).getDisplayTitle();
            MIREL_LOG(kDbgError,
                      L"Install Analysis : %s on %s lacks packages a failed run removed; run its "
                      L"repair first",
                      asSolution(parent).getDisplayTitle(), host);
            return static_cast<int>(kParentLacksPackages);
        }
    }
    // The host names the plan file: it must not reach outside the program's folder.
    if (!isValidNameChars(host)) {
        MIREL_LOG(kDbgError, L"Install Analysis : host name %s cannot name a plan file", host);
        return static_cast<int>(kBadHostName);
    }
    // The folder goes into quoted command lines (INSTALLDIR="...") and program-package
    // command lines, which a quote or a line break would end early or split.
    UserInputView ui = MirelDb->getUserInput();
    const std::wstring installFolder = ui ? ui.getInstallPath(host) : std::wstring();
    if (std::any_of(installFolder.begin(), installFolder.end(),
                    [](wchar_t c) { return c == L'"' || plat::isControlOrLineEnd(c); })) {
        MIREL_LOG(kDbgError,
                  L"Install Analysis : the install folder of %s holds a double quote or a control "
                  L"character; no plan is written",
                  host);
        return static_cast<int>(kBadInstallFolder);
    }
    MIREL_LOG(kDbgError, L"Install Analysis : Generating Install XML for node %s", host);

    DbKey* root = NewPlanRoot();
    WriteGlobalSettings(*root, domain, host);

    MIREL_LOG(kDbgError, L"Install Analysis : Creating Discovery Key");
    root->addKey(L"DiscoveryInfo");
    DbKey* global = root->getKey(L"GlobalSettings");
    const OSDetails os = nodeReader_.GetOSDetails(0);
    global->setIntProperty(L"64BitOS", nodeReader_.Is64BitOS() ? 1 : 0);
    global->setIntProperty(L"ProcessorArchitecture", os.Architecture);
    setIntProperty(L"MajorVersion", os.MajorVersion);
    setIntProperty(L"MinorVersion", os.MinorVersion);
    MIREL_LOG(kDbgError, L"Install Analysis : Discovery Key done");

    MIREL_LOG(kDbgError, L"Generating Pre Action Key");
    // The section's result is not looked at: the node gets what was written.
    DbKey* preAction = root->addKey(L"preAction");
    (void)generatePreActionKey(*preAction);
    MIREL_LOG(kDbgError, L"Generating Pre Action done");

    DbKey* onAction = root->addKey(L"onAction");
    AddUninstallComponents(*onAction);
    if ((ui ? ui.getInstallMode() : 0) == kRunAddRemove) {
        generateAddRemoveOnActionKey(*onAction, domain, host, os.MinorVersion, os.MajorVersion,
                                     os.Architecture);
    } else {
        generateOnActionKey(*onAction, domain, host, os.MinorVersion, os.MajorVersion,
                            os.Architecture);
    }
    AddOptionRecordsToComponents(*onAction, *preAction);

    MIREL_LOG(kDbgError, L"Generating Post Action Key");
    DbKey* postAction = nullptr;
    generatePostActionKey(*preAction, postAction, domain, host);
    if (postAction) (void)root->addChild(postAction);
    if (const DbKey* custom = MirelDb->getCustomRepository()) (void)root->addChild(custom->clone());
    MIREL_LOG(kDbgError, L"Post Action Key done");

    const std::wstring fileName = host + L"-install.xml";
    // The save below replaces it; a failed save is told there.
    (void)plat::deleteFile(folderFilePath(L"", fileName));
    const std::uint32_t saved = KeyConverter().saveDbKeyToXMLFile(root, fileName, L"");
    if (saved != 0) {
        MIREL_LOG(kDbgError, L"Install Analysis : cannot write %s", fileName);
        return static_cast<int>(saved);
    }
    return 0;
}
