// The registry store over the simulated domain, with functions shaped like the Win32 registry calls
// the system makes (reserved, class and time arguments left out). Every function returns a Win32
// number: 0, 2 (missing key or value), 5 (access), 6 (bad handle), 53 (unknown or offline node),
// 87 (bad argument), 234 (buffer too small, size set), 259 (no more items), 1009 (hive file
// unreadable), 1016 (hive file could not be written), 1018 (the key of an open handle was deleted),
// 1020 (key not empty), 1722 (remote registry unavailable).
//
// Each node keeps one hive file per root in <node>/registry/ (HKLM.reg, HKU.reg, HKCU.reg for the
// current user of that node; HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes). Every call locks the hive
// (flock on .HKLM.reg.lock beside it), re-reads it when another process changed it and writes it
// back via a temporary file (flushed) and rename, so all processes of a domain see each other's
// writes at once; reads skip the disk while the node's shared change count says nothing changed
// (sim/changes.h). A hive file ends with an end line; one without it (cut short) gives 1009.
//
// Key names compare ignoring ASCII case and keep the case they were created with. An open handle
// names a node, a root and a key path, resolved again on every call. String data (SZ, EXPAND_SZ,
// MULTI_SZ) is UTF-16LE bytes as on Windows; sizes are bytes; name buffers count wchar_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/regtypes.h"

namespace plat {

enum : std::uint32_t {
    kErrBadDb = 1009,
    kErrRegistryIo = 1016,
    kErrKeyHasChildren = 1020,
    // RegCreateKeyEx dispositions.
    REG_CREATED_NEW_KEY = 1,
    REG_OPENED_EXISTING_KEY = 2,
};

// Connects to a root of a machine's registry. machine null or "" is the local node (the root itself
// is returned); "\\NAME", "NAME", its full DNS name or its address names a node of the domain
// (resolveNodeName). Remotely only
// HKEY_LOCAL_MACHINE and HKEY_USERS (87 otherwise); an unknown or offline node 53, a node that
// refuses the current user 5, a node whose remote registry is down 1722. Close *out when done.
[[nodiscard]] std::uint32_t RegConnectRegistry(const wchar_t* machine, HKEY root, HKEY* out);

// Opens an existing key below key (subKey null or "" opens key itself again). KEY_WOW64_32KEY on a
// 64-bit node with the redirect switch reads SOFTWARE\X of HKLM as SOFTWARE\Wow6432Node\X.
[[nodiscard]] std::uint32_t RegOpenKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam, HKEY* out);
// Opens or creates the key and every missing key on its path. security is accepted and ignored:
// the simulated registry keeps no access lists. disposition may be null.
[[nodiscard]] std::uint32_t RegCreateKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam,
                                           const SecurityAttributes* security, HKEY* out,
                                           std::uint32_t* disposition);
// Frees a handle from RegOpenKeyEx, RegCreateKeyEx or RegConnectRegistry; roots need no close.
// Not [[nodiscard]]: a release fails only for a handle that is not open; no caller mends that.
std::uint32_t RegCloseKey(HKEY key);

// Reads a value (name null or "" is the default value). data null: only *size (and *type) are
// set. A buffer smaller than the data: 234 with *size set to the size needed, data untouched.
[[nodiscard]] std::uint32_t RegQueryValueEx(HKEY key, const wchar_t* name, std::uint32_t* type,
                                            void* data, std::uint32_t* size);
[[nodiscard]] std::uint32_t RegSetValueEx(HKEY key, const wchar_t* name, std::uint32_t type,
                                          const void* data, std::uint32_t size);
[[nodiscard]] std::uint32_t RegDeleteValue(HKEY key, const wchar_t* name);

// Sub-key index of key in alphabetical order ignoring case; 259 past the end. *nameChars is the
// buffer size in characters on entry and the name's length (no NUL) on return; 234 when the name
// and its NUL do not fit.
[[nodiscard]] std::uint32_t RegEnumKeyEx(HKEY key, std::uint32_t index, wchar_t* name,
                                         std::uint32_t* nameChars);
// Value index of key in creation order; 259 past the end; 234 when the name or the data does not
// fit (*size then holds the size needed). type, data and size may be null.
[[nodiscard]] std::uint32_t RegEnumValue(HKEY key, std::uint32_t index, wchar_t* name,
                                         std::uint32_t* nameChars, std::uint32_t* type, void* data,
                                         std::uint32_t* size);
// Counts and longest lengths (names in characters without NUL, data in bytes); any may be null.
[[nodiscard]] std::uint32_t RegQueryInfoKey(HKEY key, std::uint32_t* subKeys,
                                            std::uint32_t* maxSubKeyLen, std::uint32_t* values,
                                            std::uint32_t* maxValueNameLen,
                                            std::uint32_t* maxValueLen);

// Deletes a key that has no sub-keys (5 when it has some), with its values.
[[nodiscard]] std::uint32_t RegDeleteKey(HKEY key, const wchar_t* subKey);
// Shell helpers: delete a key with everything below it; delete a key only when it has neither
// sub-keys nor values (1020 otherwise); delete a value of a sub-key.
[[nodiscard]] std::uint32_t SHDeleteKey(HKEY key, const wchar_t* subKey);
[[nodiscard]] std::uint32_t SHDeleteEmptyKey(HKEY key, const wchar_t* subKey);
[[nodiscard]] std::uint32_t SHDeleteValue(HKEY key, const wchar_t* subKey, const wchar_t* value);
// Gives the key subKey names below the key a new name (one key name, not a path), with all below
// it, in one change: 2 when it is missing, 183 when its parent already has a key of the new name,
// 87 for a bad name. Handles open on the key or below it no longer find it.
[[nodiscard]] std::uint32_t RegRenameKey(HKEY key, const wchar_t* subKey, const wchar_t* newName);

// Splits "HKLM\rest" or "HKEY_LOCAL_MACHINE\rest" (also HKU, HKCU, HKCR, HKCC) into its root and
// the rest.
[[nodiscard]] bool regSplitRootPath(std::wstring_view path, HKEY& root, std::wstring& rest);

// The data of a string value: UTF-16LE bytes of text and a terminating NUL.
std::string regStringData(std::wstring_view text);
// The text of string data: decoded UTF-16LE, cut at the first NUL.
std::wstring regDataText(std::string_view data);

}  // namespace plat
