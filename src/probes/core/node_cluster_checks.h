// Checks of one node's fitness for a cluster: whether the other vendor's cluster service is there
// (30, plain style) and whether the node has two adapters for the private links (28, report
// style, judged from the discovered adapters).
#pragma once

#include <string>

#include "platform/services.h"
#include "probes/common/check.h"

// Whether UserInput\Solutions (UserInput\Solutions\SolutionOptions) names the id among its
// property names, case ignored; a missing key selects nothing.
bool IsSolutionSelected(const std::wstring& id);
bool IsSolutionOptionSelected(const std::wstring& id);
// 0 running, 1 any other state, 2 cannot tell.
int CheckServiceRunning(plat::SC_HANDLE service);
// 0 disabled, 1 not, 2 cannot tell.
int CheckServiceDisabled(plat::SC_HANDLE service);

// CheckID 30: the high-availability server cannot go onto a node running ClusSvc, and the MSCS
// option needs it running.
class CMSCSCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
};

// CheckID 28: at least two adapters with DHCP disabled (or enabled without an address).
class CRCWNICCheck : public CCheck {
public:
    using CCheck::CCheck;
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }
    // An adapter type text naming 802.3 anywhere is Ethernet.
    static bool IsEthernetCard(const std::wstring& adapterType) {
        return adapterType.find(L"802.3") != std::wstring::npos;
    }
};
