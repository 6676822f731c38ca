/*
 * Checks how node.conf text becomes node facts, first on strings alone and then through files on
 * disk. The parsing and byte-size tests need no simulated domain, while the last test builds one
 * and queries its nodes by name. That test depends on its order: it looks a node up before each
 * change, so the later answers are right only if the cached facts are dropped.
 */
#include "platform/sim/node.h"

#include <gtest/gtest.h>

#include "platform/sim/builder.h"
#include "platform/sim/conf.h"

using namespace plat;

namespace {

TEST(NodeConf, ParsesIdentityOsDrivesAndFaults) {
    const char* text =
        "name = Node1\n"
        "online = 0\n"
        "address = 127.0.1.3\n"
        "domain = CORP\n"
        "dns_domain = corp.example.test\n"
        "refused_users = CORP\\guest; OTHER\\bob\n"
        "fault.registry_remote_down = 1\n"
        "fault.slow_copy = 0\n"
        "[os]\n"
        "name = Windows Server 2003\n"
        "major = 5\nminor = 2\nbuild = 3790\nservice_pack = 1\nproduct_type = 2\n"
        "suite_mask = 0x112\n"
        "architecture = AMD64\n"
        "[drive]\nletter = c\nsize = 40GB\nfree = 1024\n"
        "[drive]\nletter = D\nsize = 2TB\nfree = 512 MB\nlabel = Data\n"
        "[faults]\npackage_fails = 1603\n";
    std::string err;
    // The folder name passed here is only a fallback: the text's own "name = Node1" wins, spelling
    // included.
    auto n = parseNodeConf(text, L"NODE1", &err);
    ASSERT_TRUE(n) << err;
    EXPECT_EQ(n->name, L"Node1");
    EXPECT_FALSE(n->online);
    EXPECT_EQ(n->dnsDomain, L"corp.example.test");
    EXPECT_TRUE(n->refuses(L"corp\\GUEST"));
    EXPECT_TRUE(n->refuses(L"OTHER\\bob"));
    // The domain is part of the match: bob is refused under OTHER only.
    EXPECT_FALSE(n->refuses(L"CORP\\bob"));
    EXPECT_EQ(n->servicePack, 1u);
    EXPECT_EQ(n->productType, 2u);
    EXPECT_EQ(n->suiteMask, 0x112u);
    EXPECT_TRUE(n->x64);
    EXPECT_EQ(n->architecture, 9u);
    ASSERT_TRUE(n->drive(L'C'));
    EXPECT_EQ(n->drive(L'c')->size, 40_GB);
    EXPECT_EQ(n->drive(L'C')->free, 1024u);
    // Units are powers of 1024, so 2TB is 2 * 1024 = 2048 GB.
    EXPECT_EQ(n->drive(L'D')->size, 2048_GB);
    EXPECT_EQ(n->drive(L'D')->free, 512_MB);
    EXPECT_EQ(n->drive(L'D')->label, L"Data");
    EXPECT_EQ(n->drive(L'E'), nullptr);
    EXPECT_TRUE(n->faultOn("registry_remote_down"));
    // A key matches with or without its "fault." prefix and in either case.
    EXPECT_TRUE(n->faultOn("fault.REGISTRY_REMOTE_DOWN"));
    EXPECT_FALSE(n->faultOn("slow_copy"));
    EXPECT_EQ(n->fault("package_fails"), "1603");
    EXPECT_EQ(n->fault("missing"), "");

    // Defaults of a bare file: online, a server of Windows Server 2003, x86, English.
    auto bare = parseNodeConf("", L"N2");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, L"N2");
    EXPECT_TRUE(bare->online);
    EXPECT_EQ(bare->language, 1033u);
    EXPECT_FALSE(bare->x64);

    // Three ways to fail: a drive without a letter, a size that is no number, and a line that is
    // neither a section nor a key with a value.
    for (const char* bad :
         {"[drive]\nsize = 1GB\n", "[drive]\nletter = C\nsize = lots\n", "junk\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseNodeConf(bad, L"N", &err));
        EXPECT_FALSE(err.empty());
    }
}

TEST(NodeConf, ByteSizes) {
    const std::pair<const char*, std::uint64_t> good[] = {
        {"0", 0}, {"123", 123}, {"4KB", 4096}, {"1 mb", 1_MB}, {"10GB", 10_GB}, {"7B", 7}};
    for (const auto& [text, want] : good) {
        // Starts at 1 so that the "0" case passes only if the parser really writes its result.
        std::uint64_t v = 1;
        EXPECT_TRUE(parseByteSize(text, v)) << text;
        EXPECT_EQ(v, want) << text;
    }
    // 99999999999TB is about 1.1e23 bytes, beyond the 1.8e19 that 64 bits hold, so it must be
    // refused rather than wrapped.
    for (const char* text : {"", "GB", "-1", "1.5GB", "99999999999TB", "12XB"}) {
        std::uint64_t v = 0;
        EXPECT_FALSE(parseByteSize(text, v)) << text;
    }
}

TEST(NodeFacts, CachedAndReadAgainWhenNodeConfChanges) {
    SimDomainBuilder sim;
    sim.node(L"MASTER");
    sim.node(L"N1");
    auto first = nodeInfo(L"n1");
    ASSERT_TRUE(first);
    // Compares the pointers, not the contents: a second parse would give another object.
    EXPECT_EQ(nodeInfo(L"N1"), first);  // the same cached facts
    EXPECT_TRUE(isNodeOnline(L"N1"));
    EXPECT_FALSE(userRefused(L"N1"));

    sim.node(L"N1").offline().refuseUser(L"*");
    EXPECT_FALSE(isNodeOnline(L"N1"));
    EXPECT_TRUE(userRefused(L"N1"));

    // An edit in place (same inode) is seen too.
    auto conf = Conf::load(sim.root() / "nodes/N1/node.conf");
    ASSERT_TRUE(conf);
    conf->top().set("online", "1");
    std::string text = conf->text() + "# edited\n";
    {
        std::FILE* f = std::fopen((sim.root() / "nodes/N1/node.conf").c_str(), "w");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        // Closing flushes the buffered text; until then a reader could find the file truncated.
        std::fclose(f);
    }
    EXPECT_TRUE(isNodeOnline(L"N1"));

    EXPECT_EQ(nodeInfo(L"NOBODY"), nullptr);
    EXPECT_FALSE(isNodeOnline(L"NOBODY"));
}

}  // namespace
