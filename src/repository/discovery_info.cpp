// Binding a DiscoveryInfo to a node key, dropping a node, and the operating-system names.
#include "repository/discovery_info.h"

#include <iterator>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "repository/discovery_layout.h"

using namespace dlayout;

DiscoveryInfo::DiscoveryInfo(const DiscoveryInfo& other) { bindLike(other); }

DiscoveryInfo& DiscoveryInfo::operator=(const DiscoveryInfo& other) {
    if (this != &other) bindLike(other);
    return *this;
}

// For a repository binding the copied pointer may already be stale. That does no harm, because
// liveKey replaces it from the two names before a read uses it.
void DiscoveryInfo::bindLike(const DiscoveryInfo& other) {
    nodeKey_ = other.nodeKey_;
    inRepository_ = other.inRepository_;
    boundDomain_ = other.boundDomain_;
    boundNode_ = other.boundNode_;
}

void DiscoveryInfo::SetNodeKey(DbKey* key) {
    // CacheNodeInfo calls this while it already holds the lock, so the lock has to be one that the
    // same thread can take again.
    auto lock = lockDiscoveryTree();
    nodeKey_ = key;
    // The old binding is cleared before the new key is looked at. Otherwise a null or hand-built
    // key would leave the former names in place, and liveKey would go back to the former node.
    inRepository_ = false;
    boundDomain_.clear();
    boundNode_.clear();
    if (!key) return;
    // Remember where a repository key lies, so that a refresh that replaces it is followed.
    const DbKey* domain = key->getParent();
    const DbKey* root = domain ? domain->getParent() : nullptr;
    // Just a key exactly two levels below the Discovery root is remembered by name; N1\OS, for
    // example, has the domain key as its grandparent and is used as given. The test of root keeps
    // a key without parents from matching an absent Discovery key.
    if (root && root == discoveryRootKey() && !key->getName().empty()) {
        inRepository_ = true;
        boundDomain_ = domain->getName();
        boundNode_ = key->getName();
    }
}

DbKey* DiscoveryInfo::liveKey(const wchar_t* reader) const {
    // The result is stored even when it is null, so a removed node reads as unbound and one added
    // again under the same names is picked up. This const method thus writes nodeKey_, which is
    // one more reason to hold the lock.
    if (inRepository_) nodeKey_ = childKey(childKey(discoveryRootKey(), boundDomain_), boundNode_);
    if (!nodeKey_ && reader) MIREL_LOG_IN(reader, kDbgError, L"Sys Key is not found\n");
    return nodeKey_;
}

DbKey* DiscoveryInfo::GetNodeKey() const {
    auto lock = lockDiscoveryTree();
    return liveKey();
}

int DiscoveryInfo::CacheNodeInfo(std::wstring domain, std::wstring node) {
    TRACE_SCOPE(L"Function CacheNodeInfo\n");
    MIREL_LOG(kDbgError, L"Input for domain is: %s\n", domain);
    MIREL_LOG(kDbgError, L"Input for node is: %s\n", node);
    auto lock = lockDiscoveryTree();
    DbKey* root = discoveryRootKey();
    if (!root) {
        MIREL_LOG(kDbgError, L"Discovery Key is not found\n");
        return kNoDiscoveryTree;
    }
    DbKey* domainKey = childKey(root, domain.empty() ? std::wstring_view(kDefaultDomain) : domain);
    if (!domainKey) {
        MIREL_LOG(kDbgError, L"Domain Key is not found.  Now look into default ZorudIziror\n");
        domainKey = childKey(root, kDefaultDomain);
        if (!domainKey) {
            MIREL_LOG(kDbgError, L"GENERIC_DOMAIN Key is also not found.\n");
            return kNoDiscoveryTree;
        }
    }
    // Taken from the key, so after a fallback it says WORKGROUP and not the domain asked for. It
    // is set before the node lookup and changes even when the node is missing, while nodeName_
    // then keeps its old value.
    domainName_ = domainKey->getName();
    if (node.empty()) getLocalHostName(node);

    DbKey* nodeKey = childKey(domainKey, node);
    // Called for a null key too, so that a failed lookup does not leave the object answering for
    // the node it was bound to before.
    SetNodeKey(nodeKey);
    if (nodeKey) {
        nodeName_ = nodeKey->getName();
        int error = 0;
        nodeKey->getIntProperty(kDiscoveryErrorId, error);
        // A recorded failure wins over the cached mark. Message ids such as 0xC008000E are
        // negative as int, so callers have to compare with 0 and not test for a positive result.
        if (error != 0) return error;
        int cached = 0;
        nodeKey->getIntProperty(kCached, cached);
        if (cached == 1) return 0;
    }
    MIREL_LOG(kDbgError, L"Sys Key for node %s is also not found.\n", node);
    return kNotDiscovered;
}

