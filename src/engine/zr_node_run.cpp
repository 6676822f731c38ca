// The node half's run of the plan's components, its reports to the master and the master's
// instructions (cancel, pause, resume) read between components.
#include <cwchar>
#include <optional>

#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/wait_limit.h"
#include "repository/repository.h"

namespace pm = plat::pipemsg;

namespace {

// Result of a run that the plan itself stops: no components key, no component for the next
// sequence number, a plug-in name with a path, or a component without its IntendedAction.
constexpr int kPlanError = 87;
constexpr int kRestartRequired = 3010;
constexpr std::size_t kMaxCommand = 1023;
constexpr const wchar_t* kInstructionKey = L"SOFTWARE\\Calvory\\Mirel\\UPDATE";

// The return code is dropped, so callers cannot tell a missing property from an empty one. The
// string is new on each call, so no text of an earlier component can show through.
std::wstring textOf(const DbKey* key, const wchar_t* name) {
    std::wstring v;
    (void)key->getStringProperty(name, v);
    return v;
}

// A plug-in name becomes a folder and a library name on the node: no path may ride on it.
bool plainPluginName(const std::wstring& name) {
    // An empty name passes, since a component need not have a plug-in. A single dot is allowed
    // too: "P.v2" passes, while "..\evil" is refused.
    return name.find_first_of(L"\\/") == std::wstring::npos &&
           name.find(L"..") == std::wstring::npos;
}

// Applied once to the plan's command and again after the plug-in's parameters are appended, so the
// end of the parameters is what gets cut. A command of 1020 characters plus a space leaves room
// for two more.
void limit(std::wstring& command) {
    if (command.size() > kMaxCommand) command.resize(kMaxCommand);
}

}  // namespace

// Fills one event from the arguments and the node's own names and component count, then hands it
// to the communication object. Both paths return 0, so the return value does not tell whether a
// report was held back or sent.
int zrNode::NotifyMaster(int componentID, const std::wstring& component, int currentOperation,
                         int event, int stage, const std::wstring& details, int detailCode) {
    TRACE_SCOPE(L"zrNode::NotifyMaster");
    if (event == kEventComponent && stage == ProgressEvent::PROGRESS) {
        // A progress figure goes out only if it is above the last one sent for this component: 25,
        // 25, 50 gives two reports. The run sets the last figure back to 0 for each component, so
        // a figure of 0 is not sent.
        if (unsigned(detailCode) <= m_lastProgress) return 0;
        m_lastProgress = unsigned(detailCode);
    }
    DetailedProgressEvent e;
    e.node = m_nodeName;
    e.domain = m_domainName;
    e.component = component;
    e.totalComponents = m_totalComponents;
    e.componentID = componentID;
    e.currentOperation = currentOperation;
    e.event = event;
    e.stage = stage;
    e.sDetails = details;
    e.iDetails = detailCode;
    m_comm.sendNotification(e);
    MIREL_LOG(kDbgInfo, L"Message sent to master. %s", e.toXML());
    return 0;
}

// Reads the master's INSTRUCTION value once, without waiting. The caller's variable is written
// only after a successful read and otherwise keeps what it held, so callers set it beforehand to
// what should count when there is no instruction.
int zrNode::checkInstruction(int* instruction) {
    TRACE_SCOPE(L"zrNode::checkInstruction");
    plat::HKEY key = nullptr;
    std::uint32_t rc =
        plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kInstructionKey, plat::KEY_ALL_ACCESS, &key);
    if (rc == 0) {
        std::uint32_t value = 0, type = 0, size = sizeof value;
        rc = plat::RegQueryValueEx(key, L"INSTRUCTION", &type, &value, &size);
        if (rc == 0 && instruction) *instruction = int(value);
        plat::RegCloseKey(key);
    }
    if (rc != 0) {
        std::wstring reason;
        getSystemErrorText(reason, rc);
        MIREL_LOG(kDbgInfo, L"Ignoring: Reason. %s", reason);
    }
    // A missing key or value means that the master has given no instruction, which is no error.
    // Other codes, such as a refused access, go back to the caller.
    return rc == plat::kErrFileNotFound ? 0 : int(rc);
}

