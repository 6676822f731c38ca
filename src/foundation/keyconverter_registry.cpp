// A registry sub-tree as a key tree: DWORD values become integer properties, REG_SZ values text
// properties; every other type, the unnamed default value and values that do not fit the buffers
// below are left out.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "foundation/registry_access.h"
#include "platform/registry.h"

namespace {

constexpr std::uint32_t kValueNameChars = 2048;
constexpr std::uint32_t kValueDataBytes = 2 * (KeyConverter::kMaxRegistryTextChars + 1);
constexpr std::uint32_t kSubKeyNameChars = 260;

// Buffers shared down the recursion: a key's values are all read before its sub-keys are visited.
struct Buffers {
    std::vector<wchar_t> valueName = std::vector<wchar_t>(kValueNameChars);
    std::vector<unsigned char> data = std::vector<unsigned char>(kValueDataBytes);
};

DbKey* convert(plat::HKEY hkey, const std::wstring& name, plat::REGSAM sam, Buffers& buf) {
    DbKey* key = createDbKey(name);
    if (!key) return nullptr;

    std::uint32_t values = 0;
    if (plat::RegQueryInfoKey(hkey, nullptr, nullptr, &values, nullptr, nullptr) != 0) values = 0;
    for (std::uint32_t i = 0; i < values; ++i) {
        std::uint32_t nameChars = kValueNameChars, size = kValueDataBytes, type = 0;
        if (plat::RegEnumValue(hkey, i, buf.valueName.data(), &nameChars, &type, buf.data.data(),
                               &size) != 0)
            continue;
        if (nameChars == 0) continue;  // the default value has no property name
        std::wstring_view valueName(buf.valueName.data(), nameChars);
        if (type == plat::REG_DWORD) {
            std::uint32_t v = 0;
            std::memcpy(&v, buf.data.data(), size < 4 ? size : 4);
            key->setIntProperty(valueName, static_cast<int>(v));
        } else if (type == plat::REG_SZ) {
            key->setStringProperty(valueName,
                                   plat::regDataText(std::string_view(
                                       reinterpret_cast<const char*>(buf.data.data()), size)));
        }
    }

    wchar_t subName[kSubKeyNameChars];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t nameChars = kSubKeyNameChars;
        if (plat::RegEnumKeyEx(hkey, i, subName, &nameChars) != 0) break;
        std::wstring childName(subName, nameChars);
        RegistryAccess access;  // no machine: the handle's own machine
        plat::HKEY sub = nullptr;
        if (access.Reg_OpenKey(&sub, hkey, childName, sam) != 0) return key;
        DbKey* child = convert(sub, childName, sam, buf);
        plat::RegCloseKey(sub);
        if (child) (void)key->addChild(child);  // registry names are unique: nothing merges
    }
    // Discovery holds such copies of every node's registry: no room for growth they never use.
    key->shrinkToFit();
    return key;
}

}  // namespace

DbKey* KeyConverter::convertRegistryToDbKey(plat::HKEY key, const std::wstring& name,
                                            plat::REGSAM sam) {
    Buffers buf;
    return convert(key, name, sam, buf);
}
