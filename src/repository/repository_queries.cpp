// What the wizard, the analysis, the plan writer and the engine ask about the solutions: their
// options, the solutions that include others, and what the selected ones say about rebooting,
// remote installation, titles and instructions.
#include <algorithm>
#include <iterator>

#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

// Compared as whole ids, ignoring case, by isLanguagePackSolution. A new language pack solution
// has to be added here to be recognised, as nothing in the solution's own data is consulted.
constexpr const wchar_t* kLanguagePackSolutions[] = {
    L"zelt.soln.vod.server.lp",
    L"zelt.soln.dm.gui.lp",
    L"zelt.soln.zizod.server.lp",
    L"zelt.soln.dmha.gui.lp",
};

// Used by getSupportURL when no solution is selected or the first selected one gives no address.
constexpr const wchar_t* kDefaultSupportURL = L"http://support.calvory.example/mirel";

// The first selected solution, or null.
DbKey* firstSelected(const MirelRepository& repo) {
    // The filter 2 asks for the selected solutions; the searches below that should not depend on
    // the selection pass 3.
    std::vector<DbKey*> selected = repo.getSolutions(2);
    return selected.empty() ? nullptr : selected.front();
}

// Copies a text of the first selected solution into out (left alone when none is selected);
// 0 when out then holds a text, 10 when it is empty.
int selectedText(const MirelRepository& repo, const wchar_t* property, std::wstring& out) {
    if (DbKey* s = firstSelected(repo)) out = keyacc::readText(*s, property);
    return out.empty() ? 10 : 0;
}

template <class Test>
bool anySelected(const MirelRepository& repo, Test test) {
    // With nothing selected the range is empty and any_of gives false, so each question built on
    // this helper is then answered with no.
    std::vector<DbKey*> selected = repo.getSolutions(2);
    return std::any_of(selected.begin(), selected.end(), test);
}

}  // namespace

// Goes through the solutions whether selected or not. When several contain the component, the
// first in the order of getSolutions wins.
DbKey* MirelRepository::getSolutionOfComponent(const std::wstring& componentName) const {
    for (DbKey* s : getSolutions(3))
        if (asSolution(s).getComponent(componentName)) return s;
    return nullptr;
}

// The two filters work independently: one picks the solutions, the other the options within each.
// The result stays grouped by solution.
std::vector<DbKey*> MirelRepository::getSolutionOptions(int solutionFilter,
                                                        int optionFilter) const {
    std::vector<DbKey*> options;
    for (DbKey* s : getSolutions(solutionFilter)) {
        std::vector<DbKey*> own = asSolution(s).getSolutionOptions(optionFilter);
        options.insert(options.end(), own.begin(), own.end());
    }
    return options;
}

// A given solution id limits the search to that solution, and a miss there is final. Only an empty
// id searches the others, returning the first match.
DbKey* MirelRepository::getSolutionOption(const std::wstring& optionId,
                                          const std::wstring& solutionId) const {
    if (!solutionId.empty()) {
        DbKey* s = getSolution(solutionId);
        return s ? asSolution(s).getSolutionOption(optionId) : nullptr;
    }
    for (DbKey* s : getSolutions(3))
        if (DbKey* o = asSolution(s).getSolutionOption(optionId)) return o;
    return nullptr;
}

// Here an empty solution id means the selected solutions only, unlike getSolutionOption, which
// then looks through the unselected ones too.
DbKey* MirelRepository::getSolutionOptionByCmdLnID(const std::wstring& cmdLnId,
                                                   const std::wstring& solutionId) const {
    // An empty id names no option: it would otherwise match every option without a CmdLnID.
    if (cmdLnId.empty()) return nullptr;
    std::vector<DbKey*> solutions;
    if (solutionId.empty()) {
        solutions = getSolutions(2);
    } else {
        // Matches on the SolutionID and not on the key name, and collects every solution that
        // carries it.
        for (DbKey* s : getSolutions(3))
            if (plat::iequals(asSolution(s).getSolutionID(), solutionId)) solutions.push_back(s);
    }
    for (DbKey* s : solutions)
        for (DbKey* o : asSolution(s).getSolutionOptions(3))
            if (plat::iequals(asSolutionOption(o).getCmdLnID(), cmdLnId)) return o;
    return nullptr;
}

