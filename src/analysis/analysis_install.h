// CAnalysisInstall: the writer of one node's install plan, install.xml. It builds the plan as a
// key tree from the repository (MirelDb: the product description and the user's choices) and the
// node's discovered facts, then saves it as <host>-install.xml in the program's folder; the engine
// copies that file to the node, whose node half carries it out.
//
// The writer is itself a key (KeyType 6) that is never attached to the repository. Its own
// properties (TargetHost, TargetHostDoamin, MajorVersion, MinorVersion) tell the section writers
// which node they write for; they are not part of the plan.
//
//   InstallXML
//     GlobalSettings               the run and the node; children Solutions, SolutionOptions
//     DiscoveryInfo                always empty
//     preAction                    RegEntries, FRLOperations: work before the packages
//     onAction\Components\<name>   one entry per component operation, SequenceNumber 1..N
//     MP_PRE                       removal of an installed maintenance pack (uninstall runs)
//     PostAction                   work after the packages
//     CustomRepository             copy of the repository's key of that name, when it has one
//
// A RegEntries list holds entries with Location (registry root and path), Operation (1 add,
// 2 delete, 3 modify), optional Flags and one child per registry key to write. An FRLOperations
// list holds one child per solution, named by its id and version, with CurrentOperation
// (1 register, 2 unregister), Version, DisplayTitle and Guid.
//
// The section writers add keys with DbKey::addKey, so entries of one name merge; they report
// nothing to their callers and log at the first debug level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/dbkey.h"
#include "repository/discovery_info.h"
#include "repository/solution_records.h"

class CAnalysisInstall : public DbKey {
public:
    // Component install modes of the plan (IntendedAction\InstallMode).
    enum : int {
        kModeNone = 0,
        kModeInstall = 1,
        kModeUpgrade = 3,
        kModeRepair = 4,
        kModeUninstall = 5,
        kModeNoMsiOp = 7,
    };
    // Results.
    enum : std::uint32_t {
        kMissingNode = 9,
        kUnknownSolution = 0xC0060001,
        kBadHostName = 0xC0060003,
        kBadParameter = 0xC0060003,
        kBadInstallFolder = 87,
        kParentLacksPackages = 0xC0060004,
        kUnreadableRecord = 0xC0060005,
    };

    // The user's install modes of the run (UserInput\InstallMode).
    enum : int {
        kRunFresh = 1,
        kRunAddRemove = 2,
        kRunUpgrade = 3,
        kRunRepair = 4,
        kRunUninstall = 5
    };
    // Operations of a RegEntries entry, and CurrentOperation of an update-service entry.
    enum : int { kOperationAdd = 1, kOperationDelete = 2, kOperationModify = 3 };
    enum : int { kFrlRegister = 1, kFrlUnregister = 2 };
    // The installer's registry key on the node.
    static constexpr const wchar_t* kProductLocation = records::kProductLocation;
    static constexpr const wchar_t* kUninstallLocation =
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

    static constexpr int kKeyType = 6;
    static constexpr const wchar_t* kRemovalCommandLine =
        L"ALLUSERS=1 ARPSYSTEMCOMPONENT=1 REBOOT=ReallySuppress";

    explicit CAnalysisInstall(std::wstring_view keyName);
    // The key part (name, properties, children) of other; a fresh node reader, no plan, the
    // upgrade flag clear.
    CAnalysisInstall(const CAnalysisInstall& other);
    CAnalysisInstall& operator=(const CAnalysisInstall&) = delete;
    // Frees the plan tree.
    ~CAnalysisInstall() override;

    // --- the plan document ---

