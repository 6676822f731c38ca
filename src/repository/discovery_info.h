// DiscoveryInfo: the read side of one node's discovered facts. The pages, the analysis, the
// install plan and the report never walk the Discovery sub-tree (discovery_layout.h) themselves;
// they bind a DiscoveryInfo to a node key and ask it typed questions, answered as value records.
//
// Readers never fail: a missing key or value leaves the record's default (and is logged at
// level 0); without a node key a reader logs "Sys Key is not found" and gives its empty answer.
// Only CacheNodeInfo and GetFreeDiskSpace report failure in their result.
//
// Binding. The object never owns the node key. A key that lies in the repository's Discovery
// tree is remembered by its domain and node names and looked up again, under the tree lock,
// before every read: a refresh or RemoveNode on another thread destroys node keys, and a reader
// must follow the new key (or see none) rather than touch the freed one. A key outside the
// repository (a hand-built tree) is used as given.
//
// Keys returned by GetNodeKey, GetInstalledComponent, GetVendorSoftwareKey and GetDiscoveryKey
// belong to the repository; they stay valid only until the next discovery of that node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/node_answer.h"

class DbKey;

// Operating system of a node or of an installed solution.
struct OSDetails {
    std::wstring Name;  // display name, built by DiscoveryInfo::SetOSName
    int OSType = 23;    // operating-system type code, 1 to 22; 23 unknown
    // Kept for the record's shape; no reader fills them.
    int OSFamily = 23;
    int ProductType = 0;
    int Architecture = 4;  // 1 x86, 2 IA64, 3 x64, 4 unknown
    int ServicePackMajorVersion = 0;
    // Kept for the record's shape; no reader fills them.
    int ServicePackMinorVersion = 0;
    int BuildNumber = 0;
    int MajorVersion = 0;
    int MinorVersion = 0;
    int NumberOfProcessors = 0;
    int OSSKU = 0;
    int ServerCore = 0;  // 1 for the server-core editions (OSSKU 12 to 14)
    std::wstring R2;     // release-2 marker of the node's OS key, appended to Name
};

// A service pack or hot fix of an installed component.
struct ServicePackInfo {
    std::wstring Version;
    std::wstring Name;  // no reader fills it
    std::wstring GUID;
    std::wstring DisplayName;
    std::wstring InstallLocation;
};
struct HotfixInfo {
    std::wstring Version;
    std::wstring Name;  // no reader fills it
    std::wstring GUID;
    std::wstring DisplayName;
    std::wstring InstallLocation;
};

// A component found by discovery (a child of the node's Software key).
struct ComponentInfo {
    std::wstring Version;
    std::wstring ID;  // the component's key name
    std::wstring GUID;
    std::wstring DisplayName;
    std::wstring InstallLocation;
    ServicePackInfo ServicePack;
    HotfixInfo Hotfix;
    OSDetails OS;
    int InstallStatus = 3;  // no reader fills it
    int Show = 1;
};

// An installed option of a solution; the readers fill ID, DisplayTitle and InstallStatus only.
struct SolutionOptionInfo {
    std::wstring Version;
    std::wstring ID;  // the option key's name
    std::wstring DisplayTitle;
    std::wstring GUID;
    int InstallStatus = 3;
    std::wstring InstallLocation;
};

// A solution or maintenance pack that this installer installed on the node.
struct SolutionInfo {
    std::wstring Version;
    std::wstring ID;  // the solution key's name
    std::wstring GUID;
    std::wstring DisplayTitle;
    std::wstring InstallLocation;
    std::wstring CachePath;
    std::wstring PreviousCachePaths;
    std::wstring Description;  // no reader fills it
    int InstallStatus = 3;     // 0 complete, 1 in progress, 3 unknown or other
    std::wstring InstalledLanguage;
    std::wstring UninstallString;
    std::wstring PreviousUninstallStrings;
    std::vector<SolutionOptionInfo> Options;  // left empty by every reader
    ServicePackInfo ServicePack;              // no reader fills it
    HotfixInfo Hotfix;                        // no reader fills it
    OSDetails OS;                             // from the solution's OS sub-key
    std::vector<std::wstring> DependentSolutions;
    int Type = 0;
    int Show = 0;
    int InstallSequence = 0;
};

// A local fixed disk.
struct DriveDetails {
    std::wstring Drive;   // the disk key's name, such as "C:"
    std::wstring DiskId;  // no reader fills it
    std::uint64_t DiskSpaceAvail = 0;
    std::uint64_t DiskSpaceTotal = 0;
};

// A network adapter.
struct NICDetails {
    std::wstring IP;
    std::wstring Subnet;
    std::wstring NetworkName;
    std::wstring Name;     // the adapter key's name (its MAC address)
    int DHCPEnabled = -1;  // -1 not known
};

// The node's cluster.
struct ClusterInfo {
    std::wstring ClusterName;
    std::wstring ID;
    std::wstring HomeDirectory;
    std::wstring RootNode;
    std::vector<std::wstring> Nodes;  // the cluster's systems
};

