// The node service on a node: registered in the node's service database, started, and followed
// until it stops; or, for the local computer of a silent run, the same program run directly. The
// slave-start thread reports a node whose node half ended without its final result.
#include <algorithm>
#include <exception>
#include <system_error>

#include "engine/node_half_state.h"
#include "engine/process_launcher.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/services.h"
#include "platform/wait_limit.h"

namespace {

constexpr std::uint32_t kStateStopped = 0;
constexpr std::uint32_t kStateRunning = 3;

std::wstring trimTrailingBackslashes(std::wstring text) {
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

std::wstring reasonOf(std::uint32_t rc) { return FormatResourceMessage(rc); }

}  // namespace

bool zrNode::pause(std::uint32_t ms) {
    if (m_stopping.load()) return false;
    return plat::PauseOnEvent(m_stopEvent, ms) != 0;
}

bool zrNode::awaitFinalStage() {
    // The reader of the channel may lag behind a node half that has ended (a loaded machine): a
    // fixed pause would call a node that succeeded broken.
    const plat::WaitLimit limit(kFinalPauseMs, kFinalFloorRealMs);
    for (;;) {
        const int stage = m_operationStage.load();
        if (stage != ProgressEvent::STAGE_MAX && stage != ProgressEvent::START) return true;
        if (limit.expired()) return true;
        if (!pause(10)) return false;
    }
}

void zrNode::stopThreads() {
    m_stopping = true;
    // Our own event: setting it fails only for a handle never made.
    if (m_stopEvent) (void)plat::SetEvent(m_stopEvent);
    if (m_slaveThread.joinable()) m_slaveThread.join();
    if (m_copyThread.joinable()) m_copyThread.join();
}

void zrNode::DetachListener(IMsgListener* listener) {
    TRACE_SCOPE(L"zrNode::DetachListener");
    stopThreads();
    m_comm.StopListening();
    m_comm.disconnect();
    // Nothing delivers any more: the list may change.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

int zrNode::RegisterService() {
    TRACE_SCOPE(L"zrNode::RegisterService");
    std::wstring folder;
    getMirelDirectory(folder);
    const std::wstring program =
        L"\"" + trimTrailingBackslashes(folder) + L"\\" + kServiceProgram + L"\"";
    MIREL_LOG(kDbgInfo, L"Trying to register service with binary path. '%s'", program);

    ServiceControl& sc = m_serviceControl;
    if (std::uint32_t rc = sc.ConnectToSCM(m_nodeName.c_str())) {
        MIREL_LOG(kDbgError, L"Could not connect to SCM on node '%s'", m_nodeName);
        return int(rc);
    }
    std::uint32_t result = 0;
    [&] {
        bool installed = false, enabled = false, running = false;
        if (GetServiceInformation(m_nodeName.c_str(), L"MSIServer", &installed, &enabled,
                                  &running) != 0 ||
            !installed || !enabled) {
            MIREL_LOG(kDbgError,
                      L"Windows Installer Service, \"MSIServer\" is either not installed or "
                      L"disabled on :'%s'",
                      m_nodeName);
            result = kNoInstallerService;
            return;
        }
        bool exists = false;
        if (std::uint32_t rc = sc.IsServiceInstalled(kServiceName, &exists)) {
            MIREL_LOG(kDbgError, L"IsServiceInstalled failed with error code '%0x' on node '%s'",
                      rc, m_nodeName);
            MIREL_LOG(kDbgError, L"Reason: '%s'", reasonOf(rc));
            result = rc;
            return;
        }
        if (exists) {
            MIREL_LOG(kDbgInfo, L"Serice is already installed on node '%s'", m_nodeName);
            if (std::uint32_t rc = sc.OpenServiceHandle(kServiceName)) {
                MIREL_LOG(kDbgError, L"Could not open slave handle on node '%s'", m_nodeName);
                MIREL_LOG(kDbgError, L"Reason '%s'", reasonOf(rc));
                result = rc;
                return;
            }
            MIREL_LOG(kDbgInfo, L"Getting service status");
            std::uint32_t state = 0;
            if (std::uint32_t rc = sc.GetServiceStatus(&state, nullptr, nullptr)) {
                MIREL_LOG(kDbgError, L"GetServiceStatus failed with error code '%0x' on node '%s'",
                          rc, m_nodeName);
                MIREL_LOG(kDbgError, L"Reason: '%s'", reasonOf(rc));
                result = rc;
                return;
            }
            MIREL_LOG(kDbgInfo, L"Service status is: '%d'", state);
            if (state != kStateStopped) {
                MIREL_LOG(kDbgError,
                          L"Status of the current service is other than SERVICE_STOPPED.");
                result = kAlreadyRunning;
                return;
            }
            MIREL_LOG(kDbgInfo, L"Overwriting the binary path '%s'", program);
            const wchar_t noDependencies[] = L"\0";
            if (std::uint32_t rc =
                    sc.SetServiceConfig(nullptr, nullptr, 5, noDependencies, program.c_str(), 2)) {
                MIREL_LOG(kDbgError,
                          L"Resetting the binary path did not worked '%s'. The return value is "
                          L"%0x",
                          program, rc);
                MIREL_LOG(kDbgError, L"Reason '%s'", reasonOf(rc));
                result = rc;
            }
            return;
        }
        MIREL_LOG(kDbgInfo, L"TRYING TO regster Service");
        const std::wstring description = FormatResourceMessage(kServiceDescriptionId);
        result =
            sc.InstallService(kServiceName, program.c_str(), nullptr, nullptr, description.c_str(),
                              plat::SERVICE_DEMAND_START, nullptr, plat::SERVICE_ERROR_IGNORE);
        if (result == 0)
            MIREL_LOG(kDbgInfo, L"Service install installed successfully.");
        else
            MIREL_LOG(kDbgError, L"Could not register slave on node '%s'", m_nodeName);
    }();
    sc.DisconnectFromSCM();
    return int(result);
}

int zrNode::UnRegisterService() {
    TRACE_SCOPE(L"zrNode::UnRegisterService");
    ServiceControl sc;
    std::uint32_t rc = sc.ConnectToSCM(m_nodeName.c_str());
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Could not connect to SCM on node '%s'", m_nodeName);
        return int(rc);
    }
    bool installed = false;
    rc = sc.IsServiceInstalled(kServiceName, &installed);
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Could not connect to SCM on node '%s'", m_nodeName);
    } else if (installed) {
        rc = sc.OpenServiceHandle(kServiceName);
        if (rc != 0) {
            MIREL_LOG(kDbgError, L"Could not open slave handle on node '%s'", m_nodeName);
            MIREL_LOG(kDbgError, L"Reason: '%s'", reasonOf(rc));
        } else if ((rc = sc.DeleteService()) != 0) {
            MIREL_LOG(kDbgError, L"Could not delete slave on node '%s'", m_nodeName);
        }
    }
    sc.DisconnectFromSCM();
    return int(rc);
}

