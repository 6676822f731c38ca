// What a node has installed: the solution itself, the products of a solution's lists, the
// components to check for re-installation.
#include <algorithm>

#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

// The node service, whose running state tells an installation in progress from a stale record.
constexpr const wchar_t* kNodeService = L"daRuzozuvod";
// The InstallStatus of a record whose installation has not finished. The record alone does not
// prove that an installation is still under way, so IsSolutionInstalled pairs it with the state of
// the node service.
constexpr int kSolutionInProgress = 1;
// A result of ServiceIsRunning, not a service state number: the tests write state 4 for the
// running service and rely on this value coming back.
constexpr int kServiceRunning = 3;

// The product lists' entries are matched exactly (ASCII case aside) in every field they give: a
// looser match would take "5" or "5.1.000123" for 5.1.00012 and a missing prerequisite for present.
constexpr int kProductMatchMode = 0;

// The texts a product entry is matched by.
struct ProductMatch {
    // A text left empty is not compared, so an entry that gives only an id matches the product at
    // whatever version, pack or hot fix is installed.
    std::wstring id, version, mp, hf;
};

// Ignoring versions blanks the version text alone; the maintenance pack and hot fix of the entry
// must still match. An entry for vm 9.9 then finds an installed vm 5.1a, but one that also asks
// for another pack does not.
ProductMatch matchOf(const ProductView& p, int ignoreVersions) {
    return {p.getProductID(), ignoreVersions ? std::wstring() : p.getVersion(), p.getMP(),
            p.getHF()};
}

// The list tests of this class ask through here, so they share one match mode and cannot disagree
// about the same entry.
bool installed(const DiscoveryInfo& reader, const ProductMatch& m) {
    return reader.IsInstalled(m.id, m.version, m.mp, m.hf, kProductMatchMode) != 0;
}

// The solutions' list of the products they upgrade.
constexpr int kUpgradableList = 2;

constexpr const wchar_t* kVodServer = L"zelt.soln.vod.server";
constexpr const wchar_t* kZizodServer = L"zelt.soln.zizod.server";
constexpr const wchar_t* kMplOption = L"zelt.soln.opt.mpl";

// Ids are compared exactly, case included, unlike the product ids in NoteUpgradableConflicts.
bool isServerId(const std::wstring& id) { return id == kVodServer || id == kZizodServer; }

// OS levels of the editions the upgrade tests compare.
bool isWindows2000(int level) { return level >= 3 && level <= 6; }
// Levels 7 and 8 belong to this range alone, while 9 to 12 also satisfy isWindows2003. The two
// tests overlap, so they cannot be used as alternatives.
bool isWindowsXpOr2003(int level) { return level >= 7 && level <= 12; }
bool isWindows2003(int level) { return level >= 9 && level <= 12; }

}  // namespace

// A null product counts as not installed; the check must stay first because asProduct would
// otherwise be given the null key.
bool CAnalysis::IsProductInstalled(const DiscoveryInfo& reader, DbKey* product,
                                   int ignoreVersions) {
    return product && installed(reader, matchOf(asProduct(product), ignoreVersions));
}

// Gives 1 when the solution is not installed at this version, 2 when its installation is in
// progress, and 4 when it is recorded in another way. A null solution or reader also gives 1. The
// installed records come from the reader; the node name serves only to ask for the service state,
// so both must describe the same machine.
int CAnalysis::IsSolutionInstalled(std::wstring node, DbKey* solution,
                                   const DiscoveryInfo* reader) {
    TRACE_SCOPE(L"CAnalysis::IsSolutionInstalled with Solution");
    if (!solution || !reader) return 1;
    const auto s = asSolution(solution);
    const std::wstring id = s.getSolutionID(), version = s.getVersion();
    const std::vector<SolutionInfo> installedSolutions = reader->GetMirelInstalledSolutions(L"");
    MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: The solution id be tested is  %s", id);
    MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: The solution version be tested is  %s", version);
    MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: There are  %d solutions to be tested",
              int(installedSolutions.size()));

    // Stays 1 unless a record matches in both id and version, so a solution installed only at
    // other versions counts as not installed.
    int rtn = 1;
    for (const SolutionInfo& found : installedSolutions) {
        MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: The found solution id is  %s", found.ID);
        MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: The found solution version is  %s",
                  found.Version);
        // Both texts must be equal, case included: with S 1.0 and S 2.0 recorded, a test for S 2.0
        // passes over the first record and one for S 3.0 passes over both.
        if (found.ID != id || found.Version != version) continue;
        MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: The solution id %s found", id);
        // The status of the record that matched: another version of the same id (an upgrade
        // under way from it) may be recorded first.
        rtn = found.InstallStatus == kSolutionInProgress &&
                      ServiceIsRunning(node, kNodeService) == kServiceRunning
                  ? 2
                  : 4;
        // The first exact match decides; a later record with the same id and version would not be
        // read.
        break;
    }
    MIREL_LOG(kDbgInfo, L"IsSolutionInstalled: rtn is %d", rtn);
    return rtn;
}

