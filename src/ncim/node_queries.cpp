// Queries of the node object: adapters, disks, memory, operating system and processors from the
// management facts (read once and cached), folders and cluster-software facts from the registry
// (read on every call), administrator rights and the cluster software's requirement checks.
#include <cwctype>

#include "ncim/domain.h"
#include "ncim/ncim_utils.h"
#include "ncim/node.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kStepTimeoutMs = 2000;
constexpr std::uint64_t kMinMemory = 0x07000000;   // 112 MB
constexpr std::uint32_t kServerTypeMask = 0x8018;  // server, domain controller, backup controller
constexpr plat::REGSAM kRead = plat::KEY_READ;

const wchar_t* const kRuloBase = L"SOFTWARE\\Calvory\\Rulo\\Base";
const wchar_t* const kRuloAgents = L"SOFTWARE\\Calvory\\Rulo\\EnterpriseAgents";
const wchar_t* const kAdapterClassKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

// Property readers: a value is taken only when it is present with the expected type; anything
// else leaves the field as it was.
void readText(const plat::FactObject& o, const wchar_t* name, std::wstring& field) {
    plat::FactValue v;
    if (o.get(name, v) == 0 && v.type == plat::FactType::Text) field = v.text;
}

template <class Int>
bool readInt(const plat::FactObject& o, const wchar_t* name, Int& field) {
    plat::FactValue v;
    if (o.get(name, v) != 0 || v.type != plat::FactType::Int) return false;
    field = static_cast<Int>(v.integer);
    return true;
}

// A figure the facts may leave out: absent when not there or null (the field keeps its
// default), unreadable when there but no integer (the field keeps it too).
NodeAnswer readOptionalInt(const plat::FactObject& o, const wchar_t* name, int& field) {
    plat::FactValue v;
    if (o.get(name, v) != 0 || v.isNull()) return NodeAnswer::Absent;
    if (v.type != plat::FactType::Int) return NodeAnswer::Unreadable;
    field = static_cast<int>(v.integer);
    return NodeAnswer::Present;
}

// A switch the facts must give (an adapter's DHCP): false when missing, null or no boolean.
bool readBool(const plat::FactObject& o, const wchar_t* name, std::int32_t& field) {
    plat::FactValue v;
    if (o.get(name, v) != 0 || v.type != plat::FactType::Bool) return false;
    field = v.boolean ? 1 : 0;
    return true;
}

// The first element of a text-array property.
void readFirst(const plat::FactObject& o, const wchar_t* name, std::wstring& field) {
    plat::FactValue v;
    if (o.get(name, v) == 0 && v.type == plat::FactType::TextArray)
        field = v.texts.empty() ? std::wstring() : v.texts.front();
}

// A 64-bit figure as the facts give sizes: a text of decimal digits (blanks around it allowed).
// Absent for a property that is not there or null; unreadable for anything else that is no
// number, or one above max: neither is a reading.
NodeAnswer readU64(const plat::FactObject& o, const wchar_t* name, std::uint64_t& out,
                   std::uint64_t max = UINT64_MAX) {
    out = 0;
    plat::FactValue v;
    if (o.get(name, v) != 0 || v.isNull()) return NodeAnswer::Absent;
    if (v.type != plat::FactType::Text || !NCIMReadFigure(v.text, out, max)) {
        out = 0;
        return NodeAnswer::Unreadable;
    }
    return NodeAnswer::Present;
}

// A 32-bit figure the facts must give (a drive's type): an integer, or a text the one figure rule
// reads. Missing, null, negative, too big or no number: not read.
bool readFigure32(const plat::FactObject& o, const wchar_t* name, std::uint32_t& out) {
    plat::FactValue v;
    if (o.get(name, v) != 0) return false;
    std::uint64_t n = 0;
    if (v.type == plat::FactType::Int) {
        if (v.integer < 0) return false;
        n = std::uint64_t(v.integer);
    } else if (v.type != plat::FactType::Text || !NCIMReadFigure(v.text, n, UINT32_MAX)) {
        return false;
    }
    out = std::uint32_t(n);
    return true;
}

