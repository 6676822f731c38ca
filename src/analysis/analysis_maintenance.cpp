// Whether a node's installed solutions can be repaired, changed by adding and removing options, or
// removed.
#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

// Ids of message texts. An id passed to RecordError need not be that of the text shown: the
// uninstall records kMsgNotInstalled with the text of kMsgUninstallMissing.
enum : std::uint32_t {
    kMsgUninstallMissing = 0x40090024,
    kMsgNotInstalled = 0x40090029,
    kMsgCannotUninstall = 0x40090031,
    kMsgConfigError = 0x4009004D,
    kMsgClusterNode = 0x4009004E,
    kMsgLeftByFailedInstall = 0x400900A1,
};

// The kind of run, passed on to the checks to choose what applies. An add/remove run does not use
// kAddRemove for its options: each is checked as kAdd or kUninstall.
enum : int { kAdd = 1, kAddRemove = 2, kRepair = 4, kUninstall = 5 };
// A result of IsSolutionInstalled. It shares the number 4 with kRepair but has nothing to do with
// it.
constexpr int kSolutionInstalled = 4;

std::wstring text(std::uint32_t id) { return FormatMessageLine(id); }

// Without a repository the list is empty, so the loops over it do nothing. Entries may be null,
// and callers test for that.
std::vector<DbKey*> hostSolutions(const std::wstring& node) {
    return MirelDb ? MirelDb->getHostSolutions(node) : std::vector<DbKey*>();
}

// The reason a repair or change of a solution the node does not have is refused: when a failed
// install left packages of it, what completes or removes them.
std::wstring notInstalledText(DbKey* solution, const DiscoveryInfo& reader) {
    // The base sentence always comes first; the hint, if any, follows on an indented line of its
    // own and names the solution by its title.
    std::wstring out = text(kMsgNotInstalled);
    if (leftWithoutRecord(solution, reader))
        out += L"\r\n\t" +
               FormatMessageLine(kMsgLeftByFailedInstall, asSolution(solution).getDisplayTitle());
    return out;
}

}  // namespace

// Each selected solution is judged by itself: its findings are gathered in errors and warnings,
// EndSolution closes it, and MaintenanceVerdict turns the counts into the result. One failing
// solution does not stop the others from being checked.
int CAnalysis::CanBeRepaired(std::wstring domain, std::wstring node) {
    TRACE_SCOPE(L"CAnalysis::CanBeRepaired");
    DiscoveryInfo reader;
    if (!AttachNode(reader, domain, node, L"CAnalysis::CanBeRepaired: Discovery failed\n"))
        return kAnalysisRejected;
    const std::vector<DbKey*> solutions = hostSolutions(node);
    MIREL_LOG(kDbgInfo, L"CAnalysis: There are %d solutions selected", int(solutions.size()));

    int failed = 0, warned = 0;
    // The index is also the solution's number in the records, so a skipped null entry leaves a gap
    // instead of shifting the later ones.
    for (std::size_t i = 0; i < solutions.size(); ++i) {
        DbKey* solution = solutions[i];
        if (!solution) continue;
        const auto s = asSolution(solution);
        const std::wstring title = s.getDisplayTitle();
        // New for each solution, so that findings of one are not counted against the next.
        std::vector<bool> errors, warnings;
        // Only what the node has can be repaired.
        if (IsSolutionInstalled(node, solution, &reader) != kSolutionInstalled) {
            RecordError(i, title, kMsgNotInstalled, notInstalledText(solution, reader), errors,
                        false);
            // A refused solution must be closed as well, or its error would not reach the counts.
            // The remaining checks are skipped, since they concern an installed product.
            EndSolution(i, nullptr, errors, warnings, failed, warned);
            continue;
        }
        CheckProductLists(solution, reader, kRepair, i, title, errors);
        DoSystemCheck(node, solution, s.getSystemChecks(), &reader, int(i), L"", errors, warnings,
                      kRepair, title);
        CheckNodeServices(node, i, title, errors);
        EndSolution(i, nullptr, errors, warnings, failed, warned);
    }
    return MaintenanceVerdict(kRepair, solutions.size(), failed, warned);
}

