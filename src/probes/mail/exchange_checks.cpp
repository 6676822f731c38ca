// 25, 26, 27, 47: the mail server's domain group, its cluster configuration, its version and its
// service group across the clusters of a disaster-recovery pair.
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/ncim_utils.h"
#include "ncim/node.h"
#include "ncim/node_services.h"
#include "platform/directory.h"
#include "platform/regtypes.h"
#include "platform/security.h"
#include "probes/common/service_group.h"
#include "probes/mail/mail_checks.h"
#include "repository/check_option.h"

namespace {

enum : std::uint32_t {
    // Each question about a node has its own message for "could not be told", so a failed look-up
    // is not reported as something missing.
    kMsgGroupUnknown = 0xC00A002D,
    kMsgGroupMissing = 0xC00A002E,
    kMsgGroupFound = 0xC00A002F,
    kMsgInstallUnknown = 0xC00A0036,
    kMsgNotInstalled = 0xC00A0037,
    kMsgUnsupported = 0xC00A0038,
    kMsgVersionUnknown = 0xC00A0039,
    kMsgSupported = 0xC00A003A,
    kMsgConfigUnknown = 0xC00A003B,
    kMsgConfigFound = 0xC00A003C,
    kMsgConfigNone = 0xC00A003D,
    kMsgGroupsDiffer = 0xC00A00B7,
};

constexpr const wchar_t* kDomainServersGroup = L"Exchange Domain Servers";
constexpr const wchar_t* kExchConfigKey = L"SOFTWARE\\CALVORY\\RULO\\ExchConfig";
constexpr const wchar_t* kSetupKey = L"SOFTWARE\\Microsoft\\Exchange\\Setup";

// Disconnects a node object on every way out.
struct Connected {
    // Only a reference is held, so the guard must be declared after its node: locals are destroyed
    // in reverse order, and the node is then still alive when the guard disconnects it.
    NCIMNode& node;
    ~Connected() {
        // Connect may have failed, so the state is asked first. A destructor has no way to report
        // a failed Disconnect, hence the dropped result.
        if (node.IsConnected()) (void)node.Disconnect();
    }
};

}  // namespace

// Works in two steps: the node is asked for a domain controller, then that controller is asked for
// the group. It uses no option and writes no report, so the outcome shows only in the return code,
// status text and summary.
CheckResult CExDomSrvGrpCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                               const wchar_t*) {
    TRACE_SCOPE(L"CExDomSrvGrpCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    // The call wants the server in UNC form: node MAIL1 becomes \\MAIL1.
    const std::wstring server = L"\\\\" + lastNode();
    std::wstring dc;
    // With no controller the group was never looked for, so the summary says unknown, not missing.
    if (std::uint32_t rc = plat::NetGetAnyDCName(server.c_str(), nullptr, dc); rc != 0) {
        MIREL_LOG(kDbgError, L"ERROR:Call to NetGetAnyDCName failed with errorcode %d \n", rc);
        setSummary(FormatResourceMessage(kMsgGroupUnknown));
        return kCheckFail;
    }
    std::wstring group;
    // Only the return code matters; the group text that comes back is not used.
    const std::uint32_t rc = plat::NetGroupGetInfo(dc.c_str(), kDomainServersGroup, 0, group);
    if (rc == 0) {
        MIREL_LOG(kDbgError, L"Exchange Domain Servers Group found\n");
        setStatusText(status, capacity, kCheckPassedText);
        setSummary(FormatResourceMessage(kMsgGroupFound));
        return kCheckOk;
    }
    // This one code proves the group is absent. Any other error, such as a refused call, falls
    // through to the unknown message.
    if (rc == plat::kNerrGroupNotFound) {
        MIREL_LOG(kDbgError, L"Exchange Domain Servers Group not found\n");
        setSummary(FormatResourceMessage(kMsgGroupMissing));
        return kCheckFail;
    }
    MIREL_LOG(kDbgError, L"ERROR:Call to NetGroupGetInfo failed with errorcode %d\n", rc);
    setSummary(FormatResourceMessage(kMsgGroupUnknown));
    return kCheckFail;
}

// Finding a configuration is the failure here: the check passes only when the node answered and
// the mail server proved not to be under Rulo control.
CheckResult CRuloExConfCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                              const wchar_t*) {
    TRACE_SCOPE(L"CRuloExConfCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode target(lastNode());
    Connected guard{target};
    // A node not reached throws at the first read, which reports it.
    (void)target.Connect(lastNode());
    // Tested before the first read because FindRegistryKey below is called outside the try block.
    if (!target.IsConnected()) {
        MIREL_LOG(kDbgError, L"ERROR:Call failed as NCIMNode is not connected\n");
        setSummary(FormatResourceMessage(kMsgConfigUnknown));
        return kCheckFail;
    }
    // Only a key the node's registry really lacks lets the check look further; a registry that
    // cannot be read tells nothing either way.
    std::uint32_t error = 0;
    const NodeAnswer key =
        target.FindRegistryKey(plat::HKEY_LOCAL_MACHINE, kExchConfigKey, plat::KEY_READ, &error);
    // Present settles the matter and Unreadable ends it as unknown; neither goes on to the second
    // question. At most one of the two flags is true from here on.
    bool configured = key == NodeAnswer::Present;
    bool unread = key == NodeAnswer::Unreadable;
    if (key == NodeAnswer::Absent) {
        // Three outcomes: 1 is under control, a negative value is unknown, and 0 is not under
        // control. With the key absent and 0 returned, both flags stay false and the check passes.
        int underControl = -1;
        try {
            underControl = target.IsExchangeUnderRuloControl();
        } catch (const std::exception&) {
            MIREL_LOG(kDbgError, L"ERROR:Call failed as NCIMNode is not connected\n");
            setSummary(FormatResourceMessage(kMsgConfigUnknown));
            return kCheckFail;
        }
        configured = underControl == 1;
        unread = underControl < 0;
    }
    if (unread) {
        MIREL_LOG(kDbgError, L"ERROR:The registry of the node cannot be read (%u)\n", error);
        setSummary(FormatResourceMessage(kMsgConfigUnknown));
        return kCheckFail;
    }
    if (configured) {
        MIREL_LOG(kDbgError, L"Exchange is under Rulo control\n");
        setSummary(FormatResourceMessage(kMsgConfigFound));
        return kCheckFail;
    }
    MIREL_LOG(kDbgError, L"Exchange is NOT under Rulo control\n");
    // The only way through this check that sets the passed text.
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgConfigNone));
    return kCheckOk;
}

