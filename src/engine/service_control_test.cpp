/*
 * Drives ServiceControl against simulated nodes and checks its return codes, the service states it
 * reports and the lines it logs. A connection comes first, then the service that was installed or
 * opened last is the one that start, stop, configure and delete act on, so the order of the calls
 * within a test matters. The services run as real processes, which lets a test kill one and watch
 * the reported state follow.
 */
#include "engine/service_control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "foundation/logger.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/testsvc_fixture.h"

using namespace plat;

namespace {

class ServiceControlTest : public testsvc::ServiceFixture {
protected:
    // Puts the program path in quotes and the arguments after them, as in "<program>" --fail-start
    // 42, so a blank in the path does not split it.
    std::uint32_t install(ServiceControl& sc, const wchar_t* name, const std::wstring& args = L"",
                          std::uint32_t startType = SERVICE_DEMAND_START) {
        std::wstring path = L"\"" + program_ + L"\"" + (args.empty() ? L"" : L" " + args);
        return sc.InstallService(name, path.c_str(), nullptr, nullptr, L"A test service.",
                                 startType, nullptr, SERVICE_ERROR_IGNORE);
    }
};

}  // namespace

TEST_F(ServiceControlTest, ConnectFailuresLeaveObjectDisconnected) {
    sim_.node(L"OFF").offline();
    sim_.node(L"SHY").refuseUser(L"*");
    struct Case {
        const wchar_t* machine;
        std::uint32_t rc;
    } cases[] = {
        {L"OFF", kErrRpcServerUnavailable},
        {L"SHY", kErrAccessDenied},
    };
    for (const auto& c : cases) {
        ServiceControl sc;
        // The good connection comes first so that the failing one has something to drop:
        // afterwards the object must be disconnected, not still attached to N1.
        ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);
        EXPECT_EQ(sc.ConnectToSCM(c.machine), c.rc);
        EXPECT_FALSE(sc.IsConnected());
        bool installed = true;
        EXPECT_EQ(sc.IsServiceInstalled(L"msiserver", &installed), 0x8CAu);
    }
}

TEST_F(ServiceControlTest, InstallReconfigureStartStopKillDelete) {
    ServiceControl sc;
    ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);
    EXPECT_EQ(sc.StartService(), 0x8CAu);  // no service open
    bool installed = true;
    ASSERT_EQ(sc.IsServiceInstalled(L"Probe", &installed), 0u);
    EXPECT_FALSE(installed);
    // Start type 5 keeps the present start type, which a new service does not have. The refusal
    // must also leave nothing behind, or the install on the next line would report an existing
    // service.
    EXPECT_EQ(install(sc, L"Probe", L"", 5), 87u);
    ASSERT_EQ(install(sc, L"Probe"), 0u);
    EXPECT_EQ(install(sc, L"Probe"), kErrServiceExists);
    ASSERT_EQ(sc.OpenServiceHandle(L"Probe"), 0u);

    // A configuration beyond the first 1024 bytes is read with a second query.
    std::wstring longPath =
        L"\"" + program_ + L"\" --pending 3 --hint " + std::wstring(600, L'0') + L"600000";
    // The 600 zeros lengthen the path without changing the value of the number. The two null names
    // and start type 5 accompany a change of the path.
    ASSERT_EQ(sc.SetServiceConfig(nullptr, nullptr, 5, nullptr, longPath.c_str(), 2), 0u);
    std::uint32_t startType = 0, pathSize = 0;
    // Without a path buffer the call fails, yet it still fills in the needed size, which counts
    // the terminating zero, and the start type.
    EXPECT_EQ(sc.GetServiceConfig(nullptr, &pathSize, nullptr, nullptr, &startType), 8u);
    EXPECT_EQ(pathSize, longPath.size() + 1);
    EXPECT_EQ(startType, std::uint32_t(SERVICE_DEMAND_START));  // kept by start type 5
    wchar_t tiny[2];
    // A buffer without a size pointer is refused, since the call could not know how much fits.
    EXPECT_EQ(sc.GetServiceConfig(tiny, nullptr, nullptr, nullptr, nullptr), 87u);
    ASSERT_EQ(sc.SetServiceConfig(nullptr, nullptr, SERVICE_AUTO_START, nullptr, nullptr, 2), 0u);
    ASSERT_EQ(sc.GetServiceConfig(nullptr, nullptr, nullptr, nullptr, &startType), 0u);
    EXPECT_EQ(startType, std::uint32_t(SERVICE_AUTO_START));

    ASSERT_EQ(sc.StartService(), 0u);
    // The starting values differ from the expected ones, so a call that leaves its outputs
    // untouched is noticed.
    std::uint32_t state = 9, win32 = 1, specific = 1;
    ASSERT_EQ(sc.GetServiceStatus(&state, &win32, &specific), 0u);
    // These states are not the Windows constants: SERVICE_RUNNING is 4 and SERVICE_STOPPED is 1,
    // while 3 and 0 are reported here.
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(sc.StartService(), kErrServiceAlreadyRunning);

    bool enabled = false, running = false;
    ASSERT_EQ(GetServiceInformation(L"N1", L"Probe", &installed, &enabled, &running), 0u);
    EXPECT_TRUE(installed && enabled && running);

    ASSERT_EQ(sc.StopService(), 0u);
    ASSERT_EQ(sc.GetServiceStatus(&state, &win32, &specific), 0u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(win32, 0u);
    EXPECT_EQ(sc.StopService(), kErrServiceNotActive);

    ASSERT_EQ(sc.StartService(), 0u);
    std::uint32_t pid = status(L"N1", L"Probe").processId;
    // This check must stay ahead of kill: a process id of 0 would send SIGKILL to the test's own
    // process group.
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // The death of the process is noticed with a delay, hence the polling. The lambda writes to
    // the outer variables, so win32 holds the value of the last poll.
    EXPECT_TRUE(testsvc::eventually(
        [&] { return sc.GetServiceStatus(&state, &win32, nullptr) == 0 && state == 0; }));
    EXPECT_EQ(win32, kErrProcessAborted);

    ServiceControl other;
    ASSERT_EQ(other.ConnectToSCM(L"N1"), 0u);
    // The second open handle keeps the deleted service in existence, marked for deletion. Once
    // this connection is closed, opening the service by name fails.
    ASSERT_EQ(other.OpenServiceHandle(L"Probe"), 0u);
    ASSERT_EQ(sc.DeleteService(), 0u);
    EXPECT_FALSE(sc.IsServiceOpen());
    EXPECT_EQ(other.DeleteService(), kErrServiceMarkedForDelete);
    ASSERT_EQ(other.DisconnectFromSCM(), 0u);
    EXPECT_EQ(sc.OpenServiceHandle(L"Probe"), kErrServiceDoesNotExist);
}