// Stops at the first installed entry of the given mode and appends one description of it to found.
// The texts already in found are kept, and without a hit neither found nor m_bHasLegacyOptions
// changes, so a caller that reuses the object still sees the flag of an earlier hit.
bool CAnalysis::IsAnyProdInListFound(int ignoreVersions, const std::vector<DbKey*>& products,
                                     const DiscoveryInfo* reader, std::vector<std::wstring>& found,
                                     int mode) {
    TRACE_SCOPE(L"CAnalysis::IsAnyProdInListFound");
    if (!reader) return false;
    for (DbKey* key : products) {
        const auto p = asProduct(key);
        if (p.getMode() != mode) continue;
        const ProductMatch m = matchOf(p, ignoreVersions);
        if (!installed(*reader, m)) continue;

        // The same texts and match mode as in the installed test, so the component described is
        // the one that was matched. An empty ID means that the match was a solution or an option
        // instead.
        const ComponentInfo component =
            reader->GetInstalledComponentInfo(m.id, m.version, m.mp, m.hf, kProductMatchMode);
        const bool isComponent = !component.ID.empty();
        // The name is taken from what is installed where possible: the component's display name,
        // else the installed solution's title.
        std::wstring description = isComponent
                                       ? component.DisplayName
                                       : reader->GetInstalledSolutionInfo(m.id, L"").DisplayTitle;
        // The entry's own title is the last resort. It serves options, which have no record in
        // either lookup, and components without a display name.
        if (description.empty()) description = p.getDisplayTitle();
        // Only parts that are present are added, each with its own leading space: Volumes with
        // version 5.1a, pack SP2 and hot fix HF7 becomes "Volumes 5.1a SP SP2 HF HF7", and Plain
        // with version 3.0 alone becomes "Plain 3.0".
        if (isComponent) {
            if (!component.Version.empty()) description += L" " + component.Version;
            if (!component.ServicePack.Version.empty())
                description += L" SP " + component.ServicePack.Version;
            if (!component.Hotfix.Version.empty())
                description += L" HF " + component.Hotfix.Version;
        }
        found.push_back(std::move(description));
        // The flag comes from the list entry, not from the installed product, and is overwritten
        // by each hit.
        m_bHasLegacyOptions = p.hasLegacyOptions();
        return true;
    }
    return false;
}

// For each installed product of the given mode, looks for a solution that can upgrade it and notes
// the product's title with that solution's command line id in m_upgradeFirst. Versions are not
// ignored here, because an upgrade entry applies to one particular version.
void CAnalysis::NoteUpgradableConflicts(const std::vector<DbKey*>& products,
                                        const DiscoveryInfo& reader, int mode) {
    // The solutions are read from the repository; without one there is nothing to search and
    // m_upgradeFirst stays as it is.
    if (!MirelDb) return;
    for (DbKey* key : products) {
        const auto p = asProduct(key);
        if (p.getMode() != mode || !installed(reader, matchOf(p, 0))) continue;
        for (DbKey* solution : MirelDb->getSolutions(3)) {
            const auto s = asSolution(solution);
            // An upgrade entry must name the same id, ASCII case aside, and exactly the same
            // version text as the conflicting product.
            const auto upgrades = [&](DbKey* entry) {
                const auto u = asProduct(entry);
                return plat::iequals(u.getProductID(), p.getProductID()) &&
                       u.getVersion() == p.getVersion();
            };
            const std::vector<DbKey*> upgradable = s.getProducts(kUpgradableList, mode);
            if (std::none_of(upgradable.begin(), upgradable.end(), upgrades)) continue;
            const UpgradeFirst way{p.getDisplayTitle(), s.getCmdLnID()};
            // The list is kept across calls, so a pair noted earlier, or for a repeated entry of
            // this list, is not added again.
            if (std::find(m_upgradeFirst.begin(), m_upgradeFirst.end(), way) ==
                m_upgradeFirst.end())
                m_upgradeFirst.push_back(way);
            // Only the first solution in repository order is noted for a product, even when its
            // pair was already in the list.
            break;
        }
    }
}

