// Facts of one simulated node, read from its node.conf (format in docs/sim.md). Every reader of
// node.conf goes through here; the result is cached per process and re-read when the file changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/conf.h"

namespace plat {

struct DriveInfo {
    wchar_t letter = 0;            // upper case
    std::wstring type = L"fixed";  // fixed, removable, cdrom, network, ram
    std::uint64_t size = 0;        // bytes
    std::uint64_t free = 0;        // bytes
    std::wstring label;
    std::wstring fileSystem = L"NTFS";
};

struct NodeInfo {
    std::wstring name;          // computer name as node.conf spells it (folder name when absent)
    std::filesystem::path dir;  // the node's folder
    bool online = true;
    std::wstring address;    // 127.0.1.N
    std::wstring domain;     // NetBIOS domain, or the workgroup name
    std::wstring dnsDomain;  // empty for a workgroup node
    bool workgroup = false;
    std::wstring role;                       // controller, server, workstation
    std::vector<std::wstring> refusedUsers;  // DOMAIN\user, or "*" for everyone
    // Session the user's programs run in: 0 the console, any other a remote-desktop logon.
    std::uint32_t session = 0;
    // Ports the node declares in use (listening_ports); a connection to one of them is accepted.
    std::vector<std::uint16_t> listeningPorts;

    std::wstring osName;     // e.g. "Windows Server 2003"
    std::wstring osEdition;  // e.g. "Enterprise Edition"
    std::uint32_t osMajor = 5, osMinor = 2, osBuild = 3790;
    std::uint32_t servicePack = 0, servicePackMinor = 0;
    std::uint32_t productType = 3;  // 1 workstation, 2 domain controller, 3 server
    std::uint32_t suiteMask = 0;
    std::uint32_t language = 1033;
    std::wstring windowsFolder = L"C:\\WINDOWS";  // Windows form
    bool x64 = false;
    std::uint32_t architecture = 0;  // processor architecture code: 0 x86, 6 ia64, 9 x64

    // Free memory in KB as the facts give it (decimal texts, from the [memory] section); absent
    // when node.conf does not give it, and then facts.conf may.
    std::optional<std::wstring> freePhysicalMemory, freeVirtualMemory;
    // When the node last started, in the facts' date form (yyyymmddHHMMSS.ffffff+000, UTC);
    // set when a restart brings the node back. Empty: node.conf does not say.
    std::wstring lastBoot;

    std::vector<DriveInfo> drives;
    // Fault switches: the key after "fault." and its value, in file order.
    std::vector<std::pair<std::string, std::string>> faults;

