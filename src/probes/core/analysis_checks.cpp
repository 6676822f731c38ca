#include "probes/core/analysis_checks.h"

#include <memory>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "repository/repository.h"
#include "repository/user_input.h"

namespace {

enum : std::uint32_t { kMsgNotJudged = 0xC00A00D0 };
// The install modes the analysis judges: installation to uninstallation.
constexpr int kFirstJudgedMode = 1;
constexpr int kLastJudgedMode = 5;

}  // namespace

CheckResult CAnalysisCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t* domain) {
    TRACE_SCOPE(L"CAnalysisCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    // The analysis answers an installation, an add or remove, a repair or an uninstallation; for
    // any other run (a configuration check without solutions) it would reject every node, which
    // would say nothing about the node.
    const UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    const int mode = ui ? ui.getInstallMode() : 0;
    if (ui && (mode < kFirstJudgedMode || mode > kLastJudgedMode)) {
        MIREL_LOG(kDbgInfo, L"Install mode %d is not one the analysis judges", mode);
        setSummary(FormatResourceMessage(kMsgNotJudged, mode));
        return kCheckOk;
    }
    // The analysis holds the state of a whole node: kept off the stack.
    auto analysis = std::make_unique<CAnalysis>();
    MIREL_LOG(kDbgInfo, L"CAnalysisCheck::GetCheckSummary start");
    const int verdict = analysis->DoAnalysis(domain ? domain : L"", lastNode(), 0);
    setSummary(L"");
    MIREL_LOG(kDbgInfo, L"CAnalysisCheck::GetCheckSummary end");
    return verdict == kAnalysisAccepted ? kCheckOk : kCheckFail;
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