// Reads the instruction again and again while it says pause, and returns at once for other values.
// The return code tells only whether the reading worked: a cancel also returns 0, so the caller
// has to look at the instruction itself. Because a missing value leaves the variable as it was,
// deleting a pause from the registry does not end it; the master has to write another value.
int zrNode::canProceed(int* instruction) {
    TRACE_SCOPE(L"zrNode::canProceed");
    // A pause is held at most kMaxPauses * kPauseMs: a wait for the master's resume, so it has
    // the clock's real floor.
    std::optional<plat::WaitLimit> held;
    // The counter serves the log alone; it is the clock limit that ends a long pause.
    for (int pauses = 0;;) {
        if (int rc = checkInstruction(instruction)) {
            MIREL_LOG(kDbgError, L"failed to check instruction.");
            return rc;
        }
        MIREL_LOG(kDbgInfo, L"Recieved instruction from master.");
        switch (instruction ? *instruction : 0) {
            case kInstructionCancel:
                MIREL_LOG(kDbgInfo, L"Asked to cancel the job");
                return 0;
            case kInstructionPause:
                MIREL_LOG(kDbgInfo, L"Asked to pause the job");
                // Started at the first pause read and not again, so later readings of the same
                // pause do not extend the limit.
                if (!held) held.emplace(std::uint32_t(kMaxPauses) * kPauseMs);
                if (held->expired()) {
                    MIREL_LOG(kDbgInfo, L"Waited for 5 minutes! its enough.");
                    // The instruction still says pause here. The run compares it with cancel alone
                    // and therefore goes on with the next component.
                    return 0;
                }
                MIREL_LOG(kDbgInfo, L"Waiting %d", pauses);
                plat::sleepMs(kPauseMs);
                ++pauses;
                continue;
            case kInstructionResume:
                MIREL_LOG(kDbgInfo, L"Asked to resume the job");
                return 0;
            default:
                MIREL_LOG(kDbgInfo, L"Nothing is set.");
                return 0;
        }
    }
}

// Picks the engine call by package type; a type that is neither program nor patch is handled as an
// MSI. The name chosen along the way is for the log line. A result other than 0 ends the caller's
// run.
int zrNode::performPackageOperation(int packageType, int operation, const std::wstring& packageName,
                                    const std::wstring& folder, const std::wstring& commandLine,
                                    const std::wstring& productCode,
                                    const std::wstring& reinstall) {
    int rc = 0;
    const wchar_t* name = L"performOperationOnMSI";
    if (packageType == kPackageProgram) {
        name = L"performOperationOnEXE";
        rc = performOperationOnEXE(operation, packageName, folder, commandLine, productCode,
                                   reinstall);
        if (rc == kRestartRequired) rc = 0;  // a restart is asked for, the install succeeded
    } else if (packageType == kPackagePatch) {
        name = L"performOperationOnMSP";
        rc = performOperationOnMSP(operation, packageName, folder, commandLine, productCode,
                                   reinstall);
    } else {
        rc = performOperationOnMSI(operation, packageName, folder, commandLine, productCode,
                                   reinstall);
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"%s failed with error code.'%0x'", std::wstring(name), rc);
        MIREL_LOG(kDbgError, L"Reason. %s", FormatResourceMessage(std::uint32_t(rc)));
    }
    return rc;
}

