// NCIMNode: one computer of the domain (the local one or a remote one) reached through its
// management facts, its registry, network management calls and its administrative shares.
// Connecting only resolves the names and reads the node's server information; the facts are
// connected by the first query that needs them and cached per object until ClearCache or
// Disconnect. One thread uses a node object at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ncim/ncim_object.h"
#include "ncim/ncim_records.h"
#include "platform/files.h"
#include "platform/regtypes.h"

class NCIMDomain;
class DbKey;
struct DbKeyDestroy;
namespace plat {
class FactsConnection;
}

// The node object's own result codes.
inline constexpr std::uint32_t NCIM_S_NOT_ADMIN = 0x00400201;
inline constexpr std::uint32_t NCIM_E_LOCKED = 0x80400210;
inline constexpr std::uint32_t NCIM_E_PATH_UNREACHABLE = 0x80400217;

// Bits of the cluster software's requirement checks (0 = every requirement met).
enum : int {
    kReqNetPathNotFound = 0x1,  // the administrator check failed with 53
    kReqNotAdmin = 0x2,         // not an administrator, another error, or the lock failed
    kReqNotServer = 0x4,
    kReqOsTooOld = 0x8,
    kReqMemoryTooSmall = 0x10,
    kReqTooFewAdapters = 0x20,
    kReqLockedElsewhere = 0x40,
    kReqAlreadyInstalled = 0x80,
    kReqNotInstalled = 0x100,
    kReqOsClusterInstalled = 0x200,
    kReqNoFacts = 0x800,
};

// One value a registry tree read meets: the keys from the read key down to the value's, its name
// and type, and its text when the tree can carry it (a string of up to
// KeyConverter::kMaxRegistryTextChars characters as stored, a 32-bit number as signed decimal);
// null for a value of any other type or a longer text.
struct TreeValue {
    const std::vector<std::wstring>& keys;
    std::wstring_view name;
    std::uint32_t type;
    const std::wstring* text;
};
// What a tree read does with a value: keeps its text, leaves it out, or fails as unreadable.
enum class TreeValueUse { Keep, LeaveOut, Unreadable };
using TreeValueRule = std::function<TreeValueUse(const TreeValue&)>;

class NCIMNode : public NCIMObject {
public:
    NCIMNode();
    explicit NCIMNode(const std::wstring& name);
    NCIMNode(const std::wstring& name, NCIMDomain* domain);
    ~NCIMNode() override;

    // --- connection ---
    // 0, or the error of reading the node's server information (5, 53, ...).
    [[nodiscard]] int Connect(const std::wstring& name);
    // As above; 0x80400103 for a remote name with a dot. The domain (null or unconnected: the
    // local computer's domain) qualifies the name.
    [[nodiscard]] int Connect(const std::wstring& name, NCIMDomain* domain);
    int Disconnect();
    bool IsConnected() const { return connected_; }
    bool IsLocalNode() const;
    bool IsAlive() const;
    std::wstring GetName() const;
    std::wstring GetFQN() const;
    std::wstring GetDomainName();
    std::wstring GetForestName();
    // 0 when connected; the registry's Win32 error, or the facts service's HRESULT. An access
    // denial is tried once more after 100 ms.
    [[nodiscard]] int ConnectToWMI();
    int ClearCache();
    // How often ConnectToWMI succeeded only on its second attempt.
    int GetAccessDeniedRetries() const { return accessDeniedRetries_; }

    // The local computer's full DNS name, looked up once per domain and node.
    static std::wstring GetLocalComputerFQN();