TEST_F(ServiceControlTest, StartAndStopThatGoWrong) {
    ASSERT_EQ(createDirectories(L"C:\\Logs"), 0u);
    // The logger has to be running before the first failing call, because the end of the test
    // searches this file for their messages.
    ASSERT_EQ(moduleLogger().init(L"ServiceControl.log", 13, L"C:\\Logs", 5), 0u);
    ServiceControl sc;
    ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);

    // Installing does not look for the program, so the missing file shows up when the service is
    // started.
    ASSERT_EQ(sc.InstallService(L"Missing", L"C:\\Svc\\none.exe", nullptr, nullptr, nullptr, 3,
                                nullptr, 0),
              0u);
    EXPECT_EQ(sc.StartService(), kErrFileNotFound);

    // Falls back to stopped with its own code.
    ASSERT_EQ(install(sc, L"Quitter", L"--fail-start 42"), 0u);
    // StartService returns a general failure. The service's own 42 has to be fetched from the
    // status, where win32 says that the specific code applies.
    EXPECT_EQ(sc.StartService(), 0x80004005u);
    std::uint32_t state = 9, win32 = 0, specific = 0;
    ASSERT_EQ(sc.GetServiceStatus(&state, &win32, &specific), 0u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(win32, kErrServiceSpecificError);
    EXPECT_EQ(specific, 42u);

    // Running with wait hint 0, checkpoint standing still: not responding.
    ASSERT_EQ(install(sc, L"Stubborn", L"--ignore-stop"), 0u);
    ASSERT_EQ(sc.StartService(), 0u);
    EXPECT_EQ(sc.StopService(), 0x41Du);

    // All three flags start as true, so the call must clear them. An unknown service is an answer
    // here and not an error.
    bool installed = true, enabled = true, running = true;
    ASSERT_EQ(GetServiceInformation(L"N1", L"Nothing", &installed, &enabled, &running), 0u);
    EXPECT_FALSE(installed || enabled || running);

    std::string bytes;
    ASSERT_EQ(readFile(L"C:\\Logs\\ServiceControl.log", bytes), 0u);
    std::wstring log = fromUtf16le(bytes);
    for (const wchar_t* line :
         {L"ServiceControl::StartService: error 2 starting 'Missing' on 'N1'",
          L"ServiceControl::StartService: unable to start 'Quitter' on 'N1'",
          L"ServiceControl::MonitorServiceState: service 'Stubborn' is not responding",
          L"ServiceControl::StopService: unable to stop 'Stubborn' on 'N1'"})
        EXPECT_NE(log.find(line), std::wstring::npos) << toUtf8(line);
}