    // Writes the plan of one node and saves it as <host>-install.xml in the program's folder.
    // 0; 9 for an empty domain or host; the node reader's CacheNodeInfo result when the node's
    // facts are missing or their discovery failed; 0xC0060003 for a host name that cannot name a
    // file; 87 for a host install folder holding a double quote or a control character (it goes
    // into quoted command lines); 0xC0060001 when the file cannot be written (an older plan of
    // that name is removed first, so a stale plan is never left for the engine to copy). No file
    // is written on any failure but the last.
    int GenerateInstallXML(const std::wstring& domain, const std::wstring& host);
    // The plan root (InstallXML), null before GenerateInstallXML creates it.
    DbKey* GetPlanRoot() const { return planRoot_; }
    const DiscoveryInfo& GetNodeReader() const { return nodeReader_; }
    bool IsUpgrade() const { return upgrade_; }

    // --- plan and installed-state queries: 1 yes, 0 no ---

    // Whether the plan holds onAction\Components\<name>.
    int IsComponentInList(const std::wstring& componentName) const;
    // Whether the plan holds onAction\Solutions\<id>.
    int IsSolutionInList(const std::wstring& solutionId) const;
    // Below the node's discovered Software\Calvory: Mirel\Solutions\<id> (older installer
    // generation, without a release key).
    int IsSolutionInstalled40(const std::wstring& domain, const std::wstring& node,
                              const std::wstring& solutionId) const;
    // Mirel\<release Guid>\Solutions\<id>. The last argument is not read.
    int IsSolutionInstalled(const std::wstring& domain, const std::wstring& node,
                            const std::wstring& solutionId, const std::wstring& unused) const;
    // Mirel\<type folder>Components\<name> with at least one child, for the type folder of some
    // solution of the product. The last argument is not read.
    int IsComponentInstalled(const std::wstring& domain, const std::wstring& node,
                             const std::wstring& componentName, const std::wstring& unused) const;
    // Whether an uninstall run may remove the component from the node: not when the product marks
    // it so, when its installer package has no uninstall entry on the node, or when a solution
    // outside this run that has its record of this release on the node still uses it.
    int IsComponentUninstallable(const std::wstring& componentName, int solutionType) const;

    // --- component install modes, removal list, update-service entries ---

    // The install mode of the component on the node (0, 1, 3, 4, 5 or 7). A name that is not a
    // component of the product gives 0.
    int DetermineInstallMode(const std::wstring& componentName) const;
    // Fresh installation, upgrade, and a repair or change that completes an upgrade (the earlier
    // release still on the node): one removal entry (install mode 5) below onAction\Components for
    // each component an older product leaves on the node, numbered 1..k. False, writing nothing,
    // in any other install mode.
    bool AddUninstallComponents(DbKey& onAction);
    // parent\<solution id><version> with CurrentOperation, Version, DisplayTitle and Guid. False
    // (nothing written) only when id and version are both empty.
    bool AddFRLEntry(DbKey& parent, const std::wstring& solutionId, const std::wstring& guid,
                     const std::wstring& displayTitle, const std::wstring& version,
                     int currentOperation) const;
    // Whether the command line of the component's plan entry differs from INSTALLDIR="<entry's
    // InstallPath>" followed by the product's command line. The first argument is not read; the
    // writer's own plan is. False when the plan has no entry for the component.
    bool IsComponentCmdLineChanged(const DbKey* ignored, const std::wstring& componentName) const;

    // --- install folders, install strings, text operations ---

