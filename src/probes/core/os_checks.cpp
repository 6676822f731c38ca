// The operating-system and local-settings checks: 15, 13, 11, 29 and 10.
#include <cstdint>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/node.h"
#include "ncim/node_services.h"
#include "platform/format.h"
#include "platform/regtypes.h"
#include "platform/services.h"
#include "probes/core/node_checks.h"
#include "repository/check_option.h"
#include "repository/discovery_info.h"

namespace {

enum : std::uint32_t {
    kMsgOsNotSupported = 0x40090007,
    kMsgBrowserVersion = 0xC00A0022,
    kMsgTsRunning = 0xC00A001A,
    kMsgTsNotRunning = 0xC00A001B,
    kMsgTsNotInstalled = 0xC00A001C,
    kMsgDriverSigning = 0xC00A0047,
    kMsgAdmin = 0xC00A0051,
    kMsgNotAdmin = 0xC00A0009,
    kMsgInternalError = 0xC00A004A,
    kMsgStatus = 0xC00A00AE,
    kMsgFailed = 0x4001012F,
    kMsgReason = 0xC00A00AC,
};

constexpr plat::REGSAM kQueryValue = 1;
constexpr const wchar_t* kBrowserKey = L"SOFTWARE\\Microsoft\\Internet Explorer";

void disconnect(NCIMNode& node) {
    if (node.IsConnected()) node.Disconnect();
}

// The OS codes of the discovered details that are supported, with their least service pack.
int osVersionStatus(const OSDetails& os) {
    if (os.OSType >= 9 && os.OSType <= 12)  // the 2003 server family
        return os.ServicePackMajorVersion >= 1 ? kStatusPassed : kStatusFailed;
    if (os.OSType >= 4 && os.OSType <= 6)  // the 2000 server family
        return os.ServicePackMajorVersion >= 4 ? kStatusPassed : kStatusFailed;
    return kStatusFailed;
}

}  // namespace

CheckResult COSVersionCheck::GetCheckSummary(wchar_t*, int, const wchar_t* node,
                                             const wchar_t* domain) {
    TRACE_SCOPE(L"COSVersionCheck::GetCheckSummary\n");
    // The status buffer is not this check's.
    beginRun(nullptr, 0, node, false);
    const std::wstring name = node ? node : L"";
    DiscoveryInfo info;
    // Without facts nothing was judged: the node cannot be checked, whatever its system.
    if (int rc = info.CacheNodeInfo(domain ? domain : L"", name); rc != 0)
        return writeReport(hostOption(node), kStatusFailed, noDiscoveredFacts(rc));
    const int status = osVersionStatus(info.GetOSDetails(1));
    return writeReport(hostOption(node), status, FormatResourceMessage(kMsgOsNotSupported));
}

CheckResult CMSIECheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                        const wchar_t*) {
    TRACE_SCOPE(L"CMSIECheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode ncim;
    std::wstring version;
    try {
        // A node not reached throws at the first read, which reports it.
        (void)ncim.Connect(lastNode());
        version =
            ncim.GetRegistryValue(plat::HKEY_LOCAL_MACHINE, kBrowserKey, L"Version", kQueryValue);
    } catch (...) {
        disconnect(ncim);
        setSummary(
            internalError(L"The browser's version could not be read: the node object was "
                          L"not connected."));
        return kCheckFail;
    }
    disconnect(ncim);
    if (version.empty()) {
        setSummary(internalError(std::wstring(L"The browser's Version of HKLM\\") + kBrowserKey +
                                 L" is missing or could not be read from the node's registry."));
        return kCheckFail;
    }
    MIREL_LOG(kDbgInfo, L"MSIE version info succussfully retrived from registry");
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgBrowserVersion, version));
    return kCheckOk;
}

