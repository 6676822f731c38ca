// Questions asked of a node's service manager, the node's identity, and the small operations.
#include <algorithm>

#include "analysis/analysis.h"
#include "engine/service_control.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// Asks a node's service manager about one service, tells whether a node is this computer, and
// holds a few small helpers of the analysis. ServiceIsRunning and ServiceIsDisabled both go
// through openService, which connects, checks that the service is installed and opens it; only
// then do they query it and disconnect. Each turns the outcome into its own int codes, so the same
// number means different things in the two. The remaining methods do not use the service manager.
constexpr std::uint32_t kStateRunning = 3;
// The first two only choose a log line in ServiceIsDisabled; kStartDisabled alone changes its
// answer.
constexpr std::uint32_t kStartAuto = 2, kStartDemand = 3, kStartDisabled = 4;

// Connects to the node's service manager and opens the service when it is installed. Each failure
// is logged under the caller's name with the code and its text.
enum class Opened { Failed, NotInstalled, InstalledNotOpen, Open };

// The steps depend on each other, so the first failure ends the sequence. A service that is
// installed but cannot be opened gets a result of its own, since ServiceIsDisabled still reports
// it as installed. The caller's name is passed as fn so that the log lines appear under the method
// that asked.
Opened openService(ServiceControl& sc, const std::wstring& node, const std::wstring& service,
                   const wchar_t* fn, bool logInstalled) {
    if (std::uint32_t rc = sc.ConnectToSCM(node.c_str(), true); rc != 0) {
        MIREL_LOG_IN(fn, kDbgInfo, L"Could not connect to SCM on node '%s'", node);
        MIREL_LOG_IN(fn, kDbgInfo, L"Error return is %0x", rc);
        return Opened::Failed;
    }
    bool installed = false;
    if (std::uint32_t rc = sc.IsServiceInstalled(service.c_str(), &installed); rc != 0) {
        MIREL_LOG_IN(fn, kDbgInfo, L"IsServiceInstalled failed with error code '%0x' on node '%s'",
                     rc, node);
        MIREL_LOG_IN(fn, kDbgInfo, L"Reason: '%s'", FormatResourceMessage(rc));
        return Opened::Failed;
    }
    // Not an error, so nothing is logged as a failure; each caller maps it to its own code.
    if (!installed) return Opened::NotInstalled;
    if (logInstalled)
        MIREL_LOG_IN(fn, kDbgInfo, L"%s Service is already installed on node '%s'", service, node);
    if (std::uint32_t rc = sc.OpenServiceHandle(service.c_str()); rc != 0) {
        MIREL_LOG_IN(fn, kDbgInfo, L"Could not open slave handle on node '%s'", node);
        MIREL_LOG_IN(fn, kDbgInfo, L"Reason '%s'", FormatResourceMessage(rc));
        return Opened::InstalledNotOpen;
    }
    return Opened::Open;
}

void logQueryFailure(const wchar_t* fn, std::uint32_t rc, const std::wstring& node) {
    MIREL_LOG_IN(fn, kDbgInfo, L"GetServiceStatus failed with error code '%0x' on node '%s'", rc,
                 node);
    MIREL_LOG_IN(fn, kDbgInfo, L"Reason: '%s'", FormatResourceMessage(rc));
}

}  // namespace

// Returns 0 when the state could not be read, 1 when the service is not installed, 3 when the
// state equals kStateRunning and 4 for any other state. A caller must compare with 3, as 1 and 4
// are nonzero too.
int CAnalysis::ServiceIsRunning(std::wstring node, std::wstring service) {
    TRACE_SCOPE(L"CAnalysis::ServiceIsRunning");
    ServiceControl sc;
    const Opened opened = openService(sc, node, service, mirelTraceScope_.c_name(), true);
    if (opened == Opened::NotInstalled) return 1;
    // A failed connection and a service that would not open end alike here, as 0.
    if (opened != Opened::Open) return 0;
    int result = 0;
    MIREL_LOG(kDbgInfo, L"Getting service status");
    std::uint32_t state = 0, win32 = 0, specific = 0;
    if (std::uint32_t rc = sc.GetServiceStatus(&state, &win32, &specific); rc != 0) {
        logQueryFailure(mirelTraceScope_.c_name(), rc, node);
    } else {
        MIREL_LOG(kDbgInfo, L"Service status is: '%d'", state);
        if (state == kStateRunning) {
            MIREL_LOG(kDbgInfo, L"Status of the current service is than SERVICE_RUNNING.");
            result = 3;
        } else {
            MIREL_LOG(kDbgInfo, L"Status of the current service is other than SERVICE_RUNNING.");
            MIREL_LOG(kDbgInfo, L"Status of the current service is %d", state);
            result = 4;
        }
    }
    sc.DisconnectFromSCM();
    return result;
}

