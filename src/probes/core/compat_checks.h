// CheckIDs 48 and 49: products of the software compatibility list (SCL.xml in the installer
// folder) found on the node. Each present product becomes a sub-option of the node's own option;
// one that is compatible but not supported gives a warning (3), one that is not supported a
// failure (2).
#pragma once

#include "probes/common/check.h"

// CheckID 48: also looks in the node's uninstall entries and writes a report for the node.
class CSCLCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// CheckID 49: the reduced form, by the discovered software alone and without texts.
class CHCLCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};
