/*
 * Carries out service operations against one computer's service manager through a pair of handles,
 * one for the manager and one for the service currently open. A caller connects first, then opens
 * or installs a service, and the configuration, status, start, stop and delete calls then act on
 * that open service. Opening, installing or connecting again first closes what was held before.
 * Starting and stopping send the request and then poll the status until the service settles or
 * stops making progress. The free function at the end runs the whole sequence on a local object to
 * answer three yes-or-no questions.
 */
#include "engine/service_control.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/logger.h"
#include "ncim/fservice_control.h"
#include "ncim/node_services.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/wait_limit.h"

using namespace plat;

namespace {

// Cuts the handle to its low 32 bits so that it fits the 0x%08X in the log lines. The result is
// for display and can't be turned back into a handle on a 64-bit build.
std::uint32_t handleValue(SC_HANDLE h) {
    return std::uint32_t(reinterpret_cast<std::uintptr_t>(h));
}

// Lets a null name or machine go to a %s in the log and into a std::wstring, neither of which may
// be given a null pointer.
const wchar_t* orEmpty(const wchar_t* text) { return text ? text : L""; }

}  // namespace

// Guards the operations that need just the manager. It logs under the caller's name, and the
// caller turns false into kNotConnected.
bool ServiceControl::needConnection(const wchar_t* function) {
    if (IsConnected()) return true;
    MIREL_LOG(kDbgError, L"%s: not connected to SCM", function);
    return false;
}

// Guards the operations on the open service. A missing connection and a missing service both come
// back as false, so callers return kNotConnected for either, and the log line is what tells them
// apart.
bool ServiceControl::needService(const wchar_t* function) {
    if (!needConnection(function)) return false;
    if (IsServiceOpen()) return true;
    MIREL_LOG(kDbgError, L"%s: no service currently open", function);
    return false;
}

// Replaces any connection the object already has. The members are set after the manager has been
// opened, so a failed open leaves the object disconnected with an empty machine name.
std::uint32_t ServiceControl::ConnectToSCM(const wchar_t* machine, bool) {
    static const wchar_t* const fn = L"ServiceControl::ConnectToSCM";
    TRACE_SCOPE(fn);
    if (IsConnected()) {
        // A failure here ends the call, yet DisconnectFromSCM has cleared the handles by then, so
        // a second ConnectToSCM goes straight to opening.
        if (std::uint32_t rc = DisconnectFromSCM()) {
            MIREL_LOG(kDbgError, L"%s: error clearing old connection; cannot connect to '%s'", fn,
                      orEmpty(machine));
            return rc;
        }
    }
    SC_HANDLE scm = nullptr;
    if (std::uint32_t rc =
            OpenSCManager(machine, kServicesActiveDatabase, SC_MANAGER_ALL_ACCESS, &scm)) {
        MIREL_LOG(kDbgError, L"%s: error %d connecting to SCM on '%s'", fn, rc, orEmpty(machine));
        return rc;
    }
    scm_ = scm;
    machineName_ = orEmpty(machine);
    MIREL_LOG(kDbgError, L"%s: connected to SCM on '%s'", fn, machineName_);
    return 0;
}

// Closes the service before the manager it was opened through, and carries on after an error so
// that both handles get their attempt. If both closes fail, the manager's number is the one
// returned. With nothing open it does nothing and returns 0, which lets the destructor call it
// unconditionally.
std::uint32_t ServiceControl::DisconnectFromSCM() {
    static const wchar_t* const fn = L"ServiceControl::DisconnectFromSCM";
    TRACE_SCOPE(fn);
    std::uint32_t result = 0;
    if (service_) {
        if (std::uint32_t rc = CloseServiceHandle(service_)) {
            MIREL_LOG(kDbgError, L"%s: error %d closing service handle 0x%08X", fn, rc,
                      handleValue(service_));
            result = rc;
        }
    }
    if (scm_) {
        if (std::uint32_t rc = CloseServiceHandle(scm_)) {
            MIREL_LOG(kDbgError, L"%s: error %d closing SCM handle 0x%08X", fn, rc,
                      handleValue(scm_));
            result = rc;
        }
    }
    // The handles are dropped even when closing failed, unlike in CloseService. The object
    // therefore counts as disconnected afterwards, and no later call tries to close the same
    // handle twice.
    service_ = scm_ = nullptr;
    machineName_.clear();
    serviceName_.clear();
    return result;
}

