// The analysis run of one node and the node's Analysis key, where the pages, the report and the
// unattended run read the verdict.
#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/system.h"
#include "repository/repository.h"

namespace {

// Runs the check that fits the chosen install mode for one node and keeps the verdict in the
// node's Analysis key below Hosts, as the values Results, Details and INSTALLMODE. DoAnalysis sets
// the node name, prepares the key when asked to, calls the check and, for install, upgrade and
// repair, adds the package check, whose failure replaces the verdict. UpdateRepository and
// SetUpgradeFlag write the key; IsUpgrade and GetDetailInfoEx read it back. All of them share
// m_pAnalysisKey, which the writers fill from m_strNodeName while it is null and the readers point
// at the node they are asked about.
constexpr const wchar_t* kHosts = L"Hosts";
constexpr const wchar_t* kAnalysisKey = L"Analysis";
constexpr const wchar_t* kResults = L"Results";
constexpr const wchar_t* kDetails = L"Details";
constexpr const wchar_t* kInstallMode = L"INSTALLMODE";
constexpr const wchar_t* kUpgrade = L"UPGRADE";

enum : std::uint32_t {
    kMsgXmlTagError = 0x40090012,
    kMsgYes = 0x40090013,
    kMsgPackageUnchecked = 0xC009007E,
};

enum : int {
    kModeInstall = 1,
    kModeAddRemove = 2,
    kModeUpgrade = 3,
    kModeRepair = 4,
    kModeUninstall = 5,
};

// The node's key below Hosts. A name holding a backslash would be read as a path to some other
// key, so it names no node.
DbKey* hostKey(const std::wstring& node) {
    DbKey* hosts = MirelDb ? MirelDb->getKey(kHosts) : nullptr;
    if (!hosts || node.empty() || node.find(L'\\') != std::wstring::npos) return nullptr;
    return hosts->getKey(node);
}

// Sets the values to empty text instead of removing them. With withInstallMode false an earlier
// upgrade mark survives.
void emptyValues(DbKey& key, bool withInstallMode) {
    key.setStringProperty(kResults, L"");
    key.setStringProperty(kDetails, L"");
    if (withInstallMode) key.setStringProperty(kInstallMode, L"");
}

}  // namespace

// The result starts as rejected, so each early return and each unknown mode rejects. With keyReady
// nonzero the key is left alone here, and the first write of the check fetches and empties it.
int CAnalysis::DoAnalysis(std::wstring domain, std::wstring node, int keyReady) {
    TRACE_SCOPE(L"CAnalysis::DoAnalysis");
    int result = kAnalysisRejected;
    if (!MirelDb) {
        MIREL_LOG(kDbgInfo, L"CAnalysis::DoAnalysis MirelDb is null");
        return result;
    }
    if (!MirelDb->getKey(L"UserInput")) {
        MIREL_LOG(kDbgInfo, L"CAnalysis::DoAnalysis UserInput key is null");
        return result;
    }
    const int mode = MirelDb->getUserInput().getInstallMode();
    // Both names must be set before any check runs: UpdateRepository and SetUpgradeFlag find the
    // key by m_strNodeName, not by their own arguments.
    m_strNodeName = node;
    m_strDomainName = domain;
    MIREL_LOG(kDbgInfo, L"Performing analysis for node %s", node);

    if (keyReady == 0) {
        m_pAnalysisKey =
            CreateAnalysisKey(m_strNodeName, kAnalysisKey, getModuleFolder() + L"\\install.xml");
        if (!m_pAnalysisKey) {
            MIREL_LOG(kDbgInfo,
                      L"DoAnalysis is returning FALSE, as the analysis key could not be created");
            return result;
        }
        // An upgrade found by an earlier analysis stays marked until the install check looks
        // again.
        emptyValues(*m_pAnalysisKey, false);
    }

    bool checkPackages = false;
    switch (mode) {
        case kModeInstall:
        case kModeUpgrade:
            result = CanBeInstalled(domain, node);
            checkPackages = true;
            break;
        case kModeAddRemove:
            result = CanBeAddRemoved(domain, node);
            break;
        case kModeRepair:
            result = CanBeRepaired(domain, node);
            checkPackages = true;
            break;
        case kModeUninstall:
            result = CanBeUninstalled(domain, node);
            break;
        default:
            break;
    }

    // A conditional result also passes this test: a repair that only warns gives 6, above the 3 of
    // an accepted one, and its packages are checked too. A rejected node keeps the reason its
    // check wrote.
    if (checkPackages && result >= kAnalysisAccepted) {
        std::wstring package;
        if (const int code = CheckPackages(node, package); code != 0) {
            // The package's own message already is the reason; another code's text follows it.
            m_strDetailInfo = FormatMessageLine(kMsgPackageUnchecked, package);
            // The code comes as an int, in which 0xC009007E is the negative number -1073151874;
            // the cast turns it back into the message id.
            if (std::uint32_t(code) != kMsgPackageUnchecked)
                m_strDetailInfo += L" " + FormatMessageLine(std::uint32_t(code));
            // The check has already written its own verdict, so this write replaces it.
            // m_strDetailInfo has to be set first, because a rejection takes Results from that
            // member.
            UpdateRepository(0, node, m_strDetailInfo);
            MIREL_LOG(kDbgInfo, L"CheckPackages failed with error code. '%0x' for package '%s'",
                      std::uint32_t(code), package);
            return kAnalysisRejected;
        }
    }
    MIREL_LOG(kDbgInfo, L"Analysis result for node %s: %s", node,
              result == kAnalysisAccepted ? L"Accepted" : L"Rejected or Conditional OK");
    return result;
}

