// Registry reads and writes on the local machine or, for HKEY_LOCAL_MACHINE and HKEY_USERS, on a
// named remote machine. Writes key trees as registry keys with REG_SZ values.
//
// Made on the stack for one task, optionally aimed at a machine with Reg_SetMachine; it keeps no
// handles between calls, and the handle Reg_OpenKey returns belongs to the caller. Every member
// returns 0 or one of the codes below; a failed connection to the machine is 0xC0060009 wherever it
// happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/regtypes.h"

class DbKey;

class RegistryAccess {
public:
    enum : std::uint32_t {
        kBadParameter = 0xC0060003,
        kOpenFailed = 0xC0060004,
        kQueryFailed = 0xC0060005,
        kWriteFailed = 0xC0060006,
        kCreateFailed = 0xC0060007,
        kDeleteFailed = 0xC0060008,
        kConnectFailed = 0xC0060009,
    };
    // Reg_DeleteKey flag: delete the key with everything below it.
    static constexpr std::uint32_t kDeleteTree = 2;

    RegistryAccess() = default;

    // "\\host" or "\\host.domain"; no host (null or empty) is the local machine.
    void Reg_SetMachine(const wchar_t* host, const wchar_t* domain);
    const std::wstring& getMachine() const { return machine_; }

    // The hive of the machine for HKEY_LOCAL_MACHINE and HKEY_USERS when a machine is set (close it
    // when it differs from hive); any other handle, or no machine, is given back as it is.
    std::uint32_t Reg_Connect(plat::HKEY hive, plat::HKEY* out);
    std::uint32_t Reg_OpenKey(plat::HKEY* out, plat::HKEY hive, std::wstring_view subKey,
                              plat::REGSAM sam);
    // 0 when the key opens, otherwise 0xC0060004.
    std::uint32_t Reg_KeyExists(plat::HKEY hive, std::wstring_view subKey, plat::REGSAM sam);
    // 0 when the value exists and fits 2048 bytes, 0xC0060005 otherwise. type is not used.
    std::uint32_t Reg_ValueExists(plat::HKEY hive, std::wstring_view subKey,
                                  std::wstring_view valueName, std::uint32_t type,
                                  plat::REGSAM sam);
    // The value's text into buf (bufChars characters, NUL-terminated). A value that does not fit
    // with its NUL is refused with 0xC0060005 and buf is left untouched, as for a missing value.
    // The value type is not checked.
    std::uint32_t Reg_ReadStringItem(plat::HKEY hive, std::wstring_view subKey,
                                     std::wstring_view valueName, wchar_t* buf,
                                     std::size_t bufChars, plat::REGSAM sam);
    template <std::size_t N>
    std::uint32_t Reg_ReadStringItem(plat::HKEY hive, std::wstring_view subKey,
                                     std::wstring_view valueName, wchar_t (&buf)[N],
                                     plat::REGSAM sam) {
        return Reg_ReadStringItem(hive, subKey, valueName, buf, N, sam);
    }
    // The value's whole text, without its terminating NUL; the same codes, out untouched on
    // failure.
    std::uint32_t Reg_ReadStringItem(plat::HKEY hive, std::wstring_view subKey,
                                     std::wstring_view valueName, std::wstring& out,
                                     plat::REGSAM sam);
    // Creates or opens the key and sets the value to text with its terminating NUL, typed as given.
    std::uint32_t Reg_WriteItem(plat::HKEY hive, std::uint32_t type, std::wstring_view subKey,
                                std::wstring_view valueName, std::wstring_view text,
                                plat::REGSAM sam);
    // Writes key below hive\subKey (subKey null: below the hive itself).
    std::uint32_t Reg_WriteKeyTreeAt(plat::HKEY hive, const wchar_t* subKey, const DbKey* key,
                                     plat::REGSAM sam);
    // Creates parent\(key's name) with a REG_SZ value per property in property order, then each
    // child below it. The first failure is returned; what was written before it stays.
    std::uint32_t Reg_WriteKeyTree(plat::HKEY parent, const DbKey* key, plat::REGSAM sam);
    // Deletes subKey\keyName: with kDeleteTree in flags everything below it too, otherwise only
    // when it has neither sub-keys nor values.
    std::uint32_t Reg_DeleteKey(plat::HKEY hive, std::wstring_view subKey,
                                std::wstring_view keyName, plat::REGSAM sam, std::uint32_t flags);
    std::uint32_t Reg_DeleteItem(plat::HKEY hive, std::wstring_view subKey,
                                 std::wstring_view valueName);

    // The access list the system gives the keys it creates: Everyone read, Administrators and
    // LocalSystem full control, inherited below. The simulated registry records no access lists,
    // so the record only keeps the call shape; nothing here can fail.
    std::uint32_t createDaclSecurityDescriptor(plat::SecurityAttributes* attributes);

private:
    std::wstring machine_;
};
