/*
 * Exercises the service manager calls against simulated nodes whose service records sit in a text
 * file, state/services.conf, below each node's folder. A test opens the manager of a node, creates
 * or opens services through that handle, then queries, starts, stops or deletes them and compares
 * the error codes. The plain tests build their own domain, while the ServiceDatabase tests take
 * sim_ and program_ from their fixture. States the calls themselves would not produce, such as
 * broken records and injected failures, are written straight into the node's files. Handles close
 * as their scope ends, which matters where deletion waits for the last close.
 */
#include "platform/services.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/service_runtime.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"
#include "support/testsvc_fixture.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Closes a handle when the test leaves.
struct Handle {
    SC_HANDLE h = nullptr;
    ~Handle() {
        // A refused open leaves h null, so tests can declare a Handle for a call that is expected
        // to fail.
        if (h) CloseServiceHandle(h);
    }
    // Lets a Handle stand where a call wants an SC_HANDLE* to fill. The call writes h directly and
    // nothing closes an older value first, so use a fresh Handle for each open.
    SC_HANDLE* operator&() { return &h; }
    // Lends the raw handle to a call; the Handle still owns it and closes it later.
    operator SC_HANDLE() const { return h; }
};

// Returns an empty string when the file cannot be opened, so a check that some text is absent
// proves little unless another check finds text that is present.
std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Shortens CreateService for tests that care about only a few arguments: the name doubles as
// display name, the service runs in its own process, and no dependencies or password are given.
std::uint32_t create(SC_HANDLE scm, const wchar_t* name, const std::wstring& binary, SC_HANDLE* out,
                     std::uint32_t startType = SERVICE_DEMAND_START,
                     const wchar_t* account = nullptr) {
    return CreateService(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                         SERVICE_ERROR_NORMAL, binary.c_str(), nullptr, nullptr, account, nullptr,
                         out);
}

// Gives the fixture this suite's name in the test output; it adds nothing of its own.
class ServiceDatabase : public testsvc::ServiceFixture {};

}  // namespace

TEST(ServiceManager, OpensByMachineName) {
    SimDomainBuilder sim;
    // With no DNS name given, the domain gets corp.example.test, which the N1.corp.example.test
    // row below depends on.
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1");
    sim.node(L"OFF").offline();
    sim.node(L"SHY").refuseUser(L"*");
    // The rows cover the ways to name a machine: none or empty for the local node, a plain name, a
    // name with leading backslashes in another case, and a full DNS name. The failing rows
    // separate a node that cannot be reached (unknown or offline) from one that answers but
    // refuses the user.
    struct Case {
        const wchar_t* machine;
        const wchar_t* database;
        std::uint32_t rc;
    } cases[] = {
        {nullptr, nullptr, 0},
        {L"", kServicesActiveDatabase, 0},
        {L"MASTER", nullptr, 0},
        {L"\\\\n1", nullptr, 0},
        {L"N1.corp.example.test", nullptr, 0},
        {L"NOPE", nullptr, kErrRpcServerUnavailable},
        {L"OFF", nullptr, kErrRpcServerUnavailable},
        {L"SHY", nullptr, kErrAccessDenied},
        {nullptr, L"ServicesFailed", kErrDatabaseDoesNotExist},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine ? toUtf8(c.machine) : "(null)");
        Handle scm;
        EXPECT_EQ(OpenSCManager(c.machine, c.database, SC_MANAGER_ALL_ACCESS, &scm), c.rc);
        // The handle must be set exactly when the call succeeds; a failing call that still filled
        // it would be caught here.
        EXPECT_EQ(scm.h != nullptr, c.rc == 0);
    }
}