    // --- queries ---
    [[nodiscard]] int GetNICs(std::vector<NODE_NIC_INFO>& nics);
    [[nodiscard]] int GetDisks(std::vector<NODE_DISK_INFO>& disks);
    NODE_DISK_INFO GetDiskInfo(const std::wstring& deviceId);
    bool IsValidDrive(const std::wstring& deviceId);
    // 0 when none could be read.
    std::uint64_t GetTotalPhysicalMemory();
    // 0 with the figure, or why there is none: the facts cannot be reached, or they hold no
    // TotalPhysicalMemory that is a number within the signed 64 bits the memory checks compare.
    [[nodiscard]] int ReadTotalPhysicalMemory(std::uint64_t& bytes);
    NODE_OS_INFO GetOSVersionInfo();
    // 0 with the operating system, or why there is none: the facts cannot be reached, or their
    // operating system holds a figure (service pack, suite, product type, SKU) that is there but
    // no integer. A figure that is not there keeps its default, as GetOSVersionInfo gives it.
    [[nodiscard]] int ReadOSVersionInfo(NODE_OS_INFO& os);
    // The defaults (architecture 0xFFFF) when none could be read.
    NODE_PROCESSOR_INFO GetProcessorInfo();
    // 0 with the processor, or why there is none: the facts cannot be reached, or their processor
    // holds no Architecture number, or a Family, AddressWidth or NumberOfProcessors that is there
    // but no integer.
    [[nodiscard]] int ReadProcessorInfo(NODE_PROCESSOR_INFO& processor);
    std::wstring GetOSDirectory();
    std::wstring GetOSDrive();
    // The drive of the system folder with the three answers of ReadRegistryText: absent (the
    // drive empty) when the node names no system folder, unreadable when it names one that cannot
    // be read.
    NodeAnswer ReadOSDrive(std::wstring& drive, std::uint32_t* error = nullptr);
    std::wstring GetOSDirectoryPath();
    std::wstring GetTempDirectory();
    [[nodiscard]] int ValidateDirectory(const std::wstring& path);
    // 0, 0x00400201 when the current user is no administrator of the node, or a Win32 error.
    [[nodiscard]] int CheckAccountAdmin();
    bool IsAccountAdmin();
    // A node is a server by its product type once the facts are read, else by the server-type
    // bits of its server information.
    bool IsServer();

    std::wstring GetRuloVersion();
    std::wstring GetTQVMasterVersion();
    std::wstring GetTQVSlaveVersion();
    bool IsRuloInstalled();
    bool IsTQVMasterInstalled();
    bool IsTQVSlaveInstalled();
    std::vector<std::wstring> GetRuloEnterpriseAgentNames();
    std::wstring GetEAVersion(const std::wstring& agent);
    bool IsEAInstalled(const std::wstring& agent);
    // 1 when a service pack is recorded (its hotfix read too), else 0 with hotfix untouched.
    [[nodiscard]] int GetRuloServicePackHotfix(std::wstring& servicePack, std::wstring& hotfix);
    // 1 when the cluster software records Exchange as installed, 0 when not, -1 when the
    // node's registry cannot be read.
    int IsExchangeUnderRuloControl();
    bool IsSingleNodeCluster();
    bool IsMSCSInstalled();

    // Requirement bits (kReq*); on success the node stays locked for the caller. The install
    // checks return a negative HRESULT instead when the node's facts cannot be reached.
    [[nodiscard]] int CheckRequirementsForRulo();
    [[nodiscard]] int CheckRequirementsForSingleNodeRulo();
    [[nodiscard]] int CheckRequirementsForUninstallingRulo();

    // --- node lock ---
    // 0, 0x80400210 when another object holds it, or a Win32 error. Nested calls count.
    [[nodiscard]] int Lock();
    int Unlock();
    bool IsLocked() const { return lockCount_ > 0; }
    LOCK_INFO GetLockInfo();
    std::wstring GetLockFileName();
    std::wstring GetLockedByFileName();
    std::wstring GetLockFilePath();
    std::wstring GetLockedByFilePath();

