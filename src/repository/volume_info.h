// VolumeInfo: one disk group of a node as the volume discovery writes it and the volumes check
// reads it back: Name, ID, TYPE, IsShared, and the lists Disks and Volumes. The writer and the
// reader both work on plain keys of that shape (a tree read from a file is used as it is), so
// every accessor works through a view as well.
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

namespace volume_info {

// Numbered children prefix+i (from 0) of the list key, each with Name; found ones are renamed.
int setNumbered(DbKey& key, std::wstring_view list, std::wstring_view prefix,
                const std::vector<std::wstring>& names);
// The keys go below the list key by the tree's child rules (a namesake merges into the child).
int setKeys(DbKey& key, std::wstring_view list, const std::vector<DbKey*>& keys);
// The Name of each child of the list, in order ("" for a child without one).
std::vector<std::wstring> names(const DbKey& key, std::wstring_view list);

}  // namespace volume_info

template <class D>
class VolumeInfoAccess : public KeyAccess<D> {
    DbKey& k() const { return this->key(); }

public:
    int setName(const std::wstring& v) { return keyacc::writeText(k(), L"Name", v); }
    std::wstring getName() const { return keyacc::readText(k(), L"Name"); }
    int setID(const std::wstring& v) { return keyacc::writeText(k(), L"ID", v); }
    std::wstring getID() const { return keyacc::readText(k(), L"ID"); }
    int setType(int v) { return keyacc::writeInt(k(), L"TYPE", v); }
    int getType() const { return keyacc::readInt(k(), L"TYPE", 0); }
    int setShared(bool v) { return keyacc::writeInt(k(), L"IsShared", v ? 1 : 0); }
    bool isShared() const { return keyacc::readInt(k(), L"IsShared", 0) == 1; }

    int setDisks(const std::vector<std::wstring>& names) {
        return volume_info::setNumbered(k(), L"Disks", L"Disk", names);
    }
    int setVolumes(const std::vector<std::wstring>& names) {
        return volume_info::setNumbered(k(), L"Volumes", L"Volume", names);
    }
    int setDiskKeys(const std::vector<DbKey*>& keys) {
        return volume_info::setKeys(k(), L"Disks", keys);
    }
    int setVolumeKeys(const std::vector<DbKey*>& keys) {
        return volume_info::setKeys(k(), L"Volumes", keys);
    }
    std::vector<std::wstring> getDisks() const { return volume_info::names(k(), L"Disks"); }
    std::vector<std::wstring> getVolumes() const { return volume_info::names(k(), L"Volumes"); }
    std::vector<DbKey*> getDiskKeys() const { return keyacc::entryList(k(), L"Disks"); }
    std::vector<DbKey*> getVolumeKeys() const { return keyacc::entryList(k(), L"Volumes"); }
};

class VolumeInfo : public TypedKey<VolumeInfo, kKeyTypeVolumeInfo>,
                   public VolumeInfoAccess<VolumeInfo> {
public:
    using TypedKey::TypedKey;
    using VolumeInfoAccess::getName;
    using VolumeInfoAccess::setName;
};

using VolumeInfoView = KeyView<VolumeInfoAccess>;
inline VolumeInfoView asVolumeInfo(DbKey* key) { return VolumeInfoView(key); }
