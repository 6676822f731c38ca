// Whether the solutions chosen for a node can be installed there, or upgrade what it holds.
#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

// The fixed unsigned type is needed because the ids starting with 0xC do not fit in an int:
// 0xC0090086 is 3221815430, above the int maximum of 2147483647. It also matches the parameter of
// text().
enum : std::uint32_t {
    kMsgDiskSpaceError = 0x40090008,
    kMsgPathError = 0x4009002A,
    kMsgDriveError = 0x4009002C,
    kMsgMultipleErrors = 0x4009002E,
    kMsgProductExists = 0x4009003A,
    kMsgConflictInstall = 0x4009003B,
    kMsgOptionError = 0x4009003E,
    kMsgInstalledAlready = 0x40090058,
    kMsgProductInstallationError = 0x4009005B,
    kMsgPrerequisiteError = 0xC0090086,
    kMsgPrerequisiteMissingInstall = 0xC0090087,
};

constexpr int kEveryMode = 10;
constexpr int kConflicting = 1, kUpgradable = 2, kRequired = 3;
constexpr int kInstall = 1;
// analysis_add_remove.cpp has its own kSelected with the same value for its getSolutionOptions
// call, so a change here has to be made there too.
constexpr int kSelected = 2, kNotSelected = 4;
constexpr int kOptionKeyType = 3;
constexpr int kSolutionInstalled = 4;

// CanBeInstalled switches on these values as the results of DiskSpaceEnoughForSelectedSoultions,
// so the numbers have to stay in step with what that method returns. There is no name for 6, which
// therefore ends in the default branch.
enum : int {
    kSpaceEnough = 1,
    kSpaceSameDriveShort = 2,
    kSpaceSystemShort = 3,
    kSpaceDestinationShort = 4,
    kSpaceBothShort = 5,
    kSpaceNoDestination = 7,
};

std::wstring text(std::uint32_t id) { return FormatMessageLine(id); }

// An option the user must select again: its title, and the word that selects it on the silent
// runner's command line.
std::wstring optionToSelect(const SolutionOptionView& option) {
    // With the title "Tools" and the word "tools" the result is "Tools (OPTIONS=tools)"; with an
    // empty word it is "Tools" alone.
    const std::wstring word = option.getCmdLnID();
    return word.empty() ? option.getDisplayTitle()
                        : option.getDisplayTitle() + L" (OPTIONS=" + word + L")";
}

}  // namespace

