/*
 * Checks start-up, host look-up and TCP connection against a small simulated domain that the
 * fixture builds anew for each test. Look-up feeds connection: the tests turn a node name into an
 * address with resolveHost and pass it to tcpConnect. Where something must really listen, a
 * TcpListener on the node's loopback address supplies a port the kernel picked.
 */
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/sim/builder.h"
#include "platform/sim/node.h"
#include "platform/sockets_testing.h"
#include "platform/text.h"

using namespace plat;

namespace {

// CORP with MASTER (this process), NODE1 at 127.0.1.2, NODE2 offline, and LAB1 in a workgroup.
class SocketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"NODE1");
        sim.node(L"NODE2").offline();
        sim.node(L"LAB1").workgroup();
        sim.node(L"BARE").address(L"");
    }

    // Uses EXPECT_EQ because gtest's fatal assertions need a void function; a failed look-up is
    // reported and yields 0.0.0.0.
    static Ipv4Address resolved(const wchar_t* name) {
        HostEntry host;
        EXPECT_EQ(resolveHost(name, host), 0u) << toUtf8(name);
        return host.addresses.empty() ? Ipv4Address{} : host.addresses[0];
    }

    SimDomainBuilder sim;
};

}  // namespace

TEST_F(SocketsTest, StartupGrantsTwoTwoUnlessTheNodeRefuses) {
    std::uint16_t granted = 0;
    ASSERT_EQ(socketsStartup(0x0202, &granted), 0u);
    EXPECT_EQ(granted, 0x0202);
    ASSERT_EQ(socketsStartup(0x0101, &granted), 0u);
    EXPECT_EQ(granted, 0x0101);
    ASSERT_EQ(socketsStartup(0x0303, &granted), 0u);
    EXPECT_EQ(granted, 0x0202);
    // Version 2.2 is below 3.0 although its word is larger.
    ASSERT_EQ(socketsStartup(0x0003, &granted), 0u);
    // Compared as plain words, 0x0003 (3) would pass as lower than 0x0202 (514) and be granted
    // unchanged; the low byte, the major version, has to be compared first.
    EXPECT_EQ(granted, 0x0202);
    // One release for each of the four successful starts above; the fifth finds none left.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(socketsCleanup(), 0u);
    EXPECT_EQ(socketsCleanup(), kWsaNotInitialised);

    sim.node(L"MASTER").fault("sockets_startup");
    // Cleared because it still holds 0x0202: staying 0 shows that a refused start grants no
    // version.
    granted = 0;
    EXPECT_EQ(socketsStartup(0x0202, &granted), kWsaSysNotReady);
    EXPECT_EQ(granted, 0);
    sim.node(L"MASTER").fault("sockets_startup", "10067");
    EXPECT_EQ(socketsStartup(0x0202, &granted), 10067u);
    // Neither refused start counted, so there is nothing to release.
    EXPECT_EQ(socketsCleanup(), kWsaNotInitialised);
}

TEST_F(SocketsTest, HostLookUp) {
    struct Case {
        const wchar_t* name;
        std::uint32_t rc;
        const wchar_t* address;
        const wchar_t* fullName;
    } cases[] = {
        {L"NODE1", 0, L"127.0.1.2", L"NODE1.corp.example.test"},
        {L"node1.CORP.example.test", 0, L"127.0.1.2", L"NODE1.corp.example.test"},
        {L"127.0.1.2", 0, L"127.0.1.2", L"NODE1.corp.example.test"},
        {L"localhost", 0, L"127.0.1.1", L"MASTER.corp.example.test"},
        {L"NODE2", 0, L"127.0.1.3", L"NODE2.corp.example.test"},  // offline: still known
        {L"LAB1", 0, L"127.0.1.4", L"LAB1"},
        {L"NODE9", kWsaHostNotFound, nullptr, nullptr},
        {L"node1.other.test", kWsaHostNotFound, nullptr, nullptr},
        {L"127.0.1.99", kWsaHostNotFound, nullptr, nullptr},
        {L"", kWsaHostNotFound, nullptr, nullptr},
        {L"BARE", kWsaNoData, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.name));
        HostEntry host;
        ASSERT_EQ(resolveHost(c.name, host), c.rc);
        // Failing rows hold null texts, which must not reach the comparisons below.
        if (c.rc != 0) continue;
        EXPECT_EQ(host.family, kAfInet);
        EXPECT_EQ(host.length, 4);
        ASSERT_EQ(host.addresses.size(), 1u);
        EXPECT_EQ(addressText(host.addresses[0]), c.address);
        EXPECT_EQ(host.name, c.fullName);
    }
}

