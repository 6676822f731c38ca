/*
 * Finds a domain's controllers and answers questions about the domain. Connect tries the NetBIOS
 * look-up first and turns to the directory when that call fails; a successful path fills the name
 * and controller, and the directory path also fills the forest and catalog. A non-empty name_ is
 * what makes the object connected, so the queries test it first and Disconnect empties it. The
 * static functions need no connection; the local domain name they use is cached in a map that a
 * mutex guards.
 */
#include "ncim/domain.h"

#include <map>
#include <mutex>
#include <set>

#include "ncim/ncim_utils.h"
#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// Counts calls, not repeats: five calls with at most four pauses between them, so 800 ms of
// waiting at worst.
constexpr int kBrowserTries = 5;
// The browser answers 51 while its list is being built; a short pause gives it the time.
constexpr std::uint32_t kBrowserRetryPauseMs = 200;

// Removes at most two leading backslashes: "\\DC1" becomes "DC1", and a name without them comes
// back unchanged.
std::wstring stripBackslashes(std::wstring name) {
    std::size_t i = 0;
    while (i < name.size() && i < 2 && name[i] == L'\\') ++i;
    return name.erase(0, i);
}

// The local domain name is kept once per process identity (tests switch domains in one process).
std::wstring processKey() { return plat::processIdentity(); }

std::mutex& localNameMutex() {
    static std::mutex m;
    return m;
}

// The map is never freed, so static destruction at exit cannot pull it from under a running
// thread. Hold localNameMutex for as long as the returned reference is in use.
std::map<std::wstring, std::wstring>& localNames() {
    static auto* names = new std::map<std::wstring, std::wstring>;  // used by detached threads too
    return *names;
}

// The directory is asked only when the workstation call fails or reports an empty group. An empty
// result means that neither source gave a name.
std::wstring lookUpLocalDomainName() {
    plat::WkstaInfo100 ws;
    if (plat::NetWkstaGetInfo(nullptr, ws) == 0 && !ws.langroup.empty()) return ws.langroup;
    plat::DomainControllerInfo dc;
    if (plat::DsGetDcName(nullptr, nullptr, plat::DS_DIRECTORY_SERVICE_REQUIRED, dc) == 0) {
        std::wstring name = dc.DomainName;
        if (!name.empty() && name.back() == L'/') name.pop_back();
        return name;
    }
    return {};
}

// The children's names of one directory container of the domain, through the name translation
// (canonical to distinguished form) and the container object. 0 or the failing call's result.
std::uint32_t listContainer(const std::wstring& domain, const std::wstring& container,
                            std::vector<std::wstring>& out) {
    plat::NameTranslate nt;
    std::wstring dn;
    std::uint32_t hr = nt.Init(plat::ADS_NAME_INITTYPE_DOMAIN, domain);
    if (hr == 0) hr = nt.Set(plat::ADS_NAME_TYPE_CANONICAL, domain + L"/" + container);
    if (hr == 0) hr = nt.Get(plat::ADS_NAME_TYPE_1779, dn);
    if (hr != 0) return hr;
    std::vector<plat::DirectoryObject> children;
    hr = plat::ADsOpenContainer(L"LDAP://" + domain + L"/" + dn, children);
    if (hr != 0) return hr;
    // Names are appended, not assigned, so a caller can gather several containers in one vector. A
    // failing call returns earlier and adds nothing.
    for (const auto& child : children) out.push_back(child.cn);
    return 0;
}

[[noreturn]] void notConnected(const wchar_t* operation) {
    throw CNCIMException(std::wstring(L"[NCIMDomain::") + operation + L"] domain not connected");
}

}  // namespace

NCIMDomain::NCIMDomain() {
    typeTag_[0] = 'D';
    typeTag_[1] = 'O';
    typeTag_[2] = 'M';
    typeTag_[3] = 'A';
}

// A domain not reached stays unconnected, as IsConnected tells.
NCIMDomain::NCIMDomain(const std::wstring& name) : NCIMDomain() { (void)Connect(name); }

NCIMDomain::~NCIMDomain() { Disconnect(); }