// The first object of a class, or the result of the step that gave none.
std::uint32_t firstOf(const plat::FactsConnection& c, const wchar_t* cls,
                      std::shared_ptr<const plat::FactObject>& out) {
    plat::FactEnum e;
    if (std::uint32_t hr = c.instances(cls, e)) return hr;
    return e.next(kStepTimeoutMs, out);
}

const wchar_t* const kWindowsNtKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The drive of a path as the path splitter gives it ("C:"), empty without one.
std::wstring driveOf(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return {};
}

}  // namespace

// ---- management facts

void NCIMNode::CacheNICInfo() {
    if (nicsCached_) return;
    int hr = ConnectToWMI();
    if (!wmi_) throw CNCIMWMIException(L"[NCIMNode::CacheNICInfo] WMI connection failed", hr);
    plat::FactEnum adapters;
    if (wmi_->instances(L"Win32_NetworkAdapter", adapters) != 0) return;
    std::shared_ptr<const plat::FactObject> a;
    std::uint32_t step = 0;
    while ((step = adapters.next(kStepTimeoutMs, a)) == 0) {
        // Each adapter starts from an empty record, so nothing of the previous one leaks into it.
        NODE_NIC_INFO nic;
        readText(*a, L"Name", nic.name);
        readText(*a, L"AdapterType", nic.adapterType);
        readText(*a, L"Manufacturer", nic.manufacturer);
        readText(*a, L"MACAddress", nic.macAddress);
        readText(*a, L"ServiceName", nic.serviceName);
        readText(*a, L"PNPDeviceID", nic.pnpDeviceId);
        if (nic.macAddress.empty() || nic.adapterType.find(L"(WAN)") != std::wstring::npos)
            continue;

        std::wstring relPath;
        readText(*a, L"__RELPATH", relPath);
        std::wstring query = L"ASSOCIATORS OF {" + relPath +
                             L"} WHERE AssocClass = WIN32_NetworkAdapterSetting" +
                             L" ResultClass = WIN32_NetworkAdapterConfiguration ";
        plat::FactEnum configs;
        if ((step = wmi_->execQuery(query, configs)) != 0) break;
        std::shared_ptr<const plat::FactObject> cfg;
        // An adapter without a configuration has none to record; one whose configuration could
        // not be read, or whose DHCP switch is missing or no boolean, leaves the listing unread,
        // as a failing step does: an adapter left out or taken for one without DHCP would be
        // judged as what it was never read to be.
        if ((step = configs.next(kStepTimeoutMs, cfg)) == plat::kWbemFalse) continue;
        if (step != 0 || !cfg) {
            if (step == 0) step = plat::kWbemFailed;
            break;
        }
        readFirst(*cfg, L"IPAddress", nic.ipAddress);
        readFirst(*cfg, L"IPSubnet", nic.ipSubnet);
        readText(*cfg, L"SettingID", nic.settingId);
        if (!readBool(*cfg, L"DHCPEnabled", nic.dhcpEnabled)) {
            step = plat::kWbemFailed;
            break;
        }
        nic.connectionName =
            GetRegistryValue(plat::HKEY_LOCAL_MACHINE,
                             kAdapterClassKey + nic.settingId + L"\\Connection", L"Name", kRead);
        nics_.push_back(std::move(nic));
    }
    // As for the disks: a listing cut short by a failing or timed-out step is not the node's
    // adapters, so it stays uncached and GetNICs reports it.
    if (step != plat::kWbemFalse) {
        nics_.clear();
        return;
    }
    nicsCached_ = true;
}

