// The service-group comparison that the mail and database plug-ins share: the virtual name of a
// kind of service group must be the same in the primary and the secondary cluster of a
// disaster-recovery pair (the repository's first two ClusterDR keys).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class DbKey;

// The VirtualName of a cluster's service group of that kind: per group, the resources of the
// first of the types that the group has any of (groups with none are passed over), then its
// "Lanman" resources; the first non-empty VirtualName in that order. A later group of the kind
// replaces the answer; out stays as it was when no group is of the kind. Always 0.
int lanmanVirtualName(DbKey* cluster, std::initializer_list<const wchar_t*> types,
                      std::wstring& out);

struct ServiceGroupVerdict {
    int status = 1;       // 1 passed, 2 failed
    std::wstring reason;  // empty when passed
    std::wstring cause;   // why the reason is the internal error, when it is
};

// Where the node stands: a node of the primary passes without comparing, one in neither cluster
// fails saying so (nothing was compared), one of the secondary compares the names virtualName gives
// (different: the text of differMsg; either one empty: the internal error). Fewer than two clusters
// pass.
ServiceGroupVerdict judgeServiceGroup(const std::wstring& node,
                                      const std::function<int(DbKey*, std::wstring&)>& virtualName,
                                      std::uint32_t differMsg);
