// Tests that read the media description file itself rather than the repository: one solution's
// disk space and the operating systems its platform entries admit.
#include <algorithm>
#include <array>
#include <exception>

#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

// No folder is named here; loadMedia passes this bare name to the key converter.
constexpr const wchar_t* kMediaFile = L"productInformation.xml";
// 1048576 bytes. Space needs are summed in megabytes while free space arrives in bytes, so
// IsDiskSpaceSufficent divides by this before comparing.
constexpr std::uint64_t kBytesPerMb = 0x100000;

// The media description as the program's folder holds it, or null (logged).
DbKeyPtr loadMedia() {
    // Nothing is kept between calls, so each check reads the file again. Callers hold the returned
    // pointer in a local while they use the raw key pointers taken out of the tree.
    DbKeyPtr tree(KeyConverter().loadDbKeyFromXMLFile(kMediaFile, L""));
    if (!tree) MIREL_LOG(kDbgInfo, L"prodInfoXMLKey is null after conversion from xml to key");
    return tree;
}

// The media description's Solutions key, or null (logged).
const DbKey* solutionsOf(const DbKeyPtr& media) {
    // A null media gives null without a second message, because loadMedia has already logged it.
    // The result points into the tree that media holds.
    const DbKey* solutions = media ? media->getKey(L"Solutions") : nullptr;
    if (media && !solutions) MIREL_LOG(kDbgInfo, L"Solutions key is not present in prodInfoXmlKey");
    return solutions;
}

// A nonzero return code from getIntProperty means the value could not be read; the fallback is
// then returned, whatever v holds by that time.
int intOr(const DbKey& key, const wchar_t* name, int missing) {
    int v = missing;
    return key.getIntProperty(name, v) == 0 ? v : missing;
}

// One platform entry of the media description: major, minor, lowest level (name-index scale)
// and lowest service pack; -1 admits anything.
struct PlatformRecord {
    // For level and servicePack, -1 is a floor that the <= comparisons in admits let through.
    // Major and minor are compared for equality instead, so an entry lacking either one matches no
    // node with real version numbers.
    int major = -1, minor = -1, level = -1, servicePack = -1;
};

PlatformRecord platformOf(const DbKey& entry) {
    PlatformRecord r;
    r.major = intOr(entry, L"MajorNumber", -1);
    r.minor = intOr(entry, L"MinorNumber", -1);
    // The presence of All picks the form of the entry: OSLevel and ServicePack are then not read,
    // and servicePack stays -1.
    if (entry.hasProperty(L"All")) {
        if (intOr(entry, L"All", 0) > 0) {
            // For 5.2 the level becomes 3, which admits takes as the whole family. For 6.0 the
            // index is 0, so the level stays -1 and passes the edition comparison instead.
            const int family = CAnalysis::GetOSFamilyIndex(r.major, r.minor);
            if (family != 0) r.level = family;
        }
        return r;
    }
    r.level = intOr(entry, L"OSLevel", -1);
    r.servicePack = intOr(entry, L"ServicePack", -1);
    return r;
}

// The node's version must equal the entry's exactly; edition and service pack are minimums, so a
// higher one on the node still passes.
bool admits(const PlatformRecord& r, int major, int minor, int osLevel, int servicePack) {
    if (r.major != major || r.minor != minor) return false;
    // 1 to 3 are the values GetOSFamilyIndex can give. They stand for a whole family, so edition
    // and service pack are skipped; which of the three it is does not matter, as the version has
    // already matched.
    if (r.level >= 1 && r.level <= 3) return true;
    // The entry's level is on the name-index scale, so the node's osLevel must be converted before
    // comparing. Level 9 has index 10 and meets an entry of 10; an unknown level has index -1 and
    // meets just entries whose level is -1.
    return r.servicePack <= servicePack && r.level <= CAnalysis::GetCheckMessageIndex(osLevel);
}

// Whether a platform entry of the solution admits the node; nullopt-like -1 when the solution or
// its platform list is missing (logged).
int solutionAdmits(const DbKey& solutions, const std::wstring& id, int major, int minor,
                   int osLevel, int servicePack) {
    // An empty id is not looked up; it takes the same path as an unlisted solution.
    const DbKey* solution = id.empty() ? nullptr : solutions.getKey(id);
    if (!solution) {
        MIREL_LOG(kDbgInfo, L"CAnalysis: Solution %s not listed in productInformation.xml\n", id);
        return -1;
    }
    const DbKey* platforms = solution->getKey(L"SupportedPlatforms");
    if (!platforms) {
        MIREL_LOG(kDbgInfo, L"CAnalysis: platformKey is not present for solution %s", id);
        return -1;
    }
    bool any = false;
    // One matching entry is enough. A solution listing 5.0 and 5.2 admits a 5.2 node although the
    // first entry refuses it; an empty list gives 0.
    for (const DbKey* entry : platforms->children())
        any = admits(platformOf(*entry), major, minor, osLevel, servicePack) || any;
    return any ? 1 : 0;
}

}  // namespace

bool CAnalysis::IsLangPackSolution(std::wstring solutionId) {
    static constexpr std::array<const wchar_t*, 6> kLangPacks = {
        L"zelt.soln.vod.server.lp", L"zelt.soln.dm.gui.lp",      L"zelt.soln.zizod.server.lp",
        L"zelt.soln.dmha.gui.lp",   L"zelt.soln.rulo.server.lp", L"zelt.soln.rulo.gui.lp"};
    // The true argument makes the comparison ignore case, so an id in capitals is recognised too.
    return std::any_of(kLangPacks.begin(), kLangPacks.end(),
                       [&](const wchar_t* id) { return compareStrings(solutionId, id, true); });
}