int NCIMNode::CacheWMIInfo() {
    if (wmiCached_) return 0;
    int hr = ConnectToWMI();
    if (!wmi_) return hr;
    std::shared_ptr<const plat::FactObject> cs, os;
    if (std::uint32_t rc = firstOf(*wmi_, L"Win32_ComputerSystem", cs)) return int(rc);
    // A computer always has memory: a figure that is not there is as unread as one that is no
    // number, or one beyond the signed byte count the memory checks compare.
    totalMemoryRead_ =
        readU64(*cs, L"TotalPhysicalMemory", totalMemory_, INT64_MAX) == NodeAnswer::Present;
    if (std::uint32_t rc = firstOf(*wmi_, L"Win32_OperatingSystem", os)) return int(rc);
    readText(*os, L"Version", versionText_);
    // A figure that is there but no integer is no reading of the system: ReadOSVersionInfo says
    // so rather than give the default as the node's.
    osFiguresRead_ = true;
    for (auto [name, field] :
         {std::pair{L"ServicePackMajorVersion", &servicePackMajor_},
          std::pair{L"ServicePackMinorVersion", &servicePackMinor_},
          std::pair{L"OSProductSuite", &suiteMask_}, std::pair{L"OperatingSystemSKU", &sku_}})
        if (readOptionalInt(*os, name, *field) == NodeAnswer::Unreadable) osFiguresRead_ = false;
    switch (readOptionalInt(*os, L"ProductType", factsProductType_)) {
        case NodeAnswer::Present:
            productType_ = factsProductType_;
            break;
        case NodeAnswer::Unreadable:
            osFiguresRead_ = false;
            break;
        case NodeAnswer::Absent:
            break;
    }
    readText(*os, L"OtherTypeDescription", otherTypeDescription_);
    wmiCached_ = true;
    return 0;
}

int NCIMNode::CacheProcessorInfo() {
    if (processorCached_) return 0;
    int hr = ConnectToWMI();
    if (!wmi_) return hr;
    std::shared_ptr<const plat::FactObject> cpu, cs;
    if (std::uint32_t rc = firstOf(*wmi_, L"Win32_Processor", cpu)) return int(rc);
    // The processor is read when its Architecture is a number and no other figure of it is
    // there but no integer (an address width that is no number would leave a 32-bit system
    // judged by its processor alone).
    architectureRead_ =
        readInt(*cpu, L"Architecture", processor_.architecture) &&
        readOptionalInt(*cpu, L"Family", processor_.family) != NodeAnswer::Unreadable &&
        readOptionalInt(*cpu, L"AddressWidth", processor_.addressWidth) != NodeAnswer::Unreadable;
    readText(*cpu, L"Name", processor_.name);
    if (std::uint32_t rc = firstOf(*wmi_, L"Win32_ComputerSystem", cs)) return int(rc);
    if (readOptionalInt(*cs, L"NumberOfProcessors", processor_.numberOfProcessors) ==
        NodeAnswer::Unreadable)
        architectureRead_ = false;
    processorCached_ = true;
    return 0;
}

void NCIMNode::CacheDiskInfo() {
    if (disksCached_) return;
    int hr = ConnectToWMI();
    if (!wmi_) throw CNCIMWMIException(L"[NCIMNode::CacheDiskInfo] WMI connection failed", hr);
    plat::FactEnum e;
    if (wmi_->instances(L"Win32_LogicalDisk", e) != 0) return;
    std::shared_ptr<const plat::FactObject> d;
    std::uint32_t step = 0;
    while ((step = e.next(kStepTimeoutMs, d)) == 0) {
        NODE_DISK_INFO disk;
        plat::FactValue id;
        if (d->get(L"DeviceID", id) != 0 || id.type != plat::FactType::Text) continue;
        // Drives without a media type (network drives, for one) are not listed; a media type
        // that is there but no number makes the listing unread, as a type that is no number does,
        // rather than leave a fixed drive out.
        int mediaType = 0;
        const NodeAnswer media = readOptionalInt(*d, L"MediaType", mediaType);
        if (media == NodeAnswer::Absent) continue;
        if (media == NodeAnswer::Unreadable) {
            step = plat::kWbemFailed;
            break;
        }
        disk.mediaType = static_cast<std::uint32_t>(mediaType);
        // Every logical disk has a type: one that is missing or no number makes the whole
        // listing unread, as a failing step does, rather than leave a fixed drive out.
        if (!readFigure32(*d, L"DriveType", disk.driveType)) {
            step = plat::kWbemFailed;
            break;
        }
        disk.deviceId = id.text;
        readText(*d, L"Description", disk.description);
        readText(*d, L"FileSystem", disk.fileSystem);
        readText(*d, L"VolumeName", disk.volumeName);
        readText(*d, L"VolumeSerialNumber", disk.volumeSerialNumber);
        // A drive without media has no figures (0); a figure that is no number of 64 bits
        // makes the whole listing unread, as a failing step does.
        if (readU64(*d, L"Size", disk.size) == NodeAnswer::Unreadable ||
            readU64(*d, L"FreeSpace", disk.freeSpace) == NodeAnswer::Unreadable) {
            step = plat::kWbemFailed;
            break;
        }
        disks_.push_back(std::move(disk));
    }
    // A listing cut short by a failing or timed-out step is not the node's disks: it stays
    // uncached, so GetDisks reports it and a later call reads again.
    if (step != plat::kWbemFalse) {
        disks_.clear();
        return;
    }
    disksCached_ = true;
}

