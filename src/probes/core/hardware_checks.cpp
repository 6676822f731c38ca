// The processor and memory checks: 17, 12, 19, 14 and 20.
#include <cstdint>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "ncim/ncim_utils.h"
#include "ncim/node.h"
#include "platform/format.h"
#include "platform/regtypes.h"
#include "probes/core/node_checks.h"
#include "probes/core/wmi_helper.h"

namespace {

enum : std::uint32_t {
    kMsg64Bit = 0xC00A0021,
    kMsgNot64Bit = 0xC00A0052,
    kMsgCpuSpeed = 0xC00A001E,
    kMsgCpuCount = 0xC00A001D,
    kMsgMemoryTooSmall = 0xC00A00B5,
    kMsgNotEnoughFree = 0xC00A00B3,
    kMsgInternalError = 0xC00A004A,
};

constexpr plat::REGSAM kQueryValue = 1;
constexpr const wchar_t* kCpuKey = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

void disconnect(NCIMNode& node) {
    if (node.IsConnected()) node.Disconnect();
}

// The option's Value (0 when missing) times 1024, as a 64-bit figure.
std::int64_t requiredTimes1024(DbKey* hostOpt) {
    int value = 0;
    (void)hostOpt->getIntProperty(L"Value", value);
    return std::int64_t(value) * 1024;
}

}  // namespace

CheckResult C64BitCpuCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t*) {
    TRACE_SCOPE(L"C64BitCpuCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode ncim;
    NODE_PROCESSOR_INFO processor;
    int rc = 0;
    // A node not reached throws at the first read, which reports it.
    (void)ncim.Connect(lastNode());
    try {
        // Facts not reached fail the read below, which reports it.
        (void)ncim.ConnectToWMI();
        rc = ncim.ReadProcessorInfo(processor);
    } catch (const CNCIMException&) {
        disconnect(ncim);
        setSummary(
            internalError(L"The node's facts could not be read: the node object was not "
                          L"connected."));
        return kCheckFail;
    }
    disconnect(ncim);
    // A processor that could not be read has no architecture to judge.
    if (rc != 0) {
        setSummary(internalError(
            plat::wsprintf(L"The processor could not be read from the node's facts (0x%08X).",
                           std::uint32_t(rc))));
        return kCheckFail;
    }
    MIREL_LOG(kDbgInfo, L"Processor Architecture is: %d", processor.architecture);
    switch (processor.architecture) {
        case 6:   // IA-64
        case 7:   // Alpha 64
        case 9:   // x64
        case 10:  // 32-bit on 64-bit
            MIREL_LOG(kDbgInfo, L"Processor Architecture is 64 bit");
            setSummary(FormatResourceMessage(kMsg64Bit));
            return kCheckFail;
        default:
            MIREL_LOG(kDbgInfo, L"Processor Architecture is not 64 bit");
            setStatusText(status, capacity, kCheckPassedText);
            setSummary(FormatResourceMessage(kMsgNot64Bit));
            return kCheckOk;
    }
}

CheckResult CCPUSpeedCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t*) {
    TRACE_SCOPE(L"CCPUSpeedCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode ncim;
    std::wstring speed;
    std::uint32_t error = 0;
    NodeAnswer read = NodeAnswer::Unreadable;
    try {
        // A node not reached throws at the first read, which reports it.
        (void)ncim.Connect(lastNode());
        read = ncim.ReadRegistryText(plat::HKEY_LOCAL_MACHINE, kCpuKey, L"~MHz", kQueryValue, speed,
                                     &error);
    } catch (...) {
        disconnect(ncim);
        setSummary(
            internalError(L"The processor's speed could not be read: the node object was "
                          L"not connected."));
        return kCheckFail;
    }
    disconnect(ncim);
    // The speed is a figure by the one rule, within the insert's signed 32 bits: text that is no
    // number (or none at all) is no speed, never 0 MHz or a number made of its leading digits.
    std::uint64_t mhz = 0;
    if (read != NodeAnswer::Present || !NCIMReadFigure(speed, mhz, INT32_MAX)) {
        setSummary(internalError(
            read == NodeAnswer::Present
                ? L"The processor's speed ~MHz in the node's registry is no figure: '" + speed +
                      L"'."
                : plat::wsprintf(L"The processor's speed ~MHz could not be read from the node's "
                                 L"registry (%u).",
                                 error)));
        return kCheckFail;
    }
    MIREL_LOG(kDbgInfo, L"Successfully retrieved CPU Speed Info");
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgCpuSpeed, int(mhz)));
    markPassed(node);
    return kCheckOk;
}

