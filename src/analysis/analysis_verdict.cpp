// The steps the feasibility checks share: attaching the node's discovered facts, recording what a
// step finds, the product lists and service tests that several checks run, and the detail text
// and verdict composed from the records.
#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "repository/discovery_info.h"
#include "repository/product.h"
#include "repository/solution.h"

namespace {

// The underlying type is fixed as unsigned 32 bit because ids such as 0xC0090086 do not fit a
// signed 32-bit integer.
enum : std::uint32_t {
    kMsgNotDiscovered = 0x40090011,
    kMsgXmlTagError = 0x40090012,
    kMsgMultipleErrors = 0x4009002E,
    kMsgMsiServiceError = 0x40090036,
    kMsgNodeServiceError = 0x40090038,
    kMsgProductExists = 0x4009003A,
    kMsgConflictUninstall = 0x4009008C,
    kMsgMightNotBeCompatible = 0x4009009D,
    kMsgErrorCaption = 0x4009009F,
    kMsgWarning = 0x8001012B,
    kMsgPrerequisiteError = 0xC0090086,
    kMsgPrerequisiteMissing = 0xC009008D,
};

constexpr const wchar_t* kNodeService = L"daRuzozuvod";
constexpr const wchar_t* kInstallerService = L"MSIServer";
constexpr int kServiceRunning = 3;
// This belongs to ServiceIsRunning only. ServiceIsDisabled reports an unread service as
// kServiceUnread, so the two constants must not be swapped.
constexpr int kServiceStateUnread = 0;  // ServiceIsRunning's answer for a state not read
constexpr int kServiceDisabled = 1;
constexpr int kEveryMode = 10;
constexpr int kConflicting = 1, kRequired = 3, kWarning = 4;
constexpr int kInstallMode = 1;
// Values of the kind argument of MaintenanceVerdict. Any other kind is handled there as the system
// check.
constexpr int kRepair = 4, kAddRemove = 2;

std::wstring text(std::uint32_t id) { return FormatMessageLine(id); }

}  // namespace

// Returns true once the node's facts are cached in the reader. On false the rejection has already
// been logged and written to the repository, so the caller has nothing left to report.
bool CAnalysis::AttachNode(DiscoveryInfo& reader, const std::wstring& domain,
                           const std::wstring& node, const wchar_t* failureLog) {
    const int rc = reader.CacheNodeInfo(domain, node);
    if (rc == 0) return true;
    if (rc == DiscoveryInfo::kNotDiscovered)
        m_strDetailInfo = text(kMsgNotDiscovered);
    else if (rc == DiscoveryInfo::kNoDiscoveryTree)
        m_strDetailInfo = text(kMsgXmlTagError);
    MIREL_LOG_TEXT(kDbgInfo, failureLog);
    UpdateRepository(0, node, m_strDetailInfo);
    return false;
}

// The errors vector serves as a counter: one entry is added per accepted paragraph, and
// EndSolution reads its size, not its values.
void CAnalysis::RecordError(std::size_t index, const std::wstring& title, std::uint32_t caption,
                            std::wstring paragraph, std::vector<bool>& errors, bool toSummary) {
    SolutionResult& record = ResultAt(index);
    record.title = title;
    // A paragraph the record does not take changes neither the caption, the count nor the summary,
    // so the count matches what the record holds.
    if (!record.addError(paragraph)) return;
    record.errorCaption = text(caption);
    errors.push_back(false);
    // Captions are appended, so several failing steps run together in the summary until
    // MaintenanceVerdict replaces them with the multiple-errors text.
    if (toSummary) m_strDetailInfo += record.errorCaption;
}

void CAnalysis::RecordWarning(std::size_t index, const std::wstring& title, std::uint32_t caption,
                              std::wstring paragraph, std::vector<bool>& warnings) {
    SolutionResult& record = ResultAt(index);
    record.title = title;
    if (!record.addWarning(paragraph)) return;
    record.warningCaption = text(caption);
    warnings.push_back(false);
}