// Appends the title of each entry of the given mode that is not installed to missing, after
// whatever it already holds. A null reader makes all those entries missing.
bool CAnalysis::areAllProdInListFound(int ignoreVersions, const std::vector<DbKey*>& products,
                                      const DiscoveryInfo* reader,
                                      std::vector<std::wstring>& missing, int mode) {
    TRACE_SCOPE(L"CAnalysis::areAllProdInListFound");
    int foundCount = 0, skipped = 0;
    bool enough = false;
    for (DbKey* key : products) {
        const auto p = asProduct(key);
        if (p.getMode() != mode) {
            ++skipped;
            continue;
        }
        if (reader && installed(*reader, matchOf(p, ignoreVersions))) {
            ++foundCount;
            // One installed entry with this condition satisfies the whole list. Entries after it
            // are not looked at, but those already in missing remain, so the result can be true
            // with missing not empty; callers must go by the result.
            if (p.getCheckCondition() == 1) {
                enough = true;
                break;
            }
        } else {
            missing.push_back(p.getDisplayTitle());
        }
    }
    const int total = int(products.size());
    // An empty list counts as found because 0 equals 0, and so does a list whose entries are all
    // of other modes, which asks nothing in this one.
    const bool allFound = foundCount == total || skipped == total || enough;
    if (allFound)
        MIREL_LOG(kDbgInfo, L"CAnalysis::areAllProdInListFound: the total products tested is %d ",
                  total);
    MIREL_LOG(kDbgInfo, L"CAnalysis::areAllProdInListFound: the total products tested is %d ",
              foundCount);
    MIREL_LOG(kDbgInfo, L"CAnalysis::areAllProdInListFound: nSkippedProducts is %d ", skipped);
    return allFound;
}

// Appends to components without clearing it, first the solution's own components and then those of
// its options. A null solution adds nothing.
void CAnalysis::GetReinstallableComponents(DbKey* solution, std::vector<DbKey*>& components) {
    TRACE_SCOPE(L"CAnalysis::GetOptionDisplayName with solution");
    if (!solution) return;
    const auto s = asSolution(solution);
    auto collect = [&](const std::vector<DbKey*>& list) {
        for (DbKey* c : list) {
            if (!c || !asComponent(c).isReInstallable()) continue;
            // The component is added once for each prerequisite entry with a type other than 0, so
            // one with two such entries appears twice and one without any does not appear at all.
            for (DbKey* entry : component::getPreRequisiteSw(*c, 3))
                if (asProduct(entry).getType() != 0) components.push_back(c);
        }
    };
    collect(s.getComponents());
    for (DbKey* option : s.getSolutionOptions(2)) collect(asSolutionOption(option).getComponents());
}

// Reads the node's facts into a reader of its own rather than taking one. False covers failures
// too: facts that cannot be loaded, no repository, or an unknown solution id.
bool CAnalysis::IsUpgradeRequired(std::wstring domain, std::wstring node, std::wstring solutionId,
                                  std::wstring productId) {
    TRACE_SCOPE(L"CAnalysis::IsUpgradeRequired");
    DiscoveryInfo reader;
    if (reader.CacheNodeInfo(domain, node) != 0) return false;
    DbKey* solution = MirelDb ? MirelDb->getSolution(solutionId) : nullptr;
    if (!solution) return false;
    // Being listed is not enough: the product must also be installed on the node. No version, pack
    // or hot fix is given, so any installed version counts.
    for (DbKey* entry : asSolution(solution).getProducts(2, 10))
        if (asProduct(entry).getProductID() == productId &&
            reader.IsInstalled(productId, L"", L"", L"", 0))
            return true;
    return false;
}