int NCIMDomain::Connect(const std::wstring& name) {
    // The old connection and any database lock go first, so a failed attempt leaves the object
    // unconnected instead of on its previous domain.
    Disconnect();
    std::wstring local = GetLocalDomainName();

    std::wstring dcName;
    // The directory branch belongs to a failed call only. If this call succeeds but no name can be
    // kept, control falls to the clearing at the end.
    if (plat::NetGetDCName(nullptr, name.empty() ? nullptr : name.c_str(), dcName) == 0) {
        pdcName_ = stripBackslashes(dcName);
        if (!name.empty()) {
            // This path keeps the caller's spelling, while the directory path stores the name the
            // directory returns.
            name_ = name;
            isLocal_ = IsSameDomain(name, local);
        } else {
            name_ = local;
            isLocal_ = true;
        }
        // A NetBIOS connection has no forest or catalog, so the getters for these return empty
        // strings.
        forestName_.clear();
        gcName_.clear();
        usesNetBIOS_ = true;
        if (!name_.empty()) return 0;
    } else {
        plat::DomainControllerInfo info;
        const wchar_t* want = name.empty() ? nullptr : name.c_str();
        if (plat::DsGetDcName(nullptr, want,
                              plat::DS_DIRECTORY_SERVICE_REQUIRED | plat::DS_RETURN_DNS_NAME,
                              info) == 0 &&
            !info.DnsForestName.empty()) {
            forestName_ = info.DnsForestName;
            name_ = info.DomainName;
            isLocal_ = name.empty() ? true : IsSameDomain(name_, local);
            plat::DomainControllerInfo pdc, gc;
            // The order matters: the primary controller is sought by the domain name just found,
            // then the catalog by the forest name. The assignments inside the condition store the
            // stripped names, and a failed call or an empty name ends the chain.
            if (plat::DsGetDcName(nullptr, name_.c_str(),
                                  plat::DS_IS_DNS_NAME | plat::DS_PDC_REQUIRED, pdc) == 0 &&
                !(pdcName_ = stripBackslashes(pdc.DomainControllerName)).empty() &&
                plat::DsGetDcName(nullptr, forestName_.c_str(), plat::DS_GC_SERVER_REQUIRED, gc) ==
                    0 &&
                !(gcName_ = stripBackslashes(gc.DomainControllerName)).empty()) {
                usesNetBIOS_ = false;
                return 0;
            }
        }
    }
    // Wipes what a half-finished attempt stored. A name_ left behind would make IsConnected report
    // a connection.
    name_.clear();
    pdcName_.clear();
    forestName_.clear();
    gcName_.clear();
    isLocal_ = false;
    usesNetBIOS_ = false;
    return int(NCIM_E_DOMAIN_NOT_FOUND);
}

int NCIMDomain::Disconnect() {
    if (!IsConnected()) return 0;
    // The lock is given up while the object still counts as connected and its names are set.
    if (IsClusDBLocked()) UnlockClusDB();
    name_.clear();
    pdcName_.clear();
    forestName_.clear();
    gcName_.clear();
    return 0;
}

std::wstring NCIMDomain::GetName() const {
    if (!IsConnected()) notConnected(L"GetName");
    return name_;
}

std::wstring NCIMDomain::GetNameOfPDC() const {
    if (!IsConnected()) notConnected(L"GetNameOfPDC");
    return pdcName_;
}

std::wstring NCIMDomain::GetForestName() const {
    if (!IsConnected()) notConnected(L"GetForestName");
    return forestName_;
}

std::wstring NCIMDomain::GetNameOfGC() const {
    if (!IsConnected()) notConnected(L"GetNameOfGC");
    return gcName_;
}

bool NCIMDomain::UsesNetBIOS() const {
    if (!IsConnected()) notConnected(L"UsesNetBIOS");
    return usesNetBIOS_;
}

bool NCIMDomain::IsLocalDomain() const {
    if (!IsConnected()) notConnected(L"IsLocalDomain");
    return isLocal_;
}