// Finds out by trying to open the service and sorting the error number into absent, unreadable or
// present. It uses a handle of its own, so a service already open in this object stays open. When
// the answer is unreadable, *installed is left as the caller had it.
std::uint32_t ServiceControl::IsServiceInstalled(const wchar_t* name, bool* installed) {
    static const wchar_t* const fn = L"ServiceControl::IsServiceInstalled";
    TRACE_SCOPE(fn);
    if (!needConnection(fn)) return kNotConnected;
    if (!installed) return kBadParameter;
    SC_HANDLE h = nullptr;
    // Asks for the interrogate right alone, since the handle is closed again without being used.
    std::uint32_t rc = OpenService(scm_, name, SERVICE_INTERROGATE, &h);
    switch (NCIMServiceAnswer(rc)) {
        case NodeAnswer::Absent:
            *installed = false;
            return 0;
        case NodeAnswer::Unreadable:
            MIREL_LOG(kDbgError, L"%s: error %d opening service '%s'", fn, rc, orEmpty(name));
            return rc;
        case NodeAnswer::Present:
            break;
    }
    // The handle was just proof that the service exists. Its close result is ignored because the
    // answer is already known.
    CloseServiceHandle(h);
    *installed = true;
    return 0;
}

// Makes the named service the one that later calls act on. If closing the previous service fails,
// that one stays open and current; if opening the new one fails, none is open.
std::uint32_t ServiceControl::OpenServiceHandle(const wchar_t* name) {
    static const wchar_t* const fn = L"ServiceControl::OpenServiceHandle";
    TRACE_SCOPE(fn);
    if (!needConnection(fn)) return kNotConnected;
    if (IsServiceOpen()) {
        if (std::uint32_t rc = CloseService()) {
            MIREL_LOG(kDbgError, L"%s: error closing service; cannot open '%s'", fn, orEmpty(name));
            return rc;
        }
    }
    SC_HANDLE h = nullptr;
    // Full access is requested because the same handle later serves for querying, changing,
    // starting, stopping and deleting. An account without all these rights is refused here, even
    // if it just wants to read the status.
    if (std::uint32_t rc = OpenService(scm_, name, SERVICE_ALL_ACCESS, &h)) {
        MIREL_LOG(kDbgError, L"%s: error %d opening '%s'", fn, rc, orEmpty(name));
        return rc;
    }
    service_ = h;
    serviceName_ = name;
    MIREL_LOG(kDbgError, L"%s: opened '%s' on '%s'", fn, serviceName_, machineName_);
    return 0;
}

// Creates the service and keeps the handle from the creation as the open service, so a caller can
// go on to StartService without opening it. The previous service is closed before the parameters
// are checked, so a call rejected with kBadParameter still leaves no service open.
std::uint32_t ServiceControl::InstallService(const wchar_t* name, const wchar_t* programPath,
                                             const wchar_t* account, const wchar_t* password,
                                             const wchar_t* description, std::uint32_t startType,
                                             const wchar_t* dependencies,
                                             std::uint32_t errorControl) {
    static const wchar_t* const fn = L"ServiceControl::InstallService";
    TRACE_SCOPE(fn);
    if (!needConnection(fn)) return kNotConnected;
    if (IsServiceOpen()) {
        if (std::uint32_t rc = CloseService()) {
            MIREL_LOG(kDbgError, L"%s: error closing service; cannot install '%s'", fn,
                      orEmpty(name));
            return rc;
        }
    }
    // Accepts 2 (automatic), 3 (on demand) and 4 (disabled). The values 0 and 1 are Windows' boot
    // and system starts, which belong to drivers, while this creates an ordinary service in its
    // own process.
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) {
        MIREL_LOG(kDbgError, L"%s: bad StartType parameter %d; cannot install '%s'", fn, startType,
                  orEmpty(name));
        return kBadParameter;
    }
    if (errorControl > SERVICE_ERROR_NORMAL) {
        MIREL_LOG(kDbgError, L"%s: bad ErrorControl parameter %d; cannot install '%s'", fn,
                  errorControl, orEmpty(name));
        return kBadParameter;
    }
    std::vector<std::wstring> deps;
    bool haveDeps = svcutil::parseMultiString(dependencies, deps);
    SC_HANDLE h = nullptr;
    if (std::uint32_t rc =
            CreateService(scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          startType, errorControl, programPath, nullptr, haveDeps ? &deps : nullptr,
                          account, password, &h)) {
        MIREL_LOG(kDbgError, L"%s: error %d installing '%s'", fn, rc, orEmpty(name));
        return rc;
    }
    // The description is only shown: a service without one runs the same.
    if (description) (void)ChangeServiceDescription(h, description);
    service_ = h;
    serviceName_ = name;
    return 0;
}

