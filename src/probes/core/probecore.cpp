// probecore: the check plug-in of the generic node and cluster checks. Its only export is
// GetCheckManager; the framework, the foundation, the repository and the analysis it runs on are
// its own hidden copies.
#include "probes/common/check_manager.h"
#include "probes/core/analysis_checks.h"
#include "probes/core/cluster_pair_checks.h"
#include "probes/core/compat_checks.h"
#include "probes/core/component_checks.h"
#include "probes/core/consistency_checks.h"
#include "probes/core/disk_space_check.h"
#include "probes/core/node_checks.h"
#include "probes/core/node_cluster_checks.h"
#include "probes/core/ports_check.h"
#include "probes/core/volumes_health_check.h"

namespace {

// The CheckIDs this plug-in runs, one row per check class, by id. The ids 22 to 27 and 47 are
// probemail's, 44, 46 and 52 probedb's; they never belong here.
const CheckClass kCheckTable[] = {
    {10, &createCheck<CAccAdminCheck>},
    {11, &createCheck<CTSCheck>},
    {12, &createCheck<CCPUSpeedCheck>},
    {13, &createCheck<CMSIECheck>},
    {14, &createCheck<CTotalMemCheck>},
    {15, &createCheck<COSVersionCheck>},
    {16, &createCheck<CDiskSpaceCheck>},
    {17, &createCheck<C64BitCpuCheck>},
    {18, &createCheck<probes::CPortsCheck>},
    {19, &createCheck<CNumCpuCheck>},
    {20, &createCheck<CAvailableMemoryCheck>},
    {21, &createCheck<CAnalysisCheck>},
    {28, &createCheck<CRCWNICCheck>},
    {29, &createCheck<CDriverSigningCheck>},
    {30, &createCheck<CMSCSCheck>},
    {31, &createCheck<CJRECheck>},
    {32, &createCheck<CHVWCheck>},
    {33, &createCheck<CActiveDirCheck>},
    {34, &createCheck<CUpgradeCheck>},
    {35, &createCheck<CServicesCheck>},
    {36, &createCheck<CEnvsCheck>},
    {37, &createCheck<CTriggersCheck>},
    {40, &createCheck<CVolumesHealthCheck>},
    {41, &createCheck<CSrvcGrpCheck>},
    {43, &createCheck<CRuloResourceTypeCheck>},
    {48, &createCheck<CSCLCheck>},
    {49, &createCheck<CHCLCheck>},
    {50, &createCheck<CDriveLettersInUseCheck>},
    {51, &createCheck<CDNSCheck>},
    {54, &createCheck<CClusterCheck>},
};

}  // namespace

std::span<const CheckClass> checkPluginTable() { return kCheckTable; }

MIREL_CHECK_EXPORT ICheckManager* GetCheckManager(DbKey* group, MirelRepository* repository) {
    return startCheckManager(group, repository, L"ZrValidate_probecore.log");
}
