// Builds a simulated domain in a temporary folder for a test, in a few lines:
//   SimDomainBuilder sim;
//   sim.domain(L"CORP");
//   sim.node(L"MASTER").local().os(L"Windows Server 2003", 5, 2, 3790).x64().drive(L'C', 40_GB,
//   10_GB); sim.node(L"N1").offline();
// The builder points MIREL_SIM_ROOT at the folder (clearing MIREL_SIM_NODE) and restores both
// when it goes away; the folder is removed then unless keep() was called. Every change is
// written at once, so a test may change a node while programs run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

constexpr std::uint64_t operator""_KB(unsigned long long v) { return v << 10; }
constexpr std::uint64_t operator""_MB(unsigned long long v) { return v << 20; }
constexpr std::uint64_t operator""_GB(unsigned long long v) { return v << 30; }

namespace plat {

class SimDomainBuilder;

class NodeBuilder {
public:
    const std::wstring& name() const { return name_; }
    const std::filesystem::path& dir() const { return dir_; }
    // Host folder of a drive of the node (made when missing).
    std::filesystem::path driveDir(wchar_t letter);

    // Makes this node the domain's local node (local_node of sim.conf).
    NodeBuilder& local();
    NodeBuilder& online(bool on = true);
    NodeBuilder& offline() { return online(false); }
    NodeBuilder& os(std::wstring_view name, std::uint32_t major, std::uint32_t minor,
                    std::uint32_t build);
    NodeBuilder& servicePack(std::uint32_t major, std::uint32_t minor = 0);
    NodeBuilder& edition(std::wstring_view edition);
    NodeBuilder& productType(std::uint32_t type);  // 1 workstation, 2 controller, 3 server
    NodeBuilder& suiteMask(std::uint32_t mask);
    NodeBuilder& language(std::uint32_t langId);
    NodeBuilder& x64();
    NodeBuilder& x86();
    NodeBuilder& ia64();
    // A drive with its size and free bytes; replaces a drive of the same letter.
    NodeBuilder& drive(wchar_t letter, std::uint64_t size, std::uint64_t free,
                       std::wstring_view label = {}, std::wstring_view fileSystem = L"NTFS",
                       std::wstring_view type = L"fixed");
    NodeBuilder& address(std::wstring_view ip);
    // Member of that domain (the builder's domain by default).
    NodeBuilder& domain(std::wstring_view netbiosName);
    NodeBuilder& workgroup(std::wstring_view name = L"WORKGROUP");
    // A domain controller of its domain (product type 2, listed in the domain's controllers).
    NodeBuilder& controller();
    // Refuses that user ("DOMAIN\user", or "*" for everyone).
    NodeBuilder& refuseUser(std::wstring_view user);
    // The user's programs on the node run in a remote-desktop session (not the console).
    NodeBuilder& remoteSession(std::uint32_t session = 2);
    // Ports the node declares in use (listening_ports), in place of any given before.
    NodeBuilder& listeningPorts(std::vector<std::uint16_t> ports);
    // A fault switch ("registry_remote_down" for fault.registry_remote_down).
    NodeBuilder& fault(std::string_view key, std::string_view value = "1");
    NodeBuilder& clearFault(std::string_view key);
    // Writes a file on the node's drive; path in Windows form ("C:\dir\file.txt"); missing
    // folders are made.
    NodeBuilder& file(std::wstring_view path, std::string_view bytes);
    // Puts a staged installer folder (the build's media/) on the node as C:\Media\Installer, or a
    // media root at C:\Media or at the root of the drive given, where a program runs from it as
    // from a media (mirel-sim stage-media).
    NodeBuilder& stageMedia(const std::filesystem::path& media, wchar_t drive = 0);

    // registry values (implemented with the registry store)
    NodeBuilder& regString(std::wstring_view keyPath, std::wstring_view name,
                           std::wstring_view value);
    NodeBuilder& regDword(std::wstring_view keyPath, std::wstring_view name, std::uint32_t value);
    // A value of any type, its bytes as given (a text of another type, a binary of any length).
    NodeBuilder& regValue(std::wstring_view keyPath, std::wstring_view name, std::uint32_t type,
                          std::string_view bytes);