// Ids that name no known solution are dropped. A solution included by two selected ones appears
// twice, as duplicates are not removed.
std::vector<DbKey*> MirelRepository::getIncludedSolutions() const {
    std::vector<DbKey*> included;
    for (DbKey* s : getSolutions(2))
        for (const std::wstring& id : asSolution(s).getIncludeExclude(1, 0))
            if (DbKey* named = getSolution(id)) included.push_back(named);
    return included;
}

// Null stands both for an unknown solution and for one without cleanup operations.
DbKey* MirelRepository::getCleanupOperations(const std::wstring& solutionId) const {
    DbKey* s = getSolution(solutionId);
    return s ? keyacc::subKey(*s, L"CleanupOperations") : nullptr;
}

// One selected solution that needs a reboot is enough; the same rule holds for the similar
// questions below.
bool MirelRepository::isRebootRequired() const {
    return anySelected(*this, [](DbKey* s) { return asSolution(s).isRebootRequired(); });
}

bool MirelRepository::isRemoteInstallable() const {
    return anySelected(*this, [](DbKey* s) { return asSolution(s).isRemoteInstallable(); });
}

bool MirelRepository::isRepairable() const {
    return anySelected(*this, [](DbKey* s) { return asSolution(s).isRepairable(); });
}

// Asks whether options exist at all, not whether one is chosen, hence the option filter 3.
bool MirelRepository::hasSolutionOptions() const {
    return anySelected(*this,
                       [](DbKey* s) { return !asSolution(s).getSolutionOptions(3).empty(); });
}

bool MirelRepository::isInstallPathSelectable() const {
    return anySelected(*this, [](DbKey* s) { return asSolution(s).isInstallPathSelectable(); });
}

// Compares the key's name, not its SolutionID property.
bool MirelRepository::isSolutionSelected(const std::wstring& solutionId) const {
    return anySelected(*this, [&](DbKey* s) { return plat::iequals(s->getName(), solutionId); });
}

bool MirelRepository::isLanguagePackSolution(const std::wstring& solutionId) const {
    return std::any_of(std::begin(kLanguagePackSolutions), std::end(kLanguagePackSolutions),
                       [&](const wchar_t* id) { return plat::iequals(solutionId, id); });
}

bool MirelRepository::isLanguagePackSelected() const {
    return anySelected(*this, [&](DbKey* s) { return isLanguagePackSolution(s->getName()); });
}

// Compares the listed names directly, so the component itself need not be found in the repository.
// The first selected solution that lists it decides, and 1 is returned when none does.
int MirelRepository::getComponentSolutionType(const std::wstring& componentName) const {
    for (DbKey* s : getSolutions(2))
        for (const std::wstring& name : keyacc::nameList(*s, L"Components"))
            if (plat::iequals(name, componentName)) return asSolution(s).getType();
    return 1;
}

// With nothing selected the helper leaves out as it was, so a caller must pass an empty string for
// 10 to show that there is no title.
int MirelRepository::getSolutionTitle(std::wstring& out) const {
    return selectedText(*this, L"DisplayTitle", out);
}

int MirelRepository::getSolutionSubTitle(std::wstring& out) const {
    return selectedText(*this, L"DisplaySubTitle", out);
}

std::wstring MirelRepository::getSelectedSolutionVersion() const {
    DbKey* s = firstSelected(*this);
    return s ? asSolution(s).getVersion() : std::wstring();
}

// Overwrites out in every case and ends with a usable address, so the result is always 0.
int MirelRepository::getSupportURL(std::wstring& out) const {
    DbKey* s = firstSelected(*this);
    out = s ? asSolution(s).getSupportURL() : std::wstring();
    if (out.empty()) out = kDefaultSupportURL;
    return 0;
}

// Appends to the caller's vector without clearing it, one entry for each selected solution that
// needs a reboot.
int MirelRepository::getRebootWarnings(std::vector<std::wstring>& warnings) const {
    for (DbKey* s : getSolutions(2))
        if (asSolution(s).isRebootRequired()) warnings.push_back(asSolution(s).getRebootWarning());
    return 0;
}

// Joins the texts in the order of the selected solutions and puts nothing between them, so any
// line break must come from the texts.
std::wstring MirelRepository::getPostInstallInstructions(int mode) const {
    std::wstring text;
    for (DbKey* s : getSolutions(2)) text += asSolution(s).getPostInstallInstructions(mode);
    return text;
}

int MirelRepository::getPostRebootNote(std::wstring& /*out*/) const { return 0; }