// Handles the components by sequence number, from 1 upwards, and after a cancel walks back down
// with the operations reversed. Each round asks the plug-in, runs the package, does the
// post-operation and registry work, tells the plug-in, reports, and then reads the master's
// instruction. The loop ends when the position leaves the range or something fails. An error that
// ends the run comes first in the result, then a registry failure, then the cancel.
int zrNode::PerformSlaveOperations() {
    TRACE_SCOPE(L"zrNode::PerformSlaveOperations");
    int result = 0;
    int registryResult = 0;  // the last failed registry list; it does not stop the run
    // The stage stays at fatal error until a component is through, so every early break below
    // reports a failure without setting it again.
    int stage = ProgressEvent::FATALERROR;
    int position = 1;
    bool cancelled = false;
    std::wstring title;
    DbKey* components = MirelDb ? MirelDb->getKey(L"onAction\\Components") : nullptr;
    if (!components) {
        MIREL_LOG(kDbgError, L"There is not action specified. i.e. onAction key not found\n");
        result = kPlanError;
    } else {
        // A fresh engine per run; the one of an earlier run lets go of this node.
        m_installEngine.reset();
        m_packageFailure.clear();
        m_completedActions.clear();
        prepareInstallEngine();
        s_rollbackInProgress = 0;
        // Reports carry this value until a component's own mode is read, for instance when the
        // plan has no component with number 1.
        m_currentOperation = kOpOutsideComponents;
        const std::vector<DbKey*> list = components->getChildren();
        // The count is also the highest sequence number the run will look for. A components key
        // without children ends the loop at once, with result 0 and no report.
        m_totalComponents = int(list.size());
        const std::vector<CNamedPipe*> pipes = m_pluginController.GetPipes();
        const std::vector<int> actions = m_pluginController.GetPluginActions();

        for (;;) {
            // Both ways out of the range are a finished walk: one past the count going forward, 0
            // going back.
            if (position < 1 || position > m_totalComponents) {
                stage = ProgressEvent::COMPLETE;
                break;
            }
            m_currentComponent = position;
            stage = ProgressEvent::FATALERROR;
            // Taken once per round, so that a component is handled in one direction from its mode
            // to its report.
            const bool rollingBack = s_rollbackInProgress.load() != 0;
            if (rollingBack) {
                MIREL_LOG(kDbgInfo, L"*** ROLLBACK WAS IN PROGRESS ***.");
                MIREL_LOG(kDbgInfo, L"*** INSTALLATION SEQUENCE IS TERMINATED ***.");
            }
            DbKey* component = nullptr;
            // The order of the keys in the repository does not matter. With duplicates the first
            // match is used and some other number has to be missing: numbers 1, 2, 2 run two
            // components and then stop at position 3.
            for (DbKey* c : list) {
                int sequence = 0;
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
                break;
            }
            // Each component brings its own values: one that lacks a product code has none,
            // rather than the previous component's.
            title = textOf(component, L"DisplayTitle");
            const std::wstring packageName = textOf(component, L"PackageName");
            const std::wstring sourcePath = textOf(component, L"SourcePath");
            std::wstring guid = textOf(component, L"Guid");
            const std::wstring arpEntry = textOf(component, L"ARPEntry");
            const std::wstring repairable = textOf(component, L"Repairable");
            const std::wstring repairLevel = textOf(component, L"RepairLevel");
            int packageType = 1;
            (void)component->getIntProperty(L"PackageType", packageType);
            m_componentTitle = title;
            // Starts the progress filter in NotifyMaster afresh; otherwise a component after one
            // that reached 100 would report no progress.
            m_lastProgress = 0;
            if (!plainPluginName(textOf(component, L"PlugInDllName"))) {
                MIREL_LOG(kDbgError,
                          L"Component at position '%d' names a plug-in with a path; a plug-in is "
                          L"a name.\n",
                          position);
                MIREL_LOG(kDbgError, L"Quit the operation as this is configuation error.\n");
                result = kPlanError;
                break;
            }
            DbKey* action = component->getKey(L"IntendedAction");
            if (!action) {
                MIREL_LOG(kDbgError,
                          L"Component pointer at position '%d' does not contain any intended "
                          L"action.\n",
                          position);
                MIREL_LOG(kDbgError, L"Quit the operation as this is configuation error.\n");
                result = kPlanError;
                break;
            }
            (void)action->getIntProperty(L"InstallMode", m_currentOperation);
            std::wstring command;
            // Going back, an install becomes an uninstall and an uninstall is skipped, while other
            // modes stay as they are. The else matters: an install just turned into an uninstall
            // must not be caught by the skip.
            if (rollingBack) {
                if (m_currentOperation == kOpUninstall) {
                    MIREL_LOG(kDbgInfo,
                              L"Uninstallation can not be rolled back. Skip the "
                              L"uninstallation.");
                    m_currentOperation = kOpNone;
                } else if (m_currentOperation == kOpInstall) {
                    MIREL_LOG(kDbgInfo, L"Rolling back fresh installation. UNINSTALLING.");
                    m_currentOperation = kOpUninstall;
                }
                command = textOf(action, L"RollbackCommand");
            } else {
                command = textOf(action, L"CommandLine");
            }
            limit(command);
            // The comparison is exact, so "yes" does not count. The package is skipped, but the
            // plug-in is still called and the component is still reported as completed.
            if (m_currentOperation == kOpRepair && repairable != L"YES") {
                MIREL_LOG(kDbgInfo, L"Component is not repairable. SKIP");
                m_currentOperation = kOpNone;
            }

            // The component's plug-in, before the package.
            const std::size_t index = std::size_t(position - 1);
            CNamedPipe* pipe = index < pipes.size() ? pipes[index] : nullptr;
            const int pluginAction =
                index < actions.size() ? actions[index] : pm::MSG_ENGINE_INSTALL;
            auto exchange = [&](int type, int what) {
                return m_pluginController.ExchangeMessage(pipe, type, pm::MSG_LEVEL_PKG, what,
                                                          nullptr);
            };
            if (pipe) {
                // Replies of an earlier component would otherwise be taken for this one's answer.
                // When no check is sent the list stays empty, and both the mode and the product
                // code remain as the plan gave them.
                m_pluginController.ClearDataReplies();
                if (m_currentOperation != kOpNoPackage)
                    (void)exchange(pm::MSG_TYPE_PRE, m_currentOperation == kOpUninstall
                                                         ? pm::MSG_ENGINE_UNINSTALL_CHECK
                                                         : pm::MSG_ENGINE_INSTALL_CHECK);
                const std::vector<std::wstring>& data = m_pluginController.GetDataReplies();
                // The first reply decides: "0" skips the package, "1" or nothing changes nothing,
                // and other text replaces the product code from the plan.
                const std::wstring answer = data.empty() ? std::wstring() : data.front();
                if (answer == L"0")
                    m_currentOperation = kOpNone;  // the plug-in leaves the package alone
                else if (!answer.empty() && answer != L"1")
                    guid = answer;
                // Only this plug-in's command parameters count for this package.
                m_pluginController.ClearCmdParamReplies();
                // Each message is sent only if the one before it did not fail. All of them come
                // before the package, so a plug-in that fails here ends the run with this
                // component's package untouched.
                int rc = exchange(pm::MSG_TYPE_PRE, pm::MSG_ENGINE_INSTALL_PARAMS);
                if (rc != PluginController::kPluginFailed)
                    rc = exchange(pm::MSG_TYPE_PRE, pluginAction);
                if (rc != PluginController::kPluginFailed &&
                    pluginAction == pm::MSG_ENGINE_ADDFEATURE)
                    rc = exchange(pm::MSG_TYPE_PRE, pm::MSG_ENGINE_REMOVEFEATURE);
                if (rc == PluginController::kPluginFailed) {
                    result = rc;
                    break;
                }
                const std::vector<std::wstring>& params = m_pluginController.GetCmdParamReplies();
                command += L" " + (params.empty() ? std::wstring() : params.front());
                limit(command);
            }

            // The package, its uninstall entry and its registry operations.
            m_packageFailure.clear();
            // A failed package ends the loop without starting a roll-back, so the components done
            // before it stay on the node.
            if (int rc = performPackageOperation(packageType, m_currentOperation, packageName,
                                                 sourcePath, command, guid, repairLevel)) {
                result = rc;
                break;
            }
            int componentResult = 0;
            if (m_currentOperation != kOpNone) {
                // The text passed to the package as its reinstall argument is used here as a
                // number; wcstol gives 0 when it is empty or not numeric.
                const int view = int(std::wcstol(repairLevel.c_str(), nullptr, 10));
                if (int rc = PerformMSIPostOperationTask(m_currentOperation, packageName,
                                                         sourcePath, arpEntry, view))
                    MIREL_LOG(kDbgError,
                              L"performMSIPostOperationTask is failed with error code.'%0x'", rc);
                // A failure here does not stop the run. It is kept twice: for this component's
                // report and for the result of the whole run.
                if (int rc = PerformRegistryOperations(kSectionComponent, action)) {
                    MIREL_LOG(kDbgError,
                              L"PerformRegistryOperations after MSI failed with error code.'%0x'",
                              rc);
                    MIREL_LOG(kDbgError, L"Reason. %s", FormatResourceMessage(std::uint32_t(rc)));
                    registryResult = componentResult = rc;
                }
            }
            // What the package left on the node is recorded even if the run fails later; a
            // package rolled back takes its record back with it.
            std::erase(m_completedActions, action);
            // A skipped component is not recorded. Removing the action before adding it keeps it
            // in the list at most once.
            if (m_currentOperation != kOpNone && !rollingBack) m_completedActions.push_back(action);

            // The plug-in, after the package.
            if (pipe) {
                MIREL_LOG(kDbgInfo, L"Calling plug-ins-2");
                // A failure here ends the run although the package is already in place; its action
                // stays recorded.
                int rc = exchange(pm::MSG_TYPE_POST, pluginAction);
                if (rc != PluginController::kPluginFailed &&
                    pluginAction == pm::MSG_ENGINE_ADDFEATURE)
                    rc = exchange(pm::MSG_TYPE_POST, pm::MSG_ENGINE_REMOVEFEATURE);
                if (rc == PluginController::kPluginFailed) {
                    result = rc;
                    break;
                }
            }

            stage = ProgressEvent::COMPLETE;
            NotifyMaster(position, title, m_currentOperation, kEventComponent, stage, L"",
                         componentResult);

            if (!rollingBack) {
                // The default for a node without an instruction, or with one that cannot be read:
                // the run goes on. While rolling back the registry is not asked, so a cancel still
                // standing there cannot start a second roll-back.
                int instruction = kInstructionResume;
                if (int rc = canProceed(&instruction)) {
                    MIREL_LOG(kDbgError, L"CanProceed failed with .'%0x'", rc);
                    MIREL_LOG(kDbgError, L"Ignoring: Reason. %s",
                              FormatResourceMessage(std::uint32_t(rc)));
                }
                if (instruction == kInstructionCancel) {
                    // The component just done is the first to be rolled back.
                    s_rollbackInProgress = 1;
                    cancelled = true;
                    // Skips the step at the end of the loop, so the same position comes round
                    // again in the other direction. A cancel after component 2 gives the positions
                    // 1, 2, 2, 1 and then 0.
                    continue;
                }
            }
            position += s_rollbackInProgress.load() ? -1 : 1;
        }
    }

    MIREL_LOG(kDbgInfo, L"PerformSlaveOperations for MSI packages finished code.'%0x'", result);
    if (result == PluginController::kPluginSuccess) result = 0;
    // A registry failure is the run's result unless something ended the run; a cancelled run
    // never counts as a success.
    if (result == 0) result = registryResult;
    // A registry failure seen before the cancel has already filled the result and stays: with 11
    // from a registry list, a cancelled run returns 11.
    if (result == 0 && cancelled) result = int(plat::kErrCancelled);
    // A run that went through forwards stands one past the count and sends no further component
    // report. The key is tested as well because without it the count may still be that of an
    // earlier run.
    if (position >= 0 && position <= m_totalComponents && components) {
        // After a finished roll-back (position 0) the stage says completed; the result does not.
        NotifyMaster(position, title, m_currentOperation, kEventComponent, stage, L"", result);
    }
    // A package the engine could not even start for a damaged file of the node: the report
    // names that file.
    if (result != 0)
        NotifyMaster(position, title, m_currentOperation, kEventOperation,
                     ProgressEvent::FATALERROR, m_packageFailure, result);
    MIREL_LOG(kDbgInfo, L"PerformSlaveOperations returned with code.'%0x'", result);
    return result;
}
