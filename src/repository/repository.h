// The repository: one key tree per process holding the product description, the user's choices,
// each node's discovered facts and the keys other subsystems add. Its root is a MirelRepository
// (KeyType 6); the process's instance is MirelDb.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "repository/typed_key.h"
#include "repository/user_input.h"

class MirelRepository : public TypedKey<MirelRepository, kKeyTypeRepository> {
public:
    using TypedKey::TypedKey;

    // Root properties; a missing one gives the default noted.
    bool is64() const;                // 64BitOS = 1; logs when true
    std::wstring getVersion() const;  // Version, empty
    std::wstring getGuid() const;     // Guid, empty
    int getReleaseMode() const;       // ReleaseMode, 0
    int setReleaseMode(int mode);
    int getReleaseArch() const;  // ReleaseArch, 0
    int setReleaseArch(int arch);
    int getMirelCacheSpaceRequired() const;  // MirelCacheSpaceRequired, 0
    int setLogPath(const std::wstring& path);
    int setValidation(bool on);  // VALIDATION 1/0
    bool getValidation() const;  // VALIDATION = 1, true when missing
    int setMultipleHostsSelect(bool on);
    bool isMultipleHostsSelect() const;  // MultipleHostsSelect = 1, false when missing

    // Stores the file version of the named module, or of the running program for null, as
    // Version. 0, the system's error code, or 10000 when the version has no string table.
    int _setMirelVersion(const wchar_t* moduleName);

    // The UserInput child (typed or plain); a view over null when it is missing.
    UserInputView getUserInput() const;

    // --- product description and lookups ---

    // Loads the product description (file name, folder: null or empty for productInformation.xml
    // in the program's folder) into the root, after storing 64BitOS and creating UserInput; then
    // stores Version from versionModule (null: the program). 0; 9 when the file gives no tree;
    // 0xC006000B when one of Mirel, Components, Solutions, InstallSequence, Platforms is missing
    // (what was merged before stays).
    int initFromProdInfoXML(const wchar_t* fileName, const wchar_t* folder,
                            const wchar_t* versionModule);
    int _initFromProdInfoXML(const wchar_t* fileName, const wchar_t* folder);

    // Selection filter: 2 keys whose Selected is 1, 3 all, any other value none.
    std::vector<DbKey*> getSolutions(int filter) const;
    // First solution whose SolutionID equals the id exactly (case counts).
    DbKey* getSolution(const std::wstring& solutionId) const;
    // In install order; in key order when there is no InstallSequence.
    std::vector<DbKey*> getComponents(int filter) const;
    // Components\<name>, ignoring case.
    DbKey* getComponent(const std::wstring& name) const;
    // The keys named by InstallSequence (ignoring case), by ascending number, ties in the order of
    // the sequence's property names; keys it does not name are dropped. 0, or 0xC006000B (ordered
    // left empty) without an InstallSequence key.
    int orderByInstallSequence(const std::vector<DbKey*>& keys, std::vector<DbKey*>& ordered) const;

    // --- end of product description and lookups ---

    // --- install plan, dump, hosts ---

    // Reads an install plan (file name, folder: null or empty for install.xml in the program's
    // folder) and merges it into this repository: the root takes the plan root's name and
    // properties, the plan's keys get their classes back by KeyType and merge into keys of the same
    // name. Stores Version first. 0, 9 when the file gives no tree, or kPlanCut (13) when its text
    // ends before the root's closing tag (nothing is changed).
    int initFromInstallXML(const wchar_t* fileName, const wchar_t* folder);
    static constexpr int kPlanCut = 13;
    // A copy of the key and its subtree rebuilt by KeyType (the caller owns it); null for null.
    DbKey* _initFromInstallXML(const DbKey* key) const;
    // Writes the whole repository to repositoryDump.xml in the program's folder, replacing the
    // file only once the new one is written whole. Always 0; error receives 0 or why the dump
    // could not be written, path the dump's file.
    int dumpRepository(std::uint32_t* error = nullptr, std::wstring* path = nullptr) const;

