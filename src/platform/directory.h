// Directory and network services of the simulated domain: workstation facts, controller location
// (by NetBIOS name and through the directory), the network browser, name validation, directory
// sites and name cracking, the name-translation object and the reading of directory containers.
// Functions are shaped like the Win32 calls the system makes; results come back in C++ containers,
// so no buffer has to be freed. Every call reads the domain files again, so a test may change the
// domain between calls. The domain files and the fault switches are described in docs/sim.md.
//
// Names a call returns: NetBIOS names (computers, domains) as the browser reports them, in upper
// case; DNS names in lower case as the domain file gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

enum : std::uint32_t {
    kErrDupName = 52,
    kErrInvalidDomainName = 1212,
    kNerrInvalidComputer = 2351,
    kNerrDcNotFound = 2453,
    kErrNoBrowserServersFound = 6118,
};

// HRESULT-shaped results of the directory objects (name translation, containers).
enum : std::uint32_t {
    kHrUnexpected = 0x8000FFFF,
    kHrInvalidArg = 0x80070057,
    kHrAccessDenied = 0x80070005,
    kHrNoSuchDomain = 0x8007054B,    // from 1355
    kHrDsNoSuchObject = 0x80072030,  // from 8240
    kHrDsServerDown = 0x8007203A,    // from 8250
    kHrDsNameNotFound = 0x80072116,  // from 8470
    kHrNoMoreItems = 0x80070103,     // from 259
};

// One domain of the simulated network, from domains/<NAME>.conf; a workgroup has no file and is
// described by its members' node.conf (workgroup = true, only name and computers set).
struct SimDomain {
    std::wstring name;     // NetBIOS name
    std::wstring dnsName;  // empty for a domain without a directory and for a workgroup
    std::wstring forest;   // DNS name of the forest (the root domain's DNS name)
    std::vector<std::wstring> controllers;
    // Every computer the domain file lists, controllers included (a workgroup: its members). A
    // listed computer whose own facts put it in another domain or a workgroup has left the domain:
    // use members() or isMember(), which look at the facts of only the computers they are asked
    // about, so a look-up of the domain does not read every member's node.conf.
    std::vector<std::wstring> listed;
    std::vector<std::wstring> sites;           // the first is the controllers' site
    std::wstring pdc;                          // the primary controller (default: first controller)
    std::vector<std::wstring> globalCatalogs;  // default: every controller of a directory domain
    // Organisational units other than "Domain Controllers", each with the computers kept in it
    // instead of the "Computers" container.
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> units;
    bool browse = true;     // the network browser announces the domain
    bool directory = true;  // the domain has a directory service (false: NetBIOS only)
    bool workgroup = false;

    bool isController(std::wstring_view computer) const;
    // True when the computer's own facts put it in another domain or a workgroup (never for a
    // controller or a workgroup's member).
    bool hasLeft(std::wstring_view computer) const;
    // A listed computer that has not left; every such computer, in list order.
    bool isMember(std::wstring_view computer) const;
    std::vector<std::wstring> members() const;
    // The container a computer's directory object lives in: "Domain Controllers", an
    // organisational unit's name, or "Computers".
    std::wstring containerOf(std::wstring_view computer) const;
};

// The domain that answers to a NetBIOS or DNS name (ASCII case ignored), or nullopt.
std::optional<SimDomain> findDomain(std::wstring_view name);
// A domain by NetBIOS name only, or a workgroup that has members.
std::optional<SimDomain> findDomainOrWorkgroup(std::wstring_view netbiosName);
// Every domain file, in file-name order.
std::vector<SimDomain> allDomains();
// "DC=corp,DC=example,DC=test" of a DNS name.
std::wstring dnsNameToDn(std::wstring_view dnsName);

// NetWkstaGetInfo level 100.
struct WkstaInfo100 {
    std::uint32_t platformId = 500;
    std::wstring computerName;
    std::wstring langroup;  // the domain's NetBIOS name, or the workgroup
    std::uint32_t verMajor = 5, verMinor = 2;
};
// server null or "" is this computer; 53 for an unknown or offline computer, 5 when it refuses
// the current user.
[[nodiscard]] std::uint32_t NetWkstaGetInfo(const wchar_t* server, WkstaInfo100& out);

