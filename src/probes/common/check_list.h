// The list of checks CreateChecks hands to the host; it owns its checks.
#pragma once

#include <vector>

#include "probes/common/check_interfaces.h"

class CCheckList final : public ICheckList {
public:
    CCheckList() = default;
    CCheckList(const CCheckList&) = delete;
    CCheckList& operator=(const CCheckList&) = delete;

    CheckResult GetCount(int* count) override;
    CheckResult GetAt(int index, ICheck** check) override;
    void Release() override;

    // Appends a check; only CreateChecks adds.
    void Add(ICheck* check) { m_checks.push_back(check); }

private:
    ~CCheckList();

    std::vector<ICheck*> m_checks;
};
