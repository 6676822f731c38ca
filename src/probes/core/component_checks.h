// CheckIDs 31 and 32: whether components of the maker's own that the suite relies on are on the
// node. Plain style: the outcome is the summary text and the status buffer.
#pragma once

#include <string>

#include "probes/common/check.h"

// CheckID 31: the Java runtime package, read from the node's registry. Any version passes; so does
// a node without it. Only a key whose version cannot be read fails.
class CJRECheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// CheckID 32: the management console, from the node's discovered software. Reports the installed
// and the required version without comparing them; fails only without discovered facts.
class CHVWCheck : public CCheck {
public:
    explicit CHVWCheck(DbKey* option);
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }

    const std::wstring& requiredVersion() const { return m_requiredVersion; }

private:
    std::wstring m_requiredVersion;
};
