/*
 * Judges a node's database server version, its service group and the quorum policy, and turns the
 * verdicts into summary and report. Each run starts with beginDbRun, which must come first because
 * the later steps read lastNode() and lastDomain(). The version and service group checks then need
 * the node's option, where writeReport records their verdict. The quorum policy check stops after
 * beginDbRun and fails without a record.
 */
#include "probes/db/db_checks.h"

#include <cstdint>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "probes/common/service_group.h"
#include "repository/check_option.h"
#include "repository/discovery_info.h"

namespace {

enum : std::uint32_t {
    kMsgGroupsDiffer = 0xC00A00B6,
    kMsgUnsupported = 0xC00A00BA,
    kMsgInternalError = 0xC00A004A,
};

}  // namespace

// Stops at the first listed product it finds, so one match is enough whatever the rest of the list
// holds.
int CSQLInstVerCheck::CheckSQLVersion(DbKey* option) {
    DiscoveryInfo info;
    // Without the node's facts no product was looked for: that is not an unsupported version.
    if ((factsError_ = info.CacheNodeInfo(lastDomain(), lastNode())) != 0) return kSqlUnread;
    const DbKey* products = option ? option->getKey(L"MustExistProducts") : nullptr;
    // No list counts as nothing found, which the caller reports as an unsupported version. The
    // facts are loaded before this, so unread facts take precedence over a missing list.
    if (!products) return 0;
    for (const DbKey* product : products->children()) {
        std::wstring id, version, title;
        (void)product->getStringProperty(L"ProductID", id);
        (void)product->getStringProperty(L"Version", version);
        (void)product->getStringProperty(L"DisplayTitle", title);
        // Two ways to find a product: by its ID in the discovered facts, then by title together
        // with version among the uninstall entries. An empty ID or title skips its look-up, so a
        // blank entry cannot match.
        if (!id.empty() && info.IsInstalled(id, L"", L"", L"", 0) != 0) return 1;
        if (!title.empty() && info.IsUninstallEntryPresent(title, version)) return 1;
    }
    return 0;
}

CheckResult CSQLInstVerCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                              const wchar_t* domain) {
    TRACE_SCOPE(L"CSQLInstVerCheck::GetCheckSummary\n");
    beginDbRun(status, capacity, node, domain);
    DbKey* hostOpt = hostOption(node);
    // Without the node's option there is nowhere to write a report, so the run ends before any
    // facts are read.
    if (!hostOpt) return kCheckFail;
    const int found = CheckSQLVersion(hostOpt);
    if (found == 1) {
        MIREL_LOG(kDbgError, L"supported SQL version is installed\n");
        setStatusText(status, capacity, kCheckPassedText);
        return writeReport(hostOpt, kStatusPassed, L"");
    }
    // factsError_ was set by the CheckSQLVersion call above and explains this case only; the
    // unsupported message would claim a search that did not take place.
    if (found == kSqlUnread) {
        setSummary(noDiscoveredFacts(factsError_));
        return writeReport(hostOpt, kStatusFailed, summary());
    }
    MIREL_LOG(kDbgError, L"unsupported SQL version\n");
    setSummary(FormatResourceMessage(kMsgUnsupported));
    return writeReport(hostOpt, kStatusFailed, summary());
}

// Either database type marks the group. The function is static because judgeServiceGroup takes it
// as a plain function pointer.
int CRuloSQLSrvcGrpCheck::GetLanmanVirtualName(DbKey* cluster, std::wstring& name) {
    return lanmanVirtualName(cluster, {L"SQLServer2005", L"SQLServer2000"}, name);
}

CheckResult CRuloSQLSrvcGrpCheck::GetCheckSummary(wchar_t* status, int capacity,
                                                  const wchar_t* node, const wchar_t* domain) {
    TRACE_SCOPE(L"CRuloSQLSrvcGrpCheck::GetCheckSummary\n");
    beginDbRun(status, capacity, node, domain);
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return kCheckFail;
    const ServiceGroupVerdict verdict =
        judgeServiceGroup(lastNode(), &GetLanmanVirtualName, kMsgGroupsDiffer);
    // A filled cause marks an internal failure: the summary then carries the internal error built
    // from it, while the report below still gets the verdict's reason.
    setSummary(verdict.cause.empty() ? verdict.reason : internalError(verdict.cause));
    const CheckResult rc = writeReport(hostOpt, verdict.status, verdict.reason);
    if (rc != kCheckOk)
        MIREL_LOG(kDbgError, L"Failed with reason: %s\n", asCheckOption(hostOpt).getErrorMsg());
    return rc;
}

CheckResult CSQLQRPolicyCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                               const wchar_t* domain) {
    TRACE_SCOPE(L"CSQLQRPolicyCheck::GetCheckSummary\n");
    beginDbRun(status, capacity, node, domain);
    return kCheckFail;
}
