// CheckOption: one configuration check of a check group (a child of the group's ChecksOptions
// key): the number of the check a check plug-in runs (CheckID), whether it is selected, its
// parameter value and sub-options and, after a run, its outcome. The definitions come from
// Checks.xml and stay plain keys; the accessors apply to them as they are.
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

// Operations shared by check options and check groups, over any key of that shape.
namespace check_option {

// The message-table text of the id held by idProperty when it is not 0 and has a text, else the
// text property plainProperty. Any non-zero id is looked up, also one written above 2147483647.
std::wstring titleText(const DbKey& key, const wchar_t* idProperty, const wchar_t* plainProperty);
// Whether a node of that OS type code (23: unknown, passes every list) and architecture code (4:
// unknown, passes every list) fits SupportedPlatforms and SupportedArchs. The platform names known
// here end at W2K8 (OS type 14): a later system passes only an empty platform list.
bool isSupported(const DbKey& key, int osType, int arch);
// Children of the named child: state 2 those whose IsSelected is 1, 3 all; none for another state.
std::vector<DbKey*> selectedChildren(const DbKey& key, const wchar_t* listName, int state);
// Adds a clone of sub below SubOptions (created first in any case); a namesake there takes it in.
// The key that now stands in SubOptions, or null for a null sub.
DbKey* addSubOption(DbKey& key, const DbKey* sub);

}  // namespace check_option

template <class D>
class CheckOptionAccess : public KeyAccess<D> {
    std::wstring text(const wchar_t* n) const { return keyacc::readText(this->key(), n); }

public:
    std::wstring getChkIcon() const { return text(L"ChkIcon"); }
    // The definitions always give CheckID and Type; 0 when missing. A missing Status is 0: the
    // check has not run.
    int getCheckID() const { return keyacc::readInt(this->key(), L"CheckID", 0); }
    int getType() const { return keyacc::readInt(this->key(), L"Type", 0); }
    int getStatus() const { return keyacc::readInt(this->key(), L"Status", 0); }
    int setStatus(int v) { return keyacc::writeInt(this->key(), L"Status", v); }
    std::wstring getDisplayTitle() const {
        return check_option::titleText(this->key(), L"DisplayTitleMsgID", L"DisplayTitle");
    }
    std::wstring getDescription() const {
        return check_option::titleText(this->key(), L"DescriptionMsgID", L"Description");
    }
    int setDescription(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"Description", v);
    }
    bool isSelected() const { return keyacc::readInt(this->key(), L"IsSelected", 0) == 1; }
    // Stores 1 for 1 and 0 for any other value.
    int setSelected(int v) { return keyacc::writeInt(this->key(), L"IsSelected", v == 1 ? 1 : 0); }
    std::wstring getValue() const { return text(L"Value"); }
    int setValue(const std::wstring& v) { return keyacc::writeText(this->key(), L"Value", v); }
    std::wstring getErrorMsg() const { return text(L"ErrorMsg"); }
    int setErrorMsg(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"ErrorMsg", v);
    }
    std::wstring getDiscoveryDLL() const { return text(L"DiscoveryDLL"); }
    bool isSupported(int osType, int arch) const {
        return check_option::isSupported(this->key(), osType, arch);
    }
    // State 2: the sub-options whose IsSelected is 1; 3: all of them.
    std::vector<DbKey*> getSubOptions(int state) const {
        return check_option::selectedChildren(this->key(), L"SubOptions", state);
    }
    // The given key stays with the caller; a copy goes below SubOptions.
    DbKey* addSubOption(const DbKey* sub) { return check_option::addSubOption(this->key(), sub); }
};

class CheckOption : public TypedKey<CheckOption, kKeyTypeCheckOption>,
                    public CheckOptionAccess<CheckOption> {
public:
    using TypedKey::TypedKey;
};

using CheckOptionView = KeyView<CheckOptionAccess>;
inline CheckOptionView asCheckOption(DbKey* key) { return CheckOptionView(key); }
