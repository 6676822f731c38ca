/*
 * Builds a small domain in one chain of calls, then reads it back through the node, conf and file
 * functions rather than through the builder. The environment is set beforehand so that its
 * restoring shows once the builder's scope closes. A second builder covers a kept folder and a
 * node without a domain.
 */
#include "platform/sim/builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/files.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

TEST(SimDomainBuilder, BuildsAConsistentDomainAndCleansUp) {
    ::setenv(kEnvSimRoot, "/previous", 1);
    ::setenv(kEnvSimNode, "PREV", 1);
    // Declared outside the scope, since the folder is looked at after its builder is gone.
    fs::path root;
    {
        SimDomainBuilder sim;
        root = sim.root();
        EXPECT_EQ(std::string(std::getenv(kEnvSimRoot)), root.string());
        EXPECT_EQ(std::getenv(kEnvSimNode), nullptr);
        sim.domain(L"CORP");
        // DC1 is made first and would be the local node by default; local() on MASTER overrides
        // that.
        sim.node(L"DC1").controller().node(L"MASTER").local().x64().drive(L'D', 10_GB, 1_GB);
        sim.node(L"N1").fault("registry_remote_down").file(L"C:\\Media\\setup.ini", "[x]\n");

        EXPECT_EQ(localNodeName(), L"MASTER");
        EXPECT_EQ(currentNode(), L"MASTER");
        auto dom = Conf::load(root / "domains/CORP.conf");
        ASSERT_TRUE(dom);
        EXPECT_EQ(dom->top().value("dns_name"), "corp.example.test");
        EXPECT_EQ(dom->top().value("controllers"), "DC1");
        EXPECT_EQ(dom->top().value("computers"), "DC1, MASTER, N1");
        // A node moved to a workgroup leaves the domain's computer list.
        sim.node(L"N2").workgroup(L"LAB").node(L"N2");
        dom = Conf::load(root / "domains/CORP.conf");
        EXPECT_EQ(dom->top().value("computers"), "DC1, MASTER, N1");

        auto dc = nodeInfo(L"DC1");
        ASSERT_TRUE(dc);
        EXPECT_EQ(dc->productType, 2u);
        EXPECT_EQ(dc->dnsDomain, L"corp.example.test");
        auto n1 = nodeInfo(L"N1");
        EXPECT_TRUE(n1->faultOn("registry_remote_down"));
        // N1 is the third node made, after DC1 and MASTER, and its address ends in 3.
        EXPECT_EQ(n1->address, L"127.0.1.3");
        EXPECT_EQ(nodeInfo(L"MASTER")->drive(L'D')->free, 1_GB);

        std::string bytes;
        // The path goes through the drive's share and differs in letter case from the one written,
        // yet must reach the same file.
        EXPECT_EQ(readFile(L"\\\\N1\\C$\\media\\SETUP.INI", bytes), 0u);
        EXPECT_EQ(bytes, "[x]\n");
        sim.currentNode(L"N1");
        EXPECT_EQ(currentNode(), L"N1");
        EXPECT_EQ(readFile(L"C:\\Media\\setup.ini", bytes), 0u);
        // A read-only file does not keep the folder from being removed.
        EXPECT_EQ(setAttributes(L"C:\\Media\\setup.ini", kAttrReadOnly), 0u);
        EXPECT_THROW(sim.node(L"bad\\name"), std::invalid_argument);
        // Two steps up from the drive's root would leave its folder, so the path is refused.
        EXPECT_THROW(sim.node(L"N1").file(L"C:\\..\\..\\x.txt", "x"), std::invalid_argument);
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(std::string(std::getenv(kEnvSimRoot)), "/previous");
    EXPECT_EQ(std::string(std::getenv(kEnvSimNode)), "PREV");
    ::unsetenv(kEnvSimRoot);
    ::unsetenv(kEnvSimNode);

    {
        SimDomainBuilder kept;
        kept.keep();
        root = kept.root();
        kept.node(L"SOLO");
        auto solo = nodeInfo(L"SOLO");
        ASSERT_TRUE(solo);
        // No domain() call was made, so the node falls into the default workgroup.
        EXPECT_TRUE(solo->workgroup);
        EXPECT_EQ(solo->domain, L"WORKGROUP");
    }
    EXPECT_TRUE(fs::exists(root / "sim.conf"));
    fs::remove_all(root);
}

}  // namespace