// Judges the whole change as one record at index 0, however many options are added or removed. The
// options' findings share one pair of vectors, closed by a single EndSolution.
int CAnalysis::CanBeAddRemoved(std::wstring domain, std::wstring node) {
    TRACE_SCOPE(L"CAnalysis::CanBeAddRemoved");
    if (MirelDb && !MirelDb->getValidation()) {
        MIREL_LOG(kDbgInfo,
                  L"CAnalysis::CanBeAddRemoved: isValidationRequired is false, don't check and "
                  L"return true\n");
        // Returns before the node is attached, so nothing is recorded for it. A missing repository
        // counts as validation being on.
        return kAnalysisAccepted;
    }
    DiscoveryInfo reader;
    if (!AttachNode(reader, domain, node, L"CAnalysis: Discovery failed\n"))
        return kAnalysisRejected;

    // The first selected solution stands for the node: its title heads the record, and the
    // options' checks run against it.
    const std::vector<DbKey*> solutions = hostSolutions(node);
    // With nothing selected, first is null and title empty, and the installed check below is
    // passed over.
    DbKey* first = solutions.empty() ? nullptr : solutions.front();
    const std::wstring title = first ? asSolution(first).getDisplayTitle() : std::wstring();

    std::vector<bool> errors, warnings;
    // Only a solution the node has can be changed.
    if (first && IsSolutionInstalled(node, first, &reader) != kSolutionInstalled) {
        RecordError(0, title, kMsgNotInstalled, notInstalledText(first, reader), errors, false);
        int failed = 0, warned = 0;
        EndSolution(0, nullptr, errors, warnings, failed, warned);
        return MaintenanceVerdict(kAddRemove, 1, failed, warned);
    }
    std::vector<std::wstring> added, removed;
    // False means the two lists could not be computed, for example without hosts. The option
    // checks are then skipped, but the services are still checked.
    if (GetAddRemoveCollection(added, removed)) {
        for (const std::wstring& id : added) {
            // An empty id closes the list. With A and B selected and only A installed, added is
            // {"B", ""}: B is checked and the loop ends.
            if (id.empty()) break;
            if (DbKey* key = MirelDb->getSolutionOption(id, L"")) {
                const auto option = asSolutionOption(key);
                // Takes only the option's checks for adding, while a removed option passes its
                // full list and leaves the choice to the kUninstall mode. The solution is first in
                // both cases, but the title is the option's, so a message names what failed.
                DoSystemCheck(node, first, option.getSystemChecksForMode(kAdd, L""), &reader, 0,
                              L"", errors, warnings, kAdd, option.getDisplayTitle());
            }
        }
        // Runs even when nothing is added. With A selected and A and C installed, removed is {"C",
        // ""}, and C is checked as an uninstall.
        for (const std::wstring& id : removed) {
            if (id.empty()) break;
            if (DbKey* key = MirelDb->getSolutionOption(id, L"")) {
                const auto option = asSolutionOption(key);
                DoSystemCheck(node, first, option.getSystemChecks(), &reader, 0, L"", errors,
                              warnings, kUninstall, option.getDisplayTitle());
            }
        }
    }
    // Done once for the node, after the options, and under the solution's title. It runs even if
    // no option changes.
    CheckNodeServices(node, 0, title, errors);
    int failed = 0, warned = 0;
    EndSolution(0, nullptr, errors, warnings, failed, warned);
    return MaintenanceVerdict(kAddRemove, 1, failed, warned);
}

