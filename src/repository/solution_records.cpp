// Paths of a solution's records on a node; the layout is described in the header.
#include "repository/solution_records.h"

#include "foundation/dbkey.h"
#include "foundation/utils.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"
#include "repository/typed_key.h"

namespace records {

namespace {

// The solution types with a folder of their own.
constexpr int kFolderTypes[] = {3, 4, 5, 6};

std::wstring joined(std::initializer_list<std::wstring_view> parts) {
    std::wstring out;
    for (std::wstring_view p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += L'\\';
        out += p;
    }
    return out;
}

const DbKey* childPath(const DbKey* key, std::initializer_list<std::wstring_view> names) {
    for (std::wstring_view n : names) {
        if (!key) return nullptr;
        if (!n.empty()) key = childKey(key, n);
    }
    return key;
}

}  // namespace

std::wstring typeFolder(int solutionType) {
    std::wstring folder;
    (void)getSolutionTypeFolder(folder, solutionType);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

std::wstring solutionsFolder(std::wstring_view release, int solutionType) {
    return joined({release, typeFolder(solutionType), L"Solutions"});
}

std::wstring solutionRecord(std::wstring_view release, int solutionType, std::wstring_view id) {
    return joined({solutionsFolder(release, solutionType), id});
}

std::wstring dependentsList(std::wstring_view release, int parentType, std::wstring_view parentId) {
    return joined({solutionRecord(release, parentType, parentId), L"DependentSolutions"});
}

std::wstring oldDependentsList(std::wstring_view release, int dependentType,
                               std::wstring_view parentId) {
    if (typeFolder(dependentType).empty()) return {};
    return joined({solutionRecord(release, dependentType, parentId), L"DependentSolutions"});
}

std::wstring optionsFolder(std::wstring_view release) {
    return joined({release, L"SolutionOptions"});
}

std::vector<std::wstring> optionFolders(std::wstring_view release, int solutionType) {
    std::vector<std::wstring> out{optionsFolder(release)};
    if (const std::wstring folder = typeFolder(solutionType); !folder.empty())
        out.push_back(joined({release, folder, L"SolutionOptions"}));
    return out;
}

std::wstring packageFolder(std::wstring_view installFolder, std::wstring_view release,
                           int solutionType) {
    while (!installFolder.empty() && installFolder.back() == L'\\') installFolder.remove_suffix(1);
    if (installFolder.empty()) return {};
    return joined({installFolder, L"Calvory Shared\\Mirel", release, typeFolder(solutionType)});
}

std::wstring cacheFolder(std::wstring_view installFolder, std::wstring_view release,
                         int solutionType, std::wstring_view version) {
    const std::wstring packages = packageFolder(installFolder, release, solutionType);
    return packages.empty() ? packages : packages + L"\\{" + std::wstring(version) + L"}";
}

std::wstring installFolderOfCache(std::wstring_view cachePath) {
    constexpr std::wstring_view kShared = L"\\Calvory Shared\\Mirel\\";
    for (std::size_t at = 0; at + kShared.size() <= cachePath.size(); ++at)
        if (plat::iequals(cachePath.substr(at, kShared.size()), kShared))
            return std::wstring(cachePath.substr(0, at));
    return {};
}

std::wstring onNode(std::wstring_view relative) { return joined({kProductLocation, relative}); }

bool isRecord(const DbKey& key) {
    if (!key.properties().empty()) return true;
    // Nothing but a dependents' list: the old place of a parent's list.
    for (const DbKey* child : key.children())
        if (!plat::iequals(child->getName(), std::wstring_view(L"DependentSolutions"))) return true;
    return key.childCount() == 0;
}

std::vector<const DbKey*> solutionFolders(const DbKey* release) {
    std::vector<const DbKey*> out;
    if (const DbKey* plain = childKey(release, L"Solutions")) out.push_back(plain);
    for (int type : kFolderTypes)
        if (const DbKey* k = childPath(release, {typeFolder(type), L"Solutions"})) out.push_back(k);
    return out;
}

const DbKey* findRecord(const DbKey* mirel, std::wstring_view release, int solutionType,
                        std::wstring_view id) {
    const DbKey* r = childKey(mirel, release);
    if (const std::wstring folder = typeFolder(solutionType); !folder.empty()) {
        const DbKey* k = childPath(r, {folder, L"Solutions", id});
        if (k && isRecord(*k)) return k;
    }
    const DbKey* k = childPath(r, {L"Solutions", id});
    return k && isRecord(*k) ? k : nullptr;
}

std::vector<std::wstring> dependentsOf(const DbKey* mirel, std::wstring_view release,
                                       int parentType, std::wstring_view parentId) {
    std::vector<std::wstring> out;
    auto collect = [&](const DbKey* list) {
        if (!list) return;
        for (const DbKey* d : list->children()) {
            const std::wstring& name = d->getName();
            bool seen = false;
            for (const std::wstring& o : out) seen = seen || plat::iequals(o, name);
            if (!seen) out.push_back(name);
        }
    };
    const DbKey* r = childKey(mirel, release);
    if (const DbKey* record = findRecord(mirel, release, parentType, parentId))
        collect(childKey(record, L"DependentSolutions"));
    for (int type : kFolderTypes)
        collect(childPath(r, {typeFolder(type), L"Solutions", parentId, L"DependentSolutions"}));
    return out;
}

std::vector<PackRecord> maintenancePacks(const DbKey* mirel) {
    std::vector<PackRecord> out;
    if (!mirel) return out;
    for (const DbKey* release : mirel->children()) {
        const DbKey* packs = childKey(release, L"MaintenancePacks");
        if (!packs) continue;
        for (const DbKey* folder : packs->children()) {
            const DbKey* list = childKey(folder, L"Solutions");
            if (!list) continue;
            const std::wstring path =
                joined({release->getName(), L"MaintenancePacks", folder->getName(), L"Solutions"});
            for (const DbKey* pack : list->children()) out.push_back({path, pack});
        }
    }
    return out;
}

bool componentOnNode(const DbKey& record, const DbKey* uninstall) {
    if (record.childCount() == 0) return false;
    std::wstring code;
    record.getStringProperty(L"Guid", code);
    if (keyacc::readInt(record, L"PackageType", 1) != 1 || code.empty()) return true;
    return childKey(uninstall, code) != nullptr;
}

std::wstring componentCode(const DbKey* record, const std::wstring& ownCode) {
    std::wstring code;
    if (record) record->getStringProperty(L"Guid", code);
    return code.empty() ? ownCode : code;
}

}  // namespace records