// The primary controller of a domain by its NetBIOS name (null or "": the computer's own domain),
// as "\\NAME". 2453 when the name is no domain (a DNS name, a workgroup), the controller is offline
// or the computer's NetBIOS look-up is switched off (fault.netbios_down).
[[nodiscard]] std::uint32_t NetGetDCName(const wchar_t* server, const wchar_t* domain,
                                         std::wstring& dcName);

// Any running controller (the first of its list) of a domain by NetBIOS name, as "\\NAME";
// domain null or "": the domain of the computer named by server (null or "": this one). 53 for an
// unknown or offline computer, 5 when it refuses the current user, 2453 when there is no such
// domain (or the computer is in none) or none of the domain's controllers runs.
[[nodiscard]] std::uint32_t NetGetAnyDCName(const wchar_t* server, const wchar_t* domain,
                                            std::wstring& dcName);

// NetGroupGetInfo level 0: whether the domain of the computer named by server (a controller as
// NetGetAnyDCName gives it) has the group, from the domain accounts file (docs/sim.md). 0 with the
// group's name as stored, 2220 when there is no such group, 53 or 5 for the server as above, 124
// for a level other than 0.
[[nodiscard]] std::uint32_t NetGroupGetInfo(const wchar_t* server, const wchar_t* group,
                                            std::uint32_t level, std::wstring& groupName);

enum : std::uint32_t {
    DS_FORCE_REDISCOVERY = 0x1,
    DS_DIRECTORY_SERVICE_REQUIRED = 0x10,
    DS_GC_SERVER_REQUIRED = 0x40,
    DS_PDC_REQUIRED = 0x80,
    DS_IS_FLAT_NAME = 0x10000,
    DS_IS_DNS_NAME = 0x20000,
    DS_RETURN_DNS_NAME = 0x40000000,
    DS_RETURN_FLAT_NAME = 0x80000000,
};
enum : std::uint32_t {
    DS_PDC_FLAG = 0x1,
    DS_GC_FLAG = 0x4,
    DS_DS_FLAG = 0x10,
    DS_DNS_CONTROLLER_FLAG = 0x20000000,
    DS_DNS_DOMAIN_FLAG = 0x40000000,
    DS_DNS_FOREST_FLAG = 0x80000000,
};

struct DomainControllerInfo {
    std::wstring DomainControllerName;     // "\\dc1.corp.example.test" or "\\DC1"
    std::wstring DomainControllerAddress;  // "\\127.0.1.1"
    std::wstring DomainName;               // DNS form unless DS_RETURN_FLAT_NAME
    std::wstring DnsForestName;
    std::wstring DcSiteName;
    std::wstring ClientSiteName;
    std::uint32_t Flags = 0;
};
// Locates a controller of a domain (null or "": the computer's own domain), of a forest with
// DS_GC_SERVER_REQUIRED. 1355 when there is no such domain or no reachable controller of the kind
// asked for, 87 for contradicting flags, 53 for an unknown computer.
[[nodiscard]] std::uint32_t DsGetDcName(const wchar_t* computer, const wchar_t* domain,
                                        std::uint32_t flags, DomainControllerInfo& out);

enum : std::uint32_t {
    SV_TYPE_WORKSTATION = 0x1,
    SV_TYPE_SERVER = 0x2,
    SV_TYPE_DOMAIN_CTRL = 0x8,
    SV_TYPE_DOMAIN_BAKCTRL = 0x10,
    SV_TYPE_NT = 0x1000,
    SV_TYPE_SERVER_NT = 0x8000,
    SV_TYPE_DOMAIN_ENUM = 0x80000000,
    SV_TYPE_ALL = 0xFFFFFFFF,
};
// The browser's list (level 100 names). With SV_TYPE_DOMAIN_ENUM the announced domains and the
// workgroups that have a running member; otherwise the running computers of the domain or
// workgroup (null or "": the computer's own) whose kind matches one of the type bits. 6118 when the
// browser knows no such domain (DNS names are not browsed) or it is not announced; the
// fault.browser_error switch of the calling computer fails the call with its value.
[[nodiscard]] std::uint32_t NetServerEnum(const wchar_t* server, std::uint32_t serverType,
                                          const wchar_t* domain, std::vector<std::wstring>& names);