    // The user's hosts and the solutions and options chosen for each. Every call returns 9 (or
    // an empty list) when there is no UserInput key; ids are key names below UserInput\Hosts.
    int setHostSolutions(const std::wstring& host, const std::vector<std::wstring>& solutionIds);
    int setHostSolutionOptions(const std::wstring& host, const std::wstring& solutionId,
                               const std::vector<std::wstring>& optionIds);
    // Append to ids; 0xC006000B when the host (or its solution) has no key.
    int getHostSolutionIds(const std::wstring& host, std::vector<std::wstring>& ids) const;
    int getHostSolutionOptionIds(const std::wstring& host, const std::wstring& solutionId,
                                 std::vector<std::wstring>& ids) const;
    int getHosts(std::vector<std::wstring>& hosts) const;
    int setHostsDomain(const std::vector<std::wstring>& hosts, const std::wstring& domain);
    // One solution key per recorded id, in order; null where an id names no solution.
    std::vector<DbKey*> getHostSolutions(const std::wstring& host) const;
    // One option key per recorded option id of that solution of the host; with an empty solution
    // id, of every recorded solution in turn, each looked up in the solution it was recorded for.
    // Null where an id names no option.
    std::vector<DbKey*> getHostSolutionOptions(const std::wstring& host,
                                               const std::wstring& solutionId) const;

    // Clusters and CustomRepository below the root, created on first use. The attach calls take
    // ownership of the key (a key whose name is taken merges into the existing one and is freed).
    // 0, or 9 for a null key or an empty path.
    int addCluster(DbKey* key);
    std::vector<DbKey*> getClusters() const;
    int addCustomRepositoryKey(DbKey* key);
    int addCustomRepositoryPath(const std::wstring& path);
    // The key at that path below CustomRepository, or null.
    DbKey* getCustomRepositoryKey(const std::wstring& path) const;

    // --- end of install plan, dump, hosts ---

    // --- selected-solution queries, check definitions ---

    // The first solution of all whose Components list names the component (found in the
    // repository); null when none.
    DbKey* getSolutionOfComponent(const std::wstring& componentName) const;
    // The options of the solutions that pass solutionFilter, each solution's by optionFilter
    // (2 selected, 4 Selected present and not 1, any other all), in solution order.
    std::vector<DbKey*> getSolutionOptions(int solutionFilter, int optionFilter) const;
    // The option of that OptionID (ignoring case) in the solution of that SolutionID (exact);
    // with an empty solution id, the first match over all solutions. Null when none.
    DbKey* getSolutionOption(const std::wstring& optionId, const std::wstring& solutionId) const;
    // The first option whose CmdLnID equals cmdLnId ignoring case, among the options of the
    // solutions whose SolutionID equals solutionId ignoring case or, for an empty solutionId, of
    // the selected solutions. Null when none, and for an empty cmdLnId.
    DbKey* getSolutionOptionByCmdLnID(const std::wstring& cmdLnId,
                                      const std::wstring& solutionId) const;
    // For each selected solution, the solutions its Include list names; unknown ids skipped,
    // repeats kept.
    std::vector<DbKey*> getIncludedSolutions() const;
    // The CleanupOperations child of the solution; null when it or the solution is missing.
    DbKey* getCleanupOperations(const std::wstring& solutionId) const;

    // Questions over the selected solutions.
    bool isRebootRequired() const;
    bool isRemoteInstallable() const;  // RemoteInstallable missing counts as 1
    bool isRepairable() const;
    bool hasSolutionOptions() const;
    bool isInstallPathSelectable() const;
    // Whether a selected solution's key name equals the id ignoring case.
    bool isSolutionSelected(const std::wstring& solutionId) const;
    // Whether the id is one of the language-pack solutions, ignoring case.
    bool isLanguagePackSolution(const std::wstring& solutionId) const;
    bool isLanguagePackSelected() const;
    // Type of the first selected solution whose Components list names the component (ignoring
    // case); 1 when none does.
    int getComponentSolutionType(const std::wstring& componentName) const;

    // Texts of the selected solutions. The title calls copy the first selected solution's text
    // into out when one is selected (out is left alone otherwise) and return 0 when out is then
    // non-empty, 10 when empty.
    int getSolutionTitle(std::wstring& out) const;
    int getSolutionSubTitle(std::wstring& out) const;
    std::wstring getSelectedSolutionVersion() const;  // empty when none is selected
    // The first selected solution's SupportURL, or the product's support site when that is empty
    // or none is selected. Always 0.
    int getSupportURL(std::wstring& out) const;
    // Appends the reboot warning of each selected solution that requires a reboot. Always 0.
    int getRebootWarnings(std::vector<std::wstring>& warnings) const;
    // The selected solutions' post-install instructions for the mode, joined with nothing between.
    std::wstring getPostInstallInstructions(int mode) const;
    // There is no after-reboot note: out is left as it is. Always 0.
    int getPostRebootNote(std::wstring& out) const;

