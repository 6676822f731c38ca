// The node half's start: its end of the channel to the master, the tasks before the components
// (registry operations, the plug-in hosts, update-service withdrawals) and the discovery tasks.
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/library.h"
#include "repository/repository.h"

namespace pm = plat::pipemsg;

namespace {

constexpr int kPlanError = 87;
constexpr const wchar_t* kHostProgram = L"Manager.exe";
// The plug-in action of a configuration check; the host has no handler of its own for it.
constexpr int kActionConfigCheck = 17;
// The operation code of the discovery tasks' closing report.
constexpr int kDiscoveryDone = 11;

// The plug-in action of a component's operation code.
int pluginActionOf(int operation) {
    // A code without a case of its own, kOpInstall among them, is treated as an install.
    switch (operation) {
        case zrNode::kOpAddRemove:
            return pm::MSG_ENGINE_ADDFEATURE;
        case zrNode::kOpUpgrade:
            return pm::MSG_ENGINE_UPGRADE;
        case zrNode::kOpRepair:
            return pm::MSG_ENGINE_REPAIR;
        case zrNode::kOpUninstall:
            return pm::MSG_ENGINE_UNINSTALL;
        case zrNode::kOpConfigCheck:
            return kActionConfigCheck;
        default:
            return pm::MSG_ENGINE_INSTALL;
    }
}

// A discovery library is a file of the program's folder: no path may ride on its name.
bool bareFileName(const std::wstring& name) {
    // Refuses "..\x.dll", "sub/x.dll" and "C:x.dll", the last because a colon can name a drive.
    // Dots inside a name are fine, so "a..b.dll" passes.
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == std::wstring::npos;
}

using DoDiscoveryFn = int (*)(const wchar_t* nodeName, const wchar_t* fileName);

}  // namespace

// Handed to the plug-in controller as its log sink. A null text is logged as an empty one, because
// a wstring must not be built from a null pointer.
void zrNode::LogPluginMessage(const wchar_t* text) {
    MIREL_LOG_IN(L"zrNode::LogPluginMessage", kDbgInfo, L"Plug-in Message : %s\n",
                 std::wstring(text ? text : L""));
}

// The channel is a file in the program's own folder. The steps depend on each other: the file is
// named, write mode is set, then the connection is made, and the START event follows once there is
// something to carry it. On a failure the code is returned and no event is sent.
int zrNode::ConnectToServer() {
    TRACE_SCOPE(L"zrNode::ConnectToServer");
    std::wstring folder;
    getModuleDirectory(folder);
    const std::wstring file = folder + L"\\" + kCommFile;
    MIREL_LOG(kDbgInfo, L"Setting comm file as '%s'", file);
    int rc = m_comm.setCommunicationFile(file);
    if (rc == 0) {
        m_comm.SetMode(FileCommunication::kModeWrite);
        rc = m_comm.Connect();
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Connecting to the communication file failed '%s'",
                  FormatResourceMessage(std::uint32_t(rc)));
        return rc;
    }
    NotifyMaster(0, L"START", kOpInstall, kEventOperation, ProgressEvent::START, L"FINISH", 0);
    return 0;
}

