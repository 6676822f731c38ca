// Registry values of a built node, written through the registry store so they land in the same
// hive files the programs read.
#include <stdexcept>
#include <string>

#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/state.h"

namespace plat {
namespace {

// Errors after the root is split off travel in rc, so each step runs only if the one before
// succeeded, and the keys opened are closed before anything is thrown. A path without a root
// throws earlier, while no key is open yet.
void setNodeValue(const std::wstring& node, std::wstring_view keyPath, std::wstring_view name,
                  std::uint32_t type, const std::string& data) {
    HKEY root = nullptr;
    std::wstring rest;
    if (!regSplitRootPath(keyPath, root, rest))
        throw std::invalid_argument("registry path must start with a root such as HKLM: " +
                                    toUtf8(keyPath));
    HKEY nodeRoot = nullptr;
    std::uint32_t rc = regOpenNodeRoot(node, root, &nodeRoot);
    HKEY key = nullptr;
    if (rc == 0)
        rc = RegCreateKeyEx(nodeRoot, rest.c_str(), KEY_ALL_ACCESS, nullptr, &key, nullptr);
    std::wstring valueName(name);
    // The size counts bytes and data is stored as it stands, so callers encode it for its type
    // first.
    if (rc == 0)
        rc = RegSetValueEx(key, valueName.c_str(), type, data.data(),
                           static_cast<std::uint32_t>(data.size()));
    if (key) RegCloseKey(key);
    if (nodeRoot) RegCloseKey(nodeRoot);
    if (rc != 0)
        throw std::runtime_error("cannot set registry value " + toUtf8(keyPath) + "\\" +
                                 toUtf8(name) + " on node " + toUtf8(node) + ": error " +
                                 std::to_string(rc));
}

}  // namespace

NodeBuilder& NodeBuilder::regString(std::wstring_view keyPath, std::wstring_view name,
                                    std::wstring_view value) {
    setNodeValue(name_, keyPath, name, REG_SZ, regStringData(value));
    return *this;
}

NodeBuilder& NodeBuilder::regDword(std::wstring_view keyPath, std::wstring_view name,
                                   std::uint32_t value) {
    std::string data(4, '\0');
    // Puts the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) data[i] = char((value >> (8 * i)) & 0xff);
    setNodeValue(name_, keyPath, name, REG_DWORD, data);
    return *this;
}

NodeBuilder& NodeBuilder::regValue(std::wstring_view keyPath, std::wstring_view name,
                                   std::uint32_t type, std::string_view bytes) {
    // Copied by length, so zero bytes inside the value survive and no terminator is added, even
    // for a text type.
    setNodeValue(name_, keyPath, name, type, std::string(bytes));
    return *this;
}

}  // namespace plat