// Returns 1 for a disabled service, kServiceUnread when the answer could not be obtained, and
// otherwise 0, which also covers a service that is not installed. To tell that last case apart the
// caller needs installedFlag.
int CAnalysis::ServiceIsDisabled(std::wstring node, std::wstring service, int* installedFlag) {
    TRACE_SCOPE(L"CAnalysis::ServiceIsDisabled");
    ServiceControl sc;
    const Opened opened = openService(sc, node, service, mirelTraceScope_.c_name(), false);
    if (opened == Opened::NotInstalled) return 0;
    // A service manager or service that could not be read says nothing of the start type.
    if (opened == Opened::Failed) return kServiceUnread;
    // Set before the open failure is handled, so an installed service that cannot be opened still
    // counts as installed. The flag is only ever set to 1 and may be null; the caller has to start
    // it at 0.
    if (installedFlag) *installedFlag = 1;
    if (opened == Opened::InstalledNotOpen) return kServiceUnread;
    int result = 0;
    std::uint32_t startType = 0;
    if (std::uint32_t rc = sc.GetServiceConfig(nullptr, nullptr, nullptr, nullptr, &startType);
        rc != 0) {
        logQueryFailure(mirelTraceScope_.c_name(), rc, node);
        // Without this the result would stay 0 and read as "not disabled".
        result = kServiceUnread;
    } else if (startType == kStartAuto || startType == kStartDemand) {
        MIREL_LOG(kDbgInfo, L"The service start type is auto or on demand");
    } else if (startType == kStartDisabled) {
        MIREL_LOG(kDbgInfo, L"The service start type is disabled");
        result = 1;
    }
    sc.DisconnectFromSCM();
    return result;
}

// Compares without regard to case, and only with the part of the computer name before the first
// dot: for NODE1.corp.local, node1 gives 1. The node is therefore expected as a short name.
int CAnalysis::IsLocalNode(const std::wstring& node) {
    TRACE_SCOPE(L"CAnalysis::IsLocalNode");
    const std::wstring full = plat::computerFqn();
    MIREL_LOG(kDbgInfo, L"Found local node as '%s'.\n", full);
    // Without a dot find gives npos, and substr then returns the whole name.
    const std::wstring shortName = full.substr(0, full.find(L'.'));
    MIREL_LOG(kDbgInfo, L"Comparing '%s' with local node name '%s'.\n", node, shortName);
    // The emptiness test keeps an empty node from matching when the computer name could not be
    // had.
    if (!shortName.empty() && plat::iequals(node, shortName)) {
        MIREL_LOG(kDbgInfo, L"Node '%s' is a local node\n", node);
        return 1;
    }
    MIREL_LOG(kDbgInfo, L"Node '%s' is not a local node\n", node);
    return 0;
}

std::wstring CAnalysis::GetDisplayNameFromTable(const std::wstring& solutionId) const {
    TRACE_SCOPE(L"CAnalysis::GetDisplayNameFromTable");
    MIREL_LOG(kDbgInfo, L"CAnalysis::GetDisplayName: Solution = %s", solutionId);
    std::wstring name;
    // The loop does not stop at a match, so of several entries for one solution the last one wins.
    // Ids are compared exactly, and an unknown id gives an empty name.
    for (const auto& entry : m_aDisplayNames)
        if (entry.solutionId == solutionId) name = entry.displayName;
    return name;
}

// Appends to c the items of a that b lacks, in the order of a and with duplicates: a = x, y, x and
// b = y add x twice. c is not cleared first, and it must not be the same vector as a or b, since
// push_back may move the elements being walked.
void CAnalysis::GetMissingItems(const std::vector<std::wstring>& a,
                                const std::vector<std::wstring>& b, std::vector<std::wstring>& c) {
    for (const auto& item : a)
        if (std::find(b.begin(), b.end(), item) == b.end()) c.push_back(item);
}

// Neither this nor AlwaysFalse reads its arguments, so null pointers are fine for both.
int CAnalysis::AlwaysTrue(const DbKey*, const DiscoveryInfo*, int) { return 1; }

int CAnalysis::AlwaysFalse(const DbKey*, const DiscoveryInfo*) { return 0; }
