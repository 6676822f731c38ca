// Install and cache folders of a solution on a node.
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"

namespace {

constexpr const wchar_t* kSharedFolder = L"Calvory Shared\\Mirel\\";

std::wstring typeFolder(int type) {
    std::wstring folder;
    getSolutionTypeFolder(folder, type);
    return folder;
}

// Whether the run installs the media's release (a fresh install or an upgrade): the release's
// cache is made by this run, not found in the node's record.
bool installsRelease(int mode) { return mode == 1 || mode == 3; }

// The cache a record of the release names; empty for one a kill cut short, which names none the
// node has the solution in.
std::wstring recordedCache(const DbKey* record) {
    return record && !records::isCutShortRecord(*record) ? keyacc::readText(*record, L"CachePath")
                                                         : std::wstring();
}

// The folder with one trailing "\" (an empty one stays empty).
std::wstring withOneBackslash(std::wstring folder) {
    if (folder.empty()) return folder;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder + L'\\';
}

}  // namespace

DbKey* MirelRepository::getMirelKey(const std::wstring& domain, const std::wstring& host) const {
    TRACE_SCOPE(L"MirelRepository::getMirelKey");
    auto lock = lockDiscoveryTree();
    DbKey* node = childKey(childKey(getKey(dlayout::kDiscovery), domain), host);
    DbKey* mirel = node ? node->getKey(dlayout::kMirelPath) : nullptr;
    if (!mirel)
        MIREL_LOG(kDbgInfo, L"mirelKey is found to be empty in %s.",
                  std::wstring(dlayout::kDiscovery) + L"\\" + domain + L"\\" + host + L"\\" +
                      dlayout::kMirelPath);
    return mirel;
}

std::wstring MirelRepository::getCacheSubFolder(int solutionType) const {
    return kSharedFolder + getGuid() + L"\\" + typeFolder(solutionType);
}

std::wstring MirelRepository::getVersionCacheSubFolder(int solutionType) const {
    return getCacheSubFolder(solutionType) + L"{" + getVersion() + L"}\\";
}

std::wstring MirelRepository::getInstallPath(const std::wstring& domain, const std::wstring& host,
                                             const std::wstring& solutionId) const {
    TRACE_SCOPE(L"MirelRepository::getInstallPath");
    UserInputView ui = getUserInput();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"UserInput is not initialised. Something seriously wrong");
        return {};
    }
    std::wstring folder;
    bool asInstall = ui.getInstallMode() == 1;
    if (ui.getInstallMode() == 3) {
        // An upgrade over an earlier release installs the release as an install does, in the
        // run's folder, where its cache goes; over this release's record it keeps its folder.
        DbKey* solution = getSolution(solutionId);
        auto lock = lockDiscoveryTree();
        DbKey* mirel = discoveredMirelKey(domain, host);
        asInstall = !mirel ||
                    !records::findRecord(mirel, getGuid(),
                                         solution ? asSolution(solution).getType() : 0, solutionId);
    }
    if (asInstall) {
        DbKey* solution = getSolution(solutionId);
        if (!solution) {
            MIREL_LOG(kDbgInfo, L"Solution is not initialized. Something seriously wrong");
            return {};
        }
        auto s = asSolution(solution);
        if (s.isInstallPathSelectable()) {
            folder = ui.getInstallPath(host);
        } else {
            DiscoveryInfo info;
            // An undiscovered node finds no parent here; its failed discovery refuses it elsewhere.
            (void)info.CacheNodeInfo(domain, host);
            // The last installed parent decides.
            for (const auto& parent : s.getParentProductIDs())
                if (info.IsInstalled(parent, L"", L"", L"", 0))
                    folder = info.GetInstalledSolutionInfo(parent, L"").InstallLocation;
        }
    } else {
        // This release's record names the folder: the earlier release's record may stand beside
        // it (an upgrade cut short), with a folder of its own that the cache is not in.
        {
            DbKey* solution = getSolution(solutionId);
            auto lock = lockDiscoveryTree();
            DbKey* mirel = discoveredMirelKey(domain, host);
            if (const DbKey* recorded =
                    mirel ? records::findRecord(mirel, getGuid(),
                                                solution ? asSolution(solution).getType() : 0,
                                                solutionId)
                          : nullptr)
                folder = keyacc::readText(*recorded, L"InstallLocation");
        }
        if (folder.empty()) {
            DiscoveryInfo info;
            // An undiscovered node finds no record here; its failed discovery refuses it elsewhere.
            (void)info.CacheNodeInfo(domain, host);
            if (info.IsSolutionInstalled(solutionId, L"", L"", L"", 0))
                folder = info.GetInstalledSolutionInfo(solutionId, L"").InstallLocation;
        }
    }
    if (!folder.empty()) {
        MIREL_LOG(kDbgInfo, L"For domain %s and host %s, returning %s string for getInstallPath()",
                  domain, host, folder);
        return folder;
    }
    MIREL_LOG(kDbgInfo, L"For domain %s and host %s, returning null string for getInstallPath()",
              domain, host);
    MIREL_LOG(kDbgInfo, L"Default with getHostInstallPath()");
    return ui.getInstallPath(host);
}

