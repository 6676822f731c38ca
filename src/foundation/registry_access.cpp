/*
 * Reads, writes and deletes registry keys and values below a hive of the local machine or of the
 * one named in machine_. An operation first gets its base handle from Reg_Connect, directly or
 * through Reg_OpenKey, then works on the key below it and turns a platform error into the class's
 * code for the step that failed. OwnedKey closes the handles opened on the way, on early returns
 * too. Key trees are written by recursion, with each created key serving as the parent for its
 * children.
 */
#include "foundation/registry_access.h"

#include <algorithm>

#include "foundation/dbkey.h"
#include "platform/registry.h"
#include "platform/text.h"

using plat::HKEY;
using plat::REGSAM;

namespace {

// A handle this call opened and must close; handles it was given stay open.
class OwnedKey {
public:
    OwnedKey() = default;
    OwnedKey(const OwnedKey&) = delete;
    OwnedKey& operator=(const OwnedKey&) = delete;
    ~OwnedKey() { reset(); }
    // Ownership follows from comparing the two handles. When Reg_Connect gives the hive back
    // unchanged, got equals given and the handle is not closed here; a remote hive differs and is.
    // Passing nullptr as given makes a freshly opened key owned in every case.
    void adopt(HKEY given, HKEY got) {
        reset();
        key_ = got;
        owned_ = got != given;
    }
    void reset() {
        if (owned_ && key_) plat::RegCloseKey(key_);
        key_ = nullptr;
        owned_ = false;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool owned_ = false;
};

}  // namespace

// The old name is cleared first, so a call without a host returns the object to the local machine.
// Host N1 with domain D1 gives \\N1.D1, and without a domain \\N1.
void RegistryAccess::Reg_SetMachine(const wchar_t* host, const wchar_t* domain) {
    machine_.clear();
    // A domain alone names no machine: the local one is meant.
    if (!host || !*host) return;
    machine_ = L"\\\\";
    machine_ += host;
    if (domain && *domain) {
        machine_ += L'.';
        machine_ += domain;
    }
}

std::uint32_t RegistryAccess::Reg_Connect(HKEY hive, HKEY* out) {
    if (!out) return kBadParameter;
    // Handles other than the two hives pass through even when a machine is set. Reg_WriteKeyTree
    // relies on this: it hands already opened keys back in as parents, and they must not be
    // connected again.
    if (machine_.empty() || (hive != plat::HKEY_LOCAL_MACHINE && hive != plat::HKEY_USERS)) {
        *out = hive;
        return 0;
    }
    HKEY remote = nullptr;
    // On failure *out is left as it was.
    if (plat::RegConnectRegistry(machine_.c_str(), hive, &remote) != 0) return kConnectFailed;
    *out = remote;
    return 0;
}

std::uint32_t RegistryAccess::Reg_OpenKey(HKEY* out, HKEY hive, std::wstring_view subKey,
                                          REGSAM sam) {
    if (!out) return kBadParameter;
    HKEY conn = nullptr;
    if (std::uint32_t rc = Reg_Connect(hive, &conn)) return rc;
    // Closes a remote connection when the function returns; the opened key is a separate handle
    // and goes to the caller.
    OwnedKey connection;
    connection.adopt(hive, conn);
    // A string_view need not end in a NUL, which c_str() supplies for the platform call.
    std::wstring sub(subKey);
    HKEY key = nullptr;
    if (plat::RegOpenKeyEx(conn, sub.c_str(), sam, &key) != 0) return kOpenFailed;
    *out = key;
    return 0;
}

// A failed connection is also reported as kOpenFailed here, so a caller cannot tell an unreachable
// machine from a missing key.
std::uint32_t RegistryAccess::Reg_KeyExists(HKEY hive, std::wstring_view subKey, REGSAM sam) {
    HKEY key = nullptr;
    if (Reg_OpenKey(&key, hive, subKey, sam) != 0) return kOpenFailed;
    plat::RegCloseKey(key);
    return 0;
}

std::uint32_t RegistryAccess::Reg_ValueExists(HKEY hive, std::wstring_view subKey,
                                              std::wstring_view valueName, std::uint32_t /*type*/,
                                              REGSAM sam) {
    HKEY key = nullptr;
    if (std::uint32_t rc = Reg_OpenKey(&key, hive, subKey, sam)) return rc;
    // The data is read only to see whether the query succeeds. A value of 2049 bytes does not fit
    // and counts as a failed query.
    unsigned char scratch[2048];
    std::uint32_t size = sizeof scratch;
    std::wstring name(valueName);
    std::uint32_t rc = plat::RegQueryValueEx(key, name.c_str(), nullptr, scratch, &size);
    plat::RegCloseKey(key);
    return rc == 0 ? 0u : std::uint32_t(kQueryFailed);
}

std::uint32_t RegistryAccess::Reg_ReadStringItem(HKEY hive, std::wstring_view subKey,
                                                 std::wstring_view valueName, std::wstring& out,
                                                 REGSAM sam) {
    HKEY key = nullptr;
    if (std::uint32_t rc = Reg_OpenKey(&key, hive, subKey, sam)) return rc;
    OwnedKey opened;
    opened.adopt(nullptr, key);
    std::wstring name(valueName);
    std::uint32_t size = 0;
    // The first query passes no buffer and only learns the size in bytes; the second fetches the
    // data into a string of that size.
    if (plat::RegQueryValueEx(key, name.c_str(), nullptr, nullptr, &size) != 0) return kQueryFailed;
    std::string data(size, '\0');
    if (plat::RegQueryValueEx(key, name.c_str(), nullptr, data.data(), &size) != 0)
        return kQueryFailed;
    data.resize(size);
    std::wstring text = plat::fromUtf16le(data);
    // Only one NUL is dropped, and only if there is one: the 8 bytes of "abc" with its NUL and the
    // 6 bytes without it both give "abc".
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    // Assigned last, so that the failures above leave out as it was.
    out = std::move(text);
    return 0;
}

std::uint32_t RegistryAccess::Reg_ReadStringItem(HKEY hive, std::wstring_view subKey,
                                                 std::wstring_view valueName, wchar_t* buf,
                                                 std::size_t bufChars, REGSAM sam) {
    if (!buf || bufChars == 0) return kBadParameter;
    std::wstring text;
    if (std::uint32_t rc = Reg_ReadStringItem(hive, subKey, valueName, text, sam)) return rc;
    // The text with its terminating NUL must fit.
    if (text.size() + 1 > bufChars) return kQueryFailed;
    std::copy(text.begin(), text.end(), buf);
    buf[text.size()] = L'\0';
    return 0;
}

// The data is string bytes whatever type says; type is only the label stored with the value.
std::uint32_t RegistryAccess::Reg_WriteItem(HKEY hive, std::uint32_t type, std::wstring_view subKey,
                                            std::wstring_view valueName, std::wstring_view text,
                                            REGSAM sam) {
    HKEY conn = nullptr;
    if (std::uint32_t rc = Reg_Connect(hive, &conn)) return rc;
    OwnedKey connection;
    connection.adopt(hive, conn);
    plat::SecurityAttributes security;
    createDaclSecurityDescriptor(&security);
    std::wstring sub(subKey);
    HKEY key = nullptr;
    if (plat::RegCreateKeyEx(conn, sub.c_str(), sam, &security, &key, nullptr) != 0)
        return kCreateFailed;
    OwnedKey created;
    created.adopt(nullptr, key);
    std::string data = plat::regStringData(text);
    std::wstring name(valueName);
    if (plat::RegSetValueEx(key, name.c_str(), type, data.data(),
                            static_cast<std::uint32_t>(data.size())) != 0)
        return kWriteFailed;
    return 0;
}

std::uint32_t RegistryAccess::Reg_WriteKeyTreeAt(HKEY hive, const wchar_t* subKey, const DbKey* key,
                                                 REGSAM sam) {
    // Checked before connecting, so a null key creates nothing in the registry.
    if (!key) return kBadParameter;
    HKEY conn = nullptr;
    if (std::uint32_t rc = Reg_Connect(hive, &conn)) return rc;
    OwnedKey connection;
    connection.adopt(hive, conn);
    // conn may already be a remote hive. Reg_WriteKeyTree calls Reg_Connect on it again and gets
    // it back as it is, so no second connection is made.
    if (!subKey) return Reg_WriteKeyTree(conn, key, sam);
    plat::SecurityAttributes security;
    createDaclSecurityDescriptor(&security);
    HKEY at = nullptr;
    if (plat::RegCreateKeyEx(conn, subKey, sam, &security, &at, nullptr) != 0) return kCreateFailed;
    OwnedKey created;
    // Keeps the key at subKey open until the whole tree below it is written.
    created.adopt(nullptr, at);
    return Reg_WriteKeyTree(at, key, sam);
}

std::uint32_t RegistryAccess::Reg_WriteKeyTree(HKEY parent, const DbKey* key, REGSAM sam) {
    if (!key) return kBadParameter;
    HKEY conn = nullptr;
    if (std::uint32_t rc = Reg_Connect(parent, &conn)) return rc;
    OwnedKey connection;
    connection.adopt(parent, conn);
    plat::SecurityAttributes security;
    createDaclSecurityDescriptor(&security);
    HKEY created = nullptr;
    if (plat::RegCreateKeyEx(conn, key->getName().c_str(), sam, &security, &created, nullptr) != 0)
        return kCreateFailed;
    // Must outlive the loops below, since the values and the child keys are written through this
    // handle.
    OwnedKey self;
    self.adopt(nullptr, created);
    // Every property as REG_SZ text (integers are stored as their decimal text), written through
    // the key just created: the same key a write of parent\(name) would open again.
    for (const auto& [name, value] : key->properties()) {
        std::string data = plat::regStringData(value.str());
        if (plat::RegSetValueEx(created, name.str().c_str(), plat::REG_SZ, data.data(),
                                static_cast<std::uint32_t>(data.size())) != 0)
            return kWriteFailed;
    }
    // The children use created as their parent. As it is no predefined hive, it stays on the
    // machine where it was opened.
    for (const DbKey* child : key->getChildren())
        if (std::uint32_t rc = Reg_WriteKeyTree(created, child, sam)) return rc;
    return 0;
}

std::uint32_t RegistryAccess::Reg_DeleteKey(HKEY hive, std::wstring_view subKey,
                                            std::wstring_view keyName, REGSAM sam,
                                            std::uint32_t flags) {
    HKEY key = nullptr;
    if (std::uint32_t rc = Reg_OpenKey(&key, hive, subKey, sam)) return rc;
    OwnedKey opened;
    opened.adopt(nullptr, key);
    std::wstring name(keyName);
    // Only the kDeleteTree bit counts: flags 3 deletes the tree, while flags 1 acts like 0 and
    // takes an empty key only.
    std::uint32_t rc = (flags & kDeleteTree) ? plat::SHDeleteKey(key, name.c_str())
                                             : plat::SHDeleteEmptyKey(key, name.c_str());
    return rc == 0 ? 0u : std::uint32_t(kDeleteFailed);
}

std::uint32_t RegistryAccess::Reg_DeleteItem(HKEY hive, std::wstring_view subKey,
                                             std::wstring_view valueName) {
    HKEY conn = nullptr;
    if (std::uint32_t rc = Reg_Connect(hive, &conn)) return rc;
    OwnedKey connection;
    connection.adopt(hive, conn);
    std::wstring sub(subKey), name(valueName);
    // The platform call takes the path itself, so no key is opened first. A missing key therefore
    // gives kDeleteFailed here, where Reg_DeleteKey gives kOpenFailed for a missing subKey.
    if (plat::SHDeleteValue(conn, sub.c_str(), name.c_str()) != 0) return kDeleteFailed;
    return 0;
}

std::uint32_t RegistryAccess::createDaclSecurityDescriptor(plat::SecurityAttributes* attributes) {
    if (!attributes) return 87;
    attributes->length = 12;
    attributes->inheritHandle = false;
    // Replaces whatever list the record held. The entries name only trustee, kind and rights;
    // their inheritance is left to the entry type's default.
    attributes->dacl = {
        {L"S-1-1-0", plat::TRUSTEE_IS_WELL_KNOWN_GROUP, plat::KEY_READ},
        {L"S-1-5-32-544", plat::TRUSTEE_IS_GROUP, plat::KEY_ALL_ACCESS},
        {L"S-1-5-18", plat::TRUSTEE_IS_GROUP, plat::KEY_ALL_ACCESS},
    };
    return 0;
}
