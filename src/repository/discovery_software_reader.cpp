// What software a node already has: this installer's own records of solutions, options,
// maintenance packs and components (Software\Calvory\Mirel of the node key), the components that
// discovery looked for (children of Software), and the uninstall entries.
#include <string_view>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/solution_records.h"
#include "repository/typed_key.h"

using namespace dlayout;

namespace {

using Keys = std::vector<const DbKey*>;

// Finds the same key as findMirel but in one step and without logging. The result is null when a
// level of the path is missing, and the callers pass that null on to childKey, which accepts it.
const DbKey* mirelKey(const DbKey& node) { return node.getKey(kMirelPath); }

// Mirel\<id>\<name> of the node; an id never acts as a path.
const DbKey* mirelChild(const DbKey& node, std::wstring_view id, std::wstring_view name) {
    // childKey returns null for a null parent, so a missing Mirel key or a missing id needs no
    // check here. An empty id, or one holding a backslash, also ends in null.
    return childKey(childKey(mirelKey(node), id), name);
}

// The Mirel key below Software\Calvory, logging which level is missing.
const DbKey* findMirel(const DbKey& node) {
    const DbKey* calvory = node.getKey(kVendorPath);
    if (!calvory) {
        MIREL_LOG(kDbgError, L"Calvory Key is not found");
        return nullptr;
    }
    const DbKey* mirel = calvory->getKey(L"Mirel");
    if (!mirel) MIREL_LOG(kDbgError, L"Mirel Key is not found");
    return mirel;
}

// A list key that has at least one entry.
const DbKey* nonEmpty(const DbKey* key) { return key && key->childCount() > 0 ? key : nullptr; }

void readText(const DbKey& key, std::wstring_view name, std::wstring& field) {
    key.getStringProperty(name, field);  // a missing value keeps the field's default
}

// Either text contains the other, case counting; an empty text is contained in every text.
bool eitherContains(std::wstring_view a, std::wstring_view b) {
    // The position does not count: "5.1" and "5.1.2600" match whichever of them is stored. A
    // record without a version reads as empty text and so matches every given version.
    return a.find(b) != std::wstring_view::npos || b.find(a) != std::wstring_view::npos;
}

// How a given text matches a stored one; modes other than 0 and 1 do not compare.
bool textMatches(std::wstring_view stored, std::wstring_view given, int matchMode) {
    if (matchMode == 0) return plat::iequals(stored, given);
    if (matchMode == 1) return eitherContains(stored, given);
    return true;
}

// InstallStatus as the records' readers see it: 0 complete, 1 in progress, 3 none or unknown.
constexpr int kStatusInProgress = 1;

int installStatusOf(const DbKey& key) {
    std::wstring status;
    key.getStringProperty(L"InstallStatus", status);
    if (status.empty()) return 3;
    if (plat::iequals(status, L"InProgress")) return kStatusInProgress;
    if (plat::iequals(status, L"Complete")) return 0;
    return 3;
}

// The OS recorded with an installed solution or maintenance pack.
void readInstalledOS(const DbKey& os, OSDetails& out) {
    // The values are read as text first, so the log shows what the record holds before textToInt
    // turns it into numbers.
    std::wstring major, minor, value, sp;
    readText(os, kMajorVersion, major);
    readText(os, kMinorVersion, minor);
    readText(os, kOSValue, value);
    readText(os, kServicePackMajorVersion, sp);
    MIREL_LOG(kDbgError, L"OS major version is %s", major);
    MIREL_LOG(kDbgError, L"OS minor version is %s", minor);
    MIREL_LOG(kDbgError, L"OS value is %s", value);
    MIREL_LOG(kDbgError, L"OS sp is %s", sp);
    out.MajorVersion = DbKey::textToInt(major);
    out.MinorVersion = DbKey::textToInt(minor);
    out.ServicePackMajorVersion = DbKey::textToInt(sp);
    // SetOSName gets the type code together with a structure whose three version fields are
    // already filled.
    DiscoveryInfo::SetOSName(out, DbKey::textToInt(value), 1);
}

// The values a solution record and a maintenance-pack record both take from their key.
SolutionInfo readSharedValues(const DbKey& k) {
    // The ID is the name of the key, not a value in it. Values the record lacks keep the defaults
    // of SolutionInfo. The OS and the status are left to the two callers, which read them after
    // the title they log.
    SolutionInfo info;
    info.ID = k.getName();
    readText(k, kVersion, info.Version);
    readText(k, kInstallLocation, info.InstallLocation);
    readText(k, kGuid, info.GUID);
    readText(k, L"InstalledLanguage", info.InstalledLanguage);
    readText(k, L"DisplayTitle", info.DisplayTitle);
    readText(k, L"UninstallString", info.UninstallString);
    return info;
}

// Fills everything that the record's own key can give. DependentSolutions stays unset here because
// finding it needs the Mirel key and the release's name, which installedSolutions has.
SolutionInfo readSolution(const DbKey& s) {
    SolutionInfo info = readSharedValues(s);
    readText(s, L"CachePath", info.CachePath);
    readText(s, L"PreviousCachePaths", info.PreviousCachePaths);
    readText(s, L"PreviousUninstallStrings", info.PreviousUninstallStrings);
    s.getIntProperty(L"TYPE", info.Type);
    s.getIntProperty(kShow, info.Show);
    s.getIntProperty(L"InstallSequence", info.InstallSequence);
    MIREL_LOG(kDbgError, L"Found solution %s", info.DisplayTitle);
    if (const DbKey* os = s.getKey(kOS)) {
        MIREL_LOG(kDbgError, L"Found installed os info for solution %s", info.DisplayTitle);
        readInstalledOS(*os, info.OS);
    }
    info.InstallStatus = installStatusOf(s);
    return info;
}

// A pack takes only the shared values, the OS and the status. Type, Show, InstallSequence and the
// cache paths keep their defaults, so a caller must not read them as facts about the pack.
SolutionInfo readMaintenancePack(const DbKey& p) {
    SolutionInfo info = readSharedValues(p);
    MIREL_LOG(kDbgError, L"Found MP %s", info.DisplayTitle);
    if (const DbKey* os = p.getKey(kOS)) {
        MIREL_LOG(kDbgError, L"Found installed os info for MP %s", info.DisplayTitle);
        readInstalledOS(*os, info.OS);
    }
    info.InstallStatus = installStatusOf(p);
    return info;
}

// Works in two passes: first it collects the Solutions folders, then it reads the records in them.
// A given id limits the search to Mirel\<id>\Solutions; an empty id scans every child of Mirel and
// the level below it. The order of the result is the order of the keys in the tree, and
// GetInstallFolder relies on the first entry.
std::vector<SolutionInfo> installedSolutions(const DbKey& node, std::wstring_view id) {
    // Each Solutions folder with its release key; a null folder stands for a named one missing.
    std::vector<std::pair<const DbKey*, const DbKey*>> containers;
    if (!id.empty()) {
        // The pair is added even when the folder is missing, so that the loop below logs it.
        // Whenever the second pointer is set the first is too, because the folder was found below
        // that release; the later release->getName() depends on this.
        containers.emplace_back(childKey(mirelKey(node), id), mirelChild(node, id, L"Solutions"));
    } else if (const DbKey* mirel = findMirel(node)) {
        for (const DbKey* x : mirel->children()) {
            if (const DbKey* s = nonEmpty(x->getKey(L"Solutions"))) containers.emplace_back(x, s);
            // Covers folders one level lower, such as Mirel\R\T\Solutions. They are paired with
            // the release R and not with T, since the dependents are looked up by the release's
            // name.
            for (const DbKey* y : x->children())
                if (const DbKey* s = nonEmpty(y->getKey(L"Solutions")))
                    containers.emplace_back(x, s);
        }
    }
    // Fetched again because the pointer of the scan above exists only in its own branch. It can be
    // null, but then no folder was found either and the loop never uses it.
    const DbKey* mirel = mirelKey(node);
    std::vector<SolutionInfo> out;
    for (const auto& [release, c] : containers) {
        if (!c) {
            MIREL_LOG(kDbgError, L"Installed Solutions Key is not found\n");
            continue;
        }
        for (const DbKey* s : c->children()) {
            // A parent's dependents' list in its old place is no record of the parent.
            if (!records::isRecord(*s)) continue;
            SolutionInfo info = readSolution(*s);
            // This has to follow readSolution: the lookup needs the record's Type besides the
            // release and the solution's name.
            info.DependentSolutions =
                records::dependentsOf(mirel, release->getName(), info.Type, s->getName());
            out.push_back(std::move(info));
        }
    }
    return out;
}

// Collects folders first and reads them afterwards, like installedSolutions, but a missing folder
// for a given id is skipped without a log line. An option recorded in two folders appears twice in
// the result, so callers must not take an id as unique.
std::vector<SolutionOptionInfo> installedOptions(const DbKey& node, std::wstring_view id) {
    Keys containers;
    if (!id.empty()) {
        // With an id only the release's own folder is read. The folders one level lower are
        // visited only by the scan for an empty id.
        if (const DbKey* o = mirelChild(node, id, L"SolutionOptions")) containers.push_back(o);
    } else if (const DbKey* mirel = findMirel(node)) {
        // The release's own folder, and those of the solution types (an older plan's place).
        for (const DbKey* x : mirel->children()) {
            if (const DbKey* o = nonEmpty(x->getKey(L"SolutionOptions"))) containers.push_back(o);
            for (const DbKey* y : x->children())
                if (const DbKey* o = nonEmpty(y->getKey(L"SolutionOptions")))
                    containers.push_back(o);
        }
    }
    std::vector<SolutionOptionInfo> out;
    for (const DbKey* c : containers) {
        for (const DbKey* o : c->children()) {
            SolutionOptionInfo info;
            info.ID = o->getName();
            readText(*o, L"DisplayTitle", info.DisplayTitle);
            // A record with no value is a mark whose write a kill cut short (its key comes
            // before its status): in progress, as the mark says once whole.
            info.InstallStatus = o->properties().empty() ? kStatusInProgress : installStatusOf(*o);
            out.push_back(std::move(info));
        }
    }
    return out;
}

// Searches all releases and returns the first record whose id matches. An empty version accepts
// that first record; otherwise the whole version must be equal ignoring case, so "5.0" does not
// find "5.0.1". Without a match the result is a default SolutionInfo, whose ID is empty.
SolutionInfo installedSolution(const DbKey& node, std::wstring_view id, std::wstring_view version) {
    for (SolutionInfo& s : installedSolutions(node, {})) {
        if (!plat::iequals(s.ID, id)) continue;
        if (!version.empty() && !plat::iequals(s.Version, version)) continue;
        MIREL_LOG(kDbgError, L"Found solution id %s\n", s.ID);
        // The temporary vector lives until the loop ends, and nothing reads the element after
        // this, so it can be moved out. The log line has to stay before the move.
        return std::move(s);
    }
    return {};
}

int solutionInstalled(const DbKey& node, std::wstring_view id, std::wstring_view version,
                      std::wstring_view servicePack, std::wstring_view hotfix, int matchMode) {
    // A version mismatch in mode 0 lets a later record of the same id match; every other mismatch
    // ends the search.
    auto rejects = [matchMode](std::wstring_view stored, std::wstring_view given) {
        // Gives the opposite answer to textMatches. The version check below does not use it
        // because a mismatch there has a different effect in mode 0 than in mode 1.
        if (matchMode == 0) return !plat::iequals(stored, given);
        if (matchMode == 1) return !eitherContains(stored, given);
        return false;
    };
    for (const SolutionInfo& s : installedSolutions(node, {})) {
        if (!plat::iequals(s.ID, id)) continue;
        bool found = true;
        if (!version.empty()) {
            // Example in mode 0 with only a version given: the id is recorded as 5.0 and then as
            // 5.1, and 5.1 is asked for. The first record clears found and the loop goes on; the
            // second leaves it set and the answer is 1.
            if (matchMode == 0 && !plat::iequals(s.Version, version))
                found = false;
            else if (matchMode == 1 && !eitherContains(s.Version, version))
                return 0;
        }
        if (!servicePack.empty() && rejects(s.ServicePack.Version, servicePack)) return 0;
        if (!hotfix.empty() && rejects(s.Hotfix.Version, hotfix)) return 0;
        if (found) return 1;
    }
    return 0;
}

// Any record of the id in any release counts, whatever its status, so an option still in progress
// is reported as installed too. optionInProgress tells the two apart.
int optionInstalled(const DbKey& node, std::wstring_view optionId) {
    for (const SolutionOptionInfo& o : installedOptions(node, {}))
        if (plat::iequals(o.ID, optionId)) return 1;
    return 0;
}

// A record of the option that a run marked before the package that adds or removes it and did not
// settle: a killed run's.
bool optionInProgress(const DbKey& node, std::wstring_view optionId) {
    // One unfinished record is enough, even when another folder holds a complete one for the same
    // id. Records without any value count as well, because installedOptions gives them the
    // in-progress status.
    for (const SolutionOptionInfo& o : installedOptions(node, {}))
        if (plat::iequals(o.ID, optionId) && o.InstallStatus == kStatusInProgress) return true;
    return false;
}

// Component, service pack and hot fix keep the same four values, so one function reads all three.
// The four outputs have the same type: arguments passed in the wrong order would still compile, so
// keep to version, GUID, display name, location.
void readComponentPart(const DbKey& key, std::wstring& version, std::wstring& guid,
                       std::wstring& displayName, std::wstring& location) {
    readText(key, kDisplayName, displayName);
    readText(key, kVersion, version);
    readText(key, kInstallLocation, location);
    readText(key, kGuid, guid);
}

ComponentInfo readComponent(const DbKey& c) {
    ComponentInfo info;
    info.ID = c.getName();
    readComponentPart(c, info.Version, info.GUID, info.DisplayName, info.InstallLocation);
    c.getIntProperty(kShow, info.Show);
    // The hot fix and the service pack are optional child keys. When one is absent its part of the
    // result keeps the defaults, which is how a caller sees that none was found.
    if (const DbKey* h = c.getKey(kHotfixKey))
        readComponentPart(*h, info.Hotfix.Version, info.Hotfix.GUID, info.Hotfix.DisplayName,
                          info.Hotfix.InstallLocation);
    if (const DbKey* p = c.getKey(kServicePackKey))
        readComponentPart(*p, info.ServicePack.Version, info.ServicePack.GUID,
                          info.ServicePack.DisplayName, info.ServicePack.InstallLocation);
    return info;
}

// Looks only at the child of Software named by id, unlike solutionInstalled, which goes through
// the installer's own records. Empty arguments are not checked: a component with a hot fix still
// matches when no hot fix is asked for.
int componentExists(const DbKey& node, std::wstring_view id, std::wstring_view version,
                    std::wstring_view servicePack, std::wstring_view hotfix, int matchMode) {
    const DbKey* software = node.getKey(kSoftware);
    if (!software) {
        MIREL_LOG(kDbgError, L"Software Key is not found\n");
        return 0;
    }
    const DbKey* c = childKey(software, id);
    if (!c) return 0;
    std::wstring stored;
    if (!version.empty()) {
        readText(*c, kVersion, stored);
        // If the component has no Version value, stored is empty: that fails in mode 0 and passes
        // in mode 1, where empty text is contained in every text.
        if (!textMatches(stored, version, matchMode)) return 0;
        MIREL_LOG(kDbgError, L"Component %s version %s is installed\n", std::wstring(id),
                  std::wstring(version));
    }
    // A requested service pack or hot fix must have been found, whatever the mode.
    auto partMatches = [&](const wchar_t* part, std::wstring_view given) {
        // In modes other than 0 and 1 the presence of this key is the whole test, since
        // textMatches then accepts any version.
        const DbKey* k = c->getKey(part);
        if (!k) return false;
        std::wstring v;
        readText(*k, kVersion, v);
        return textMatches(v, given, matchMode);
    };
    if (!servicePack.empty() && !partMatches(kServicePackKey, servicePack)) return 0;
    if (!hotfix.empty() && !partMatches(kHotfixKey, hotfix)) return 0;
    MIREL_LOG(kDbgError, L"Component %s version %s is installed\n", std::wstring(id),
              std::wstring(version));
    return 1;
}

// The key of a solution type's own folder below Mirel (AddOns for type 6), or null for a type
// without one.
const DbKey* typeFolderKey(const DbKey* mirel, int solutionType) {
    const std::wstring folder = records::typeFolder(solutionType);
    // An empty folder name means that the type has no folder of its own. The caller then gets null
    // and falls back to the plain Components folder.
    return folder.empty() ? nullptr : childKey(mirel, folder);
}

// Finds the record of a component and returns it only if at least one solution is linked to it;
// the record's child keys are named after those solutions. Here solutionId names a key directly
// below Mirel, like the id of installedSolutions, and not a child of the record as in
// IsComponentLinkedTo.
const DbKey* installedComponent(const DbKey& node, std::wstring_view componentId,
                                std::wstring_view solutionId, int solutionType) {
    const DbKey* mirel = mirelKey(node);
    // The plan records the components of a solution type with a folder of its own (the add-on
    // solutions) below that folder; records in the plain folder stay valid.
    const DbKey* k =
        childKey(childKey(typeFolderKey(mirel, solutionType), L"Components"), componentId);
    // A record in the type's folder without children counts as not found, so the plain folder is
    // tried next and its result replaces k even when it is null.
    if (!k || k->childCount() == 0) k = childKey(childKey(mirel, L"Components"), componentId);
    // The folder below solutionId is tried only when the plain folder has no record at all. A
    // plain record without children is kept and leads to null at the next check.
    if (!k && !solutionId.empty())
        k = childKey(mirelChild(node, solutionId, L"Components"), componentId);
    if (!k || k->childCount() == 0) return nullptr;
    if (solutionId.empty()) return k;
    const DbKey* solutions = mirelChild(node, solutionId, L"Solutions");
    // One confirmed link is enough. For solutionId R and a child named S, the key
    // Mirel\R\Solutions\S\Components\<componentId> must exist. Missing levels, including the
    // Solutions folder itself, become null in the nested calls and the loop moves on to the next
    // child.
    for (const DbKey* child : k->children()) {
        const DbKey* listed =
            childKey(childKey(childKey(solutions, child->getName()), L"Components"), componentId);
        if (listed) return k;
    }
    return nullptr;
}

}  // namespace

