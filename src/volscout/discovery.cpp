/*
 * Reads the disk groups of one host through functions looked up at run time, copies them into a
 * key tree and saves that tree as XML. RunDiscovery drives the work: it checks both names, removes
 * the old file, has GetDiskGroupsInfo build the tree, hangs it under a root named after the host
 * and writes the file. A null tree is ambiguous by itself, so lastError() must be read with it.
 * ReportVolumeStates is a separate path that takes such a tree and prints what the cluster says
 * about its volumes.
 */
#include "volscout/discovery.h"

#include <memory>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/volumes/volumes.h"
#include "repository/volume_info.h"

namespace {

// A loaded outside library, freed when it goes.
class Library {
public:
    // A failed load is not reported here; the code waits in m_rc, and find() refuses to look
    // anything up while it is not 0.
    explicit Library(const wchar_t* name) { m_rc = plat::loadLibrary(name, m_module); }
    ~Library() {
        if (m_module) plat::freeLibrary(m_module);
    }
    // A copy would free the same module a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    std::uint32_t error() const { return m_rc; }
    template <typename Fn>
    bool find(const char* name, Fn*& fn) {
        if (m_rc != 0) return false;
        if (plat::getProcAddress(m_module, name, fn) != 0 || !fn) {
            // The code sticks, so after one missing function every later find() fails too, and
            // error() tells a failed load (the loader's code) from a missing function (127).
            m_rc = 127;
            return false;
        }
        return true;
    }

private:
    plat::HMODULE m_module = nullptr;
    std::uint32_t m_rc = 0;
};

void print(int which, const std::wstring& text) {
    const std::string bytes = plat::toUtf8(text);
    (void)plat::writeHandle(plat::GetStdHandle(which), bytes.data(), bytes.size());
}

// A machine name as the network knows one: letters, digits, "-", "_" and ".".
bool isHostName(std::wstring_view name) {
    // The loop below would accept an empty name, so it is refused first.
    if (name.empty()) return false;
    for (wchar_t c : name)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'-' || c == L'_' || c == L'.'))
            return false;
    return true;
}

}  // namespace

bool volumeCallFailed(std::uint32_t code) {
    // The facility is bits 16 to 27: 0xC1000001 gives 0x100 and fails with both top bits set,
    // while 0x81000001 has the same facility but only bit 31 and passes. 0x80040001 has facility
    // 4, where bit 31 is enough.
    const std::uint32_t facility = (code >> 16) & 0xFFF;
    if (facility == 0x100) return (code & 0xC0000000u) == 0xC0000000u;
    if (facility != 0) return (code & 0x80000000u) != 0;
    return code != 0;
}

std::wstring volumeKeyName(const std::wstring& listed, const std::wstring& recordName) {
    const std::size_t slash = listed.rfind(L'\\');
    std::wstring name;
    // "\Device\DG\vol1" gives "vol1". "\vol3" has its only backslash at 0 and is left to the
    // record's name, and "\Device\DG\" leaves an empty text that falls through in the same way.
    if (slash != std::wstring::npos && slash > 0) name = listed.substr(slash + 1);
    if (name.empty()) name = recordName;
    if (name.empty()) name = listed;
    return name;
}