int zrNode::PerformOperation(int local, int wait) {
    TRACE_SCOPE(L"zrNode::PerformOperation");
    // A node runs once at a time: an earlier start of it has ended before this one begins, and
    // a node an engine let go of may run again.
    if (m_slaveThread.joinable()) m_slaveThread.join();
    m_stopping = false;
    m_nodeHalfStarted = false;
    m_nodeHalfMayRun = false;
    m_nodeChanged = false;
    m_failedUntouched = false;
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_stopEvent);
    m_operationStage = ProgressEvent::STAGE_MAX;
    m_operationSucceeded = 0;
    m_operationWarning = 0;
    // No node half starts after these: the values written for it go again.
    if (int rc = m_comm.Connect()) {
        MIREL_LOG(kDbgError, L"COMM connect failed '%s'", reasonOf(std::uint32_t(rc)));
        (void)PutBackProductValues();
        return rc;
    }
    if (int rc = m_comm.Listen()) {
        MIREL_LOG(kDbgError, L"COMM listening failed '%s'", reasonOf(std::uint32_t(rc)));
        (void)PutBackProductValues();
        return rc;
    }
    if (local == 1 && !IsLocalNode()) {
        MIREL_LOG(kDbgError, L"Silent installation is supported on local node only.");
        (void)PutBackProductValues();
        return plat::kErrInvalidParameter;
    }
    plat::EventHandle ended;
    (void)plat::CreateEvent(L"", true, false, ended);
    try {
        m_slaveThread = std::thread([this, local, ended] {
            StartSlave(SlaveThreadParams{this, 1, local});
            // Our own event: setting it fails only for a handle never made.
            (void)plat::SetEvent(ended);
        });
    } catch (const std::system_error& e) {
        MIREL_LOG(kDbgError, L"Failed to start installation. '%ox'", e.code().value());
        (void)PutBackProductValues();
        return e.code().value();
    }
    if (wait == 0) return 0;

    const std::uint32_t rc = plat::WaitForEvent(ended, kSlaveWaitLimitMs);
    MIREL_LOG(kDbgInfo, L"WaitForSingleObjectEx returned with '%d'. ", rc);
    int result = 0;
    if (rc == 0) {
        MIREL_LOG(kDbgInfo, L"The state of the specified object is signaled. ");
        m_slaveThread.join();
    } else {
        MIREL_LOG(kDbgError,
                  L"The time-out interval elapsed, and the object's state is nonsignaled.  ");
        result = int(kTimeSlice);
    }
    // The node's last messages still reach the listeners.
    pause(kFinalPauseMs);
    return result;
}

