// CGUIUtil's answers for the welcome and final pages: the operating-system prerequisites of the
// selected solution and the result of the operation on a host.
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "wizard/gui_util.h"

int CGUIUtil::GetHostInstallStatus(std::wstring host) {
    TRACE_SCOPE(L"CGUIUtil::GetHostInstallStatus");
    if (host.empty()) return 2;
    int status = 0;  // no key for the host counts as a failed operation
    if (DbKey* key = MirelDb ? MirelDb->getKey(L"Hosts\\" + host) : nullptr) {
        if (key->getIntProperty(L"OverAllInstallStatus", status) != 0) {
            MIREL_LOG(kDbgInfo,
                      L"getIntProperty() failed to get install status for [%s], set default "
                      L"value to true.\n",
                      host.c_str());
            status = 1;
        }
    }
    if (status == 1) return 0;
    if (status == 0) return 1;
    return 2;
}

int CGUIUtil::GetPreReqOSText(std::wstring& text) {
    TRACE_SCOPE(L"CGUIUtil::GetPreReqOSText");
    text.clear();
    const std::vector<DbKey*> selected = MirelDb ? MirelDb->getSolutions(2) : std::vector<DbKey*>{};
    if (selected.empty()) return 4;
    text = asSolution(selected.front()).getPreReqMsgs(1);
    return 0;
}
