// The cluster files. The domain's cluster database says which clusters exist, which computers
// belong to each and which agents each computer runs; it is kept as a text file on the primary
// domain controller (the domain object locks, loads and rewrites it, see domain.h). Each cluster
// computer also keeps its transport's host table and configuration below the cluster product's
// folder (the node object reads and writes them, see node.h). This header holds the records and
// the files' text forms.
//
// Text form (UTF-8, lines written with CR LF, one block per cluster ending with an empty line):
//   ClusterName CLUS1 3
//   NODE: NODEA ID: 0
//     AGENT DBAgent: Version="2.1" BuildNumber="17" ProductID="P-1" Vendor="V" InstallDate=99
//   NODE: NODEB ID: 1
//
// Reading: a line ends at LF, CR is ignored, only the first 1023 bytes of a line count. Tokens of
// a line are separated by blanks, tabs and ':'. Lines of other keywords, and other keys of an
// agent line, are ignored; a node line before any cluster line, an agent line before any node line
// of its cluster, or a malformed known line is a syntax error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ncim/ncim_records.h"

struct AGENT_INFO {
    std::wstring name;
    std::wstring version;
    std::wstring buildNumber;
    std::wstring productId;
    std::wstring vendor;
    std::int32_t installDate = 0;

    AGENT_INFO() = default;
    explicit AGENT_INFO(std::wstring agentName) : name(std::move(agentName)) {}
    void Clear() { *this = AGENT_INFO(); }
    bool IsValid() const { return !name.empty(); }
};

struct NODE_INFO {
    std::wstring name;
    std::int32_t id = -1;
    std::vector<NODE_NIC_INFO> nics;  // not kept in the file
    std::vector<AGENT_INFO> agents;

    void Clear() { *this = NODE_INFO(); }
    bool IsValid() const { return id != -1; }
    // By name, ASCII case ignored; first match or null.
    AGENT_INFO* FindAgent(std::wstring_view agentName);
    const AGENT_INFO* FindAgent(std::wstring_view agentName) const;
};

struct CLUSTER_INFO {
    std::wstring name;
    std::int32_t id = -1;
    std::vector<NODE_INFO> nodes;

    void Clear() { *this = CLUSTER_INFO(); }
    bool IsValid() const { return id != -1; }
    // First match or null; names compare ignoring ASCII case.
    NODE_INFO* FindNode(std::int32_t nodeId);
    NODE_INFO* FindNode(std::wstring_view nodeName);
    const NODE_INFO* FindNode(std::wstring_view nodeName) const;
};

struct CLUSTER_DB {
    std::vector<CLUSTER_INFO> clusters;

    void Clear() { clusters.clear(); }
    // First match or null.
    CLUSTER_INFO* FindCluster(std::int32_t clusterId);
    const CLUSTER_INFO* FindCluster(std::int32_t clusterId) const;
};

// The file's text. Agent values are quoted with '"' and '\' escaped; an agent name that is not a
// plain word (letters, digits, '-', '_') is quoted too.
std::string FormatClusterDB(const CLUSTER_DB& db);
// Appends what the text holds to db: 0, or 0x80400216 at the first syntax error (the records read
// before it stay).
[[nodiscard]] int ParseClusterDB(std::string_view text, CLUSTER_DB& db);

// Whether a record can be written so that it reads back the same: cluster and node names not
// empty and without blanks, tabs, ':' or line ends; no line ends in agent texts; every line within
// the reader's 1023 bytes.
bool ClusterRecordFits(const CLUSTER_INFO& cluster);
bool NodeRecordFits(const NODE_INFO& node);
bool AgentRecordFits(const AGENT_INFO& agent);

// ---- the transport files of a cluster computer --------------------------------------------------

// The transport configuration ("tlktab.txt"): "set-node <name>", "set-cluster <number>" and one
// "link <tag> <device>" line per link; other keywords are ignored.
struct TLK_TAB_INFO {
    std::int32_t clusterId = -1;
    std::wstring nodeName;
    std::vector<NODE_NIC_INFO> links;  // only the MAC address text is set, to the link's device

    void Clear() { *this = TLK_TAB_INFO(); }
};

// The host table ("tlkhosts.txt"): "<id> <name>" lines, '#' comments. Replaces hosts with the
// entries in file order: 0, or 0x8040021E at a line with an id and no name (reading stops there).
[[nodiscard]] int ParseTLKHosts(std::string_view text, std::vector<NODE_INFO>& hosts);
// Replaces tab with what the text holds: 0, or 0x8040021F at a known line that lacks a token
// (the lines before it have taken effect).
[[nodiscard]] int ParseTLKTab(std::string_view text, TLK_TAB_INFO& tab);