    // --- registry, remote paths, cluster transport files ---
    // The node's registry, the local one directly, a remote one by its full name. Reads never
    // fail loudly: an empty text or list, a null handle, false.
    // A string value as stored (not expanded), a 32-bit number as signed decimal; any other type,
    // a value of more than 522 bytes, a missing value or a failure gives an empty text.
    std::wstring GetRegistryValue(plat::HKEY root, const std::wstring& subKey,
                                  const std::wstring& valueName, plat::REGSAM access);
    // Names in enumeration order, up to the first that cannot be read (one of 128 characters or
    // more ends the list).
    std::vector<std::wstring> GetRegistrySubKeys(plat::HKEY root, const std::wstring& subKey,
                                                 plat::REGSAM access);
    std::vector<std::wstring> GetRegistryValueNames(plat::HKEY root, const std::wstring& subKey,
                                                    plat::REGSAM access);
    // The caller closes the key.
    plat::HKEY OpenRegistryKey(plat::HKEY root, const std::wstring& subKey, plat::REGSAM access);
    // False when the key cannot be opened, also when the registry cannot be reached.
    bool RegistryKeyExists(plat::HKEY root, const std::wstring& subKey, plat::REGSAM access);
    // The three answers of the node's registry: the key there, absent (its open gives 2), or
    // unreadable (the registry cannot be reached or read, any other error); error, when given,
    // gets the code (0 when present).
    NodeAnswer FindRegistryKey(plat::HKEY root, const std::wstring& subKey, plat::REGSAM access,
                               std::uint32_t* error = nullptr);
    // A value as GetRegistryValue gives it, with the same three answers: absent when the key or
    // the value is not there; unreadable also for a value of another type or one too long.
    NodeAnswer ReadRegistryText(plat::HKEY root, const std::wstring& subKey,
                                const std::wstring& valueName, plat::REGSAM access,
                                std::wstring& text, std::uint32_t* error = nullptr);
    // Every named value of a key as ReadRegistryText gives it (any length up to 32767
    // characters), in enumeration order: absent when the key is not there; unreadable when the
    // registry cannot be reached or read, or when a value is of another type or too long (the
    // list is then empty).
    NodeAnswer ReadRegistryTextValues(plat::HKEY root, const std::wstring& subKey,
                                      plat::REGSAM access,
                                      std::vector<std::pair<std::wstring, std::wstring>>& values,
                                      std::uint32_t* error = nullptr);
    // The name of every named value of a key, whatever its type or length, in enumeration order:
    // absent when the key is not there; unreadable when the registry cannot be reached or read
    // or a name cannot be read whole (the list is then empty).
    NodeAnswer ReadRegistryValueNames(plat::HKEY root, const std::wstring& subKey,
                                      plat::REGSAM access, std::vector<std::wstring>& names,
                                      std::uint32_t* error = nullptr);
    // A value's type and bytes (at most maxBytes of them), with the three answers: absent when
    // the key or the value is not there; unreadable when the registry cannot be reached or read,
    // or the value holds more than maxBytes.
    NodeAnswer ReadRegistryData(plat::HKEY root, const std::wstring& subKey,
                                const std::wstring& valueName, plat::REGSAM access,
                                std::uint32_t& type, std::vector<unsigned char>& data,
                                std::uint32_t maxBytes, std::uint32_t* error = nullptr);
    // A key with everything below it as a key tree named name, each sub-key as a child and each
    // named value as the reader's rule says (TreeValueRule): kept as a text property, left out, or
    // unreadable. Absent when the key is not there; unreadable when the registry cannot be reached
    // or read, when the rule finds a value unreadable, or when a key or name below it cannot be
    // read whole (tree is then null, and failedAt, when given, names the key or value below the
    // read key).
    NodeAnswer ReadRegistryTree(plat::HKEY root, const std::wstring& subKey, plat::REGSAM access,
                                const std::wstring& name, const TreeValueRule& rule,
                                std::unique_ptr<DbKey, DbKeyDestroy>& tree,
                                std::uint32_t* error = nullptr, std::wstring* failedAt = nullptr);
    // The path under which this computer reaches a path of the node: unchanged on the local node
    // and for a "\\server\..." path; "\\FQN\C$\rest" for "C:\rest"; empty without a drive.
    std::wstring GetRemotePath(const std::wstring& path);
    // The cluster product's folder on the node (RULO_ROOT of the system environment), empty
    // when unset; throws when the object is not connected.
    std::wstring GetRuloRootPath();
    std::wstring GetRemoteRuloRootPath();
    // The transport files below that folder (records and text forms in cluster_db.h). Reads: 0,
    // the file's syntax code, or the error of reading it (3 while the folder is unknown, 1006 for
    // an empty file). Writes: the text as UTF-8 with CR LF line ends, missing folders made; 0,
    // 0x80400217 while the folder is unknown, or the error of writing.
    [[nodiscard]] int ReadTLKHosts(std::vector<struct NODE_INFO>& hosts);
    // The hosts file with the three answers: absent when the node has no cluster product folder
    // (RULO_ROOT not set, or set to nothing) or no hosts file in it; unreadable when the registry
    // or the file cannot be reached or read, or the file is empty or malformed. error, when
    // given, gets the code.
    NodeAnswer FindTLKHosts(std::vector<struct NODE_INFO>& hosts, std::uint32_t* error = nullptr);
    [[nodiscard]] int ReadTLKTab(struct TLK_TAB_INFO& tab);
    [[nodiscard]] int WriteTLKHosts(const std::wstring& text);
    [[nodiscard]] int WriteTLKTab(const std::wstring& text);
    [[nodiscard]] int WriteQMBTab(const std::wstring& text);

private:
    void RequireConnected(const wchar_t* member) const;
    [[nodiscard]] int ConnectAttempt();
    void CacheDomainInfo();
    void CacheNICInfo();
    [[nodiscard]] int CacheWMIInfo();
    [[nodiscard]] int CacheProcessorInfo();
    void CacheDiskInfo();
    [[nodiscard]] int CheckRequirements(int adapters);
    [[nodiscard]] int LockForRequirements(int bits);

