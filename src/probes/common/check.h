// The base of every check: the interface's getters over the check's option, the summary protocol
// of GetSummary and the result convention the checks share. A check class adds its own
// GetCheckSummary (its rule) and Release.
//
// Result convention: a check returns kCheckOk or kCheckFail and keeps a summary text. Plain-style
// checks describe what they found in the summary; report-style checks write Status (1 passed,
// 2 failed, 3 passed with a warning) and the report text ErrorMsg on their option in the node's
// result tree, Results\Hosts\<node>, found by their own CheckID.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "probes/common/check_interfaces.h"

class DbKey;

// Status values a check writes on its option in the node's result tree.
enum CheckStatus : int {
    kStatusPassed = 1,
    kStatusFailed = 2,
    kStatusWarning = 3,
    kStatusNotSelected = 4,
};

// Copies text with its terminator into buffer when it fits in capacity wide characters; false
// (buffer untouched) when it does not or there is no buffer.
bool copyCheckText(wchar_t* buffer, int capacity, std::wstring_view text);

class CCheck : public ICheck {
public:
    // The option is the host's; the check never frees it.
    explicit CCheck(DbKey* option);
    virtual ~CCheck();
    CCheck(const CCheck&) = delete;
    CCheck& operator=(const CCheck&) = delete;

    CheckResult GetDisplayTitle(wchar_t* buffer, int capacity) override;
    CheckResult GetSummary(wchar_t* buffer, const wchar_t* node, const wchar_t* domain,
                           int* length) override;
    CheckResult GetFailOnError(bool* failOnError) override;
    CheckResult GetChkIcon(wchar_t* buffer, int capacity) override;
    CheckResult GetProperty(const wchar_t* name, wchar_t* buffer, int capacity) override;

    DbKey* option() const { return m_option; }
    const std::wstring& lastNode() const { return m_lastNode; }
    const std::wstring& summary() const { return m_summary; }
    // The option's CheckID, 0 when missing.
    int checkId() const;

    // The report text of a status: the title, then "Status: " and "Passed" (1 and 3) or "Failed"
    // with "Reason: " and the reason (2).
    static std::wstring reportText(const std::wstring& title, int status,
                                   const std::wstring& reason);
    // The internal error's text for a node's option given (null: the cause is only logged), for
    // helpers outside a check: as the member internalError below.
    static std::wstring internalError(DbKey* hostOpt, const std::wstring& cause);

protected:
    // The shell every run starts with: "Failed" into the status buffer (unless failedFirst is
    // false), the node kept as the last node before the test runs (so GetSummary does not repeat a
    // failed run for it) and the summary emptied.
    void beginRun(wchar_t* status, int capacity, const wchar_t* node, bool failedFirst = true);
    // "Passed" or "Failed" into the status buffer when it fits.
    static void setStatusText(wchar_t* status, int capacity, const wchar_t* text);
    void setSummary(std::wstring text) { m_summary = std::move(text); }

    // This check's option in the node's result tree, or null when the node has no result key or
    // it holds no option of this CheckID.
    DbKey* hostOption(const wchar_t* node) const;
    // Report style: writes status and the report text (title of the node's option) on hostOpt;
    // kCheckOk for 1 and 3, kCheckFail for 2. A null hostOpt writes nothing and gives kCheckFail.
    static CheckResult writeReport(DbKey* hostOpt, int status, const std::wstring& reason);
    // Plain style: marks the node's option passed (Status 1); nothing when it is missing.
    void markPassed(const wchar_t* node) const;

    // The text of a run that could not tell (the internal error), and why: which read of the node
    // failed. The cause is logged and kept as Cause on the last node's option, where the host
    // finds it and writes it beside the row; beginRun clears it.
    std::wstring internalError(const std::wstring& cause) const;
    // internalError for a node whose discovered facts could not be read (the result of reading
    // them, as DiscoveryInfo::CacheNodeInfo gives it).
    std::wstring noDiscoveredFacts(int rc) const;

private:
    CheckResult stringProperty(const wchar_t* name, wchar_t* buffer, int capacity) const;

    DbKey* m_option;
    std::wstring m_lastNode;
    std::wstring m_summary;
};