// Closes the service but keeps the connection. With no service open it still succeeds, provided
// the manager is connected. After a failed close the handle and name are kept, so the service
// still counts as open and the call can be repeated.
std::uint32_t ServiceControl::CloseService() {
    static const wchar_t* const fn = L"ServiceControl::CloseService";
    TRACE_SCOPE(fn);
    if (!needConnection(fn)) return kNotConnected;
    if (service_) {
        if (std::uint32_t rc = CloseServiceHandle(service_)) {
            MIREL_LOG(kDbgError, L"%s: error %d closing service handle 0x%08X", fn, rc,
                      handleValue(service_));
            return rc;
        }
    }
    service_ = nullptr;
    serviceName_.clear();
    return 0;
}

std::uint32_t ServiceControl::GetServiceConfig(wchar_t* programPath, std::uint32_t* programPathSize,
                                               wchar_t* account, std::uint32_t* accountSize,
                                               std::uint32_t* startType) {
    static const wchar_t* const fn = L"ServiceControl::GetServiceConfig";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    ServiceConfig config;
    std::uint32_t needed = 0;
    // Tries with 1024 bytes first. If that is too small, the query has stored the required size in
    // needed, and the second attempt uses exactly that.
    std::uint32_t rc = QueryServiceConfig(service_, &config, 1024, &needed);
    if (rc == kErrInsufficientBuffer) {
        rc = QueryServiceConfig(service_, &config, needed, &needed);
        if (rc) {
            MIREL_LOG(kDbgError, L"%s: error %d querying config of service '%s', buffer %d bytes",
                      fn, rc, serviceName_, needed);
            return rc;
        }
    } else if (rc) {
        MIREL_LOG(kDbgError, L"%s: error %d querying config of service '%s'", fn, rc, serviceName_);
        return rc;
    }

    std::uint32_t result = 0;
    struct Out {
        const std::wstring& text;
        wchar_t* buffer;
        std::uint32_t* size;
    } outs[] = {{config.binaryPathName, programPath, programPathSize},
                {config.serviceStartName, account, accountSize}};
    // A text that doesn't fit sets the result to kNoMemory but does not end the loop, so the other
    // text and the start type are still delivered. For example, a null programPath with a size
    // pointer gives 8 along with a valid *startType. A buffer without a size ends the call at
    // once, before the start type is stored.
    for (const Out& o : outs) {
        svcutil::TextOut given = svcutil::giveText(o.text, o.buffer, o.size);
        if (given == svcutil::TextOut::NoSize) {
            MIREL_LOG(kDbgError, L"%s: buffer size ptr NULL but buffer not", fn);
            return kBadParameter;
        }
        if (given == svcutil::TextOut::SizeStored) result = kNoMemory;
    }
    if (startType) {
        // An unexpected value leaves *startType untouched and does not change the result, so
        // callers should initialise the variable themselves.
        if (config.startType > SERVICE_DISABLED)
            MIREL_LOG(kDbgError, L"%s: unexpected StartType %d", fn, config.startType);
        else
            *startType = config.startType;
    }
    return result;
}

