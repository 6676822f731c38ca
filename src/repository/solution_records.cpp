// Paths of a solution's records on a node; the layout is described in the header.
#include "repository/solution_records.h"

#include "foundation/dbkey.h"
#include "foundation/utils.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/typed_key.h"

namespace records {

namespace {

// The solution types with a folder of their own.
constexpr int kFolderTypes[] = {3, 4, 5, 6};

// Empty parts add neither text nor separator, so a solution type without a folder needs no case of
// its own: {"R", "", "Solutions"} gives "R\Solutions". The views may point into temporaries of the
// calling expression, since they are copied before it ends.
std::wstring joined(std::initializer_list<std::wstring_view> parts) {
    std::wstring out;
    for (std::wstring_view p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += L'\\';
        out += p;
    }
    return out;
}

// Walks down the key tree one name at a time. Empty names are skipped as in joined, so one call
// serves both the type folders and the plain place. A missing key at any step, or a null start,
// ends in null.
const DbKey* childPath(const DbKey* key, std::initializer_list<std::wstring_view> names) {
    for (std::wstring_view n : names) {
        if (!key) return nullptr;
        if (!n.empty()) key = childKey(key, n);
    }
    return key;
}

}  // namespace

// Trailing backslashes go because joined puts in its own. Callers take an empty result to mean
// that the plain folder applies.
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
    // Without this test joined would drop the empty folder and yield the plain Solutions path,
    // where a plain parent's current list lives.
    if (typeFolder(dependentType).empty()) return {};
    return joined({solutionRecord(release, dependentType, parentId), L"DependentSolutions"});
}

std::wstring optionsFolder(std::wstring_view release) {
    return joined({release, L"SolutionOptions"});
}

std::vector<std::wstring> optionFolders(std::wstring_view release, int solutionType) {
    std::vector<std::wstring> out{optionsFolder(release)};
    // With an empty folder the joined path would be the plain one a second time.
    if (const std::wstring folder = typeFolder(solutionType); !folder.empty())
        out.push_back(joined({release, folder, L"SolutionOptions"}));
    return out;
}

std::wstring packageFolder(std::wstring_view installFolder, std::wstring_view release,
                           int solutionType) {
    while (!installFolder.empty() && installFolder.back() == L'\\') installFolder.remove_suffix(1);
    // Tested after the trimming, so a text of nothing but backslashes counts as empty too, while
    // "C:\" goes on as "C:".
    if (installFolder.empty()) return {};
    return joined({installFolder, L"Calvory Shared\\Mirel", release, typeFolder(solutionType)});
}

std::wstring cacheFolder(std::wstring_view installFolder, std::wstring_view release,
                         int solutionType, std::wstring_view version) {
    const std::wstring packages = packageFolder(installFolder, release, solutionType);
    // The braces are added here, so the version comes without them: "1.2" ends the path in
    // "\{1.2}".
    return packages.empty() ? packages : packages + L"\\{" + std::wstring(version) + L"}";
}

std::wstring installFolderOfCache(std::wstring_view cachePath) {
    constexpr std::wstring_view kShared = L"\\Calvory Shared\\Mirel\\";
    // The leftmost match wins, whatever its case: "C:\X\Calvory Shared\Mirel\R\{1.2}" gives
    // "C:\X". The bound is written as a sum because subtracting from the size of a shorter path
    // would wrap around.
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
    // Reached with no children or only a dependents' list. A key with neither values nor children
    // still counts as a record.
    return key.childCount() == 0;
}

bool isEmptiedRecord(const DbKey& key) {
    // The child count rules out the bare key that isRecord accepts, so what remains has at least
    // one child other than DependentSolutions.
    return key.properties().empty() && key.childCount() > 0 && isRecord(key);
}

bool isCutShortRecord(const DbKey& key) {
    // Needs at least one value, so no key is both cut short and emptied.
    return !key.properties().empty() && keyacc::readText(key, L"Guid").empty();
}

std::vector<const DbKey*> solutionFolders(const DbKey* release) {
    std::vector<const DbKey*> out;
    if (const DbKey* plain = childKey(release, L"Solutions")) out.push_back(plain);
    // childPath skips empty names, so a type without a folder in kFolderTypes would list the plain
    // folder again.
    for (int type : kFolderTypes)
        if (const DbKey* k = childPath(release, {typeFolder(type), L"Solutions"})) out.push_back(k);
    return out;
}

const DbKey* findRecord(const DbKey* mirel, std::wstring_view release, int solutionType,
                        std::wstring_view id) {
    const DbKey* r = childKey(mirel, release);
    if (const std::wstring folder = typeFolder(solutionType); !folder.empty()) {
        const DbKey* k = childPath(r, {folder, L"Solutions", id});
        // A key holding just an old-place dependents' list does not end the search; the plain
        // folder is tried next. An emptied record does pass here.
        if (k && isRecord(*k)) return k;
    }
    const DbKey* k = childPath(r, {L"Solutions", id});
    return k && isRecord(*k) ? k : nullptr;
}

const DbKey* findEmptiedRecord(const DbKey* mirel, std::wstring_view release, int solutionType,
                               std::wstring_view id) {
    const DbKey* r = childKey(mirel, release);
    // The empty string stands for the plain folder, tried second. For a type without a folder both
    // rounds look at the same key, which does no harm.
    for (const std::wstring& folder : {typeFolder(solutionType), std::wstring()}) {
        const DbKey* k = childPath(r, {folder, L"Solutions", id});
        if (k && isEmptiedRecord(*k)) return k;
    }
    return nullptr;
}