std::vector<SolutionInfo> DiscoveryInfo::GetMirelInstalledSolutions(std::wstring id) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetMirelInstalledSolutions");
    // The lock comes before liveKey and lasts until the method returns, so a refresh, which takes
    // the same lock, cannot destroy the node's keys while they are being read. The other readers
    // below keep this order too.
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node ? installedSolutions(*node, id) : std::vector<SolutionInfo>{};
}

// An empty id asks for the options of every release. An empty result can mean that the node was
// not found or that it has no option records.
std::vector<SolutionOptionInfo> DiscoveryInfo::GetMirelInstalledSolutionOptions(
    std::wstring id) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetMirelInstalledSolutionOptions");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node ? installedOptions(*node, id) : std::vector<SolutionOptionInfo>{};
}

std::vector<SolutionInfo> DiscoveryInfo::GetMirelInstalledMPs(std::wstring id) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetMirelInstalledMPs");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    if (!node) return {};
    // Only the search over all releases logs a missing level. In both cases the pointer may be
    // null and is handed to maintenancePacks as it is.
    const DbKey* mirel = id.empty() ? findMirel(*node) : mirelKey(*node);
    // Every pack of every folder (of the release named by id), where an uninstall looks for the
    // packs it removes.
    std::vector<SolutionInfo> out;
    for (const records::PackRecord& pack : records::maintenancePacks(mirel)) {
        const std::wstring_view folder = pack.folder;
        // The folder must start with the release's name followed by a backslash. With id "5.1" the
        // folder "5.1\X" is kept, while "5.10\X" is dropped because its fourth character is "0".
        // The size test has to come first, as it keeps the index within the text.
        if (!id.empty() && !(folder.size() > id.size() && folder[id.size()] == L'\\' &&
                             plat::iequals(folder.substr(0, id.size()), id)))
            continue;
        out.push_back(readMaintenancePack(*pack.key));
    }
    if (out.empty()) MIREL_LOG(kDbgError, L"MaintenancePack key is not found");
    return out;
}