// Translates the two "keep" values into SERVICE_NO_CHANGE and passes the rest on in a single
// change request. Both numbers are checked before that request, so a bad parameter changes
// nothing.
std::uint32_t ServiceControl::SetServiceConfig(const wchar_t* password, const wchar_t* account,
                                               std::uint32_t startType, const wchar_t* dependencies,
                                               const wchar_t* programPath,
                                               std::uint32_t errorControl) {
    static const wchar_t* const fn = L"ServiceControl::SetServiceConfig";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    std::uint32_t st, ec;
    if (startType >= SERVICE_AUTO_START && startType <= SERVICE_DISABLED) {
        st = startType;
    } else if (startType == 5) {
        st = SERVICE_NO_CHANGE;
    } else {
        MIREL_LOG(kDbgError, L"%s: bad StartType parameter %d; cannot change config of '%s'", fn,
                  startType, serviceName_);
        return kBadParameter;
    }
    if (errorControl <= SERVICE_ERROR_NORMAL) {
        ec = errorControl;
    } else if (errorControl == 2) {
        ec = SERVICE_NO_CHANGE;
    } else {
        MIREL_LOG(kDbgError, L"%s: bad ErrorControl parameter %d; cannot change config of '%s'", fn,
                  errorControl, serviceName_);
        return kBadParameter;
    }
    std::vector<std::wstring> deps;
    bool haveDeps = svcutil::parseMultiString(dependencies, deps);
    if (std::uint32_t rc =
            ChangeServiceConfig(service_, SERVICE_NO_CHANGE, st, ec, programPath, nullptr,
                                haveDeps ? &deps : nullptr, account, password, nullptr)) {
        MIREL_LOG(kDbgError, L"%s: error %d changing config of '%s' on '%s'", fn, rc, serviceName_,
                  machineName_);
        return rc;
    }
    MIREL_LOG(kDbgError, L"%s: changed config of '%s' on '%s'", fn, serviceName_, machineName_);
    return 0;
}

std::uint32_t ServiceControl::GetServiceStatus(std::uint32_t* state, std::uint32_t* win32ExitCode,
                                               std::uint32_t* serviceExitCode) {
    static const wchar_t* const fn = L"ServiceControl::GetServiceStatus";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    ServiceStatus st;
    if (std::uint32_t rc = QueryServiceStatus(service_, &st)) {
        MIREL_LOG(kDbgError, L"%s: error %d querying status of service '%s'", fn, rc, serviceName_);
        return rc;
    }
    // Converts the manager's numbering to the class's own scale: SERVICE_STOPPED (1) becomes 0 and
    // SERVICE_RUNNING (4) becomes 3. A negative result marks a state with no place on the scale,
    // and the outputs are then left unwritten.
    int reported = svcutil::reportedState(st.currentState);
    if (reported < 0) {
        MIREL_LOG(kDbgError, L"%s: unexpected CurrentState %d", fn, st.currentState);
        return kInternalError;
    }
    if (state) *state = std::uint32_t(reported);
    if (win32ExitCode) *win32ExitCode = st.win32ExitCode;
    if (serviceExitCode) *serviceExitCode = st.serviceSpecificExitCode;
    return 0;
}

std::uint32_t ServiceControl::DeleteService() {
    static const wchar_t* const fn = L"ServiceControl::DeleteService";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    // The plat:: prefix is needed because inside the class the plain name finds this method and
    // hides the platform function. StartService has the same need.
    if (std::uint32_t rc = plat::DeleteService(service_)) {
        MIREL_LOG(kDbgError, L"%s: error %d deleting '%s' from '%s'", fn, rc, serviceName_,
                  machineName_);
        return rc;
    }
    // Windows removes a service marked for deletion once its last handle is closed, so the handle
    // must not stay open. An error returned from here means the mark was set but the close failed.
    return CloseService();
}

std::uint32_t ServiceControl::StartService() {
    static const wchar_t* const fn = L"ServiceControl::StartService";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    // Success here means just that the start was accepted. Whether the service really comes up is
    // decided by the polling in IsServiceStarted, whose error is passed on.
    if (std::uint32_t rc = plat::StartService(service_)) {
        MIREL_LOG(kDbgError, L"%s: error %d starting '%s' on '%s'", fn, rc, serviceName_,
                  machineName_);
        return rc;
    }
    if (std::uint32_t rc = IsServiceStarted()) {
        MIREL_LOG(kDbgError, L"%s: unable to start '%s' on '%s'", fn, serviceName_, machineName_);
        return rc;
    }
    MIREL_LOG(kDbgError, L"%s: started '%s' on '%s'", fn, serviceName_, machineName_);
    return 0;
}