    // Check definitions: the Checks key of the root, one check group per child. The calls below
    // take a key standing for Checks (its children are the groups); null means the root's own.
    //
    // Replaces Checks by the tree of Checks.xml in the program's folder. Only a file whose root is
    // named Checks is attached: any other root is logged and dropped, so it can never merge into
    // another key of the root. A missing or unreadable file leaves no Checks. Always 0.
    int loadChecks();
    // Filter 2: groups whose IsSelected is 1; 3: all; any other value: none.
    std::vector<DbKey*> getChecks(int filter, const DbKey* checks = nullptr) const;
    // The first option of that CheckID over all groups in order, each group's options in order.
    DbKey* getCheckOption(int checkId, const DbKey* checks = nullptr) const;
    // Adds a copy of subOption below SubOptions of every option of that CheckID in every group;
    // the caller keeps subOption. 0; 0xC0060003 for a null subOption (nothing changes).
    int addCheckSubOption(const DbKey* subOption, int checkId, const DbKey* checks = nullptr);

    // --- end of selected-solution queries, check definitions ---

    // --- install and cache folders, prerequisites ---

    // The install folder of the solution on the node. Fresh installation (mode 1): the host's
    // chosen folder when the solution's folder is selectable, else the install location of the
    // last of its parent products installed on the node. Other modes: the install location of the
    // solution itself on the node. When that finds nothing, the host's chosen folder (may be
    // empty); empty without UserInput, and in mode 1 for an unknown solution.
    std::wstring getInstallPath(const std::wstring& domain, const std::wstring& host,
                                const std::wstring& solutionId) const;
    // The cache folder of the solution on the node. Modes 1 and 3 (the run installs the release):
    // the CachePath of the solution's record of this release when the node has one that names
    // it (not one a kill cut short before its Guid: records::isCutShortRecord), else the host's
    // chosen folder (trailing "\" removed) + "\" + getVersionCacheSubFolder without its final "\";
    // empty when the host has no folder or the solution is unknown; so too in mode 5 for a solution
    // without its record (an uninstall of what a failed install left). Other modes: the CachePath
    // of the solution's record on the node (records::findRecord), empty when it has none. Empty
    // without UserInput.
    std::wstring getCachePath(const std::wstring& domain, const std::wstring& host,
                              const std::wstring& solutionId) const;
    // The solution's installed record of this release below a node's Mirel key, in the folder of
    // the solution's type or the plain one (records::findRecord); null when it has none.
    const DbKey* installedRecord(const DbKey* mirel, const std::wstring& solutionId) const;
    // The install folder the CachePath of the solution's record of this release lies in; empty
    // when the node has no such record, it names no cache folder, or a kill cut its write short
    // before its Guid (records::isCutShortRecord).
    std::wstring getRecordedInstallFolder(const std::wstring& domain, const std::wstring& host,
                                          const std::wstring& solutionId) const;
    // The install folder of what a run that did not complete left of the solution on the node
    // without its record: the folder the cache of its packages lies in, as the uninstall entry
    // of each package of its own or of its options that the node has, linked to the solution
    // (leftWithoutRecord) and to no solution the node records whole, names it in InstallSource;
    // a package no other solution of the media has comes before one another has.
    // A record whose values are gone or whose write a kill cut short before its Guid counts as
    // none. Empty when the node has the solution's record of this release, no such package, or
    // none whose entry names such a folder.
    std::wstring getLeftInstallFolder(const std::wstring& domain, const std::wstring& host,
                                      const std::wstring& solutionId) const;
    // The install folder a run of the selected solutions takes for the host, given the one asked
    // for (a front end's default or the user's; empty: none). A node that already has this
    // release of one of them keeps the folder its record's cache lies in
    // (getRecordedInstallFolder), whatever was asked: its products, records and cache stay where
    // they are, where another folder would move the records and write a second cache. Without
    // such a record, a node keeps the folder of what a run that did not complete left of one
    // of them (getLeftInstallFolder), where another folder split its products from their
    // records and left two caches. Every front end stores the host's folder through this rule.
    struct InstallFolderChoice {
        std::wstring folder;        // with one trailing "\"; empty when none was asked nor kept
        bool askedIgnored = false;  // another folder was asked for
        bool left = false;          // the folder kept is that of what an unfinished run left
    };
    InstallFolderChoice chooseInstallFolder(const std::wstring& domain, const std::wstring& host,
                                            const std::wstring& asked) const;
    // The folder the node's cache of the release lies in: in modes 1 and 3 the host's chosen
    // folder; otherwise the one the solution's recorded CachePath lies in, or the host's chosen
    // folder when no record names one. Trailing "\" removed.
    std::wstring getCacheInstallFolder(const std::wstring& domain, const std::wstring& host,
                                       const std::wstring& solutionId) const;
    // Discovery\<domain>\<host>\Software\Calvory\Mirel, the domain used as given; null (and
    // logged) when missing.
    DbKey* getMirelKey(const std::wstring& domain, const std::wstring& host) const;
    // "Calvory Shared\Mirel\" + Guid + "\" + type folder + "{" + Version + "}\".
    std::wstring getVersionCacheSubFolder(int solutionType) const;
    // "Calvory Shared\Mirel\" + Guid + "\" + type folder.
    std::wstring getCacheSubFolder(int solutionType) const;