std::wstring MirelRepository::getCachePath(const std::wstring& domain, const std::wstring& host,
                                           const std::wstring& solutionId) const {
    TRACE_SCOPE(L"MirelRepository::getCachePath");
    DbKey* solution = getSolution(solutionId);
    UserInputView ui = getUserInput();
    if (!ui) {
        MIREL_LOG(kDbgInfo, L"UserInput is not initialised. Something seriously wrong");
        return {};
    }
    auto lock = lockDiscoveryTree();
    DbKey* mirel = discoveredMirelKey(domain, host);  // found as the discovery reader finds it
    const DbKey* recorded =
        mirel ? records::findRecord(mirel, getGuid(), solution ? asSolution(solution).getType() : 0,
                                    solutionId)
              : nullptr;
    // An uninstall of a solution without its record (a failed install left packages of it), or
    // with a record that lost its values, uses the cache folder an install into the run's folder
    // makes.
    if (installsRelease(ui.getInstallMode()) ||
        (ui.getInstallMode() == 5 && (!recorded || records::isEmptiedRecord(*recorded)))) {
        // A node that has this release of the solution keeps the cache its record names: a run
        // that made the release's own folder beside it left a second cache behind.
        if (std::wstring cachePath = recordedCache(recorded); !cachePath.empty()) return cachePath;
        // Without the solution the type folder is unknown, and without the host's folder the
        // result would name a folder at the root of whatever drive is current.
        if (!solution) {
            MIREL_LOG(kDbgInfo, L"Solution %s is not initialized, so returning null string",
                      solutionId);
            return {};
        }
        std::wstring folder = records::cacheFolder(ui.getInstallPath(host), getGuid(),
                                                   asSolution(solution).getType(), getVersion());
        if (folder.empty())
            MIREL_LOG(kDbgInfo,
                      L"For domain %s and host %s, no install path, returning null string", domain,
                      host);
        return folder;
    }
    if (!mirel) {
        MIREL_LOG(kDbgInfo, L"mirelKey is null for domain %s and host %s, so returning null string",
                  domain, host);
        return {};
    }
    const DbKey* solutionKey = recorded;
    if (!solutionKey) {
        MIREL_LOG(kDbgInfo, L"solnKey is null for domain %s and host %s", domain, host);
        return {};
    }
    std::wstring cachePath = keyacc::readText(*solutionKey, L"CachePath");
    if (!cachePath.empty())
        MIREL_LOG(kDbgInfo, L"For domain %s and host %s, returning %s string", domain, host,
                  cachePath);
    else
        MIREL_LOG(kDbgInfo, L"For domain %s and host %s, returning null string", domain, host);
    return cachePath;
}

std::wstring MirelRepository::getRecordedInstallFolder(const std::wstring& domain,
                                                       const std::wstring& host,
                                                       const std::wstring& solutionId) const {
    auto lock = lockDiscoveryTree();
    return records::installFolderOfCache(
        recordedCache(installedRecord(discoveredMirelKey(domain, host), solutionId)));
}