std::uint32_t ServiceControl::StopService() {
    static const wchar_t* const fn = L"ServiceControl::StopService";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    ServiceStatus st;
    if (std::uint32_t rc = ControlService(service_, SERVICE_CONTROL_STOP, &st)) {
        MIREL_LOG(kDbgError, L"%s: error %d stopping '%s' on '%s'", fn, rc, serviceName_,
                  machineName_);
        return rc;
    }
    // The stop control can return while the service is still shutting down, so the state is
    // queried afresh until it reads stopped. The status filled in by ControlService is not
    // consulted.
    if (std::uint32_t rc = MonitorServiceState(SERVICE_STOPPED)) {
        MIREL_LOG(kDbgError, L"%s: unable to stop '%s' on '%s'", fn, serviceName_, machineName_);
        return rc;
    }
    return 0;
}

// Takes the manager's numbering, not the scale GetServiceStatus reports: 4 waits for running,
// whereas 3 would wait for stop pending.
std::uint32_t ServiceControl::MonitorServiceState(std::uint32_t scmState) {
    static const wchar_t* const fn = L"ServiceControl::MonitorServiceState";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    // The service's checkpoint must move within its wait hint; the hint is a wait for something
    // to happen, so it has the clock's real floor.
    std::uint32_t lastCheckPoint = 0;
    // Empty until the first poll. That poll must arm the limit even if the checkpoint is 0, which
    // would otherwise look unchanged from the initial lastCheckPoint.
    std::optional<WaitLimit> moved;
    for (;;) {
        ServiceStatus st;
        if (std::uint32_t rc = QueryServiceStatus(service_, &st)) {
            MIREL_LOG(kDbgError, L"%s: error %d querying status of service '%s'", fn, rc,
                      serviceName_);
            return rc;
        }
        MIREL_LOG(kDbgError, L"checkpoint %d, waithint: %d", st.checkPoint, st.waitHint);
        if (st.currentState == scmState) {
            MIREL_LOG(kDbgError, L"%s: service '%s' entered into running state", fn, serviceName_);
            return 0;
        }
        // A moved checkpoint starts a fresh limit from the current hint. A changed hint with the
        // same checkpoint does not extend the limit. The state was compared first, so a service
        // that arrives late but before this poll still counts as a success.
        if (!moved || st.checkPoint != lastCheckPoint) {
            lastCheckPoint = st.checkPoint;
            moved.emplace(st.waitHint);
        } else if (moved->expired()) {
            MIREL_LOG(kDbgError, L"%s: service '%s' is not responding", fn, serviceName_);
            return kNotResponding;
        }
        // Caps the pause so that a long hint doesn't delay noticing the change. With a hint of
        // 5000 the polls come about every 2000 ms, and a stalled service is given up at the first
        // poll after the limit has run out.
        std::uint32_t pause = std::min<std::uint32_t>(st.waitHint, 2000);
        MIREL_LOG(kDbgError, L"Sleeping for  %d", pause);
        sleepMs(pause);
    }
}