TEST(ServiceManager, FaultsRefuseTheManagerOrOneService) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1");
    {
        // The records are written before the manager is opened. The inner block closes the stream,
        // so the text is on disk by then.
        fs::create_directories(sim.root() / "nodes" / "N1" / "state");
        std::ofstream f(sim.root() / "nodes" / "N1" / "state" / "services.conf");
        // deny_open refuses the opening of Closed, while fail_query lets Mute open and makes its
        // queries return the number given, here 1009.
        f << "[service]\nname = Open\nstart_type = 3\n\n"
             "[service]\nname = Closed\nstart_type = 3\ndeny_open = 1\n\n"
             "[service]\nname = Mute\nstart_type = 3\nfail_query = 1009\n";
    }
    Handle scm, svc, denied, mute;
    ASSERT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_CONNECT, &scm), 0u);
    // The record is named Open, so this also shows that service names match without regard to
    // case.
    EXPECT_EQ(OpenService(scm, L"open", SERVICE_QUERY_CONFIG, &svc), 0u);
    ASSERT_EQ(OpenService(scm, L"Mute", SERVICE_QUERY_CONFIG, &mute), 0u);
    std::uint32_t needed = 0;
    // Both queries pass no buffer. Mute answers its injected error, while the healthy service gets
    // as far as the size check, so the fault stays with the one record.
    EXPECT_EQ(QueryServiceConfig(mute, nullptr, 0, &needed), kErrServiceDatabaseBad);
    EXPECT_EQ(QueryServiceConfig(svc, nullptr, 0, &needed), kErrInsufficientBuffer);
    EXPECT_EQ(OpenService(scm, L"Closed", SERVICE_QUERY_CONFIG, &denied), kErrAccessDenied);
    EXPECT_EQ(denied.h, nullptr);

    // The values 1 and on both mean plain access denied; another number is returned as the error
    // code itself, so 1722 comes back as kErrRpcServerUnavailable.
    for (auto [value, rc] : {std::pair<const char*, std::uint32_t>{"1", kErrAccessDenied},
                             {"on", kErrAccessDenied},
                             {"1722", kErrRpcServerUnavailable}}) {
        // fault() replaces the value set in the round before, so each round meets one value only.
        sim.node(L"N1").fault("scm_open", value);
        Handle refused;
        EXPECT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_CONNECT, &refused), rc) << value;
        EXPECT_EQ(refused.h, nullptr);
    }
    // Once the fault is removed the same node opens again, so a refusal leaves nothing behind.
    sim.node(L"N1").clearFault("scm_open");
    Handle again;
    EXPECT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_CONNECT, &again), 0u);
}

// A state or start type outside the values the manager knows (or no number) is a record that
// cannot be read: every call that needs it fails with 1009, none takes a default for it.
TEST(ServiceManager, StatesAndStartTypesOutsideTheKnownValuesCannotBeRead) {
    SimDomainBuilder sim;
    sim.node(L"N1").local();
    fs::create_directories(sim.root() / "nodes" / "N1" / "state");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the manager reads it.
    std::ofstream(sim.root() / "nodes" / "N1" / "state" / "services.conf")
        << "[service]\nname = Paused\nstart_type = 4\nstate = 7\n\n"
           "[service]\nname = State9\nstart_type = 3\nstate = 9\n\n"
           "[service]\nname = StateText\nstart_type = 3\nstate = running\n\n"
           "[service]\nname = Start9\nstart_type = 9\nstate = 1\n\n"
           "[service]\nname = StartText\nstart_type = 3x\nstate = 1\n";
    // Each row gives the answers to a status query, a configuration query, a start and a stop. A
    // bad state leaves the configuration readable and a bad start type leaves the status readable.
    // Start needs both values and so fails with either; stop needs only the state, so Start9 with
    // state 1 (stopped) answers not active. Paused holds known values, 4 (disabled) and 7
    // (paused), and shows the ordinary refusals.
    struct Case {
        const wchar_t* name;
        std::uint32_t status, config, start, stop;
    } cases[] = {
        {L"Paused", 0, 0, kErrServiceDisabled, kErrServiceCannotAcceptCtrl},
        {L"State9", kErrServiceDatabaseBad, 0, kErrServiceDatabaseBad, kErrServiceDatabaseBad},
        {L"StateText", kErrServiceDatabaseBad, 0, kErrServiceDatabaseBad, kErrServiceDatabaseBad},
        {L"Start9", 0, kErrServiceDatabaseBad, kErrServiceDatabaseBad, kErrServiceNotActive},
        {L"StartText", 0, kErrServiceDatabaseBad, kErrServiceDatabaseBad, kErrServiceNotActive},
    };
    Handle scm;
    ASSERT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &scm), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        Handle svc;
        // Opening needs neither value, so it succeeds even for a record that cannot be read.
        ASSERT_EQ(OpenService(scm, c.name, SERVICE_ALL_ACCESS, &svc), 0u);
        ServiceStatus st;
        EXPECT_EQ(QueryServiceStatus(svc, &st), c.status);
        ServiceConfig config;
        EXPECT_EQ(QueryServiceConfig(svc, &config, 8192, nullptr), c.config);
        // The start fails in each row, so the stop after it still meets the state written in the
        // file.
        EXPECT_EQ(StartService(svc), c.start);
        EXPECT_EQ(ControlService(svc, SERVICE_CONTROL_STOP, &st), c.stop);
    }
}