// Reads a different layout from installedSolutions: the Solutions folder lies directly below
// Mirel, and a solution is made of two key levels. Only the id, title, version, folder and
// language are filled; the type, status and OS keep their defaults.
std::vector<SolutionInfo> DiscoveryInfo::GetMirel40Solutions() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetMirel40Solutions");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    const DbKey* mirel = node ? mirelKey(*node) : nullptr;
    const DbKey* solutions = mirel ? nonEmpty(mirel->getKey(L"Solutions")) : nullptr;
    if (!solutions) return {};
    // Version, folder and language were kept once for the whole product.
    SolutionInfo common;
    readText(*mirel, kVersion, common.Version);
    readText(*mirel, kInstallLocation, common.InstallLocation);
    readText(*mirel, L"InstalledLanguage", common.InstalledLanguage);
    std::vector<SolutionInfo> out;
    for (const DbKey* a : solutions->children()) {
        for (const DbKey* b : a->children()) {
            // Each entry starts as a copy of the product-wide values, so one solution's id and
            // title cannot carry over to the next.
            SolutionInfo info = common;
            // The keys Solutions\A\B give the id "A.B". The title comes from A, so all children of
            // A share it, and an A without children gives no entry.
            info.ID = a->getName() + L"." + b->getName();
            readText(*a, L"DisplayTitle", info.DisplayTitle);
            MIREL_LOG(kDbgError, L"Found solution %s", info.DisplayTitle);
            out.push_back(std::move(info));
        }
    }
    return out;
}

