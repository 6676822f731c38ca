// NCIMNode: the node's registry, the paths under which this computer reaches the node's files, and
// the cluster transport's files below the cluster product's folder.
#include <cstring>
#include <utility>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "ncim/cluster_db.h"
#include "ncim/ncim_utils.h"
#include "ncim/node.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

constexpr std::uint32_t kMaxValueBytes = 522;  // 260 characters and the terminator
constexpr std::uint32_t kNameChars = 128;
// The longest value name and text value the value list reads: a variable of the environment
// holds up to 32767 characters.
constexpr std::uint32_t kValueNameChars = 16384;
constexpr std::uint32_t kMaxTextValueBytes = 2 * 32768;
constexpr std::uint32_t kSubKeyNameChars = 256;  // 255 characters and the terminator
constexpr std::uint32_t kErrFileInvalid = 1006;  // mapping an empty file

constexpr const wchar_t* kEnvironmentKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const wchar_t* kTlkHosts = L"\\comms\\tlk\\tlkhosts.txt";
constexpr const wchar_t* kTlkTab = L"\\comms\\tlk\\tlktab.txt";
constexpr const wchar_t* kQmbTab = L"\\comms\\qmb\\qmbtab.txt";

// An open key of the node's registry with its connection; both are closed together.
class NodeKey {
public:
    NodeKey(const std::wstring& machine, plat::HKEY root, const std::wstring& subKey,
            plat::REGSAM access) {
        if ((error_ = plat::RegConnectRegistry(machine.c_str(), root, &conn_)) != 0) {
            conn_ = nullptr;
            return;
        }
        if ((error_ = plat::RegOpenKeyEx(conn_, subKey.c_str(), access, &key_)) != 0)
            key_ = nullptr;
    }
    ~NodeKey() {
        if (key_) plat::RegCloseKey(key_);
        if (conn_) plat::RegCloseKey(conn_);
    }
    NodeKey(const NodeKey&) = delete;
    NodeKey& operator=(const NodeKey&) = delete;

    bool connected() const { return conn_ != nullptr; }
    plat::HKEY key() const { return key_; }
    // Hands the key to the caller, who closes it.
    plat::HKEY release() { return std::exchange(key_, nullptr); }
    // Only a key the reached registry does not hold is absent.
    NodeAnswer answer(std::uint32_t* error) const {
        if (error) *error = error_;
        if (key_) return NodeAnswer::Present;
        return conn_ && error_ == plat::kErrFileNotFound ? NodeAnswer::Absent
                                                         : NodeAnswer::Unreadable;
    }

private:
    plat::HKEY conn_ = nullptr;
    plat::HKEY key_ = nullptr;
    std::uint32_t error_ = 0;
};

