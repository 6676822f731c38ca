// The checks that hand the node to the installer's analysis instead of testing a setting
// themselves. Both are plain style and write no per-host status.
#pragma once

#include <string>

#include "analysis/analysis.h"
#include "probes/common/check.h"

// The analysis of this library for the upgrade check.
class CGenericAnalysis : public CAnalysis {
public:
    // 0: the node can be upgraded. Decides nothing else: 0, the reason left as it is.
    int DoUpgradeAnalysis(const std::wstring& node, const std::wstring& domain,
                          std::wstring& reason);
};

// CheckID 21: passes only when the installer's analysis accepts the node for the selected
// solutions. The status text stays "Failed" and the summary empty; the reasons are in the node's
// Analysis key. A run the analysis does not judge fails with the "not judged" text, a rejection
// without a reason with the internal error.
class CAnalysisCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// CheckID 34: passes when the upgrade analysis lets the node be upgraded.
class CUpgradeCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};