// A default SolutionInfo comes back both when the node is not found and when no record matches, so
// the caller has to look at its ID.
SolutionInfo DiscoveryInfo::GetInstalledSolutionInfo(std::wstring solutionId,
                                                     std::wstring version) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetInstalledSolutionInfo");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node ? installedSolution(*node, solutionId, version) : SolutionInfo{};
}

std::wstring DiscoveryInfo::GetInstallFolder(std::wstring solutionId, std::wstring version) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetInstallFolder");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    // A missing solution and a solution recorded without a location both give an empty text.
    if (!solutionId.empty()) return installedSolution(*node, solutionId, version).InstallLocation;
    // Without a solution id the version is ignored and the first solution in tree order supplies
    // the folder.
    std::vector<SolutionInfo> all = installedSolutions(*node, {});
    return all.empty() ? std::wstring() : all.front().InstallLocation;
}

int DiscoveryInfo::IsSolutionInstalled(std::wstring id, std::wstring version,
                                       std::wstring servicePack, std::wstring hotfix,
                                       int matchMode) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsSolutionInstalled");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node ? solutionInstalled(*node, id, version, servicePack, hotfix, matchMode) : 0;
}

// The second argument is unnamed and has no effect: the option's id alone decides, over all
// releases. A result of 1 includes options still in progress, which IsSolutionOptionInProgress
// reports separately.
int DiscoveryInfo::IsSolutionOptionInstalled(std::wstring optionId, std::wstring) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsSolutionOptionInstalled");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node ? optionInstalled(*node, optionId) : 0;
}

