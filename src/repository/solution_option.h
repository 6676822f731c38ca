// SolutionOption: one option of a solution (a child of the solution's SolutionOptions key), a
// part the user may add or leave out, made of its own components. Component names are resolved in
// the process's repository (MirelDb).
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

namespace solution_option {

// DisplayTitleMsgID's text when the id is above 0 as a signed 32-bit number and has a text, else
// DisplayTitle.
std::wstring getDisplayTitle(const DbKey& o);
// DescriptionMsgID's text, else DisplayTitle.
std::wstring getDescription(const DbKey& o);
// The repository's keys of the Components name list; a component that is an option of a
// combination parent comes right after that parent.
std::vector<DbKey*> getComponents(const DbKey& o);
// Stores Selected and passes it on to the components and, where a parent is not selected, to the
// parent too.
int setSelected(DbKey& o, bool selected);
// Entries of SystemChecks with that Mode; with a name, only those whose Name equals it exactly.
std::vector<DbKey*> getSystemChecksForMode(const DbKey& o, int mode, const std::wstring& name);
// which 1: Include, else Exclude; titles 1: each option id replaced by the title of that option
// of the same solution, ids naming no option (and all ids of an option outside a solution) left
// out.
std::vector<std::wstring> getIncludeExcludeList(const DbKey& o, int which, int titles);

}  // namespace solution_option

template <class D>
class SolutionOptionAccess : public KeyAccess<D> {
    std::wstring text(const wchar_t* n) const { return keyacc::readText(this->key(), n); }
    // Flags: the integer read (a text without digits is 0), then the test.
    bool intIsOne(const wchar_t* n, int def) const {
        return keyacc::readInt(this->key(), n, def) == 1;
    }
    bool intNotZero(const wchar_t* n, int def) const {
        return keyacc::readInt(this->key(), n, def) != 0;
    }

public:
    std::wstring getOptionID() const { return text(L"OptionID"); }
    std::wstring getLegacyOptionID() const { return text(L"LegacyOptionID"); }
    std::wstring getCmdLnID() const { return text(L"CmdLnID"); }
    std::wstring getDisplayTitle() const { return solution_option::getDisplayTitle(this->key()); }
    int setDisplayTitle(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"DisplayTitle", v);
    }
    std::wstring getDescription() const { return solution_option::getDescription(this->key()); }
    bool isSelected() const { return intIsOne(L"Selected", -1); }
    int setSelected(bool v) { return solution_option::setSelected(this->key(), v); }
    bool isAvailable() const { return intNotZero(L"Available", 1); }
    int setAvailable(bool v) { return keyacc::writeFlag(this->key(), L"Available", v); }
    int getInstallStatus() const { return keyacc::readInt(this->key(), L"InstallStatus", 0); }
    int setInstallStatus(int v) { return keyacc::writeInt(this->key(), L"InstallStatus", v); }
    bool isDefaultSelected() const { return intNotZero(L"DefaultSelected", 1); }
    bool isRebootRequired() const { return intNotZero(L"RebootRequired", 0); }
    std::vector<DbKey*> getComponents() const {
        return solution_option::getComponents(this->key());
    }
    std::vector<DbKey*> getSystemChecks() const {
        return keyacc::entryList(this->key(), L"SystemChecks");
    }
    std::vector<DbKey*> getSystemChecksForMode(int mode, const std::wstring& name) const {
        return solution_option::getSystemChecksForMode(this->key(), mode, name);
    }
    std::vector<DbKey*> getSupportedPlatforms() const {
        return keyacc::entryList(this->key(), L"SupportedPlatforms");
    }
    std::vector<std::wstring> getIncludeExcludeList(int which, int titles) const {
        return solution_option::getIncludeExcludeList(this->key(), which, titles);
    }
    DbKey* getDisplayGrpTitles() const { return keyacc::subKey(this->key(), L"DisplayGrpTitles"); }
};

class SolutionOption : public TypedKey<SolutionOption, kKeyTypeSolutionOption>,
                       public SolutionOptionAccess<SolutionOption> {
public:
    using TypedKey::TypedKey;
};

using SolutionOptionView = KeyView<SolutionOptionAccess>;
inline SolutionOptionView asSolutionOption(DbKey* key) { return SolutionOptionView(key); }
