// 22, 23, 24: the node's services, straight from its service manager; no record is written.
#include <array>
#include <cstdint>
#include <string>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/node_services.h"
#include "platform/errors.h"
#include "platform/regtypes.h"
#include "probes/mail/mail_checks.h"

namespace {

// Each check has an "unknown" message apart from its verdicts, so a service that could not be
// looked up is never reported as installed or absent.
enum : std::uint32_t {
    kMsgPop3Installed = 0xC00A0027,
    kMsgPop3Unknown = 0xC00A0028,
    kMsgPop3Absent = 0xC00A0029,
    kMsgAspNetUnknown = 0xC00A002A,
    kMsgAspNetAbsent = 0xC00A002B,
    kMsgAspNetInstalled = 0xC00A002C,
    kMsgIisUnknown = 0xC00A0030,
    kMsgIisNotInstalled = 0xC00A0033,
    kMsgIisNotEnabled = 0xC00A0034,
    kMsgIisReady = 0xC00A0035,
};

}  // namespace

// Passes when aspnet_state can be found on the node. Only the passing path writes the status text;
// the failing returns leave it as it stands after beginRun and change just the summary.
CheckResult CASPNETCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                          const wchar_t*) {
    TRACE_SCOPE(L"CASPNETCheck::GetCheckSummary\n");
    // Has to come first: the node is handed over here, and the lookup below uses lastNode()
    // instead of the parameter.
    beginRun(status, capacity, node);
    NCIMServices services;
    if (std::uint32_t rc = services.Open(lastNode()); rc != 0) {
        MIREL_LOG(kDbgError, L"ERROR:Failed to get handle to SCM. GetLastError returned %d \n", rc);
        setSummary(FormatResourceMessage(kMsgAspNetUnknown));
        return kCheckFail;
    }
    // Opened only to prove that the service exists. Its start type is not asked for, so a disabled
    // aspnet_state still passes.
    NCIMServiceHandle service;
    std::uint32_t error = 0;
    switch (services.FindService(L"aspnet_state", service, &error)) {
        case NodeAnswer::Present:
            MIREL_LOG(kDbgError, L"ASP.NET installed\n");
            setStatusText(status, capacity, kCheckPassedText);
            setSummary(FormatResourceMessage(kMsgAspNetInstalled));
            return kCheckOk;
        case NodeAnswer::Unreadable:
            // A refused open (access denied) says nothing of whether it is there.
            MIREL_LOG(kDbgError, L"ERROR:Failed to open aspnet_state. GetLastError returned %d\n",
                      error);
            setSummary(FormatResourceMessage(kMsgAspNetUnknown));
            return kCheckFail;
        case NodeAnswer::Absent:
            break;
    }
    MIREL_LOG(kDbgError, L"ASP.NET not installed\n");
    setSummary(FormatResourceMessage(kMsgAspNetAbsent));
    return kCheckFail;
}

// Takes the same steps as CASPNETCheck with the verdict turned round: finding the service fails
// and its absence passes. An unreadable service fails in both, so neither check passes on a guess.
CheckResult CPOP3Check::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                        const wchar_t*) {
    TRACE_SCOPE(L"CPOP3Check::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMServices services;
    if (std::uint32_t rc = services.Open(lastNode()); rc != 0) {
        MIREL_LOG(kDbgError, L"ERROR:Failed to get handle to SCM. GetLastError returned %d\n", rc);
        setSummary(FormatResourceMessage(kMsgPop3Unknown));
        return kCheckFail;
    }
    NCIMServiceHandle service;
    std::uint32_t error = 0;
    switch (services.FindService(L"POP3SVC", service, &error)) {
        case NodeAnswer::Present:
            MIREL_LOG(kDbgError, L"POP3 Service installed\n");
            setSummary(FormatResourceMessage(kMsgPop3Installed));
            return kCheckFail;
        case NodeAnswer::Unreadable:
            // Only "no such service" says it is absent; a refused open says nothing.
            MIREL_LOG(kDbgError, L"ERROR:Failed to open POP3SVC. GetLastError returned %d\n",
                      error);
            setSummary(FormatResourceMessage(kMsgPop3Unknown));
            return kCheckFail;
        // The only answer that reaches the passing code below the switch.
        case NodeAnswer::Absent:
            break;
    }
    MIREL_LOG(kDbgError, L"POP3 Service not installed\n");
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgPop3Absent));
    return kCheckOk;
}