bool DiscoveryInfo::IsSolutionOptionInProgress(const std::wstring& optionId) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsSolutionOptionInProgress");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node && optionInProgress(*node, optionId);
}

// Tries the id as a solution, then as a discovered component, then as an option, and stops at the
// first hit. All three run under one lock, so they see the same state of the tree.
int DiscoveryInfo::IsInstalled(std::wstring id, std::wstring version, std::wstring servicePack,
                               std::wstring hotfix, int matchMode) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsInstalled");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return 0;
    if (solutionInstalled(*node, id, version, servicePack, hotfix, matchMode)) return 1;
    if (componentExists(*node, id, version, servicePack, hotfix, matchMode)) return 1;
    // Options are matched by id alone. An option with this id therefore gives 1 even when the
    // version, service pack or hot fix ruled out the solution and the component.
    return optionInstalled(*node, id);
}

std::vector<ComponentInfo> DiscoveryInfo::GetInstalledComponents() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetInstalledComponents");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    const DbKey* software = node->getKey(kSoftware);
    if (!software) {
        MIREL_LOG(kDbgError, L"SOFTWARE_KEY is not found\n");
        return {};
    }
    std::vector<ComponentInfo> out;
    out.reserve(software->childCount());
    // Every child of Software gives one entry without any filter, which is why childCount is the
    // right size to reserve.
    for (const DbKey* c : software->children()) out.push_back(readComponent(*c));
    return out;
}