TEST_F(ServiceDatabase, KeepsConfigurationAndDeletesOnLastClose) {
    Handle scm;
    ASSERT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_ALL_ACCESS, &scm), 0u);

    // Every node has the installer service.
    {
        Handle msi;
        ASSERT_EQ(OpenService(scm, L"MSIServer", SERVICE_ALL_ACCESS, &msi), 0u);
        ServiceConfig c;
        ASSERT_EQ(QueryServiceConfig(msi, &c, 8192, nullptr), 0u);
        EXPECT_EQ(c.startType, SERVICE_DEMAND_START);
    }

    Handle svc;
    // The list must come back exactly as given, including the lower-case spelling of the second
    // name.
    std::vector<std::wstring> deps = {L"RpcSs", L"msiserver"};
    ASSERT_EQ(CreateService(scm, L"TestSvc", L"Test service", SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                            program_.c_str(), nullptr, &deps, L"CORP\\svc", L"s3cret!", &svc),
              0u);
    {
        Handle again;
        // The name differs from TestSvc only in case and still counts as taken.
        EXPECT_EQ(create(scm, L"testsvc", program_, &again), kErrServiceExists);
    }

    // The buffer form's size decides; a small buffer learns what it needs.
    ServiceConfig c;
    std::uint32_t needed = 0;
    // Forty bytes cannot hold this configuration. The call reports the full size in needed and
    // leaves c unfilled.
    ASSERT_EQ(QueryServiceConfig(svc, &c, 40, &needed), kErrInsufficientBuffer);
    EXPECT_TRUE(c.binaryPathName.empty());
    // The reported size is passed back unchanged, which proves that it is exactly enough and not
    // merely a lower bound.
    ASSERT_EQ(QueryServiceConfig(svc, &c, needed, &needed), 0u);
    EXPECT_EQ(needed, serviceConfigBytes(c));
    EXPECT_EQ(c.binaryPathName, program_);
    EXPECT_EQ(c.displayName, L"Test service");
    EXPECT_EQ(c.serviceStartName, L"CORP\\svc");
    EXPECT_EQ(c.startType, SERVICE_AUTO_START);
    EXPECT_EQ(c.dependencies, deps);

    // Unchanged settings stay; an empty dependency list clears them.
    std::vector<std::wstring> none;
    // The address of an empty vector asks for the list to be cleared; nullptr in its place would
    // mean no change, as it does for the texts around it.
    ASSERT_EQ(ChangeServiceConfig(svc, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  L"C:\\Other\\x.exe", nullptr, &none, nullptr, nullptr, nullptr),
              0u);
    ASSERT_EQ(QueryServiceConfig(svc, &c, 8192, nullptr), 0u);
    EXPECT_EQ(c.binaryPathName, L"C:\\Other\\x.exe");
    EXPECT_EQ(c.startType, SERVICE_AUTO_START);
    EXPECT_EQ(c.errorControl, SERVICE_ERROR_IGNORE);
    EXPECT_TRUE(c.dependencies.empty());

    // The password is never written, only that one was given.
    std::string file = readText(sim_.node(L"N1").dir() / "state" / "services.conf");
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    // This also proves that the file was read, since an empty text would satisfy the check above.
    // The change before it passed no password, so the mark has to survive such a change.
    EXPECT_NE(file.find("password_set = 1"), std::string::npos);

    // Marked for deletion while a handle is open; gone once it is closed.
    ASSERT_EQ(DeleteService(svc), 0u);
    EXPECT_EQ(DeleteService(svc), kErrServiceMarkedForDelete);
    EXPECT_EQ(StartService(svc), kErrServiceMarkedForDelete);
    {
        Handle again;
        // The name stays taken while the marked service lives on, but the error differs from the
        // one for an ordinary duplicate.
        EXPECT_EQ(create(scm, L"TestSvc", program_, &again), kErrServiceMarkedForDelete);
    }
    // Closed by hand because the last close is what removes the service. h is then cleared so that
    // the destructor does not close the same handle twice.
    CloseServiceHandle(svc.h);
    svc.h = nullptr;
    Handle gone;
    EXPECT_EQ(OpenService(scm, L"TestSvc", SERVICE_ALL_ACCESS, &gone), kErrServiceDoesNotExist);
    // svc.h is null by now, and closing a null handle has to answer an error.
    EXPECT_EQ(CloseServiceHandle(svc.h), kErrInvalidHandle);
}

