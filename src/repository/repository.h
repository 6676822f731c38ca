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
