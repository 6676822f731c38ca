#include "probes/core/analysis_checks.h"

#include <memory>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "repository/repository.h"
#include "repository/user_input.h"

namespace {

enum : std::uint32_t { kMsgNotJudged = 0xC00A00D0, kMsgInternalError = 0xC00A004A };
// The install modes the analysis judges: installation to uninstallation.
constexpr int kFirstJudgedMode = 1;
constexpr int kLastJudgedMode = 5;

}  // namespace

CheckResult CAnalysisCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t* domain) {
    TRACE_SCOPE(L"CAnalysisCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    // The analysis answers an installation, an add or remove, a repair or an uninstallation; for
    // any other run (a configuration check without solutions) it would reject every node for a
    // question nobody asked. Nothing was judged, and only an accepted node passes.
    const UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    const int mode = ui ? ui.getInstallMode() : 0;
    if (ui && (mode < kFirstJudgedMode || mode > kLastJudgedMode)) {
        MIREL_LOG(kDbgInfo, L"Install mode %d is not one the analysis judges", mode);
        setSummary(FormatResourceMessage(kMsgNotJudged, mode));
        return kCheckFail;
    }
    // The analysis holds the state of a whole node: kept off the stack.
    auto analysis = std::make_unique<CAnalysis>();
    MIREL_LOG(kDbgInfo, L"CAnalysisCheck::GetCheckSummary start");
    const std::wstring domainName = domain ? domain : L"";
    const int verdict = analysis->DoAnalysis(domainName, lastNode(), 0);
    setSummary(L"");
    MIREL_LOG(kDbgInfo, L"CAnalysisCheck::GetCheckSummary end");
    if (verdict == kAnalysisAccepted) return kCheckOk;
    // The reasons stay where the analysis wrote them; a rejection it gave none for (a node whose
    // facts could not be read, no user input) judged nothing about the node.
    if (analysis->GetDetailInfoEx(domainName, lastNode()).empty()) {
        setSummary(
            internalError(L"The analysis rejected the node without a reason: its facts "
                          L"could not be read."));
    }
    return kCheckFail;
}

int CGenericAnalysis::DoUpgradeAnalysis(const std::wstring&, const std::wstring&, std::wstring&) {
    TRACE_SCOPE(L"CGenericAnalysis::DoUpgradeAnalysis");
    return 0;
}

CheckResult CUpgradeCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                           const wchar_t* domain) {
    TRACE_SCOPE(L"CUpgradeCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    // The analysis holds the state of a whole node: kept off the stack.
    auto analysis = std::make_unique<CGenericAnalysis>();
    std::wstring reason;
    const int rc = analysis->DoUpgradeAnalysis(lastNode(), domain ? domain : L"", reason);
    setSummary(reason);
    if (rc == 0) setStatusText(status, capacity, kCheckPassedText);
    return rc == 0 ? kCheckOk : kCheckFail;
}
