// probedb: the check plug-in of the database server checks. Its only export is GetCheckManager;
// the framework, the foundation and the repository it runs on are its own hidden copies.
#include "probes/common/check_manager.h"
#include "probes/db/db_checks.h"

namespace {

// The CheckIDs this plug-in runs; every other id belongs to another plug-in.
const CheckClass kCheckTable[] = {
    {44, &createCheck<CSQLInstVerCheck>},
    {46, &createCheck<CRuloSQLSrvcGrpCheck>},
    {52, &createCheck<CSQLQRPolicyCheck>},
};

}  // namespace

std::span<const CheckClass> checkPluginTable() { return kCheckTable; }

MIREL_CHECK_EXPORT ICheckManager* GetCheckManager(DbKey* group, MirelRepository* repository) {
    return startCheckManager(group, repository, L"ZrValidate_probedb.log");
}
