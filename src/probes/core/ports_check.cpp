/*
 * Tests from this computer whether the ports listed in a node's check option are unused there, by
 * trying to connect to each. GetCheckSummary leaves the work to ArePortsAvailable, which starts
 * the sockets, resolves the node and finds its option, then runs testPort for each sub-option and
 * writes the result into it. The main option gets the overall verdict last. The sockets have to be
 * started before the name is resolved or a port is tried.
 */
#include "probes/core/ports_check.h"

#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "repository/check_option.h"
#include "repository/repository.h"

namespace probes {

namespace {

enum : std::uint32_t {
    kMsgPortsTaken = 0xC00A0053,
    kMsgInternalError = 0xC00A004A,
};

// How long a connection attempt to the node may take (simulated time).
constexpr std::uint32_t kConnectTimeoutMs = 5000;

// Closes the sockets start of one run on every path.
struct SocketsRun {
    ~SocketsRun() { (void)plat::socketsCleanup(); }
};

}  // namespace

bool CPortsCheck::InitSock() {
    std::uint16_t granted = 0;
    if (plat::socketsStartup(plat::kSocketsVersion, &granted) != 0) {
        MIREL_LOG(kDbgError, L"Could not find the appropriate winsock DLL\n");
        return false;
    }
    // The start itself succeeded, so it is undone here: the caller sets up its own cleanup only
    // after a true return.
    if (granted != plat::kSocketsVersion) {
        (void)plat::socketsCleanup();
        MIREL_LOG(kDbgError, L"Could not find the appropriate winsock DLL\n");
        return false;
    }
    return true;
}

CPortsCheck::Port CPortsCheck::testPort(std::uint16_t port, const plat::HostEntry& host) {
    TRACE_SCOPE(L"CPortsCheck::IsPortAvailable\n");
    if (host.addresses.empty()) {
        MIREL_LOG(kDbgError, L"Failed to create Socket\n");
        return Port::Taken;
    }
    // Only the host's first address is tried. A connection that succeeds means something listens
    // on the port, so it is taken; a refusal means the node answered and nothing listens. Other
    // errors, such as a timeout, prove neither.
    const std::uint32_t rc =
        plat::tcpConnect(host.family, host.addresses.front(), port, kConnectTimeoutMs);
    switch (rc) {
        case 0:
            return Port::Taken;
        case plat::kWsaConnRefused:
            MIREL_LOG(kDbgInfo, L"Failed to connect Socket\n");
            MIREL_LOG(kDbgInfo, L"Closed Socket\n");
            return Port::Free;
        case plat::kWsaAfNotSupported:
        case plat::kWsaNoBuffers:
            MIREL_LOG(kDbgError, L"Failed to create Socket\n");
            return Port::Taken;
        default:
            MIREL_LOG(kDbgError, L"The node did not answer on port %d (%u)\n", int(port), rc);
            return Port::Untested;
    }
}

bool CPortsCheck::ArePortsAvailable() {
    TRACE_SCOPE(L"CPortsCheck::ArePortsAvailable\n");
    if (!InitSock()) {
        setSummary(internalError(L"The sockets of this computer could not be started."));
        return false;
    }
    // Created only after InitSock returned true, so that each cleanup matches one successful
    // start, on the early returns below too.
    SocketsRun run;
    plat::HostEntry host;
    if (plat::resolveHost(lastNode(), host) != 0) {
        setSummary(internalError(L"The node's address could not be found."));
        return false;
    }
    // The node's own option; a node without results is tested against the definitions.
    DbKey* option = nullptr;
    // The name becomes part of a key path, where a backslash would lead to a deeper key than the
    // host's own.
    if (MirelDb && !lastNode().empty() && lastNode().find(L'\\') == std::wstring::npos) {
        const DbKey* results = MirelDb->getKey(L"Results\\Hosts\\" + lastNode());
        option = MirelDb->getCheckOption(checkId(), results);
    }
    if (!option) {
        setSummary(internalError(L"The node has no option of the ports check."));
        return false;
    }

    const std::wstring taken = FormatResourceMessage(kMsgPortsTaken);
    const std::wstring unknown = FormatResourceMessage(kMsgInternalError);
    int overall = kStatusPassed;
    std::wstring untested;  // the ports that could not be tested
    for (DbKey* sub : asCheckOption(option).getSubOptions(2)) {
        // Example for the mask below: 65616 is 0x10050, whose lower 16 bits are 0x50, so port 80
        // is tested.
        int value = 0;
        (void)sub->getIntProperty(L"Value", value);
        // Only the lower 16 bits make a port.
        const auto port = std::uint16_t(std::uint32_t(value) & 0xFFFF);
        const Port state = testPort(port, host);
        auto subOpt = asCheckOption(sub);
        // An untested port fails like a taken one; only its text differs. Once overall is failed,
        // a later free port does not restore it.
        const int status = state == Port::Free ? kStatusPassed : kStatusFailed;
        if (status == kStatusFailed) overall = kStatusFailed;
        if (state == Port::Untested)
            untested += (untested.empty() ? L"" : L", ") + std::to_wstring(port);
        (void)subOpt.setStatus(status);
        (void)subOpt.setErrorMsg(reportText(subOpt.getDisplayTitle(), status,
                                            state == Port::Untested ? unknown : taken));
    }
    // One untested port is enough to give the main option the unknown text, even if other ports
    // were found taken.
    auto opt = asCheckOption(option);
    (void)opt.setErrorMsg(
        reportText(opt.getDisplayTitle(), overall, untested.empty() ? taken : unknown));
    (void)opt.setStatus(overall);
    // Taken ports are reported through the option texts alone; the summary is set here only for
    // ports without an answer.
    if (!untested.empty())
        setSummary(internalError(L"The node did not answer whether these ports are free: " +
                                 untested + L"."));
    return overall == kStatusPassed;
}

CheckResult CPortsCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                         const wchar_t*) {
    TRACE_SCOPE(L"CPortsCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    if (!ArePortsAvailable()) {
        MIREL_LOG(kDbgInfo, L"Some or all ports are unavailable\n");
        return kCheckFail;
    }
    MIREL_LOG(kDbgInfo, L"All ports are available\n");
    setStatusText(status, capacity, kCheckPassedText);
    return kCheckOk;
}

}  // namespace probes
