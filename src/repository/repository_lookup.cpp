// Lookups of the product description: solutions and components by selection, id and name, and
// the install order of components.
#include <algorithm>
#include <map>

#include "platform/text.h"
#include "repository/repository.h"

namespace {

bool passesFilter(const DbKey& key, int filter) {
    if (filter == 3) return true;
    return filter == 2 && keyacc::readInt(key, L"Selected", 0) == 1;
}

std::vector<DbKey*> filtered(const DbKey* list, int filter) {
    std::vector<DbKey*> out;
    if (!list || (filter != 2 && filter != 3)) return out;
    for (DbKey* k : list->children())
        if (passesFilter(*k, filter)) out.push_back(k);
    return out;
}

}  // namespace

std::vector<DbKey*> MirelRepository::getSolutions(int filter) const {
    return filtered(getKey(L"Solutions"), filter);
}

DbKey* MirelRepository::getSolution(const std::wstring& solutionId) const {
    DbKey* solutions = getKey(L"Solutions");
    if (!solutions) return nullptr;
    for (DbKey* s : solutions->children())
        if (keyacc::readText(*s, L"SolutionID") == solutionId) return s;
    return nullptr;
}

std::vector<DbKey*> MirelRepository::getComponents(int filter) const {
    std::vector<DbKey*> components = filtered(getKey(L"Components"), filter);
    std::vector<DbKey*> ordered;
    if (orderByInstallSequence(components, ordered) != 0) return components;
    return ordered;
}

DbKey* MirelRepository::getComponent(const std::wstring& name) const {
    // A name holding "\" would be a path to a key below some component, not a component.
    if (name.find(L'\\') != std::wstring::npos) return nullptr;
    return getKey(L"Components\\" + name);
}

int MirelRepository::orderByInstallSequence(const std::vector<DbKey*>& keys,
                                            std::vector<DbKey*>& ordered) const {
    ordered.clear();
    const DbKey* sequence = getKey(L"InstallSequence");
    if (!sequence) return kErrMissingRepositoryKey;

    // The first key of each name, ignoring case.
    std::map<std::wstring_view, DbKey*, plat::ILess> byName;
    for (DbKey* k : keys) byName.emplace(k->getName(), k);

    // Taken in the sequence's property order, then stably sorted by number: a key goes after every
    // key already placed whose number is not greater.
    std::vector<std::pair<int, DbKey*>> placed;
    for (const auto& [name, value] : sequence->properties()) {
        auto it = byName.find(name.str());
        if (it != byName.end()) placed.emplace_back(DbKey::textToInt(value), it->second);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ordered.reserve(placed.size());
    for (const auto& p : placed) ordered.push_back(p.second);
    return 0;
}
