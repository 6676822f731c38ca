// Discovery: gathers the facts of a node (a computer of the domain) into the repository's
// Discovery sub-tree (layout in repository/discovery_layout.h) through a node object, and answers
// the name questions the computer-selection page asks (local computer, domains, computers of a
// domain, domain validity).
//
// Discover is serialised process-wide: discoveries from the GUI and the validation threads run
// one after the other. A discovery builds the node's facts in a key of its own and swaps it into
// the tree under the tree lock, so a DiscoveryInfo reading on another thread sees either the old
// facts or the new ones, never a half-built key. The object has no data; make one where needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/netresource.h"
#include "repository/repository.h"

class DbKey;
class DiscoveryInfo;
class NCIMNode;

// Result codes of discovery (message ids of the message table).
inline constexpr std::uint32_t kDiscCannotConnect = 0xC008000E;
inline constexpr std::uint32_t kDiscNotAdmin = 0xC0080010;
inline constexpr std::uint32_t kDiscFailed = 0xC0080011;
inline constexpr std::uint32_t kDiscInvalidDomain = 0xC0080012;
inline constexpr std::uint32_t kDiscWmiDown = 0xC0080017;

// Results of DiscoverInstalledComponents when the task list cannot be used.
inline constexpr int kDiscTaskListUnreadable = 3;
inline constexpr int kDiscTaskListNoComponents = 4;

// Phases of Discover.
enum : int { kPhaseAll = 0, kPhaseRegistry = 1, kPhaseWmi = 2 };

// Operating-system type codes of a node (1 to 22; 23 for a version the system does not know).
inline constexpr int kOSTypeUnknown = 23;

// The facts the classification reads: version, suite bits and the product type, which holds
// either the management facts' product type (1 workstation, 2 controller, 3 server) or, when the
// facts could not be read, the server-type bits of the network server information.
struct OSClassInput {
    int major = 0;
    int minor = 0;
    int suiteMask = 0;
    int productType = 0;
};
// The type code of node discovery and the log text of that classification (empty for 23).
int ClassifyNodeOS(const OSClassInput& os, const wchar_t** logText = nullptr);
// The type code of the local system's version record (product type 1, 2 or 3); code stands when
// no rule applies.
int ClassifyLocalOS(const OSClassInput& os, int code);

class Discovery : public DiscoveryRepositoryOps {
public:
    // Discovers a node into Discovery\<domain key>\<node> and binds info to that key. The domain
    // key is the domain's name in a configuration check (install mode 9) with a domain, WORKGROUP
    // otherwise; an empty node is the local computer. phases: kPhaseAll, kPhaseRegistry,
    // kPhaseWmi (any other value reads no facts). A node already discovered is answered from the
    // repository unless refresh is set. 0 or one of the kDisc* codes (those stored on the node
    // key with their text as DiscoveryErrorID and DiscoveryErrorMsg).
    [[nodiscard]] int Discover(std::wstring domain, std::wstring node, DiscoveryInfo* info,
                               int phases, bool refresh);

    // --- installed software ---
    // Components of the task list discovery.xml (program folder) found on the node: 0,
    // kDiscFailed, kDiscTaskListUnreadable or kDiscTaskListNoComponents.
    [[nodiscard]] int DiscoverInstalledComponents(NCIMNode& node, DbKey* nodeKey);
    // The node's SOFTWARE\Calvory tree (32-bit, native and, locally on 64 bits, 64-bit views)
    // merged into Software\Calvory: 0, or kDiscFailed when a view is there but could not be read
    // whole (NCIMNode::ReadRegistryTree).
    [[nodiscard]] int DiscoverInstalledSolutions(NCIMNode& node, DbKey* nodeKey);
    // The node's uninstall entries (native, 32-bit and 64-bit views) merged into Uninstall: 0 or
    // kDiscFailed, as for the solutions.
    [[nodiscard]] int DiscoverUninstallKey(NCIMNode& node, DbKey* nodeKey);

    // --- node facts ---
    // OS and processor facts into OS: 0, kDiscFailed (management API exception) or kDiscWmiDown.
    [[nodiscard]] int GetOSInfo(NCIMNode& node, DbKey* nodeKey);
    // The cluster's hosts and name into ClusterDetails; nothing without the cluster software.
    [[nodiscard]] int GetClusterInfo(NCIMNode& node, DbKey* nodeKey);
    // Pending run-once entries into RunEntries (rebuilt).
    [[nodiscard]] int DiscoverRunOnceEntries(NCIMNode& node, DbKey* nodeKey);
    // Services with a display name into Services (rebuilt).
    [[nodiscard]] int DiscoverServices(NCIMNode& node, DbKey* nodeKey);
    // System environment variables into Envs (rebuilt).
    [[nodiscard]] int DiscoverEnvironment(NCIMNode& node, DbKey* nodeKey);
    // Runs devsurvey.exe of the program folder and sets MachineType on key from devsurvey.xml:
    // 1 when a system-name line names a Tessaline server, else 0.
    [[nodiscard]] int DoNorvikTessalineDiscovery(DbKey* key);
    // DiscoveryErrorID = id and DiscoveryErrorMsg = its text with the key's name as insert.
    static int SetDiscoveryError(DbKey* nodeKey, std::uint32_t id);
    static int Disconnect(NCIMNode& node);

    // --- names and domains ---
    // The local computer's short name in upper case.
    std::wstring GetLocalNodeName();
    std::wstring GetLocalDomainName();
    // Domains known to this computer (the local one when none), each with its Discovery key.
    [[nodiscard]] int GetDomainNames(std::vector<std::wstring>& names);
    // Computers of a domain: its directory, else the server enumeration, else the network
    // enumeration (appending). Always 0; an empty domain leaves the list alone.
    [[nodiscard]] int GetNodeNames(const std::wstring& domain, std::vector<std::wstring>& names);
    // Appends the servers of a domain or workgroup: the enumeration's result (0, 234, or an error,
    // when nothing is appended).
    [[nodiscard]] std::uint32_t GetServers(const std::wstring& domain, std::uint32_t typeMask,
                                           std::vector<std::wstring>& names);
    // Appends the computers below a network container, recursing into domains and networks,
    // without the leading "\\". Always 0.
    [[nodiscard]] int EnumLocalNetwork(const plat::NetResource* container,
                                       std::vector<std::wstring>& names);
    // Whether the domain has a controller; a success is remembered as ValidDomainProp = 1.
    bool IsValidDomain(const std::wstring& domain);
    // A domain with a Discovery key counts as valid; otherwise it needs a directory controller
    // with a DNS domain and forest name.
    bool IsValidDomainEx(const std::wstring& domain, const std::wstring& computer);
    // The type code of the local system; code stands for a version no rule knows. The local
    // version always reads (the platform answers with its defaults when the node has no facts),
    // so the code for an unreadable version is never given. Always 0.
    [[nodiscard]] int GetLocalOSType(int& code);
    // Device ids of the node's local fixed disks: 0, kDiscCannotConnect, kDiscNotAdmin or
    // kDiscWmiDown.
    [[nodiscard]] int GetDriveLetters(const std::wstring& node, std::vector<std::wstring>& drives);
};