ComponentInfo DiscoveryInfo::GetInstalledComponentInfo(std::wstring id, std::wstring version,
                                                       std::wstring servicePack,
                                                       std::wstring hotfix, int matchMode) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetInstalledComponentInfo");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    const DbKey* software = node->getKey(kSoftware);
    if (!software) {
        MIREL_LOG(kDbgError, L"SOFTWARE_KEY is not found\n");
        return {};
    }
    if (!componentExists(*node, id, version, servicePack, hotfix, matchMode)) return {};
    // The lookup cannot be null here: componentExists has just found the same child, and the lock
    // has been held since. Keep the check and this line under one lock.
    return readComponent(*childKey(software, id));
}

int DiscoveryInfo::ComponentExists(std::wstring id, std::wstring version, std::wstring servicePack,
                                   std::wstring hotfix, int matchMode) const {
    TRACE_SCOPE(L"DiscoveryInfo::ComponentExists");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    return node ? componentExists(*node, id, version, servicePack, hotfix, matchMode) : 0;
}

// Searches by GUID instead of by key name and looks at no version or patch level. One matching key
// is as good as several.
int DiscoveryInfo::ComponentExists(std::wstring guid) const {
    TRACE_SCOPE(L"DiscoveryInfo::ComponentExists");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    if (!node) return 0;
    const DbKey* software = node->getKey(kSoftware);
    if (!software) {
        MIREL_LOG(kDbgError, L"SOFTWARE_KEY is not found\n");
        return 0;
    }
    return software->getKeysByStringProperty(kGuid, DbKey::kEqual, guid).empty() ? 0 : 1;
}

