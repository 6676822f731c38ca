// Names before discovery: the local computer, the domains this computer sees, the computers of a
// domain, whether a domain is usable, the local system's type and a node's fixed drives.
#include "discovery/discovery.h"
#include "discovery/discovery_internal.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "ncim/domain.h"
#include "ncim/node.h"
#include "platform/directory.h"
#include "platform/system.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"

using namespace dlayout;
using namespace discdetail;

// Answers questions about computers, domains and drives that come before a node's discovery, and
// keeps the domains it learns as children of the repository's Discovery key. That key is also the
// memory of the validity checks: IsValidDomain needs a stored mark of 1, while IsValidDomainEx
// accepts the mere presence of a domain's key, including one made by GetDomainNames. The tree lock
// is held only around work on the keys and not during network queries, so the root is fetched
// again after each new lock.
std::wstring Discovery::GetLocalNodeName() {
    {
        auto lock = lockDiscoveryTree();
        discoveryRootMade();
    }
    std::wstring fqn = NCIMNode::GetLocalComputerFQN();
    // Without a dot, find gives npos and the whole name is kept: "lab7" becomes "LAB7", and a full
    // name starting "web01." becomes "WEB01".
    return stringToUpper(fqn.substr(0, fqn.find(L'.')));
}

std::wstring Discovery::GetLocalDomainName() { return NCIMDomain::GetLocalDomainName(); }

// Replaces the caller's list and makes a key for each name, without marking it valid. A name that
// cannot become a key, such as one holding a backslash, is logged but stays in the list, and the
// result is still 0.
int Discovery::GetDomainNames(std::vector<std::wstring>& names) {
    TRACE_SCOPE(L"GetDomainNames");
    MIREL_LOG(kDbgError, L"Fetching domain names .... \n");
    names = NCIMDomain::GetDomainNames();
    if (names.empty()) names.push_back(GetLocalDomainName());
    auto lock = lockDiscoveryTree();
    DbKey* root = discoveryRootMade();
    for (const std::wstring& name : names) {
        if (!addChildKey(root, name))
            MIREL_LOG(kDbgError, L"Can not add the key for domain %s\n", name);
    }
    return 0;
}

// Tries the domain's directory first, then the server enumeration, then the network. The
// directory's answer replaces the list, whereas the other two append to it. An empty domain leaves
// the list untouched, and the result is 0 even when nothing is found.
int Discovery::GetNodeNames(const std::wstring& domain, std::vector<std::wstring>& names) {
    TRACE_SCOPE(L"GetNodeNames");
    if (domain.empty()) return 0;
    NCIMDomain d;
    if (d.Connect(domain) == 0 && d.IsConnected()) {
        MIREL_LOG(kDbgError, L"Fetching the node names in domain %s\n", domain);
        names = d.GetNodeNames();
        return 0;
    }
    MIREL_LOG(kDbgError, L"Can not connect to domain %s\n", domain);
    MIREL_LOG(kDbgError, L"It could be because the domain is down or it is a workgroup");
    if (GetServers(domain, 0xFFFFFFFF, names) == 0) return 0;

    MIREL_LOG(kDbgError, L"Now we will try to enumerate network resources \n");
    plat::NetResource container;
    container.remoteName = domain;
    // The last way to find names: what it finds is the answer.
    (void)EnumLocalNetwork(&container, names);
    return 0;
}

// Collects into a local list first, so a failing call leaves the caller's names as they were. Code
// 234 is the system's "more data": the names received so far are appended and the code is passed
// on to the caller.
std::uint32_t Discovery::GetServers(const std::wstring& domain, std::uint32_t typeMask,
                                    std::vector<std::wstring>& names) {
    TRACE_SCOPE(L"GetServers");
    std::vector<std::wstring> found;
    std::uint32_t rc = plat::NetServerEnum(nullptr, typeMask, domain.c_str(), found);
    if (rc != 0 && rc != 234) {
        MIREL_LOG(kDbgError, L"A system error has occurred: %0x", rc);
        return rc;
    }
    names.insert(names.end(), found.begin(), found.end());
    return rc;
}

