// Where this installer keeps a solution's records on a node, below Software\Calvory\Mirel:
//
//   <release>\[<type folder>\]Solutions\<id>                 the installed record (values, OS,
//                                                             Components, DependentSolutions)
//   <release>\[<type folder>\]Solutions\<id>\DependentSolutions\<dependent id>
//   <release>\SolutionOptions\<option id>                    the installed options
//   <install folder>\Calvory Shared\Mirel\<release>\[<type folder>\]{<version>}   the cache
//   <release>\MaintenancePacks\<folder>\Solutions\<pack id>   a maintenance pack (<pack id>:
//                                                             its solution's id and a suffix)
//
// The type folder is the solution type's own (AddOns for the add-on solutions), none for the
// plain solutions. Records written by earlier installers are still read and removed in their old
// places: a dependents' list below the dependent's type folder
// (<release>\<type folder>\Solutions\<parent id>\DependentSolutions) and option records below a
// type folder. Every reader and writer of these records takes its paths from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DbKey;

namespace records {

// The names a key the node half replaces is written under before it takes the key's place
// (<name>.mirel-new), and the old key is moved to until then (<name>.mirel-old). A killed run
// may leave either.
inline constexpr const wchar_t* kStagedSuffix = L".mirel-new";
inline constexpr const wchar_t* kAsideSuffix = L".mirel-old";

// The installer's key on a node as a registry entry of a plan names it.
inline constexpr const wchar_t* kProductLocation = L"HKEY_LOCAL_MACHINE\\Software\\Calvory\\Mirel";

// The solution type's own folder ("AddOns"), empty for a type without one.
std::wstring typeFolder(int solutionType);

// <release>\[<type folder>\]Solutions
std::wstring solutionsFolder(std::wstring_view release, int solutionType);
// <release>\[<type folder>\]Solutions\<id>
std::wstring solutionRecord(std::wstring_view release, int solutionType, std::wstring_view id);
// The parent's record's DependentSolutions: where the dependents' list is written and read.
std::wstring dependentsList(std::wstring_view release, int parentType, std::wstring_view parentId);
// The old place of a dependents' list: below the dependent's own type folder, as
// <release>\<dependent's type folder>\Solutions\<parent id>\DependentSolutions. Empty when the
// dependent's type has no folder (the list would be the parent's record itself).
std::wstring oldDependentsList(std::wstring_view release, int dependentType,
                               std::wstring_view parentId);
// <release>\SolutionOptions: where option records are written.
std::wstring optionsFolder(std::wstring_view release);
// Every folder option records of a solution of that type may be in: the plain one, then the type
// folder's (the old place), without repeats.
std::vector<std::wstring> optionFolders(std::wstring_view release, int solutionType);

// <install folder>\Calvory Shared\Mirel\<release>[\<type folder>]: where the release's packages
// are copied; empty when the install folder is (it would name the root of a drive).
std::wstring packageFolder(std::wstring_view installFolder, std::wstring_view release,
                           int solutionType);
// <install folder>\Calvory Shared\Mirel\<release>\[<type folder>\]{<version>}: the release's cache
// on the node (its setup); empty when the install folder is.
std::wstring cacheFolder(std::wstring_view installFolder, std::wstring_view release,
                         int solutionType, std::wstring_view version);

// The install folder a cache folder lies in (the part before "\Calvory Shared\Mirel\"); empty
// when the path is no cache folder.
std::wstring installFolderOfCache(std::wstring_view cachePath);

// A path below the Mirel key as a plan's registry entry names it.
std::wstring onNode(std::wstring_view relative);

// Below a node's Mirel key: the solution's installed record, from its type folder or else the plain
// one; null when neither has it. A key that only holds an old-place dependents' list is no record.
const DbKey* findRecord(const DbKey* mirel, std::wstring_view release, int solutionType,
                        std::wstring_view id);
// The Solutions folders of a release key: the plain one, then each type folder's; the missing
// ones left out.
std::vector<const DbKey*> solutionFolders(const DbKey* release);
// Whether a key of a Solutions folder is a record rather than an old-place dependents' list (a
// key named by the parent with nothing but DependentSolutions in it).
bool isRecord(const DbKey& key);
// Whether a key of a Solutions folder is a record whose values are gone and whose sub-keys
// (other than a dependents' list) stayed: it names no cache, no setup and no status, and stands
// for what is left of the solution, as a failed install's leftovers do, which an uninstall
// removes (its cache folder taken from the run's install folder) and an install completes.
bool isEmptiedRecord(const DbKey& key);
// Whether a record holds values but not its Guid: a write a kill cut short (the node half writes
// a record's values in name order, CachePath and DisplayTitle before the Guid). It names no
// release of the solution, so neither the folder nor the cache its CachePath names is one the
// node has the solution in.
bool isCutShortRecord(const DbKey& key);
// The solution's key at its record's place (its type folder, else the plain one) when it is an
// emptied record; null otherwise.
const DbKey* findEmptiedRecord(const DbKey* mirel, std::wstring_view release, int solutionType,
                               std::wstring_view id);
// The solutions that depend on the parent, from its record and from the old places below every
// type folder of the release; each once.
std::vector<std::wstring> dependentsOf(const DbKey* mirel, std::wstring_view release,
                                       int parentType, std::wstring_view parentId);

// A maintenance pack's record: <release>\MaintenancePacks\<folder>\Solutions\<pack id>.
struct PackRecord {
    std::wstring folder;  // its Solutions folder below the Mirel key
    const DbKey* key = nullptr;
};
// Every maintenance pack recorded below a node's Mirel key, in every release and every folder of
// MaintenancePacks, in key order.
std::vector<PackRecord> maintenancePacks(const DbKey* mirel);

// Whether a text is a product code as records and uninstall entries name one: a GUID in braces,
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, hex digits of either case.
bool isProductCode(std::wstring_view text);

// The product code the product description gives the component, "" for one it does not describe.
std::wstring ownCode(std::wstring_view component);

// The product code a component's record (Mirel\[<type folder>\]Components\<component>) stands
// for, one rule for every reader: the code its Guid names; for a record without Guid, or with an
// empty one (records of earlier installers, and of changes that once wrote none), the
// component's own (ownCode, "" when the component names none); for no record, the component's
// own too. nullopt when the Guid holds anything else (a number, a text that is no code): no
// reader can tell what the record stands for, and a run refuses the node (unreadableCodes).
[[nodiscard]] std::optional<std::wstring> componentCode(const DbKey* record,
                                                        std::wstring_view ownCode);

// Whether a component's record stands for a package on the node: some solution is listed under
// it and the product its code names (componentCode) is there, that is, the node (uninstall: its
// Uninstall key) has that code's uninstall entry. A code of another product, one the node does
// not have, is no sign of this one; an unreadable code is no sign of anything. A record whose
// package is gone, removed by a run that left the record or never installed by a run that
// failed, counts as no record. A patch's record (PackageType 3) names the patch, which has no
// entry of its own, and a record that names no code of a component that has none cannot be
// looked up: both count while a solution is listed.
bool componentOnNode(const DbKey& record, const DbKey* uninstall, std::wstring_view ownCode);

// The product code a run acts on for a component whose package it removes, repairs or keeps: the
// record's code when the node has that product, else the component's own when the node has that
// (a record naming another product or none at all is no sign of it), else "".
std::wstring codeOnNode(const DbKey* record, const DbKey* uninstall, std::wstring_view ownCode);

// Whether the component's package is on the node, which a prerequisite and a parent's missing
// package ask: the record counts (componentOnNode), or it lists some solution and the node has
// the component's own product while the record names another product or none (codeOnNode). A
// record naming a code no product has is no sign of its package, nor a sign that it is gone.
[[nodiscard]] bool packageOnNode(const DbKey& record, const DbKey* uninstall,
                                 std::wstring_view ownCode);

// Every component record below a node's Mirel key (Components and each type folder's) whose
// Guid is unreadable (componentCode), as "<path below Mirel> (<its value>)".
std::vector<std::wstring> unreadableCodes(const DbKey* mirel);

}  // namespace records
