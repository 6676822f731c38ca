#include "analysis/analysis.h"

#include "foundation/logger.h"
#include "repository/os_names.h"

CAnalysis::CAnalysis() { MIREL_LOG(kDbgInfo, L"CAnalysis::CAnalysis Object Instantiated\n"); }

CAnalysis::~CAnalysis() = default;

int CAnalysis::GetCheckMessageIndex(int osLevel) { return osNameIndex(osLevel); }

std::wstring CAnalysis::FormatCheckMessage(int index, int servicePack, int serverCore) {
    return formatOsName(index, servicePack, serverCore);
}