// Returns 1 when both services exist, 0 when one is absent and 2 when that cannot be told.
// Existence is all it asks; whether the services run plays no part.
int CExInstVerCheck::IsExchangeInstalled() {
    NCIMServices services;
    if (std::uint32_t rc = services.Open(lastNode()); rc != 0) {
        MIREL_LOG(kDbgError, L"ERROR:Failed to get handle to SCM. GetLastError returned %d\n", rc);
        return 2;
    }
    // Only a service the manager says it does not have is missing; one it refused was not seen.
    for (const wchar_t* name : {L"MSExchangeSA", L"MSExchangeIS"}) {
        NCIMServiceHandle service;
        std::uint32_t error = 0;
        // The first answer other than Present decides. If MSExchangeSA is absent the result is 0
        // without asking for MSExchangeIS; if it is unreadable the result is 2, even when
        // MSExchangeIS would have proved absent.
        switch (services.FindService(name, service, &error)) {
            case NodeAnswer::Absent:
                return 0;
            case NodeAnswer::Unreadable:
                MIREL_LOG(kDbgError, L"ERROR:Failed to open %s. GetLastError returned %d\n", name,
                          error);
                return 2;
            case NodeAnswer::Present:
                // Leaves only the switch, so the loop goes on to the next service.
                break;
        }
    }
    return 1;
}

