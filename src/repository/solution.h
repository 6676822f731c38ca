// Solution: one solution the installer offers (a child of the repository's Solutions key): a named
// set of components with its options, its requirements on the node and on installed products, its
// texts and the flags that steer the analysis, the install plan and the wizard.
//
// Lists of keys point into the tree, which keeps owning them. Component names are resolved in the
// process's repository (MirelDb); without one they resolve to nothing.
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

namespace solution {

// Stores Selected and passes the selection on to every component of getComponents.
int setSelected(DbKey& s, bool selected);
// Filter 2: options with Selected = 1; 4: options with Selected present and not 1; else all.
std::vector<DbKey*> getSolutionOptions(const DbKey& s, int filter);
// First option whose OptionID equals the id ignoring case.
DbKey* getSolutionOption(const DbKey& s, const std::wstring& optionId);
// The repository's keys of the Components name list, in install order; empty without an install
// sequence.
std::vector<DbKey*> getComponents(const DbKey& s);
DbKey* getComponent(const DbKey& s, const std::wstring& name);
// Kind 1 CannotCoExistProducts, 2 UpgradableProducts, 3 MustExistProducts, 4 WarningProducts;
// mode 10 all entries, otherwise those whose Mode equals it.
std::vector<DbKey*> getProducts(const DbKey& s, int kind, int mode);
std::vector<std::wstring> getParentProductIDs(const DbKey& s);
std::vector<DbKey*> getSystemChecksForMode(const DbKey& s, int mode, const std::wstring& name);
// which 1: Include, else Exclude; titles 1: each id replaced by that solution's DisplayTitle,
// ids naming no solution left out.
std::vector<std::wstring> getIncludeExclude(const DbKey& s, int which, int titles);
std::wstring getWarningMsgs(const DbKey& s, int mode);
std::wstring getPreReqMsgs(const DbKey& s, int mode);
// The MsgID text itself (a link, not looked up) of the last entry of that list and mode.
std::wstring getLastEntryText(const DbKey& s, const wchar_t* list, int mode);
std::wstring getPostInstallInstructions(const DbKey& s, int mode);
std::vector<DbKey*> getUnInstallComponents(const DbKey& s, int mode);

}  // namespace solution

