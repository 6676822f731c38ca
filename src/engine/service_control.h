// The engine's wrapper of a computer's service manager: connect, check, open, install, configure,
// query, start, stop, delete and close one service. Every operation returns a Win32 number (0 on
// success) and writes its failures, and some successes, to the module log. States are reported on
// the scale 0 stopped, 1 start pending, 2 stop pending, 3 running, 4 continue pending, 5 pause
// pending, 6 paused. One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/services.h"

class ServiceControl {
public:
    // Besides the system's numbers.
    enum : std::uint32_t {
        kNotConnected = 0x8CA,  // no connection, or no service open
        kNoMemory = 8,
        kBadParameter = 87,
        kNotResponding = 0x41D,  // a service stopped making progress
        kInternalError = 0x54F,  // a state outside the scale
        kFail = 0x80004005,      // a started service neither runs nor is starting
    };

    ServiceControl() = default;
    ~ServiceControl() { DisconnectFromSCM(); }
    ServiceControl(const ServiceControl&) = delete;
    ServiceControl& operator=(const ServiceControl&) = delete;

    // machine null or "" is the local computer. Every failure is logged, whatever the flag.
    std::uint32_t ConnectToSCM(const wchar_t* machine, bool log = true);
    std::uint32_t DisconnectFromSCM();
    bool IsConnected() const { return scm_ != nullptr; }
    bool IsServiceOpen() const { return service_ != nullptr; }
    const std::wstring& MachineName() const { return machineName_; }
    const std::wstring& ServiceName() const { return serviceName_; }

    // A service that does not exist gives 0 with installed false.
    std::uint32_t IsServiceInstalled(const wchar_t* name, bool* installed);
    std::uint32_t OpenServiceHandle(const wchar_t* name);
    // Start type 2, 3 or 4 and error control 0 or 1 (87 otherwise); account null for LocalSystem;
    // dependencies a double-NUL list or null; a description that cannot be set is ignored. The
    // new service stays open.
    std::uint32_t InstallService(const wchar_t* name, const wchar_t* programPath,
                                 const wchar_t* account, const wchar_t* password,
                                 const wchar_t* description, std::uint32_t startType,
                                 const wchar_t* dependencies, std::uint32_t errorControl);
    std::uint32_t CloseService();
    // Buffers count characters. A buffer without its size gives 87; a buffer too small counts as
    // not given; a size without a buffer receives the characters needed (with the NUL) and the
    // result is 8. A start type outside 0..4 is logged and not stored. Any output may be null.
    std::uint32_t GetServiceConfig(wchar_t* programPath, std::uint32_t* programPathSize,
                                   wchar_t* account, std::uint32_t* accountSize,
                                   std::uint32_t* startType);
    // Start type 5 and error control 2 keep the present ones; null texts keep theirs; an empty
    // dependency list (a lone NUL) clears them.
    std::uint32_t SetServiceConfig(const wchar_t* password, const wchar_t* account,
                                   std::uint32_t startType, const wchar_t* dependencies,
                                   const wchar_t* programPath, std::uint32_t errorControl);
    std::uint32_t GetServiceStatus(std::uint32_t* state, std::uint32_t* win32ExitCode,
                                   std::uint32_t* serviceExitCode);
    // Marks the open service for deletion and closes it.
    std::uint32_t DeleteService();
    // Starts the open service and waits while it is start pending.
    std::uint32_t StartService();
    // Sends the stop control and waits for the stopped state.
    std::uint32_t StopService();
    // Waits until the open service is in the service manager's state (1 stopped ... 7 paused);
    // 0x41D when its checkpoint stands still for longer than its wait hint. No overall limit.
    std::uint32_t MonitorServiceState(std::uint32_t scmState);
    // Waits in steps of 400 ms while the open service is start pending: 0 running, 0x80004005 any
    // other state.
    std::uint32_t IsServiceStarted();

private:
    bool needConnection(const wchar_t* function);
    bool needService(const wchar_t* function);

    plat::SC_HANDLE scm_ = nullptr;
    plat::SC_HANDLE service_ = nullptr;
    std::wstring machineName_;
    std::wstring serviceName_;
};

// Whether a service is installed, enabled (start type 2 or 3) and running on a machine, with a
// connection of its own. Enabled and running stay false for a service that is not installed.
std::uint32_t GetServiceInformation(const wchar_t* machine, const wchar_t* service, bool* installed,
                                    bool* enabled, bool* running);
