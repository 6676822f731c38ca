// NCIMDomain: one Windows domain. Connecting finds the domain's controllers through the NetBIOS
// look-up or, failing that, through the directory, and keeps the domain's name, its primary
// controller, its forest and a global catalog. The object lists the domain's computers, compares
// domain names, and owns the cluster database kept on the primary controller (cluster_db.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ncim/cluster_db.h"
#include "ncim/ncim_object.h"
#include "ncim/ncim_records.h"
#include "platform/files.h"

class NCIMDomain : public NCIMObject {
public:
    NCIMDomain();
    // Connects at once; check IsConnected for the outcome.
    explicit NCIMDomain(const std::wstring& name);
    ~NCIMDomain() override;

    // Empty name: the local computer's domain. 0, or 0x80400211 when neither look-up succeeds.
    [[nodiscard]] int Connect(const std::wstring& name);
    // Unlocks the cluster database when this object holds it and forgets the names. Always 0.
    int Disconnect();
    bool IsConnected() const { return !name_.empty(); }

    // Queries of a connected object; each throws CNCIMException when it is not connected.
    std::wstring GetName() const;
    std::wstring GetNameOfPDC() const;
    std::wstring GetForestName() const;
    std::wstring GetNameOfGC() const;
    bool UsesNetBIOS() const;
    bool IsLocalDomain() const;
    // The domain's computers from the browser, else (directory connections only) from the
    // "Domain Controllers" and "Computers" containers; empty when neither answers.
    std::vector<std::wstring> GetNodeNames();
    // A dotless computer name qualified with the domain's DNS name on a directory connection;
    // any other name unchanged. Throws only for a dotless name on a disconnected object.
    std::wstring GetFQNForNode(const std::wstring& computer) const;

    // Every domain the directory and the browser know, sorted, each once.
    static std::vector<std::wstring> GetDomainNames();
    // The local computer's domain or workgroup name (looked up once per process).
    static std::wstring GetLocalDomainName();
    // Dotted names compare whole, ignoring case; otherwise the upper-cased first labels compare.
    static bool IsSameDomain(const std::wstring& a, const std::wstring& b);
    // 0 for a domain with a reachable controller, 0x80400211 for no such domain, else the
    // network error.
    [[nodiscard]] static int CheckDomainExists(const std::wstring& name);

    // --- cluster database ---
    [[nodiscard]] int LockClusDB();
    int UnlockClusDB();
    bool IsClusDBLocked() const { return lockFile_.isOpen(); }
    bool DoesClusDBExists();
    LOCK_INFO GetClusDBLockInfo();
    [[nodiscard]] int LoadFromClusDB(CLUSTER_DB& db);
    [[nodiscard]] int ReloadClusDB();
    [[nodiscard]] int SaveToClusDB(const CLUSTER_DB& db);
    [[nodiscard]] int AddClusterInfoToClusDB(const CLUSTER_INFO& cluster);
    [[nodiscard]] int RemoveClusterInfoFromClusDB(std::int32_t clusterId);
    [[nodiscard]] int AddNodeInfoToClusDB(std::int32_t clusterId, const NODE_INFO& node);
    [[nodiscard]] int RemoveNodeInfoFromClusDB(std::int32_t clusterId,
                                               const std::wstring& nodeName);
    [[nodiscard]] int AddAgentInfoToClusDB(std::int32_t clusterId, const std::wstring& nodeName,
                                           const AGENT_INFO& agent);
    [[nodiscard]] int RemoveAgentInfoFromClusDB(std::int32_t clusterId,
                                                const std::wstring& nodeName,
                                                const std::wstring& agentName);
    [[nodiscard]] int RemoveAllAgentsFromClusDB(std::int32_t clusterId,
                                                const std::wstring& nodeName);
    std::vector<std::int32_t> GetClusterIDsFromClusDB();
    std::vector<std::wstring> GetClusterNamesFromClusDB();
    std::wstring FindClusterNameFromClusDB(std::int32_t clusterId);
    CLUSTER_INFO GetClusterInfoFromClusDB(std::int32_t clusterId);
    std::vector<std::wstring> GetNodeNamesFromClusDB(std::int32_t clusterId);
    std::vector<AGENT_INFO> GetAgentsFromClusDB(std::int32_t clusterId,
                                                const std::wstring& nodeName);
    // Looks in the object's database as it is, locked or not.
    NODE_INFO* FindNodeInClusDB(std::int32_t clusterId, const std::wstring& nodeName);
    NODE_INFO* FindNodeInClusDB(std::int32_t clusterId, std::int32_t nodeId);

    // The database's folder: the administrative share of the primary controller's system drive
    // ("\\PDC\C$\Program Files\CALVORY\rulo_pdc"), or the user's documents folder when the
    // process switched to a local database. 0, 0x80400213, or the error of reaching the PDC.
    [[nodiscard]] int GetClusDBFolder(std::wstring& folder);

private:
    // Rewrites the file with db and, when that succeeds, makes db the object's database.
    [[nodiscard]] int CommitClusDB(CLUSTER_DB db);
    void RequireClusDBLock(const wchar_t* operation) const;

    std::wstring name_;
    bool isLocal_ = false;
    bool usesNetBIOS_ = false;
    std::wstring pdcName_;
    std::wstring forestName_;
    std::wstring gcName_;
    plat::File lockFile_;
    std::wstring clusDBFolder_;  // where the held database lies
    CLUSTER_DB clusDB_;
};

// Keeps the cluster database in the current user's documents folder instead of on the primary
// controller (process-wide, off by default).
void NCIMSetLocalClusDB(bool local);
bool NCIMGetLocalClusDB();

// The database and lock file names.
inline constexpr const wchar_t* kClusDBFileName = L"RuloPDC.conf";
inline constexpr const wchar_t* kClusDBLockFileName = L"RuloPDC_lockedby.txt";