// A status query through a handle opened before the node went offline fails as the node is gone,
// and works again once it is back.
TEST_F(ServiceDatabase, StatusOfAServiceOfANodeThatWentOffline) {
    // The same two handles serve for the whole test; nothing is reopened when the node comes back.
    Handle scm, msi;
    ASSERT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_ALL_ACCESS, &scm), 0u);
    ASSERT_EQ(OpenService(scm, L"msiserver", SERVICE_ALL_ACCESS, &msi), 0u);
    ServiceStatus status;
    EXPECT_EQ(QueryServiceStatus(msi, &status), 0u);
    sim_.node(L"N1").offline();
    EXPECT_EQ(QueryServiceStatus(msi, &status), kErrRpcServerUnavailable);
    sim_.node(L"N1").online();
    EXPECT_EQ(QueryServiceStatus(msi, &status), 0u);
}

TEST_F(ServiceDatabase, RefusesBadArguments) {
    Handle scm;
    ASSERT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &scm), 0u);
    // Each failing row spoils one argument, and the last row shows an accepted call. Start type 5
    // and error control 4 lie just past the highest known values, 4 and 3. The binary with a line
    // break would otherwise add a second line, state = 4, to the record in the text file.
    struct Case {
        const wchar_t* name;
        const wchar_t* binary;
        std::uint32_t startType;
        std::uint32_t errorControl;
        const wchar_t* account;
        std::uint32_t rc;
    } cases[] = {
        {L"A", L"C:\\a.exe", 5, 1, nullptr, kErrInvalidParameter},
        {L"A", L"C:\\a.exe", SERVICE_BOOT_START, 1, nullptr, kErrInvalidParameter},
        {L"A", L"C:\\a.exe", 3, 4, nullptr, kErrInvalidParameter},
        {L"A", L"", 3, 1, nullptr, kErrInvalidParameter},
        {L"A", L"C:\\a.exe\nstate = 4", 3, 1, nullptr, kErrInvalidParameter},
        {L"", L"C:\\a.exe", 3, 1, nullptr, kErrInvalidParameter},
        {L"a\\b", L"C:\\a.exe", 3, 1, nullptr, kErrInvalidName},
        {L"a,b", L"C:\\a.exe", 3, 1, nullptr, kErrInvalidName},
        {L"A", L"C:\\a.exe", 3, 1, L"nobody", kErrInvalidServiceAccount},
        {L"A", L"C:\\a.exe", 3, 1, L".\\admin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name) + " " + toUtf8(c.binary));
        Handle svc;
        EXPECT_EQ(CreateService(scm, c.name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                c.startType, c.errorControl, c.binary, nullptr, nullptr, c.account,
                                nullptr, &svc),
                  c.rc);
        // Only the accepted row gets here. The service is marked now and goes away when svc closes
        // at the end of the round.
        if (svc.h) {
            EXPECT_EQ(DeleteService(svc), 0u);
        }
    }
    // A manager handle is no service handle.
    ServiceStatus st;
    EXPECT_EQ(QueryServiceStatus(scm, &st), kErrInvalidHandle);
}