DbKey* Discovery::GetDiskGroupsInfo(std::wstring hostName) {
    TRACE_SCOPE(L"Discovery::GetDiskGroupsInfo");
    m_lastError = 0;
    // Must outlive every call through the pointers below, the release calls included; it is
    // unloaded on each return path.
    Library vm(L"DuREZ.dll");
    decltype(&InitializeZrVmW) init = nullptr;
    decltype(&EnumDgW) enumGroups = nullptr;
    decltype(&GetDiskGrpInfoW) groupInfo = nullptr;
    decltype(&GetLdmVolumeInfoA) volumeInfo = nullptr;
    decltype(&ZrVmFree) release = nullptr;
    if (!vm.find("InitializeZrVmW", init) || !vm.find("EnumDgW", enumGroups) ||
        !vm.find("GetDiskGrpInfoW", groupInfo) || !vm.find("GetLdmVolumeInfoA", volumeInfo) ||
        !vm.find("ZrVmFree", release)) {
        m_lastError = vm.error();
        MIREL_LOG(kDbgError, L"The volume manager library cannot be used (%u).\n", m_lastError);
        return nullptr;
    }

    ZrVmHandle connection = nullptr;
    if (std::uint32_t rc = init(hostName.c_str(), 0, &connection)) {
        MIREL_LOG(kDbgError, L"Server Initalization failed\n");
        // Only a machine without a volume manager has nothing to check; a manager that would
        // not start, or whose state cannot be read, left the volumes unexamined.
        if (rc != ZRVM_E_NO_VOLUME_MANAGER) m_lastError = rc;
        return nullptr;
    }
    std::uint32_t count = 0;
    wchar_t** names = nullptr;
    if (std::uint32_t rc = enumGroups(connection, &count, &names)) {
        m_lastError = rc;
        MIREL_LOG(kDbgError, L"Listing the disk groups failed (%0x).\n", rc);
        return nullptr;
    }

    DbKeyPtr groups(createDbKey(L"DiskGroups"));
    MIREL_LOG(kDbgError, L"Disk groups are.... \n");
    (void)groups->setIntProperty(L"Count", int(count));
    // Count above holds the number the library gave, even when the list pointer is null and no
    // group is added.
    for (std::uint32_t i = 0; i < count && names; ++i) {
        const std::wstring groupName = names[i] ? names[i] : L"";
        // By name, not by path: a "\" in a group name stays in the name.
        DbKey* group = groups->addChild(new DbKey(groupName));
        MIREL_LOG(kDbgError, L"    %s\n", groupName);
        if (!group) continue;
        auto view = asVolumeInfo(group);
        // Zeroed for each group, so that fields the call leaves alone read as null or 0.
        ZrVmDiskGroupInfo record{};
        // A record the call did not fill holds nothing to read or free.
        if (groupInfo(connection, groupName.c_str(), &record) != 0) continue;
        view.setName(toWideString(record.name));
        view.setID(toWideString(record.id));

        std::vector<DbKey*> volumes;
        volumes.reserve(record.volumeCount);
        for (std::uint32_t v = 0; v < record.volumeCount && record.volumeNames; ++v) {
            const char* listedName = record.volumeNames[v] ? record.volumeNames[v] : "";
            const std::wstring listed = toWideString(listedName);
            ZrVmVolumeInfo info{};
            const std::uint32_t rc = volumeInfo(connection, listedName, &info);
            const bool failed = volumeCallFailed(rc);
            // The record's name is passed only after a successful call. A volume listed as "plain"
            // with the record name "r2" thus becomes "r2", or stays "plain" when the call failed.
            auto* key = new DbKey(volumeKeyName(listed, failed ? L"" : toWideString(info.name)));
            // A volume whose record could not be read gets no State: it counts as not healthy.
            if (!failed) (void)key->setIntProperty(L"State", info.state);
            (void)key->setStringProperty(L"Name", listed);
            // These strings come from the library and go back through its own release function,
            // after the name and state have been copied into the key.
            if (!failed)
                for (char* p : {info.name, info.deviceName, info.groupName, info.fileSystem,
                                info.label, info.driveLetter, info.mountPoint, info.layout})
                    if (p) release(p);
            volumes.push_back(key);
        }
        view.setVolumeKeys(volumes);

        std::vector<std::wstring> disks;
        disks.reserve(record.diskCount);
        for (std::uint32_t d = 0; d < record.diskCount && record.diskNames; ++d)
            disks.push_back(toWideString(record.diskNames[d]));
        view.setDisks(disks);
        // The arrays are released only now because the loops above read their entries; the tree
        // keeps converted copies.
        if (record.volumeNames) release(record.volumeNames);
        if (record.diskNames) release(record.diskNames);
    }
    if (names) release(names);
    // Ownership passes to the caller; on the earlier returns no tree exists yet.
    return groups.release();
}

