// The service database of each simulated node, with calls shaped like the service control manager
// calls the system makes. A node's services live in <node>/state/services.conf (format in
// docs/sim.md); every call takes an exclusive flock on state/.services.lock, reads the file, and
// writes it back through a temporary file and a rename, so the master, a node's service program
// and a test all see each other's changes at once.
//
// Starting a service runs its program through the process runner, detached, as that node
// (MIREL_SIM_NODE), in the program's folder, with its standard streams on /dev/null. The program
// talks to the database through the service runtime (service_runtime.h); a process that ended
// without reporting "stopped" is found on the next look at the service and becomes stopped with
// 1067.
//
// Every function returns 0 or a Win32 number: 5 (node refuses the current user), 6 (bad handle),
// 87 (bad argument), 122 (configuration buffer too small), 123 (bad service name), 1009 (database
// file unreadable), 1052, 1053, 1056, 1057, 1058, 1060, 1061, 1062, 1063, 1065, 1067, 1069, 1072,
// 1073, 1722 (unknown or offline node), and the process runner's start errors (2, 3, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct ScObject;  // an open service manager or service
using SC_HANDLE = ScObject*;

enum : std::uint32_t {
    kErrInvalidServiceControl = 1052,
    kErrFailedServiceControllerConnect = 1063,
    kErrDatabaseDoesNotExist = 1065,
    kErrServiceSpecificError = 1066,
    kErrInvalidServiceAccount = 1057,
    kErrServiceLogonFailed = 1069,
    kErrServiceMarkedForDelete = 1072,
    kErrServiceDatabaseBad = 1009,
};

enum : std::uint32_t {
    SC_MANAGER_CONNECT = 0x0001,
    SC_MANAGER_ALL_ACCESS = 0xF003F,
    SERVICE_QUERY_CONFIG = 0x0001,
    SERVICE_CHANGE_CONFIG = 0x0002,
    SERVICE_QUERY_STATUS = 0x0004,
    SERVICE_START = 0x0010,
    SERVICE_STOP = 0x0020,
    SERVICE_INTERROGATE = 0x0080,
    SERVICE_ALL_ACCESS = 0xF01FF,

    SERVICE_WIN32_OWN_PROCESS = 0x10,

    SERVICE_BOOT_START = 0,
    SERVICE_SYSTEM_START = 1,
    SERVICE_AUTO_START = 2,
    SERVICE_DEMAND_START = 3,
    SERVICE_DISABLED = 4,
    SERVICE_ERROR_IGNORE = 0,
    SERVICE_ERROR_NORMAL = 1,
    SERVICE_NO_CHANGE = 0xFFFFFFFF,

    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,

    SERVICE_CONTROL_STOP = 1,
    SERVICE_ACCEPT_STOP = 1,
};

inline constexpr const wchar_t* kServicesActiveDatabase = L"ServicesActive";
// The account a service runs under when none is given.
inline constexpr const wchar_t* kLocalSystemAccount = L"LocalSystem";

struct ServiceStatus {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t currentState = SERVICE_STOPPED;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
    std::uint32_t processId = 0;  // 0 when no process runs
};

struct ServiceConfig {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t startType = SERVICE_DEMAND_START;
    std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
    std::wstring binaryPathName;
    std::wstring loadOrderGroup;
    std::uint32_t tagId = 0;
    std::vector<std::wstring> dependencies;
    std::wstring serviceStartName;  // the account
    std::wstring displayName;
};

// Bytes the configuration takes in the system's buffer form: the fixed record (36 bytes) and every
// text as UTF-16 with its NUL, the dependencies as a double-NUL list. QueryServiceConfig measures
// the caller's buffer against it.
std::uint32_t serviceConfigBytes(const ServiceConfig& config);

// Opens the service manager of a machine: null, "" or the node's own name for this node; "\\NAME",
// a full DNS name or an address for another node. database null or "ServicesActive" (1065
// otherwise). An unknown or offline node gives 1722, a node that refuses the current user 5.
// fault.scm_open = <code> in the node's node.conf answers that code ("1" or "on": 5).
[[nodiscard]] std::uint32_t OpenSCManager(const wchar_t* machine, const wchar_t* database,
                                          std::uint32_t access, SC_HANDLE* out);
// Frees a manager or service handle (6 for a handle that is not open).
// Not [[nodiscard]]: a release fails only for a handle that is not open; no caller mends that.
std::uint32_t CloseServiceHandle(SC_HANDLE handle);

