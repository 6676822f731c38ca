/*
 * Decides from two separate sides whether a node fits a cluster. The MSCS check reads the selected
 * solution and option from UserInput, asks the node's service manager about ClusSvc, and fails
 * when the selection and the service state do not go together. The adapter check counts discovered
 * adapters and writes its verdict into the host's option. Connect, GetNicInfo and IsEthernetCard
 * form another path, over the node's management facts: Connect has to succeed first, because
 * GetNicInfo works through the connection kept in m_svc. Neither GetCheckSummary calls them.
 */
#include "probes/core/node_cluster_checks.h"

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "ncim/node_services.h"
#include "platform/regtypes.h"
#include "platform/system.h"
#include "probes/core/wmi_helper.h"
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

constexpr int kFail = static_cast<int>(kCheckFail);
// Bounds each single next call, in milliseconds, so a long enumeration may take more than this in
// total.
constexpr std::uint32_t kNextTimeoutMs = 2000;

constexpr const wchar_t* kHaSolution = L"zelt.soln.zizod.server";
constexpr const wchar_t* kMscsOption = L"zelt.soln.opt.mscs";

// Stops at the first property name that matches; the values are not looked at, so a name counts
// whatever is stored under it. Without a repository or the key the answer is false, which a caller
// cannot tell from an id that is not selected.
bool namedIn(const wchar_t* path, const std::wstring& id) {
    const DbKey* key = MirelDb ? MirelDb->getKey(path) : nullptr;
    if (!key) return false;
    for (const auto& [name, value] : key->properties())
        if (compareStrings(name.str(), id, true)) return true;
    return false;
}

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
    // A service that is still starting, stopping or paused gives 1, just like a stopped one.
    return st.currentState == plat::SERVICE_RUNNING ? 0 : 1;
}

// Reads the configuration in two calls because its size is not known beforehand: the first passes
// no buffer and is expected to fail while storing the size in needed, the second passes the buffer
// with that size. An unexpected outcome of either call gives 2, so 1 is returned only for a
// configuration that was really read.
int CheckServiceDisabled(plat::SC_HANDLE service) {
    std::uint32_t needed = 0;
    std::uint32_t err = plat::QueryServiceConfig(service, nullptr, 0, &needed);
    if (err == 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:QueryServiceConfig returned success instead of failure\n");
        return 2;
    }
    // 122 is the one error that lets the function go on to the second call; after another error
    // needed cannot be relied on.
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

    NCIMServices services;
    if (std::uint32_t err = services.Open(lastNode())) {
        MIREL_LOG(kDbgInfo, L"ERROR:Failed to get handle to SCM. GetLastError returned %d\n",
                  int(err));
        setSummary(FormatResourceMessage(kMsgCannotTell));
        return kCheckFail;
    }
    // 0 running, 1 stopped, -1 not installed. Only "no such service" is not installed; a
    // service that cannot be opened or whose state cannot be read was not looked at.
    int state = -1;
    NCIMServiceHandle svc;
    std::uint32_t error = 0;
    switch (services.FindService(L"ClusSvc", svc, &error)) {
        // Absence is no failure by itself: the summary is set and the selections below decide,
        // since a missing ClusSvc does not stand in the way of the high-availability server.
        case NodeAnswer::Absent:
            MIREL_LOG(kDbgInfo, L"MSCS not installed\n");
            setSummary(FormatResourceMessage(kMsgNotInstalled));
            state = -1;
            break;
        case NodeAnswer::Unreadable:
            MIREL_LOG(kDbgInfo, L"ERROR:ClusSvc cannot be opened. Error %d\n", int(error));
            setSummary(FormatResourceMessage(kMsgCannotTell));
            return kCheckFail;
        case NodeAnswer::Present: {
            const int running = CheckServiceRunning(svc.get());
            // Neither running nor stopped could be claimed here, so the check ends before the
            // selections are compared.
            if (running == 2) {
                MIREL_LOG(kDbgInfo, L"CheckServiceRunning Failed\n");
                setSummary(FormatResourceMessage(kMsgCannotTell));
                return kCheckFail;
            }
            if (running == 0) {
                MIREL_LOG(kDbgInfo, L"MSCS is installed and running\n");
                setSummary(FormatResourceMessage(kMsgRunning));
                state = 0;
            } else {
                setSummary(FormatResourceMessage(kMsgNotRunning));
                state = 1;
            }
            break;
        }
    }

    // Matches the service state against the selections; 0 means no objection. A running ClusSvc is
    // a conflict only for the high-availability server. A stopped one is a conflict for the server
    // and for the MSCS option, and the server's message wins if both are selected. Example: with
    // only the option selected, state 1 sets kMsgOptionNeedsMscs and the check fails, while state
    // 0 leaves 0 and it passes.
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
    // The objection is added after the service text, so the summary tells first what was found and
    // then why it fails. A passing check keeps the service text alone.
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
    // The option is where the report goes, so without one the check fails before any discovered
    // facts are loaded.
    DbKey* opt = hostOption(node);
    if (!opt) {
        MIREL_LOG(kDbgInfo, L"option is NULL.  Return failure");
        return kCheckFail;
    }
    DiscoveryInfo info;
    if (const int rc = info.CacheNodeInfo(domain ? domain : L"", lastNode()); rc != 0) {
        // Nothing to judge the adapters by: an internal error, not a pass.
        setSummary(noDiscoveredFacts(rc));
        return writeReport(opt, kStatusFailed, summary());
    }
    int total = 0;
    int usable = 0;
    // An adapter drops out only if it has DHCP enabled and also holds an address. Example: one
    // with DHCP off, one with DHCP on and an address, and one with DHCP on and no address give
    // total 3 and usable 2, which passes.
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
    // The report has to be written before the logging below, which reads ErrorMsg back from the
    // option.
    const CheckResult rc = writeReport(opt, st, summary());
    if (st == kStatusFailed) {
        MIREL_LOG(kDbgInfo, L"NIC error message is %s", summary());
        MIREL_LOG(kDbgInfo, L"Failed with reason: %s\n", keyacc::readText(*opt, L"ErrorMsg"));
    }
    return rc;
}

