// Product: an entry of a solution's product lists (what must, must not or may exist on a node).
// PlatformRequirement: an entry of a solution's SupportedPlatforms list.
// Both stay plain keys in the repository; the accessors apply to them as they are.
#pragma once

#include <string>

#include "repository/typed_key.h"

// The product list of a solution or check group by kind: 1 CannotCoExistProducts,
// 2 UpgradableProducts, 3 MustExistProducts, 4 WarningProducts; null for any other kind.
inline const wchar_t* productListName(int kind) {
    static const wchar_t* const kLists[] = {L"CannotCoExistProducts", L"UpgradableProducts",
                                            L"MustExistProducts", L"WarningProducts"};
    return kind >= 1 && kind <= 4 ? kLists[kind - 1] : nullptr;
}

template <class D>
class ProductAccess : public KeyAccess<D> {
    std::wstring text(const wchar_t* n) const { return keyacc::readText(this->key(), n); }
    int setText(const wchar_t* n, const std::wstring& v) {
        return keyacc::writeText(this->key(), n, v);
    }
    bool flag(const wchar_t* n) const {
        return keyacc::readFlag(this->key(), n, keyacc::FlagTest::EqualsOne, 0);
    }

public:
    std::wstring getDisplayTitle() const { return text(L"DisplayTitle"); }
    int setDisplayTitle(const std::wstring& v) { return setText(L"DisplayTitle", v); }
    std::wstring getProductID() const { return text(L"ProductID"); }
    int setProductID(const std::wstring& v) { return setText(L"ProductID", v); }
    std::wstring getVersion() const { return text(L"Version"); }
    int setVersion(const std::wstring& v) { return setText(L"Version", v); }
    std::wstring getMP() const { return text(L"MP"); }
    int setMP(const std::wstring& v) { return setText(L"MP", v); }
    std::wstring getRP() const { return text(L"RP"); }
    int setRP(const std::wstring& v) { return setText(L"RP", v); }
    std::wstring getHF() const { return text(L"HF"); }
    int setHF(const std::wstring& v) { return setText(L"HF", v); }
    // The description always gives these three where they are read; 0 when missing.
    int getOSLevel() const { return keyacc::readInt(this->key(), L"OSLevel", 0); }
    int setOSLevel(int v) { return keyacc::writeInt(this->key(), L"OSLevel", v); }
    int getOSFromLevel() const { return keyacc::readInt(this->key(), L"OSFromLevel", 0); }
    int setOSFromLevel(int v) { return keyacc::writeInt(this->key(), L"OSFromLevel", v); }
    int getOSSP() const { return keyacc::readInt(this->key(), L"OSSP", 0); }
    int setOSSP(int v) { return keyacc::writeInt(this->key(), L"OSSP", v); }
    std::wstring getInstalledDir() const { return text(L"InstalledDir"); }
    int setInstalledDir(const std::wstring& v) { return setText(L"InstalledDir", v); }
    // Message id as decimal text.
    std::wstring getMsgID() const { return text(L"MsgID"); }
    // 1: one entry found satisfies the list; otherwise every entry must be found.
    int getCheckCondition() const { return keyacc::readInt(this->key(), L"CheckCondition", 2); }
    std::wstring getGuid() const { return text(L"Guid"); }
    int getType() const { return keyacc::readInt(this->key(), L"Type", 1); }
    // 2 to 5 as stored; any other value, or none, is 1.
    int getMode() const {
        int m = keyacc::readInt(this->key(), L"Mode", 1);
        return m >= 2 && m <= 5 ? m : 1;
    }
    bool isParent() const { return flag(L"IsParent"); }
    bool isPatchRequired() const { return flag(L"RequirePatch"); }
    bool isBackupRequired() const { return flag(L"RequireBackup"); }
    bool isRemovedOnUpgrade() const { return flag(L"RemoveOnUpgrade"); }
    std::wstring getBuildVersion() const { return text(L"BuildVersion"); }
    int getDR() const { return keyacc::readInt(this->key(), L"DR", 2); }
    bool hasLegacyOptions() const { return flag(L"LegacyOptions"); }
    std::wstring getMirelGuid() const { return text(L"MirelGuid"); }
};

class Product : public TypedKey<Product, kKeyTypeProduct>, public ProductAccess<Product> {
public:
    using TypedKey::TypedKey;
};

using ProductView = KeyView<ProductAccess>;
inline ProductView asProduct(DbKey* key) { return ProductView(key); }

template <class D>
class PlatformRequirementAccess : public KeyAccess<D> {
public:
    // The description always gives these two; 0 when missing.
    int getMajorVersion() const { return keyacc::readInt(this->key(), L"MajorVersion", 0); }
    int setMajorVersion(int v) { return keyacc::writeInt(this->key(), L"MajorVersion", v); }
    int getMinorVersion() const { return keyacc::readInt(this->key(), L"MinorVersion", 0); }
    int setMinorVersion(int v) { return keyacc::writeInt(this->key(), L"MinorVersion", v); }
    int setMode(int v) { return keyacc::writeInt(this->key(), L"Mode", v); }
    // OS type code bound; 23 (an unknown version, which passes every list) when missing.
    int getOSLevel() const { return keyacc::readInt(this->key(), L"OSLevel", 23); }
    int setOSLevel(int v) { return keyacc::writeInt(this->key(), L"OSLevel", v); }
    // Lowest service pack; -1 (every node) only when the property is missing: an empty or
    // non-numeric text reads as 0.
    int getServicePack() const { return keyacc::readInt(this->key(), L"ServicePack", -1); }
    int getServerCore() const { return keyacc::readInt(this->key(), L"ServerCore", 0); }
};

class PlatformRequirement : public TypedKey<PlatformRequirement, kKeyTypePlatformRequirement>,
                            public PlatformRequirementAccess<PlatformRequirement> {
public:
    using TypedKey::TypedKey;
};

using PlatformRequirementView = KeyView<PlatformRequirementAccess>;
inline PlatformRequirementView asPlatformRequirement(DbKey* key) {
    return PlatformRequirementView(key);
}