// Returns 1 when the destination has room, 2 when it has not and 6 when the need cannot be worked
// out. The two needs, in megabytes, are written just before the final comparison, so on 6 the
// caller's values stay. The unnamed arguments play no part: the system need is reported but not
// tested.
int CAnalysis::IsDiskSpaceSufficent(const std::wstring& solutionId, int,
                                    std::uint64_t destinationFree, std::uint64_t,
                                    std::int64_t& destinationNeed, std::int64_t& systemNeed) {
    TRACE_SCOPE(L"CAnalysis::IsDiskSpaceSufficent");
    constexpr int kUndetermined = 6;
    const bool langPack = IsLangPackSolution(solutionId);
    int cache = 0;
    // The cache figure comes from the repository, not from the media file, and without it the file
    // is not even opened.
    if (!MirelDb || MirelDb->getIntProperty(langPack ? L"MirelLangPackCacheSpaceRequired"
                                                     : L"MirelBaseCacheSpaceRequired",
                                            cache) != 0) {
        MIREL_LOG(kDbgInfo, langPack
                                ? L"Failed to get the Mirel lang pack Cache disk space requirment"
                                : L"Failed to get the Mirel Base Cache disk space requirment");
        return kUndetermined;
    }
    MIREL_LOG(kDbgInfo,
              langPack ? L"Adding %d as Mirel lang pack Cache to the total disk space requirement"
                       : L"Adding %d as Mirel Base Cache to the total disk space requirement",
              cache);

    const DbKeyPtr media = loadMedia();
    if (!media) return kUndetermined;
    const DbKey* solutions = media->getKey(L"Solutions");
    const DbKey* components = media->getKey(L"Components");
    const DbKey* solution = solutions ? solutions->getKey(solutionId) : nullptr;
    const DbKey* list = solution ? solution->getKey(L"Components") : nullptr;
    // The lookups above pass null along, so one test covers all four keys and the message names
    // the first that is missing, in the order of the chain.
    if (!solutions || !components || !solution || !list) {
        MIREL_LOG(kDbgInfo, !solutions    ? L"Solutions key is not present in prodInfoXmlKey"
                            : !components ? L"Components key is not present in prodInfoXmlKey"
                            : !solution
                                ? L"Solution key under solution is not present in prodInfoXmlKey"
                                : L"Components key under solution is not present in "
                                  L"prodInfoXmlKey");
        return kUndetermined;
    }
    std::int64_t sum = 0;
    // The property values are the component ids; the property names are not used.
    for (const auto& [name, storedId] : list->properties()) {
        const std::wstring id = storedId.str();
        const DbKey* component = components->getKey(id);
        if (!component) {
            // Stopping here keeps a sum that leaves out a component from being reported as the
            // need.
            MIREL_LOG(kDbgInfo,
                      L"A Components %s key under solution is not present in prodInfoXmlKey", id);
            return kUndetermined;
        }
        // A component without a figure adds nothing (not the figure of the one before it).
        sum += intOr(*component, L"DiskSpaceRequired", 0);
    }
    destinationNeed = cache + sum;
    // The system need is the full cache plus a third of the components, with the remainder
    // dropped: cache 5 and components 10 give 5 + 3 = 8.
    systemNeed = cache + std::int64_t(std::uint64_t(sum) / 3);
    // Free space is rounded down to whole megabytes. With a need of 120, one byte less than 120 MB
    // counts as 119 and gives 2.
    return std::uint64_t(destinationNeed) <= destinationFree / kBytesPerMb ? 1 : 2;
}

// 5.0, 5.1 and 5.2 give 1, 2 and 3; other versions give 0. The range has to agree with the family
// test in admits.
int CAnalysis::GetOSFamilyIndex(int major, int minor) {
    if (major != 5) return 0;
    return minor >= 0 && minor <= 2 ? minor + 1 : 0;
}

int CAnalysis::IsOSCompatible(const std::wstring& solutionId, int major, int minor, int osLevel,
                              int servicePack) {
    TRACE_SCOPE(L"CAnalysis::IsOSCompatible");
    const DbKeyPtr media = loadMedia();
    const DbKey* solutions = solutionsOf(media);
    if (!solutions) return 0;
    try {
        // Comparing with 1 turns both a refusal (0) and a missing solution or platform list (-1)
        // into 0.
        return solutionAdmits(*solutions, solutionId, major, minor, osLevel, servicePack) == 1;
    } catch (const std::exception&) {
        MIREL_LOG(kDbgError, L"CAnalysis::IsOSCompatible: catch an exception error \n");
        return 0;
    }
}

int CAnalysis::IsOSCompatible(int major, int minor, int osLevel, int servicePack) {
    TRACE_SCOPE(L"CAnalysis::IsOSCompatible");
    const DbKeyPtr media = loadMedia();
    const DbKey* solutions = solutionsOf(media);
    if (!solutions) return 0;
    if (!MirelDb) return 0;
    try {
        // The node is the one held by this object, so SetNode has to come first. A node with no
        // chosen solutions skips the loop and counts as compatible.
        for (DbKey* s : MirelDb->getHostSolutions(m_strNodeName)) {
            // A chosen id the repository does not know is a solution missing from the file too.
            const std::wstring id = s ? asSolution(s).getSolutionID() : std::wstring();
            // The first solution that is refused or missing settles the answer, and the rest are
            // not looked at.
            if (solutionAdmits(*solutions, id, major, minor, osLevel, servicePack) != 1) return 0;
        }
        return 1;
    } catch (const std::exception&) {
        MIREL_LOG(kDbgError, L"CAnalysis::IsOSCompatible: catch an exception error \n");
        return 0;
    }
}
