// Sockets of the simulated network: the start-up of the sockets library, the host look-up of a
// node and a TCP connection to a node's address. A node's address is its own loopback address
// (127.0.1.N in node.conf), so a connection really reaches whatever a test listens on there;
// nothing leaves the host, and an address no node has is not reached. The fault switch and the
// results are described in docs/sim.md ("Sockets").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Results of the sockets calls (the system's numbers).
enum : std::uint32_t {
    kWsaAfNotSupported = 10047,  // an address family other than IPv4
    kWsaNoBuffers = 10055,       // no socket could be made
    kWsaTimedOut = 10060,
    kWsaConnRefused = 10061,
    kWsaHostUnreachable = 10065,
    kWsaSysNotReady = 10091,     // the sockets library cannot start
    kWsaNotInitialised = 10093,  // a clean-up without a start
    kWsaHostNotFound = 11001,
    kWsaNoData = 11004,  // the name is known but has no address
};

inline constexpr std::uint16_t kAfInet = 2;
// The sockets version the layer offers: 2.2, minor version in the high byte.
inline constexpr std::uint16_t kSocketsVersion = 0x0202;

using Ipv4Address = std::array<std::uint8_t, 4>;  // network byte order

// A host entry as the name look-up gives it.
struct HostEntry {
    std::wstring name;  // the node's full DNS name (the computer name alone in a workgroup)
    std::uint16_t family = kAfInet;
    std::uint16_t length = 4;  // bytes of each address
    std::vector<Ipv4Address> addresses;
};

// Starts the sockets library for this process: 0 with the version granted (the one asked for, at
// most 2.2), or the fault of the calling node (fault.sockets_startup). Every successful start
// counts; socketsCleanup releases one.
[[nodiscard]] std::uint32_t socketsStartup(std::uint16_t versionRequested,
                                           std::uint16_t* versionGranted);
// Not [[nodiscard]]: a release fails only for a handle that is not open; no caller mends that.
std::uint32_t socketsCleanup();

// The address of a node named by its computer name, its full DNS name or its address
// ("localhost" and "." name the current node). An offline node still resolves, as a name service
// would answer for it. 11001 for a name no node answers to, 11004 for a node without an address.
[[nodiscard]] std::uint32_t resolveHost(std::wstring_view name, HostEntry& out);

// A TCP connection to port (host byte order) at an address, closed again at once: 0 connected
// (something listens on the node's address, or the node lists the port in listening_ports),
// 10061 refused (nothing listens), 10060 no answer within timeoutMs of simulated time, 10065 for
// an offline node or an address no node has, 10047 for a family other than IPv4.
[[nodiscard]] std::uint32_t tcpConnect(std::uint16_t family, const Ipv4Address& address,
                                       std::uint16_t port, std::uint32_t timeoutMs);

// "a.b.c.d".
std::wstring addressText(const Ipv4Address& address);

}  // namespace plat
