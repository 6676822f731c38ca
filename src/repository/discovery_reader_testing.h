// Helpers of the discovery reader tests: a repository holding a hand-written Discovery tree, and
// a reader bound to one of its nodes.
#pragma once

#include <string>
#include <string_view>

#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/prodinfo_testing.h"

namespace discovery_testing {

class DiscoveryTest : public prodinfo_testing::RepositoryTest {
protected:
    // Replaces the repository's Discovery key with the given domain elements.
    void discovery(std::wstring_view domains) {
        if (DbKey* old = repo_.getKey(dlayout::kDiscovery)) old->destroy();
        load(std::wstring(L"<_R_><_Discovery_>") + std::wstring(domains) + L"</_Discovery_></_R_>");
    }
    // A discovered node N1 under WORKGROUP with the given attributes and child elements; the
    // reader info_ is bound to it.
    void node(std::wstring_view attributes, std::wstring_view children = {}) {
        discovery(std::wstring(L"<_WORKGROUP_><_N1_ _Cached_=\"1\" ") + std::wstring(attributes) +
                  L">" + std::wstring(children) + L"</_N1_></_WORKGROUP_>");
        ASSERT_EQ(info_.CacheNodeInfo(L"", L"N1"), 0);
    }
    // Child elements of the node only.
    void nodeWith(std::wstring_view children) { node(L"", children); }

    DiscoveryInfo info_;
};

}  // namespace discovery_testing