int CRCWNICCheck::Connect() {
    TRACE_SCOPE(L"CRCWNICCheck::Connect");
    MIREL_LOG(kDbgInfo, L"In connect() function");
    // Dropped before anything can fail, so that an earlier connection, perhaps to another node,
    // does not outlive a failed attempt.
    m_svc.reset();
    std::wstring localName = plat::computerFqn();
    // The plain computer name stands in when the full one is not available.
    if (localName.empty()) localName = plat::computerName();
    MIREL_LOG(kDbgInfo, L"Local host name is %s", localName);
    std::shared_ptr<plat::FactsConnection> svc;
    const std::uint32_t hr = plat::FactsConnection::connect(
        CWMIHelper::namespacePath(lastNode(), localName.substr(0, 256)), svc);
    if (hr != 0 || !svc) {
        MIREL_LOG(kDbgError,
                  L"ERROR:Failed to get IWbemServices Interface. ConnectServer returned %0x\n", hr);
        return kFail;
    }
    // Stored only after both the code and the pointer were tested, so a set m_svc means a
    // connection that was made.
    m_svc = std::move(svc);
    return 0;
}

bool CRCWNICCheck::IsEthernetCard(const plat::FactObject& adapter) {
    plat::FactValue type;
    // An adapter whose type cannot be read is treated as not Ethernet, so GetNicInfo skips it and
    // goes on.
    if (const std::uint32_t hr = adapter.get(L"AdapterType", type); hr != 0) {
        MIREL_LOG(kDbgError, L"ERROR:Failed to get AdapterType attribute. Error-code %0x\n", hr);
        return false;
    }
    return type.type == plat::FactType::Text && type.text.find(L"802.3") != std::wstring::npos;
}

