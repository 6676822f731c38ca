#include "hosts/daRuzozuvod/node_service.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/node_reservation.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/installer.h"
#include "platform/service_runtime.h"
#include "platform/system.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace {

constexpr const wchar_t* kLogFile = L"daRuzozuvod.log";
constexpr const wchar_t* kPlanFile = L"install.xml";
constexpr int kProductNumber = 13;
constexpr std::uint32_t kServiceSpecificError = 1066;

// The log goes to the node's log folder the master wrote (LogPath of the product key), else to
// the program's folder. The folder it went to.
std::wstring openLog(const std::wstring& programFolder) {
    std::wstring key;
    (void)getProductRegistryPath(nullptr, key, 1, 0, 0);
    plat::REGSAM sam = plat::KEY_ALL_ACCESS;
    (void)getRegistryAccessCode(isWow64(), sam);
    wchar_t logPath[kProductPathChars] = {};
    std::wstring folder = programFolder;
    if (RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, key, L"LogPath", logPath,
                                            sam) == 0 &&
        logPath[0] != L'\0' && plat::createDirectories(logPath) == 0)
        folder = logPath;
    (void)moduleLogger().init(kLogFile, kProductNumber, folder.c_str(), 5);
    return folder;
}

// Holds the node for this half while it works (see node_reservation.h), in the folder the
// master's reservation finds: below the common application data folder of the node's shell
// folders, as its discovery reads it. A half that cannot hold it still runs, as before: the lock
// only keeps the next run out while this one works.
void holdNode(NodeReservation& lock, const std::wstring& logFolder) {
    std::wstring commonAppData;
    if (RegistryAccess().Reg_ReadStringItem(
            plat::HKEY_LOCAL_MACHINE,
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            L"Common AppData", commonAppData, plat::KEY_ALL_ACCESS) != 0 ||
        commonAppData.empty()) {
        MIREL_LOG(kDbgError, L"No common application data folder: the node half holds no lock.");
        return;
    }
    (void)lock.holdForNodeHalf(NodeReservation::lockPath(commonAppData),
                               plat::computerName() + L", log folder " + logFolder);
}

// Why the plan cannot be run, as the run's failure says it; empty when it can. A plan is run only
// whole: its text not cut short and every section its kind needs there (an operation's preAction,
// onAction with its Components and PostAction; a plan of discovery tasks alone its
// DiscoveryAction). A plan run in part installs some products and leaves the rest out.
std::wstring planRefusal(int loaded, const std::wstring& plan, int& code) {
    code = 0;
    if (loaded == MirelRepository::kPlanCut) {
        code = plat::kErrInvalidData;
        return L"The install plan " + plan + L" is cut short; nothing was done.";
    }
    if (loaded != 0 || !MirelDb) {
        code = zrNode::kBadRepository;
        return L"The install plan " + plan + L" could not be read; nothing was done.";
    }
    std::wstring missing;
    if (MirelDb->getKey(L"onAction")) {
        for (const wchar_t* section : {L"preAction", L"onAction\\Components", L"PostAction"})
            if (!MirelDb->getKey(section))
                missing += (missing.empty() ? L"" : L", ") + std::wstring(section);
    } else if (!MirelDb->getKey(L"DiscoveryAction")) {
        missing = L"onAction";
    }
    if (missing.empty()) return {};
    code = plat::kErrInvalidData;
    return L"The install plan " + plan + L" lacks " + missing + L"; nothing was done.";
}