void DiscoveryInfo::RemoveNode(std::wstring node, std::wstring domain) {
    TRACE_SCOPE(L"Function RemoveNode\n");
    auto lock = lockDiscoveryTree();
    DbKey* root = discoveryRootKey();
    if (!root) {
        MIREL_LOG(kDbgError, L"Discovery Key is not found\n");
        return;
    }
    DbKey* domainKey = childKey(root, domain.empty() ? std::wstring_view(kDefaultDomain) : domain);
    // Falling back here as CacheNodeInfo does could delete a node of the same name in another
    // domain.
    if (!domainKey) {
        MIREL_LOG(kDbgError, L"Domain Key is not found\n");
        return;
    }
    // Readers bound to the node look it up again under the lock, so none of them keeps the key.
    if (DbKey* nodeKey = childKey(domainKey, node)) nodeKey->destroy();
}

namespace {

// The row's position is the type code minus one, so rows must keep their order: type 11 reads
// index 10, giving 0x40080009 when detailed and 0x40080013 for the family.
struct OSNames {
    std::uint32_t detailed;
    std::uint32_t family;
};

// Message ids of the operating-system names, by type code 1 to 22.
constexpr OSNames kOSNames[] = {
    {0x4008000C, 0x40080016}, {0x4008000B, 0x40080016}, {0x40080001, 0x40080015},
    {0x40080002, 0x40080015}, {0x40080003, 0x40080015}, {0x40080004, 0x40080015},
    {0x40080005, 0x40080014}, {0x40080006, 0x40080014}, {0x40080008, 0x40080013},
    {0x40080007, 0x40080013}, {0x40080009, 0x40080013}, {0x4008000A, 0x40080013},
    {0x40080018, 0x40080018}, {0x4008001A, 0x4008001A}, {0x4008001B, 0x4008001A},
    {0x4008001C, 0x4008001A}, {0x4008001D, 0x4008001A}, {0x40080022, 0x40080022},
    {0x4008001E, 0x4008001E}, {0x4008001F, 0x4008001E}, {0x40080020, 0x4008001E},
    {0x40080021, 0x4008001E},
};
// One past the last row of the table. A new row would make 23 a valid code, so this value would
// have to move with it.
constexpr int kUnknownOSType = 23;
constexpr std::uint32_t kUnknownOSName = 0x4008000D;

}  // namespace

void DiscoveryInfo::SetOSName(OSDetails& os, int type, int detailed) {
    std::uint32_t id = kUnknownOSName;
    if (type >= 1 && type <= int(std::size(kOSNames))) {
        os.OSType = type;
        id = detailed ? kOSNames[type - 1].detailed : kOSNames[type - 1].family;
    } else {
        os.OSType = kUnknownOSType;
    }
    // Name is replaced and not extended, so a repeated call does not pile up text. R2 must be
    // filled in before the call, and an empty R2 still leaves the trailing blank.
    os.Name = FormatResourceMessage(id);
    os.Name += L' ';
    os.Name += os.R2;
}