std::wstring MirelRepository::getLeftInstallFolder(const std::wstring& domain,
                                                   const std::wstring& host,
                                                   const std::wstring& solutionId) const {
    DbKey* solution = getSolution(solutionId);
    if (!solution) return {};
    DiscoveryInfo node;
    if (node.CacheNodeInfo(domain, host) != 0) return {};
    auto lock = lockDiscoveryTree();
    const DbKey* mirel = discoveredMirelKey(domain, host);
    // A record whose values are gone, or whose write a kill cut short, stands for leftovers too.
    auto recordedWhole = [&](const std::wstring& id) {
        const DbKey* record = installedRecord(mirel, id);
        return record && !records::isEmptiedRecord(*record) && !records::isCutShortRecord(*record);
    };
    if (recordedWhole(solutionId)) return {};
    const auto s = asSolution(solution);
    // A package that a solution the node records whole also links may have come with that
    // solution's cache: the plain volume manager's install over HA's leftovers ran the volume
    // manager's package from its own folder, and HA's install then took that folder for HA's.
    std::vector<DbKey*> others;
    for (DbKey* other : getSolutions(3))
        if (other && !plat::iequals(asSolution(other).getSolutionID(), solutionId) &&
            recordedWhole(asSolution(other).getSolutionID()))
            others.push_back(other);
    auto linkedToOther = [&](const std::wstring& component, const std::wstring& code) {
        for (DbKey* other : others)
            if (node.IsComponentLinkedTo(component, asSolution(other).getSolutionID(),
                                         asSolution(other).getType(), code))
                return true;
        return false;
    };
    auto packagesOf = [&](DbKey* sol) {
        std::vector<DbKey*> out = asSolution(sol).getComponents();
        for (DbKey* o : asSolution(sol).getSolutionOptions(3))
            if (o)
                for (DbKey* c : asSolutionOption(o).getComponents()) out.push_back(c);
        return out;
    };
    auto codeOf = [&](DbKey* c) {
        DbKey* own = c ? getComponent(c->getName()) : nullptr;
        return own ? asComponent(own).getGuid() : std::wstring();
    };
    // Product codes another solution of the media has too: such a package's entry may name that
    // solution's cache even once its record is gone (its run over these leftovers, then its
    // uninstall), while the solution's products stay where its own packages came from.
    std::vector<std::wstring> sharedCodes;
    for (DbKey* other : getSolutions(3))
        if (other && !plat::iequals(asSolution(other).getSolutionID(), solutionId))
            for (DbKey* c : packagesOf(other))
                if (std::wstring code = codeOf(c); !code.empty()) sharedCodes.push_back(code);
    auto shared = [&](const std::wstring& code) {
        for (const std::wstring& known : sharedCodes)
            if (plat::iequals(known, code)) return true;
        return false;
    };
    const std::vector<DbKey*> components = packagesOf(solution);
    // The packages leftWithoutRecord counts: its own (a shared one may have come with another
    // solution's cache) whose record links the solution, the package on the node, and no
    // solution recorded whole; those of this solution alone first.
    for (const bool sharedPass : {false, true})
        for (DbKey* c : components) {
            DbKey* own = c ? getComponent(c->getName()) : nullptr;
            if (!own || asComponent(own).getComponentType() == 1) continue;
            const std::wstring code = asComponent(own).getGuid();
            if (code.empty() || shared(code) != sharedPass ||
                !node.IsComponentLinkedTo(own->getName(), solutionId, s.getType(), code) ||
                linkedToOther(own->getName(), code))
                continue;
            const DbKey* entry = node.GetDiscoveryKey(code);
            if (std::wstring folder = entry ? records::installFolderOfCache(
                                                  keyacc::readText(*entry, L"InstallSource"))
                                            : std::wstring();
                !folder.empty())
                return folder;
        }
    return {};
}

MirelRepository::InstallFolderChoice MirelRepository::chooseInstallFolder(
    const std::wstring& domain, const std::wstring& host, const std::wstring& asked) const {
    InstallFolderChoice choice;
    choice.folder = withOneBackslash(asked);
    // A record of the release comes first; only then what an unfinished run left.
    for (const bool left : {false, true})
        for (DbKey* solution : getSolutions(2)) {
            const std::wstring id = asSolution(solution).getSolutionID();
            std::wstring kept = withOneBackslash(left ? getLeftInstallFolder(domain, host, id)
                                                      : getRecordedInstallFolder(domain, host, id));
            if (kept.empty()) continue;
            choice.askedIgnored = !choice.folder.empty() && !plat::iequals(choice.folder, kept);
            choice.folder = std::move(kept);
            choice.left = left;
            MIREL_LOG(kDbgInfo, L"%s has %s %s in %s: the folder is kept (asked: %s).", host,
                      left ? L"what an unfinished run left of the solution" : L"the solution", id,
                      choice.folder, asked);
            return choice;
        }
    return choice;
}

std::wstring MirelRepository::getCacheInstallFolder(const std::wstring& domain,
                                                    const std::wstring& host,
                                                    const std::wstring& solutionId) const {
    UserInputView ui = getUserInput();
    std::wstring folder = ui ? ui.getInstallPath(host) : std::wstring();
    if (ui && !installsRelease(ui.getInstallMode()) && !solutionId.empty())
        if (std::wstring recorded =
                records::installFolderOfCache(getCachePath(domain, host, solutionId));
            !recorded.empty())
            folder = std::move(recorded);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}