// The one rule of what a value gives as text: a string as stored (not expanded), a 32-bit number
// as signed decimal. Any other type is there but unreadable as text (13).
std::uint32_t valueText(std::uint32_t type, const unsigned char* data, std::uint32_t size,
                        std::wstring& text) {
    if (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ) {
        text = plat::regDataText(std::string_view(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    if (type == plat::REG_DWORD && size == 4) {
        std::int32_t v;
        std::memcpy(&v, data, 4);
        text = std::to_wstring(v);
        return 0;
    }
    return plat::kErrInvalidData;
}

// The longest text of a registry tree, with its terminator: the key converter's.
constexpr std::uint32_t kTreeValueBytes = 2 * (KeyConverter::kMaxRegistryTextChars + 1);

// The state of a tree read, shared down its keys: the buffers (a key's values are all read before
// its sub-keys are visited), the keys from the read key down, the rule and where the read failed.
struct TreeRead {
    std::vector<wchar_t> name = std::vector<wchar_t>(kValueNameChars);
    std::vector<unsigned char> data = std::vector<unsigned char>(kTreeValueBytes);
    std::vector<std::wstring> keys;
    const TreeValueRule& rule;
    std::wstring failedAt;

    void fail(std::wstring_view what) {
        failedAt.clear();
        for (const std::wstring& k : keys) failedAt += k + L"\\";
        failedAt += what;
    }
};

// The named values and sub-keys of an open key into tree: 0, or the error of the first value the
// rule finds unreadable, or name or key that could not be read whole.
std::uint32_t readTree(plat::HKEY key, plat::REGSAM access, DbKey& tree, TreeRead& read) {
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = std::uint32_t(read.name.size()), type = 0,
                      size = std::uint32_t(read.data.size());
        std::uint32_t rc =
            plat::RegEnumValue(key, i, read.name.data(), &chars, &type, read.data.data(), &size);
        bool whole = true;
        if (rc == plat::kErrMoreData && size > read.data.size()) {
            // Longer than a tree's text: its name and type alone, for the rule.
            whole = false;
            chars = std::uint32_t(read.name.size());
            rc = plat::RegEnumValue(key, i, read.name.data(), &chars, &type, nullptr, nullptr);
        }
        if (rc == plat::kErrNoMoreItems) break;
        if (rc != 0) {
            read.fail(L"(value " + std::to_wstring(i) + L")");
            return rc;
        }
        if (chars == 0) continue;  // the unnamed value has no property name
        const std::wstring_view name(read.name.data(), chars);
        std::wstring text;
        const bool carried = whole && valueText(type, read.data.data(), size, text) == 0 &&
                             text.size() <= KeyConverter::kMaxRegistryTextChars;
        switch (read.rule(TreeValue{read.keys, name, type, carried ? &text : nullptr})) {
            case TreeValueUse::Keep:
                if (carried) {
                    (void)tree.setStringProperty(name, text);  // a registry name is never empty
                    break;
                }
                [[fallthrough]];  // nothing to keep: not read
            case TreeValueUse::Unreadable:
                read.fail(name);
                return plat::kErrInvalidData;
            case TreeValueUse::LeaveOut:
                break;
        }
    }
    wchar_t subName[kSubKeyNameChars];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = kSubKeyNameChars;
        std::uint32_t rc = plat::RegEnumKeyEx(key, i, subName, &chars);
        if (rc == plat::kErrNoMoreItems) break;
        if (rc != 0) {
            read.fail(L"(key " + std::to_wstring(i) + L")");
            return rc;
        }
        const std::wstring childName(subName, chars);
        plat::HKEY sub = nullptr;
        if ((rc = plat::RegOpenKeyEx(key, childName.c_str(), access, &sub)) != 0) {
            read.fail(childName);
            return rc;
        }
        DbKey* child = createDbKey(childName);
        read.keys.push_back(childName);
        rc = child ? readTree(sub, access, *child, read) : plat::kErrNotEnoughMemory;
        read.keys.pop_back();
        plat::RegCloseKey(sub);
        if (child && rc != 0) child->destroy();
        if (rc != 0) return rc;
        (void)tree.addChild(child);  // registry names are unique: nothing merges
    }
    // Discovery holds such copies of every node's registry: no room for growth they never use.
    tree.shrinkToFit();
    return 0;
}

// Reads a whole transport file of the node: the error of opening it, 1006 for an empty one.
std::uint32_t readNodeFile(const std::wstring& path, std::string& bytes) {
    plat::File f;
    if (std::uint32_t rc =
            f.open(path, plat::kAccessRead, plat::kShareRead, plat::Disposition::OpenExisting))
        return rc;
    std::uint64_t size = f.size();
    if (size == 0) return kErrFileInvalid;
    bytes.resize(size);
    std::size_t got = 0;
    if (std::uint32_t rc = f.read(bytes.data(), bytes.size(), got)) return rc;
    bytes.resize(got);
    return 0;
}

// The machine name of the node's registry: empty for the local node, "\\" and the full name for
// a remote one. Registry reads work whether or not the object is connected: they address the
// names the object holds (set by Connect even when it failed), and a remote object without a name
// reaches nothing.
std::wstring registryMachine(bool local, const std::wstring& fullName) {
    return local ? std::wstring() : L"\\\\" + fullName;
}

// Names of a key's sub-keys or values in enumeration order, up to the first call that does not
// succeed (a name of 128 characters or more ends the list); none when the key is not open.
template <class Enumerate>
std::vector<std::wstring> enumerateNames(plat::HKEY key, Enumerate enumerate) {
    std::vector<std::wstring> names;
    if (!key) return names;
    wchar_t name[kNameChars];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = kNameChars;
        if (enumerate(key, i, name, &chars) != 0) break;
        names.emplace_back(name, chars);
    }
    return names;
}

}  // namespace

NodeAnswer NCIMNode::ReadRegistryText(plat::HKEY root, const std::wstring& subKey,
                                      const std::wstring& valueName, plat::REGSAM access,
                                      std::wstring& text, std::uint32_t* error) {
    text.clear();
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    if (!k.key()) return k.answer(error);
    unsigned char data[kMaxValueBytes];
    std::uint32_t type = 0, size = sizeof data;
    std::uint32_t rc = plat::RegQueryValueEx(k.key(), valueName.c_str(), &type, data, &size);
    if (rc == 0) rc = valueText(type, data, size, text);
    if (error) *error = rc;
    if (rc == 0) return NodeAnswer::Present;
    return rc == plat::kErrFileNotFound ? NodeAnswer::Absent : NodeAnswer::Unreadable;
}

