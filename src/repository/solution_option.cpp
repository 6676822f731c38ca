#include "repository/solution_option.h"

#include "platform/text.h"
#include "repository/component.h"
#include "repository/message_key.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace solution_option {

std::wstring getDisplayTitle(const DbKey& o) {
    // Only an id above 0 as a signed number is looked up: an id with the top bit set falls back.
    auto id = static_cast<std::int32_t>(keyacc::readMsgId(o, L"DisplayTitleMsgID"));
    std::wstring title;
    if (id > 0) title = keyacc::messageTextOfId(static_cast<std::uint32_t>(id));
    return title.empty() ? keyacc::readText(o, L"DisplayTitle") : title;
}

std::wstring getDescription(const DbKey& o) {
    std::wstring text = keyacc::messageText(o, L"DescriptionMsgID");
    return text.empty() ? keyacc::readText(o, L"DisplayTitle") : text;
}

std::vector<DbKey*> getComponents(const DbKey& o) {
    std::vector<DbKey*> out;
    if (!MirelDb) return out;
    for (const auto& name : keyacc::nameList(o, L"Components")) {
        DbKey* c = MirelDb->getComponent(name);
        if (!c) continue;
        std::wstring parentName;
        if (asComponent(c).getOptionOf(parentName)) {
            DbKey* parent = MirelDb->getComponent(parentName);
            if (parent && asComponent(parent).isComboOption()) out.push_back(parent);
        }
        out.push_back(c);
    }
    return out;
}

// Whether the solution that holds the option is selected and lists the component as its own: it
// still needs the component when the option goes.
bool ownedBySelectedSolution(const DbKey& o, const DbKey& component) {
    const DbKey* list = o.getParent();
    const DbKey* solution = list ? list->getParent() : nullptr;
    if (!solution || !plat::iequals(list->getName(), L"SolutionOptions") ||
        keyacc::readInt(*solution, L"Selected", 0) != 1)
        return false;
    for (const auto& name : keyacc::nameList(*solution, L"Components"))
        if (plat::iequals(name, component.getName())) return true;
    return false;
}

int setSelected(DbKey& o, bool selected) {
    keyacc::writeFlag(o, L"Selected", selected);
    for (DbKey* c : getComponents(o)) {
        // A combination parent leaves with its option unless the selected solution lists it.
        if (!selected && ownedBySelectedSolution(o, *c)) continue;
        asComponent(c).setSelected(selected);
        std::wstring parentName;
        if (!asComponent(c).getOptionOf(parentName)) continue;
        // A parent that is already selected stays so: deselecting one option must not take the
        // base component away from the others.
        DbKey* parent = MirelDb->getComponent(parentName);
        if (parent && !asComponent(parent).isSelected()) asComponent(parent).setSelected(selected);
    }
    return 0;
}

std::vector<DbKey*> getSystemChecksForMode(const DbKey& o, int mode, const std::wstring& name) {
    std::vector<DbKey*> checks = keyacc::entryList(o, L"SystemChecks", L"Mode", mode);
    if (name.empty()) return checks;
    std::vector<DbKey*> out;
    for (DbKey* m : checks)
        if (asMessage(m).getName() == name) out.push_back(m);
    return out;
}

std::vector<std::wstring> getIncludeExcludeList(const DbKey& o, int which, int titles) {
    std::vector<std::wstring> ids = keyacc::nameList(o, which == 1 ? L"Include" : L"Exclude");
    std::vector<std::wstring> out;
    DbKey* solution = nullptr;
    if (titles == 1) {
        DbKey* list = o.getParent();
        if (list && plat::iequals(list->getName(), L"SolutionOptions"))
            solution = list->getParent();
        if (!solution) return out;
    }
    for (auto& id : ids) {
        if (id.empty()) continue;
        if (titles != 1) {
            out.push_back(std::move(id));
        } else if (DbKey* option = asSolution(solution).getSolutionOption(id)) {
            out.push_back(getDisplayTitle(*option));
        }
    }
    return out;
}

}  // namespace solution_option
