// The management API's service control: connect to a computer's service manager, then install,
// open, configure, query, start, stop and delete one service. It returns the API's own codes
// (below) and writes no log. States are reported on the scale 0 stopped, 1 start pending,
// 2 stop pending, 3 running, 4 continue pending, 5 pause pending, 6 paused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.h"

inline constexpr std::uint32_t FSC_E_FAILED = 0x02070001;       // any other failing call
inline constexpr std::uint32_t FSC_E_EXISTS = 0x02070002;       // install: 1073
inline constexpr std::uint32_t FSC_E_ACCOUNT = 0x02070003;      // 1057 or 1069
inline constexpr std::uint32_t FSC_E_MARKED = 0x02070004;       // delete: 1072
inline constexpr std::uint32_t FSC_E_RUNNING = 0x02070005;      // start: 1056
inline constexpr std::uint32_t FSC_E_PATH = 0x02070006;         // start: 3
inline constexpr std::uint32_t FSC_E_NOT_ACTIVE = 0x02070007;   // stop: 1062
inline constexpr std::uint32_t FSC_E_NOT_STARTED = 0x02070008;  // running never reached
inline constexpr std::uint32_t FSC_E_NOT_STOPPED = 0x02070009;  // stopped never reached
inline constexpr std::uint32_t FSC_E_UNREACHABLE = 0x020A0002;  // connect: 1722
inline constexpr std::uint32_t FSC_E_NO_MEMORY = 0x01010001;
inline constexpr std::uint32_t FSC_E_BAD_ARGUMENT = 0xFFFF0001;
inline constexpr std::uint32_t FSC_E_OUT_OF_SCALE = 0xFFFF0003;
inline constexpr std::uint32_t FSC_E_NOT_CONNECTED = 0xFFFF0005;  // or no service open
inline constexpr std::uint32_t FSC_E_ACCESS_DENIED = 0xFFFF0006;
inline constexpr std::uint32_t FSC_E_BUFFER = 0xFFFF0007;  // needed size stored

class FServiceControl {
public:
    FServiceControl() = default;
    ~FServiceControl() { DisconnectFromSCM(); }
    FServiceControl(const FServiceControl&) = delete;
    FServiceControl& operator=(const FServiceControl&) = delete;

    // machine null or "" is the local computer; flags have no effect.
    [[nodiscard]] std::uint32_t ConnectToSCM(const wchar_t* machine, std::uint32_t flags = 0);
    std::uint32_t DisconnectFromSCM();
    bool IsConnected() const { return scm_ != nullptr; }
    bool IsServiceOpen() const { return service_ != nullptr; }
    const std::wstring& MachineName() const { return machineName_; }
    const std::wstring& ServiceName() const { return serviceName_; }

    [[nodiscard]] std::uint32_t IsServiceInstalled(const wchar_t* name, bool* installed);
    [[nodiscard]] std::uint32_t OpenServiceHandle(const wchar_t* name);
    // Start type 2, 3 or 4 and error control 0 or 1; account null for LocalSystem; dependencies
    // a double-NUL list or null. The new service stays open.
    [[nodiscard]] std::uint32_t InstallService(const wchar_t* name, const wchar_t* programPath,
                                               const wchar_t* account, const wchar_t* password,
                                               std::uint32_t startType, const wchar_t* dependencies,
                                               std::uint32_t errorControl);
    std::uint32_t CloseService();
    // Buffers count characters. A buffer needs its size; a buffer too small counts as not given;
    // a size without a buffer receives the characters needed (with the NUL) and the result is
    // FSC_E_BUFFER. Any output may be null.
    [[nodiscard]] std::uint32_t GetServiceConfig(wchar_t* programPath,
                                                 std::uint32_t* programPathSize, wchar_t* account,
                                                 std::uint32_t* accountSize,
                                                 std::uint32_t* startType);
    // Start type 5 and error control 2 keep the present ones; null texts keep theirs.
    [[nodiscard]] std::uint32_t SetServiceConfig(const wchar_t* password, const wchar_t* account,
                                                 std::uint32_t startType,
                                                 const wchar_t* dependencies,
                                                 const wchar_t* programPath,
                                                 std::uint32_t errorControl);
    [[nodiscard]] std::uint32_t GetServiceStatus(std::uint32_t* state, std::uint32_t* win32ExitCode,
                                                 std::uint32_t* serviceExitCode);
    [[nodiscard]] std::uint32_t DeleteService();
    [[nodiscard]] std::uint32_t StartService();
    [[nodiscard]] std::uint32_t StopService();
    // Waits until the open service is in the service manager's state (4 running, 1 stopped),
    // judging progress by its checkpoint once per wait hint.
    [[nodiscard]] std::uint32_t WaitForState(std::uint32_t target);

private:
    plat::SC_HANDLE scm_ = nullptr;
    plat::SC_HANDLE service_ = nullptr;
    std::wstring machineName_;
    std::wstring serviceName_;
};

// Whether a service is installed, enabled (start type 2 or 3) and running on a machine.
// installed is always written, the others when given.
[[nodiscard]] std::uint32_t FGetServiceInformation(const wchar_t* machine, const wchar_t* service,
                                                   bool* installed, bool* enabled, bool* running);

namespace svcutil {

// A double-NUL-terminated list (null: none given) as names.
bool parseMultiString(const wchar_t* list, std::vector<std::wstring>& out);
// The service manager's state (1..7) on the reported scale (0..6); -1 outside it.
int reportedState(std::uint32_t scmState);

// Hands a configuration text to a caller's buffer of *size characters (terminator included).
// A buffer too small counts as not given; without a buffer the characters needed are stored in
// size when one is given.
enum class TextOut { Copied, SizeStored, NotAsked, NoSize };
TextOut giveText(const std::wstring& text, wchar_t* buffer, std::uint32_t* size);

}  // namespace svcutil
