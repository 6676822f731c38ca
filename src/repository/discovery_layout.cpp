#include "repository/discovery_layout.h"

#include <mutex>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/system.h"
#include "platform/errors.h"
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

TreeValueForm vendorValueForm(const std::vector<std::wstring>& keys, std::wstring_view name) {
    static constexpr const wchar_t* kNumbers[] = {L"TYPE", dlayout::kShow, L"InstallSequence",
                                                  L"PackageType", L"InstallMode"};
    if (!keys.empty() && plat::iequals(keys[0], L"Mirel")) {
        if (plat::iequals(name, dlayout::kVersion) || plat::iequals(name, L"MirelVersion"))
            return TreeValueForm::Version;
        for (const wchar_t* number : kNumbers)
            if (plat::iequals(name, number)) return TreeValueForm::Number;
        if (plat::iequals(name, L"Guid"))
            for (const std::wstring& key : keys)
                if (plat::iequals(key, L"Components")) return TreeValueForm::Code;
        return TreeValueForm::Text;
    }
    if (keys.size() == 2 && plat::iequals(keys[0], L"Rulo") && plat::iequals(keys[1], L"Base") &&
        (plat::iequals(name, L"HomeDirectory") || plat::iequals(name, L"RootNode")))
        return TreeValueForm::Text;
    return TreeValueForm::Unread;
}

TreeValueForm uninstallValueForm(const std::vector<std::wstring>& keys, std::wstring_view name) {
    static constexpr const wchar_t* kRead[] = {dlayout::kDisplayName, L"DisplayVersion",
                                               L"UninstallString",    L"PreviousUninstallStrings",
                                               L"ModifyPath",         L"PreviousModifyStrings",
                                               L"InstallSource"};
    if (keys.size() != 1) return TreeValueForm::Unread;
    for (const wchar_t* read : kRead)
        if (plat::iequals(name, read)) return TreeValueForm::Text;
    return TreeValueForm::Unread;
}

bool isVersionText(std::wstring_view text) {
    bool digit = false;  // the current group has a digit
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            digit = true;
        } else if (c == L'.' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

bool isNumberText(std::wstring_view text) {
    if (text.empty() || text.size() > 9) return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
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

namespace {

std::uint32_t writeDiscoveryResult(std::wstring* text) {
    // Writers take turns: the pieces point into the cache, which the next writer changes.
    static std::mutex& writing = *new std::mutex;  // threads may outlive main
    std::lock_guard turn(writing);
    // The file is rewritten after every discovery: only the node keys (Discovery\domain\node)
    // that changed since the last write are converted again, and only the bytes that differ from
    // what the file holds are written again; the text of a node that only moved is copied from
    // its old place in the file. The cache keeps no node's text, only its size: when the file is
    // not what the last write left (first write, another writer, a failure), the whole text is
    // made and written.
    static KeyTextCache& cache = *new KeyTextCache(2);
    static plat::FileInformation& written = *new plat::FileInformation;
    std::wstring path = getModuleFolder();
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += dlayout::kResultFile;
    for (bool whole : {text != nullptr, true}) {
        const std::vector<plat::FilePiece>* pieces = nullptr;
        {
            auto lock = lockDiscoveryTree();
            const DbKey* root = discoveryRootKey();
            if (!root) return 2;
            pieces = &cache.pieces(root, whole);
        }
        if (text) {
            std::string bytes;
            for (const plat::FilePiece& p : *pieces) bytes.append(p.bytes);
            *text = plat::fromUtf16le(bytes);
        }
        // Written outside the tree's lock: the pieces are all the file needs, and the disk may be
        // slow.
        const std::uint32_t rc = plat::writeFilePieces(path, *pieces, written);
        if (rc == plat::kErrFileInvalid && !whole) continue;
        return rc == 0 ? DbKey::kOk : DbKey::kUnknownError;
    }
    return DbKey::kUnknownError;
}

}  // namespace

std::uint32_t saveDiscoveryResult(std::wstring& text) {
    text.clear();
    return writeDiscoveryResult(&text);
}

std::uint32_t saveDiscoveryResult() { return writeDiscoveryResult(nullptr); }
