#include "repository/discovery_layout.h"

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/system.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace {

std::recursive_mutex& treeMutex() {
    static std::recursive_mutex m;
    return m;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lockDiscoveryTree() {
    return std::unique_lock<std::recursive_mutex>(treeMutex());
}

DbKey* discoveryRootKey() { return MirelDb ? MirelDb->getKey(dlayout::kDiscovery) : nullptr; }

DbKey* childKey(const DbKey* parent, std::wstring_view name) {
    if (!parent || name.empty() || name.find(L'\\') != std::wstring_view::npos) return nullptr;
    return parent->getKey(name);
}

DbKey* discoveredNodeKey(std::wstring_view domain, std::wstring_view host) {
    const DbKey* root = discoveryRootKey();
    const DbKey* domainKey =
        childKey(root, domain.empty() ? std::wstring_view(dlayout::kDefaultDomain) : domain);
    if (!domainKey) domainKey = childKey(root, dlayout::kDefaultDomain);
    return childKey(domainKey, host);
}

DbKey* discoveredMirelKey(std::wstring_view domain, std::wstring_view host) {
    DbKey* node = discoveredNodeKey(domain, host);
    return node ? node->getKey(dlayout::kMirelPath) : nullptr;
}

std::uint32_t saveDiscoveryResult(std::wstring& text) {
    text.clear();
    {
        auto lock = lockDiscoveryTree();
        const DbKey* root = discoveryRootKey();
        if (!root) return 2;
        text = KeyConverter().convertDbKeyToXML(root);
    }
    // Written outside the lock: the text is all the file needs, and the disk may be slow.
    std::wstring path = getModuleFolder();
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += dlayout::kResultFile;
    if (plat::writeFile(path, plat::toUtf16le(text)) != 0) return DbKey::kUnknownError;
    return 0;
}
