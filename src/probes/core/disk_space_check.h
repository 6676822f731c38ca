// CheckID 16: a local drive of the node has room for the selected software and the installer's
// own files. Report style; the drives come from the node's discovered facts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/format.h"
#include "probes/common/check.h"

// A byte count as the drive texts show it: bytes below 1 KB, then KB, MB and GB with two decimals.
inline std::wstring diskSizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    if (bytes < kKB) return plat::wsprintf(L"%d Bytes", int(bytes));
    if (bytes < kMB) return plat::wsprintf(L"%.2f KB", double(bytes) / double(kKB));
    if (bytes < kGB) return plat::wsprintf(L"%.2f MB", double(bytes) / double(kMB));
    return plat::wsprintf(L"%.2f GB", double(bytes) / double(kGB));
}

class CDiskSpaceCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }

    // How a drive stands: 1 it qualifies; 2 the system drive is short of the whole need; for
    // another drive, which takes the need less the reserve (megabytes) while the system drive
    // keeps the reserve, 3 it has room but the system drive is short of the reserve, 4 the
    // system drive has the reserve but the drive is short, 5 both short.
    static int rateDrive(bool systemDrive, std::uint64_t freeBytes, std::uint64_t systemFreeBytes,
                         std::int64_t needMB, std::int64_t reserveMB);
};