// Asks twice, first for the size and then for the configuration. Any unexpected answer on the way
// gives 2, which the caller must not treat as enabled.
int CIISCheck::CheckServiceDisabled(plat::SC_HANDLE service) {
    std::uint32_t needed = 0;
    // With no buffer this call is meant to fail with the insufficient-buffer error and leave the
    // required size in needed. Success or another error gives no size to go on with.
    std::uint32_t rc = plat::QueryServiceConfig(service, nullptr, 0, &needed);
    if (rc == 0) {
        MIREL_LOG(kDbgError, L"ERROR: QueryServiceConfig returned success instead of failure\n");
        return 2;
    }
    if (rc != plat::kErrInsufficientBuffer) {
        MIREL_LOG(kDbgError, L"ERROR: QueryServiceConfig failed with error-code %d\n", rc);
        return 2;
    }
    plat::ServiceConfig config;
    rc = plat::QueryServiceConfig(service, &config, needed, &needed);
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"ERROR:Call to QueryServiceConfig failed with error-code %d\n", rc);
        return 2;
    }
    // Only the disabled start type gives 0. A service started on demand, such as IISADMIN with
    // start type 3, gives 1 and counts as enabled.
    return config.startType == plat::SERVICE_DISABLED ? 0 : 1;
}

// Looks at all four services before it decides, so one run can name every missing and every
// disabled service. An unreadable service overrides both lists.
CheckResult CIISCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                       const wchar_t*) {
    TRACE_SCOPE(L"CIISCheck::GetCheckSummary\n");
    // The order here is the order of the names in the summary.
    static constexpr std::array<const wchar_t*, 4> kServices = {L"SMTPSVC", L"NNTPSVC", L"W3SVC",
                                                                L"IISADMIN"};
    beginRun(status, capacity, node);
    // Both arrays run parallel to kServices. A service is marked disabled only after it was marked
    // installed, so no name can appear in both lists.
    std::array<bool, 4> installed{}, disabled{};
    bool allInstalled = true, anyDisabled = false, unreadable = false;
    {
        NCIMServices services;
        if (std::uint32_t rc = services.Open(lastNode()); rc != 0) {
            MIREL_LOG(kDbgError, L"ERROR:Failed to get handle to SCM. GetLastError returned %d\n",
                      rc);
            setSummary(FormatResourceMessage(kMsgIisUnknown));
            return kCheckFail;
        }
        for (std::size_t i = 0; i < kServices.size(); ++i) {
            NCIMServiceHandle service;
            std::uint32_t error = 0;
            const NodeAnswer found = services.FindService(kServices[i], service, &error);
            if (found == NodeAnswer::Absent) {
                // Goes on to the next service instead of returning, so that later gaps are found
                // too.
                allInstalled = false;
                continue;
            }
            // A service that could not be opened was not seen: neither missing nor enabled.
            if (found == NodeAnswer::Unreadable) {
                MIREL_LOG(kDbgError, L"ERROR:Failed to open %s. GetLastError returned %d\n",
                          kServices[i], error);
                unreadable = true;
                continue;
            }
            installed[i] = true;
            MIREL_LOG(kDbgError, L"CheckServiceDisabled called for service: %s\n", kServices[i]);
            switch (CheckServiceDisabled(service.get())) {
                case 0:
                    disabled[i] = true;
                    anyDisabled = true;
                    break;
                case 2:
                    // A start type that cannot be read is no proof the service is enabled.
                    unreadable = true;
                    break;
                default:
                    break;
            }
        }
    }
    // Must stay ahead of the lists: a service that could not be opened has installed[i] false and
    // would be listed as missing. If NNTPSVC is absent and W3SVC unreadable, the summary is the
    // unknown message alone and does not name NNTPSVC.
    if (unreadable) {
        setSummary(FormatResourceMessage(kMsgIisUnknown));
        return kCheckFail;
    }
    std::wstring summary;
    if (!allInstalled) {
        MIREL_LOG(kDbgError, L"Some IIS services not installed\n");
        std::wstring list;
        // With SMTPSVC and IISADMIN missing the list is " - SMTPSVC  - IISADMIN ", with two blanks
        // between the entries.
        for (std::size_t i = 0; i < kServices.size(); ++i)
            if (!installed[i]) list += std::wstring(L" - ") + kServices[i] + L" ";
        summary += FormatResourceMessage(kMsgIisNotInstalled, list);
    }
    // Not an else branch: with NNTPSVC missing and W3SVC disabled, the second message is joined
    // directly to the first.
    if (anyDisabled) {
        MIREL_LOG(kDbgError, L"Some IIS services are disabled\n");
        std::wstring list;
        for (std::size_t i = 0; i < kServices.size(); ++i)
            if (disabled[i]) list += std::wstring(L" - ") + kServices[i] + L"\n";
        summary += FormatResourceMessage(kMsgIisNotEnabled, list);
    }
    if (!allInstalled || anyDisabled) {
        setSummary(std::move(summary));
        return kCheckFail;
    }
    MIREL_LOG(kDbgError, L"All IIS services installed and enabled\n");
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgIisReady));
    return kCheckOk;
}
