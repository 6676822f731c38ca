// The checks of a node's processors, memory, operating system and local settings, and of its
// directory domain. Each adds only its rule (GetCheckSummary) to CCheck.
#pragma once

#include <cstdint>
#include <string>

#include "probes/common/check.h"

#define MIREL_NODE_CHECK(Class)                                                         \
    class Class : public CCheck {                                                       \
    public:                                                                             \
        using CCheck::CCheck;                                                           \
        CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node, \
                                    const wchar_t* domain) override;                    \
        void Release() override { delete this; }                                        \
    }

// 17: passes when the processor is not 64-bit (its messages say so: a 64-bit one fails).
MIREL_NODE_CHECK(C64BitCpuCheck);
// 12: the clock speed of the first processor, from the registry; marks the node's option passed.
MIREL_NODE_CHECK(CCPUSpeedCheck);
// 19: the number of processors, from the management facts.
MIREL_NODE_CHECK(CNumCpuCheck);
// 14, report style: total physical memory against Value KB.
MIREL_NODE_CHECK(CTotalMemCheck);
// 20, report style: free physical memory against Value MB.
MIREL_NODE_CHECK(CAvailableMemoryCheck);

// 15, report style: the discovered OS and service pack against the supported list. Neither
// writes the status buffer nor records the last node, so GetSummary runs it every time.
MIREL_NODE_CHECK(COSVersionCheck);
// 13: the installed browser's version, from the registry.
MIREL_NODE_CHECK(CMSIECheck);
// 11: the terminal service is installed (running or not).
MIREL_NODE_CHECK(CTSCheck);
// 29, report style: the discovered driver-signing policy (ignore passes, warn passes with a
// warning, block fails).
MIREL_NODE_CHECK(CDriverSigningCheck);
// 10: the account running the checks administers the node; marks the node's option passed.
MIREL_NODE_CHECK(CAccAdminCheck);

// 33, report style: the node belongs to a domain whose directory servers are aware of it.
class CActiveDirCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
    // 0 the machine the DNS domain name reaches is a directory server, 1 it is not, 2 it cannot
    // be reached.
    static int DirectoryServerTest(const std::wstring& dnsDomain);
};

// 51, report style: the node finds a directory controller, its domain's primary controller and a
// global catalog of its forest.
class CDNSCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
    // 0 when all three look-ups answer; else the look-up that failed: 1 the directory controller
    // (or its answer has no domain or forest), 2 the primary controller, 3 the global catalog.
    static int LookUpControllers(const std::wstring& domain, const std::wstring& node);
    // text starts with prefix (false for an empty text or one shorter than the prefix).
    static bool StartsWith(const std::wstring& text, const std::wstring& prefix);
};

#undef MIREL_NODE_CHECK