// Walks the network tree depth first, each level with its own handle; a null container starts at
// the top. Domains and networks are entered, and other entries are added by name.
int Discovery::EnumLocalNetwork(const plat::NetResource* container,
                                std::vector<std::wstring>& names) {
    TRACE_SCOPE(L"EnumLocalNetwork");
    plat::HNETENUM handle = nullptr;
    if (plat::WNetOpenEnum(plat::RESOURCE_GLOBALNET, plat::RESOURCETYPE_ANY, 0, container,
                           &handle) != 0)
        return 0;
    for (;;) {
        std::vector<plat::NetResource> entries;
        // Both are set again for every call because the call writes to them. The count 0xFFFFFFFF
        // asks for as many entries as fit.
        std::uint32_t count = 0xFFFFFFFF, size = 16384;
        if (plat::WNetEnumResource(handle, &count, entries, &size) != 0) break;
        for (const plat::NetResource& e : entries) {
            if (e.displayType == plat::RESOURCEDISPLAYTYPE_DOMAIN ||
                e.displayType == plat::RESOURCEDISPLAYTYPE_NETWORK) {
                // A container that cannot be listed leaves out its names, not the others.
                (void)EnumLocalNetwork(&e, names);
                continue;
            }
            MIREL_LOG(kDbgError, L"Resource name is %s\n", e.remoteName);
            std::wstring_view name(e.remoteName);
            // "\\W1" is added as "W1". The view points into the entry, and emplace_back makes the
            // string that outlives it.
            if (plat::istartsWith(name, L"\\\\")) name.remove_prefix(2);
            names.emplace_back(name);
        }
    }
    plat::WNetCloseEnum(handle);
    return 0;
}

// Remembers success only: a failed check stores nothing, so the domain is asked about again next
// time.
bool Discovery::IsValidDomain(const std::wstring& domain) {
    TRACE_SCOPE(L"IsValidDomain");
    {
        auto lock = lockDiscoveryTree();
        if (DbKey* known = childKey(discoveryRootMade(), domain)) {
            int valid = 0;
            known->getIntProperty(kValidDomainProp, valid);
            if (valid == 1) return true;
        }
    }
    if (NCIMDomain::CheckDomainExists(domain) != 0) {
        MIREL_LOG(kDbgError, L"Domain %s is not a valid domain\n", domain);
        return false;
    }
    MIREL_LOG(kDbgError, L"Domain %s is a valid domain\n", domain);
    auto lock = lockDiscoveryTree();
    if (DbKey* key = addChildKey(discoveryRootMade(), domain))
        key->setIntProperty(kValidDomainProp, 1);
    return true;
}

bool Discovery::IsValidDomainEx(const std::wstring& domain, const std::wstring& computer) {
    TRACE_SCOPE(L"IsValidDomainEx");
    {
        auto lock = lockDiscoveryTree();
        if (childKey(discoveryRootMade(), domain)) return true;  // seen before
    }
    // Empty arguments are passed as null, which selects the defaults of the directory call. A
    // positive answer makes no key here.
    plat::DomainControllerInfo dc;
    std::uint32_t rc = plat::DsGetDcName(
        computer.empty() ? nullptr : computer.c_str(), domain.empty() ? nullptr : domain.c_str(),
        plat::DS_DIRECTORY_SERVICE_REQUIRED | plat::DS_RETURN_DNS_NAME, dc);
    if (rc != 0 || dc.DomainName.empty()) {
        MIREL_LOG(kDbgError, L"Domain %s does not have valid DNS name\n", domain);
        return false;
    }
    if (dc.DnsForestName.empty()) {
        MIREL_LOG(kDbgError, L"Domain %s is not a valid domain\n", domain);
        return false;
    }
    return true;
}

int Discovery::GetLocalOSType(int& code) {
    plat::OsVersion v = plat::osVersion();
    // The incoming code serves as the fallback, so callers must set it before the call.
    code =
        ClassifyLocalOS({int(v.major), int(v.minor), int(v.suiteMask), int(v.productType)}, code);
    return 0;
}

int Discovery::GetDriveLetters(const std::wstring& nodeName, std::vector<std::wstring>& drives) {
    TRACE_SCOPE(L"GetDriveLetters");
    NCIMNode node;
    int rc = node.Connect(nodeName);
    if (rc == 5) {
        MIREL_LOG(kDbgError, L"Can not connect to node %s because access is denied\n", nodeName);
        return int(kDiscNotAdmin);
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Can not connect to node %s\n", nodeName);
        MIREL_LOG(kDbgError, L"Discovery return error with error code %0x\n", std::uint32_t(rc));
        return int(kDiscCannotConnect);
    }
    std::vector<NODE_DISK_INFO> disks;
    if (int r = node.GetDisks(disks); r != 0) {
        MIREL_LOG(kDbgError,
                  L"Discovery return error with error code %0x during ncimNode.GetDisks call\n",
                  std::uint32_t(r));
        // From here on the node is connected, so both remaining exits disconnect it; the failed
        // connections above return without that.
        Disconnect(node);
        return int(kDiscWmiDown);
    }
    // Type 3 is a fixed disk. The ids are appended, so the caller's list is not cleared.
    for (const NODE_DISK_INFO& d : disks)
        if (d.driveType == 3) drives.push_back(d.deviceId);
    Disconnect(node);
    return 0;
}
