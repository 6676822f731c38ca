/*
 * Exercises FServiceControl and FGetServiceInformation on simulated nodes supplied by the
 * ServiceFixture. A test connects first and then installs or opens a service, because the later
 * calls act on the one service the object holds open. Results are compared with the API's own
 * codes, and states with the reported scale, where stopped is 0 and running is 3. The test
 * service's behaviour is chosen by the arguments stored in its program path.
 */
#include "ncim/fservice_control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cwchar>

#include "platform/errors.h"
#include "support/testsvc_fixture.h"

using namespace plat;

namespace {

class FServiceControlTest : public testsvc::ServiceFixture {
protected:
    // Installs name on N1 with the test service and the given arguments.
    std::uint32_t install(FServiceControl& sc, const wchar_t* name,
                          const std::wstring& args = L"") {
        // The quotes keep a program path with spaces apart from its arguments. The parentheses are
        // needed because + binds tighter than ?:, and without arguments no trailing blank is
        // added.
        std::wstring path = L"\"" + program_ + L"\"" + (args.empty() ? L"" : L" " + args);
        // The null account means LocalSystem. A successful install leaves the service open, so a
        // test can start it without opening it first.
        return sc.InstallService(name, path.c_str(), nullptr, nullptr, SERVICE_DEMAND_START,
                                 nullptr, SERVICE_ERROR_IGNORE);
    }
};

}  // namespace

TEST_F(FServiceControlTest, ConnectAnswersWithOwnCodes) {
    // OFF exists but is offline, while NOPE is never set up; both must give the same code.
    sim_.node(L"OFF").offline();
    sim_.node(L"SHY").refuseUser(L"*");
    struct Case {
        const wchar_t* machine;
        std::uint32_t rc;
    } cases[] = {
        {nullptr, 0},
        {L"N1", 0},
        {L"OFF", FSC_E_UNREACHABLE},
        {L"NOPE", FSC_E_UNREACHABLE},
        {L"SHY", FSC_E_ACCESS_DENIED},
    };
    // A new object for each case keeps one case's connection from showing up in the next.
    for (const auto& c : cases) {
        FServiceControl sc;
        EXPECT_EQ(sc.ConnectToSCM(c.machine), c.rc);
        EXPECT_EQ(sc.IsConnected(), c.rc == 0);
    }
    FServiceControl idle;
    bool installed = true;
    std::uint32_t state = 0;
    EXPECT_EQ(idle.IsServiceInstalled(L"msiserver", &installed), FSC_E_NOT_CONNECTED);
    EXPECT_EQ(idle.GetServiceStatus(&state, nullptr, nullptr), FSC_E_NOT_CONNECTED);
    // Once connected, the same code reports the other missing precondition, an open service.
    ASSERT_EQ(idle.ConnectToSCM(L"N1"), 0u);
    EXPECT_EQ(idle.StartService(), FSC_E_NOT_CONNECTED);  // no service open
}

