// Component: one installable package of the product (a child of the repository's Components key,
// named after the component): its package on the media, command lines, plug-in, supported
// platforms and the flags the analysis and the install plan read. A component that is an option
// of another names that parent in OptionOf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repository/typed_key.h"

// Operations beyond one property, over any key of this shape.
namespace component {

// Whether the text property equals word ignoring case (a missing property is empty).
bool textIs(const DbKey& c, const wchar_t* name, const wchar_t* word);

// Platform names of the product description by OS type code: 3-8 W2K, 9-12 W2K3, 13 Vista,
// 14-17 W2K8, 18 Windows7, 19-22 W2K8R2; empty for any other code.
const wchar_t* platformName(int osType);
// Architecture names by code: 1 x86, 2 IA64, 3 x64; empty for any other code.
const wchar_t* architectureName(int arch);
// One list test of the platform checks: whether an item of the comma list (split by splitList)
// equals name ignoring case. An empty name matches nothing, and a list that splits into no items
// (only a pair of quotes) admits nothing.
bool listAdmits(const std::wstring& list, const wchar_t* name);

// UninstallCommandLine for mode 5 when it is there and not empty, else CommandLine.
std::wstring getCommandLine(const DbKey& c, int mode);
bool getOptionOf(const DbKey& c, std::wstring& parent);
std::int64_t getDiskSpaceRequired(const DbKey& c);
int setDiskSpaceRequired(DbKey& c, std::int64_t value);
// Whether a node with this OS type code (23: unknown, passes every list), architecture code
// (4: unknown, passes every list) and server-core flag may take the component.
bool isSupported(const DbKey& c, int osType, int arch, int serverCore);
// The components of the repository whose OptionOf names this one: state 2 those selected, 3 all;
// in install order (found order when the repository has no install sequence).
std::vector<DbKey*> getComponentOptions(const DbKey& c, int state);
// Kind 3: the entries of PreRequisitesSw\Include, 1: of PreRequisitesSw\Exclude; else none.
std::vector<DbKey*> getPreRequisiteSw(const DbKey& c, int kind);
// The non-empty Name of each child of DependentFiles.
std::vector<std::wstring> getDependentFiles(const DbKey& c);

}  // namespace component