// A service of the node.
struct ServiceInfo {
    std::wstring DisplayName;
    std::wstring Name;         // the service key's name
    std::wstring Description;  // no reader fills it
    int State = 0;             // no reader fills it
};

// A system environment variable of the node.
struct EnvironmentEntry {
    std::wstring Name;
    std::wstring Value;
};

class DiscoveryInfo {
public:
    // CacheNodeInfo results besides 0 and the message id of the node's last discovery failure.
    enum : int { kNotDiscovered = 1, kNoDiscoveryTree = 2 };
    // GetFreeDiskSpace results.
    enum : int { kFreeSpaceOk = 0, kFreeSpaceFailed = 1 };

    DiscoveryInfo() = default;
    virtual ~DiscoveryInfo() = default;
    // A copy is bound to the same node key and has empty names.
    DiscoveryInfo(const DiscoveryInfo& other);
    // Binds to the other's node key; the names stay this object's own.
    DiscoveryInfo& operator=(const DiscoveryInfo& other);

    // The names of the node and of the domain key in use. CacheNodeInfo sets them from the keys
    // it found; node discovery sets them directly.
    const std::wstring& GetNodeName() const { return nodeName_; }
    const std::wstring& GetDomainName() const { return domainName_; }
    void SetNodeName(std::wstring name) { nodeName_ = std::move(name); }
    void SetDomainName(std::wstring name) { domainName_ = std::move(name); }

    // Binds to a node key (null unbinds). The discovery writer may call it while it holds the
    // tree lock.
    void SetNodeKey(DbKey* key);
    // The node key as it stands now (looked up again when it lies in the repository); null when
    // unbound or when the node's key is gone.
    DbKey* GetNodeKey() const;

    // Binds to Discovery\<domain>\<node> of the repository: domain empty means WORKGROUP, and a
    // domain key that does not exist falls back to WORKGROUP; node empty means the local computer.
    // 0 the node is discovered; 1 not discovered (yet), the key is bound when it exists; 2 no
    // Discovery key or no usable domain key (nothing changed); otherwise the message id of the
    // node's last discovery failure.
    [[nodiscard]] int CacheNodeInfo(std::wstring domain, std::wstring node);
    // Removes Discovery\<domain or WORKGROUP>\<node> from the repository (no fallback).
    static void RemoveNode(std::wstring node, std::wstring domain);

    // Sets OSType (23 for a code outside 1 to 22) and Name: the edition name when detailed is
    // non-zero, the family name otherwise, then a blank and R2.
    static void SetOSName(OSDetails& os, int type, int detailed);

    // --- installed software ---

