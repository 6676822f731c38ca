// probemail: the check plug-in of the mail server checks. Its only export is GetCheckManager; the
// framework, the foundation, the repository and the management API it runs on are its own hidden
// copies.
#include "probes/common/check_manager.h"
#include "probes/mail/mail_checks.h"

namespace {

// The CheckIDs this plug-in runs; every other id belongs to another plug-in.
const CheckClass kCheckTable[] = {
    {22, &createCheck<CIISCheck>},
    {23, &createCheck<CASPNETCheck>},
    {24, &createCheck<CPOP3Check>},
    {25, &createCheck<CExDomSrvGrpCheck>},
    {26, &createCheck<CRuloExConfCheck>},
    {27, &createCheck<CExInstVerCheck>},
    {47, &createCheck<CExchangeSrvcGrpCheck>},
};

}  // namespace

std::span<const CheckClass> checkPluginTable() { return kCheckTable; }

MIREL_CHECK_EXPORT ICheckManager* GetCheckManager(DbKey* group, MirelRepository* repository) {
    return startCheckManager(group, repository, L"ZrValidate_probemail.log");
}
