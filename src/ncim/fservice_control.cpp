/*
 * Controls one Windows service at a time through the service control manager and turns system
 * errors into FSC_E codes. A caller connects first, then opens or installs a service, and the
 * calls that follow work on that stored handle; opening or installing another closes it. Starting
 * and stopping send the request and then poll in WaitForState until the state is reached or
 * progress ends. FGetServiceInformation runs the whole sequence on a local object for a caller who
 * only wants to know a service's condition.
 */
#include "ncim/fservice_control.h"

#include <algorithm>
#include <cwchar>
#include <optional>

#include "ncim/node_services.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/wait_limit.h"

using namespace plat;

namespace svcutil {

// Reads strings that each end in a zero, with an empty string closing the list: "A\0B\0\0" gives A
// and B. A list without that closing zero would be read past its end. False means a null list,
// which callers keep apart from an empty one.
bool parseMultiString(const wchar_t* list, std::vector<std::wstring>& out) {
    out.clear();
    if (!list) return false;
    for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return true;
}

// The manager counts its states from 1 (stopped) to 7 (paused), while callers of this API get 0 to
// 6, so running goes from 4 to 3. A value outside the range gives -1.
int reportedState(std::uint32_t scmState) {
    return scmState >= SERVICE_STOPPED && scmState <= SERVICE_PAUSED ? int(scmState) - 1 : -1;
}

TextOut giveText(const std::wstring& text, wchar_t* buffer, std::uint32_t* size) {
    if (buffer && !size) return TextOut::NoSize;
    // The size is in characters and includes the closing zero: "abc" needs 4.
    const std::uint32_t needed = std::uint32_t(text.size() + 1);
    // A buffer that is too small is treated as no buffer, so nothing is written to it and the
    // needed size is stored.
    if (buffer && *size < needed) buffer = nullptr;
    if (!buffer) {
        if (!size) return TextOut::NotAsked;
        *size = needed;
        return TextOut::SizeStored;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return TextOut::Copied;
}

}  // namespace svcutil

namespace {

// Keeps apart the failures a caller can act on, a bad account or missing rights, and folds the
// others into one code.
std::uint32_t mapAccount(std::uint32_t rc) {
    if (rc == kErrInvalidServiceAccount || rc == kErrServiceLogonFailed) return FSC_E_ACCOUNT;
    if (rc == kErrAccessDenied) return FSC_E_ACCESS_DENIED;
    return FSC_E_FAILED;
}

// A text output as the API's codes: 0, FSC_E_BUFFER with the size stored, or FSC_E_BAD_ARGUMENT.
std::uint32_t textResult(const std::wstring& text, wchar_t* buffer, std::uint32_t* size) {
    // The default covers text that was copied and text that was not asked for; leaving out both
    // pointers is no error.
    switch (svcutil::giveText(text, buffer, size)) {
        case svcutil::TextOut::NoSize:
            return FSC_E_BAD_ARGUMENT;
        case svcutil::TextOut::SizeStored:
            return FSC_E_BUFFER;
        default:
            return 0;
    }
}

}  // namespace

std::uint32_t FServiceControl::ConnectToSCM(const wchar_t* machine, std::uint32_t) {
    // An earlier connection is dropped before the new one is tried, so a failed call does not
    // leave the object on the old machine.
    if (IsConnected() && DisconnectFromSCM() != 0) return FSC_E_FAILED;
    SC_HANDLE scm = nullptr;
    std::uint32_t rc = OpenSCManager(machine, kServicesActiveDatabase, SC_MANAGER_ALL_ACCESS, &scm);
    if (rc == kErrRpcServerUnavailable) return FSC_E_UNREACHABLE;
    if (rc == kErrAccessDenied) return FSC_E_ACCESS_DENIED;
    if (rc) return FSC_E_FAILED;
    // The members are set only after success. A null machine name is stored as an empty string.
    scm_ = scm;
    machineName_ = machine ? machine : L"";
    return 0;
}

// Both handles are closed even if the first close fails. The members are reset whatever the
// result, so no handle is closed a second time.
std::uint32_t FServiceControl::DisconnectFromSCM() {
    bool failed = false;
    if (service_ && CloseServiceHandle(service_) != 0) failed = true;
    if (scm_ && CloseServiceHandle(scm_) != 0) failed = true;
    service_ = scm_ = nullptr;
    machineName_.clear();
    serviceName_.clear();
    return failed ? FSC_E_FAILED : 0;
}

std::uint32_t FServiceControl::IsServiceInstalled(const wchar_t* name, bool* installed) {
    if (!IsConnected()) return FSC_E_NOT_CONNECTED;
    if (!installed) return FSC_E_BAD_ARGUMENT;
    SC_HANDLE h = nullptr;
    // Uses a handle of its own with a narrow access right, which leaves the currently open service
    // alone.
    const NodeAnswer answer = NCIMServiceAnswer(OpenService(scm_, name, SERVICE_INTERROGATE, &h));
    if (answer == NodeAnswer::Absent) {
        *installed = false;
        return 0;
    }
    // An unreadable answer is an error and not "absent"; *installed is left unwritten in that
    // case.
    if (answer == NodeAnswer::Unreadable) return FSC_E_FAILED;
    CloseServiceHandle(h);
    *installed = true;
    return 0;
}

std::uint32_t FServiceControl::OpenServiceHandle(const wchar_t* name) {
    if (!IsConnected()) return FSC_E_NOT_CONNECTED;
    // The previous service is closed first, so after a failed open no service is open.
    if (IsServiceOpen() && CloseService() != 0) return FSC_E_FAILED;
    SC_HANDLE h = nullptr;
    if (OpenService(scm_, name, SERVICE_ALL_ACCESS, &h) != 0) return FSC_E_FAILED;
    service_ = h;
    serviceName_ = name;
    return 0;
}

std::uint32_t FServiceControl::InstallService(const wchar_t* name, const wchar_t* programPath,
                                              const wchar_t* account, const wchar_t* password,
                                              std::uint32_t startType, const wchar_t* dependencies,
                                              std::uint32_t errorControl) {
    if (!IsConnected()) return FSC_E_NOT_CONNECTED;
    if (IsServiceOpen() && CloseService() != 0) return FSC_E_FAILED;
    // Accepts automatic, manual and disabled (2 to 4). The boot and system start types below them
    // are for drivers, and this call creates an own-process service.
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return FSC_E_BAD_ARGUMENT;
    if (errorControl > SERVICE_ERROR_NORMAL) return FSC_E_BAD_ARGUMENT;
    std::vector<std::wstring> deps;
    // A null list is passed on as a null pointer and an empty list as an empty vector, so the two
    // stay distinct.
    bool haveDeps = svcutil::parseMultiString(dependencies, deps);
    SC_HANDLE h = nullptr;
    // The name is given twice, as the service's name and as its display name.
    std::uint32_t rc = CreateService(
        scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType, errorControl,
        programPath, nullptr, haveDeps ? &deps : nullptr, account, password, &h);
    if (rc == kErrServiceExists) return FSC_E_EXISTS;
    if (rc) return mapAccount(rc);
    // The handle from creation becomes the open service, so it can be configured or started
    // without another open.
    service_ = h;
    serviceName_ = name ? name : L"";
    return 0;
}

// Succeeds when no service is open. The handle is forgotten even if closing it fails.
std::uint32_t FServiceControl::CloseService() {
    if (!IsConnected()) return FSC_E_NOT_CONNECTED;
    std::uint32_t rc = service_ ? CloseServiceHandle(service_) : 0;
    service_ = nullptr;
    serviceName_.clear();
    return rc ? FSC_E_FAILED : 0;
}

std::uint32_t FServiceControl::GetServiceConfig(wchar_t* programPath,
                                                std::uint32_t* programPathSize, wchar_t* account,
                                                std::uint32_t* accountSize,
                                                std::uint32_t* startType) {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    ServiceConfig config;
    std::uint32_t needed = 0;
    std::uint32_t rc = QueryServiceConfig(service_, &config, 1024, &needed);
    // The first call's guess of 1024 may be too small; the second uses the size that call
    // reported.
    if (rc == kErrInsufficientBuffer) rc = QueryServiceConfig(service_, &config, needed, &needed);
    if (rc) return FSC_E_FAILED;

    // A missing size pointer ends the call at once, but a short buffer is only remembered. One
    // call can therefore store both needed sizes and the start type.
    std::uint32_t result = textResult(config.binaryPathName, programPath, programPathSize);
    if (result == FSC_E_BAD_ARGUMENT) return result;
    std::uint32_t accountResult = textResult(config.serviceStartName, account, accountSize);
    if (accountResult == FSC_E_BAD_ARGUMENT) return accountResult;
    // Overwrites only with a failure, so a short program path buffer is still reported when the
    // account fits.
    if (accountResult) result = accountResult;
    if (startType) {
        if (config.startType > SERVICE_DISABLED) return FSC_E_OUT_OF_SCALE;
        *startType = config.startType;
    }
    return result;
}

std::uint32_t FServiceControl::SetServiceConfig(const wchar_t* password, const wchar_t* account,
                                                std::uint32_t startType,
                                                const wchar_t* dependencies,
                                                const wchar_t* programPath,
                                                std::uint32_t errorControl) {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    std::uint32_t st;
    // Start types 2 to 4 go through as they are, and 5 is this call's own value for "leave
    // unchanged".
    if (startType >= SERVICE_AUTO_START && startType <= SERVICE_DISABLED)
        st = startType;
    else if (startType == 5)
        st = SERVICE_NO_CHANGE;
    else
        return FSC_E_BAD_ARGUMENT;
    std::uint32_t ec;
    // Here 0 and 1 go through and 2 means "leave unchanged", so 2 does not reach the manager as an
    // error control level.
    if (errorControl <= SERVICE_ERROR_NORMAL)
        ec = errorControl;
    else if (errorControl == 2)
        ec = SERVICE_NO_CHANGE;
    else
        return FSC_E_BAD_ARGUMENT;
    std::vector<std::wstring> deps;
    bool haveDeps = svcutil::parseMultiString(dependencies, deps);
    std::uint32_t rc =
        ChangeServiceConfig(service_, SERVICE_NO_CHANGE, st, ec, programPath, nullptr,
                            haveDeps ? &deps : nullptr, account, password, nullptr);
    return rc ? mapAccount(rc) : 0;
}

std::uint32_t FServiceControl::GetServiceStatus(std::uint32_t* state, std::uint32_t* win32ExitCode,
                                                std::uint32_t* serviceExitCode) {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    ServiceStatus st;
    if (QueryServiceStatus(service_, &st) != 0) return FSC_E_FAILED;
    // The state is checked before any output is written, so a failed call leaves all three
    // untouched. Each output may be null.
    int reported = svcutil::reportedState(st.currentState);
    if (reported < 0) return FSC_E_OUT_OF_SCALE;
    if (state) *state = std::uint32_t(reported);
    if (win32ExitCode) *win32ExitCode = st.win32ExitCode;
    if (serviceExitCode) *serviceExitCode = st.serviceSpecificExitCode;
    return 0;
}

std::uint32_t FServiceControl::DeleteService() {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    // The prefix is needed because the member of the same name hides the platform function.
    std::uint32_t rc = plat::DeleteService(service_);
    if (rc == kErrServiceMarkedForDelete) return FSC_E_MARKED;
    if (rc == kErrAccessDenied) return FSC_E_ACCESS_DENIED;
    if (rc) return FSC_E_FAILED;
    // Windows removes a deleted service only once its open handles are closed, so this one must
    // go. A failure returned from here concerns the close, after the deletion was accepted.
    return CloseService();
}

std::uint32_t FServiceControl::StartService() {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    std::uint32_t rc = plat::StartService(service_);
    if (rc == kErrServiceAlreadyRunning) return FSC_E_RUNNING;
    if (rc == kErrPathNotFound) return FSC_E_PATH;
    // Only the account error keeps its own code; access denied becomes a plain failure here.
    if (rc) return mapAccount(rc) == FSC_E_ACCOUNT ? FSC_E_ACCOUNT : FSC_E_FAILED;
    // An accepted start only begins the work, hence the wait. Any failure of that wait is reported
    // as "not started".
    return WaitForState(SERVICE_RUNNING) ? FSC_E_NOT_STARTED : 0;
}

std::uint32_t FServiceControl::StopService() {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    ServiceStatus st;
    std::uint32_t rc = ControlService(service_, SERVICE_CONTROL_STOP, &st);
    if (rc == kErrServiceNotActive) return FSC_E_NOT_ACTIVE;
    if (rc) return FSC_E_FAILED;
    return WaitForState(SERVICE_STOPPED) ? FSC_E_NOT_STOPPED : 0;
}

// Polls until the service reaches the target. There is no overall time limit: a service whose
// checkpoint keeps rising is waited for as long as it takes.
std::uint32_t FServiceControl::WaitForState(std::uint32_t target) {
    if (!IsConnected() || !IsServiceOpen()) return FSC_E_NOT_CONNECTED;
    // Each time the service's wait hint has passed, its checkpoint must have moved on; the hint
    // is a wait for something to happen, so it has the clock's real floor.
    std::optional<WaitLimit> hint;
    std::uint32_t previousHint = 0, previousCheckPoint = 0;
    for (;;) {
        ServiceStatus st;
        if (QueryServiceStatus(service_, &st) != 0) return FSC_E_FAILED;
        if (st.currentState == target) return 0;
        if (!hint || hint->expired()) {
            // On the first pass there is no hint yet and the previous checkpoint is 0, so a
            // service in another state must report at least 1. One that fell back to stopped with
            // checkpoint 0 fails here at once. After checkpoint 1, the next check needs 2 or more.
            if (st.checkPoint <= previousCheckPoint) return FSC_E_FAILED;
            hint.emplace(st.waitHint);
            previousHint = st.waitHint;
            previousCheckPoint = st.checkPoint;
        }
        // Sleeps for the hint but at most 2000 ms, so with a hint of 10000 the state is still read
        // about every two seconds.
        sleepMs(std::min<std::uint32_t>(previousHint, 2000));
    }
}

std::uint32_t FGetServiceInformation(const wchar_t* machine, const wchar_t* service,
                                     bool* installed, bool* enabled, bool* running) {
    if (!installed) return FSC_E_BAD_ARGUMENT;
    *installed = false;
    // The outputs are set before anything can fail, so an early error leaves them false.
    if (enabled) *enabled = false;
    if (running) *running = false;
    FServiceControl sc;
    if (std::uint32_t rc = sc.ConnectToSCM(machine)) return rc;
    bool present = false;
    if (std::uint32_t rc = sc.IsServiceInstalled(service, &present)) return rc;
    *installed = present;
    // An absent service is a successful answer, with all the outputs false.
    if (!present) return 0;
    if (std::uint32_t rc = sc.OpenServiceHandle(service)) return rc;
    std::uint32_t startType = 0;
    // The null pointers mean the two texts are not asked for, so no buffer error can arise.
    if (std::uint32_t rc = sc.GetServiceConfig(nullptr, nullptr, nullptr, nullptr, &startType))
        return rc;
    std::uint32_t state = 0;
    if (std::uint32_t rc = sc.GetServiceStatus(&state, nullptr, nullptr)) return rc;
    if (enabled) *enabled = startType == SERVICE_AUTO_START || startType == SERVICE_DEMAND_START;
    // The state is on the shifted scale of GetServiceStatus, where running is 4 - 1 = 3.
    if (running) *running = state == 3;
    return 0;
}