// The steps of the run after the channel is up. Each step that fails has reported its failure,
// with the final Event 11 of the run; the ones that do not say so here.
int runSteps(zrNode& node, int refusalCode, const std::wstring& refusal) {
    TRACE_SCOPE(L"runSteps");
    auto fail = [&node](int rc, const std::wstring& details = {}) {
        node.NotifyMaster(0, L"", zrNode::kOpOutsideComponents, zrNode::kEventOperation,
                          ProgressEvent::FATALERROR, details, rc);
        return rc;
    };
    if (refusalCode != 0) return fail(refusalCode, refusal);
    // A plan of discovery tasks alone (a configuration check asks a node for its facts): only they
    // run; there is nothing to install before or after them.
    if (MirelDb && !MirelDb->getKey(L"onAction") && MirelDb->getKey(L"DiscoveryAction")) {
        if (int rc = node.PerformDiscoveryTasks()) return fail(rc);
        node.NotifyMaster(0, L"", zrNode::kOpNone, zrNode::kEventOperation, ProgressEvent::COMPLETE,
                          L"Operation completed", zrNode::kCompletedOk);
        return 0;
    }
    // Until the components are through, a failure takes back the run's records and uninstall
    // entries: they would claim what the node does not have, and later runs trust them.
    auto withdraw = [&node](int rc) {
        (void)node.UndoPreActionRegistry();
        return rc;
    };
    // Every package operation of the run reads the node's product store: one that cannot be read
    // whole (a store that lost its records would read as a node without products) refuses the
    // run, whatever its mode and solution, before it changes anything.
    if (const std::uint32_t rc = plat::checkProductStore()) {
        const std::wstring why = plat::installerLastError();
        MIREL_LOG(kDbgError, L"%s The run cannot start.", why);
        return fail(int(rc), why.empty() ? why : why + L"; nothing was done.");
    }
    if (int rc = node.PerformPreOperationTasks()) return withdraw(rc);
    if (node.PerformDiscoveryTasks() == zrNode::kBadRepository)
        MIREL_LOG(kDbgInfo, L"The plan has no discovery tasks.");
    if (int rc = node.PerformOperationOnMP(zrNode::kPhaseMpPre)) return withdraw(fail(rc));
    if (int rc = node.PerformSlaveOperations()) return withdraw(rc);
    if (int rc = node.PerformOperationOnMP(zrNode::kPhaseMpPost)) return fail(rc);
    // Only a run that went through gets its post-operation tasks: they finish the plug-ins,
    // register the products and may restart the node, and end with the final Event 11.
    (void)node.PerformPostOperationTasks();
    return 0;
}

bool hasArgument(int argc, char** argv, const char* what) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], what) == 0) return true;
    return false;
}

}  // namespace

int RunNodePlan() {
    std::wstring folder;
    getModuleDirectory(folder);
    (void)loadMessageLibrary(L"lexicon.dll", folder + L"\\enu");
    const std::wstring logFolder = openLog(folder);
    TRACE_SCOPE(L"RunNodePlan");
    MIREL_LOG(kDbgInfo, L"The node service runs the plan of '%s'.", folder);
    // Held until the run has ended: released before the service says it stopped, which is what
    // the master waits for before it lets the node go.
    NodeReservation nodeLock;
    holdNode(nodeLock, logFolder);

    if (!MirelDb) MirelDb = new MirelRepository(L"MirelRepository");
    const int loaded = MirelDb->initFromInstallXML(kPlanFile, folder.c_str());
    int refusalCode = 0;
    const std::wstring refusal =
        planRefusal(loaded, folder + L"\\" + std::wstring(kPlanFile), refusalCode);
    if (refusalCode != 0) MIREL_LOG(kDbgError, L"%s The run cannot start.", refusal);

    int code = 0;
    {
        zrNode node;
        if (int rc = node.ConnectToServer()) {
            MIREL_LOG(kDbgError, L"The master cannot be told anything: %0x. Quit.", rc);
            return rc;
        }
        code = runSteps(node, refusalCode, refusal);
        // The plug-in hosts end once their pipes are gone, whatever state the run left them in.
        node.pluginController().SetPlugins({});
    }
    MIREL_LOG(kDbgInfo, L"The node service's run ended with %0x.", code);
    nodeLock.release();
    moduleLogger().close();
    return code;
}

int NodeServiceMain(int argc, char** argv) {
    if (hasArgument(argc, argv, "-c") && hasArgument(argc, argv, "-f"))
        return RunNodePlan() == 0 ? 0 : 1;

    plat::ServiceRuntime runtime;
    // No stop is accepted while the run goes on, so a stop request cannot reach this handler
    // through the service database; a plain signal is only logged.
    const std::uint32_t rc = runtime.connect([] {
        MIREL_LOG_IN(L"NodeServiceMain", kDbgError,
                     L"A stop request was ignored: the run goes on until it has ended.");
    });
    if (rc != 0) {
        std::fprintf(stderr,
                     "daRuzozuvod: not started as a service (error %u); \"-c -f\" runs it in the "
                     "foreground.\n",
                     unsigned(rc));
        return 1;
    }
    // A state not taken shows in the manager's own answer (a start that timed out, an ended
    // process); the plan runs and ends the same.
    (void)runtime.report(plat::SERVICE_RUNNING, 0, 0, 0, 0, 0);
    const int code = RunNodePlan();
    (void)runtime.report(plat::SERVICE_STOPPED, code == 0 ? 0 : kServiceSpecificError,
                         std::uint32_t(code));
    return 0;
}
