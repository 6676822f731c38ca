// CAnalysis: the per-node analysis object. It decides for one node and the solutions chosen for
// it whether the operation of the install mode can be carried out, and explains every rejection
// or warning with reason texts built from the message table.
//
// A caller builds one object for one node and one analysis, as a local, and uses it on one
// thread; nothing is cleared between two analyses, so an object is not reused. The node's
// Analysis key belongs to the repository tree and outlives the object.
//
// One CAnalysis serves one node on one thread, and the system runs DoAnalysis for one node at a
// time (the validation page's worker thread walks the nodes, the unattended run analyses its one
// node), so the writes to the repository tree need no lock and none is taken.
//
// The operations here are the building blocks of the feasibility checks: the per-solution result
// records, the reason texts, the questions asked of a node's service manager and ports, and the
// tests of what a node has installed (read through a DiscoveryInfo the caller bound to the node).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class DbKey;
class DiscoveryInfo;
struct DriveDetails;
struct SolutionInfo;
namespace plat {
struct HostEntry;
}

// Result codes of the feasibility checks and of the analysis run; 3 and 6 let the operation go on.
enum : int { kAnalysisRejected = 0, kAnalysisAccepted = 3, kAnalysisAcceptedWithWarnings = 6 };

// What the checks found for one selected solution (or an option checked on its own). The title
// is set only when a problem is recorded, so an empty title marks a record without problems.
struct SolutionResult {
    std::wstring title;
    std::wstring errorCaption;  // "Multiple errors" once the solution has two or more
    std::vector<std::wstring> errors;
    std::wstring warningCaption;
    std::vector<std::wstring> warnings;

    // A solution and its options may check the same thing: a paragraph the record holds already
    // is not added again, and the caller counts nothing for it (false).
    bool addError(std::wstring& paragraph) { return addOnce(errors, paragraph); }
    bool addWarning(std::wstring& paragraph) { return addOnce(warnings, paragraph); }

private:
    // Moves the paragraph in when it is new; the caller's text is left empty either way.
    static bool addOnce(std::vector<std::wstring>& list, std::wstring& paragraph) {
        const bool held =
            !paragraph.empty() && std::find(list.begin(), list.end(), paragraph) != list.end();
        if (!held) list.push_back(std::move(paragraph));
        paragraph.clear();
        return !held;
    }
};

// A product on the node that keeps a solution from being installed and that a solution of the
// media upgrades (an earlier release, which this media cannot uninstall): its title and the
// command-line number of the solution whose upgrade (user mode 3) replaces it.
struct UpgradeFirst {
    std::wstring product;
    int solution = 0;
    bool operator==(const UpgradeFirst&) const = default;
};
// Its text, the way a rejection names past the conflict (inserts: the product, the node, the
// solution's number).
inline constexpr std::uint32_t kMsgUpgradeFirst = 0x400101E7;

struct DisplayNameEntry {
    std::wstring solutionId;
    std::wstring displayName;
};

class CAnalysis {
public:
    CAnalysis();
    // The same empty object; the flag is not used.
    explicit CAnalysis(bool bInitUpgradeMatrix);
    virtual ~CAnalysis();
    CAnalysis(const CAnalysis&) = delete;
    CAnalysis& operator=(const CAnalysis&) = delete;

    // Names the node and its domain, as the analysis run does before any check.
    void SetNode(std::wstring domain, std::wstring node) {
        m_strDomainName = std::move(domain);
        m_strNodeName = std::move(node);
    }

    // --- the analysis run and the node's Analysis key ---
    //
    //   Hosts\<node>\Analysis   Results      "Yes" when accepted, else the short result
    //                           Details      the composed detail text, else the short result
    //                           INSTALLMODE  "UPGRADE" when the install check found an upgrade

