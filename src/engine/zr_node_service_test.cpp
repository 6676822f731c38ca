/*
 * Cases for registering, refusing and starting a node's service, run against the simulated node
 * N1. The fixture connects one node object and works out the program path expected for it; each
 * case then calls the node's own functions and judges them by the return code and by N1's entry in
 * the service database. Two helpers write to that database directly, so a case can begin with a
 * service that already exists or is disabled.
 */
#include <gtest/gtest.h>

#include "engine/engine_run_testing.h"
#include "foundation/messages.h"
#include "platform/errors.h"
#include "platform/services.h"

using namespace enginerun;

namespace {

class NodeService : public EngineRunTest {
protected:
    void SetUp() override {
        EngineRunTest::SetUp();
        node_ = addHost(L"N1");
        ASSERT_EQ(node_->Connect(), 0);
        node_->getMirelDirectory(folder_);
        // RegisterService strips trailing backslashes from the folder before it adds the program
        // name, while this text takes folder_ as it is: the two agree only while getMirelDirectory
        // returns none.
        program_ = L"\"" + folder_ + L"\\daRuzozuvod.exe\"";
    }
    // A service of the node made directly in its database.
    void create(const wchar_t* name, const wchar_t* path, std::uint32_t startType,
                const wchar_t* account) {
        plat::SC_HANDLE scm = nullptr, svc = nullptr;
        ASSERT_EQ(plat::OpenSCManager(L"N1", nullptr, plat::SC_MANAGER_ALL_ACCESS, &scm), 0u);
        ASSERT_EQ(plat::CreateService(scm, name, name, plat::SERVICE_ALL_ACCESS,
                                      plat::SERVICE_WIN32_OWN_PROCESS, startType,
                                      plat::SERVICE_ERROR_NORMAL, path, nullptr, nullptr, account,
                                      nullptr, &svc),
                  0u);
        plat::CloseServiceHandle(svc);
        plat::CloseServiceHandle(scm);
    }
    void setStartType(const wchar_t* name, std::uint32_t startType) {
        plat::SC_HANDLE scm = nullptr, svc = nullptr;
        ASSERT_EQ(plat::OpenSCManager(L"N1", nullptr, plat::SC_MANAGER_ALL_ACCESS, &scm), 0u);
        ASSERT_EQ(plat::OpenService(scm, name, plat::SERVICE_ALL_ACCESS, &svc), 0u);
        // SERVICE_NO_CHANGE and the null arguments keep the other settings, so the start type is
        // all that differs afterwards.
        ASSERT_EQ(plat::ChangeServiceConfig(svc, plat::SERVICE_NO_CHANGE, startType,
                                            plat::SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr),
                  0u);
        plat::CloseServiceHandle(svc);
        plat::CloseServiceHandle(scm);
    }

    zrNode* node_ = nullptr;
    std::wstring folder_, program_;
};

}  // namespace

TEST_F(NodeService, ANewServiceHasTheNodeHalfsSettings) {
    ASSERT_EQ(node_->RegisterService(), 0);
    auto s = serviceEntry(L"N1");
    EXPECT_EQ(s["binary_path"], plat::toUtf8(program_));
    EXPECT_EQ(s["start_type"], "3");
    EXPECT_EQ(s["error_control"], "0");
    EXPECT_EQ(s["account"], "LocalSystem");
    EXPECT_EQ(s["description"], plat::toUtf8(FormatResourceMessage(0x40020006)));
    // The text is pinned as well, since the check above would also pass if both sides looked up
    // the same wrong message.
    EXPECT_EQ(s["description"], "Brennick Product Installer Service.");
    // RegisterService passes null for the dependencies, which leaves no such value in the entry,
    // not an empty one.
    EXPECT_EQ(s.count("dependencies"), 0u);
    EXPECT_EQ(node_->UnRegisterService(), 0);
    EXPECT_TRUE(serviceEntry(L"N1").empty());
}

TEST_F(NodeService, AStoppedServiceGetsOnlyItsProgramPathAndARunningOneIsLeftAlone) {
    create(L"daRuzozuvod", L"C:\\Old\\daRuzozuvod.exe", plat::SERVICE_AUTO_START, L".\\installer");
    ASSERT_EQ(node_->RegisterService(), 0);
    auto s = serviceEntry(L"N1");
    EXPECT_EQ(s["binary_path"], plat::toUtf8(program_));
    EXPECT_EQ(s["start_type"], "2");
    EXPECT_EQ(s["error_control"], "1");
    EXPECT_EQ(s["account"], ".\\installer");

    // Still running from an earlier run: refused, unchanged.
    const std::wstring path = testsvc::placeOn(sim_.node(L"N1"));
    plat::SC_HANDLE scm = nullptr, svc = nullptr;
    ASSERT_EQ(plat::OpenSCManager(L"N1", nullptr, plat::SC_MANAGER_ALL_ACCESS, &scm), 0u);
    ASSERT_EQ(plat::OpenService(scm, L"daRuzozuvod", plat::SERVICE_ALL_ACCESS, &svc), 0u);
    // RegisterService has just written program_ as the path; it is pointed at the placed program
    // so that the service can be started.
    ASSERT_EQ(plat::ChangeServiceConfig(svc, plat::SERVICE_NO_CHANGE, plat::SERVICE_NO_CHANGE,
                                        plat::SERVICE_NO_CHANGE, path.c_str(), nullptr, nullptr,
                                        nullptr, nullptr, nullptr),
              0u);
    ASSERT_EQ(plat::StartService(svc), 0u);
    plat::CloseServiceHandle(svc);
    plat::CloseServiceHandle(scm);
    EXPECT_EQ(node_->RegisterService(), int(zrNode::kAlreadyRunning));
    // The state is checked before the path is overwritten, so the refusal leaves the path set
    // above.
    EXPECT_EQ(serviceEntry(L"N1")["binary_path"], plat::toUtf8(path));
}

TEST_F(NodeService, WithoutAUsableInstallerServiceNothingIsRegistered) {
    // Installed but disabled is enough for the refusal, which comes before the node's own service
    // is looked up.
    setStartType(L"msiserver", plat::SERVICE_DISABLED);
    EXPECT_EQ(node_->RegisterService(), int(zrNode::kNoInstallerService));
    EXPECT_TRUE(serviceEntry(L"N1").empty());
    // An unreachable node.
    sim_.node(L"N1").offline();
    // The error of ConnectToSCM is passed on unchanged.
    EXPECT_EQ(node_->RegisterService(), 1722);
}

TEST_F(NodeService, StartingWithoutARegisteredServiceOrOnAnotherNodeLocally) {
    EXPECT_EQ(node_->StartSlaveProcess(1), int(zrNode::kServiceMissing));
    // A run of the program here is for the local computer only; the channel is opened first.
    fs::create_directories(hostPath(L"N1", folder_));
    // PerformOperation tests for the local computer only after Connect and Listen have succeeded;
    // without the folder made above, a channel error could come back in place of 87.
    EXPECT_EQ(node_->PerformOperation(1, 0), 87);
}