    // Back to the domain, to chain another node.
    SimDomainBuilder& sim() { return *sim_; }
    NodeBuilder& node(std::wstring_view name);

    // Writes node.conf (done after every change).
    void save();

private:
    friend class SimDomainBuilder;
    NodeBuilder(SimDomainBuilder* sim, std::wstring name, std::filesystem::path dir, int index);

    struct Drive {
        wchar_t letter;
        std::uint64_t size, free;
        std::wstring label, fileSystem, type;
    };

    SimDomainBuilder* sim_;
    std::wstring name_;
    std::filesystem::path dir_;
    bool online_ = true;
    std::wstring address_;
    std::optional<std::wstring> domain_;  // unset: the builder's domain
    bool workgroup_ = false;
    bool controller_ = false;
    std::wstring osName_ = L"Windows Server 2003";
    std::wstring edition_ = L"Enterprise Edition";
    std::uint32_t major_ = 5, minor_ = 2, build_ = 3790, spMajor_ = 2, spMinor_ = 0;
    std::uint32_t productType_ = 3, suiteMask_ = 0, language_ = 1033;
    std::string arch_ = "x86";
    std::vector<Drive> drives_;
    std::vector<std::wstring> refused_;
    std::vector<std::pair<std::string, std::string>> faults_;
    std::uint32_t session_ = 0;
    std::vector<std::uint16_t> listening_;
};

class SimDomainBuilder {
public:
    SimDomainBuilder();
    ~SimDomainBuilder();
    SimDomainBuilder(const SimDomainBuilder&) = delete;
    SimDomainBuilder& operator=(const SimDomainBuilder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Leaves the folder in place after the builder goes away.
    SimDomainBuilder& keep();

    // The domain new nodes join (default: a workgroup). The DNS name defaults to
    // "<name in lower case>.example.test".
    SimDomainBuilder& domain(std::wstring_view netbiosName, std::wstring_view dnsName = {});
    const std::wstring& domainName() const { return domain_; }
    const std::wstring& dnsName() const { return dns_; }
    // The current user ("DOMAIN\user"; default "<domain>\Administrator").
    SimDomainBuilder& user(std::wstring_view domainUser);
    // The user's settings: default locale (an LCID), interface language, high contrast, and the
    // temporary folder (a Windows path on each node).
    SimDomainBuilder& userLocale(std::uint32_t lcid);
    SimDomainBuilder& uiLanguage(std::uint16_t langId);
    SimDomainBuilder& highContrast(bool on = true);
    SimDomainBuilder& userTemp(std::wstring_view folder);
    // The node of that name, made on first use (the first node made is the local node).
    NodeBuilder& node(std::wstring_view name);
    bool hasNode(std::wstring_view name) const;
    // This process runs as that node from now on (MIREL_SIM_NODE); empty goes back to the local
    // node.
    SimDomainBuilder& currentNode(std::wstring_view name);
    // The word size of the domain's programs: 32 makes them 32-bit programs (on a 64-bit node
    // they run under the 32-bit emulation), 64 the default.
    SimDomainBuilder& processBits(int bits);

    // Rewrites sim.conf and the domain files (done after every change).
    void save();

private:
    friend class NodeBuilder;
    void saveDomainFiles();

    std::filesystem::path root_;
    bool keep_ = false;
    std::wstring domain_;
    std::wstring dns_;
    std::wstring user_;
    std::wstring local_;
    std::optional<std::uint32_t> locale_;
    std::optional<std::uint16_t> uiLanguage_;
    bool highContrast_ = false;
    std::wstring userTemp_;
    int processBits_ = 64;
    std::map<std::wstring, std::unique_ptr<NodeBuilder>, ILess> nodes_;
    std::vector<std::wstring> order_;
    std::optional<std::string> oldRoot_, oldNode_;
};

}  // namespace plat
