/*
 * Writes and reads the lists below a volume group's key. Both writers create the list key first,
 * even for no entries, and return 0 even when a key could not be added.
 */
#include "repository/volume_info.h"

namespace volume_info {

int setNumbered(DbKey& key, std::wstring_view list, std::wstring_view prefix,
                const std::vector<std::wstring>& names) {
    DbKey* parent = key.addKey(list);
    if (!parent) return 0;
    std::wstring name(prefix);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Cut back to the prefix before each number: with Disk the names are Disk0 and Disk1, not
        // Disk0 and Disk01.
        name.resize(prefix.size());
        name += std::to_wstring(i);
        if (DbKey* child = parent->addKey(name)) (void)child->setStringProperty(L"Name", names[i]);
    }
    return 0;
}

int setKeys(DbKey& key, std::wstring_view list, const std::vector<DbKey*>& keys) {
    if (DbKey* parent = key.addKey(list)) (void)parent->addChildren(keys);
    return 0;
}

std::vector<std::wstring> names(const DbKey& key, std::wstring_view list) {
    std::vector<std::wstring> out;
    if (const DbKey* parent = key.getKey(list)) {
        out.reserve(parent->childCount());
        for (const DbKey* c : parent->children()) out.push_back(keyacc::readText(*c, L"Name"));
    }
    return out;
}

}  // namespace volume_info