enum NetSetupNameType : std::uint32_t {
    NetSetupUnknown = 0,
    NetSetupMachine = 1,
    NetSetupWorkgroup = 2,
    NetSetupDomain = 3,
    NetSetupNonExistentDomain = 4,
    NetSetupDnsMachine = 5,
};
// Checks a name for the use given: 123 for a name that cannot be one (1210 for a computer name),
// 52 for a computer or a new domain name already in use, 1355 for a domain that does not exist,
// 1908 for a domain none of whose controllers answers, or a name that is no domain while none of
// the calling computer's own controllers answers (nobody said it is none). fault.name_validation
// of the calling computer answers its value.
[[nodiscard]] std::uint32_t NetValidateName(const wchar_t* server, const wchar_t* name,
                                            NetSetupNameType type);
// Why a computer of that name is none although it has its place in the network: the file that
// describes it is there but could not be read whole, named with the cause. Empty for a computer,
// and for a name that has no place at all.
[[nodiscard]] std::string computerUnreadable(std::wstring_view name);

// Directory binding (DsBind): a controller of a domain of the directory.
struct DsHandle {
    std::wstring domain;  // NetBIOS name of the bound domain; empty = not bound
    std::wstring controller;
};
// dc and dnsDomain null or "": a controller of the computer's own domain. 1355 when none answers.
[[nodiscard]] std::uint32_t DsBind(const wchar_t* dc, const wchar_t* dnsDomain, DsHandle& out);
// Not [[nodiscard]]: a release fails only for a handle that is not open; no caller mends that.
std::uint32_t DsUnBind(DsHandle& handle);
// Distinguished names of the forest's sites ("CN=<site>,CN=Sites,CN=Configuration,DC=...").
[[nodiscard]] std::uint32_t DsListSites(const DsHandle& handle, std::vector<std::wstring>& sites);
// Distinguished names of the forest's domains that have the site ("DC=corp,DC=example,DC=test").
[[nodiscard]] std::uint32_t DsListDomainsInSite(const DsHandle& handle, std::wstring_view site,
                                                std::vector<std::wstring>& domains);

enum : std::uint32_t {
    DS_FQDN_1779_NAME = 1,
    DS_CANONICAL_NAME = 7,
};
enum : std::uint32_t {
    DS_NAME_NO_ERROR = 0,
    DS_NAME_ERROR_RESOLVING = 1,
    DS_NAME_ERROR_NOT_FOUND = 2,
    DS_NAME_ERROR_NO_MAPPING = 4,
};
struct DsNameResult {
    std::uint32_t status = DS_NAME_NO_ERROR;
    std::wstring domain;  // DNS name of the object's domain
    std::wstring name;
};
// Translates each name between the distinguished form and the canonical form
// ("corp.example.test/Computers", a domain alone as "corp.example.test/"); an object that does not
// exist gives DS_NAME_ERROR_NOT_FOUND. 6 for a handle that is not bound.
[[nodiscard]] std::uint32_t DsCrackNames(const DsHandle& handle, std::uint32_t formatOffered,
                                         std::uint32_t formatDesired,
                                         const std::vector<std::wstring>& names,
                                         std::vector<DsNameResult>& results);

// The name-translation object (Init, Set, Get), for the distinguished and canonical forms.
enum : std::uint32_t {
    ADS_NAME_INITTYPE_DOMAIN = 1,
    ADS_NAME_INITTYPE_SERVER = 2,
    ADS_NAME_INITTYPE_GC = 3,
    ADS_NAME_TYPE_1779 = 1,
    ADS_NAME_TYPE_CANONICAL = 2,
};
class NameTranslate {
public:
    // Binds to a domain (DNS or NetBIOS name), a controller or the global catalog; 0 or
    // 0x8007054B when it cannot be reached.
    [[nodiscard]] std::uint32_t Init(std::uint32_t initType, std::wstring_view name);
    // 0, 0x80072116 when the object does not exist, 0x8000FFFF before Init.
    [[nodiscard]] std::uint32_t Set(std::uint32_t nameType, std::wstring_view name);
    [[nodiscard]] std::uint32_t Get(std::uint32_t nameType, std::wstring& out) const;

private:
    std::wstring domain_;  // NetBIOS name of the bound domain
    std::wstring dn_;      // the object set, distinguished form
};

