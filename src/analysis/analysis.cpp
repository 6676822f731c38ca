/*
 * Logs the object's construction, hands out its short result and grows its records on demand;
 * operating-system naming goes straight to the repository's name functions and touches no object
 * state.
 */
#include "analysis/analysis.h"

#include "foundation/logger.h"
#include "repository/os_names.h"

CAnalysis::CAnalysis() { MIREL_LOG(kDbgInfo, L"CAnalysis::CAnalysis Object Instantiated\n"); }

CAnalysis::CAnalysis(bool) {
    TRACE_SCOPE(L"CAnalysis::CAnalysis(bool bInitUpgradeMatrix)");
    MIREL_LOG(kDbgInfo, L"CAnalysis::CAnalysis Object Instantiated\n");
}

CAnalysis::~CAnalysis() = default;

std::wstring CAnalysis::GetDetailInfo(std::wstring, std::wstring) const { return m_strDetailInfo; }

SolutionResult& CAnalysis::ResultAt(std::size_t index) {
    // Without this test a lower index would cut off later records: with one record held, index 2
    // grows the list to three, and index 0 then leaves all three.
    if (index >= m_aResults.size()) m_aResults.resize(index + 1);
    return m_aResults[index];
}

int CAnalysis::GetCheckMessageIndex(int osLevel) { return osNameIndex(osLevel); }

std::wstring CAnalysis::FormatCheckMessage(int index, int servicePack, int serverCore) {
    return formatOsName(index, servicePack, serverCore);
}
