// The network resource enumeration of the simulated network (WNetOpenEnum, WNetEnumResource,
// WNetCloseEnum): the whole network, its domains and workgroups, and the running computers of
// each, as the network provider lists them. It reads the domain files and the nodes' facts
// directly, so it answers when the browser of the calling computer is switched to fail
// (fault.browser_error); its own switch is fault.network_enum of the calling computer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

enum : std::uint32_t {
    kErrNoNetwork = 1222,
    RESOURCE_CONNECTED = 1,
    RESOURCE_GLOBALNET = 2,
    RESOURCETYPE_ANY = 0,
    RESOURCETYPE_DISK = 1,
    RESOURCEUSAGE_CONNECTABLE = 1,
    RESOURCEUSAGE_CONTAINER = 2,
    RESOURCEDISPLAYTYPE_GENERIC = 0,
    RESOURCEDISPLAYTYPE_DOMAIN = 1,
    RESOURCEDISPLAYTYPE_SERVER = 2,
    RESOURCEDISPLAYTYPE_SHARE = 3,
    RESOURCEDISPLAYTYPE_NETWORK = 6,
};

// One network resource (NETRESOURCE).
struct NetResource {
    std::uint32_t scope = 0;
    std::uint32_t type = 0;
    std::uint32_t displayType = RESOURCEDISPLAYTYPE_GENERIC;
    std::uint32_t usage = 0;
    std::wstring localName;
    std::wstring remoteName;  // the network's name, a domain's name, or "\\COMPUTER"
    std::wstring comment;
    std::wstring provider;
};

// The name of the simulated network provider, the remote name of the whole network.
inline constexpr const wchar_t* kNetworkProviderName = L"Simulated Windows Network";

struct NetEnumObject;
using HNETENUM = NetEnumObject*;

// Opens an enumeration below a container: null for the top (the network), the network itself
// (display type network), a domain or workgroup by its name (any other display type; the
// computers of it), or "\\COMPUTER" (its shares: none, administrative shares are hidden).
// 0; 87 for a scope other than RESOURCE_GLOBALNET; 6118 for a domain or workgroup the network
// does not know or does not announce; 53 for an unknown or offline computer; the value of
// fault.network_enum of the calling computer when it is set. Close *out when done.
[[nodiscard]] std::uint32_t WNetOpenEnum(std::uint32_t scope, std::uint32_t type,
                                         std::uint32_t usage, const NetResource* container,
                                         HNETENUM* out);
// Appends the next entries to out: at most *count of them (0xFFFFFFFF: no limit) that fit in
// bufferSize bytes as the Windows call lays them out (a 32-byte record and each text with its
// terminator in UTF-16 units). *count receives the number appended. 0; 259 when none is left;
// 234 when not even the next entry fits (bufferSize then holds the size it needs); 6 for a bad
// handle; 87 for a count of 0.
[[nodiscard]] std::uint32_t WNetEnumResource(HNETENUM handle, std::uint32_t* count,
                                             std::vector<NetResource>& out,
                                             std::uint32_t* bufferSize);
// Not [[nodiscard]]: a release fails only for a handle that is not open; no caller mends that.
std::uint32_t WNetCloseEnum(HNETENUM handle);

}  // namespace plat