    // Analyses the node for the install mode of the user input: 1 and 3 the install check, 2
    // add/remove, 4 repair, 5 uninstall, each followed by the package check when it is 1, 3 or 4
    // and the node was accepted; any other mode rejects. keyReady 0 prepares the node's key first
    // (Results and Details emptied, INSTALLMODE kept); otherwise the first write creates it.
    // 0 rejected, 3 accepted, 6 accepted with warnings.
    int DoAnalysis(std::wstring domain, std::wstring node, int keyReady);
    // Hosts\<node>\<keyName> below the repository root, the path below the node's key created
    // where missing; null (the short result then names an internal error) without the Hosts key
    // or the node's key. The plan path is not used.
    DbKey* CreateAnalysisKey(std::wstring node, std::wstring keyName, std::wstring planPath);
    // Writes the outcome on the key of the analysed node (the node argument is not used); a key
    // made here starts with all three values empty. Without the message library both texts are
    // empty on the key; DetailLine keeps what a person reads.
    void UpdateRepository(int accepted, std::wstring node, std::wstring detail);
    // The Details of the last outcome as a line for a person: the key's text, or without the
    // message library the lines naming the messages and their inserts.
    const std::wstring& DetailLine() const { return m_strDetailLine; }
    // INSTALLMODE := "UPGRADE"; both arguments are not used.
    void SetUpgradeFlag(std::wstring domain, std::wstring node);
    // Whether the node's key holds INSTALLMODE "UPGRADE" exactly; the domain is not used.
    bool IsUpgrade(std::wstring domain, std::wstring node);
    // The node's Details, or an empty text without a key; the domain is not used.
    std::wstring GetDetailInfoEx(std::wstring domain, std::wstring node);

    // --- feasibility checks ---
    // Each attaches a discovery reader to the node, fills the records, writes the verdict on the
    // node's key and returns 0, 3 or 6. A solution id the product description does not know is
    // logged and skipped (its record stays empty).

    // Whether the node's solutions of the user input can be installed (or upgraded) there.
    int CanBeInstalled(std::wstring domain, std::wstring node);
    // Whether the node's selected solutions can be repaired.
    int CanBeRepaired(std::wstring domain, std::wstring node);
    // Whether the options added and removed can be; all records go to index 0. With validation
    // switched off: 3, and the key is not touched.
    int CanBeAddRemoved(std::wstring domain, std::wstring node);
    // Whether the node's selected solutions can be removed. With validation switched off: 3, and
    // the key is not touched.
    int CanBeUninstalled(std::wstring domain, std::wstring node);
    // No check: 3.
    static int AcceptWithoutCheck(std::wstring domain, std::wstring node);
    // The short product name of an option or solution id (exact comparison); empty for others.
    static std::wstring GetShortOptionName(const std::wstring& id);
    // The not-installed and cluster-node texts of an uninstall, the product left empty.
    static std::wstring FormatNotInstalledMessage();

    // --- add/remove collection, display names ---

    // The options to add (selected, not installed) and to remove (installed, not selected) on the
    // first host of the first domain of the user input, each in ascending order from the start
    // of its list and padded with empty texts to the size of the set it comes from. False (lists
    // left alone) without user input, domain or host, or when the host's discovery data cannot
    // be attached.
    bool GetAddRemoveCollection(std::vector<std::wstring>& add, std::vector<std::wstring>& remove);
    // DisplayTitle of the child of the repository root's SolutionOptions named exactly by the id;
    // empty when there is none.
    std::wstring GetOptionDisplayName(const std::wstring& optionId);
    // Always empty.
    std::wstring GetOptionDisplayNameInSolution(DbKey* solution, const std::wstring& optionId);
    // DisplayTitle of the repository's solution of that id; empty for an unknown id.
    std::wstring GetDisplayName(const std::wstring& solutionId);

    // --- results ---

    // The short result of the last check; both arguments are not used.
    std::wstring GetDetailInfo(std::wstring domain, std::wstring node) const;
    // The records, one per selected solution in the order the check walks them.
    const std::deque<SolutionResult>& Results() const { return m_aResults; }
    // The record of the index-th solution; missing records up to it are made empty. References
    // stay valid while further records are made.
    SolutionResult& ResultAt(std::size_t index);
    // Set by IsAnyProdInListFound from the installed earlier product it found.
    bool HasLegacyOptions() const { return m_bHasLegacyOptions; }
    // The conflicting products of the last install check that the media upgrades, each once: the
    // way past the refusal, where the conflict's text says to uninstall them.
    const std::vector<UpgradeFirst>& UpgradeFirstProducts() const { return m_upgradeFirst; }

