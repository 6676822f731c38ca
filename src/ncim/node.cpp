// The node object: names, connection, the facts connection, cache handling and the node lock.
#include "ncim/node.h"

#include <algorithm>
#include <mutex>

#include "ncim/domain.h"
#include "ncim/ncim_utils.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kEAccessDenied = 0x80070005;

// The full name is a fact of the domain and of the node this process runs as; tests switch
// both within one process, so the cache remembers whom it describes.
struct LocalNameCache {
    std::mutex mu;
    std::wstring identity;
    std::wstring fqn;
};

LocalNameCache& localNameCache() {
    static LocalNameCache* c = new LocalNameCache;  // used from threads that may outlive main
    return *c;
}

}  // namespace

std::wstring NCIMNode::GetLocalComputerFQN() {
    std::wstring identity = plat::processIdentity();
    LocalNameCache& c = localNameCache();
    std::lock_guard lk(c.mu);
    if (c.fqn.empty() || c.identity != identity) {
        std::wstring fqn = plat::computerFqn();
        if (fqn.empty()) fqn = plat::computerName();
        c.identity = identity;
        c.fqn = fqn;
    }
    return c.fqn;
}

NCIMNode::NCIMNode() { std::copy_n("NODE", 4, typeTag_); }

// A node not reached stays unconnected, as IsConnected tells.
NCIMNode::NCIMNode(const std::wstring& name) : NCIMNode() { (void)Connect(name); }

NCIMNode::NCIMNode(const std::wstring& name, NCIMDomain* domain) : NCIMNode() {
    (void)Connect(name, domain);  // not reached: unconnected, as IsConnected tells
}

NCIMNode::~NCIMNode() {
    asynch_.reset();  // cancels and waits for what runs, while the node is still whole
    Disconnect();
}

void NCIMNode::RequireConnected(const wchar_t* member) const {
    if (!connected_)
        throw CNCIMException(std::wstring(L"[NCIMNode::") + member + L"] node not connected");
}

int NCIMNode::Connect(const std::wstring& name) {
    if (connected_) Disconnect();
    std::wstring localFqn = GetLocalComputerFQN();
    local_ =
        name.empty() || plat::iequals(name, L"localhost") || IsSameComputerName(name, localFqn);
    fullName_ = local_ ? localFqn : name;
    name_ = fullName_;

    plat::ServerInfo101 info;
    std::wstring server = local_ ? std::wstring() : L"\\\\" + fullName_;
    std::uint32_t rc = plat::NetServerGetInfo(server.c_str(), 101, info);
    if (rc != 0) return int(rc);
    majorVersion_ = int(info.versionMajor);
    minorVersion_ = int(info.versionMinor);
    productType_ = int(info.type);
    serverType_ = info.type;
    serverComment_ = info.comment;
    connected_ = true;
    return 0;
}

int NCIMNode::Connect(const std::wstring& name, NCIMDomain* domain) {
    if (connected_) Disconnect();
    if (name.empty() || plat::iequals(name, L"localhost")) return Connect(name);
    if (name.find(L'.') != std::wstring::npos) return int(NCIM_E_INVALID_RECORD);
    std::unique_ptr<NCIMDomain> own;
    if (!domain || !domain->IsConnected()) {
        own = std::make_unique<NCIMDomain>();
        (void)own->Connect(L"");  // IsConnected below tells a domain not reached
        domain = own.get();
    }
    // A local domain that cannot be reached leaves the name as given.
    std::wstring full = domain->IsConnected() ? domain->GetFQNForNode(name) : name;
    int rc = Connect(full);
    if (rc == 0 && domain->IsConnected()) {
        domainName_ = domain->GetName();
        forestName_ = domain->GetForestName();
        domainCached_ = true;
    }
    return rc;
}

int NCIMNode::Disconnect() {
    if (!connected_) return 0;
    if (lockCount_ > 0) {
        lockCount_ = 1;
        Unlock();
    }
    RemoveAllListeners();
    ReleaseAsynchCall();
    wmi_.reset();
    name_.clear();
    fullName_.clear();
    domainName_.clear();
    forestName_.clear();
    domainCached_ = false;
    ClearCache();
    connected_ = false;
    return 0;
}

bool NCIMNode::IsLocalNode() const {
    RequireConnected(L"IsLocalNode");
    return local_;
}

bool NCIMNode::IsAlive() const {
    RequireConnected(L"IsAlive");
    if (local_) return true;
    plat::ServerInfo101 info;
    std::wstring server = L"\\\\" + fullName_;
    return plat::NetServerGetInfo(server.c_str(), 100, info) == 0;
}

std::wstring NCIMNode::GetName() const {
    RequireConnected(L"GetName");
    return name_;
}

std::wstring NCIMNode::GetFQN() const {
    RequireConnected(L"GetFQN");
    return fullName_;
}

