// Whether a TCP port is in use on a node.
#include <cstdint>

#include "analysis/analysis.h"
#include "foundation/logger.h"
#include "platform/sockets.h"

namespace {

// How long a connection attempt to a node may take.
constexpr std::uint32_t kConnectTimeoutMs = 5000;

}  // namespace

bool CAnalysis::InitSock() {
    TRACE_SCOPE(L"CAnalysis::InitSock");
    std::uint16_t granted = 0;
    if (plat::socketsStartup(plat::kSocketsVersion, &granted) != 0) {
        MIREL_LOG(kDbgError, L"Could not find the appropriate winsock DLL\n");
        return false;
    }
    if (granted != plat::kSocketsVersion) {
        plat::socketsCleanup();
        MIREL_LOG(kDbgError, L"Could not find the appropriate winsock DLL\n");
        return false;
    }
    // A successful start stays for the rest of the process.
    return true;
}

bool CAnalysis::IsPortInUseOnNode(const std::wstring& node, int port) {
    TRACE_SCOPE(L"CAnalysis::IsPortInUseOnNode");
    MIREL_LOG(kDbgInfo, L"Do port check for port %d is installed\n", port);
    if (!InitSock()) {
        MIREL_LOG(kDbgError, L"call to InitSock Failed\n");
        return false;
    }
    plat::HostEntry host;
    if (plat::resolveHost(node, host) != 0) {
        MIREL_LOG(kDbgError, L"call to gethostbyname() Failed\n");
        return false;
    }
    return !CPortsCheck::IsPortAvailable(port, host);
}

bool CPortsCheck::IsPortAvailable(int port, const plat::HostEntry& host) {
    TRACE_SCOPE(L"CPortsCheck::IsPortAvailable");
    MIREL_LOG(kDbgInfo, L"Check for port availability");
    // An entry without an address cannot be tested: it counts as in use, like a socket that
    // cannot be made.
    std::uint32_t rc = plat::kWsaAfNotSupported;
    if (!host.addresses.empty())
        rc = plat::tcpConnect(host.family, host.addresses.front(), std::uint16_t(port),
                              kConnectTimeoutMs);
    if (rc == plat::kWsaAfNotSupported || rc == plat::kWsaNoBuffers) {
        MIREL_LOG(kDbgError, L"Failed to create Socket\n");
        return false;
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Failed to connect Socket\n");
        MIREL_LOG(kDbgError, L"Closed Socket\n");
        return true;
    }
    return false;
}
