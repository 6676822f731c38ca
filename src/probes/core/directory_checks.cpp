// The directory checks: 33 (an Active Directory-aware domain) and 51 (the domain's controllers
// can be found).
#include <cstdint>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/node.h"
#include "platform/directory.h"
#include "platform/format.h"
#include "probes/core/node_checks.h"

namespace {

enum : std::uint32_t {
    kMsgAdAware = 0xC00A004F,
    kMsgNotAdAware = 0xC00A0050,
    kMsgNoDns = 0xC00A005D,
    kMsgNoController = 0xC00A005E,
    kMsgNoCatalog = 0xC00A005C,
    kMsgInternalError = 0xC00A004A,
};

// Bits of the OS details that make a 5.0 server a directory server.
constexpr int kSuiteDataCenter = 0x80, kSuiteEnterprise = 0x2;
// One of these bits is enough: the test below asks for a nonzero overlap, not for the whole mask.
constexpr int kTypeDirectoryBits = 0x8 | 0x10 | 0x8000;

// Length counts bytes and the buffer need not end in a null, so the text is cut by length: a
// Length of 22 gives 11 characters. A null Buffer gives an empty string.
std::wstring countedText(const plat::LSA_UNICODE_STRING& s) {
    return s.Buffer ? std::wstring(s.Buffer, s.Length / 2) : std::wstring();
}

// The name without a leading "\\".
std::wstring withoutBackslashes(std::wstring name) {
    // "\\DC1" becomes "DC1". A name of nothing but the two backslashes becomes empty, which
    // LookUpControllers treats as no controller found.
    if (CDNSCheck::StartsWith(name, L"\\\\")) name.erase(0, 2);
    return name;
}

}  // namespace

// Connects to the domain's DNS name as if it were a node and judges the machine that answers by
// its system version. Returns 0 for a directory server, 1 for a machine that is not one and 2 when
// the version could not be read; the caller words 2 as an internal error, apart from the plain
// negative answer.
int CActiveDirCheck::DirectoryServerTest(const std::wstring& dnsDomain) {
    TRACE_SCOPE(L"CActiveDirCheck::DirectoryServerTest\n");
    NCIMNode server;
    NODE_OS_INFO os;
    try {
        // A node not reached throws at the first read, which reports it.
        (void)server.Connect(dnsDomain);
        os = server.GetOSVersionInfo();
    } catch (...) {
        if (server.IsConnected()) server.Disconnect();
        return 2;
    }
    if (server.IsConnected()) server.Disconnect();
    // Version 5.2 is accepted by its number alone, while 5.0 also needs one of the suite or
    // product bits. A 5.0 with suiteMask 0x2 gives 0; with suiteMask 0 and productType 0x1 no bit
    // overlaps and it gives 1, as 5.1 does.
    if (os.majorVersion == 5 && os.minorVersion == 2) return 0;
    if (os.majorVersion == 5 && os.minorVersion == 0)
        return (os.suiteMask & (kSuiteDataCenter | kSuiteEnterprise)) ||
                       (os.productType & kTypeDirectoryBits)
                   ? 0
                   : 1;
    return 1;
}