int NCIMNode::GetNICs(std::vector<NODE_NIC_INFO>& nics) {
    RequireConnected(L"GetNICs");
    CacheNICInfo();
    nics = nics_;
    return nicsCached_ ? 0 : int(plat::kWbemFailed);
}

int NCIMNode::GetDisks(std::vector<NODE_DISK_INFO>& disks) {
    RequireConnected(L"GetDisks");
    CacheDiskInfo();
    disks = disks_;
    return disksCached_ ? 0 : int(plat::kWbemFailed);
}

NODE_DISK_INFO NCIMNode::GetDiskInfo(const std::wstring& deviceId) {
    RequireConnected(L"GetDiskInfo");
    CacheDiskInfo();
    for (const auto& d : disks_)
        if (plat::iequals(d.deviceId, deviceId)) return d;
    return NODE_DISK_INFO();
}

bool NCIMNode::IsValidDrive(const std::wstring& deviceId) {
    RequireConnected(L"IsValidDrive");
    CacheDiskInfo();
    for (const auto& d : disks_)
        if (plat::iequals(d.deviceId, deviceId)) return true;
    return false;
}

std::uint64_t NCIMNode::GetTotalPhysicalMemory() {
    RequireConnected(L"GetTotalPhysicalMemory");
    (void)CacheWMIInfo();  // the value-only form: ReadTotalPhysicalMemory tells a failed read
    return totalMemory_;
}

int NCIMNode::ReadTotalPhysicalMemory(std::uint64_t& bytes) {
    RequireConnected(L"ReadTotalPhysicalMemory");
    bytes = 0;
    if (int rc = CacheWMIInfo()) return rc;
    if (!totalMemoryRead_) return int(plat::kWbemFailed);
    bytes = totalMemory_;
    return 0;
}

NODE_OS_INFO NCIMNode::GetOSVersionInfo() {
    RequireConnected(L"GetOSVersionInfo");
    NODE_OS_INFO info;
    info.majorVersion = majorVersion_;
    info.minorVersion = minorVersion_;
    info.serverComment = serverComment_;
    (void)CacheWMIInfo();  // the value-only form: without the facts the rest keeps defaults
    info.servicePackMajor = servicePackMajor_;
    info.servicePackMinor = servicePackMinor_;
    info.suiteMask = suiteMask_;
    info.versionText = versionText_;
    info.productType = productType_;
    info.otherTypeDescription = otherTypeDescription_;
    info.sku = sku_;
    return info;
}

int NCIMNode::ReadOSVersionInfo(NODE_OS_INFO& os) {
    RequireConnected(L"ReadOSVersionInfo");
    os = NODE_OS_INFO();
    if (int rc = CacheWMIInfo()) return rc;
    if (!osFiguresRead_) return int(plat::kWbemFailed);
    os = GetOSVersionInfo();
    return 0;
}

NODE_PROCESSOR_INFO NCIMNode::GetProcessorInfo() {
    RequireConnected(L"GetProcessorInfo");
    (void)CacheProcessorInfo();  // the value-only form: ReadProcessorInfo tells a failed read
    return processor_;
}

