#include "probes/core/disk_space_check.h"

#include <vector>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "repository/check_option.h"
#include "repository/discovery_info.h"

namespace {

enum : std::uint32_t {
    kMsgDriveFree = 0xC00A0019,
    kMsgDriveShort = 0x4009000B,
    kMsgRequired = 0x4009000A,
    kMsgAvailable = 0x40090009,
    kMsgMB = 0x40090023,
    kMsgNoDrive = 0xC00A0018,
    kMsgSystemDriveShort = 0x4009000C,
    kMsgInternalError = 0xC00A004A,
};

// The installer's own files (cache and logs) come on top of the selected software.
constexpr std::int64_t kInstallerReserveMB = 700;
constexpr std::uint64_t kMB = 1048576;

std::int64_t wholeMB(std::uint64_t bytes) { return std::int64_t(bytes / kMB); }

}  // namespace

int CDiskSpaceCheck::rateDrive(bool systemDrive, std::uint64_t freeBytes,
                               std::uint64_t systemFreeBytes, std::int64_t needMB,
                               std::int64_t reserveMB) {
    if (systemDrive) return wholeMB(freeBytes) >= needMB ? 1 : 2;
    // Split: the installer's own files stay on the system drive, the software goes on this one.
    const bool systemHasRoom = wholeMB(systemFreeBytes) >= reserveMB;
    const bool driveHasRoom = wholeMB(freeBytes) >= needMB - reserveMB;
    if (systemHasRoom) return driveHasRoom ? 1 : 4;
    return driveHasRoom ? 3 : 5;
}

CheckResult CDiskSpaceCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                             const wchar_t* domain) {
    TRACE_SCOPE(L"CDiskSpaceCheck::GetCheckSummary\n");
    MIREL_LOG(kDbgInfo, L"CDiskSpaceCheck::GetCheckSummary start\n");
    // The status buffer is not this check's: its outcome is the result and the node's report.
    beginRun(status, capacity, node, false);
    DbKey* hostOpt = hostOption(node);
    if (!hostOpt) {
        MIREL_LOG(kDbgError, L"The node has no result key or no disk space option\n");
        return kCheckFail;
    }
    auto opt = asCheckOption(hostOpt);
    int requiredMB = 0;
    (void)hostOpt->getIntProperty(L"Value", requiredMB);
    const std::int64_t needMB = std::int64_t(requiredMB) + kInstallerReserveMB;

    DiscoveryInfo info;
    // Without facts no drive was looked at: the node cannot be checked.
    if (int rc = info.CacheNodeInfo(domain ? domain : L"", lastNode()); rc != 0) {
        setSummary(noDiscoveredFacts(rc));
        return writeReport(hostOpt, kStatusFailed, summary());
    }
    const std::vector<DriveDetails> drives = info.GetDriveDetails();
    const std::wstring systemDrive = info.GetSystemDrive();
    std::uint64_t systemFree = 0;
    for (const DriveDetails& d : drives)
        if (compareStrings(d.Drive, systemDrive, true)) systemFree = d.DiskSpaceAvail;

    const std::wstring mb = FormatResourceMessage(kMsgMB);
    std::wstring driveList;
    bool qualified = false, systemShort = false;
    for (const DriveDetails& d : drives) {
        const bool isSystem = compareStrings(d.Drive, systemDrive, true);
        const int rating =
            rateDrive(isSystem, d.DiskSpaceAvail, systemFree, needMB, kInstallerReserveMB);
        // What this drive itself must hold: everything, or the software alone beside the system
        // drive's share.
        const std::int64_t driveNeedMB = isSystem ? needMB : needMB - kInstallerReserveMB;
        if (rating == 1 || rating == 3) {
            driveList +=
                FormatResourceMessage(kMsgDriveFree, d.Drive, diskSizeText(d.DiskSpaceAvail)) +
                L" ";
            qualified = qualified || rating == 1;
        } else {
            driveList += FormatResourceMessage(kMsgDriveShort, d.Drive) + L"\r\n" +
                         FormatResourceMessage(kMsgRequired) + std::to_wstring(driveNeedMB) + mb +
                         L"\r\n\t" + FormatResourceMessage(kMsgAvailable) +
                         std::to_wstring(wholeMB(d.DiskSpaceAvail)) + mb + L"\r\n. ";
        }
        if (rating == 2 || rating == 3 || rating == 5) systemShort = true;
    }

    const std::wstring title = opt.getDisplayTitle();
    if (qualified) {
        MIREL_LOG(kDbgInfo, L"Found a Disk with sufficient space\n");
        MIREL_LOG(kDbgInfo, L"CDiskSpaceCheck::GetCheckSummary end\n");
        return writeReport(hostOpt, kStatusPassed, L"");
    }
    std::wstring summary = FormatResourceMessage(kMsgNoDrive, title) + L" ";
    if (systemShort) summary += FormatResourceMessage(kMsgSystemDriveShort, systemDrive) + L". ";
    summary += driveList;
    setSummary(summary);
    MIREL_LOG(kDbgInfo, L"Did not find a Disk with sufficient space\n");
    MIREL_LOG(kDbgInfo, L"CDiskSpaceCheck::GetCheckSummary end\n");
    // Status 2 as well, so an earlier run's 1 does not stay on the node.
    return writeReport(hostOpt, kStatusFailed, summary);
}