    std::shared_ptr<plat::FactsConnection> wmi_;
    std::wstring name_;
    std::wstring fullName_;
    bool connected_ = false;
    bool local_ = false;
    bool domainCached_ = false;
    std::wstring domainName_, forestName_;
    plat::File lockFile_;
    int lockCount_ = 0;
    std::wstring lockPath_, lockedByPath_;  // where the held lock's files are
    int majorVersion_ = 0, minorVersion_ = 0;
    int productType_ = 0;  // server-type bits until the facts replace them with ProductType
    std::uint32_t serverType_ = 0;  // server-type bits of the server information, kept
    std::wstring serverComment_;

    bool wmiCached_ = false;    // memory and operating system
    int factsProductType_ = 0;  // ProductType as the facts give it; 0 when they gave none
    std::uint64_t totalMemory_ = 0;
    bool totalMemoryRead_ = false;  // the facts gave a figure, not just nothing
    int servicePackMajor_ = 0, servicePackMinor_ = 0, suiteMask_ = 0, sku_ = 0;
    bool osFiguresRead_ = false;  // no figure of the operating system was there but unreadable
    std::wstring versionText_, otherTypeDescription_;
    bool processorCached_ = false;
    NODE_PROCESSOR_INFO processor_;
    bool architectureRead_ = false;
    bool nicsCached_ = false;
    std::vector<NODE_NIC_INFO> nics_;
    bool disksCached_ = false;
    std::vector<NODE_DISK_INFO> disks_;
    int accessDeniedRetries_ = 0;