// All matching products go into one paragraph, so this step adds at most one warning per solution
// however many products are found.
void CAnalysis::CheckWarningProducts(DbKey* solution, const DiscoveryInfo& reader,
                                     std::size_t index, const std::wstring& title,
                                     std::vector<bool>& warnings) {
    std::wstring found;
    for (DbKey* entry : asSolution(solution).getProducts(kWarning, kEveryMode)) {
        const auto product = asProduct(entry);
        // The list is fetched for every mode and narrowed here to install mode. The mode is tested
        // first, so the node's facts are searched only for entries that can count.
        if (product.getMode() != kInstallMode || !IsProductInstalled(reader, entry, 0)) continue;
        found += L"\r\n\t\t" + product.getDisplayTitle();
    }
    // Without this test a solution with no match would get a warning made of the heading alone.
    if (!found.empty())
        RecordWarning(index, title, kMsgWarning, text(kMsgMightNotBeCompatible) + found, warnings);
}

void CAnalysis::CheckProductLists(DbKey* solution, const DiscoveryInfo& reader, int mode,
                                  std::size_t index, const std::wstring& title,
                                  std::vector<bool>& errors) {
    const auto s = asSolution(solution);
    std::vector<std::wstring> found;
    const std::vector<DbKey*> conflicting = s.getProducts(kConflicting, kEveryMode);
    if (!conflicting.empty() && IsAnyProdInListFound(0, conflicting, &reader, found, mode))
        RecordError(index, title, kMsgProductExists,
                    text(kMsgConflictUninstall) + FormatProductList(found), errors, false);
    // The same vector serves both lists. Without the clear, products reported as conflicts could
    // show up again under the missing prerequisites.
    found.clear();
    const std::vector<DbKey*> required = s.getProducts(kRequired, kEveryMode);
    // A solution without required products skips the lookup and cannot fail here. Both blocks can
    // record, so this step adds up to two errors.
    if (!required.empty() && !areAllProdInListFound(0, required, &reader, found, mode))
        RecordError(index, title, kMsgPrerequisiteError,
                    text(kMsgPrerequisiteMissing) + FormatProductList(found), errors, false);
}

// The two services are tested independently, and a state that cannot be read counts as an error
// just like a bad one. Any other answer passes without a record.
void CAnalysis::CheckNodeServices(const std::wstring& node, std::size_t index,
                                  const std::wstring& title, std::vector<bool>& errors) {
    const int running = ServiceIsRunning(node, kNodeService);
    if (running == kServiceRunning) {
        RecordError(index, title, kMsgNodeServiceError, FormatNodeServiceMessage(), errors, true);
        MIREL_LOG(kDbgInfo, L"CAnalysis::IsInstallable: daRuzozuvod Service installed already\n");
    } else if (running == kServiceStateUnread) {
        RecordError(index, title, kMsgErrorCaption, FormatServiceUnreadMessage(kNodeService),
                    errors, true);
        MIREL_LOG(kDbgInfo, L"CAnalysis::IsInstallable: daRuzozuvod Service cannot be read\n");
    }
    int installed = 0;
    const int disabled = ServiceIsDisabled(node, kInstallerService, &installed);
    if (disabled == kServiceDisabled) {
        RecordError(index, title, kMsgMsiServiceError, FormatMSIServiceMessage(), errors, true);
        MIREL_LOG(kDbgInfo, L"CAnalysis::IsInstallable: MSI Service is disabled\n");
    } else if (disabled == kServiceUnread) {
        RecordError(index, title, kMsgErrorCaption, FormatServiceUnreadMessage(kInstallerService),
                    errors, true);
        MIREL_LOG(kDbgInfo, L"CAnalysis::IsInstallable: MSI Service cannot be read\n");
    }
}