// Returns a pointer into the live tree, while the lock taken here ends with the call. A caller
// must hold lockDiscoveryTree() from before the call until it has finished with the key, because a
// refresh destroys the node's keys. The mutex is recursive, so locking again here does not block
// that caller.
DbKey* DiscoveryInfo::GetInstalledComponent(std::wstring componentId, std::wstring solutionId,
                                            int solutionType) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetInstalledComponent");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    return node ? const_cast<DbKey*>(
                      installedComponent(*node, componentId, solutionId, solutionType))
                : nullptr;
}

bool DiscoveryInfo::IsMirelComponentInstalled(std::wstring componentId, std::wstring solutionId,
                                              int solutionType, std::wstring guid) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsMirelComponentInstalled");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    const DbKey* k =
        node ? installedComponent(*node, componentId, solutionId, solutionType) : nullptr;
    const std::wstring own = records::ownCode(componentId);
    // The test of k must come first: a record that was found implies a node, and only then may
    // node be dereferenced.
    if (!k || !records::componentOnNode(*k, node->getKey(kUninstall), own)) return false;
    // An empty guid accepts any code. A record without a code compares as empty text, so it fails
    // against every guid that is given.
    if (!guid.empty() && !plat::iequals(records::componentCode(k, own).value_or(L""), guid))
        return false;
    MIREL_LOG(kDbgError, L"Component %s version %s GUID %s is installed", componentId, solutionId,
              guid);
    return true;
}

