// Restart and shutdown of simulated nodes. A request is recorded on the target node
// (state/power.conf, format in docs/sim.md) and never reaches the host. With the node switch
// reboot_offline_ms a restart takes the node offline for that many simulated milliseconds (or
// until the requesting process ends, whichever comes first), then brings it back with a new last
// start (LastBootUpTime of its facts), and a shutdown takes it offline until it is set online
// again.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

enum : std::uint32_t {
    EWX_LOGOFF = 0,
    EWX_SHUTDOWN = 1,
    EWX_REBOOT = 2,
    EWX_FORCE = 4,
    EWX_POWEROFF = 8,
    EWX_FORCEIFHUNG = 0x10,
};

enum : std::uint32_t { kErrPrivilegeNotHeld = 1314 };

// Logs off, shuts down or restarts the node this process runs as. 0; 1314 unless
// SeShutdownPrivilege is enabled in this process (a log-off needs none).
[[nodiscard]] std::uint32_t ExitWindowsEx(std::uint32_t flags, std::uint32_t reason);

// Shuts down or restarts a node: machine null or "" is this node (SeShutdownPrivilege enabled in
// this process, else 1314); another node ("\\NAME", "NAME", its full name or address) needs
// SeRemoteShutdownPrivilege enabled (else 5), and answers 53 when unknown or offline and 5 when it
// refuses the current user or, with the node switch shutdown_refused, every remote request.
// timeoutSeconds is recorded; nothing waits for it.
[[nodiscard]] std::uint32_t InitiateSystemShutdown(const wchar_t* machine, const wchar_t* message,
                                                   std::uint32_t timeoutSeconds,
                                                   bool forceAppsClosed, bool rebootAfterShutdown);

}  // namespace plat
