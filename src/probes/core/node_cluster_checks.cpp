#include "probes/core/node_cluster_checks.h"

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "platform/regtypes.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/typed_key.h"

namespace {

enum : std::uint32_t {
    kMsgNotInstalled = 0xC00A0041,
    kMsgCannotTell = 0xC00A0042,
    kMsgRunning = 0xC00A0048,
    kMsgNotRunning = 0xC00A0049,
    kMsgNoHaOnMscs = 0x40090030,
    kMsgOptionNeedsMscs = 0x40090075,
    kMsgNicRule = 0xC00A003F,
    kMsgNicCounts = 0xC00A003E,
    kMsgInternalError = 0xC00A004A,
};

constexpr const wchar_t* kHaSolution = L"zelt.soln.zizod.server";
constexpr const wchar_t* kMscsOption = L"zelt.soln.opt.mscs";

bool namedIn(const wchar_t* path, const std::wstring& id) {
    const DbKey* key = MirelDb ? MirelDb->getKey(path) : nullptr;
    if (!key) return false;
    for (const auto& [name, value] : key->properties())
        if (compareStrings(name.str(), id, true)) return true;
    return false;
}

struct ServiceHandle {
    plat::SC_HANDLE h = nullptr;
    ~ServiceHandle() {
        if (h) (void)plat::CloseServiceHandle(h);
    }
};

}  // namespace

bool IsSolutionSelected(const std::wstring& id) { return namedIn(L"UserInput\\Solutions", id); }

bool IsSolutionOptionSelected(const std::wstring& id) {
    return namedIn(L"UserInput\\Solutions\\SolutionOptions", id);
}

int CheckServiceRunning(plat::SC_HANDLE service) {
    if (!service) {
        MIREL_LOG(kDbgInfo, L"ERROR:Service Handle is NULL\n");
        return 2;
    }
    plat::ServiceStatus st;
    if (std::uint32_t err = plat::QueryServiceStatus(service, &st)) {
        MIREL_LOG(kDbgInfo, L"ERROR:QueryServiceStatus failed with error-code %d\n", int(err));
        return 2;
    }
    return st.currentState == plat::SERVICE_RUNNING ? 0 : 1;
}

int CheckServiceDisabled(plat::SC_HANDLE service) {
    std::uint32_t needed = 0;
    std::uint32_t err = plat::QueryServiceConfig(service, nullptr, 0, &needed);
    if (err == 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:QueryServiceConfig returned success instead of failure\n");
        return 2;
    }
    if (err != 122) {
        MIREL_LOG(kDbgInfo, L"ERROR:QueryServiceConfig call failed with error-code %d\n", int(err));
        return 2;
    }
    plat::ServiceConfig config;
    if ((err = plat::QueryServiceConfig(service, &config, needed, nullptr)) != 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:QueryServiceConfig call failed with error-code %d\n", int(err));
        return 2;
    }
    return config.startType == plat::SERVICE_DISABLED ? 0 : 1;
}

CheckResult CMSCSCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                        const wchar_t*) {
    TRACE_SCOPE(L"CMSCSCheck::GetCheckSummary");
    const bool ha = IsSolutionSelected(kHaSolution);
    const bool opt = IsSolutionOptionSelected(kMscsOption);
    beginRun(status, capacity, node);

    ServiceHandle scm;
    if (std::uint32_t err = plat::OpenSCManager(lastNode().c_str(), plat::kServicesActiveDatabase,
                                                plat::GENERIC_READ, &scm.h)) {
        MIREL_LOG(kDbgInfo, L"ERROR:Failed to get handle to SCM. GetLastError returned %d\n",
                  int(err));
        setSummary(FormatResourceMessage(kMsgCannotTell));
        return kCheckFail;
    }
    // 0 running, 1 stopped or unreadable, -1 not installed.
    int state;
    ServiceHandle svc;
    if (plat::OpenService(scm.h, L"ClusSvc", plat::GENERIC_READ, &svc.h) != 0) {
        MIREL_LOG(kDbgInfo, L"MSCS not installed\n");
        setSummary(FormatResourceMessage(kMsgNotInstalled));
        state = -1;
    } else {
        const int running = CheckServiceRunning(svc.h);
        if (running == 0) {
            MIREL_LOG(kDbgInfo, L"MSCS is installed and running\n");
            setSummary(FormatResourceMessage(kMsgRunning));
            state = 0;
        } else {
            if (running == 2) MIREL_LOG(kDbgInfo, L"CheckServiceRunning Failed\n");
            setSummary(FormatResourceMessage(kMsgNotRunning));
            state = 1;
        }
    }

    std::uint32_t appended = 0;
    if (state == -1) {
        if (!ha && opt) appended = kMsgOptionNeedsMscs;
    } else if (state == 0) {
        if (ha) appended = kMsgNoHaOnMscs;
    } else if (ha) {
        appended = kMsgNoHaOnMscs;
    } else if (opt) {
        appended = kMsgOptionNeedsMscs;
    }
    if (appended) {
        std::wstring text;
        getMessageText(text, appended);
        setSummary(summary() + text);
        return kCheckFail;
    }
    setStatusText(status, capacity, kCheckPassedText);
    return kCheckOk;
}

CheckResult CRCWNICCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                          const wchar_t* domain) {
    TRACE_SCOPE(L"CRCWNICCheck::GetCheckSummary");
    beginRun(status, capacity, node);
    MIREL_LOG(kDbgInfo, L"Creating and checking for option");
    DbKey* opt = hostOption(node);
    if (!opt) {
        MIREL_LOG(kDbgInfo, L"option is NULL.  Return failure");
        return kCheckFail;
    }
    DiscoveryInfo info;
    if (const int rc = info.CacheNodeInfo(domain ? domain : L"", lastNode()); rc != 0) {
        // Nothing to judge the adapters by: an internal error, not a pass.
        MIREL_LOG(kDbgError, L"The node has no usable discovery data (%d)", rc);
        setSummary(FormatResourceMessage(kMsgInternalError));
        return writeReport(opt, kStatusFailed, summary());
    }
    int total = 0;
    int usable = 0;
    for (const auto& nic : info.GetNICs()) {
        ++total;
        if (nic.DHCPEnabled != 1 || nic.IP.empty()) ++usable;
    }
    int st = kStatusPassed;
    if (usable < 2) {
        setSummary(FormatResourceMessage(kMsgNicRule) +
                   FormatResourceMessage(kMsgNicCounts, total, usable));
        st = kStatusFailed;
        MIREL_LOG(kDbgInfo, L"ERROR:Less than 2 NIC with DHCP disabled\n");
    }
    MIREL_LOG(kDbgInfo, L"Creating status result");
    const CheckResult rc = writeReport(opt, st, summary());
    if (st == kStatusFailed) {
        MIREL_LOG(kDbgInfo, L"NIC error message is %s", summary());
        MIREL_LOG(kDbgInfo, L"Failed with reason: %s\n", keyacc::readText(*opt, L"ErrorMsg"));
    }
    return rc;
}