// The last argument is not used, so the path DoAnalysis passes has no effect. An existing key
// comes back with its old values, which is why callers empty them. If the node has no key below
// Hosts, none is made; the internal error becomes the detail info and null is returned.
DbKey* CAnalysis::CreateAnalysisKey(std::wstring node, std::wstring keyName, std::wstring) {
    TRACE_SCOPE(L"CAnalysis::CreateAnalysisKey");
    DbKey* host = hostKey(node);
    if (!host) {
        m_strDetailInfo = FormatMessageLine(kMsgXmlTagError);
        return nullptr;
    }
    return host->addKey(keyName);
}

// When the object holds no key yet, this fetches it and empties all three values, the upgrade mark
// included.
void CAnalysis::UpdateRepository(int accepted, std::wstring, std::wstring detail) {
    TRACE_SCOPE(L"CAnalysis::UpdateRepository");
    if (!m_pAnalysisKey) {
        m_pAnalysisKey = CreateAnalysisKey(m_strNodeName, kAnalysisKey, L"");
        if (!m_pAnalysisKey) {
            MIREL_LOG(kDbgInfo, L"Returning as CreateAnalysisKey returned NULL");
            return;
        }
        emptyValues(*m_pAnalysisKey, true);
    }
    // Results holds the short answer, yes or m_strDetailInfo, and Details the long one. A
    // rejection with an empty detail therefore stores m_strDetailInfo in both.
    const std::wstring results = accepted ? FormatMessageLine(kMsgYes) : m_strDetailInfo;
    m_strDetailLine = detail.empty() ? m_strDetailInfo : detail;
    // The texts are made for a person to read: without the message library they are lines that
    // name their ids, which no key takes (the key gets the empty text, as every key does then).
    const bool texts = messageLibraryHandle() != nullptr;
    m_pAnalysisKey->setStringProperty(kResults, texts ? results : std::wstring());
    m_pAnalysisKey->setStringProperty(kDetails, texts ? m_strDetailLine : std::wstring());
}

// If this call is the one that fetches the key, the values are emptied before the mark is set. A
// later UpdateRepository then finds the key in place and keeps the mark.
void CAnalysis::SetUpgradeFlag(std::wstring, std::wstring) {
    TRACE_SCOPE(L"CAnalysis::SetUpgradeFlag");
    if (!m_pAnalysisKey) {
        m_pAnalysisKey = CreateAnalysisKey(m_strNodeName, kAnalysisKey, L"");
        if (!m_pAnalysisKey) {
            MIREL_LOG(kDbgInfo, L"Returning as CreateAnalysisKey returned NULL");
            return;
        }
        emptyValues(*m_pAnalysisKey, true);
    }
    m_pAnalysisKey->setStringProperty(kInstallMode, kUpgrade);
}

bool CAnalysis::IsUpgrade(std::wstring, std::wstring node) {
    TRACE_SCOPE(L"CAnalysis::IsUpgrade");
    DbKey* host = hostKey(node);
    // This moves the shared pointer: a later write through the same object goes to this node's
    // key, or, if null was stored, fetches the key of m_strNodeName again and empties it.
    m_pAnalysisKey = host ? host->getKey(kAnalysisKey) : nullptr;
    if (!m_pAnalysisKey) {
        MIREL_LOG(kDbgInfo, L"m_pAnalysisKey is NULL, returning null string");
        return false;
    }
    std::wstring mode;
    // The comparison is exact, so a stored "upgrade" in lower case does not count as a mark.
    return m_pAnalysisKey->getStringProperty(kInstallMode, mode) == 0 && mode == kUpgrade;
}

// Reads the stored Details of any node, not the texts held in this object, and moves
// m_pAnalysisKey just as IsUpgrade does.
std::wstring CAnalysis::GetDetailInfoEx(std::wstring, std::wstring node) {
    TRACE_SCOPE(L"CAnalysis::GetDetailInfoEx");
    DbKey* host = hostKey(node);
    m_pAnalysisKey = host ? host->getKey(kAnalysisKey) : nullptr;
    if (!m_pAnalysisKey) {
        MIREL_LOG(kDbgInfo, L"m_pAnalysisKey is NULL, returning null string");
        return {};
    }
    std::wstring details;
    (void)m_pAnalysisKey->getStringProperty(kDetails, details);
    return details;
}