// Creates a service (stopped). Names compare ignoring ASCII case and keep their spelling; a name
// may not hold "\", "/", "," or a control character (123). startType 2, 3 or 4 (87 otherwise);
// account null or "" is LocalSystem, other accounts are "DOMAIN\user", ".\user" or "user@domain"
// (1057 otherwise). The password is never stored, only whether one was given. dependencies null
// means none. 1073 when the service exists, 1072 when one of that name is marked for deletion.
[[nodiscard]] std::uint32_t CreateService(SC_HANDLE manager, const wchar_t* name,
                                          const wchar_t* displayName, std::uint32_t access,
                                          std::uint32_t serviceType, std::uint32_t startType,
                                          std::uint32_t errorControl, const wchar_t* binaryPath,
                                          const wchar_t* loadOrderGroup,
                                          const std::vector<std::wstring>* dependencies,
                                          const wchar_t* account, const wchar_t* password,
                                          SC_HANDLE* out);
// 1060 when there is no such service, 5 when the service's entry says deny_open = 1.
[[nodiscard]] std::uint32_t OpenService(SC_HANDLE manager, const wchar_t* name,
                                        std::uint32_t access, SC_HANDLE* out);
// SERVICE_NO_CHANGE and null leave a setting as it is; an empty dependency list clears them.
[[nodiscard]] std::uint32_t ChangeServiceConfig(SC_HANDLE service, std::uint32_t serviceType,
                                                std::uint32_t startType, std::uint32_t errorControl,
                                                const wchar_t* binaryPath,
                                                const wchar_t* loadOrderGroup,
                                                const std::vector<std::wstring>* dependencies,
                                                const wchar_t* account, const wchar_t* password,
                                                const wchar_t* displayName);
[[nodiscard]] std::uint32_t ChangeServiceDescription(SC_HANDLE service, const wchar_t* description);
// bufferBytes is the size of the caller's buffer; when the configuration needs more, 122 with
// *needed set (out untouched). needed may be null.
// fail_query = <code> in the service's entry makes every query fail with that code.
[[nodiscard]] std::uint32_t QueryServiceConfig(SC_HANDLE service, ServiceConfig* out,
                                               std::uint32_t bufferBytes, std::uint32_t* needed);
[[nodiscard]] std::uint32_t QueryServiceStatus(SC_HANDLE service, ServiceStatus* out);
// Runs the service's program and returns once the program has connected through the runtime
// (state start pending). 1072 marked for deletion, 1058 disabled, 1056 not stopped, the start
// fault of the service (docs/sim.md), 2 or 3 when the program is missing, 1067 when the program
// ended before it connected, 1053 when it did not connect in time (it is then ended).
[[nodiscard]] std::uint32_t StartService(SC_HANDLE service);
// Sends a control (only SERVICE_CONTROL_STOP; 1052 otherwise) and returns once the service has
// handled it, with its status in out (may be null). 1062 when it is not active, 1061 while it is
// start or stop pending, 1053 when it did not handle the control in time.
[[nodiscard]] std::uint32_t ControlService(SC_HANDLE service, std::uint32_t control,
                                           ServiceStatus* out);
// Marks the service for deletion (1072 when it already is). It goes away once it is stopped and
// this process holds no handle to it; handles of other processes do not hold it back.
[[nodiscard]] std::uint32_t DeleteService(SC_HANDLE service);

// Time the manager gives a program to connect or to handle a control: 30 s of simulated time, a
// wait with the clock's real floor (starting a process does not get faster with the clock).
std::uint32_t serviceResponseTimeoutRealMs();

namespace svcdb {

// What the runtime shares with the database; not for the system's logic.
inline constexpr const char* kEnvServiceName = "MIREL_SERVICE_NAME";

// Reports a state for the service that runs as this process (its entry names this process's pid).
// connect: the first report of the program (only while the service is start pending and not yet
// connected). 0, 1060 no such service, 1063 the entry does not name this process.
[[nodiscard]] std::uint32_t reportFromProcess(std::wstring_view name, const ServiceStatus& status,
                                              bool connect);
// Marks every control sent to the service as handled by this process.
[[nodiscard]] std::uint32_t acknowledgeControls(std::wstring_view name);

}  // namespace svcdb

}  // namespace plat