void NCIMNode::CacheDomainInfo() {
    if (domainCached_) return;
    plat::PrimaryDomainInfo role;
    std::wstring server = L"\\\\" + fullName_;
    if (plat::DsRoleGetPrimaryDomainInformation(server.c_str(), role) == 0) {
        domainName_ = !role.domainNameDns.empty() ? role.domainNameDns : role.domainNameFlat;
        if (!role.domainForestName.empty()) forestName_ = role.domainForestName;
    }
    if (domainName_.empty()) {
        plat::WkstaInfo100 wksta;
        std::wstring shortName = L"\\\\" + fullName_.substr(0, fullName_.find(L'.'));
        if (plat::NetWkstaGetInfo(shortName.c_str(), wksta) == 0) domainName_ = wksta.langroup;
    }
    domainCached_ = !domainName_.empty();
}

std::wstring NCIMNode::GetDomainName() {
    RequireConnected(L"GetDomainName");
    CacheDomainInfo();
    return domainName_;
}

std::wstring NCIMNode::GetForestName() {
    RequireConnected(L"GetForestName");
    CacheDomainInfo();
    return forestName_;
}

int NCIMNode::ConnectAttempt() {
    // The registry answers first: a node whose registry cannot be reached is not tried further.
    plat::HKEY hklm = nullptr;
    std::wstring machine = local_ ? std::wstring() : L"\\\\" + fullName_;
    std::uint32_t rc = plat::RegConnectRegistry(local_ ? nullptr : machine.c_str(),
                                                plat::HKEY_LOCAL_MACHINE, &hklm);
    if (rc != 0) return int(rc);
    plat::RegCloseKey(hklm);
    std::wstring ns = local_ ? std::wstring(L"root\\cimv2") : machine + L"\\root\\cimv2";
    std::shared_ptr<plat::FactsConnection> conn;
    rc = plat::FactsConnection::connect(ns, conn);
    if (rc != 0) return int(rc);
    wmi_ = std::move(conn);
    return 0;
}

int NCIMNode::ConnectToWMI() {
    RequireConnected(L"ConnectToWMI");
    if (wmi_) return 0;
    int hr = ConnectAttempt();
    if (std::uint32_t(hr) == kEAccessDenied) {
        plat::sleepMs(100);
        hr = ConnectAttempt();
        if (hr == 0) ++accessDeniedRetries_;
    }
    return hr;
}

int NCIMNode::ClearCache() {
    nics_.clear();
    disks_.clear();
    nicsCached_ = disksCached_ = wmiCached_ = processorCached_ = false;
    totalMemoryRead_ = architectureRead_ = osFiguresRead_ = false;
    factsProductType_ = 0;
    return 0;
}

// ---- node lock

std::wstring NCIMNode::GetLockFileName() {
    RequireConnected(L"GetLockFileName");
    return GetOSDirectory() + L"\\system32\\ncim_lock";
}

std::wstring NCIMNode::GetLockedByFileName() {
    RequireConnected(L"GetLockedByFileName");
    return GetOSDirectory() + L"\\system32\\ncim_lockedby";
}

std::wstring NCIMNode::GetLockFilePath() {
    RequireConnected(L"GetLockFilePath");
    return GetRemotePath(GetLockFileName());
}

std::wstring NCIMNode::GetLockedByFilePath() {
    RequireConnected(L"GetLockedByFilePath");
    return GetRemotePath(GetLockedByFileName());
}

int NCIMNode::Lock() {
    RequireConnected(L"Lock");
    if (lockCount_ > 0) {
        ++lockCount_;
        return 0;
    }
    // Without the OS folder the lock's name would be a bare "\system32\..." that names no
    // drive of the node.
    if (GetOSDirectory().empty()) return int(NCIM_E_PATH_UNREACHABLE);
    std::wstring path = GetLockFilePath();
    if (path.empty()) return int(NCIM_E_PATH_UNREACHABLE);
    std::uint32_t rc =
        lockFile_.open(path, plat::kAccessWrite, plat::kShareNone, plat::Disposition::CreateAlways);
    if (rc == plat::kErrSharingViolation) return int(NCIM_E_LOCKED);
    if (rc != 0) return int(rc);
    lockPath_ = path;
    lockedByPath_ = GetLockedByFilePath();
    LOCK_INFO info;
    info.Fill();
    // Only shows who holds the lock: the lock file's own lock decides.
    (void)info.WriteToFile(lockedByPath_);
    lockCount_ = 1;
    return 0;
}

int NCIMNode::Unlock() {
    RequireConnected(L"Unlock");
    if (lockCount_ > 0 && --lockCount_ == 0) {
        // The owner record goes first, while the lock is still held, so it never removes the
        // record of a next holder; the lock file then goes with its handle, as a file opened to
        // be deleted on close would (a next holder's open handle makes that delete fail).
        (void)plat::deleteFile(lockedByPath_);  // one left is written over by the next holder
        lockFile_.close();
        (void)plat::deleteFile(lockPath_);
        lockPath_.clear();
        lockedByPath_.clear();
    }
    return 0;
}

LOCK_INFO NCIMNode::GetLockInfo() {
    RequireConnected(L"GetLockInfo");
    LOCK_INFO info;
    std::wstring path = GetLockedByFilePath();
    // A record not read names no holder (IsValid false): the lock is held all the same.
    if (!path.empty()) (void)info.ReadFromFile(path);
    return info;
}