std::vector<std::wstring> NCIMDomain::GetNodeNames() {
    if (!IsConnected()) notConnected(L"GetNodeNames");
    std::vector<std::wstring> names;
    // The browser is asked by short name even on a directory connection: "corp.example.test" is
    // asked for as "CORP".
    std::wstring shortName = NCIMGetShortDomainName(name_);
    std::uint32_t rc = 0;
    for (int attempt = 1; attempt <= kBrowserTries; ++attempt) {
        rc = plat::NetServerEnum(nullptr, plat::SV_TYPE_SERVER, shortName.c_str(), names);
        // Only the "list not ready" code is worth another call. The last attempt leaves here too,
        // which avoids a pointless final pause.
        if (rc != plat::kErrRemNotList || attempt == kBrowserTries) break;
        plat::sleepMs(kBrowserRetryPauseMs);
    }
    if (rc == 0) return names;
    names.clear();
    if (usesNetBIOS_) return names;
    // Both containers must be readable. If the second fails, the controllers already gathered are
    // dropped, so a caller does not mistake a partial list for the whole domain.
    if (listContainer(name_, L"Domain Controllers", names) != 0 ||
        listContainer(name_, L"Computers", names) != 0)
        names.clear();
    return names;
}

std::wstring NCIMDomain::GetFQNForNode(const std::wstring& computer) const {
    // Tested before the connection, which is why a dotted name works on an unconnected object.
    if (!NCIMHasNoDot(computer)) return computer;
    if (!IsConnected()) notConnected(L"GetFQNForNode");
    return usesNetBIOS_ ? computer : computer + L"." + name_;
}

std::vector<std::wstring> NCIMDomain::GetDomainNames() {
    // The set sorts the names and merges the two sources; if one source fails, the other's names
    // are still returned.
    std::set<std::wstring> names;
    plat::DsHandle h;
    if (plat::DsBind(nullptr, nullptr, h) == 0) {
        std::vector<std::wstring> sites;
        if (plat::DsListSites(h, sites) == 0) {
            for (const auto& site : sites) {
                std::vector<std::wstring> domains;
                std::vector<plat::DsNameResult> cracked;
                // A failure ends the walk over the sites but keeps the names found so far, and the
                // handle is still unbound below.
                if (plat::DsListDomainsInSite(h, site, domains) != 0 ||
                    plat::DsCrackNames(h, plat::DS_FQDN_1779_NAME, plat::DS_CANONICAL_NAME, domains,
                                       cracked) != 0)
                    break;
                for (auto& r : cracked) {
                    if (r.status != plat::DS_NAME_NO_ERROR || r.name.empty()) continue;
                    // The canonical form of a domain ends in a slash: "sales.corp.example.test/"
                    // loses it here and is then shortened to "SALES".
                    NCIMRemoveSuffix(r.name, L"/");
                    names.insert(NCIMGetShortDomainName(r.name));
                }
            }
        }
        plat::DsUnBind(h);
    }
    std::vector<std::wstring> browsed;
    if (plat::NetServerEnum(nullptr, plat::SV_TYPE_DOMAIN_ENUM, nullptr, browsed) == 0)
        names.insert(browsed.begin(), browsed.end());
    return {names.begin(), names.end()};
}

std::wstring NCIMDomain::GetLocalDomainName() {
    std::wstring key = processKey();
    {
        std::lock_guard lock(localNameMutex());
        auto it = localNames().find(key);
        if (it != localNames().end()) return it->second;
    }
    // Looked up outside the lock: a second thread may look up the same name at the same time.
    std::wstring name = lookUpLocalDomainName();
    // An empty result is not cached, so a failed look-up is tried again on the next call.
    if (!name.empty()) {
        std::lock_guard lock(localNameMutex());
        localNames()[key] = name;
    }
    return name;
}

// "CORP" matches "corp.example.test" because one side has no dot and both shorten to "CORP".
// "corp.example.test" and "corp.other.test" are compared whole and differ. A short name therefore
// matches any DNS domain with the same first label.
bool NCIMDomain::IsSameDomain(const std::wstring& a, const std::wstring& b) {
    if (!NCIMHasNoDot(a) && !NCIMHasNoDot(b)) return plat::iequals(a, b);
    return NCIMGetShortDomainName(a) == NCIMGetShortDomainName(b);
}

int NCIMDomain::CheckDomainExists(const std::wstring& name) {
    std::uint32_t rc = plat::NetValidateName(nullptr, name.c_str(), plat::NetSetupDomain);
    if (rc == 0) return 0;
    if (rc == plat::kErrInvalidName || rc == plat::kErrNoSuchDomain)
        return int(NCIM_E_DOMAIN_NOT_FOUND);
    // Other validation errors do not settle the question, so the controller look-up decides. Its
    // code is returned unmapped and the controller's name is discarded.
    std::wstring dc;
    return int(plat::NetGetDCName(nullptr, name.empty() ? nullptr : name.c_str(), dc));
}