NodeAnswer NCIMNode::ReadRegistryTextValues(
    plat::HKEY root, const std::wstring& subKey, plat::REGSAM access,
    std::vector<std::pair<std::wstring, std::wstring>>& values, std::uint32_t* error) {
    values.clear();
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    if (!k.key()) return k.answer(error);
    std::uint32_t rc = 0;
    std::vector<wchar_t> name(kValueNameChars);
    std::vector<unsigned char> data(256);
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = kValueNameChars, type = 0, size = std::uint32_t(data.size());
        rc = plat::RegEnumValue(k.key(), i, name.data(), &chars, &type, data.data(), &size);
        if (rc == plat::kErrMoreData && size > data.size() && size <= kMaxTextValueBytes) {
            data.resize(size);
            chars = kValueNameChars;
            rc = plat::RegEnumValue(k.key(), i, name.data(), &chars, &type, data.data(), &size);
        }
        if (rc == plat::kErrNoMoreItems) {
            rc = 0;
            break;
        }
        // A name or value too long for the reader, or one of another type, was not read.
        if (rc == 0 && chars > 0) {
            std::wstring text;
            rc = valueText(type, data.data(), size, text);
            if (rc == 0) values.emplace_back(std::wstring(name.data(), chars), std::move(text));
        }
        if (rc != 0) break;
    }
    if (error) *error = rc;
    if (rc == 0) return NodeAnswer::Present;
    values.clear();
    return NodeAnswer::Unreadable;
}

NodeAnswer NCIMNode::ReadRegistryValueNames(plat::HKEY root, const std::wstring& subKey,
                                            plat::REGSAM access, std::vector<std::wstring>& names,
                                            std::uint32_t* error) {
    names.clear();
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    if (!k.key()) return k.answer(error);
    std::uint32_t rc = 0;
    std::vector<wchar_t> name(kValueNameChars);
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = kValueNameChars;
        rc = plat::RegEnumValue(k.key(), i, name.data(), &chars, nullptr, nullptr, nullptr);
        if (rc == plat::kErrNoMoreItems) {
            rc = 0;
            break;
        }
        if (rc != 0) break;
        if (chars > 0) names.emplace_back(name.data(), chars);
    }
    if (error) *error = rc;
    if (rc == 0) return NodeAnswer::Present;
    names.clear();
    return NodeAnswer::Unreadable;
}

NodeAnswer NCIMNode::ReadRegistryData(plat::HKEY root, const std::wstring& subKey,
                                      const std::wstring& valueName, plat::REGSAM access,
                                      std::uint32_t& type, std::vector<unsigned char>& data,
                                      std::uint32_t maxBytes, std::uint32_t* error) {
    type = 0;
    data.assign(maxBytes, 0);
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    if (!k.key()) {
        data.clear();
        return k.answer(error);
    }
    std::uint32_t size = maxBytes;
    const std::uint32_t rc =
        plat::RegQueryValueEx(k.key(), valueName.c_str(), &type, data.data(), &size);
    if (error) *error = rc;
    if (rc == 0) {
        data.resize(size);
        return NodeAnswer::Present;
    }
    data.clear();
    type = 0;
    return rc == plat::kErrFileNotFound ? NodeAnswer::Absent : NodeAnswer::Unreadable;
}

NodeAnswer NCIMNode::ReadRegistryTree(plat::HKEY root, const std::wstring& subKey,
                                      plat::REGSAM access, const std::wstring& name,
                                      const TreeValueRule& rule, DbKeyPtr& tree,
                                      std::uint32_t* error, std::wstring* failedAt) {
    tree.reset();
    if (failedAt) failedAt->clear();
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    if (!k.key()) return k.answer(error);
    DbKeyPtr read(createDbKey(name));
    TreeRead state{.keys = {}, .rule = rule, .failedAt = {}};
    const std::uint32_t rc =
        read ? readTree(k.key(), access, *read, state) : plat::kErrNotEnoughMemory;
    if (error) *error = rc;
    if (rc != 0) {
        if (failedAt) *failedAt = std::move(state.failedAt);
        return NodeAnswer::Unreadable;
    }
    tree = std::move(read);
    return NodeAnswer::Present;
}

std::wstring NCIMNode::GetRegistryValue(plat::HKEY root, const std::wstring& subKey,
                                        const std::wstring& valueName, plat::REGSAM access) {
    std::wstring text;
    (void)ReadRegistryText(root, subKey, valueName, access, text);
    return text;
}

std::vector<std::wstring> NCIMNode::GetRegistrySubKeys(plat::HKEY root, const std::wstring& subKey,
                                                       plat::REGSAM access) {
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    return enumerateNames(k.key(),
                          [](plat::HKEY key, std::uint32_t i, wchar_t* name, std::uint32_t* chars) {
                              return plat::RegEnumKeyEx(key, i, name, chars);
                          });
}

std::vector<std::wstring> NCIMNode::GetRegistryValueNames(plat::HKEY root,
                                                          const std::wstring& subKey,
                                                          plat::REGSAM access) {
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    return enumerateNames(
        k.key(), [](plat::HKEY key, std::uint32_t i, wchar_t* name, std::uint32_t* chars) {
            return plat::RegEnumValue(key, i, name, chars, nullptr, nullptr, nullptr);
        });
}