    // Solutions of this installer below Software\Calvory\Mirel: with an id, those of
    // Mirel\<id>\Solutions; without, of every Mirel\X\Solutions and Mirel\X\Y\Solutions in order.
    std::vector<SolutionInfo> GetMirelInstalledSolutions(std::wstring id) const;
    std::vector<SolutionOptionInfo> GetMirelInstalledSolutionOptions(std::wstring id) const;
    // Maintenance packs: every Mirel\X\MaintenancePacks\Y\Solutions\<pack> in key order
    // (records::maintenancePacks); with an id, only those of Mirel\<id>.
    std::vector<SolutionInfo> GetMirelInstalledMPs(std::wstring id) const;
    // Solutions in the layout of the earlier installer generation (Mirel\Solutions\A\B).
    std::vector<SolutionInfo> GetMirel40Solutions() const;
    // The first installed solution with that id (and version when given); defaults when none.
    SolutionInfo GetInstalledSolutionInfo(std::wstring solutionId, std::wstring version) const;
    std::wstring GetInstallFolder(std::wstring solutionId, std::wstring version) const;
    // matchMode: 0 texts equal ignoring case; 1 either contains the other; other values do not
    // compare texts. An empty given text is never compared.
    int IsSolutionInstalled(std::wstring id, std::wstring version, std::wstring servicePack,
                            std::wstring hotfix, int matchMode) const;
    int IsSolutionOptionInstalled(std::wstring optionId, std::wstring unused) const;
    // Whether a record of the option says InstallStatus "InProgress": a run marks it so before the
    // package that adds or removes the option and settles it after, so such a record is what a
    // killed run left, the option's feature or package there or not.
    bool IsSolutionOptionInProgress(const std::wstring& optionId) const;
    // Solution, then component, then option.
    int IsInstalled(std::wstring id, std::wstring version, std::wstring servicePack,
                    std::wstring hotfix, int matchMode) const;
    std::vector<ComponentInfo> GetInstalledComponents() const;
    ComponentInfo GetInstalledComponentInfo(std::wstring id, std::wstring version,
                                            std::wstring servicePack, std::wstring hotfix,
                                            int matchMode) const;
    int ComponentExists(std::wstring id, std::wstring version, std::wstring servicePack,
                        std::wstring hotfix, int matchMode) const;
    // Whether a child of Software has exactly that GUID (case counts).
    int ComponentExists(std::wstring guid) const;
    // This installer's record of a component: Mirel\<type folder>\Components\<id> for a solution
    // type with a folder of its own (AddOns for type 6) when it names a solution, else
    // Mirel\Components\<id>, else Mirel\<solution>\Components\<id>; with a solution id, only
    // when one of the record's children names a solution that lists the component.
    DbKey* GetInstalledComponent(std::wstring componentId, std::wstring solutionId,
                                 int solutionType) const;
    // Whether the component's record (below the solution type's folder, else the plain one)
    // links that solution and its package is on the node (records::componentOnNode); with a
    // guid, only when the record names that code (an earlier release's record names its own, or
    // none).
    bool IsComponentLinkedTo(const std::wstring& componentId, const std::wstring& solutionId,
                             int solutionType, const std::wstring& guid) const;
    // Whether that record is there and its package on the node (records::componentOnNode); with
    // a guid, only when the record names that code and the node has its uninstall entry.
    bool IsMirelComponentInstalled(std::wstring componentId, std::wstring solutionId,
                                   int solutionType, std::wstring guid) const;
    // Whether that record (below the solution type's folder, else the plain one) stands for a
    // package the node has (records::packageOnNode): also when it names another product's code
    // and the node has the component's own.
    [[nodiscard]] bool IsComponentPackageOnNode(const std::wstring& componentId,
                                                int solutionType) const;
    // The product code a run acts on for the component whose record this is (null: none): the
    // record's when the node has that product, else the component's own (ownCode) when the node
    // has that, else "" (records::codeOnNode).
    std::wstring ComponentCodeOnNode(const DbKey* record, const std::wstring& ownCode) const;
    // Software\Calvory of the node, or null.
    DbKey* GetVendorSoftwareKey() const;
    // Uninstall\<name> of the node, or null.
    DbKey* GetDiscoveryKey(std::wstring name) const;
    // An uninstall entry with that DisplayName (ignoring case); with a version, one whose
    // DisplayVersion starts with it (ignoring case).
    bool IsUninstallEntryPresent(std::wstring displayName, std::wstring version) const;

    // --- node facts ---

    std::wstring GetCurrentLanguage() const;
    std::wstring GetCurrentLocale() const;
    std::wstring GetCommonAppDataFolder() const;
    std::wstring GetSystemDrive() const;
    std::wstring GetLastError() const;  // text of the last discovery failure
    // The 32-bit folder when x86 is 1, the native one for any other value.
    std::wstring GetCommonFilesFolder(int x86) const;
    std::wstring GetProgramFilesFolder(int x86) const;
    int GetDriverSigningSetting() const;
    int GetMachineType() const;
    int UserIsAdmin() const;  // AdminAccount is exactly "TRUE"
    int IsSelected() const;   // IsSelected is exactly "TRUE"
    void SetSelected(bool selected);
    void SetInstallFolder(std::wstring folder);

    OSDetails GetOSDetails(int detailed) const;
    int Is64BitOS() const;
    std::vector<DriveDetails> GetDriveDetails() const;
    // Free bytes of the drive's administrative share on the node (\\<node>\<letter>$).
    // 0, or 1 when it cannot be read (free is then 0).
    [[nodiscard]] int GetFreeDiskSpace(std::wstring drive, std::uint64_t& free) const;
    std::vector<NICDetails> GetNICs() const;
    ClusterInfo GetClusterDetails() const;
    // The cluster software's home folder, three ways: Present with a folder that is not empty;
    // Absent when the node's facts hold no cluster software (no Software\Calvory\Rulo\Base);
    // Unreadable when no discovered node is attached, or the key is there without a
    // HomeDirectory text (a value its discovery could not read).
    NodeAnswer ReadClusterHome(std::wstring& home) const;
    // Value names of the node's pending run-once entries.
    std::vector<std::wstring> GetRunOnceEntries() const;
    // 0 when the entry is still pending (ignoring case), 1 otherwise.
    int CheckRunOnceEntry(std::wstring entry) const;
    std::vector<ServiceInfo> GetServices() const;
    std::vector<EnvironmentEntry> GetEnvironmentEntries() const;

private:
    // The node key to read now; the caller holds the tree lock. With a reader's name, a missing
    // key is logged as the readers log it.
    DbKey* liveKey(const wchar_t* reader = nullptr) const;
    // Copies the binding (key and where it lies) of other.
    void bindLike(const DiscoveryInfo& other);

    std::wstring nodeName_;
    std::wstring domainName_;
    mutable DbKey* nodeKey_ = nullptr;
    // Set when the key lies in the repository's Discovery tree: its domain and node key names.
    bool inRepository_ = false;
    std::wstring boundDomain_;
    std::wstring boundNode_;
};