    // The folder a component goes to on the node: the Common Files folder of its bitness followed
    // by "Calvory\" for a common component; otherwise the host's install folder, where the node's
    // default folder of either bitness becomes the default of the component's bitness. Always 0.
    int GetInstallDir(const std::wstring& domain, const std::wstring& host,
                      const std::wstring& solutionId, bool is64BitAvailable, bool commonFolder,
                      std::wstring& folder, bool flag) const;
    // <install folder>\<version cache folder>Setup.exe (quoted) RELEASE=<release>
    // SOLUTION=<CmdLnID> INSTALL_MODE=<mode>; an empty release is the repository's Guid. 0, or
    // 0xC0060001 for an unknown solution (out untouched).
    int GenerateInstallString(std::wstring& out, const std::wstring& solutionId, int installMode,
                              const std::wstring& release) const;
    std::wstring GetTargetHost() const;
    std::wstring GetTargetHostDomain() const;
    // The solution type's cache folder applied to folder (getSolutionTypeFolder); a null solution
    // leaves it alone.
    static void GetTypeFolder(std::wstring& folder, const DbKey* solution);
    // Replaces what lies between the first "Mirel\" and the following "\Setup.exe" by value.
    static void ReplaceSetupFolder(std::wstring& path, const std::wstring& value);
    // Moves the text before the first "," of list into item; a list without "," stays as it is.
    static void PopListItem(std::wstring& list, std::wstring& item);
    // cleanup\<id>: the cache folder (Location, Version) of cachePath and its release, for the
    // node to remove. Nothing (null) when cachePath names no versioned cache.
    [[nodiscard]] static DbKey* AddCacheCleanup(DbKey& cleanup, const std::wstring& id,
                                                const std::wstring& cachePath,
                                                const std::wstring& release);
    // The text between the last "{" and the last "}", and the text before that "{" without its
    // last character (the separator). Both empty when the braces are missing. Always 0.
    static int SplitBracedSuffix(const std::wstring& text, std::wstring& inner,
                                 std::wstring& prefix);
    // The media's package folder for a platform. Always 0.
    static int GetPackageFolder(int major, int minor, int architecture, bool common,
                                bool noArchitectureFolder, std::wstring& folder);
    // Below the node's discovered Software\Calvory: Mirel\<release number>\Solutions\<id>. The last
    // argument is not read.
    bool IsSolutionInstalled(const std::wstring& domain, const std::wstring& host,
                             const std::wstring& solutionId, int release, int unused) const;
    // Replaces what lies between the first "{" and the following "}" by value.
    static void ReplaceBracedText(std::wstring& text, const std::wstring& value);

    // --- the pre-action section ---

    // Fills preAction: the update-service removals of an uninstall run, the installer's registry
    // record of the run (Entry1) and, in a fresh installation, the uninstall entries (Entry2).
    // Marks options, their components and (uninstall) dependent solutions selected and sets the
    // upgrade flag. 0; the getProductRegistryPath error; 0xC0060001 for an empty release Guid.
    int generatePreActionKey(DbKey& preAction);

    // --- the component actions ---

    // One onAction\Components entry per selected component the node supports, numbered after the
    // entries already there (in reverse install order in an uninstall run). The three integers
    // are not read: the node reader gives the OS. Always 0.
    int generateOnActionKey(DbKey& onAction, const std::wstring& domain, const std::wstring& host,
                            int minorVersion, int majorVersion, int architecture);

    // --- the add/remove component actions ---

    // The onAction\Components entries of an add/remove run: the components of options newly
    // selected (install mode 1) or deselected while installed (5), with an option that is a
    // feature of a combined parent package folded into the parent's command line for this plan
    // only. Entries are numbered 1..N in walk order. The three integers are not read. Always 0.
    int generateAddRemoveOnActionKey(DbKey& onAction, const std::wstring& domain,
                                     const std::wstring& host, int minorVersion, int majorVersion,
                                     int architecture);

    // Gives each option whose record the run writes or removes that write or removal in the
    // registry entries of the last component entry that carries its packages (the option's own
    // package, or the combined parent its feature is folded into), so a run that fails after that
    // package still records what it left. Not in a repair, which keeps the records. The record
    // of an option the node does not have yet leaves the pre-action then, so that a run killed
    // before its packages records nothing they did not do.
    void AddOptionRecordsToComponents(DbKey& onAction, DbKey& preAction);
    // Whether a solution that stays on the node (outside removed, installed) offers the option.
    bool OptionKeptByAnother(const std::wstring& optionId,
                             const std::vector<DbKey*>& removed) const;

    // --- the post-action section ---

