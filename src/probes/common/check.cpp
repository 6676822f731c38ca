/*
 * Implements what the checks share: reading their option, keeping a summary for repeated requests,
 * and writing results. A run starts with beginRun, which remembers the node and clears the
 * previous outcome; the derived GetCheckSummary then sets a summary or writes a report on the
 * option that hostOption finds. GetSummary starts such a run only when the node differs from the
 * last one. Results are reached through the global MirelDb and the check's CheckID.
 */
#include "probes/common/check.h"

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "platform/format.h"
#include "repository/check_option.h"
#include "repository/repository.h"

namespace {

// Ids for FormatResourceMessage, so the wording of reports comes from the loaded message library.
enum : std::uint32_t {
    kMsgStatus = 0xC00A00AE,
    kMsgPassed = 0xC00A0014,
    kMsgFailed = 0x4001012F,
    kMsgReason = 0xC00A00AC,
    kMsgInternalError = 0xC00A004A,
};

// The property of a node's option that holds why the check could not tell.
constexpr const wchar_t* kCauseProp = L"Cause";

// Building a std::wstring from a null pointer is undefined, so null arguments become empty text
// first.
const wchar_t* orEmpty(const wchar_t* text) { return text ? text : L""; }

}  // namespace

bool copyCheckText(wchar_t* buffer, int capacity, std::wstring_view text) {
    // The sign is tested before the cast, which would turn a negative capacity into a huge one.
    // ">=" keeps room for the terminator: 14 characters need a capacity of 15.
    if (!buffer || capacity <= 0 || text.size() >= std::size_t(capacity)) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return true;
}

CCheck::CCheck(DbKey* option) : m_option(option) {}

CCheck::~CCheck() = default;

int CCheck::checkId() const { return m_option ? asCheckOption(m_option).getCheckID() : 0; }

CheckResult CCheck::stringProperty(const wchar_t* name, wchar_t* buffer, int capacity) const {
    std::wstring value;
    if (!m_option || !name || m_option->getStringProperty(name, value) != 0) return kCheckFail;
    return copyCheckText(buffer, capacity, value) ? kCheckOk : kCheckFail;
}

CheckResult CCheck::GetDisplayTitle(wchar_t* buffer, int capacity) {
    return stringProperty(L"DisplayTitle", buffer, capacity);
}

CheckResult CCheck::GetChkIcon(wchar_t* buffer, int capacity) {
    return stringProperty(L"ChkIcon", buffer, capacity);
}

CheckResult CCheck::GetProperty(const wchar_t* name, wchar_t* buffer, int capacity) {
    return stringProperty(name, buffer, capacity);
}

// A missing option or property still sets the flag to true, so a caller that ignores the result
// treats errors as failures.
CheckResult CCheck::GetFailOnError(bool* failOnError) {
    if (!failOnError) return kCheckInvalidArg;
    int value = 0;
    if (!m_option || m_option->getIntProperty(L"FailOnError", value) != 0) {
        *failOnError = true;
        return kCheckFail;
    }
    *failOnError = value != 0;
    return kCheckOk;
}

// length goes in as the buffer's capacity and, with kCheckMoreData, comes out as the size needed:
// "four" with 4 gives 5. A new check has an empty last node, so an empty node name starts no run.
CheckResult CCheck::GetSummary(wchar_t* buffer, const wchar_t* node, const wchar_t* domain,
                               int* length) {
    TRACE_SCOPE(L"CCheck::GetSummary\n");
    if (!length) return kCheckInvalidArg;
    // Only another node runs the check again; the domain does not count.
    if (!compareStrings(m_lastNode, orEmpty(node), true))
        (void)GetCheckSummary(buffer, *length, orEmpty(node), orEmpty(domain));
    // The run used this same buffer for its status text, which must not pass for the summary.
    if (buffer && *length > 0) buffer[0] = L'\0';
    if (m_summary.size() < std::size_t(std::max(*length, 0))) {
        (void)copyCheckText(buffer, *length, m_summary);
        return kCheckOk;
    }
    *length = int(m_summary.size()) + 1;
    return kCheckMoreData;
}

void CCheck::beginRun(wchar_t* status, int capacity, const wchar_t* node, bool failedFirst) {
    if (failedFirst) setStatusText(status, capacity, kCheckFailedText);
    m_lastNode = orEmpty(node);
    m_summary.clear();
    if (DbKey* opt = hostOption(node)) (void)opt->removeProperty(kCauseProp);
    MIREL_LOG(kDbgInfo, L"Node: %s", m_lastNode);
}

// Text that does not fit is dropped, not shortened: "Failed" needs a capacity of 7.
void CCheck::setStatusText(wchar_t* status, int capacity, const wchar_t* text) {
    (void)copyCheckText(status, capacity, text);
}

DbKey* CCheck::hostOption(const wchar_t* node) const {
    const std::wstring name = orEmpty(node);
    // A name holding "\" would walk to some other key of the repository.
    if (!MirelDb || name.empty() || name.find(L'\\') != std::wstring::npos) return nullptr;
    DbKey* host = MirelDb->getKey(L"Results\\Hosts\\" + name);
    return host ? MirelDb->getCheckOption(checkId(), host) : nullptr;
}

// Any status but kStatusFailed reads as passed and drops the reason, so a warning looks like a
// pass here.
std::wstring CCheck::reportText(const std::wstring& title, int status, const std::wstring& reason) {
    std::wstring text = title + L"\r\n\r\n" + FormatResourceMessage(kMsgStatus);
    if (status != kStatusFailed) return text + FormatResourceMessage(kMsgPassed);
    return text + FormatResourceMessage(kMsgFailed) + L"\r\n\r\n" +
           FormatResourceMessage(kMsgReason) + reason;
}

CheckResult CCheck::writeReport(DbKey* hostOpt, int status, const std::wstring& reason) {
    if (!hostOpt) {
        MIREL_LOG(kDbgError, L"The node has no result key or no option of this check");
        return kCheckFail;
    }
    auto opt = asCheckOption(hostOpt);
    opt.setStatus(status);
    opt.setErrorMsg(reportText(opt.getDisplayTitle(), status, reason));
    return status == kStatusFailed ? kCheckFail : kCheckOk;
}

// Sets Status alone; an ErrorMsg already on the option stays.
void CCheck::markPassed(const wchar_t* node) const {
    if (DbKey* opt = hostOption(node)) asCheckOption(opt).setStatus(kStatusPassed);
}

// Relies on beginRun having stored the node. Before that the name is empty, no option is found and
// the cause is only logged.
std::wstring CCheck::internalError(const std::wstring& cause) const {
    return internalError(hostOption(m_lastNode.c_str()), cause);
}

// The caller gets the general message; the cause itself goes to the log and the option.
std::wstring CCheck::internalError(DbKey* hostOpt, const std::wstring& cause) {
    MIREL_LOG(kDbgError, L"ERROR:%s", cause);
    if (hostOpt) (void)hostOpt->setStringProperty(kCauseProp, cause);
    return FormatResourceMessage(kMsgInternalError);
}

std::wstring CCheck::noDiscoveredFacts(int rc) const {
    // The cast shows a negative result as its bit pattern: -2147467259 prints as 0x80004005.
    return internalError(plat::wsprintf(
        L"The node has no discovered facts (0x%08X): its discovery failed.", std::uint32_t(rc)));
}
