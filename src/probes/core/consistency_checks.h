// Checks that hold a node of a cluster against the primary host: the same environment values
// (36) and service states (35) for the selected items, and no fixed drive on the letters the
// cluster needs for failover (50). All report style, on the options and on their items.
#pragma once

#include "probes/common/check.h"

class CEnvsCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// The items keep their service names; the node's state goes into each item's State.
class CServicesCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

class CDriveLettersInUseCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};
