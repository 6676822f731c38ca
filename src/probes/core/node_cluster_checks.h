// Checks of one node's fitness for a cluster: whether the other vendor's cluster service is there
// (30, plain style) and whether the node has two adapters for the private links (28, report
// style, judged from the discovered adapters).
#pragma once

#include <memory>
#include <string>

#include "platform/facts.h"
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

// CheckID 28: at least two adapters with DHCP disabled (or enabled without an address), judged
// from the discovered adapters. The class also carries its own connection to the node's
// management facts and a count of its Ethernet adapters through it, which the rule does not use.
class CRCWNICCheck : public CCheck {
public:
    explicit CRCWNICCheck(DbKey* option) : CCheck(option) {}
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t* domain) override;
    void Release() override { delete this; }

    // Connects the check's own facts connection to the last node (this computer when it is
    // empty, "localhost" or this computer's name), with the account of the process. 0 or E_FAIL;
    // a failure leaves no connection.
    int Connect();
    // Through that connection: the Ethernet adapters and, of them, those whose configuration has
    // DHCP disabled. 0; E_FAIL without a connection, when the adapters cannot be enumerated or an
    // adapter has no path; an enumeration that breaks off is E_FAIL unless two adapters with DHCP
    // disabled were already counted.
    int GetNicInfo(int& ethernet, int& dhcpDisabled);
    // An adapter whose AdapterType text names 802.3 anywhere; false without a text.
    static bool IsEthernetCard(const plat::FactObject& adapter);

private:
    std::shared_ptr<plat::FactsConnection> m_svc;
};
