// Fixture of the check tests: the builder's domain with a node N1 whose discovered facts are
// written by hand under WORKGROUP, a repository that MirelDb points at, and a media description
// file in the program folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "discovery/discovery_testing.h"
#include "repository/prodinfo_testing.h"

namespace checks_testing {

class NodeFacts : public discovery_testing::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        sim_.node(L"N1");
    }

    // The node's discovered children (and properties of its key, given as attributes).
    void nodeWith(std::wstring_view attributes, std::wstring_view children) {
        if (DbKey* old = repo_.getKey(dlayout::kDiscovery)) old->destroy();
        auto tree = prodinfo_testing::parseTree(
            std::wstring(L"<_Discovery_><_WORKGROUP_><_N1_ _Cached_=\"1\" ") +
            std::wstring(attributes) + L">" + std::wstring(children) +
            L"</_N1_></_WORKGROUP_></_Discovery_>");
        ASSERT_TRUE(tree);
        (void)repo_.addChild(tree.release());
        ASSERT_EQ(info_.CacheNodeInfo(L"", L"N1"), 0);
    }
    void nodeWith(std::wstring_view children) { nodeWith(L"", children); }
    // Adds the children of the root of a key-tree text to the repository.
    void load(std::wstring_view text) {
        auto tree = prodinfo_testing::parseTree(text);
        ASSERT_TRUE(tree);
        for (DbKey* child : tree->children()) (void)repo_.addChild(child->clone());
    }
    // Writes the key-tree text as the program folder's media description.
    void mediaFile(std::wstring_view text) {
        auto tree = prodinfo_testing::parseTree(text);
        ASSERT_TRUE(tree);
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(tree.get(), L"productInformation.xml",
                                                    programFolder()),
                  0u);
    }
    // Records the host's chosen solutions.
    void chose(const std::wstring& host, const std::vector<std::wstring>& ids) {
        if (!repo_.getKey(L"UserInput")) (void)repo_.addKey(L"UserInput");
        repo_.getUserInput().addHost(host, L"WORKGROUP", false);
        ASSERT_EQ(repo_.setHostSolutions(host, ids), 0);
    }

    DiscoveryInfo info_;
};

}  // namespace checks_testing