TEST_F(ServiceDatabase, RunsProgramAsItsNodeDetachedInItsFolder) {
    Handle scm, svc;
    ASSERT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_ALL_ACCESS, &scm), 0u);
    // The quotes keep the program path apart from its arguments. The 42 asked for here is the exit
    // code checked after the stop.
    ASSERT_EQ(create(scm, L"Probe", L"\"" + program_ + L"\" --exit 42", &svc), 0u);
    ASSERT_EQ(StartService(svc), 0u);

    ServiceStatus st;
    // The start may return before the program reports that it runs, so the state is polled. The
    // lambda fills st by reference, and the checks below use that last reading.
    ASSERT_TRUE(testsvc::eventually(
        [&] { return QueryServiceStatus(svc, &st) == 0 && st.currentState == SERVICE_RUNNING; }));
    EXPECT_GT(st.processId, 0u);
    EXPECT_EQ(st.controlsAccepted, std::uint32_t(SERVICE_ACCEPT_STOP));
    EXPECT_EQ(StartService(svc), kErrServiceAlreadyRunning);

    // The service knows its folder as C:\Svc; on the host it lies below the node's folder for
    // drive C, which is the path the program records.
    fs::path svcDir = sim_.node(L"N1").driveDir(L'C') / "Svc";
    std::string record = readText(svcDir / "testsvc.out");
    EXPECT_NE(record.find("node=N1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("program_dir=" + svcDir.string() + "\n"), std::string::npos) << record;
    // Detached means that the program does not write into the test's own output.
    EXPECT_NE(record.find("stdout=/dev/null\n"), std::string::npos) << record;

    // Stop returns once the handler ran; the program then reports its own exit code.
    ASSERT_EQ(ControlService(svc, SERVICE_CONTROL_STOP, &st), 0u);
    // The program may finish before the status is taken, so either state is correct here. The poll
    // below waits for the final one.
    EXPECT_TRUE(st.currentState == SERVICE_STOP_PENDING || st.currentState == SERVICE_STOPPED);
    ASSERT_TRUE(testsvc::eventually(
        [&] { return QueryServiceStatus(svc, &st) == 0 && st.currentState == SERVICE_STOPPED; }));
    // This code says that the real result is in serviceSpecificExitCode, so the two values have to
    // be read together.
    EXPECT_EQ(st.win32ExitCode, kErrServiceSpecificError);
    EXPECT_EQ(st.serviceSpecificExitCode, 42u);
    EXPECT_EQ(st.processId, 0u);
    EXPECT_EQ(ControlService(svc, SERVICE_CONTROL_STOP, &st), kErrServiceNotActive);
}

TEST_F(ServiceDatabase, StartFailuresLeaveServiceStopped) {
    Handle scm;
    ASSERT_EQ(OpenSCManager(L"N1", nullptr, SC_MANAGER_ALL_ACCESS, &scm), 0u);
    // The rows fail at different stages: folder missing, file missing, service disabled, logon
    // refused, and a program that starts but ends too early. Only the last leaves its error as the
    // service's exit code; the others keep 0.
    struct Case {
        const wchar_t* name;
        std::wstring binary;
        std::uint32_t startType;
        const char* fault;  // fail_start value written into the database
        std::uint32_t rc;
        std::uint32_t exitCode;  // win32 exit code afterwards
    } cases[] = {
        {L"NoFolder", L"C:\\Nope\\x.exe", 3, nullptr, kErrPathNotFound, 0},
        {L"NoFile", L"C:\\Svc\\nope.exe", 3, nullptr, kErrFileNotFound, 0},
        {L"Off", program_, SERVICE_DISABLED, nullptr, kErrServiceDisabled, 0},
        {L"Logon", program_, 3, "1069", kErrServiceLogonFailed, 0},
        // A program that ends before it connects.
        {L"Quick", program_ + L" --print 0", 3, nullptr, kErrProcessAborted, kErrProcessAborted},
    };
    fs::path dbFile = sim_.node(L"N1").dir() / "state" / "services.conf";
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        Handle svc;
        ASSERT_EQ(create(scm, c.name, c.binary, &svc, c.startType), 0u);
        // CreateService has no argument for a fault, so the new record is changed in the file,
        // between creation and start.
        if (c.fault) {
            auto db = Conf::load(dbFile);
            ASSERT_TRUE(db);
            for (auto& s : db->all())
                if (s.value("name") == toUtf8(c.name)) s.set("fail_start", c.fault);
            ASSERT_TRUE(db->save(dbFile));
        }
        EXPECT_EQ(StartService(svc), c.rc);
        ServiceStatus st;
        // A failed start must not spoil the record: the status can still be read and says stopped,
        // not start pending.
        ASSERT_EQ(QueryServiceStatus(svc, &st), 0u);
        EXPECT_EQ(st.currentState, std::uint32_t(SERVICE_STOPPED));
        EXPECT_EQ(st.win32ExitCode, c.exitCode);
    }
}

TEST(ServiceRuntime, RefusesProcessNotStartedAsService) {
    SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    // The test process was not started by the service manager, so connect is refused, and a report
    // without a connection gets the same error.
    ServiceRuntime rt;
    EXPECT_EQ(rt.connect([] {}), kErrFailedServiceControllerConnect);
    EXPECT_FALSE(rt.connected());
    EXPECT_EQ(rt.report(SERVICE_RUNNING), kErrFailedServiceControllerConnect);
}