TEST_F(FServiceControlTest, InstallReconfigureStartStopKillDelete) {
    FServiceControl sc;
    ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);
    // Starts as true so that the false below proves the output was written.
    bool installed = true;
    ASSERT_EQ(sc.IsServiceInstalled(L"Probe", &installed), 0u);
    EXPECT_FALSE(installed);
    // Start type 5 means "keep the present one" and has a meaning only in SetServiceConfig; an
    // install has nothing to keep.
    EXPECT_EQ(sc.InstallService(L"Probe", program_.c_str(), nullptr, nullptr, 5, nullptr, 0),
              FSC_E_BAD_ARGUMENT);
    // The refused account must leave nothing behind, or the next install of the same name would
    // report FSC_E_EXISTS.
    EXPECT_EQ(sc.InstallService(L"Probe", program_.c_str(), L"nobody", L"pw", 3, nullptr, 0),
              FSC_E_ACCOUNT);
    ASSERT_EQ(install(sc, L"Probe"), 0u);
    // Service names are compared without regard to case, so "probe" collides with "Probe".
    EXPECT_EQ(install(sc, L"probe"), FSC_E_EXISTS);
    // Opening by name makes the calls below independent of what the refused install did to the
    // open handle.
    ASSERT_EQ(sc.OpenServiceHandle(L"Probe"), 0u);

    // Reconfigure only the program: start type and error control stay.
    std::wstring path = L"\"" + program_ + L"\" --pending 3";
    // L"\0" holds two NULs, an empty dependency list, which differs from null, the value that
    // keeps the present list.
    ASSERT_EQ(sc.SetServiceConfig(nullptr, nullptr, 5, L"\0", path.c_str(), 2), 0u);
    EXPECT_EQ(sc.SetServiceConfig(nullptr, nullptr, 1, nullptr, nullptr, 2), FSC_E_BAD_ARGUMENT);

    // Text buffers: too small or missing gives the size needed.
    wchar_t small[4];
    // size gives the capacity of small in characters. The 99 shows that the start type is
    // delivered even when a text does not fit.
    std::uint32_t size = 4, startType = 99;
    EXPECT_EQ(sc.GetServiceConfig(small, &size, nullptr, nullptr, &startType), FSC_E_BUFFER);
    EXPECT_EQ(size, path.size() + 1);
    EXPECT_EQ(startType, std::uint32_t(SERVICE_DEMAND_START));
    std::uint32_t accountSize = 0;
    EXPECT_EQ(sc.GetServiceConfig(nullptr, nullptr, nullptr, &accountSize, nullptr), FSC_E_BUFFER);
    EXPECT_EQ(accountSize, std::wcslen(kLocalSystemAccount) + 1);
    // A buffer without its size is misuse, not a request for the size, hence a different code.
    EXPECT_EQ(sc.GetServiceConfig(small, nullptr, nullptr, nullptr, nullptr), FSC_E_BAD_ARGUMENT);
    // size still holds the count stored by the first call, terminator included, so the buffer fits
    // exactly.
    std::wstring buffer(size, L'?');
    ASSERT_EQ(sc.GetServiceConfig(buffer.data(), &size, nullptr, nullptr, nullptr), 0u);
    // Going through c_str() ends the text at the NUL, which is itself one of the buffer's counted
    // characters.
    EXPECT_EQ(std::wstring(buffer.c_str()), path);

    // Start: the service climbs checkpoints 1, 2, 3 and runs.
    ASSERT_EQ(sc.StartService(), 0u);
    std::uint32_t state = 0, win32 = 1, specific = 1;
    ASSERT_EQ(sc.GetServiceStatus(&state, &win32, &specific), 0u);
    // Running is 3 on the reported scale, though the service manager's own number for it is 4.
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(sc.StartService(), FSC_E_RUNNING);

    ASSERT_EQ(sc.StopService(), 0u);
    ASSERT_EQ(sc.GetServiceStatus(&state, &win32, &specific), 0u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(win32, 0u);
    EXPECT_EQ(sc.StopService(), FSC_E_NOT_ACTIVE);

    // A killed service process leaves the service stopped with 1067.
    ASSERT_EQ(sc.StartService(), 0u);
    std::uint32_t pid = status(L"N1", L"Probe").processId;
    // This must stop the test: kill with pid 0 would signal the test's own process group.
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // The death is noticed some time after the signal, so the status is asked for repeatedly. The
    // same query fills win32, which is checked next.
    EXPECT_TRUE(testsvc::eventually(
        [&] { return sc.GetServiceStatus(&state, &win32, nullptr) == 0 && state == 0; }));
    EXPECT_EQ(win32, kErrProcessAborted);

    // Deleted twice while another handle holds it open.
    FServiceControl other;
    ASSERT_EQ(other.ConnectToSCM(L"N1"), 0u);
    ASSERT_EQ(other.OpenServiceHandle(L"Probe"), 0u);
    ASSERT_EQ(sc.DeleteService(), 0u);
    // A successful delete also closes the object's own handle, leaving only the one in other.
    EXPECT_FALSE(sc.IsServiceOpen());
    EXPECT_EQ(other.DeleteService(), FSC_E_MARKED);
    // Closing the last handle lets the marked service disappear, so the query below no longer
    // finds it.
    ASSERT_EQ(other.CloseService(), 0u);
    ASSERT_EQ(sc.IsServiceInstalled(L"Probe", &installed), 0u);
    EXPECT_FALSE(installed);
    EXPECT_EQ(sc.OpenServiceHandle(L"Probe"), FSC_E_FAILED);
}

TEST_F(FServiceControlTest, StartAndStopFailures) {
    FServiceControl sc;
    ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);

    // Installing does not check that the program exists; the missing path comes to light at the
    // start.
    ASSERT_EQ(sc.InstallService(L"Lost", L"C:\\Gone\\svc.exe", nullptr, nullptr, 3, nullptr, 0),
              0u);
    EXPECT_EQ(sc.StartService(), FSC_E_PATH);

    // Falls back to stopped with its own code: the wait sees no progress.
    ASSERT_EQ(install(sc, L"Quitter", L"--fail-start 42"), 0u);
    EXPECT_EQ(sc.StartService(), FSC_E_NOT_STARTED);
    std::uint32_t state = 9, win32 = 0, specific = 0;
    ASSERT_EQ(sc.GetServiceStatus(&state, &win32, &specific), 0u);
    EXPECT_EQ(state, 0u);
    // This exit code says that the service supplied its own, so the 42 from its argument arrives
    // in the second output.
    EXPECT_EQ(win32, kErrServiceSpecificError);
    EXPECT_EQ(specific, 42u);

    // Ignores the stop request: running, checkpoint 0, so the wait fails at once.
    ASSERT_EQ(install(sc, L"Stubborn", L"--ignore-stop"), 0u);
    ASSERT_EQ(sc.StartService(), 0u);
    EXPECT_EQ(sc.StopService(), FSC_E_NOT_STOPPED);
    ASSERT_EQ(sc.GetServiceStatus(&state, nullptr, nullptr), 0u);
    EXPECT_EQ(state, 3u);
}

TEST_F(FServiceControlTest, ServiceInformationInOneCall) {
    bool installed = false, enabled = false, running = true;
    ASSERT_EQ(FGetServiceInformation(L"N1", L"msiserver", &installed, &enabled, &running), 0u);
    EXPECT_TRUE(installed);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(running);
    // Both are set to true again to show that an unknown service clears them. That case is an
    // answer with result 0, not a failure.
    installed = enabled = true;
    ASSERT_EQ(FGetServiceInformation(L"N1", L"Nothing", &installed, &enabled, nullptr), 0u);
    EXPECT_FALSE(installed);
    EXPECT_FALSE(enabled);
    sim_.node(L"N1").offline();
    EXPECT_EQ(FGetServiceInformation(L"N1", L"msiserver", &installed, nullptr, nullptr),
              FSC_E_UNREACHABLE);
}