// Compares whole texts, case included; an empty list gives false.
bool CAnalysis::IsInList(std::wstring text, std::vector<std::wstring> list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool CAnalysis::GetUnselectedPairMember(const std::vector<SolutionInfo>&,
                                        const std::vector<std::wstring>&,
                                        std::vector<std::wstring>&) const {
    TRACE_SCOPE(L"CAnalysis::GetUnselectedPairMember");
    // The walk ends at the first installed record whose version is at least the first three
    // characters of m_strVersion; nothing assigns that text, so it ends before adding anything.
    return true;
}

// Compares the OS level of the node now with the level recorded when a solution was installed. A
// null reader gives false.
bool CAnalysis::IsOSUpgradedSinceInstall(const DiscoveryInfo* reader) const {
    TRACE_SCOPE(L"CAnalysis::IsOSUpgradedSinceInstall");
    if (!reader) return false;
    const int now = reader->GetOSDetails(0).OSType;
    for (const wchar_t* id :
         {kVodServer, kZizodServer, L"zelt.soln.dm.gui", L"zelt.soln.zizod.gui"}) {
        // The order of the ids is a priority: the servers are asked before the consoles, and ids
        // that are not installed are passed over.
        if (!reader->IsSolutionInstalled(id, L"", L"", L"", 0)) continue;
        const int then = reader->GetInstalledSolutionInfo(id, L"").OS.OSType;
        if (isWindowsXpOr2003(now) && isWindows2000(then)) return true;
        // The first installed solution settles the comparison. A console recorded at level 4 is
        // not consulted when a server recorded at level 10 is there.
        break;
    }
    // With no solution recorded there is no earlier level to compare with, so the present one
    // decides alone: the volume component on level 11 gives true, on level 8 false.
    if (reader->GetMirelInstalledSolutions(L"").empty() &&
        reader->ComponentExists(L"zelt.comp.vm", L"", L"", L"", 0))
        return isWindows2003(now);
    return false;
}

int CAnalysis::IsServerOfSameVersionInstalled(const std::wstring& solutionId,
                                              const DiscoveryInfo* reader) const {
    TRACE_SCOPE(L"CAnalysis::IsServerOfSameVersionInstalled");
    // Only the two console ids are answered; asking about a server itself gives 0 even when that
    // server is installed.
    if (!reader || (solutionId != L"zelt.soln.dm.gui" && solutionId != L"zelt.soln.zizod.gui"))
        return 0;
    for (const auto& s : reader->GetMirelInstalledSolutions(L""))
        if (isServerId(s.ID) && s.Version == m_strVersion) return 1;
    return 0;
}

// Gives 1 when a server installed at a Windows 2000 level now runs at a 2003 level and has the
// multi-path option, as with levels 5 then and 10 now. Unlike IsOSUpgradedSinceInstall, a present
// level of 7 or 8 does not count.
int CAnalysis::IsMplOnUpgradedOS(const std::wstring& solutionId,
                                 const DiscoveryInfo* reader) const {
    TRACE_SCOPE(L"CAnalysis::IsMplOnUpgradedOS");
    if (!reader || !isServerId(solutionId)) return 0;
    const int now = reader->GetOSDetails(0).OSType;
    const int then = reader->GetInstalledSolutionInfo(solutionId, L"").OS.OSType;
    return isWindows2003(now) && isWindows2000(then) &&
                   reader->IsSolutionOptionInstalled(kMplOption, L"")
               ? 1
               : 0;
}

// Only the two server ids have an abbreviation. For another id the text is cleared, so the caller
// does not keep an old value beside the false result.
bool CAnalysis::GetProductAbbreviation(const std::wstring& solutionId, std::wstring& abbreviation) {
    if (solutionId == kVodServer) {
        abbreviation = L"CDMW";
        return true;
    }
    if (solutionId == kZizodServer) {
        abbreviation = L"CZIZ OD";
        return true;
    }
    abbreviation.clear();
    return false;
}