// Unlike the post tasks, a failed step ends the work here: registry entries, plug-in hosts and
// then update-service withdrawals run in that order. The exception is a failed withdrawal, which
// is logged and leaves the result alone.
int zrNode::PerformPreOperationTasks() {
    TRACE_SCOPE(L"zrNode::PerformPreOperationTasks");
    int result = 0;
    // Names the step the closing event is about; a registry failure changes it to kEventRegistry.
    int kind = kEventPreTasks;
    const std::wstring plan = MirelDb ? KeyConverter().convertDbKeyToXML(MirelDb) : std::wstring();
    NotifyMaster(0, L"", kOpNone, kEventPreTasks, ProgressEvent::START, L"", 0);
    MIREL_LOG(kDbgInfo, L"The installXML being sent to plug-in is\n%s\n", plan);

    // A return inside the lambda skips the remaining steps but still reaches the events below, so
    // the master hears of each way out.
    [&] {
        // A missing preAction section or RegEntries key also gives an error here, so a plan
        // without them stops before a host is started. An empty RegEntries list is fine.
        if (int rc = PerformRegistryOperations(kSectionPre, nullptr)) {
            MIREL_LOG(kDbgError,
                      L"PerformPreOperationRegistryOperations failed with error code %0x.", rc);
            kind = kEventRegistry;
            result = rc;
            return;
        }
        MIREL_LOG(kDbgInfo, L"Calling preOperationTask plug-ins");
        DbKey* components = MirelDb ? MirelDb->getKey(L"onAction\\Components") : nullptr;
        if (!components) {
            MIREL_LOG(kDbgError, L"There is not action specified. i.e. onAction key not found\n");
            result = kPlanError;
            return;
        }
        m_pluginController.SetLogSink(&zrNode::LogPluginMessage);
        // Cleared so that a second call does not add to the lists of the first.
        m_pluginNames.clear();
        m_pluginActions.clear();
        const std::vector<DbKey*> list = components->getChildren();
        // Lives outside the loop on purpose, so the value carries over from one component to the
        // next; the first one without a code counts as an install.
        int operation = kOpInstall;
        // Puts the components in the order of their SequenceNumber, whatever their order in the
        // plan. The numbers must be exactly 1 to n: with 1, 2, 4 position 3 is not found, and with
        // 1, 1, 2 it is not found either. Both end with kPlanError before a host is started.
        for (int position = 1; position <= int(list.size()); ++position) {
            DbKey* component = nullptr;
            for (DbKey* c : list) {
                int sequence = 0;
                // Positions start at 1, so a component whose number is missing or zero is not
                // matched by accident.
                if (c->getIntProperty(L"SequenceNumber", sequence) == 0 && sequence == position) {
                    component = c;
                    break;
                }
            }
            if (!component) {
                MIREL_LOG(kDbgError, L"There are no components with sequence number '%d'.\n",
                          position);
                MIREL_LOG(kDbgError, L"Quit the installation as this is configuation error.\n");
                result = kPlanError;
                return;
            }
            MIREL_LOG(kDbgInfo, L"Operating on component %d.", position);
            // May stay empty when the component names no plug-in. It is still added to the list,
            // to keep the places in step.
            std::wstring plugin;
            (void)component->getStringProperty(L"PlugInDllName", plugin);
            DbKey* action = component->getKey(L"IntendedAction");
            if (!action) {
                MIREL_LOG(kDbgError,
                          L"Component pointer at position '%d' does not contain any intended "
                          L"action.\n",
                          position);
                MIREL_LOG(kDbgError, L"Quit the operation as this is configuation error.\n");
                result = kPlanError;
                return;
            }
            // A component without its own code keeps the one before it.
            (void)action->getIntProperty(L"InstallMode", operation);
            MIREL_LOG(kDbgInfo, L"Current phase is set to %d.", operation);
            // The two lists are parallel: entry i of each belongs to the component with
            // SequenceNumber i + 1. Add to both or to neither.
            m_pluginActions.push_back(pluginActionOf(operation));
            m_pluginNames.push_back(plugin);
        }

        // Names and actions must be set before LaunchHosts, which works from them.
        m_pluginController.SetPlugins(m_pluginNames);
        m_pluginController.SetPluginActions(m_pluginActions);
        // A host that could not be started or did not connect fails the tasks like a host that
        // answers with an error: its component's plug-in steps could not run.
        int rc = m_pluginController.LaunchHosts(kHostProgram);
        if (rc == PluginController::kPluginFailed) {
            MIREL_LOG(kDbgError, L"m_pluginController.LaunchHosts failed with error code %d.", rc);
            result = rc;
            return;
        }
        // The hosts must be running before they are initialized, and discovery and the pre phase
        // follow in that order. Each call is checked before the next, so a failed host gets no
        // further phase.
        rc = m_pluginController.InitController(nullptr);
        if (rc == PluginController::kPluginFailed) {
            MIREL_LOG(kDbgError, L"m_pluginController.InitController failed with error code %d.",
                      rc);
            result = rc;
            return;
        }
        rc = m_pluginController.DiscoveryController(nullptr);
        if (rc == PluginController::kPluginFailed) {
            MIREL_LOG(kDbgError,
                      L"m_pluginController.DiscoveryController failed with error code %d.", rc);
            result = rc;
            return;
        }
        rc = m_pluginController.PrePhaseHostController(nullptr);
        if (rc == PluginController::kPluginFailed) {
            MIREL_LOG(kDbgError,
                      L"m_pluginController.PrePhaseHostController failed with error code %d.", rc);
            result = rc;
            return;
        }
        result = rc;
        MIREL_LOG(kDbgInfo, L"Finished preOperationTask plug-ins with error code %0x", result);

        MIREL_LOG(kDbgInfo, L"Calling peformFRLOperations");
        // MirelDb needs no check here, since the components above were found through it. A missing
        // preAction key would be passed on as null and counted as nothing to do.
        if (int frl = performFRLOperations(MirelDb->getKey(L"preAction")))
            MIREL_LOG(kDbgError, L"FRL Un-registration was not sucessful with error code %0x.",
                      frl);
    }();

    // The controller has its own success code, which is turned into the 0 that callers test for.
    // Another nonzero value would be reported as a failure.
    if (result == PluginController::kPluginSuccess) result = 0;
    const int stage = result == 0 ? ProgressEvent::COMPLETE : ProgressEvent::FATALERROR;
    NotifyMaster(0, L"", kOpOutsideComponents, kind, stage, L"", result);
    // A failure sends two fatal events, the first for the step and this one for the operation as a
    // whole. A success sends just the first, as COMPLETE, because the operation goes on with the
    // components.
    if (result != 0)
        NotifyMaster(0, L"", kOpOutsideComponents, kEventOperation, ProgressEvent::FATALERROR, L"",
                     result);
    return result;
}

