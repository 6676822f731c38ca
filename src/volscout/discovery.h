// The volume discovery of one machine: its disk groups with their volumes and disks, as the
// volume-manager library "DuREZ.dll" reports them, as a DiskGroups key tree (the vm-discovery
// file the volumes check reads back). Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

class DbKey;

// Whether a volume-manager result counts as a failure (the record is then not filled): facility
// 0x100 with both top bits set, another facility with bit 31 set, or facility 0 and not 0.
bool volumeCallFailed(std::uint32_t code);

// The key name of a volume: the text behind the last "\" of its listed name when that backslash
// stands after the first character, else the record's name, else the listed name itself.
std::wstring volumeKeyName(const std::wstring& listed, const std::wstring& recordName);

class Discovery {
public:
    // The DiskGroups key (new, the caller's) or null: the machine has no volume manager
    // (lastError() 0); the volume manager library cannot be loaded, the connection fails for
    // any other reason or the groups cannot be listed (lastError() that code).
    DbKey* GetDiskGroupsInfo(std::wstring hostName);
    // Prints the cluster state of every volume of every group of the tree: 0, or 1 when the
    // cluster cannot be validated.
    int ReportVolumeStates(DbKey* diskGroups);

    std::uint32_t lastError() const { return m_lastError; }

private:
    std::uint32_t m_lastError = 0;
};

// DoDiscovery's result codes besides the volume manager's.
inline constexpr int kDiscoveryBadParameter = static_cast<int>(0xC0060003u);
inline constexpr int kDiscoveryWriteFailed = static_cast<int>(0xC0060001u);

// The export's work: the file (a bare name) in the program's folder for the host, its root
// without DiskGroups when the host has no volume manager. 0 when the file was written; else the
// failing call's code (and no file).
int RunDiscovery(const wchar_t* hostName, const wchar_t* fileName);