    // --- node operations ---
    // Paths are written as the node sees them (C:\...) and reached through GetRemotePath; a path
    // that cannot be reached gives 0x80400217. The package and copy operations return at once and
    // report to the listeners: progress, then one completion carrying the result. Destroying the
    // object cancels what still runs and waits for it.
public:
    // 0, or the error of enabling the shutdown privilege or of asking for the restart. The
    // object is disconnected once the privilege is held.
    [[nodiscard]] int InitiateReboot();
    // The cluster software's services "QEN" (and "RuloComm" on stop).
    bool IsRuloRunning();
    [[nodiscard]] int StartRuloServices();  // 0, 0x8040021C, 0x80400100 or 0x8040021D
    [[nodiscard]] int StopRuloServices();
    // 0, 0x80400217, 87 (not a drive or share path) or the error of making a folder.
    [[nodiscard]] int CreateDirectory(const std::wstring& path);
    // Makes the missing folders, then writes the file as WriteTextFile does.
    [[nodiscard]] int CreateFile(const std::wstring& path, const std::wstring& text, bool unicode);
    // Replaces the file with the text, line ends as CR LF: UTF-16LE after a byte-order mark, or
    // UTF-8 without one. 0, 0x80400217, or the error of creating or writing the file.
    [[nodiscard]] int WriteTextFile(const std::wstring& path, const std::wstring& text,
                                    bool unicode);
    // A file or folder that is not there counts as deleted.
    [[nodiscard]] int DeleteDirectory(const std::wstring& path);
    [[nodiscard]] int DeleteFile(const std::wstring& path);
    // Copies local files into a folder of the node (made when missing), overwriting; the first
    // failure stops with its error.
    [[nodiscard]] int CopyFilesTo(const std::wstring& folder,
                                  const std::vector<std::wstring>& files);
    // Copies files of the node into a local folder (made when missing).
    [[nodiscard]] int CopyFilesFrom(const std::wstring& localFolder,
                                    const std::vector<std::wstring>& files);
    // The copy on a thread of its own: progress per file and per written chunk, then one
    // completion: 0; the error of opening a file with that file (nothing more is copied); the
    // last write error with the last file (a write error does not stop the following files); or
    // 0x00401303 with the file being copied when cancelled. Returns 0, 170 while another copy of
    // this object runs, or the error of starting the thread.
    [[nodiscard]] int CopyFilesToAsynch(int callId, const std::wstring& folder,
                                        const std::vector<std::wstring>& files);
    // Package methods of the node's management facts. They throw CNCIMWMIException when the
    // facts cannot be reached and CNCIMException while another of them runs; they return 0 once
    // the method runs, or its failure. The completion carries the method's ReturnValue, or its
    // failing status when it gave none.
    [[nodiscard]] int InstallPackageAsynch(int callId, const std::wstring& folder,
                                           const std::wstring& package, const std::wstring& options,
                                           bool allUsers);
    // Runs the command line on the node through its process creation (folder and patch name
    // play no part).
    [[nodiscard]] int UpgradePackageAsynch(int callId, const std::wstring& folder,
                                           const std::wstring& patch,
                                           const std::wstring& commandLine);
    // 0x00401302 when no product of the node has that code (compared exactly).
    [[nodiscard]] int UninstallPackageAsynch(int callId, const std::wstring& productCode);
    bool IsPackageInstalled(const std::wstring& productCode);
    // Cancels a running copy and a running package method (the latter completes with 0x00401303
    // 250 ms later). 0 or the failure of the cancel request.
    int CancelAsynchCall() override;
    // Ends the running package method, then tells the listeners.
    void NotifyComplete(NCIMAsynchEvent* event) override;
    // Lets go of the running package method without cancelling it: its later reports reach
    // nobody and another method may start (Disconnect does this).
    void ReleaseAsynchCall();

    struct AsynchState;  // the running copy and package method, and their threads
    struct AsynchStateDeleter {
        void operator()(AsynchState* state) const;  // cancels, then waits for the threads
    };

private:
    struct Ops;  // the operations' helpers (node_operations.cpp)

    // Ended first by the destructor: its threads use the node while they end.
    std::unique_ptr<AsynchState, AsynchStateDeleter> asynch_;
};
