// The volume-manager library "DuREZ.dll" and the cluster command library "nodeops.dll" as their
// callers reach them: by name through plat::loadLibrary and plat::getProcAddress. The stand-ins
// built from this folder answer from a node's state/volumes.conf (docs/sim.md). This header fixes
// the records the functions fill and the functions' shapes; a caller takes their types with
// decltype and never links the libraries.
//
// Every string and array a function hands out belongs to the library until ZrVmFree releases
// it. Freeing a name array releases the names in it; freeing a group record's volume-name array
// also releases the record's group name and identifier.
#pragma once

#include <cstdint>

#if defined(ZRVM_API_BUILD)
#define ZRVM_API extern "C" __attribute__((visibility("default")))
#else
#define ZRVM_API extern "C"
#endif

struct ZrVmConnection;  // an open connection to one machine's volume manager
typedef ZrVmConnection* ZrVmHandle;
struct ZrClusterState;  // a validated cluster
typedef ZrClusterState* ZrClusterHandle;

// Result codes of the stand-ins (a code named by a fault or a volume's result is passed as it is).
enum : std::uint32_t {
    ZRVM_OK = 0,
    ZRVM_E_NOT_FOUND = 2,             // no such group or volume
    ZRVM_E_UNREADABLE = 5,            // a volumes.conf that cannot be read
    ZRVM_E_INVALID_HANDLE = 6,        // a null handle
    ZRVM_E_INVALID_DATA = 13,         // a volumes.conf that breaks its format
    ZRVM_E_BAD_PARAMETER = 87,        // a null argument
    ZRVM_E_NO_VOLUME_MANAGER = 1060,  // the machine has no volume manager (no volumes.conf)
    ZRVM_E_UNAVAILABLE = 1722,        // the machine is unknown or offline
};

// A disk group as GetDiskGrpInfoW fills it.
struct ZrVmDiskGroupInfo {
    char* name;
    char* id;
    std::uint32_t reserved[3];
    std::uint32_t volumeCount;
    char** volumeNames;  // as listed; never null after a successful call
    std::uint32_t diskCount;
    char** diskNames;  // never null after a successful call
};

// A volume as GetLdmVolumeInfoA fills it (only when its result is no failure). Each buffer is the
// library's, released one by one with ZrVmFree; a buffer without content is null.
struct ZrVmVolumeInfo {
    char* name;
    char* deviceName;
    char* groupName;
    std::uint32_t reserved1[3];
    std::int32_t state;
    std::uint32_t reserved2[4];
    char* fileSystem;
    std::uint32_t reserved3;
    char* layout;
    std::uint32_t reserved4;
    char* label;
    char* driveLetter;
    char* mountPoint;
};

// DuREZ.dll
ZRVM_API std::uint32_t InitializeZrVmW(const wchar_t* host, std::uint32_t flags, ZrVmHandle* out);
ZRVM_API std::uint32_t EnumDgW(ZrVmHandle handle, std::uint32_t* count, wchar_t*** names);
ZRVM_API std::uint32_t GetDiskGrpInfoW(ZrVmHandle handle, const wchar_t* group,
                                       ZrVmDiskGroupInfo* info);
ZRVM_API std::uint32_t GetLdmVolumeInfoA(ZrVmHandle handle, const char* volume,
                                         ZrVmVolumeInfo* info);
ZRVM_API void ZrVmFree(void* pointer);

// nodeops.dll
ZRVM_API std::uint32_t ValidateClusterW(ZrClusterHandle* out);
ZRVM_API std::uint32_t GetDgVolumeStateW(ZrClusterHandle cluster, const wchar_t* group,
                                         std::uint32_t flags, const wchar_t* volume,
                                         std::int32_t* state);