CheckResult CActiveDirCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                             const wchar_t*) {
    TRACE_SCOPE(L"CActiveDirCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return writeReport(nullptr, kStatusFailed, L"");

    // The LSA's failures and an unreachable directory server fail the check as internal errors.
    int result = kStatusPassed;
    // A modifiable copy, because the LSA string takes a non-const pointer. It has to outlive the
    // LsaOpenPolicy call, which reads the name through that pointer.
    std::wstring name = lastNode();
    plat::LSA_UNICODE_STRING system;
    system.Buffer = name.data();
    // Both lengths are in bytes: a name of 5 characters gives Length 10 and MaximumLength 12, the
    // extra 2 being the terminating null.
    system.Length = static_cast<std::uint16_t>(name.size() * 2);
    system.MaximumLength = static_cast<std::uint16_t>(system.Length + 2);
    plat::LSA_OBJECT_ATTRIBUTES attributes;
    plat::LSA_HANDLE policy = nullptr;
    const std::uint32_t openError = plat::LsaNtStatusToWinError(
        plat::LsaOpenPolicy(&system, &attributes, plat::POLICY_VIEW_LOCAL_INFORMATION, &policy));
    if (openError != 0) {
        setSummary(internalError(
            plat::wsprintf(L"The node's security policy could not be opened (%u).", openError)));
        return writeReport(hostOpt, kStatusFailed, summary());
    }
    void* buffer = nullptr;
    const plat::NTSTATUS query =
        plat::LsaQueryInformationPolicy(policy, plat::PolicyDnsDomainInformation, &buffer);
    // The handle is closed before the query's result is looked at, so both outcomes release it.
    // The returned buffer is a separate allocation and stays valid until LsaFreeMemory.
    plat::LsaClose(policy);
    if (query != 0) {
        setSummary(internalError(plat::wsprintf(
            L"The node's domain could not be read from its security policy (0x%08X).",
            std::uint32_t(query))));
        return writeReport(hostOpt, kStatusFailed, summary());
    }
    // The name is copied into a string of its own before the buffer it points into is freed.
    const std::wstring dnsDomain =
        countedText(static_cast<plat::POLICY_DNS_DOMAIN_INFO*>(buffer)->DnsDomainName);
    plat::LsaFreeMemory(buffer);
    // A node without a DNS domain name, such as one in a workgroup, is not directory-aware; no
    // connection is tried for it.
    const int test = dnsDomain.empty() ? 1 : DirectoryServerTest(dnsDomain);
    if (test == 0) {
        setStatusText(status, capacity, kCheckPassedText);
        setSummary(FormatResourceMessage(kMsgAdAware));
    } else if (test == 1) {
        setSummary(FormatResourceMessage(kMsgNotAdAware));
        result = kStatusFailed;
    } else {
        setSummary(internalError(L"No domain controller of " + dnsDomain +
                                 L" could be reached to tell whether it is a directory server."));
        result = kStatusFailed;
    }
    return writeReport(hostOpt, result, summary());
}

bool CDNSCheck::StartsWith(const std::wstring& text, const std::wstring& prefix) {
    // An empty text gives false even for an empty prefix.
    return !text.empty() && text.size() >= prefix.size() && text.starts_with(prefix);
}

// Makes three lookups, each needing the one before: a directory server of the domain, then its
// primary controller, then a global catalog of the forest. The first that fails decides the
// result: 1, 2 or 3 in that order, and 0 when all succeed. GetCheckSummary picks its message by
// this number.
int CDNSCheck::LookUpControllers(const std::wstring& domain, const std::wstring& node) {
    TRACE_SCOPE(L"CDNSCheck::LookUpControllers\n");
    // A null computer name makes DsGetDcName run on the local machine, and a null domain name
    // makes it use that computer's own domain.
    const wchar_t* computer = node.empty() ? nullptr : node.c_str();
    plat::DomainControllerInfo dc;
    std::uint32_t rc =
        plat::DsGetDcName(computer, domain.empty() ? nullptr : domain.c_str(),
                          plat::DS_DIRECTORY_SERVICE_REQUIRED | plat::DS_RETURN_DNS_NAME, dc);
    if (rc != 0) {
        MIREL_LOG(kDbgInfo, L"DsGetDcName for the domain failed with %d", rc);
        return 1;
    }
    // Copied now because the next calls write their answers into the same dc.
    const std::wstring forest = dc.DnsForestName, dnsDomain = dc.DomainName;
    // Without a forest there is no global catalog to look for.
    if (dnsDomain.empty() || forest.empty()) return 1;

    // DS_IS_DNS_NAME fits here because the first call asked for DNS names with DS_RETURN_DNS_NAME.
    rc = plat::DsGetDcName(computer, dnsDomain.c_str(),
                           plat::DS_PDC_REQUIRED | plat::DS_IS_DNS_NAME, dc);
    if (rc != 0) {
        MIREL_LOG(kDbgInfo, L"DsGetDcName for the primary controller failed with %d", rc);
        return 2;
    }
    // A lookup that succeeds but names no controller counts as a failed one.
    if (withoutBackslashes(dc.DomainControllerName).empty()) return 2;

    // Searches by the forest's name, since a global catalog serves the whole forest and may be in
    // another of its domains.
    rc = plat::DsGetDcName(computer, forest.c_str(), plat::DS_GC_SERVER_REQUIRED, dc);
    if (rc != 0) {
        MIREL_LOG(kDbgInfo, L"DsGetDcName for the global catalog failed with %d", rc);
        return 3;
    }
    if (withoutBackslashes(dc.DomainControllerName).empty()) return 3;
    return 0;
}

CheckResult CDNSCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                       const wchar_t* domain) {
    TRACE_SCOPE(L"CDNSCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return writeReport(nullptr, kStatusFailed, L"");
    int result = kStatusPassed;
    switch (LookUpControllers(domain ? domain : L"", lastNode())) {
        case 0:
            // Success sets no summary text here and, unlike the domain check above, writes no
            // passed text to the status buffer.
            break;
        case 1:
            setSummary(FormatResourceMessage(kMsgNoDns));
            result = kStatusFailed;
            break;
        case 2:
            setSummary(FormatResourceMessage(kMsgNoController));
            result = kStatusFailed;
            break;
        // Takes result 3, the missing global catalog.
        default:
            setSummary(FormatResourceMessage(kMsgNoCatalog));
            result = kStatusFailed;
            break;
    }
    return writeReport(hostOpt, result, summary());
}