    // --- operating-system names ---

    // The name index of a discovered OS level (3 to 22 give 4 to 23, any other level -1), and the
    // name of an index with its server-core and service-pack parts (servicePack -1: none).
    static int GetCheckMessageIndex(int osLevel);
    static std::wstring FormatCheckMessage(int index, int servicePack, int serverCore);

    // --- reason texts ---
    // Each builds one block from message-table texts, CR-LF pairs and tabs; none reads or changes
    // the object. The list builders that take items skip empty ones, except FormatProductList,
    // FormatTextList and FormatUpgradeFromMessage.

    // flag 1: the destination drive; otherwise the system drive (the installer's own files).
    static std::wstring FormatDiskSpaceMessage(int flag, std::uint64_t availableBytes,
                                               std::int64_t requiredMb, std::wstring drive);
    static std::wstring FormatPathMessage(std::wstring path);
    static std::wstring FormatDriveMessage(std::wstring drive);
    // The discovery reader is not used.
    static std::wstring FormatOptionMessage(std::vector<std::wstring> optionTitles,
                                            const DiscoveryInfo* reader);
    static std::wstring FormatMSIServiceMessage();
    static std::wstring FormatNodeServiceMessage();
    // Each distinct item once, at the place of its last occurrence.
    static std::wstring FormatProductList(std::vector<std::wstring> products);
    static std::wstring FormatDriverSigningMessage();
    // flag non-zero: the computer is 32-bit and the products are built for 64 bits; 0 the reverse.
    static std::wstring FormatArchitectureMessage(int flag);
    // count 2 or more names the two run-once programs of the suite, whatever name is given.
    static std::wstring FormatRunOnceMessage(int count, std::wstring program);
    // A key whose KeyType is 3 (an option) is named first.
    static std::wstring FormatOSMessageForKey(const DbKey* key, int osLevel, int servicePack,
                                              int serverCore);
    static std::wstring FormatOSMessage(std::wstring solutionId, int osLevel, int servicePack,
                                        int serverCore);
    // The SupportedPlatforms entries of a solution or option key on one line.
    static std::wstring FormatPlatformListForKey(const DbKey* key);
    static std::wstring FormatPlatformList(std::wstring solutionId);
    static std::wstring FormatNICMessage(int available);
    static std::wstring FormatClusterExistsMessage();
    static std::wstring FormatClusterMissingMessage();
    static std::wstring FormatConsoleWarningMessage();
    // kind 1, 2 or 3.
    static std::wstring FormatClusterWarningMessage(int kind);
    static std::wstring FormatUninstallMissingMessage(std::vector<std::wstring> items);
    static std::wstring FormatPreviousVersionMessage(std::vector<std::wstring> items);
    static std::wstring FormatNewerVersionMessage(std::vector<std::wstring> items);
    static std::wstring FormatUpgradeFromMessage(std::wstring solutionId,
                                                 std::vector<std::wstring> items);
    static std::wstring FormatTextLine(std::wstring text);
    static std::wstring FormatTextList(std::vector<std::wstring> items);

    // --- service and node queries ---

    // 0 the state could not be read; 1 not installed; 3 installed and running; 4 installed in
    // any other state.
    int ServiceIsRunning(std::wstring node, std::wstring service);
    // 1 disabled; 0 otherwise; kServiceUnread when the service manager, the service or its
    // start type could not be read. *installed is set to 1 when the service is installed and
    // left alone otherwise.
    static constexpr int kServiceUnread = 2;
    int ServiceIsDisabled(std::wstring node, std::wstring service, int* installed);
    // The reason recorded for a service that could not be read: no verdict of the node rests on
    // a service nobody examined.
    static std::wstring FormatServiceUnreadMessage(std::wstring service);
    // 1 when the name is the local computer's short name, ignoring case.
    static int IsLocalNode(const std::wstring& node);
    // Nothing fills the display-name table, so the name is empty.
    std::wstring GetDisplayNameFromTable(const std::wstring& solutionId) const;

    // --- ports ---

