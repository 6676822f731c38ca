/*
 * Reads a node's processor count and free memory from its management namespace over one cached
 * connection. Both readers first make sure the connection belongs to the node asked for and
 * connect again if it does not. They then fetch each figure through GetProperty, which works on
 * whatever connection is current and never opens one. A figure reaches the caller's output only
 * after its type and range are checked, so a failed read leaves that output as it was.
 */
#include "probes/core/wmi_helper.h"

#include <cstdint>

#include "foundation/logger.h"
#include "foundation/strings.h"
#include "ncim/ncim_utils.h"
#include "platform/system.h"
#include "platform/text.h"
#include "probes/common/check_interfaces.h"

namespace {

constexpr int kFail = static_cast<int>(kCheckFail);
// Longest wait for the first instance, in milliseconds; a node that has delivered no object by
// then counts as a failed read.
constexpr std::uint32_t kForwardOnlyTimeoutMs = 2000;

CWMIHelper g_wmiHelper;

}  // namespace

CWMIHelper& wmiHelper() { return g_wmiHelper; }

std::wstring CWMIHelper::namespacePath(const std::wstring& node, const std::wstring& localName) {
    // With the local name APP1, node "app1" gives root\cimv2, while APP2 gives \\APP2\root\cimv2.
    if (node.empty() || plat::iequals(node, L"localhost") || plat::iequals(node, localName))
        return L"root\\cimv2";
    return L"\\\\" + node + L"\\root\\cimv2";
}

bool CWMIHelper::connectedTo(const std::wstring& node) const {
    // The name alone proves nothing: Connect stores it before trying, so after a failure m_node
    // names a node that has no connection.
    return m_pSvc && plat::iequals(node, m_node);
}

int CWMIHelper::Connect(const std::wstring& node) {
    TRACE_SCOPE(L"CWMIHelper::Connect\n");
    if (connectedTo(node)) return 0;
    // Dropped before the new attempt, so a failure leaves no connection rather than the former
    // node's under the new name. The next call for the node then tries again.
    m_pSvc.reset();
    m_node = node;
    std::wstring localName = plat::computerFqn();
    if (localName.empty()) localName = plat::computerName();
    std::shared_ptr<plat::FactsConnection> svc;
    const std::uint32_t hr =
        plat::FactsConnection::connect(namespacePath(node, localName.substr(0, 256)), svc);
    if (hr != 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:Failed to get IWbemServices Interface.Error-code %0x", hr);
        return kFail;
    }
    m_pSvc = std::move(svc);
    ++m_connections;
    return 0;
}

int CWMIHelper::GetProperty(const std::wstring& className, const std::wstring& property,
                            plat::FactValue& value) {
    TRACE_SCOPE(L"CWMIHelper::GetProperty\n");
    // The class and property are read from the node of the last Connect, so a caller must settle
    // the node first.
    if (!m_pSvc) return kFail;
    plat::FactEnum objects;
    std::uint32_t hr = m_pSvc->instances(className, objects);
    if (hr != 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:Call to m_pSvc->CreateInstanceEnum failed. Error-code %0x", hr);
        return kFail;
    }
    std::shared_ptr<const plat::FactObject> first;
    hr = objects.next(kForwardOnlyTimeoutMs, first);
    // An enumeration that ends without an object fails too, even with hr at 0, because first is
    // dereferenced below.
    if (hr != 0 || !first) {
        MIREL_LOG(
            kDbgInfo,
            L"ERROR:Failed to get First member of Enumeration.Error-code: %0x . ulReturned: %d", hr,
            first ? 1 : 0);
        return kFail;
    }
    hr = first->get(property, value);
    if (hr != 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:Call to pSysClassObject->Get failed.Error-code %0x", hr);
        return kFail;
    }
    return 0;
}

int CWMIHelper::GetCpuCount(const std::wstring& node, std::int32_t& count) {
    TRACE_SCOPE(L"CWMIHelper::GetCpuCount\n");
    if (!connectedTo(node) && Connect(node) != 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:Call to Connect failed");
        return kFail;
    }
    plat::FactValue value;
    if (GetProperty(L"Win32_ComputerSystem", L"NumberOfProcessors", value) != 0) {
        MIREL_LOG(kDbgInfo,
                  L"ERROR:GetProperty failed for NumberOfProcessors attr of Win32_ComputerSystem");
        return kFail;
    }
    // By the one figure rule a count below zero is no reading.
    if (value.type != plat::FactType::Int || value.integer < 0) return kFail;
    count = value.integer;
    return 0;
}

int CWMIHelper::GetAvailableMemory(const std::wstring& node, std::int64_t& freePhysical,
                                   std::int64_t& freeVirtual) {
    TRACE_SCOPE(L"CWMIHelper::GetAvailableMemory\n");
    if (!connectedTo(node) && Connect(node) != 0) {
        MIREL_LOG(kDbgInfo, L"ERROR:Call to Connect failed");
        return kFail;
    }
    // Both are always read; the facts give 64-bit figures as decimal texts. A value that is no
    // such text, or a number too big for 64 bits, is not read: it fails like a missing one.
    auto read = [&](const wchar_t* property, std::int64_t& out) {
        plat::FactValue value;
        int rc = GetProperty(L"Win32_OperatingSystem", property, value);
        if (rc != 0) return rc;
        std::uint64_t n = 0;
        // The INT64_MAX limit is what keeps the cast below from turning a large figure negative.
        if (value.type != plat::FactType::Text || !NCIMReadFigure(value.text, n, INT64_MAX))
            return kFail;
        out = std::int64_t(n);
        return 0;
    };
    const int physical = read(L"FreePhysicalMemory", freePhysical);
    const int virtualRc = read(L"FreeVirtualMemory", freeVirtual);
    if (physical == 0 && virtualRc == 0) return 0;
    MIREL_LOG(kDbgInfo,
              L"ERROR:GetProperty failed for FreePhysicalMemory or FreeVirtualMemory "
              L"attr of Win32_OperatingSystem");
    MIREL_LOG(kDbgInfo, L"GetProperty for FreePhysicalMemory returned %0x", physical);
    MIREL_LOG(kDbgInfo, L"GetProperty for FreeVirtualMemory returned %0x", virtualRc);
    // At least one read failed here. With physical 0 and virtualRc kFail the result is 2:
    // freePhysical is good and freeVirtual still holds the caller's value.
    return physical != 0 && virtualRc != 0 ? kFail : 2;
}