    // A new PostAction key, owned by the caller from then on. Uninstall run: the removals of the
    // selected solutions' records, uninstall entries, options and dependent-solution marks, the
    // parent's restored uninstall strings, the cache clean-up record, and MP_PRE on the plan
    // root when the node has a maintenance pack. Any other run: preAction with the solutions'
    // status Complete, patched parent uninstall strings, dependent-solution marks, update-service
    // registrations, deselected options (add/remove) and the upgrade clean-up. Both: the product
    // clean-up entries. Every RegEntries entry names at least one key. Always 0.
    int generatePostActionKey(const DbKey& preAction, DbKey*& postAction,
                              const std::wstring& domain, const std::wstring& host);

    // --- clean-up entries ---

    // PostAction entries that retire the products an upgrade replaces: CleanupOperations,
    // REMOVEMIRELSOLS<n>, ARPEntry<n> and update-service removals. With packagesGone (an
    // uninstall), only earlier releases' products of a solution none of whose packages the
    // upgrade removes is still on the node (an upgrade cut short after those). Always true.
    bool AddUpgradeCleanupEntries(DbKey& postAction, const std::wstring& domain,
                                  const std::wstring& host, bool packagesGone = false);
    // regEntries\<id>.ArpRemove: deletes the installed solution's uninstall entry. Always true.
    bool AddArpRemoveEntry(DbKey& regEntries, const std::wstring& solutionId,
                           const std::wstring& domain, const std::wstring& host);
    // regEntries\<id>.Cleanup: deletes the solution's record of this release. Always true.
    bool AddSolutionCleanupEntry(DbKey& regEntries, const std::wstring& solutionId);
    // ReassignComponentSolutions for every component key the node's installer registry lists.
    // Always true.
    bool AddComponentCleanupEntries(DbKey& regEntries, const std::wstring& domain,
                                    const std::wstring& host);
    // parent\<component> with its Guid for each component of the product with a Guid that this
    // installer has not installed on the node. 0, or 0xC0060003 (nothing written) for no parent.
    int AddNotInstalledComponentGuids(const std::wstring& domain, const std::wstring& host,
                                      int majorVersion, int minorVersion, DbKey* parent);
    // 1 to 7 by the known solution ids; 1 for any other id.
    static int GetSolutionKind(const std::wstring& solutionId);
    // 1, 2 or 3 for mode 5 and type 0, 1 or 2; else 0.
    static int GetModeTypeCode(int mode, int type);

    // --- product clean-up keys ---

    // A high-availability solution selected where the plain one of the storage (CleanupVOD) or
    // clustering (CleanupRulo) product is installed: PostAction\RegEntries entries that remove the
    // plain solution and move its components to the new one. Nothing when neither holds. True.
    bool CleanupVOD(DbKey& postAction, const std::wstring& domain, const std::wstring& host);
    bool CleanupRulo(DbKey& postAction, const std::wstring& domain, const std::wstring& host);
    // The <X><P>.del / <X><P>.add pairs of one component key of the node. Always true.
    bool ReassignComponentSolutions(DbKey& regEntries, const std::wstring& componentName,
                                    const std::wstring& domain, const std::wstring& host);
    // 1 when the host's solutions include that id (ignoring case). The domain is not read.
    int IsSolutionSelectedForHost(const std::wstring& domain, const std::wstring& host,
                                  const std::wstring& solutionId) const;
    // The title of the parent that stopped the last plan (kParentLacksPackages), else empty.
    const std::wstring& IncompleteParent() const { return incompleteParent_; }
    // Why the last plan was refused for a record of the node no run can read
    // (kUnreadableRecord), one line per record, else empty.
    const std::wstring& UnreadableRecords() const { return unreadableRecords_; }

protected:
    // Stores the target node on the writer's key and binds the node reader to its discovered
    // facts: 0, 9 for an empty domain or host, or the CacheNodeInfo result.
    int BindNode(const std::wstring& domain, const std::wstring& host);
    // Replaces the plan tree by a new empty InstallXML root.
    DbKey* NewPlanRoot();