    // Whether sockets version 2.2 is ready. A successful start is kept for the process.
    static bool InitSock();
    // Whether a TCP port is in use on the node: false when the sockets cannot start or the node's
    // name does not resolve (nothing is then recorded for the port), or when the port is free.
    static bool IsPortInUseOnNode(const std::wstring& node, int port);

    // --- installed products ---

    // 1 not installed at this id and version; 2 installed, its installation in progress and the
    // node service running; 4 installed (or in progress with the node service not running).
    int IsSolutionInstalled(std::wstring node, DbKey* solution, const DiscoveryInfo* reader);
    // Whether a product of the list that applies to the mode is installed (versions ignored when
    // ignoreVersions is not 0); the first one found is described in found and sets the
    // legacy-options flag.
    bool IsAnyProdInListFound(int ignoreVersions, const std::vector<DbKey*>& products,
                              const DiscoveryInfo* reader, std::vector<std::wstring>& found,
                              int mode);
    // Notes each product of the list that applies to the mode, is installed and is upgradable by a
    // solution of the media (UpgradeFirstProducts).
    void NoteUpgradableConflicts(const std::vector<DbKey*>& products, const DiscoveryInfo& reader,
                                 int mode);
    // Whether the list counts as found: all its entries of the mode installed, none of the mode
    // at all, or an installed entry whose CheckCondition is 1. Titles of missing entries go to
    // missing.
    bool areAllProdInListFound(int ignoreVersions, const std::vector<DbKey*>& products,
                               const DiscoveryInfo* reader, std::vector<std::wstring>& missing,
                               int mode);
    // Appends each re-installable component of the solution and of its selected options once per
    // include-prerequisite entry whose Type is not 0.
    void GetReinstallableComponents(DbKey* solution, std::vector<DbKey*>& components);
    // Whether the product is one of the solution's upgradable products and installed on the node.
    bool IsUpgradeRequired(std::wstring domain, std::wstring node, std::wstring solutionId,
                           std::wstring productId);

    // --- small operations nothing in the system calls ---

    int IsServerOfSameVersionInstalled(const std::wstring& solutionId,
                                       const DiscoveryInfo* reader) const;
    int IsMplOnUpgradedOS(const std::wstring& solutionId, const DiscoveryInfo* reader) const;
    static bool GetProductAbbreviation(const std::wstring& solutionId, std::wstring& abbreviation);
    // Appends to c every item of a that b does not hold, in the order of a.
    static void GetMissingItems(const std::vector<std::wstring>& a,
                                const std::vector<std::wstring>& b, std::vector<std::wstring>& c);
    // Writes a rejection whose detail lists every record that holds errors, under its name from
    // the display-name table; two or more such records make the short result "Multiple errors".
    void WriteRejectionDetails();
    static int AlwaysTrue(const DbKey* key, const DiscoveryInfo* reader, int value);
    static int AlwaysFalse(const DbKey* key, const DiscoveryInfo* reader);
    static bool IsInList(std::wstring text, std::vector<std::wstring> list);
    bool GetUnselectedPairMember(const std::vector<SolutionInfo>& installed,
                                 const std::vector<std::wstring>& selectedIds,
                                 std::vector<std::wstring>& out) const;
    bool IsOSUpgradedSinceInstall(const DiscoveryInfo* reader) const;

    // --- install path, installed components ---

    // Whether the path is a usable install folder: at most 205 characters, a drive letter
    // followed by a backslash, a path without drive starting with a backslash, or a UNC path;
    // every folder name passes IsValidPathComponent (the last part is not examined).
    static bool IsValidPath(const std::wstring& path);
    // Not empty, at most 205 characters, none of \ / : * ? " < > |.
    static bool IsValidPathComponent(const std::wstring& name);
    // Exact comparison; false for an empty text, even with an empty prefix.
    static bool StartsWith(const std::wstring& text, const std::wstring& prefix);
    // Earlier volume-manager components and a cluster component before release 4 (version texts
    // compared, not numbers); their display names are appended to found.
    bool IsPreVerCompInstalled(const DiscoveryInfo* reader, std::vector<std::wstring>& found);
    // The current volume-manager component and a cluster component of release 4 or later.
    bool IsCurrentVerCompInstalled(const DiscoveryInfo* reader, std::vector<std::wstring>& found);
    // Whether the prerequisite solutions of at least one of the solutions are installed on the
    // host (every solution is asked).
    bool IsAnyPrerequiteInstalled(const std::vector<std::wstring>& solutionIds,
                                  const std::wstring& domain, const std::wstring& host);
    static bool IsDriveInList(const std::wstring& drive, const std::vector<DriveDetails>& drives);