void zrNode::StartSlave(SlaveThreadParams params) {
    TRACE_SCOPE(L"zrNode::StartSlave");
    int rc = 0;
    if (params.local == 1) {
        rc = executeSlaveProcess(params.wait);
        if (rc != 0) {
            MIREL_LOG(kDbgError, L"executeSlaveProcess failed with error code '%0x'.", rc);
            MIREL_LOG(kDbgError, L"REASON: '%s'.", reasonOf(std::uint32_t(rc)));
        }
    } else {
        rc = StartSlaveProcess(params.wait);
        if (rc != 0) {
            MIREL_LOG(kDbgError, L"StartSlaveProcess failed with error code '%0x'.", rc);
            MIREL_LOG(kDbgError, L"REASON: '%s'.", reasonOf(std::uint32_t(rc)));
        }
    }
    // A node half that surely never started leaves the node as it was: the values written for
    // it go again before the failure is reported.
    const bool neverStarted = !m_nodeHalfMayRun.load();
    if (neverStarted) {
        (void)PutBackProductValues();
        // Its files may be what kept it from starting (one cut or rewritten while copied): the
        // next run copies them again rather than trust the copy marker.
        std::wstring folder, remote;
        getMirelDirectory(folder);
        GetRemotePath(remote, folder);
        // Best effort: a marker left is written over by the next copy.
        (void)plat::deleteFile(trimTrailingBackslashes(remote) + L"\\" + kCopyMarker);
    }
    // The node's last records reach the channel's reader meanwhile; a node that is being let go
    // reports nothing more.
    if (!awaitFinalStage()) return;
    // One that failed before it changed the node (its product store unreadable, its lock held, its
    // first package not to be opened) leaves it as it was, too.
    if (!neverStarted && m_failedUntouched.load()) (void)PutBackProductValues();
    const int stage = m_operationStage.load();
    if (stage == ProgressEvent::STAGE_MAX || stage == ProgressEvent::START) {
        if (rc == 0) rc = int(kConnectionBroken);
        std::wstring folder;
        getMirelDirectory(folder);
        // A system text names the program that did not start as its insert (193: "%1 is not a
        // valid Win32 application.").
        const std::wstring program = trimTrailingBackslashes(folder) + L"\\" + kServiceProgram;
        ProgressEvent e;
        const bool system = rc > 0 && rc < 0x10000;  // a Win32 number, not a message id
        e.set(kEventOperation, ProgressEvent::FATALERROR,
              neverStarted && system ? FormatResourceMessage(std::uint32_t(rc), program)
                                     : reasonOf(std::uint32_t(rc)),
              rc);
        OnComplete(&e);
    }
}