    DbKey* planRoot_ = nullptr;
    DiscoveryInfo nodeReader_;
    bool upgrade_ = false;
    std::wstring incompleteParent_;
    std::wstring unreadableRecords_;

private:
    // Procedures of generateOnActionKey: the entry of one component, and an option component
    // folded into its parent's command line.
    struct OnActionContext;
    void WriteComponentEntry(OnActionContext& ctx, DbKey* component);
    void WriteOptionComponent(OnActionContext& ctx, DbKey* component, const std::wstring& parent);
    // Whether the node takes the component at all: the node supports it and has what it needs.
    bool NodeTakesComponent(DbKey* component, const std::wstring& domain, const std::wstring& host,
                            bool uninstall);
    // Whether an uninstall takes a package of the run that the node has with no record of it (a
    // run killed between the package and its record): an installer package of its own, not a
    // shared one, that no solution outside the run with its record of this release uses.
    bool UnrecordedPackage(DbKey* component) const;
    // Whether the node lacks a package of the solution it would take: a failed run removed it.
    bool LacksPackage(DbKey* solution, DbKey* component, const std::wstring& domain,
                      const std::wstring& host);
    // Whether any package of the solution the node would take is missing.
    bool SolutionLacksPackage(DbKey* solution, const std::wstring& domain,
                              const std::wstring& host);
    // The installed parent of a run's solution that lacks packages a failed run removed and is
    // not in the run; null when there is none.
    DbKey* ParentLackingPackages(const std::wstring& domain, const std::wstring& host);
    // Writes an install entry for each component of the host's solutions the node lacks, in
    // install order; returns their names.
    std::vector<std::wstring> WriteMissingSolutionComponents(DbKey& components,
                                                             const std::wstring& domain,
                                                             const std::wstring& host);
    // Procedures of generateAddRemoveOnActionKey.
    struct AddRemoveContext;
    void WalkOptionComponents(AddRemoveContext& ctx, DbKey* solution, DbKey* option);
    void WriteAddRemoveEntry(AddRemoveContext& ctx, DbKey* component);
    void RemoveUnchangedParent(AddRemoveContext& ctx, const std::wstring& parent);
    // Builds of generatePostActionKey.
    DbKey* BuildCompletionPostAction(const DbKey& preAction, int mode);
    DbKey* BuildUninstallPostAction(const std::wstring& domain, const std::wstring& host);
    // A maintenance pack an uninstall removes: its record's folder, id, product code and setup.
    struct RemovedPack {
        std::wstring folder;
        std::wstring id;
        std::wstring guid;
        std::wstring uninstallString;
    };
    // The node's packs that go with the removed solutions: a pack whose id is a solution's id and
    // a suffix goes with that solution; any other goes unless its setup's SOLUTION= names a
    // solution that stays on the node (one installed there, or one of `staying`, which the run
    // puts there).
    std::vector<RemovedPack> PacksRemovedWith(const std::vector<DbKey*>& removed,
                                              const std::vector<DbKey*>& staying = {}) const;
    // Each pack's setup run from MP_PRE (the first pack MP_PRE itself, each further one a key of
    // its own below it, after those already there) and its record and uninstall entry removed.
    void WritePackRemovals(DbKey& regEntries, const std::vector<RemovedPack>& packs);
    // The packs of the solutions whose record the post-action deletes though the run does not
    // select them (a solution another replaces) go as that solution's uninstall removes them.
    void RemovePacksOfRetired(DbKey& postAction, const std::wstring& host);
    bool CleanupProduct(DbKey& postAction, const std::wstring& domain, const std::wstring& host,
                        const wchar_t* plainServer, const wchar_t* plainClient);
    void WriteGlobalSettings(DbKey& root, const std::wstring& domain, const std::wstring& host);
    void FreePlanRoot();
};