// Despite its name this waits rather than just asks, and 0 means the service is running. Every
// moved checkpoint renews the limit, so a slow start that keeps reporting progress is not cut off.
std::uint32_t ServiceControl::IsServiceStarted() {
    static const wchar_t* const fn = L"ServiceControl::IsServiceStarted";
    TRACE_SCOPE(fn);
    if (!needService(fn)) return kNotConnected;
    // A service that stays "start pending" without moving its checkpoint is given up after a long
    // while, so the caller never waits forever on a program that hangs while starting. Process
    // start-up does not speed up with a scaled test clock: the limit has the clock's real floor.
    constexpr std::uint32_t kStalledMs = 120000;
    std::uint32_t lastCheckPoint = 0;
    std::optional<WaitLimit> stall;
    for (;;) {
        ServiceStatus st;
        if (std::uint32_t rc = QueryServiceStatus(service_, &st)) {
            MIREL_LOG(kDbgError, L"error %d querying status of service '%s'", rc, serviceName_);
            return rc;
        }
        if (st.currentState == SERVICE_START_PENDING) {
            MIREL_LOG(kDbgError, L"Service is starting.");
            MIREL_LOG(kDbgError, L"checkpoint %d, waithint: %d", st.checkPoint, st.waitHint);
            if (!stall || st.checkPoint != lastCheckPoint) {
                lastCheckPoint = st.checkPoint;
                // The limit is twice the hint but at least kStalledMs: a hint of 30000 gives
                // 120000, and one of 90000 gives 180000. The doubling is done in 64 bits because a
                // hint of 0x80000000 would wrap to 0 in 32; it is capped at 0xFFFFFFFE instead.
                stall.emplace(std::uint32_t(std::min<std::uint64_t>(
                    std::max<std::uint64_t>(kStalledMs, 2ull * st.waitHint), 0xFFFFFFFEu)));
            } else if (stall->expired()) {
                MIREL_LOG(kDbgError, L"Service '%s' made no start progress; giving up.",
                          serviceName_);
                return plat::kErrServiceRequestTimeout;
            }
            sleepMs(400);
            continue;
        }
        if (st.currentState == SERVICE_RUNNING) {
            MIREL_LOG(kDbgError, L"Service is started.");
            return 0;
        }
        // Any state other than pending or running ends the wait at once, such as a service that
        // has already stopped again after failing to start.
        MIREL_LOG(kDbgError, L"Service is not starting. %d", st.currentState);
        return kFail;
    }
}

// Collects the answers in local variables and copies them out through one lambda, which skips the
// null outputs. After a failure the outputs hold what was established up to then.
std::uint32_t GetServiceInformation(const wchar_t* machine, const wchar_t* service, bool* installed,
                                    bool* enabled, bool* running) {
    static const wchar_t* const fn = L"GetServiceInformation";
    TRACE_SCOPE(fn);
    bool isInstalled = false, isEnabled = false, isRunning = false;
    auto give = [&] {
        if (installed) *installed = isInstalled;
        if (enabled) *enabled = isEnabled;
        if (running) *running = isRunning;
    };
    // Sets the outputs to false before anything can fail, so the two early returns below need no
    // copying of their own.
    give();
    ServiceControl sc;  // disconnected on every way out
    if (std::uint32_t rc = sc.ConnectToSCM(machine)) {
        MIREL_LOG(kDbgError, L"%s: unable to connect to SCM on '%s'", fn, orEmpty(machine));
        return rc;
    }
    if (std::uint32_t rc = sc.IsServiceInstalled(service, &isInstalled)) {
        MIREL_LOG(kDbgError, L"%s: unable to determine if SNMP service is installed on '%s'", fn,
                  orEmpty(machine));
        return rc;
    }
    if (isInstalled) {
        if (std::uint32_t rc = sc.OpenServiceHandle(service)) {
            MIREL_LOG(kDbgError, L"%s: error opening handle for service '%s' on '%s'", fn,
                      orEmpty(service), orEmpty(machine));
            // At this point the service is known to be installed, so that is reported together
            // with the error, while enabled and running stay false.
            give();
            return rc;
        }
        // Starts at 0 because GetServiceConfig doesn't store a type outside its range. The service
        // then counts as not enabled.
        std::uint32_t startType = 0;
        if (std::uint32_t rc =
                sc.GetServiceConfig(nullptr, nullptr, nullptr, nullptr, &startType)) {
            MIREL_LOG(kDbgError, L"%s: error getting config info for service '%s' on '%s'", fn,
                      orEmpty(service), orEmpty(machine));
            give();
            return rc;
        }
        std::uint32_t state = 0;
        if (std::uint32_t rc = sc.GetServiceStatus(&state, nullptr, nullptr)) {
            MIREL_LOG(kDbgError, L"%s: error getting status info for service '%s' on '%s'", fn,
                      orEmpty(service), orEmpty(machine));
            give();
            return rc;
        }
        isEnabled = startType == SERVICE_AUTO_START || startType == SERVICE_DEMAND_START;
        // 3 is running on the scale of GetServiceStatus. SERVICE_RUNNING is 4 and would mean
        // continue pending here.
        isRunning = state == 3;
    }
    give();
    return 0;
}