bool DiscoveryInfo::IsComponentLinkedTo(const std::wstring& componentId,
                                        const std::wstring& solutionId, int solutionType,
                                        const std::wstring& guid) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsComponentLinkedTo");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    // The empty solution id makes installedComponent return the record without checking it against
    // a release's Solutions folder. The link is tested next, as a direct child of the record named
    // solutionId; an empty solutionId therefore gives false.
    const DbKey* k = node ? installedComponent(*node, componentId, L"", solutionType) : nullptr;
    const std::wstring own = records::ownCode(componentId);
    if (!k || !childKey(k, solutionId) ||
        !records::componentOnNode(*k, node->getKey(kUninstall), own))
        return false;
    return guid.empty() || plat::iequals(records::componentCode(k, own).value_or(L""), guid);
}

bool DiscoveryInfo::IsComponentPackageOnNode(const std::wstring& componentId,
                                             int solutionType) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsComponentPackageOnNode");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    const DbKey* k = node ? installedComponent(*node, componentId, L"", solutionType) : nullptr;
    // Needs a record with at least one linked solution, but does not ask which one. The uninstall
    // key may be null when it is handed on.
    return k && records::packageOnNode(*k, node->getKey(kUninstall), records::ownCode(componentId));
}

// The record comes from the caller, who must have kept the lock since fetching it; locking here
// cannot revive a key that a refresh destroyed in between. An empty text is also the answer when
// the node is not found.
std::wstring DiscoveryInfo::ComponentCodeOnNode(const DbKey* record,
                                                const std::wstring& ownCode) const {
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    return node ? records::codeOnNode(record, node->getKey(kUninstall), ownCode) : std::wstring();
}

// The key returned is the parent of Mirel in the live tree, so the caller has to hold the lock for
// as long as it uses the key, as with GetInstalledComponent.
DbKey* DiscoveryInfo::GetVendorSoftwareKey() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetVendorSoftwareKey");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    return node ? node->getKey(kVendorPath) : nullptr;
}

// Searches the uninstall entries only, and by key name, not by display name. A missing Uninstall
// key, an empty name or a name with a backslash gives null. The caller must hold the lock while it
// uses the key.
DbKey* DiscoveryInfo::GetDiscoveryKey(std::wstring name) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetDiscoveryKey");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey();
    return node ? childKey(node->getKey(kUninstall), name) : nullptr;
}

bool DiscoveryInfo::IsUninstallEntryPresent(std::wstring displayName, std::wstring version) const {
    TRACE_SCOPE(L"DiscoveryInfo::IsUninstallEntryPresent");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    const DbKey* uninstall = node ? node->getKey(kUninstall) : nullptr;
    if (!uninstall) return false;
    for (const DbKey* e : uninstall->children()) {
        // Both texts are declared inside the loop on purpose: readText leaves its field alone when
        // a value is missing, so texts kept across entries would pass one entry's name or version
        // on to the next.
        std::wstring name, entryVersion;
        readText(*e, kDisplayName, name);
        if (!plat::iequals(name, displayName)) continue;
        if (version.empty()) return true;
        // The given version is a prefix of the entry's: "5.1" finds "5.1.2600".
        readText(*e, L"DisplayVersion", entryVersion);
        // A wrong version does not end the search, since several entries may share a display name.
        // With "4.0" and "5.1.2600" under the same name, asking for "5.1" passes over the first
        // and finds the second.
        if (plat::istartsWith(entryVersion, version)) return true;
    }
    return false;
}