// Has two ways through. With validation off it only asks whether there is anything to remove; with
// validation on, each solution passes the full checks. Packages left by a failed install count as
// something to remove in both.
int CAnalysis::CanBeUninstalled(std::wstring domain, std::wstring node) {
    TRACE_SCOPE(L"CAnalysis::CanBeUninstalled");
    MIREL_LOG(kDbgInfo, L"CAnalysis::CanBeUninstalled: Domain = %s, Node = %s\n", domain, node);
    // Without validation no check runs, but a solution of which nothing is on the node is still
    // refused: there is nothing to remove, and the run would fail in its copy for want of a cache
    // folder.
    const bool validation = !MirelDb || MirelDb->getValidation();
    DiscoveryInfo reader;
    // When the node's data cannot be read, absence cannot be shown, so the run is accepted. With
    // validation on, the same failure rejects it.
    if (!validation && reader.CacheNodeInfo(domain, node) != 0) return kAnalysisAccepted;
    if (validation && !AttachNode(reader, domain, node, L"CAnalysis: Discovery failed\n"))
        return kAnalysisRejected;
    const std::vector<DbKey*> solutions = hostSolutions(node);
    if (!validation) {
        MIREL_LOG(kDbgInfo,
                  L"CAnalysis::CanBeUnInstalled: isValidationRequired is false, only the solution "
                  L"is looked for\n");
        // One solution with something on the node is enough to accept the whole run. The search is
        // finished before any error is recorded, so with {T, S} and only S installed, no refusal
        // of T is left behind.
        for (std::size_t i = 0; i < solutions.size(); ++i) {
            DbKey* solution = solutions[i];
            if (!solution || IsSolutionInstalled(node, solution, &reader) == kSolutionInstalled ||
                leftWithoutRecord(solution, reader))
                return kAnalysisAccepted;
        }
        int failed = 0, warned = 0;
        // Reached only when the search found nothing. Each solution gets its own refusal, so the
        // verdict has a reason for every title.
        for (std::size_t i = 0; i < solutions.size(); ++i) {
            if (!solutions[i]) continue;
            std::vector<bool> errors, warnings;
            RecordError(i, asSolution(solutions[i]).getDisplayTitle(), kMsgNotInstalled,
                        text(kMsgUninstallMissing), errors, false);
            EndSolution(i, nullptr, errors, warnings, failed, warned);
        }
        return MaintenanceVerdict(kUninstall, solutions.size(), failed, warned);
    }
    MIREL_LOG(kDbgInfo, L"CAnalysis: There are %d solutions selected", int(solutions.size()));

    // Once one selected solution is found installed, the others are taken as installed too.
    bool foundInstalled = false;
    int failed = 0, warned = 0;
    for (std::size_t i = 0; i < solutions.size(); ++i) {
        DbKey* solution = solutions[i];
        if (!solution) continue;
        const auto s = asSolution(solution);
        const std::wstring title = s.getDisplayTitle();
        std::vector<bool> errors, warnings;
        // Order matters here. With {S, T} and only S installed, S sets the flag and T goes
        // straight to its checks. With {T, S}, T is refused, the flag stays false, and S is looked
        // up in its turn.
        if (!foundInstalled) {
            // An install that failed left packages without the solution's record: the uninstall
            // removes them.
            if (IsSolutionInstalled(node, solution, &reader) != kSolutionInstalled &&
                !leftWithoutRecord(solution, reader)) {
                RecordError(i, title, kMsgNotInstalled, text(kMsgUninstallMissing), errors, false);
                EndSolution(i, nullptr, errors, warnings, failed, warned);
                continue;
            }
            foundInstalled = true;
        }
        CheckProductLists(solution, reader, kUninstall, i, title, errors);
        // Only the uninstall has this step. It fills warnings, not errors, so what it finds does
        // not count as a failure.
        CheckWarningProducts(solution, reader, i, title, warnings);
        DoSystemCheck(node, solution, s.getSystemChecks(), &reader, int(i), L"", errors, warnings,
                      kUninstall, title);
        CheckNodeServices(node, i, title, errors);
        // Updates failed and warned for this solution. It has to come after all checks, since it
        // judges what they left in the two vectors.
        EndSolution(i, nullptr, errors, warnings, failed, warned);
    }
    return MaintenanceVerdict(kUninstall, solutions.size(), failed, warned);
}

// Has the same parameters as the checks above but leaves them unnamed, as it looks at neither
// domain nor node.
int CAnalysis::AcceptWithoutCheck(std::wstring, std::wstring) {
    TRACE_SCOPE(L"CAnalysis::AcceptWithoutCheck");
    return kAnalysisAccepted;
}

// Matches the whole id with exact case: zelt.soln.opt.mpl gives MPL, while ZELT.SOLN.OPT.MPL gives
// an empty string, as does any id in neither list. Callers must be ready for the empty result.
std::wstring CAnalysis::GetShortOptionName(const std::wstring& id) {
    // Static, so the table is built once. A new short name needs only a new row here.
    static const std::pair<const wchar_t*, const wchar_t*> kNames[] = {
        {L"zelt.soln.opt.mpl", L"MPL"},
        {L"zelt.soln.opt.nrp", L"NRP"},
        {L"zelt.soln.opt.flo.nrp", L"Farlink Option"},
        {L"zelt.soln.opt.flo.srdf", L"SRDF"},
        {L"zelt.soln.opt.mscs", L"MSCS"},
        {L"zelt.soln.opt.blinkcopy", L"Blinkcopy"},
        {L"zelt.soln.opt.zrcache", L"Zrcache"},
        {L"zelt.soln.vod.server", L"CDMW"},
        {L"zelt.soln.zizod.server", L"CZIZ OD"},
        {L"zelt.soln.rulo.server", L"Rulo"},
    };
    for (const auto& [from, to] : kNames)
        if (id == from) return to;
    // The agent options are named by their ids.
    for (const wchar_t* agent : {L"zelt.soln.opt.sql.agent", L"zelt.soln.opt.xchg.agent",
                                 L"zelt.soln.opt.oracle.agent", L"zelt.soln.opt.ntap.agent"})
        if (id == agent) return id;
    return {};
}

// Two messages, each a heading line with an indented line below, separated by a blank line. The
// product name is passed empty, so the second line reads "Cannot uninstall , no previously
// installed products found".
std::wstring CAnalysis::FormatNotInstalledMessage() {
    return text(kMsgNotInstalled) + L"\r\n\t" +
           FormatMessageLine(kMsgCannotUninstall, std::wstring()) + L"\r\n\r\n" +
           text(kMsgConfigError) + L"\r\n\t" + text(kMsgClusterNode);
}