template <class D>
class SolutionAccess : public KeyAccess<D> {
    std::wstring text(const wchar_t* n) const { return keyacc::readText(this->key(), n); }
    // Flags: the integer read (a text without digits is 0), true only for 1.
    bool flag1(const wchar_t* n, int def = 0) const {
        return keyacc::readInt(this->key(), n, def) == 1;
    }

public:
    std::wstring getSolutionID() const { return text(L"SolutionID"); }
    // -1 when missing, so a solution without a number never matches the command line's default 0.
    int getCmdLnID() const { return keyacc::readInt(this->key(), L"CmdLnID", -1); }
    std::wstring getCmdLnName() const { return text(L"CmdLnName"); }
    std::wstring getDisplayTitle() const { return text(L"DisplayTitle"); }
    int setDisplayTitle(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"DisplayTitle", v);
    }
    std::wstring getDisplaySubTitle() const { return text(L"DisplaySubTitle"); }
    std::wstring getVersion() const { return text(L"Version"); }
    std::wstring getGuid() const { return text(L"Guid"); }
    int getType() const { return keyacc::readInt(this->key(), L"Type", 0); }
    std::wstring getLanguage() const { return text(L"Language"); }
    // Selected 1 or 3.
    bool isSelected() const {
        int v = keyacc::readInt(this->key(), L"Selected", 0);
        return v == 1 || v == 3;
    }
    int setSelected(bool v) { return solution::setSelected(this->key(), v); }
    bool isAvailable() const { return flag1(L"Available"); }
    int setAvailable(bool v) { return keyacc::writeFlag(this->key(), L"Available", v); }
    int getInstallStatus() const { return keyacc::readInt(this->key(), L"InstallStatus", 0); }
    int setInstallStatus(int v) { return keyacc::writeInt(this->key(), L"InstallStatus", v); }
    int getSelectMode() const { return keyacc::readInt(this->key(), L"SelectMode", 0); }
    int setSelectMode(int v) { return keyacc::writeInt(this->key(), L"SelectMode", v); }
    bool isRebootRequired() const { return flag1(L"RebootRequired"); }
    std::wstring getRebootWarning() const {
        return keyacc::messageText(this->key(), L"WarningMsgIDOnReboot");
    }
    bool isRemoteInstallable() const { return flag1(L"RemoteInstallable", 1); }
    bool isInstallPathSelectable() const { return flag1(L"InstallPathSelectable"); }
    bool isReInstallable() const { return flag1(L"ReInstallable"); }
    bool isRepairable() const { return flag1(L"Repairable"); }
    bool isRegisterWithFRL() const { return flag1(L"RegisterWithFRL"); }
    int getCacheSpaceRequired() const {
        return keyacc::readInt(this->key(), L"CacheSpaceRequired", 0);
    }
    std::wstring getDefaultInstallDirSuffix() const { return text(L"DefaultInstallDirSuffix"); }
    std::wstring getPostInstallCmdLine() const { return text(L"PostInstallCmdLine"); }
    std::wstring getSupportURL() const { return text(L"SupportURL"); }

    std::vector<DbKey*> getSolutionOptions(int filter) const {
        return solution::getSolutionOptions(this->key(), filter);
    }
    DbKey* getSolutionOption(const std::wstring& optionId) const {
        return solution::getSolutionOption(this->key(), optionId);
    }
    std::vector<DbKey*> getComponents() const { return solution::getComponents(this->key()); }
    DbKey* getComponent(const std::wstring& name) const {
        return solution::getComponent(this->key(), name);
    }
    std::vector<DbKey*> getProducts(int kind, int mode) const {
        return solution::getProducts(this->key(), kind, mode);
    }
    std::vector<std::wstring> getParentProductIDs() const {
        return solution::getParentProductIDs(this->key());
    }
    std::vector<DbKey*> getSystemChecks() const {
        return keyacc::entryList(this->key(), L"SystemChecks");
    }
    std::vector<DbKey*> getSystemChecksForMode(int mode, const std::wstring& name) const {
        return solution::getSystemChecksForMode(this->key(), mode, name);
    }
    std::vector<DbKey*> getSupportedPlatforms() const {
        return keyacc::entryList(this->key(), L"SupportedPlatforms");
    }
    std::vector<std::wstring> getIncludeExclude(int which, int titles) const {
        return solution::getIncludeExclude(this->key(), which, titles);
    }
    std::wstring getWarningMsgs(int mode) const {
        return solution::getWarningMsgs(this->key(), mode);
    }
    std::wstring getPreReqMsgs(int mode) const {
        return solution::getPreReqMsgs(this->key(), mode);
    }
    std::wstring getHowTo(int mode) const {
        return solution::getLastEntryText(this->key(), L"HowTo", mode);
    }
    std::wstring getKnownIssues(int mode) const {
        return solution::getLastEntryText(this->key(), L"KnownIssues", mode);
    }
    std::wstring getPostInstallInstructions(int mode) const {
        return solution::getPostInstallInstructions(this->key(), mode);
    }
    std::vector<DbKey*> getUnInstallComponents(int mode) const {
        return solution::getUnInstallComponents(this->key(), mode);
    }
    std::vector<DbKey*> getCustomOptions() const {
        return keyacc::entryList(this->key(), L"CustomOptions");
    }
    std::wstring getCustomOptionsName() const {
        DbKey* k = keyacc::subKey(this->key(), L"CustomOptions");
        return k ? keyacc::readText(*k, L"Name") : std::wstring();
    }
};

class Solution : public TypedKey<Solution, kKeyTypeSolution>, public SolutionAccess<Solution> {
public:
    using TypedKey::TypedKey;
};

using SolutionView = KeyView<SolutionAccess>;
inline SolutionView asSolution(DbKey* key) { return SolutionView(key); }

class DiscoveryInfo;

// Whether a run that failed or was killed left something of the solution on the node without its
// record: a component of its own or of its options (not a shared one) whose record links the
// solution and names the package of this release (the earlier release's records link the same
// solution id); a record of this release of one of its options that no other solution recorded
// on the node offers; its record of this release emptied or without its version; or its
// uninstall entry, also as a killed write left it (staged or moved aside). The uninstall removes
// those; with none, there is nothing of the solution to uninstall.
bool leftWithoutRecord(DbKey* solution, const DiscoveryInfo& node);

// The solutions on the node that depend on the parent: those its dependents' list names, and
// each add-on with a record of this release on the node (in whatever status, with or without its
// version) whose parent it is, which a run killed before it listed the add-on left out of the
// list. Each once.
std::vector<std::wstring> dependentsOnNode(DbKey* parent, const DiscoveryInfo& node);
