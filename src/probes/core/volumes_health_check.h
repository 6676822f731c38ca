// CheckID 40: every volume of every disk group on the node is healthy. The check cannot see the
// volumes itself: it writes a one-task plan for the node, runs it through its own copy of the
// engine (the node half loads the discovery library named by the option's DiscoveryDLL), then
// reads the vm-discovery file the library wrote in the node's installer folder.
#pragma once

#include <string>

#include "probes/common/check.h"

class DbKey;

class CVolumesHealthCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// The node's plan of one discovery task, written as <node>-install.xml beside the program: 0,
// 0xC003000B when the repository has no UserInput, or 0xC0060003 for a node name that is not a
// bare file name (nothing is written then).
int generateDiscoveryTask(std::wstring nodeName, std::wstring domainName);

// The results of a vm-discovery tree under the option: one sub-option per disk group with its
// volumes moved below it, then the option's Status and report text from the overall status
// (status comes in as 1, or 2 when the run already failed). kCheckOk or kCheckFail. A null tree,
// or one without DiskGroups, adds nothing.
CheckResult recordVolumeHealth(DbKey* option, DbKey* discovered, int status);
// Reads the vm-discovery file at the path (as this computer reaches it) and records it as
// recordVolumeHealth does; a file that is missing, cannot be read or parsed, or is not whole
// (volumeResultRead) gives the option the internal error instead.
CheckResult judgeVolumeResult(DbKey* option, const std::wstring& path);
// Whether a vm-discovery tree reads whole: without DiskGroups (no volume manager), or with a
// Count that matches its groups, each of them read (a group whose record could not be read has
// no Name).
bool volumeResultRead(const DbKey& discovered);