// Returns 1 for a supported version, 0 for an unsupported one and 2 when the version cannot be
// told. The caller has a separate message for each, so 0 and 2 must not be merged.
int CExInstVerCheck::CheckExchangeVersion() {
    NCIMNode target(lastNode());
    Connected guard{target};
    // A node not reached throws at the first read, which reports it.
    (void)target.Connect(lastNode());
    // A value of another type, one too long, a registry that could not be read or a text that is
    // no figure (the one figure rule: no number made of leading digits, none read as 0) is no
    // version: false. A value that is not there reads as no figure (there false).
    auto read = [&](const wchar_t* value, std::uint64_t& figure, bool& there) {
        std::wstring text;
        std::uint32_t error = 0;
        NodeAnswer answer = NodeAnswer::Unreadable;
        try {
            answer = target.ReadRegistryText(plat::HKEY_LOCAL_MACHINE, kSetupKey, value,
                                             plat::KEY_QUERY_VALUE, text, &error);
        } catch (const std::exception&) {
            MIREL_LOG(kDbgError,
                      L"ERROR:Failed to get Exchange version info from registry. "
                      L"CNCIMNode::GetRegistryValue() threw an exception\n");
            return false;
        }
        there = answer == NodeAnswer::Present;
        // Succeeds with figure untouched, so a caller must look at there before using the figure.
        if (answer == NodeAnswer::Absent) return true;
        if (answer == NodeAnswer::Present && NCIMReadFigure(text, figure)) return true;
        MIREL_LOG(kDbgError,
                  L"ERROR:%s of the Exchange setup cannot be read as a number (%u): '%s'\n", value,
                  error, text);
        return false;
    };
    std::uint64_t version = 0, build = 0;
    bool there = false;
    if (!read(L"Services Version", version, there)) return 2;
    // A missing version value is unknown, because without it nothing can be judged. A missing
    // ServicePackBuild below is different: the version is known by then, so the answer is
    // unsupported.
    if (!there) {
        MIREL_LOG(kDbgError, L"ERROR:Failed to get Exchange version info from registry \n");
        return 2;
    }
    // 65 is accepted whatever its build, and 60 only with build 6249. So 60 with 6249 gives 1, 60
    // with 6250 or with no build value gives 0, and any other figure that was read, such as 70,
    // gives 0.
    switch (version) {
        case 65:
            return 1;
        case 60:
            if (!read(L"ServicePackBuild", build, there)) return 2;
            return there && build == 6249 ? 1 : 0;
        default:
            return 0;
    }
}

CheckResult CExInstVerCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                             const wchar_t*) {
    TRACE_SCOPE(L"CExInstVerCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return kCheckFail;
    // Starts as failed, and only the supported version changes it, so a new branch that forgets to
    // set it cannot pass.
    int state = kStatusFailed;
    switch (IsExchangeInstalled()) {
        // The version is read only once both services are known to exist, so setup values left in
        // the registry without the services do not count.
        case 1:
            switch (CheckExchangeVersion()) {
                case 1:
                    MIREL_LOG(kDbgError, L"supported Exchange version is installed\n");
                    setSummary(FormatResourceMessage(kMsgSupported));
                    setStatusText(status, capacity, kCheckPassedText);
                    state = kStatusPassed;
                    break;
                case 0:
                    MIREL_LOG(kDbgError, L"unsupported Exchange version\n");
                    setSummary(FormatResourceMessage(kMsgUnsupported));
                    break;
                default:
                    MIREL_LOG(kDbgError, L"ERROR:call to CheckExchangeVersion failed\n");
                    setSummary(FormatResourceMessage(kMsgVersionUnknown));
                    break;
            }
            break;
        case 0:
            MIREL_LOG(kDbgError, L"Exchange not installed\n");
            setSummary(FormatResourceMessage(kMsgNotInstalled));
            break;
        default:
            MIREL_LOG(kDbgError, L"ERROR:call to IsExchangeInstalled failed\n");
            setSummary(FormatResourceMessage(kMsgInstallUnknown));
            break;
    }
    // The summary doubles as the report text on a pass too, so a passed record carries the
    // supported message instead of an empty reason.
    return writeReport(hostOpt, state, summary());
}

// Handed to judgeServiceGroup by address to get the virtual name from a cluster's key, so its
// signature must match what that function expects.
int CExchangeSrvcGrpCheck::GetLanmanVirtualName(DbKey* cluster, std::wstring& name) {
    return lanmanVirtualName(cluster, {L"ExchService"}, name);
}

CheckResult CExchangeSrvcGrpCheck::GetCheckSummary(wchar_t* status, int capacity,
                                                   const wchar_t* node, const wchar_t*) {
    // The scope's name is the one this check has always logged under.
    TRACE_SCOPE(L"CRuloSQLSrvcGrpCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    DbKey* hostOpt = hostOption(node);
    // No report can be written without the node's option, so the clusters are not compared at all.
    if (!hostOpt) return kCheckFail;
    const ServiceGroupVerdict verdict =
        judgeServiceGroup(lastNode(), &GetLanmanVirtualName, kMsgGroupsDiffer);
    // An empty cause means the comparison gave its own reason, which is shown as it is. A filled
    // one is turned into an internal error for the summary, while the report keeps the plain
    // reason.
    setSummary(verdict.cause.empty() ? verdict.reason : internalError(verdict.cause));
    const CheckResult rc = writeReport(hostOpt, verdict.status, verdict.reason);
    // Runs after writeReport, so the message logged is the one the option holds once the verdict
    // is written.
    if (rc != kCheckOk)
        MIREL_LOG(kDbgError, L"Failed with reason: %s\n", asCheckOption(hostOpt).getErrorMsg());
    return rc;
}
