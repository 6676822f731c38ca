/*
 * Gives the simulated network a small socket layer: startup counting, host lookup and a TCP
 * connection test. resolveHost turns a node name into an IPv4 address, and tcpConnect turns such
 * an address back into a node before trying it. The test reports only a result code and hands no
 * open socket to the caller. The startup count is the one piece of shared state, and neither
 * lookup nor connection consults it.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/text.h"
#include "platform/wait_limit.h"

namespace plat {

namespace {

// Successful startups not yet matched by a cleanup; it does not fall below zero.
std::atomic<int> startups{0};

// The node's address text as an IPv4 address; false when it is none.
bool parseAddress(const std::wstring& text, Ipv4Address& out) {
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, toUtf8(text).c_str(), &a) != 1) return false;
    static_assert(sizeof a.s_addr == 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
    for (int i = 0; i < 4; ++i) out[i] = bytes[i];
    return true;
}

std::uint32_t connectError(int err) {
    switch (err) {
        case ECONNREFUSED:
            return kWsaConnRefused;
        case ETIMEDOUT:
            return kWsaTimedOut;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EADDRNOTAVAIL:
            return kWsaHostUnreachable;
        default:
            return kWsaConnRefused;
    }
}

// Closes the socket whatever happens to the connection.
struct SocketGuard {
    int fd;
    ~SocketGuard() {
        // A failed socket call leaves -1 here, which is no descriptor to close.
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::uint32_t socketsStartup(std::uint16_t versionRequested, std::uint16_t* versionGranted) {
    if (haveSim()) {
        if (auto self = currentNodeInfo()) {
            // A configured fault returns before the version is written or the startup counted, so
            // it needs no matching cleanup.
            const std::string fault = self->fault("sockets_startup");
            if (confSwitchOn(fault)) {
                auto code = parseConfNumber32(fault);
                // A number above 1 is itself the error returned; 1 or text that is no number gives
                // kWsaSysNotReady.
                return code && *code > 1 ? *code : std::uint32_t(kWsaSysNotReady);
            }
        }
    }
    // Versions compare major (low byte) first, then minor (high byte).
    auto order = [](std::uint16_t v) { return ((v & 0xFF) << 8) | (v >> 8); };
    // Grants the lower of the two versions. The swap is needed because 0x0102 (2.1) is numerically
    // below 0x0201 (1.2) but is the later version.
    if (versionGranted)
        *versionGranted =
            order(versionRequested) < order(kSocketsVersion) ? versionRequested : kSocketsVersion;
    startups.fetch_add(1);
    return 0;
}

std::uint32_t socketsCleanup() {
    // A failed exchange reloads n, so the loop tests for zero again; a plain decrement could take
    // the count below zero when two cleanups race.
    int n = startups.load();
    while (n > 0)
        if (startups.compare_exchange_weak(n, n - 1)) return 0;
    return kWsaNotInitialised;
}

std::uint32_t resolveHost(std::wstring_view name, HostEntry& out) {
    if (!haveSim()) return kWsaHostNotFound;
    const std::wstring node = resolveNodeName(name);
    if (node.empty()) return kWsaHostNotFound;
    auto info = nodeInfo(node);
    if (!info) return kWsaHostNotFound;
    Ipv4Address address{};
    // A known node without a usable IPv4 address is kWsaNoData, unlike an unknown name. The
    // caller's entry is still untouched at this point.
    if (!parseAddress(info->address, address)) return kWsaNoData;
    out = HostEntry{};
    out.name = info->dnsDomain.empty() ? info->name : info->name + L"." + info->dnsDomain;
    out.addresses.push_back(address);
    return 0;
}

std::uint32_t tcpConnect(std::uint16_t family, const Ipv4Address& address, std::uint16_t port,
                         std::uint32_t timeoutMs) {
    if (family != kAfInet) return kWsaAfNotSupported;
    // Only the nodes' own addresses are reached, and an offline node answers nothing.
    if (!haveSim()) return kWsaHostUnreachable;
    const std::wstring node = resolveNodeName(addressText(address));
    if (node.empty() || !isNodeOnline(node)) return kWsaHostUnreachable;
    // A port the node declares in use is taken as a listener there would take it.
    if (auto info = nodeInfo(node))
        for (std::uint16_t p : info->listeningPorts)
            if (p == port) return 0;

    // Non-blocking, so that connect returns at once and the poll below can apply the time-out.
    SocketGuard s{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return kWsaNoBuffers;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The address bytes are already in network order and are copied as they are; only the port
    // needs htons.
    std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(&to.sin_addr.s_addr);
    for (int i = 0; i < 4; ++i) dst[i] = address[i];

    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    if (errno != EINPROGRESS) return connectError(errno);

    // Waits on the platform clock: the time-out is simulated time, with the clock's real floor.
    const WaitLimit limit(timeoutMs);
    for (;;) {
        // Taken afresh on each pass, so a wait interrupted by a signal resumes with the time left
        // and not the full time-out.
        const std::uint32_t left = limit.realLeftMs();
        if (left == 0) return kWsaTimedOut;
        pollfd p{s.fd, POLLOUT, 0};
        // Capped because poll takes an int, and a value that turned negative would wait forever.
        int r = ::poll(&p, 1, int(std::min<std::uint32_t>(left, INT_MAX)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return connectError(errno);
        if (r == 0) return kWsaTimedOut;
        int err = 0;
        socklen_t len = sizeof err;
        // A socket becomes writable when the connection fails as well, so SO_ERROR decides the
        // outcome.
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return connectError(errno);
        return err == 0 ? 0 : connectError(err);
    }
}

std::wstring addressText(const Ipv4Address& address) {
    return std::to_wstring(address[0]) + L"." + std::to_wstring(address[1]) + L"." +
           std::to_wstring(address[2]) + L"." + std::to_wstring(address[3]);
}

}  // namespace plat
