// probecore: the check plug-in of the generic node and cluster checks. Its only export is
// GetCheckManager; the framework, the foundation, the repository and the analysis it runs on are
// its own hidden copies.
#include "probes/common/check_manager.h"
#include "probes/core/analysis_checks.h"

namespace {

// The CheckIDs this plug-in runs, one row per check class, by id. The ids 22 to 27 and 47 are
// probemail's, 44, 46 and 52 probedb's; they never belong here.
const CheckClass kCheckTable[] = {
    {21, &createCheck<CAnalysisCheck>},
    {34, &createCheck<CUpgradeCheck>},
};

}  // namespace

std::span<const CheckClass> checkPluginTable() { return kCheckTable; }

MIREL_CHECK_EXPORT ICheckManager* GetCheckManager(DbKey* group, MirelRepository* repository) {
    return startCheckManager(group, repository, L"ZrValidate_probecore.log");
}