    const DriveInfo* drive(wchar_t letter) const;
    // The value of a fault switch ("registry_remote_down" or "fault.registry_remote_down"),
    // empty when not set.
    std::string fault(std::string_view key) const;
    // A switch that is set to anything but "0", "false", "off" or "no".
    bool faultOn(std::string_view key) const;
    // True when node.conf refuses that user (compared ignoring ASCII case).
    bool refuses(std::wstring_view user) const;
};

// The facts of a node (name compared ignoring ASCII case), or null for an unknown node or a
// node.conf that cannot be read. Throws SimError when there is no simulated domain.
std::shared_ptr<const NodeInfo> nodeInfo(std::wstring_view node);
// The same for a node folder already found (never consults MIREL_SIM_ROOT; null when unreadable).
std::shared_ptr<const NodeInfo> nodeInfoAt(const std::filesystem::path& nodeDir);
// Empty when a node folder's node.conf is there and read whole, or is not there; else why it
// could not be read, naming the file (nodeInfoAt then finds no node).
std::string nodeConfUnreadable(const std::filesystem::path& nodeDir);
// The facts of the node this process runs as (null when its node.conf is missing).
std::shared_ptr<const NodeInfo> currentNodeInfo();
// Parses node.conf text (exposed for the builder and tests); name is the folder's name.
std::shared_ptr<NodeInfo> parseNodeConf(std::string_view text, std::wstring_view name,
                                        std::string* error = nullptr);

// The node a server name names: its NetBIOS name, its full DNS name (the domain part must be the
// node's DNS domain), its address (127.0.1.N), or "localhost" / "." for the current node; a
// leading "\\" is ignored. Returns the node's folder name, or empty when no node answers to it.
std::wstring resolveNodeName(std::wstring_view server);
// The same node's folder, found once (a path's mapping needs the folder, not only the name).
std::optional<std::filesystem::path> resolveNodeDir(std::wstring_view server);

// The current user of the domain, "DOMAIN\user" from sim.conf (empty without a domain).
std::wstring simUser();
// The current user's settings from sim.conf (the defaults without a domain or a key).
struct SimUserFacts {
    std::wstring user;
    std::uint32_t locale = 1033;      // user_locale: the default locale (an LCID)
    std::uint16_t uiLanguage = 1033;  // ui_language: the user-interface language
    bool highContrast = false;        // high_contrast
    std::wstring tempFolder;          // user_temp: the user's temporary folder on a node
    int processBits = 64;             // process_bits: the word size of the domain's programs
};
SimUserFacts simUserFacts();

// Node queries the mapper and the registry share.
bool isNodeOnline(std::wstring_view node);  // false for an unknown node
bool userRefused(std::wstring_view node);   // the current user is refused by that node

// A file of a node's state folder (<node>/state/<name>, name a plain file name) read by
// readRegularFile's rule, why naming the file; Missing for an unknown node. The platform's own
// stand-in libraries read their state so, with no host path in what the platform exports.
[[nodiscard]] FileRead readNodeStateFile(std::wstring_view node, std::string_view name,
                                         std::string& bytes, std::string* why = nullptr);

// A countdown switch that takes a node away: with fault.<key> = n in the node's node.conf (at the
// top or in [faults]), the first n calls count it down in the file and give false; the next one
// erases the switch, sets online = 0 and gives true. False when the switch is not set.
bool takeOfflineCountdown(const std::filesystem::path& nodeDir, const std::string& key);

// Holds this process where a hold switch of the node asks it to (package_hold, registry_hold,
// operations_hold: docs/sim.md): writes <sim>/.package_hold/<node> with the entries and this
// process's pid, then waits until a test removes that mark or kills the process (a minute of real
// time at most, then it goes on).
void holdForTest(std::wstring_view node,
                 const std::vector<std::pair<std::string, std::string>>& entries);
// Counts a match of a hold switch that holds at its n-th match on the node, by whichever process
// (fault.<key>_count = n, default 1, lowered in node.conf at each match): true at the n-th, when
// the caller holds; none after it.
bool holdCountReached(const NodeInfo& info, std::string_view key);

// Makes the folders every node has: registry/, state/ and, on its C: drive, WINDOWS\Temp,
// WINDOWS\system32, ProgramData and Program Files. False when one cannot be made.
[[nodiscard]] bool makeNodeFolders(const std::filesystem::path& nodeDir);

// The folder of a node's drive where staged media lie: C:\Media\Installer.
std::filesystem::path stagedMediaDir(const std::filesystem::path& nodeDir);
// Puts media on the node, in place of what an earlier staging left there, so a program runs from
// it as from a media. media is either a staged installer folder (the build's media/) or a media
// root holding one as Installer\ (the build's media-root/: Installer\, license\, setup\). Without
// a drive the root is C:\Media (an installer folder becomes C:\Media\Installer); with one (a
// letter) it is that drive's root, made when the node has no such folder. Files are copied with
// their execute bits. False with why set when it cannot.
[[nodiscard]] bool stageMedia(const std::filesystem::path& nodeDir,
                              const std::filesystem::path& media, std::string* why,
                              wchar_t drive = 0);

// Parses a byte size: a plain number, or one with a KB, MB, GB or TB suffix (powers of 1024).
[[nodiscard]] bool parseByteSize(std::string_view text, std::uint64_t& out);

}  // namespace plat