    // Prerequisites of a solution: the non-empty values of Solutions\<id>\PreRequisitesSw\Include
    // (include) or \Exclude, in property order; empty when a key on the way is missing.
    std::vector<std::wstring> getPreRequisiteSolns(const std::wstring& solutionId,
                                                   bool include) const;
    // Include: true when the list is empty or every listed solution is recorded below the node's
    // installer key <Guid>\Solutions (ignoring case). Exclude: true when none of them is.
    bool arePreRequisiteSolnsInstalled(const std::wstring& solutionId, const std::wstring& domain,
                                       const std::wstring& host, bool include) const;
    // The entries (keys with ProductID, Guid, TYPE) of Components\<name>\PreRequisitesSw\Include
    // or \Exclude, in order; empty when a key on the way is missing.
    std::vector<DbKey*> getPreRequisiteComps(const std::wstring& componentName, bool include) const;
    std::vector<std::wstring> getPreRequisiteCompNames(const std::wstring& componentName,
                                                       bool include) const;
    // An entry counts as present when the node's installer records it as installed or the
    // repository's component of that name is selected. Include: true when every entry is present;
    // exclude: true when none is. True without entries; false with entries when the node is not
    // discovered (or its discovery failed).
    bool arePreRequisiteCompsInstalled(const std::wstring& componentName,
                                       const std::wstring& domain, const std::wstring& host,
                                       bool include) const;
    // Whether the node's installer key holds <Guid>\Solutions\<id>.
    bool isSolutionInstalled(const std::wstring& solutionId, const std::wstring& domain,
                             const std::wstring& host) const;
    // Whether the node's installer key holds Components\<id> with at least one child.
    bool isComponentInstalled(const std::wstring& componentId, const std::wstring& domain,
                              const std::wstring& host) const;

    // --- end of install and cache folders, prerequisites ---

    // --- keys and values the install plan copies ---

    std::wstring getLogPath() const;  // LogPath, empty
    // The RepositoryInitParams and CustomRepository children; null when missing.
    DbKey* getRepositoryInitParams() const;
    DbKey* getCustomRepository() const;

    // --- end of keys and values the install plan copies ---
};

// --- package files of a solution, key comparison ---

// The two operations of node discovery that work on repository data alone. Discovery takes them
// over by deriving from this class.
struct DiscoveryRepositoryOps {
    // Appends the package files of the solution (found by SolutionID in MirelDb) that a node of
    // that OS type code and architecture code takes: for the solution's components in install
    // order, then each option's components, SourcePath + "\" + PackageName and the same folder +
    // each dependent file. An unsupported component is logged and skipped; a component met twice
    // is listed twice. 0; 0xC006000B when there is no repository or no such solution (files is
    // left as it was).
    static int GetPkgsEx(const std::wstring& solutionId, int osLevel, int arch,
                         std::vector<std::wstring>& files);
    // 0 when both keys are null, or when their key-tree texts are equal ignoring case; else 1.
    static int CompareKeys(const DbKey* a, const DbKey* b);
};

// --- end of package files of a solution, key comparison ---

// The repository of the process: null until the installer's start-up creates it; never destroyed.
extern MirelRepository* MirelDb;

// The product version every deliverable reports, set by the build.
const wchar_t* mirelBuildVersion();

// A run's start or end time as its log folder is named (MM_DD_YYYY HH.MM.SS) or, for an
// installer language that is known, as the summary shows it: year first in Japanese (1041),
// month first in any other.
std::wstring runTimeFolderText(const std::tm& t);
std::wstring runTimeText(const std::tm& t, const std::wstring& installerLanguage);

// Creates the run's log folder <common app data>\Calvory\Mirel\log\<start time>, starts the
// logger there with fileName and writes the folder as LogPath under the product registry key.
// The folder is new: when another run took that name, "_2", "_3", ... is appended. startTime
// receives the start time as the folder name or, when InstallerLanguage is set, as a display
// text; folderOut, when given, the folder made. 0 or the first failing step's code.
int setupLogFolder(const std::wstring& fileName, std::wstring& startTime,
                   std::wstring* folderOut = nullptr);
