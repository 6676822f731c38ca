// The runtime of a program that runs as a service of its node. The service database starts the
// program (services.h); the program connects, reports its state with both exit codes, and gets a
// stop request as SIGTERM, which the runtime turns into a call of the program's stop handler on
// the runtime's own thread:
//
//     plat::ServiceRuntime rt;
//     if (rt.connect([&] { rt.report(plat::SERVICE_STOP_PENDING, 0, 0, 1, 5000); stop = true; }))
//         return runInForeground();                       // not started as a service (1063)
//     rt.report(plat::SERVICE_RUNNING);
//     ... work until stop ...
//     rt.report(plat::SERVICE_STOPPED, 1066, 42);          // service-specific exit code 42
//
// One runtime per process. A program that ends without reporting "stopped" is seen by the
// database as ended with 1067.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/services.h"

namespace plat {

class ServiceRuntime {
public:
    using StopHandler = std::function<void()>;

    ServiceRuntime() = default;
    // Stops the control thread and gives SIGTERM back its default action.
    ~ServiceRuntime();
    ServiceRuntime(const ServiceRuntime&) = delete;
    ServiceRuntime& operator=(const ServiceRuntime&) = delete;

    // Connects this process to the service the database started it as and reports start pending
    // with checkpoint 1 and the wait hint, so a controller sees progress at once. The stop handler
    // runs on the runtime's thread for every stop request; it should report stop pending or
    // stopped and return. 0; 1063 when the process was not started as a service; 87 when this
    // process already has a connected runtime.
    [[nodiscard]] std::uint32_t connect(StopHandler onStop, std::uint32_t waitHint = 3000);

    // controlsAccepted of report: the stop control while running, none in any other state.
    static constexpr std::uint32_t kControlsByState = 0xFFFFFFFF;

    // Reports the service's state with the controls it accepts (a service that may not be
    // stopped while it runs reports running with 0); stopped clears the process from the
    // service. 0, or 1063 when not connected (or no longer the service's process).
    [[nodiscard]] std::uint32_t report(std::uint32_t state, std::uint32_t win32ExitCode = 0,
                                       std::uint32_t serviceExitCode = 0,
                                       std::uint32_t checkPoint = 0, std::uint32_t waitHint = 0,
                                       std::uint32_t controlsAccepted = kControlsByState);

    bool connected() const { return connected_; }
    const std::wstring& serviceName() const { return name_; }

private:
    void controlLoop();

    std::wstring name_;
    StopHandler onStop_;
    bool connected_ = false;
    int wakeRead_ = -1;  // the control thread ends when a byte arrives here
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace plat
