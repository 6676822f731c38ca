// Checks that compare the primary cluster of a disaster-recovery pair with the secondary, as the
// host describes them under Clusters: the security mode (54), the selected attributes of the
// selected service groups (41) and the selected resource types (43). A node of the primary
// cluster is not compared; a node of neither cluster fails. Report style.
#pragma once

#include "probes/common/check.h"

class CClusterCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

class CSrvcGrpCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

class CRuloResourceTypeCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// CheckID 37: the selected trigger files are readable in the cluster home's bin\Triggers folder
// on the node.
class CTriggersCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};