plat::HKEY NCIMNode::OpenRegistryKey(plat::HKEY root, const std::wstring& subKey,
                                     plat::REGSAM access) {
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    return k.release();
}

bool NCIMNode::RegistryKeyExists(plat::HKEY root, const std::wstring& subKey, plat::REGSAM access) {
    return FindRegistryKey(root, subKey, access) == NodeAnswer::Present;
}

NodeAnswer NCIMNode::FindRegistryKey(plat::HKEY root, const std::wstring& subKey,
                                     plat::REGSAM access, std::uint32_t* error) {
    NodeKey k(registryMachine(local_, fullName_), root, subKey, access);
    return k.answer(error);
}

std::wstring NCIMNode::GetRemotePath(const std::wstring& path) {
    if (local_ || NCIMStartsWith(path, L"\\\\")) return path;
    bool drive = path.size() >= 2 && path[1] == L':' &&
                 ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z'));
    // Without a full name (never connected, or disconnected) the node cannot be reached.
    if (!drive || fullName_.empty()) return {};
    std::wstring rest = path.substr(2);
    if (!rest.empty() && rest[0] != L'\\' && rest[0] != L'/') rest.insert(0, 1, L'\\');
    return L"\\\\" + fullName_ + L"\\" + path[0] + L"$" + rest;
}

std::wstring NCIMNode::GetRuloRootPath() {
    RequireConnected(L"GetRuloRootPath");
    return GetRegistryValue(plat::HKEY_LOCAL_MACHINE, kEnvironmentKey, L"RULO_ROOT",
                            plat::KEY_READ);
}

std::wstring NCIMNode::GetRemoteRuloRootPath() { return GetRemotePath(GetRuloRootPath()); }

int NCIMNode::ReadTLKHosts(std::vector<NODE_INFO>& hosts) {
    hosts.clear();
    std::wstring root = GetRemoteRuloRootPath();
    // Without the folder the relative name would reach the wrong files.
    if (root.empty()) return int(plat::kErrPathNotFound);
    std::string bytes;
    if (std::uint32_t rc = readNodeFile(root + kTlkHosts, bytes)) return int(rc);
    return ParseTLKHosts(bytes, hosts);
}

NodeAnswer NCIMNode::FindTLKHosts(std::vector<NODE_INFO>& hosts, std::uint32_t* error) {
    hosts.clear();
    std::wstring root;
    std::uint32_t rc = 0;
    const NodeAnswer set = ReadRegistryText(plat::HKEY_LOCAL_MACHINE, kEnvironmentKey, L"RULO_ROOT",
                                            plat::KEY_READ, root, &rc);
    if (error) *error = rc;
    if (set != NodeAnswer::Present) return set;
    if (root.empty()) return NodeAnswer::Absent;  // set to nothing: no product folder
    const std::wstring remote = GetRemotePath(root);
    std::string bytes;
    rc = remote.empty() ? std::uint32_t(plat::kErrBadNetPath)
                        : readNodeFile(remote + kTlkHosts, bytes);
    if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) {
        if (error) *error = rc;
        return NodeAnswer::Absent;
    }
    if (rc == 0) rc = std::uint32_t(ParseTLKHosts(bytes, hosts));
    if (error) *error = rc;
    if (rc == 0) return NodeAnswer::Present;
    hosts.clear();
    return NodeAnswer::Unreadable;
}

int NCIMNode::ReadTLKTab(TLK_TAB_INFO& tab) {
    tab.Clear();
    std::wstring root = GetRemoteRuloRootPath();
    if (root.empty()) return int(plat::kErrPathNotFound);
    std::string bytes;
    if (std::uint32_t rc = readNodeFile(root + kTlkTab, bytes)) return int(rc);
    return ParseTLKTab(bytes, tab);
}

namespace {

// Writes a transport file of the node through the node's file creation (folders made, UTF-8,
// CR LF line ends).
int writeTransportFile(NCIMNode& node, const wchar_t* relative, const std::wstring& text) {
    std::wstring root = node.GetRuloRootPath();
    // Without the folder the relative name alone would be written somewhere else.
    if (root.empty()) return int(NCIM_E_PATH_UNREACHABLE);
    return node.CreateFile(root + relative, text, false);
}

}  // namespace

int NCIMNode::WriteTLKHosts(const std::wstring& text) {
    return writeTransportFile(*this, kTlkHosts, text);
}

int NCIMNode::WriteTLKTab(const std::wstring& text) {
    return writeTransportFile(*this, kTlkTab, text);
}

int NCIMNode::WriteQMBTab(const std::wstring& text) {
    return writeTransportFile(*this, kQmbTab, text);
}