// Works in three stages: attach the reader to the node, test disk space for the whole selection,
// then run the product, path, option, system and service checks on each solution. A failure in the
// first two stages returns at once. In the third, errors are collected and the loop goes on, so
// one call can report problems of several solutions. The verdict is drawn from the failed and
// warned counts after the loop.
int CAnalysis::CanBeInstalled(std::wstring domain, std::wstring node) {
    TRACE_SCOPE(L"CAnalysis::CanBeInstalled");
    MIREL_LOG(kDbgInfo, L"CAnalysis::CanBeInstalled: Domain = %s, Node = %s\n", domain, node);
    // Cleared before the first possible return, so a rejected call leaves no entries from an
    // earlier one.
    m_upgradeFirst.clear();
    DiscoveryInfo reader;
    if (!AttachNode(reader, domain, node, L"CAnalysis: Discovery failed\n"))
        return kAnalysisRejected;

    const UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    std::vector<std::wstring> ids;
    if (ui) (void)ui.getHostSolutionIds(ids, node);
    MIREL_LOG(kDbgInfo, L"CAnalysis: There are %d solutions", int(ids.size()));

    // The whole selection against the node's drives, before any solution is looked at.
    std::wstring systemDrive, destinationDrive;
    // The call below fills these in. Free space is unsigned and need is signed, so a direct
    // comparison converts the need to unsigned: a need of -1 would count as 18446744073709551615
    // bytes.
    std::uint64_t systemFree = 0, destinationFree = 0;
    std::int64_t systemNeed = 0, totalNeed = 0;
    const int space =
        DiskSpaceEnoughForSelectedSoultions(&reader, node, systemDrive, destinationDrive,
                                            systemFree, destinationFree, systemNeed, totalNeed);
    // A result other than kSpaceEnough ends the analysis here, so a space or drive message never
    // appears together with errors of single solutions.
    if (space != kSpaceEnough) {
        std::wstring reason;
        std::uint32_t title = kMsgDiskSpaceError;
        switch (space) {
            // Both results are reported with the total need against the destination drive; the
            // system drive figures are used only for results 3 and 5.
            case kSpaceSameDriveShort:
            case kSpaceDestinationShort:
                MIREL_LOG(
                    kDbgInfo,
                    L"CAnalysis::CanBeInstalled: DiskSpaceEnoughForSelectedSoultions returns 2 "
                    L"or 4\n");
                reason = FormatDiskSpaceMessage(1, destinationFree, totalNeed, destinationDrive);
                break;
            case kSpaceSystemShort:
                MIREL_LOG(
                    kDbgInfo,
                    L"CAnalysis::CanBeInstalled: DiskSpaceEnoughForSelectedSoultions returns 3\n");
                reason = FormatDiskSpaceMessage(0, systemFree, systemNeed, systemDrive);
                break;
            case kSpaceBothShort:
                MIREL_LOG(
                    kDbgInfo,
                    L"CAnalysis::CanBeInstalled: DiskSpaceEnoughForSelectedSoultions returns 5\n");
                reason = FormatDiskSpaceMessage(0, systemFree, systemNeed, systemDrive) +
                         FormatDiskSpaceMessage(1, destinationFree, totalNeed, destinationDrive);
                break;
            case kSpaceNoDestination:
                MIREL_LOG(
                    kDbgInfo,
                    L"CAnalysis::CanBeInstalled: DiskSpaceEnoughForSelectedSoultions returns 7\n");
                reason = FormatDriveMessage(destinationDrive);
                title = kMsgDriveError;
                break;
            // This branch returns before the shared code below the switch, so the node is rejected
            // with a log line only: no detail text is added and UpdateRepository is not called.
            default:
                MIREL_LOG(
                    kDbgInfo,
                    L"CAnalysis::CanBeInstalled: DiskSpaceEnoughForSelectedSoultions returns an "
                    L"unexpected value\n");
                return kAnalysisRejected;
        }
        m_strDetailInfo += text(title);
        UpdateRepository(0, node, reason);
        return kAnalysisRejected;
    }

    const std::wstring installPath = ui ? ui.getInstallPath(node) : std::wstring();
    // Lives outside the loop: once one solution finds an upgradable product, the option check
    // further down also runs for the solutions after it in the list.
    bool upgrade = false;
    int failed = 0, warned = 0;
    // Declared outside the loop because the count is needed afterwards. Skipped solutions are
    // counted too: with three ids of which the second is unknown, i ends at 3, and the third
    // solution still has index 2.
    std::size_t i = 0;
    for (; i < ids.size(); ++i) {
        MIREL_LOG(kDbgInfo, L"CAnalysis: solution no. %d is: %s", int(i), ids[i]);
        // MirelDb needs no null test here, since ids is filled only through a view obtained from
        // it; without a repository the loop body is not entered.
        DbKey* solution = MirelDb->getSolution(ids[i]);
        if (!solution) {
            MIREL_LOG(kDbgInfo, L"CAnalysis: solution %s is not in the product description",
                      ids[i]);
            continue;
        }
        const auto s = asSolution(solution);
        const std::wstring title = s.getDisplayTitle();
        // Fresh for each solution, and shared by its checks and those of its selected options
        // until EndSolution takes them.
        std::vector<bool> errors, warnings;
        std::vector<std::wstring> products;

        if (!s.isReInstallable() &&
            IsSolutionInstalled(node, solution, &reader) == kSolutionInstalled)
            RecordError(i, title, kMsgProductInstallationError, text(kMsgInstalledAlready), errors,
                        false);

        // Every re-installable component with prerequisites already there: nothing left to
        // install.
        std::vector<DbKey*> components;
        GetReinstallableComponents(solution, components);
        // The test for an empty list matters: all starts as true, so a solution with no such
        // components would otherwise be reported as installed already.
        if (!components.empty()) {
            MIREL_LOG(kDbgInfo, L"CAnalysis: the number of to be checked components is : %d",
                      int(components.size()));
            bool all = true;
            for (DbKey* c : components) {
                const std::wstring name = c->getName();
                if (reader.IsMirelComponentInstalled(name, L"",
                                                     MirelDb->getComponentSolutionType(name), L""))
                    MIREL_LOG(kDbgInfo, L"CAnalysis: the component: %s installed", name);
                else
                    all = false;
            }
            if (all)
                RecordError(i, title, kMsgProductInstallationError, text(kMsgInstalledAlready),
                            errors, false);
        }

        const std::vector<DbKey*> upgradable = s.getProducts(kUpgradable, kEveryMode);
        if (!upgradable.empty() &&
            IsAnyProdInListFound(0, upgradable, &reader, products, kInstall)) {
            upgrade = true;
            SetUpgradeFlag(domain, node);
        }
        // The search above may have put upgradable products in the list. They must not show up in
        // the conflict message, which is built from the same vector.
        products.clear();

        const std::vector<DbKey*> conflicting = s.getProducts(kConflicting, kEveryMode);
        if (!conflicting.empty() &&
            IsAnyProdInListFound(0, conflicting, &reader, products, kInstall)) {
            RecordError(i, title, kMsgProductExists,
                        text(kMsgConflictInstall) + FormatProductList(products), errors, false);
            NoteUpgradableConflicts(conflicting, reader, kInstall);
        }

        // Emptied again so that conflicting products are not listed in the prerequisite message.
        products.clear();
        const std::vector<DbKey*> required = s.getProducts(kRequired, kEveryMode);
        if (!required.empty() && !areAllProdInListFound(0, required, &reader, products, kInstall))
            RecordError(i, title, kMsgPrerequisiteError,
                        text(kMsgPrerequisiteMissingInstall) + FormatProductList(products), errors,
                        false);

        CheckWarningProducts(solution, reader, i, title, warnings);

        // The path belongs to the node, but the error is recorded against each solution, so one
        // bad path can lead to several errors.
        if (!IsValidPath(installPath)) {
            RecordError(i, title, kMsgPathError, FormatPathMessage(installPath), errors, true);
            MIREL_LOG(kDbgInfo, L"CAnalysis::IsInstallable: the path user typed in is invalid\n");
        }

        DoSystemCheck(node, solution, s.getSystemChecks(), &reader, int(i), L"", errors, warnings,
                      kInstall, title);

        // An upgrade keeps the options installed before: each one (or, when the earlier product
        // declares legacy options, its earlier id) must be selected again.
        if (upgrade) {
            std::vector<std::wstring> missing;
            const std::vector<DbKey*> unselected =
                MirelDb->getSolutionOptions(kSelected, kNotSelected);
            for (const SolutionOptionInfo& installed :
                 reader.GetMirelInstalledSolutionOptions(L"")) {
                for (DbKey* key : unselected) {
                    const auto option = asSolutionOption(key);
                    // Case is ignored here, so an installed "OptA" matches an unselected "opta".
                    // GetAddRemoveCollection compares the same kind of ids exactly.
                    if (plat::iequals(option.getOptionID(), installed.ID) ||
                        (m_bHasLegacyOptions &&
                         plat::iequals(option.getLegacyOptionID(), installed.ID)))
                        missing.push_back(optionToSelect(option));
                }
            }
            if (!missing.empty()) {
                RecordError(i, title, kMsgOptionError, FormatOptionMessage(missing, &reader),
                            errors, true);
                MIREL_LOG(kDbgInfo, L"Error on upgrade: some option must be selected\n");
            }
        }

        // Findings go into the solution's own vectors, so an error in a selected option counts
        // against the solution. KeyType has to be set before DoSystemCheck runs on the key.
        for (DbKey* key : s.getSolutionOptions(kSelected)) {
            // The OS reason names an option by its title.
            key->setIntProperty(L"KeyType", kOptionKeyType);
            const auto option = asSolutionOption(key);
            DoSystemCheck(node, key, option.getSystemChecks(), &reader, int(i), L"", errors,
                          warnings, kInstall, option.getDisplayTitle());
        }

        CheckNodeServices(node, i, title, errors);
        // The only place in this method where failed and warned can change; the verdict below
        // depends on it being reached for each solution that was checked.
        EndSolution(i, &title, errors, warnings, failed, warned);
    }

    // Errors outrank warnings: one failed solution and two with warnings still give
    // kAnalysisRejected.
    if (failed >= 1) {
        std::size_t count = i;
        if (failed >= 2) {
            // Assigned, not appended: from the second failed solution on, the general text
            // replaces the detail gathered so far.
            m_strDetailInfo = text(kMsgMultipleErrors);
            count = MirelDb->getHostSolutions(node).size();
        }
        UpdateRepository(0, m_strNodeName, ComposeDetail(count, false, false, true, L"\r\n\r\n\t"));
        return kAnalysisRejected;
    }
    // Warnings do not block the installation, so the first argument is 1 as for a plain
    // acceptance, and only the text and the return value differ.
    if (warned >= 1) {
        UpdateRepository(1, m_strNodeName, ComposeDetail(i, false, true, true, L"\r\n\r\n\t"));
        return kAnalysisAcceptedWithWarnings;
    }
    UpdateRepository(1, m_strNodeName, L"");
    return kAnalysisAccepted;
}