// Runs the libraries listed under DiscoveryAction one after another. A task that fails is reported
// and the loop goes on with the next, so one bad library does not keep the others from running. A
// missing section returns kBadRepository without an event.
int zrNode::PerformDiscoveryTasks() {
    TRACE_SCOPE(L"zrNode::PerformDiscoveryTasks");
    DbKey* section = MirelDb ? MirelDb->getKey(L"DiscoveryAction") : nullptr;
    if (!section) {
        MIREL_LOG(kDbgError, L"Can not access Discovery section.");
        return kBadRepository;
    }
    // For node N1 this is N1-vm-discovery.xml. Each library gets the same name, and the pointer to
    // it is good only until this method returns, so work that goes on longer needs its own copy.
    const std::wstring output = m_nodeName + L"-vm-discovery.xml";
    std::wstring folder;
    getModuleDirectory(folder);
    // Turns a code into the event for the master: zero gives COMPLETE, anything else FATALERROR
    // with the system's text for that code.
    auto report = [&](int operation, int rc) {
        if (rc != 0)
            NotifyMaster(1, L"Discovery operation failed.", operation, kEventDiscovery,
                         ProgressEvent::FATALERROR, FormatResourceMessage(std::uint32_t(rc)), rc);
        else
            NotifyMaster(1, L"Discovery operation successful.", operation, kEventDiscovery,
                         ProgressEvent::COMPLETE, FormatResourceMessage(0), 0);
    };

    int result = 0;
    for (DbKey* task : section->getChildren()) {
        std::wstring name;
        (void)task->getStringProperty(L"DiscoveryDLL", name);
        const std::wstring path = folder + L"\\" + name;
        MIREL_LOG(kDbgInfo, L"Discovery DLL path is %s\n", path);
        // A library that is not there or not one answers nothing: the discovery failed, it is
        // not skipped, or the caller would read an old file as this run's.
        if (!bareFileName(name)) {
            // Checked before the load, so a name with a path in it does not get its code run.
            MIREL_LOG(kDbgError, L"The discovery library '%s' is not a file name.\n", name);
            result = int(plat::kErrInvalidParameter);
            report(kOpConfigCheck, result);
            continue;
        }
        plat::HMODULE library = nullptr;
        // The full path is given, so the library comes from the program's folder and not from a
        // search through other folders.
        if (std::uint32_t rc = plat::loadLibrary(path, library)) {
            MIREL_LOG(kDbgError, L"The discovery library could not be loaded (%d).\n", int(rc));
            result = int(rc);
            report(kOpConfigCheck, result);
            continue;
        }
        DoDiscoveryFn discover = nullptr;
        if (plat::getProcAddress(library, "DoDiscovery", discover) != 0 || !discover) {
            MIREL_LOG(kDbgError, L"The discovery library has no DoDiscovery.\n");
            // Unloading is fine here because DoDiscovery has not been called, so no work of this
            // task depends on the library.
            plat::freeLibrary(library);
            result = int(plat::kErrProcNotFound);
            report(kOpConfigCheck, result);
            continue;
        }
        // The library stays loaded: it may have left work behind that outlives the call.
        result = discover(m_nodeName.c_str(), output.c_str());
        if (result != 0)
            MIREL_LOG(kDbgError, L"Discovery operation failed with error code %0x.\n", result);
        else
            MIREL_LOG(kDbgInfo, L"Discovery operation was successful.\n");
        report(kOpConfigCheck, result);
    }
    if (result != 0)
        MIREL_LOG(kDbgError, L"DDiscovery operation failed with error code %0x.\n", result);
    // Sent after the last task under its own operation code, so the master can tell the end of
    // discovery from the report of a single library. It is also sent when the section lists no
    // tasks.
    report(kDiscoveryDone, result);
    return result;
}
