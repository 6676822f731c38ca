// Check: one group of configuration checks as one check plug-in offers it to the checker host (a
// child of the repository's Checks key): the plug-in library, its texts and addresses, and below
// ChecksOptions the group's check options. The definitions come from Checks.xml and stay plain
// keys; the accessors apply to them as they are.
#pragma once

#include <string>
#include <vector>

#include "repository/check_option.h"
#include "repository/typed_key.h"

namespace check {

// The children of ChecksOptions: type 6 all of them, any other type those whose Type equals it.
std::vector<DbKey*> getCheckOptionsByType(const DbKey& c, int type);
// Kind 1 CannotCoExistProducts, 2 UpgradableProducts, 3 MustExistProducts, 4 WarningProducts;
// none for another kind.
std::vector<DbKey*> getProducts(const DbKey& c, int kind);
// which 1: the values of Include, else of Exclude, in property-name order, empty ones left out.
std::vector<std::wstring> getIncludeExclude(const DbKey& c, int which);

}  // namespace check

template <class D>
class CheckAccess : public KeyAccess<D> {
    std::wstring text(const wchar_t* n) const { return keyacc::readText(this->key(), n); }

public:
    std::wstring getChkIcon() const { return text(L"ChkIcon"); }
    std::wstring getRptDllName() const { return text(L"RptDllName"); }
    std::wstring getTechnotesURL() const { return text(L"TechnotesURL"); }
    // The group's identifier, read as text.
    std::wstring getCheckID() const { return text(L"CheckID"); }
    std::wstring getSCLURL() const { return text(L"SCLURL"); }
    std::wstring getHCLURL() const { return text(L"HCLURL"); }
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
    // 0 when missing.
    int getStatus() const { return keyacc::readInt(this->key(), L"Status", 0); }
    int setStatus(int v) { return keyacc::writeInt(this->key(), L"Status", v); }
    std::wstring getErrorMsg() const { return text(L"ErrorMsg"); }
    int setErrorMsg(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"ErrorMsg", v);
    }
    bool isMultipleHostsSelect() const {
        return keyacc::readInt(this->key(), L"MultipleHostsSelect", 0) == 1;
    }
    bool isSupported(int osType, int arch) const {
        return check_option::isSupported(this->key(), osType, arch);
    }
    std::vector<DbKey*> getCheckOptionsByType(int type) const {
        return check::getCheckOptionsByType(this->key(), type);
    }
    // The options whose CheckID equals the id; options without CheckID never match.
    std::vector<DbKey*> getCheckOptionsByID(int id) const {
        return keyacc::entryList(this->key(), L"ChecksOptions", L"CheckID", id);
    }
    // State 2: the options whose IsSelected is 1; 3: all of them.
    std::vector<DbKey*> getCheckOptions(int state) const {
        return check_option::selectedChildren(this->key(), L"ChecksOptions", state);
    }
    std::vector<DbKey*> getProducts(int kind) const {
        return check::getProducts(this->key(), kind);
    }
    std::vector<std::wstring> getIncludeExclude(int which) const {
        return check::getIncludeExclude(this->key(), which);
    }
};

class Check : public TypedKey<Check, kKeyTypeCheck>, public CheckAccess<Check> {
public:
    using TypedKey::TypedKey;
};

using CheckView = KeyView<CheckAccess>;
inline CheckView asCheck(DbKey* key) { return CheckView(key); }
