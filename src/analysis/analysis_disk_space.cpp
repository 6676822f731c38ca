// Whether the node's drives can hold the selected solutions: the packages on the destination
// drive, a share of them for caching on the system drive.
#include "analysis/analysis.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

// Free space is recorded in bytes; the figures of the media description are megabytes.
std::int64_t megabytes(std::uint64_t bytes) { return std::int64_t(bytes / 0x100000); }

// Adds up megabytes over the whole repository, since no node is passed; components that are not
// selected do not count. MirelDb is dereferenced unchecked, so a caller must already know it is
// set.
std::int64_t selectedComponentsMb() {
    std::int64_t sum = 0;
    for (DbKey* c : MirelDb->getComponents(2)) sum += asComponent(c).getDiskSpaceRequired();
    return sum;
}

}  // namespace

// Gives 1 when the space suffices, 2 to 5 for which drive is short and 7 when the destination is
// not among the node's drives. On 7 both needs stay as the caller passed them. With caches of 40
// and 50 MB and 10 MB of components, totalNeed is 100 and systemNeed 3.
int CAnalysis::DiskSpaceEnoughForSelectedSoultions(
    const DiscoveryInfo* reader, std::wstring node, std::wstring& systemDrive,
    std::wstring& destinationDrive, std::uint64_t& systemFree, std::uint64_t& destinationFree,
    std::int64_t& systemNeed, std::int64_t& totalNeed) {
    TRACE_SCOPE(L"CAnalysis::DiskSpaceEnoughForSelectedSoultions");
    constexpr int kEnough = 1, kSameDriveShort = 2, kSystemShort = 3, kDestinationShort = 4,
                  kBothShort = 5, kNoDestination = 7;
    // Without a reader there are no drives to match, so the call ends in kNoDestination.
    const std::wstring system = reader ? reader->GetSystemDrive() : std::wstring();
    const std::vector<DriveDetails> drives =
        reader ? reader->GetDriveDetails() : std::vector<DriveDetails>();
    const UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    // The first two characters stand for the drive: "D:\App" gives "D:", while a share path gives
    // two backslashes, which match no drive.
    const std::wstring destination = ui ? ui.getInstallPath(node).substr(0, 2) : std::wstring();
    const bool sameDrive = compareStrings(system, destination, true);
    systemDrive = system;
    destinationDrive = destination;

    bool found = false;
    for (const DriveDetails& d : drives) {
        // A drive that is not listed leaves the caller's figure in place, so both free figures
        // need a value before the call.
        if (compareStrings(d.Drive, system, true)) systemFree = d.DiskSpaceAvail;
        if (compareStrings(d.Drive, destination, true)) {
            destinationFree = d.DiskSpaceAvail;
            found = true;
        }
    }
    MIREL_LOG(kDbgInfo, L"The system drive [%s:] has disk space %d\n", system,
              std::int64_t(systemFree));
    MIREL_LOG(kDbgInfo, L"The detination drive [%s:] has disk space %d\n", destination,
              std::int64_t(destinationFree));
    // An empty install folder names no drive, so it cannot be found either.
    if (!found || destination.empty()) {
        MIREL_LOG(kDbgInfo, L"The selected installing driv does not exist");
        return kNoDestination;
    }

    // MirelDb is set here: without it the destination would be empty and the check above would
    // have returned.
    std::int64_t cache = MirelDb->getMirelCacheSpaceRequired();
    for (DbKey* s : MirelDb->getHostSolutions(node))
        if (s) cache += asSolution(s).getCacheSpaceRequired();
    const std::int64_t components = selectedComponentsMb();
    totalNeed = cache + components;
    // Whole division, so 10 MB gives 3; the cache figures are not part of this share.
    systemNeed = components / 3;

    // On a shared drive only totalNeed is compared; the system share is not added to it.
    if (sameDrive) return totalNeed <= megabytes(destinationFree) ? kEnough : kSameDriveShort;
    // Free bytes round down to whole megabytes: one byte under 4 MB counts as 3, which still meets
    // a need of 3.
    const bool systemOk = megabytes(systemFree) >= systemNeed;
    const bool destinationOk = megabytes(destinationFree) >= totalNeed;
    if (systemOk && destinationOk) return kEnough;
    if (destinationOk) return kSystemShort;
    return systemOk ? kDestinationShort : kBothShort;
}

// Takes the cache figure from the kind of the node's first solution alone, and the node from
// SetNode. Unlike the fuller check, the cache counts in systemNeed too: 90 MB of cache and 10 of
// components give 100 and 93.
int CAnalysis::IsDiskSpaceSufficent(int, std::uint64_t destinationFree, std::uint64_t,
                                    std::int64_t& totalNeed, std::int64_t& systemNeed) {
    TRACE_SCOPE(L"CAnalysis::IsDiskSpaceSufficent");
    std::int64_t cache = 0;
    if (MirelDb) {
        const std::vector<DbKey*> solutions = MirelDb->getHostSolutions(m_strNodeName);
        if (!solutions.empty() && solutions.front()) {
            const bool langPack = IsLangPackSolution(solutions.front()->getName());
            int value = 0;
            if (MirelDb->getIntProperty(
                    langPack ? L"MirelLangPackCacheSpaceRequired" : L"MirelBaseCacheSpaceRequired",
                    value) == 0) {
                cache = value;
                MIREL_LOG(kDbgInfo,
                          langPack ? L"Adding %d as Mirel lang pack Cache to the total disk space "
                                     L"requirement"
                                   : L"Adding %d as Mirel Base Cache to the total disk space "
                                     L"requirement",
                          value);
            } else {
                // A missing figure is only logged; cache stays 0 and the components alone decide.
                MIREL_LOG(kDbgError,
                          langPack
                              ? L"Failed to get the Mirel lang pack Cache disk space requirment"
                              : L"Failed to get the Mirel Base Cache disk space requirment");
            }
        }
    }
    const std::int64_t components = MirelDb ? selectedComponentsMb() : 0;
    totalNeed = cache + components;
    systemNeed = cache + components / 3;
    // Only the destination is compared; systemNeed is handed back for the caller to judge.
    return totalNeed <= megabytes(destinationFree) ? 1 : 2;
}