int NCIMNode::ReadProcessorInfo(NODE_PROCESSOR_INFO& processor) {
    RequireConnected(L"ReadProcessorInfo");
    processor = NODE_PROCESSOR_INFO();
    if (int rc = CacheProcessorInfo()) return rc;
    if (!architectureRead_) return int(plat::kWbemFailed);
    processor = processor_;
    return 0;
}

bool NCIMNode::IsServer() {
    RequireConnected(L"IsServer");
    if (CacheWMIInfo() == 0 && factsProductType_ != 0)
        return factsProductType_ == 2 || factsProductType_ == 3;
    return (serverType_ & kServerTypeMask) != 0;
}

// ---- folders

std::wstring NCIMNode::GetOSDirectory() {
    RequireConnected(L"GetOSDirectory");
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, kWindowsNtKey, L"SystemRoot", kRead);
}

std::wstring NCIMNode::GetOSDrive() {
    RequireConnected(L"GetOSDrive");
    return driveOf(GetOSDirectory());
}

NodeAnswer NCIMNode::ReadOSDrive(std::wstring& drive, std::uint32_t* error) {
    RequireConnected(L"ReadOSDrive");
    std::wstring folder;
    const NodeAnswer answer = ReadRegistryText(plat::HKEY_LOCAL_MACHINE, kWindowsNtKey,
                                               L"SystemRoot", kRead, folder, error);
    drive = answer == NodeAnswer::Present ? driveOf(folder) : std::wstring();
    return answer;
}

std::wstring NCIMNode::GetOSDirectoryPath() {
    RequireConnected(L"GetOSDirectoryPath");
    return GetRemotePath(GetOSDirectory());
}

std::wstring NCIMNode::GetTempDirectory() {
    RequireConnected(L"GetTempDirectory");
    std::wstring value = GetRegistryValue(
        plat::HKEY_LOCAL_MACHINE,
        L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", L"TEMP", kRead);
    std::wstring upper = plat::toUpperAscii(value);
    // The first occurrence of each placeholder, found without regard to case; the upper-case copy
    // is changed alongside so the second search sees the same positions.
    for (int i = 0; i < 2; ++i) {
        const wchar_t* placeholder = i == 0 ? L"%SYSTEMROOT%" : L"%SYSTEMDRIVE%";
        std::size_t at = upper.find(placeholder);
        if (at == std::wstring::npos) continue;
        std::wstring by = i == 0 ? GetOSDirectory() : GetOSDrive();
        std::size_t len = std::char_traits<wchar_t>::length(placeholder);
        upper.replace(at, len, by);
        value.replace(at, len, by);
    }
    if (!value.empty() && value.back() == L'\\') value.pop_back();
    return value;
}

int NCIMNode::ValidateDirectory(const std::wstring& path) {
    RequireConnected(L"ValidateDirectory");
    if (IsValidDrive(driveOf(path)) && IsWellFormedPath(path)) return 0;
    return int(NCIM_E_PATH_UNREACHABLE);
}

// ---- administrator rights

int NCIMNode::CheckAccountAdmin() {
    RequireConnected(L"CheckAccountAdmin");
    const plat::Sid admins = plat::administratorsSid();
    if (local_) {
        bool member = false;
        if (std::uint32_t rc = plat::CheckTokenMembership(admins, &member)) return int(rc);
        return member ? 0 : int(NCIM_S_NOT_ADMIN);
    }
    std::wstring server = L"\\\\" + fullName_;
    wchar_t group[128], groupDomain[128];
    std::uint32_t groupChars = 128, domainChars = 128;
    plat::SidNameUse use;
    if (std::uint32_t rc = plat::LookupAccountSid(server.c_str(), admins, group, &groupChars,
                                                  groupDomain, &domainChars, &use))
        return int(rc);

    wchar_t userBuf[128];
    std::uint32_t userChars = 128;
    if (std::uint32_t rc = plat::GetUserNameSam(userBuf, &userChars)) return int(rc);
    std::wstring user(userBuf);
    std::size_t bs = user.find(L'\\');
    // Only a domain part a controller that answered says is no domain (a computer's own name,
    // say) names a local account of the node; while no controller tells, the account is not
    // known and neither is its membership.
    if (bs != std::wstring::npos) {
        const int domain = NCIMDomain::CheckDomainExists(user.substr(0, bs));
        if (domain == int(NCIM_E_DOMAIN_NOT_FOUND))
            user = user.substr(bs + 1);
        else if (domain != 0)
            return domain;
    }

    std::vector<std::wstring> groups;
    std::uint32_t rc = plat::NetUserGetLocalGroups(server.c_str(), user.c_str(),
                                                   plat::LG_INCLUDE_INDIRECT, groups);
    if (rc == plat::kNerrUserNotFound) return int(NCIM_S_NOT_ADMIN);
    if (rc != 0) return int(rc);
    for (const auto& g : groups)
        if (plat::iequals(g, group)) return 0;
    return int(NCIM_S_NOT_ADMIN);
}

bool NCIMNode::IsAccountAdmin() {
    RequireConnected(L"IsAccountAdmin");
    return CheckAccountAdmin() == 0;
}

// ---- cluster software facts in the registry

std::wstring NCIMNode::GetRuloVersion() {
    RequireConnected(L"GetRuloVersion");
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, kRuloBase, L"Version", kRead);
}

