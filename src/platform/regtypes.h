// Registry handle, hive and type constants shared by the registry store and its callers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace plat {

struct RegKeyObject;  // an open key of the registry store
using HKEY = RegKeyObject*;
using REGSAM = std::uint32_t;

// Predefined roots: sentinel handles, never dereferenced.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t(0x80000002));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t(0x80000003));
// An alias of HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current, as on the system.
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(std::uintptr_t(0x80000005));

enum : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

enum : REGSAM {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_WOW64_64KEY = 0x0100,
    KEY_WOW64_32KEY = 0x0200,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
    MAXIMUM_ALLOWED = 0x02000000,
    GENERIC_ALL = 0x10000000,
    GENERIC_WRITE = 0x40000000,
    GENERIC_READ = 0x80000000,
};

// Access list entries the system builds for the keys and folders it creates. The simulated domain
// keeps no access lists: the record keeps the call shape and is not enforced anywhere.
enum : std::uint32_t {
    SET_ACCESS = 2,
    SUB_CONTAINERS_AND_OBJECTS_INHERIT = 3,
    TRUSTEE_IS_GROUP = 2,
    TRUSTEE_IS_WELL_KNOWN_GROUP = 5,
};

struct AccessEntry {
    std::wstring_view trustee;  // SID text, e.g. "S-1-1-0"
    std::uint32_t trusteeType = TRUSTEE_IS_GROUP;
    std::uint32_t rights = 0;
    std::uint32_t mode = SET_ACCESS;
    std::uint32_t inheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
};

struct SecurityAttributes {
    std::uint32_t length = 0;
    std::vector<AccessEntry> dacl;
    bool inheritHandle = false;
};

}  // namespace plat