CheckResult CNumCpuCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                          const wchar_t*) {
    TRACE_SCOPE(L"CNumCpuCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    MIREL_LOG(kDbgInfo, L"CNumCpuCheck::GetCheckSummary start");
    std::int32_t count = 0;
    const int rc = wmiHelper().GetCpuCount(lastNode(), count);
    MIREL_LOG(kDbgInfo, L"CNumCpuCheck::GetCheckSummary end");
    if (rc == static_cast<int>(kCheckFail)) {
        setSummary(internalError(L"The processor count could not be read from the node's facts."));
        return kCheckFail;
    }
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgCpuCount, count));
    return kCheckOk;
}

CheckResult CTotalMemCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t*) {
    TRACE_SCOPE(L"CTotalMemCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode ncim;
    std::uint64_t total = 0;
    int rc = 0;
    // A node not reached throws at the first read, which reports it.
    (void)ncim.Connect(lastNode());
    try {
        // Facts not reached fail the read below, which reports it.
        (void)ncim.ConnectToWMI();
        rc = ncim.ReadTotalPhysicalMemory(total);
    } catch (const CNCIMException&) {
        disconnect(ncim);
        setSummary(
            internalError(L"The node's facts could not be read: the node object was not "
                          L"connected."));
        return kCheckFail;
    }
    disconnect(ncim);
    // Memory that could not be read is no figure to hold against the requirement.
    if (rc != 0) {
        setSummary(internalError(plat::wsprintf(
            L"The total physical memory could not be read from the node's facts (0x%08X).",
            std::uint32_t(rc))));
        return kCheckFail;
    }
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return writeReport(nullptr, kStatusFailed, L"");
    // Value is in KB; both sides are 64-bit signed byte counts.
    const int result = requiredTimes1024(hostOpt) > static_cast<std::int64_t>(total)
                           ? kStatusFailed
                           : kStatusPassed;
    return writeReport(hostOpt, result, FormatResourceMessage(kMsgMemoryTooSmall));
}

CheckResult CAvailableMemoryCheck::GetCheckSummary(wchar_t* status, int capacity,
                                                   const wchar_t* node, const wchar_t*) {
    TRACE_SCOPE(L"CAvailableMemoryCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    MIREL_LOG(kDbgInfo, L"CAvailableMemoryCheck::GetCheckSummary start");
    // Below 0 until read: a free physical figure that was not read is not judged as none.
    std::int64_t freePhysical = -1, freeVirtual = 0;
    const int rc = wmiHelper().GetAvailableMemory(lastNode(), freePhysical, freeVirtual);
    MIREL_LOG(kDbgInfo, L"CAvailableMemoryCheck::GetCheckSummary end");
    if (rc == static_cast<int>(kCheckFail) || freePhysical < 0) {
        setSummary(
            internalError(L"The free physical memory could not be read from the node's facts."));
        return kCheckFail;
    }
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) return writeReport(nullptr, kStatusFailed, L"");
    // Value is in MB, the free memory in KB; free virtual memory is read but not judged.
    const int result = requiredTimes1024(hostOpt) > freePhysical ? kStatusFailed : kStatusPassed;
    return writeReport(hostOpt, result, FormatResourceMessage(kMsgNotEnoughFree));
}