CheckResult CTSCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                      const wchar_t*) {
    TRACE_SCOPE(L"CTSCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMServices services;
    if (std::uint32_t rc = services.Open(lastNode())) {
        setSummary(internalError(
            plat::wsprintf(L"The node's service manager could not be opened (%u).", rc)));
        return kCheckFail;
    }
    // Only a service the manager says it does not have is not installed; a refused or unread one
    // was not looked at, and neither was a state that could not be read.
    std::uint32_t state = 0, error = 0;
    switch (services.ReadServiceState(L"TermService", state, &error)) {
        case NodeAnswer::Absent:
            MIREL_LOG(kDbgInfo, L"Term Service not installed");
            setSummary(FormatResourceMessage(kMsgTsNotInstalled));
            return kCheckFail;
        case NodeAnswer::Unreadable:
            setSummary(internalError(plat::wsprintf(
                L"The service TermService of the node could not be read (%u).", error)));
            return kCheckFail;
        case NodeAnswer::Present:
            break;
    }
    setStatusText(status, capacity, kCheckPassedText);
    // A stopped service passes too: it is installed.
    setSummary(
        FormatResourceMessage(state == plat::SERVICE_RUNNING ? kMsgTsRunning : kMsgTsNotRunning));
    return kCheckOk;
}

CheckResult CDriverSigningCheck::GetCheckSummary(wchar_t*, int, const wchar_t* node,
                                                 const wchar_t* domain) {
    TRACE_SCOPE(L"CDriverSigningCheck::GetCheckSummary\n");
    beginRun(nullptr, 0, node, false);
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return writeReport(nullptr, kStatusFailed, L"");
    DiscoveryInfo info;
    if (int rc = info.CacheNodeInfo(domain ? domain : L"", lastNode()); rc != 0)
        return writeReport(hostOpt, kStatusFailed, noDiscoveredFacts(rc));
    int status = kStatusFailed;
    switch (info.GetDriverSigningSetting()) {
        case 0:  // ignore
            status = kStatusPassed;
            break;
        case 1:  // warn
            status = kStatusWarning;
            break;
        default:  // block
            break;
    }
    if (status != kStatusFailed) return writeReport(hostOpt, status, L"");
    // Its failed text has one line break before the reason, not two.
    auto opt = asCheckOption(hostOpt);
    opt.setStatus(status);
    opt.setErrorMsg(opt.getDisplayTitle() + L"\r\n\r\n" + FormatResourceMessage(kMsgStatus) +
                    FormatResourceMessage(kMsgFailed) + L"\r\n" +
                    FormatResourceMessage(kMsgReason) + FormatResourceMessage(kMsgDriverSigning));
    return kCheckFail;
}

CheckResult CAccAdminCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t*) {
    TRACE_SCOPE(L"CAccAdminCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode ncim;
    int admin = 0;
    // A node not reached throws at the first read, which reports it.
    (void)ncim.Connect(lastNode());
    try {
        admin = ncim.CheckAccountAdmin();
    } catch (const CNCIMException&) {
        disconnect(ncim);
        setSummary(
            internalError(L"The account's membership could not be read: the node object "
                          L"was not connected."));
        return kCheckFail;
    }
    disconnect(ncim);
    // Only the node's answer that the account is not in the group says so; an error of the
    // look-up (the node away, its accounts unreadable, no domain controller to say what the
    // account is) read no membership at all.
    if (admin != 0 && std::uint32_t(admin) != NCIM_S_NOT_ADMIN) {
        setSummary(internalError(plat::wsprintf(
            L"The membership of the account in the node's Administrators group could not be read "
            L"(0x%08X).",
            std::uint32_t(admin))));
        return kCheckFail;
    }
    if (admin != 0) {
        MIREL_LOG(kDbgInfo,
                  L"The current user does not have Admin Privileges. CheckAccountAdmin returned "
                  L"%0x",
                  admin);
        setSummary(FormatResourceMessage(kMsgNotAdmin));
        return kCheckFail;
    }
    MIREL_LOG(kDbgInfo, L"The current user has Admin Privileges");
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgAdmin));
    markPassed(node);
    return kCheckOk;
}