template <class D>
class ComponentAccess : public KeyAccess<D> {
    std::wstring text(const wchar_t* n) const { return keyacc::readText(this->key(), n); }
    int setText(const wchar_t* n, const std::wstring& v) {
        return keyacc::writeText(this->key(), n, v);
    }
    // Texts compared with "Yes" or "No" ignoring case; nothing else counts.
    bool isYes(const wchar_t* n) const { return component::textIs(this->key(), n, L"Yes"); }
    bool isNotNo(const wchar_t* n) const { return !component::textIs(this->key(), n, L"No"); }
    // Integer flags: the integer read (a text without digits is 0), then the test.
    bool intIsOne(const wchar_t* n, int def) const {
        return keyacc::readInt(this->key(), n, def) == 1;
    }
    bool intNotZero(const wchar_t* n, int def) const {
        return keyacc::readInt(this->key(), n, def) != 0;
    }

public:
    std::wstring getPackageName() const { return text(L"PackageName"); }
    int setPackageName(const std::wstring& v) { return setText(L"PackageName", v); }
    std::wstring getGuid() const { return text(L"Guid"); }
    int setGuid(const std::wstring& v) { return setText(L"Guid", v); }
    std::wstring getPlugInDllName() const { return text(L"PlugInDllName"); }
    int setPlugInDllName(const std::wstring& v) { return setText(L"PlugInDllName", v); }
    std::wstring getDisplayTitle() const { return text(L"DisplayTitle"); }
    int setDisplayTitle(const std::wstring& v) { return setText(L"DisplayTitle", v); }
    std::wstring getCommandLine(int mode) const {
        return component::getCommandLine(this->key(), mode);
    }
    int setCommandLine(const std::wstring& v) { return setText(L"CommandLine", v); }
    std::wstring getSourceVolume() const { return text(L"SourceVolume"); }
    int setSourceVolume(const std::wstring& v) { return setText(L"SourceVolume", v); }
    std::wstring getSourcePath() const { return text(L"SourcePath"); }
    int setSourcePath(const std::wstring& v) { return setText(L"SourcePath", v); }
    std::wstring getInstallDirSuffix() const { return text(L"InstallDirSuffix"); }
    int setInstallDirSuffix(const std::wstring& v) { return setText(L"InstallDirSuffix", v); }
    // Nothing reads it; 0 when missing.
    int getInstallStatus() const { return keyacc::readInt(this->key(), L"InstallStatus", 0); }
    int setInstallStatus(int v) { return keyacc::writeInt(this->key(), L"InstallStatus", v); }
    std::wstring getVersion() const { return text(L"Version"); }
    int setVersion(const std::wstring& v) { return setText(L"Version", v); }
    std::int64_t getDiskSpaceRequired() const {
        return component::getDiskSpaceRequired(this->key());
    }
    int setDiskSpaceRequired(std::int64_t v) {
        return component::setDiskSpaceRequired(this->key(), v);
    }
    std::wstring getRepairable() const { return text(L"Repairable"); }
    std::wstring getRepairLevel() const { return text(L"RepairLevel"); }
    bool isCommonSource() const { return isYes(L"CommonSource"); }
    bool isCommonInstallDir() const { return isYes(L"CommonInstallDir"); }
    bool isArchitectureIndependent() const { return isYes(L"ArchitectureIndependent"); }
    bool is64BitAvailable() const { return isYes(L"Is64BitAvailable"); }
    std::wstring getARPEntry() const { return text(L"ARPEntry"); }
    std::wstring getCommandLineOptionForAdd() const { return text(L"CommandLineOptionForAdd"); }
    std::wstring getCommandLineOptionForRemove() const {
        return text(L"CommandLineOptionForRemove");
    }
    // The parent component's name when OptionOf is there and not empty; parent untouched otherwise.
    bool getOptionOf(std::wstring& parent) const {
        return component::getOptionOf(this->key(), parent);
    }
    bool isAvailable() const { return intIsOne(L"Available", 0); }
    int setAvailable(bool v) { return keyacc::writeFlag(this->key(), L"Available", v); }
    bool isSelected() const { return intIsOne(L"Selected", 0); }
    int setSelected(bool v) { return keyacc::writeFlag(this->key(), L"Selected", v); }
    bool isSupported(int osType, int arch, int serverCore) const {
        return component::isSupported(this->key(), osType, arch, serverCore);
    }
    bool isReInstallUpsale() const { return isYes(L"ReInstallUpsale"); }
    int getComponentType() const { return keyacc::readInt(this->key(), L"ComponentType", 2); }
    bool isReInstallable() const { return intNotZero(L"ReInstallable", 1); }
    bool isSigned() const { return intNotZero(L"IsSigned", 1); }
    bool isUpgradedCacheAvailable() const { return isNotNo(L"UpgradedCacheAvailable"); }
    // 1 installer package, 2 program run with its command line, 3 installer patch.
    int getPackageType() const { return keyacc::readInt(this->key(), L"PackageType", 1); }
    bool isUnInstallable() const { return isNotNo(L"UnInstallable"); }
    bool isComboOption() const { return intNotZero(L"IsComboOption", 0); }
    std::vector<DbKey*> getComponentOptions(int state) const {
        return component::getComponentOptions(this->key(), state);
    }
    std::vector<DbKey*> getPreRequisiteSw(int kind) const {
        return component::getPreRequisiteSw(this->key(), kind);
    }
    std::vector<std::wstring> getDependentFiles() const {
        return component::getDependentFiles(this->key());
    }
};

class Component : public TypedKey<Component, kKeyTypeComponent>, public ComponentAccess<Component> {
public:
    using TypedKey::TypedKey;
};

using ComponentView = KeyView<ComponentAccess>;
inline ComponentView asComponent(DbKey* key) { return ComponentView(key); }