std::wstring NCIMNode::GetTQVMasterVersion() {
    RequireConnected(L"GetTQVMasterVersion");
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\TQV\\Base\\Master",
                            L"Version", kRead);
}

std::wstring NCIMNode::GetTQVSlaveVersion() {
    RequireConnected(L"GetTQVSlaveVersion");
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\TQV\\Base\\Slave",
                            L"Version", kRead);
}

bool NCIMNode::IsRuloInstalled() {
    RequireConnected(L"IsRuloInstalled");
    return !GetRuloVersion().empty();
}

bool NCIMNode::IsTQVMasterInstalled() {
    RequireConnected(L"IsTQVMasterInstalled");
    return !GetTQVMasterVersion().empty();
}

bool NCIMNode::IsTQVSlaveInstalled() {
    RequireConnected(L"IsTQVSlaveInstalled");
    return !GetTQVSlaveVersion().empty();
}

std::vector<std::wstring> NCIMNode::GetRuloEnterpriseAgentNames() {
    RequireConnected(L"GetRuloEnterpriseAgentNames");
    return GetRegistrySubKeys(plat::HKEY_LOCAL_MACHINE, kRuloAgents, kRead);
}

std::wstring NCIMNode::GetEAVersion(const std::wstring& agent) {
    RequireConnected(L"GetEAVersion");
    std::wstring key = std::wstring(kRuloAgents) + L"\\" + agent;
    // The key path has room for 260 characters; a longer agent name names no agent.
    if (key.size() > 260) return {};
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, key, L"Version", kRead);
}

bool NCIMNode::IsEAInstalled(const std::wstring& agent) {
    RequireConnected(L"IsEAInstalled");
    return !GetEAVersion(agent).empty();
}

int NCIMNode::GetRuloServicePackHotfix(std::wstring& servicePack, std::wstring& hotfix) {
    RequireConnected(L"GetRuloServicePackHotfix");
    servicePack = GetRegistryValue(plat::HKEY_LOCAL_MACHINE,
                                   std::wstring(kRuloBase) + L"\\Service Pack", L"Release", kRead);
    if (servicePack.empty()) return 0;
    hotfix =
        GetRegistryValue(plat::HKEY_LOCAL_MACHINE,
                         std::wstring(kRuloBase) + L"\\Service Pack\\Hotfix", L"Release", kRead);
    return 1;
}

int NCIMNode::IsExchangeUnderRuloControl() {
    RequireConnected(L"IsExchangeUnderRuloControl");
    std::wstring installed;
    if (ReadRegistryText(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Rulo\\RuloE2KConfig",
                         L"Installed", kRead, installed) == NodeAnswer::Unreadable)
        return -1;
    return installed.empty() ? 0 : 1;
}

bool NCIMNode::IsSingleNodeCluster() {
    RequireConnected(L"IsSingleNodeCluster");
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, kRuloBase, L"SingleNode", kRead) == L"1";
}