TEST_F(SocketsTest, ConnectReachesOnlyWhatListensOnTheNode) {
    const Ipv4Address node1 = resolved(L"NODE1");
    plat_testing::TcpListener listener("127.0.1.2");
    ASSERT_NE(listener.port(), 0);
    EXPECT_EQ(tcpConnect(kAfInet, node1, listener.port(), 5000), 0u);
    // The same port on another node's address is not in use.
    EXPECT_EQ(tcpConnect(kAfInet, resolved(L"MASTER"), listener.port(), 5000), kWsaConnRefused);
    listener.close();
    // The listener keeps its port number after close, so this tries the same port again.
    EXPECT_EQ(tcpConnect(kAfInet, node1, listener.port(), 5000), kWsaConnRefused);

    plat_testing::TcpListener onOffline("127.0.1.3");
    ASSERT_NE(onOffline.port(), 0);
    EXPECT_EQ(tcpConnect(kAfInet, resolved(L"NODE2"), onOffline.port(), 5000), kWsaHostUnreachable);
    // No node has the address: nothing is tried.
    plat_testing::TcpListener stray("127.0.0.1");
    // This listener is real, so an attempted connection would succeed; only the check against the
    // nodes' addresses gives 10065.
    ASSERT_NE(stray.port(), 0);
    EXPECT_EQ(tcpConnect(kAfInet, Ipv4Address{127, 0, 0, 1}, stray.port(), 5000),
              kWsaHostUnreachable);
    EXPECT_EQ(tcpConnect(23, node1, 80, 5000), kWsaAfNotSupported);
}

TEST_F(SocketsTest, PortsTheNodeDeclaresAreTaken) {
    // No listener is opened in this test: the declared list alone makes a port answer, up to the
    // highest, 65535.
    sim.node(L"NODE1").listeningPorts({7420, 65535});
    sim.node(L"NODE2").listeningPorts({7420});
    const Ipv4Address node1 = resolved(L"NODE1");
    EXPECT_EQ(tcpConnect(kAfInet, node1, 7420, 5000), 0u);
    EXPECT_EQ(tcpConnect(kAfInet, node1, 65535, 5000), 0u);
    EXPECT_EQ(tcpConnect(kAfInet, node1, 7421, 5000), kWsaConnRefused);
    EXPECT_EQ(tcpConnect(kAfInet, resolved(L"MASTER"), 7420, 5000), kWsaConnRefused);
    // An offline node answers nothing, whatever it declares.
    EXPECT_EQ(tcpConnect(kAfInet, resolved(L"NODE2"), 7420, 5000), kWsaHostUnreachable);
    std::string error;
    // Cut to 16 bits, 70000 would become port 4464; the parser must reject it and name the key.
    EXPECT_FALSE(parseNodeConf("listening_ports = 70000\n", L"X", &error));
    EXPECT_NE(error.find("listening_ports"), std::string::npos);
}

TEST_F(SocketsTest, ConnectGivesUpOnTheClock) {
    // A listener that accepts nothing, with its queue full: further attempts get no answer.
    plat_testing::TcpListener full("127.0.1.2", 0);
    ASSERT_NE(full.port(), 0);
    const Ipv4Address node1 = resolved(L"NODE1");
    std::uint32_t rc = 0;
    // How many connections a backlog of 0 still queues is up to the kernel, so this connects until
    // the first failure. If all eight succeed, rc stays 0 and the check below fails.
    for (int i = 0; i < 8 && rc == 0; ++i) rc = tcpConnect(kAfInet, node1, full.port(), 5000);
    EXPECT_EQ(rc, kWsaTimedOut);
}