// One object of a directory container.
struct DirectoryObject {
    std::wstring cn;
    std::wstring objectClass;  // "computer"
    std::wstring distinguishedName;
    std::wstring dnsHostName;
};
// Binds "LDAP://<domain or controller>/<distinguished name>" as a container and reads its
// children. 0x8007203A when no controller answers, 0x80072030 for an object that is no container,
// 0x80070005 when the serving controller's fault.directory_unreadable names the container.
[[nodiscard]] std::uint32_t ADsOpenContainer(std::wstring_view adsPath,
                                             std::vector<DirectoryObject>& children);

// ---- the local security authority of a node: its policy's DNS-domain information

using NTSTATUS = std::int32_t;
enum : std::uint32_t {
    STATUS_SUCCESS = 0,
    STATUS_UNSUCCESSFUL = 0xC0000001,
    STATUS_NOT_IMPLEMENTED = 0xC0000002,
    STATUS_INVALID_HANDLE = 0xC0000008,
    STATUS_INVALID_PARAMETER = 0xC000000D,
    STATUS_ACCESS_DENIED = 0xC0000022,
    RPC_NT_SERVER_UNAVAILABLE = 0xC0020017,
};
enum : std::uint32_t { POLICY_VIEW_LOCAL_INFORMATION = 0x1 };
enum POLICY_INFORMATION_CLASS : std::uint32_t { PolicyDnsDomainInformation = 12 };

// A counted text: Length and MaximumLength in bytes of two per character, as the system counts
// them (whatever the size of wchar_t); Buffer need not end with a NUL.
struct LSA_UNICODE_STRING {
    std::uint16_t Length = 0;
    std::uint16_t MaximumLength = 0;
    wchar_t* Buffer = nullptr;
};
struct LSA_OBJECT_ATTRIBUTES {
    std::uint32_t Length = 0;
    void* RootDirectory = nullptr;
    LSA_UNICODE_STRING* ObjectName = nullptr;
    std::uint32_t Attributes = 0;
    void* SecurityDescriptor = nullptr;
    void* SecurityQualityOfService = nullptr;
};
struct LsaPolicy;
using LSA_HANDLE = LsaPolicy*;

// What PolicyDnsDomainInformation gives: the primary domain's NetBIOS name (the workgroup's name
// on a workgroup computer), its DNS name and its forest's (both empty outside a domain).
struct POLICY_DNS_DOMAIN_INFO {
    LSA_UNICODE_STRING Name;
    LSA_UNICODE_STRING DnsDomainName;
    LSA_UNICODE_STRING DnsForestName;
};

// Opens the policy of a computer (system name null or empty: this one; else a node by any of its
// names, "\\" allowed). RPC_NT_SERVER_UNAVAILABLE for an unknown or offline node,
// STATUS_ACCESS_DENIED when it refuses the current user; fault.lsa_open = <status> on the node
// answers that status ("1" or "on": STATUS_ACCESS_DENIED).
NTSTATUS LsaOpenPolicy(const LSA_UNICODE_STRING* systemName,
                       const LSA_OBJECT_ATTRIBUTES* objectAttributes, std::uint32_t desiredAccess,
                       LSA_HANDLE* policy);
// PolicyDnsDomainInformation only (STATUS_NOT_IMPLEMENTED for another class), read from the
// node's node.conf and its domain's file when asked; the answer, a POLICY_DNS_DOMAIN_INFO, is
// freed with LsaFreeMemory. fault.lsa_query = <status> on the node answers that status ("1" or
// "on": STATUS_UNSUCCESSFUL).
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, POLICY_INFORMATION_CLASS infoClass,
                                   void** buffer);
NTSTATUS LsaFreeMemory(void* buffer);
NTSTATUS LsaClose(LSA_HANDLE policy);
// The Win32 error of a status; 317 for one it has no mapping for.
std::uint32_t LsaNtStatusToWinError(NTSTATUS status);

}  // namespace plat
