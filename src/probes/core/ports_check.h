// CheckID 18: the TCP ports the suite will listen on are free on the node. Each selected
// sub-option of the node's option names one port. The analysis has a port test of its own under
// the same class name; this one lives in the plug-ins' namespace so the two never meet.
#pragma once

#include <cstdint>

#include "platform/sockets.h"
#include "probes/common/check.h"

namespace probes {

class CPortsCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }

    // How one port stands on the node.
    enum class Port { Free, Taken, Untested };
    // Only a refused connection means a free port; an accepted one, or no socket, a taken one; a
    // node that does not answer leaves it untested.
    static Port testPort(std::uint16_t port, const plat::HostEntry& host);

private:
    bool ArePortsAvailable();
    static bool InitSock();
};

}  // namespace probes