    // --- disk space ---

    // The language-pack solutions, whose cache figure differs; the id is compared ignoring case.
    static bool IsLangPackSolution(std::wstring solutionId);
    // One solution of the media description (productInformation.xml in the program's folder):
    // destination need = cache + its components' DiskSpaceRequired, system need = cache + a
    // third of the components. 1 enough on the destination, 2 not enough, 6 the need could not
    // be determined. driveKind and systemFree are not used.
    int IsDiskSpaceSufficent(const std::wstring& solutionId, int driveKind,
                             std::uint64_t destinationFree, std::uint64_t systemFree,
                             std::int64_t& destinationNeed, std::int64_t& systemNeed);

    // The node's drives against what the user selected: total need = the repository's cache,
    // each selected solution's cache and every selected component's DiskSpaceRequired (megabytes)
    // on the destination drive (the install folder's), a third of the components on the system
    // drive. 1 enough; 2 one drive, too small; two drives: 3 the system drive too small, 4 the
    // destination too small, 5 both; 7 the destination drive was not discovered. Free bytes of a
    // drive without a record are left as passed.
    int DiskSpaceEnoughForSelectedSoultions(const DiscoveryInfo* reader, std::wstring node,
                                            std::wstring& systemDrive,
                                            std::wstring& destinationDrive,
                                            std::uint64_t& systemFree,
                                            std::uint64_t& destinationFree,
                                            std::int64_t& systemNeed, std::int64_t& totalNeed);
    // The repository's selected components with the cache figure of the node's first selected
    // solution (0 when missing): 1 when the destination has room for the total, else 2.
    // driveKind and systemFree are not used.
    int IsDiskSpaceSufficent(int driveKind, std::uint64_t destinationFree, std::uint64_t systemFree,
                             std::int64_t& totalNeed, std::int64_t& systemNeed);

    // --- system checks ---

    // Runs the product's check entries (the Message keys below its SystemChecks) whose Mode is
    // the mode or 10 and whose Value is not 0, against the node. Each failure appends false to
    // errors or warnings, fills the index-th record under the display title and, for most
    // errors, adds its caption to the short result. reason is working text.
    void DoSystemCheck(std::wstring node, DbKey* product, const std::vector<DbKey*>& entries,
                       const DiscoveryInfo* reader, int index, std::wstring reason,
                       std::vector<bool>& errors, std::vector<bool>& warnings, int mode,
                       std::wstring displayTitle);
    // 1 when one of the PlatformRequirement entries admits the node: same major and minor
    // version, ServicePack (-1 when missing) at most the node's, OSLevel (23 when missing) at
    // most the node's name index, ServerCore (0 when missing) equal.
    int IsOSCompatible(std::vector<DbKey*> platforms, int major, int minor, int osLevel,
                       int servicePack, int serverCore);

    // --- packages ---

    // Reads the product code of the package of every component the node's selected solutions
    // can install (their options' too, selected or not), skipping components the node does not
    // support, and stores it as the component's Guid. 0 (package emptied); 0xC0030001 the node
    // has no selected solution; 0xC009007E a package gave no code and cannot be opened, its path
    // in package.
    int CheckPackages(std::wstring node, std::wstring& package);

    // --- operating-system compatibility from the media description ---