int zrNode::StartSlaveProcess(int wait) {
    TRACE_SCOPE(L"zrNode::StartSlaveProcess");
    ServiceControl sc;  // this thread's own connection
    std::uint32_t result = 0;
    [&] {
        if ((result = sc.ConnectToSCM(m_nodeName.c_str())) != 0) {
            MIREL_LOG(kDbgError, L"Failed to connect to SCM on node '%s' with error code %0x.",
                      m_nodeName, result);
            MIREL_LOG(kDbgError, L"Reason: %s.", reasonOf(result));
            return;
        }
        bool installed = false;
        result = sc.IsServiceInstalled(kServiceName, &installed);
        if (result == 0 && !installed) result = kServiceMissing;
        if (result != 0) {
            MIREL_LOG(kDbgError, L"Service is not installed.");
            return;
        }
        if ((result = sc.OpenServiceHandle(kServiceName)) != 0) {
            MIREL_LOG(kDbgError, L"Failed to open slave handle on node '%s'. Error code %0x.",
                      m_nodeName, result);
            MIREL_LOG(kDbgError, L"Reason: %s.", reasonOf(result));
            return;
        }
        // Noted before the start: an interruption meanwhile waits for the start to be asked and
        // then asks the node what became of it; once it has come, nothing starts.
        if (!noteNodeHalfStarting(m_nodeName, false)) {
            MIREL_LOG(kDbgError, L"The run was interrupted: the slave on '%s' is not started.",
                      m_nodeName);
            result = plat::kErrCancelled;
            return;
        }
        m_nodeHalfMayRun = true;
        result = sc.StartService();
        // Started, and already ended by the time it was looked at (a short run on a busy
        // machine): it ran, and its exit is read below like any other.
        if (result == ServiceControl::kFail) result = 0;
        if (result != 0) {
            // The service may still be starting after a wait that gave up: only one that is
            // stopped was not started.
            std::uint32_t state = 0;
            if (sc.GetServiceStatus(&state, nullptr, nullptr) == 0 && state == 0) {
                noteNodeHalfNotStarted(m_nodeName);
                m_nodeHalfMayRun = false;
            }
        }
        noteNodeHalfAsked(m_nodeName);
        if (result != 0) {
            MIREL_LOG(kDbgError, L"Failed to start slave on node '%s'. Error code %0x.", m_nodeName,
                      result);
            MIREL_LOG(kDbgError, L"Reason: %s.", reasonOf(result));
            return;
        }
        m_nodeHalfStarted = true;
        if (wait == 0) return;
        MIREL_LOG(kDbgInfo, L"WAITING FOR THE SERVICE TO STOP ON '%s'", m_nodeName);
        int failures = 0;
        for (bool running = true; running;) {
            MIREL_LOG(kDbgInfo, L"Checking service status on '%s'", m_nodeName);
            std::uint32_t state = 0, win32Exit = 0, serviceExit = 0;
            std::uint32_t rc = sc.GetServiceStatus(&state, &win32Exit, &serviceExit);
            if (rc != 0) {
                ++failures;
                MIREL_LOG(kDbgError, L"Could not get status of the service. '%0x' Attempt '%d'", rc,
                          failures);
                MIREL_LOG(kDbgError, L"Reason. '%s'", reasonOf(rc));
                if (failures == kMaxStatusFailures) {
                    MIREL_LOG(kDbgError, L"Tried to establish the connection. Quit");
                    result = rc;
                    return;
                }
            } else if (state == kStateRunning) {
                MIREL_LOG(kDbgInfo, L"Service is running.");
                failures = 0;
                result = 0;
            } else {
                pause(kStoppedPauseMs);
                MIREL_LOG(kDbgInfo,
                          L"Service is not running. win32errorcode '%0x' ServiceSpecificErrorcode "
                          L"'%0x'",
                          win32Exit, serviceExit);
                running = false;
                result = win32Exit == plat::kErrServiceSpecificError ? serviceExit : win32Exit;
                break;  // nothing left to wait for: the next poll would only hold the run
            }
            if (!pause(kStatusPollMs)) {
                result = plat::kErrCancelled;
                return;
            }
        }
        MIREL_LOG(kDbgInfo, L"SERICE IS STOPPED ON NODE '%s' ", m_nodeName);
    }();
    sc.DisconnectFromSCM();
    return int(result);
}

int zrNode::executeSlaveProcess(int wait) {
    TRACE_SCOPE(L"zrNode::executeSlaveProcess");
    std::wstring folder;
    getMirelDirectory(folder);
    folder = trimTrailingBackslashes(folder);
    MIREL_LOG(kDbgInfo, L"Launching daRuzozuvod.");
    ProcessLauncher launcher;
    if (!noteNodeHalfStarting(m_nodeName, true)) {
        MIREL_LOG(kDbgError, L"The run was interrupted: '%s' is not started.", kServiceProgram);
        return int(plat::kErrCancelled);
    }
    m_nodeHalfMayRun = true;
    const int rc = launcher.ExecuteProcess(folder.c_str(), kServiceProgram, L"-c -f");
    if (rc != 0) {
        noteNodeHalfNotStarted(m_nodeName);
        m_nodeHalfMayRun = false;
    }
    noteNodeHalfAsked(m_nodeName);
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Could not execute the '%s' process from '%s' directory.",
                  kServiceProgram, folder);
        return rc;
    }
    m_nodeHalfStarted = true;
    if (wait == 0) return 0;
    MIREL_LOG(kDbgInfo, L"WAITING FOR THE EXECUTABLE TO STOP.");
    // Waited for in steps, so a node that is being let go stops waiting.
    for (;;) {
        const int rc = launcher.WaitForProcessToExit(1000);
        if (rc == 0) break;
        if (rc != int(ProcessLauncher::kWaitTimeout)) {
            MIREL_LOG(kDbgError, L"Could not wait for the process to exit. ");
            return rc;
        }
        if (m_stopping.load()) return plat::kErrCancelled;
    }
    return launcher.VerifyReturnValue();
}