int Discovery::ReportVolumeStates(DbKey* diskGroups) {
    TRACE_SCOPE(L"Discovery::ReportVolumeStates");
    Library ops(L"nodeops.dll");
    decltype(&ValidateClusterW) validate = nullptr;
    decltype(&GetDgVolumeStateW) volumeState = nullptr;
    ZrClusterHandle cluster = nullptr;
    // The order matters: validate is called only once both functions are found, and it fills the
    // handle used below. A missing library, a missing function and a failed validation all end in
    // the same message and 1.
    if (!ops.find("ValidateClusterW", validate) || !ops.find("GetDgVolumeStateW", volumeState) ||
        validate(&cluster) != 0) {
        print(plat::kStdError, L" ValidateCluster :: Validate Cluster failed\n");
        return 1;
    }
    // Checked after the validation, so a null tree still gives 1 when the cluster cannot be
    // validated.
    if (!diskGroups) return 0;
    for (DbKey* group : diskGroups->children()) {
        auto view = asVolumeInfo(group);
        const std::wstring groupName = view.getName();
        for (const std::wstring& volume : view.getVolumes()) {
            std::int32_t state = 0;
            // A failed query is printed to standard output and the loop goes on; it does not
            // change the result of 0.
            if (volumeState(cluster, groupName.c_str(), 0, volume.c_str(), &state) == 0)
                print(plat::kStdOutput,
                      plat::wsprintf(L"\nGetDgVolumeState :: State of volume is %d\n", state));
            else
                print(plat::kStdOutput,
                      L"\nGetDgVolumeState :: Get state of the volume failed for volume \n");
        }
    }
    return 0;
}

int RunDiscovery(const wchar_t* hostName, const wchar_t* fileName) {
    TRACE_SCOPE(L"Discovery::DoDiscovery");
    const std::wstring host = hostName ? hostName : L"";
    const std::wstring file = fileName ? fileName : L"";
    // Null arguments have become empty strings and are refused here, before a path is built or a
    // file deleted.
    if (!isHostName(host) || !isBareFileName(file)) {
        MIREL_LOG(kDbgError, L"Refused: host '%s', file '%s'.\n", host, file);
        return kDiscoveryBadParameter;
    }
    // A file of an earlier call never stands for this one.
    const std::wstring path = folderFilePath(L"", file);
    // Codes 2 and 3 are the Win32 results for a file or path not found: there was no old file,
    // which is fine. Any other code stops the run before the volume manager is asked.
    if (std::uint32_t rc = plat::deleteFile(path); rc != 0 && rc != 2 && rc != 3) {
        MIREL_LOG(kDbgError, L"The old file %s cannot be removed (%u).\n", path, rc);
        return int(rc);
    }
    Discovery discovery;
    DbKeyPtr groups(discovery.GetDiskGroupsInfo(host));
    // Null with lastError() 0 goes on and writes the root alone. The cast keeps the bits, so a
    // code such as 0x80070005 comes back as a negative int.
    if (!groups && discovery.lastError() != 0) return int(discovery.lastError());
    // A machine without a volume manager gets a file too, without DiskGroups: a missing file
    // then always means a result that was not written or cannot be read.
    DbKeyPtr root(createDbKey(host));
    if (groups) (void)root->addChild(groups.release());
    // The reason for a failed save is not passed on; the caller gets one fixed code for all of
    // them.
    if (KeyConverter().saveDbKeyToXMLFile(root.get(), file, L"") != 0) {
        MIREL_LOG(kDbgError, L"The file %s cannot be written.\n", path);
        return kDiscoveryWriteFailed;
    }
    return 0;
}
