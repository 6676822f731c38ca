// The checks of probedb: the installed database server against the products its option lists,
// the database service group across a disaster-recovery pair, and the quorum policy.
#pragma once

#include <string>

#include "probes/common/check.h"

// The base of probedb's checks: CCheck, keeping also the domain of the last run, which the
// version check's discovery look-up uses.
class CDbCheck : public CCheck {
public:
    using CCheck::CCheck;
    const std::wstring& lastDomain() const { return m_domain; }

protected:
    // The shell of every run, keeping the domain as well.
    void beginDbRun(wchar_t* status, int capacity, const wchar_t* node, const wchar_t* domain) {
        beginRun(status, capacity, node);
        m_domain = domain ? domain : L"";
    }

private:
    std::wstring m_domain;
};

#define MIREL_DB_CHECK_BODY(Class)                                                  \
public:                                                                             \
    using CDbCheck::CDbCheck;                                                       \
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node, \
                                const wchar_t* domain) override;                    \
    void Release() override { delete this; }

// 44, report style: one of the products under the option's "MustExistProducts" is installed.
class CSQLInstVerCheck : public CDbCheck {
    MIREL_DB_CHECK_BODY(CSQLInstVerCheck)
    // 1 a listed product is installed on the last node, else 0; kSqlUnread when the node's
    // discovered facts cannot be read (nothing was looked for; factsError_ says why).
    static constexpr int kSqlUnread = 2;
    int CheckSQLVersion(DbKey* option);
    int factsError_ = 0;
};
// 46, report style: the database service group's virtual name is the same in both clusters.
class CRuloSQLSrvcGrpCheck : public CDbCheck {
    MIREL_DB_CHECK_BODY(CRuloSQLSrvcGrpCheck)
    static int GetLanmanVirtualName(DbKey* cluster, std::wstring& name);
};
// 52: always fails, with an empty summary.
class CSQLQRPolicyCheck : public CDbCheck {
    MIREL_DB_CHECK_BODY(CSQLQRPolicyCheck)
};

#undef MIREL_DB_CHECK_BODY