bool NCIMNode::IsMSCSInstalled() {
    RequireConnected(L"IsMSCSInstalled");
    plat::HKEY hklm = nullptr;
    std::wstring machine = L"\\\\" + fullName_;
    if (plat::RegConnectRegistry(local_ ? nullptr : machine.c_str(), plat::HKEY_LOCAL_MACHINE,
                                 &hklm) != 0)
        return false;
    plat::HKEY key = nullptr;
    bool found =
        plat::RegOpenKeyEx(hklm, L"Cluster", plat::KEY_READ | plat::KEY_WOW64_64KEY, &key) == 0;
    if (key) plat::RegCloseKey(key);
    plat::RegCloseKey(hklm);
    return found;
}

// ---- requirement checks

int NCIMNode::LockForRequirements(int bits) {
    if (bits) return bits;
    int rc = Lock();
    if (std::uint32_t(rc) == NCIM_E_LOCKED) return kReqLockedElsewhere;
    return rc != 0 ? kReqNotAdmin : 0;
}

int NCIMNode::CheckRequirements(int adapters) {
    if (int rc = CheckAccountAdmin())
        return rc == int(plat::kErrBadNetPath) ? kReqNetPathNotFound : kReqNotAdmin;
    // Any failure to reach the facts ends the check (going on without them would make the
    // adapter query throw) with a negative HRESULT, never a value that reads as requirement
    // bits: a registry error (a Win32 number) is returned in its HRESULT form.
    if (int hr = ConnectToWMI())
        return hr < 0 ? hr : int(0x80070000u | (std::uint32_t(hr) & 0xFFFF));
    // Facts not read are no small memory, old system or missing adapter: the check ends too.
    if (int hr = CacheWMIInfo())
        return hr < 0 ? hr : int(0x80070000u | (std::uint32_t(hr) & 0xFFFF));
    int bits = 0;
    if (totalMemory_ < kMinMemory) bits |= kReqMemoryTooSmall;

    auto version = [](std::uint64_t major, std::uint64_t minor, std::uint64_t spMajor,
                      std::uint64_t spMinor) {
        return (major << 48) | (minor << 32) | (spMajor << 16) | spMinor;
    };
    std::uint64_t required = version(5, 0, (suiteMask_ & 0x80) ? 1 : 2, 0);
    std::uint64_t have =
        version(std::uint32_t(majorVersion_), std::uint32_t(minorVersion_),
                std::uint16_t(servicePackMajor_), std::uint16_t(servicePackMinor_));
    if (have < required) bits |= kReqOsTooOld;
    if (!IsServer()) bits |= kReqNotServer;

    std::vector<NODE_NIC_INFO> nics;
    if (int hr = GetNICs(nics))
        return hr < 0 ? hr : int(0x80070000u | (std::uint32_t(hr) & 0xFFFF));
    if (nics.size() < std::size_t(adapters)) bits |= kReqTooFewAdapters;
    if (IsRuloInstalled()) bits |= kReqAlreadyInstalled;
    if (IsMSCSInstalled()) bits |= kReqOsClusterInstalled;
    return LockForRequirements(bits);
}

int NCIMNode::CheckRequirementsForRulo() {
    RequireConnected(L"CheckRequirementsForRulo");
    return CheckRequirements(3);
}

int NCIMNode::CheckRequirementsForSingleNodeRulo() {
    RequireConnected(L"CheckRequirementsForSingleNodeRulo");
    return CheckRequirements(1);
}

int NCIMNode::CheckRequirementsForUninstallingRulo() {
    RequireConnected(L"CheckRequirementsForUninstallingRulo");
    if (int rc = CheckAccountAdmin())
        return rc == int(plat::kErrBadNetPath) ? kReqNetPathNotFound : kReqNotAdmin;
    int bits = IsRuloInstalled() ? 0 : kReqNotInstalled;
    if (ConnectToWMI() != 0) return bits | kReqNoFacts;
    // As for installing: a node that fails a check is not left locked.
    return LockForRequirements(bits);
}
