// The repository: one key tree per process holding the product description, the user's choices,
// each node's discovered facts and the keys other subsystems add. Its root is a MirelRepository
// (KeyType 6); the process's instance is MirelDb.
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"
#include "repository/user_input.h"

class MirelRepository : public TypedKey<MirelRepository, kKeyTypeRepository> {
public:
    using TypedKey::TypedKey;

    // Root properties; a missing one gives the default noted.
    bool is64() const;                        // 64BitOS = 1; logs when true
    std::wstring getVersion() const;          // Version, empty
    std::wstring getGuid() const;             // Guid, empty
    int getReleaseMode() const;               // ReleaseMode, 0
    int setReleaseMode(int mode);
    int getReleaseArch() const;               // ReleaseArch, 0
    int setReleaseArch(int arch);
    int getMirelCacheSpaceRequired() const;   // MirelCacheSpaceRequired, 0
    int setLogPath(const std::wstring& path);
    int setValidation(bool on);               // VALIDATION 1/0
    bool getValidation() const;               // VALIDATION = 1, true when missing
    int setMultipleHostsSelect(bool on);
    bool isMultipleHostsSelect() const;       // MultipleHostsSelect = 1, false when missing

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
    // name. Stores Version first. 0, or 9 when the file gives no tree (nothing is changed).
    int initFromInstallXML(const wchar_t* fileName, const wchar_t* folder);
    // A copy of the key and its subtree rebuilt by KeyType (the caller owns it); null for null.
    DbKey* _initFromInstallXML(const DbKey* key) const;
    // Writes the whole repository to repositoryDump.xml in the program's folder. Always 0.
    int dumpRepository() const;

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
};

// The repository of the process: null until the installer's start-up creates it; never destroyed.
extern MirelRepository* MirelDb;

// The product version every deliverable reports, set by the build.
const wchar_t* mirelBuildVersion();

// Creates the run's log folder <common app data>\Calvory\Mirel\log\<start time>, starts the
// logger there with fileName and writes the folder as LogPath under the product registry key.
// startTime receives the start time as the folder name or, when InstallerLanguage is set, as a
// display text. 0 or the first failing step's code.
int setupLogFolder(const std::wstring& fileName, std::wstring& startTime);