    // 1 to 3 for the families 5.0, 5.1 and 5.2; 0 for any other version.
    static int GetOSFamilyIndex(int major, int minor);
    // 1 when every solution chosen for the node has a platform entry of the media description
    // that admits the node; 0 otherwise or when the file, a solution or its platforms are missing.
    int IsOSCompatible(int major, int minor, int osLevel, int servicePack);
    // The same for one solution.
    int IsOSCompatible(const std::wstring& solutionId, int major, int minor, int osLevel,
                       int servicePack);

private:
    // Binds the reader to the node. When that fails the short result names the cause (1 not
    // discovered, 2 no discovery data; any other discovery error id leaves it), failureLog is
    // logged and the rejection is written.
    bool AttachNode(DiscoveryInfo& reader, const std::wstring& domain, const std::wstring& node,
                    const wchar_t* failureLog);
    // Records an error (caption id, paragraph) or a warning for the title in the index-th record
    // and counts it; toSummary also appends the caption to the short result.
    void RecordError(std::size_t index, const std::wstring& title, std::uint32_t caption,
                     std::wstring paragraph, std::vector<bool>& errors, bool toSummary);
    void RecordWarning(std::size_t index, const std::wstring& title, std::uint32_t caption,
                       std::wstring paragraph, std::vector<bool>& warnings);
    // The warning that names the solution's installed WarningProducts of install mode 1.
    void CheckWarningProducts(DbKey* solution, const DiscoveryInfo& reader, std::size_t index,
                              const std::wstring& title, std::vector<bool>& warnings);
    // The maintenance checks' conflicting products and missing prerequisites in the mode.
    void CheckProductLists(DbKey* solution, const DiscoveryInfo& reader, int mode,
                           std::size_t index, const std::wstring& title, std::vector<bool>& errors);
    // The node service running and the installer service disabled, as errors.
    void CheckNodeServices(const std::wstring& node, std::size_t index, const std::wstring& title,
                           std::vector<bool>& errors);
    // Ends one solution: one error adds 1 to failed, more captions the record "Multiple errors"
    // and add 2; any warning adds 1 to warned. A title given is set on a record with errors.
    void EndSolution(std::size_t index, const std::wstring* title, const std::vector<bool>& errors,
                     const std::vector<bool>& warnings, int& failed, int& warned);
    // The detail text of the first count records (untilEmptyTitle: of the records up to the first
    // without a title, whatever count is): for each record with a title, the title when titles
    // is set, then lead and the paragraph for each of its warnings or errors.
    std::wstring ComposeDetail(std::size_t count, bool untilEmptyTitle, bool warnings, bool titles,
                               const wchar_t* lead) const;
    // The verdict of a maintenance check over its records; kind 4 repair, 2 add/remove,
    // 5 uninstall.
    int MaintenanceVerdict(int kind, std::size_t count, int failed, int warned);
    // Whether a product entry is installed on the node, versions ignored when ignoreVersions is
    // not 0.
    static bool IsProductInstalled(const DiscoveryInfo& reader, DbKey* product, int ignoreVersions);

    // Whether the installed cluster configuration of the product's solution on m_strNodeName
    // carries the stale marker: the folder "...\rulo server\conf\config" + marker holding a
    // writable file named marker. False without a node key under Hosts or without the solution.
    bool IsRuloConfigStale(DbKey* product, const std::wstring& marker);

    // Short result of the last check (written to the key as "Results" when rejected).
    std::wstring m_strDetailInfo;
    // The Details last written (or, without the message library, that would have been).
    std::wstring m_strDetailLine;
    std::wstring m_strNodeName;
    std::wstring m_strDomainName;
    // Where a check builds one reason paragraph; emptied after each use.
    std::wstring m_strReason;
    // No operation assigns it; the tests that compare with it see an empty text.
    std::wstring m_strVersion;
    // The node's Analysis key in the repository tree, or null; never owned.
    DbKey* m_pAnalysisKey = nullptr;
    // Grows with the node's solutions; a deque keeps references to records valid.
    std::deque<SolutionResult> m_aResults;
    // Nothing fills it; lookups give an empty name.
    std::vector<DisplayNameEntry> m_aDisplayNames;
    bool m_bHasLegacyOptions = false;
    std::vector<UpgradeFirst> m_upgradeFirst;
};

class CPortsCheck {
public:
    // True when no TCP connection to the port at the host entry's first address could be made
    // (the port is free); false when it is in use or cannot be tested.
    static bool IsPortAvailable(int port, const plat::HostEntry& host);
};
