// The checks of probemail: the services a mail server needs or must not find, the domain's mail
// servers group, an existing cluster configuration, the installed mail server version and the
// mail service group across a disaster-recovery pair. Each adds only its rule to CCheck.
#pragma once

#include <string>

#include "platform/services.h"
#include "probes/common/check.h"

#define MIREL_MAIL_CHECK_BODY(Class)                                                \
public:                                                                             \
    using CCheck::CCheck;                                                           \
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node, \
                                const wchar_t* domain) override;                    \
    void Release() override { delete this; }

// 22: SMTPSVC, NNTPSVC, W3SVC and IISADMIN installed and none disabled.
class CIISCheck : public CCheck {
    MIREL_MAIL_CHECK_BODY(CIISCheck)
    // 1 the start type is not disabled, 0 it is, 2 the configuration cannot be read.
    static int CheckServiceDisabled(plat::SC_HANDLE service);
};
// 23: the session state service (aspnet_state) is installed.
class CASPNETCheck : public CCheck {
    MIREL_MAIL_CHECK_BODY(CASPNETCheck)
};
// 24: the POP3 service (POP3SVC) is not installed.
class CPOP3Check : public CCheck {
    MIREL_MAIL_CHECK_BODY(CPOP3Check)
};
// 25: the domain has the group "Exchange Domain Servers".
class CExDomSrvGrpCheck : public CCheck {
    MIREL_MAIL_CHECK_BODY(CExDomSrvGrpCheck)
};
// 26: no mail server configured under the cluster software.
class CRuloExConfCheck : public CCheck {
    MIREL_MAIL_CHECK_BODY(CRuloExConfCheck)
};
// 27, report style: a supported mail server version is installed.
class CExInstVerCheck : public CCheck {
    MIREL_MAIL_CHECK_BODY(CExInstVerCheck)
    // 1 yes, 0 no, 2 not determined; both work on the last node.
    int IsExchangeInstalled();
    int CheckExchangeVersion();
};
// 47, report style: the mail service group's virtual name is the same in both clusters.
class CExchangeSrvcGrpCheck : public CCheck {
    MIREL_MAIL_CHECK_BODY(CExchangeSrvcGrpCheck)
    static int GetLanmanVirtualName(DbKey* cluster, std::wstring& name);
};

#undef MIREL_MAIL_CHECK_BODY