int CRCWNICCheck::GetNicInfo(int& ethernet, int& dhcpDisabled) {
    TRACE_SCOPE(L"CRCWNICCheck::GetNicInfo");
    // Cleared before the connection test, so the caller gets zeros even when there is no
    // connection. After a later failure they hold what was counted up to that point.
    ethernet = 0;
    dhcpDisabled = 0;
    if (!m_svc) {
        MIREL_LOG(kDbgError, L"ERROR:Not connected\n");
        return kFail;
    }
    plat::FactEnum adapters;
    if (const std::uint32_t hr = m_svc->instances(L"Win32_NetworkAdapter", adapters); hr != 0) {
        MIREL_LOG(kDbgError,
                  L"ERROR:Call to CreateInstanceEnum for Win32_NetworkAdapter failed with "
                  L"error-code %0x\n",
                  hr);
        return kFail;
    }
    MIREL_LOG(kDbgInfo, L"SUCCESS:Call to CreateInstanceEnum for Win32_NetworkAdapter succeeded ");
    for (;;) {
        std::shared_ptr<const plat::FactObject> adapter;
        const std::uint32_t hr = adapters.next(kNextTimeoutMs, adapter);
        // The regular end of the enumeration: this is success however few adapters were counted,
        // even none.
        if (hr == plat::kWbemFalse) return 0;
        if (hr != 0 || !adapter) {
            MIREL_LOG(kDbgError, L"ERROR:Call to pEnumClassObject->Next failed\n");
            return dhcpDisabled >= 2 ? 0 : kFail;
        }
        MIREL_LOG(kDbgInfo, L"Calling IsEthernetCard ... ");
        if (!IsEthernetCard(*adapter)) {
            MIREL_LOG(kDbgInfo, L"is not ethernet card ... ");
            continue;
        }
        MIREL_LOG(kDbgInfo, L"is ethernet card ... ");
        ++ethernet;
        plat::FactValue path;
        // The path is needed to ask for the adapter's configuration. Its absence ends the whole
        // count, unlike the later failures, which skip just the one adapter.
        if (adapter->get(L"__Path", path) != 0 || path.type != plat::FactType::Text) {
            MIREL_LOG(kDbgError,
                      L"ERROR:Failed to get __Path attribute for Win32_NetworkAdapter instance\n");
            return kFail;
        }
        MIREL_LOG(kDbgInfo, L"Query ___Path succeeded ");
        // The adapter by its path within the connected namespace.
        const std::size_t colon = path.text.find(L':');
        // Cuts off the machine and namespace in front of the first colon:
        // \\HOST\root\cimv2:Win32_NetworkAdapter.DeviceID="1" becomes
        // Win32_NetworkAdapter.DeviceID="1". A path without a colon is used whole.
        const std::wstring object =
            colon == std::wstring::npos ? path.text : path.text.substr(colon + 1);
        plat::FactEnum configs;
        // From here on a failure leaves the adapter counted in ethernet but not in dhcpDisabled,
        // so the difference between the two is not simply the number of adapters using DHCP.
        if (const std::uint32_t rc = m_svc->execQuery(
                L"ASSOCIATORS OF {" + object +
                    L"} WHERE AssocClass = WIN32_NetworkAdapterSetting ResultClass = "
                    L"WIN32_NetworkAdapterConfiguration ",
                configs);
            rc != 0) {
            MIREL_LOG(kDbgError,
                      L"ERROR:Call to m_pSvc->ExecQuery failed to get Associator class. "
                      L"Error-code %0x\n",
                      rc);
            continue;
        }
        MIREL_LOG(kDbgInfo, L"Execute WQL successful ... ");
        std::shared_ptr<const plat::FactObject> config;
        // Only the first associated configuration is looked at; an empty result is handled like a
        // failed read.
        if (const std::uint32_t rc = configs.next(kNextTimeoutMs, config); rc != 0 || !config) {
            MIREL_LOG(kDbgError,
                      L"ERROR:failed to get first member of WIN32_NetworkAdapterConfiguration "
                      L"Enumeration.Error-code %0x\n",
                      rc);
            continue;
        }
        plat::FactValue dhcp;
        // The type is tested as well as the code, so that a value without a Boolean is not taken
        // for DHCP disabled.
        if (const std::uint32_t rc = config->get(L"DHCPEnabled", dhcp);
            rc != 0 || dhcp.type != plat::FactType::Bool) {
            MIREL_LOG(kDbgError, L"ERROR:Failed to get DHCPEnabled Attribute.Error-code %0x\n", rc);
            continue;
        }
        MIREL_LOG(kDbgInfo, L"Query DHCPEnabled sucessful ... ");
        if (!dhcp.boolean) {
            ++dhcpDisabled;
            MIREL_LOG(kDbgInfo, L"Found %d NIC card with DHCP disabled", dhcpDisabled);
        }
    }
}