std::vector<std::wstring> dependentsOf(const DbKey* mirel, std::wstring_view release,
                                       int parentType, std::wstring_view parentId) {
    std::vector<std::wstring> out;
    auto collect = [&](const DbKey* list) {
        if (!list) return;
        for (const DbKey* d : list->children()) {
            const std::wstring& name = d->getName();
            bool seen = false;
            // Names differing only in case are one solution; the spelling found first is kept.
            for (const std::wstring& o : out) seen = seen || plat::iequals(o, name);
            if (!seen) out.push_back(name);
        }
    };
    const DbKey* r = childKey(mirel, release);
    if (const DbKey* record = findRecord(mirel, release, parentType, parentId))
        collect(childKey(record, L"DependentSolutions"));
    // Read whether or not the parent's key there is a record. A parent recorded in a type folder
    // has its list read twice, and collect drops the repeats.
    for (int type : kFolderTypes)
        collect(childPath(r, {typeFolder(type), L"Solutions", parentId, L"DependentSolutions"}));
    return out;
}

std::vector<PackRecord> maintenancePacks(const DbKey* mirel) {
    std::vector<PackRecord> out;
    if (!mirel) return out;
    // Every child of the Mirel key is tried as a release; those without MaintenancePacks, such as
    // Components, drop out.
    for (const DbKey* release : mirel->children()) {
        const DbKey* packs = childKey(release, L"MaintenancePacks");
        if (!packs) continue;
        for (const DbKey* folder : packs->children()) {
            const DbKey* list = childKey(folder, L"Solutions");
            if (!list) continue;
            const std::wstring path =
                joined({release->getName(), L"MaintenancePacks", folder->getName(), L"Solutions"});
            // The path is copied, but the key still belongs to the tree, so a PackRecord must not
            // outlive it.
            for (const DbKey* pack : list->children()) out.push_back({path, pack});
        }
    }
    return out;
}

bool isProductCode(std::wstring_view text) {
    // 38 is 32 hex digits, four hyphens and two braces. The size is tested first because front and
    // back need a non-empty text.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const wchar_t c = text[i];
        // Counted with the opening brace at 0, digits fill 1 to 8, then hyphens at 9, 14, 19 and
        // 24 part the groups of 8, 4, 4, 4 and 12.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') return false;
        } else if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') ||
                     (c >= L'A' && c <= L'F'))) {
            return false;
        }
    }
    return true;
}

std::wstring ownCode(std::wstring_view component) {
    const DbKey* c = MirelDb ? MirelDb->getComponent(std::wstring(component)) : nullptr;
    return c ? keyacc::readText(*c, L"Guid") : std::wstring();
}

// Three outcomes to keep apart: a code, an empty text (no code known) and nullopt (unreadable).
// Test the optional before the text. The parameter hides the function ownCode, and its value is
// returned without a format check.
std::optional<std::wstring> componentCode(const DbKey* record, std::wstring_view ownCode) {
    std::wstring code;
    // The key tree holds a number as its decimal text, which is no code either.
    if (record) record->getStringProperty(L"Guid", code);
    if (code.empty()) return std::wstring(ownCode);
    if (!isProductCode(code)) return std::nullopt;
    return code;
}

bool componentOnNode(const DbKey& record, const DbKey* uninstall, std::wstring_view ownCode) {
    // A component record's children are the solutions that use it; with none, the package does not
    // count, whatever its code.
    if (record.childCount() == 0) return false;
    const std::optional<std::wstring> code = componentCode(&record, ownCode);
    if (!code) return false;
    // A patch or an empty code is settled before the uninstall key is consulted.
    if (keyacc::readInt(record, L"PackageType", 1) == 3 || code->empty()) return true;
    return childKey(uninstall, *code) != nullptr;
}

// The record's code wins if both are installed. If the record names A, the component's own is B
// and the node has just B, the result is B; an unreadable Guid also leads to the second lookup.
// PackageType plays no part here, unlike in componentOnNode.
std::wstring codeOnNode(const DbKey* record, const DbKey* uninstall, std::wstring_view ownCode) {
    if (const std::optional<std::wstring> code = componentCode(record, ownCode);
        code && !code->empty() && childKey(uninstall, *code))
        return *code;
    if (!ownCode.empty() && childKey(uninstall, ownCode)) return std::wstring(ownCode);
    return {};
}

bool packageOnNode(const DbKey& record, const DbKey* uninstall, std::wstring_view ownCode) {
    // codeOnNode does not ask whether a solution is listed, hence the child count beside it. A
    // record listing a solution but naming absent product A still counts when the component's own
    // B is installed.
    return componentOnNode(record, uninstall, ownCode) ||
           (record.childCount() > 0 && !codeOnNode(&record, uninstall, ownCode).empty());
}

std::vector<std::wstring> unreadableCodes(const DbKey* mirel) {
    std::vector<std::wstring> out;
    auto scan = [&](const DbKey* components, const std::wstring& folder) {
        if (!components) return;
        for (const DbKey* record : components->children()) {
            // With "" as own code, a record lacking a Guid yields an empty text rather than
            // nullopt and is passed over, so just the unreadable ones are reported.
            if (componentCode(record, L"")) continue;
            std::wstring value;
            record->getStringProperty(L"Guid", value);
            // A Guid of 12 on record X below AddOns reads: AddOns\Components\X (Guid "12").
            out.push_back(joined({folder, L"Components", record->getName()}) + L" (Guid \"" +
                          value + L"\")");
        }
    };
    scan(childKey(mirel, L"Components"), L"");
    // Component records lie directly below the Mirel key or its type folders, with no release
    // level as solutions have.
    for (int type : kFolderTypes) {
        const std::wstring folder = typeFolder(type);
        scan(childPath(mirel, {folder, L"Components"}), folder);
    }
    return out;
}

}  // namespace records