// Turns one solution's findings into the totals MaintenanceVerdict reads. The vectors must belong
// to this solution alone, since entries left from an earlier one would be counted again. A null
// title keeps the one already recorded.
void CAnalysis::EndSolution(std::size_t index, const std::wstring* title,
                            const std::vector<bool>& errors, const std::vector<bool>& warnings,
                            int& failed, int& warned) {
    if (!errors.empty()) {
        SolutionResult& record = ResultAt(index);
        if (title) record.title = *title;
        if (errors.size() == 1) {
            failed += 1;
        } else {
            record.errorCaption = text(kMsgMultipleErrors);
            // Adding 2 makes a total of 1 mean exactly one error overall. One solution with three
            // errors gives 2, and so do two solutions with one error each; both are then reported
            // as multiple errors.
            failed += 2;
        }
    }
    if (!warnings.empty()) warned += 1;
}

std::wstring CAnalysis::ComposeDetail(std::size_t count, bool untilEmptyTitle, bool warnings,
                                      bool titles, const wchar_t* lead) const {
    std::wstring detail;
    // With untilEmptyTitle the count is ignored and the first untitled record ends the walk.
    // Otherwise untitled records are skipped, and the smaller bound keeps the loop inside the
    // table when fewer records exist than solutions were checked.
    const std::size_t end =
        untilEmptyTitle ? m_aResults.size() : std::min(count, m_aResults.size());
    for (std::size_t i = 0; i < end; ++i) {
        const SolutionResult& record = m_aResults[i];
        if (record.title.empty()) {
            if (untilEmptyTitle) break;
            continue;
        }
        if (titles) detail += record.title;
        for (const std::wstring& paragraph : warnings ? record.warnings : record.errors) {
            // The lead goes before each paragraph, not between them. With titles on and a lead of
            // "\r\n\t", title A with errors e1 and e2 gives "A\r\n\te1\r\n\te2".
            detail += lead;
            detail += paragraph;
        }
    }
    return detail;
}

// Expects the totals gathered by EndSolution. The repository receives 1 for an accepted node, with
// or without warnings, and 0 for a rejected one.
int CAnalysis::MaintenanceVerdict(int kind, std::size_t count, int failed, int warned) {
    const bool untilEmpty = kind == kAddRemove;
    if (failed == 0 && warned == 0) {
        UpdateRepository(1, m_strNodeName, L"");
        return kAnalysisAccepted;
    }
    if (failed == 0) {
        // The uninstall check shows the warnings; the other two list the records' errors, where
        // the system check files its configuration warning.
        UpdateRepository(1, m_strNodeName,
                         ComposeDetail(count, untilEmpty, kind != kRepair && kind != kAddRemove,
                                       true, L"\r\n\r\n\t"));
        return kAnalysisAcceptedWithWarnings;
    }
    // Exactly one error was found, so m_strDetailInfo stays as the checks left it. Repair omits
    // the solution title here.
    if (failed == 1) {
        UpdateRepository(0, m_strNodeName,
                         ComposeDetail(count, untilEmpty, false, kind != kRepair, L"\r\n\t"));
        return kAnalysisRejected;
    }
    m_strDetailInfo = text(kMsgMultipleErrors);
    UpdateRepository(0, m_strNodeName,
                     ComposeDetail(count, untilEmpty, false, true, L"\r\n\r\n\t"));
    return kAnalysisRejected;
}

void CAnalysis::WriteRejectionDetails() {
    TRACE_SCOPE(L"CAnalysis::WriteRejectionDetails");
    std::wstring detail;
    int rejected = 0;
    for (const SolutionResult& record : m_aResults) {
        // A record holding only warnings has a title but no errors, and must not be counted as
        // rejected.
        if (record.title.empty() || record.errors.empty()) continue;
        // The post-increment lets the first rejected record see 0, so the blank line appears only
        // between solutions.
        if (rejected++ > 0) detail += L"\r\n\r\n";
        detail += GetDisplayNameFromTable(record.title);
        detail += L"\r\n\r\n";
        for (const std::wstring& error : record.errors) {
            if (error.empty()) continue;
            detail += error;
            detail += L"\r\n";
        }
    }
    // This counts rejected solutions, not errors: a single solution with several errors keeps its
    // present summary.
    if (rejected >= 2) m_strDetailInfo = text(kMsgMultipleErrors);
    // The 0 is written even if the loop found nothing, so call this only once the node is known to
    // be rejected.
    UpdateRepository(0, m_strNodeName, detail);
}
