// The port test of the analysis: a port is in use on a node while something listens on the
// node's address.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "platform/sim/builder.h"
#include "platform/sockets.h"
#include "platform/sockets_testing.h"

namespace {

// CORP with MASTER (this process, 127.0.1.1), N1 (127.0.1.2) and N2 offline (127.0.1.3).
class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1");
        sim_.node(L"N2").offline();
    }

    plat::SimDomainBuilder sim_;
};

}  // namespace

TEST_F(PortTest, InUseOnlyWhileSomethingListensOnTheNode) {
    plat_testing::TcpListener listener("127.0.1.2");
    const int port = listener.port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(CAnalysis::IsPortInUseOnNode(L"N1", port));
    EXPECT_TRUE(CAnalysis::IsPortInUseOnNode(L"n1.corp.example.test", port));
    // Another node's port of the same number is free.
    EXPECT_FALSE(CAnalysis::IsPortInUseOnNode(L"MASTER", port));

    plat::HostEntry host;
    ASSERT_EQ(plat::resolveHost(L"N1", host), 0u);
    EXPECT_FALSE(CPortsCheck::IsPortAvailable(port, host));
    listener.close();
    EXPECT_TRUE(CPortsCheck::IsPortAvailable(port, host));
    EXPECT_FALSE(CAnalysis::IsPortInUseOnNode(L"N1", port));

    // An entry that cannot be tested counts as in use.
    plat::HostEntry noAddress = host;
    noAddress.addresses.clear();
    EXPECT_FALSE(CPortsCheck::IsPortAvailable(port, noAddress));
    plat::HostEntry otherFamily = host;
    otherFamily.family = 23;
    EXPECT_FALSE(CPortsCheck::IsPortAvailable(port, otherFamily));
}

TEST_F(PortTest, NothingIsFoundWhenTheTestCannotRun) {
    plat_testing::TcpListener onOffline("127.0.1.3");
    ASSERT_NE(onOffline.port(), 0);
    // An offline node answers nothing: its port reads as free.
    EXPECT_FALSE(CAnalysis::IsPortInUseOnNode(L"N2", onOffline.port()));

    plat_testing::TcpListener listener("127.0.1.2");
    ASSERT_NE(listener.port(), 0);
    EXPECT_FALSE(CAnalysis::IsPortInUseOnNode(L"N9", listener.port()));

    // Two starts in a row both succeed.
    EXPECT_TRUE(CAnalysis::InitSock());
    EXPECT_TRUE(CAnalysis::InitSock());
    sim_.node(L"MASTER").fault("sockets_startup");
    EXPECT_FALSE(CAnalysis::InitSock());
    EXPECT_FALSE(CAnalysis::IsPortInUseOnNode(L"N1", listener.port()));
    sim_.node(L"MASTER").clearFault("sockets_startup");
    EXPECT_TRUE(CAnalysis::IsPortInUseOnNode(L"N1", listener.port()));
}
