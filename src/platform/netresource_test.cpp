// The network resource enumeration: pages that fit the buffer, containers and their errors.
#include "platform/netresource.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sim/builder.h"

namespace plat {
namespace {

// One domain with three running computers and one offline. The tests walk it from the network down
// to a computer's shares, each level opened with an entry the level above returned.
class NetResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1");
        sim_.node(L"N2");
        sim_.node(L"N3").offline();
    }
    // Every entry below a container, read in pages of at most count entries.
    std::uint32_t readAll(const NetResource* container, std::uint32_t count,
                          std::vector<NetResource>& out) {
        HNETENUM h = nullptr;
        if (std::uint32_t rc = WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, container, &h))
            return rc;
        std::uint32_t rc = 0;
        for (;;) {
            // Both are reset for each page because the call writes to them: n comes back as the
            // number appended and would otherwise become the next page's limit.
            std::uint32_t n = count, size = 16384;
            rc = WNetEnumResource(h, &n, out, &size);
            // A page that succeeds returns 0, so the loop ends only on an error or on 259, which
            // callers expect as the normal end.
            if (rc != 0) break;
            EXPECT_LE(n, count);
        }
        EXPECT_EQ(WNetCloseEnum(h), 0u);
        // The first close ends the handle, so a second one must report 6.
        EXPECT_EQ(WNetCloseEnum(h), 6u);
        return rc;
    }

    SimDomainBuilder sim_;
};

TEST_F(NetResourceTest, NetworkDomainsAndRunningComputers) {
    std::vector<NetResource> top, domains, computers, shares;
    EXPECT_EQ(readAll(nullptr, 0xFFFFFFFF, top), 259u);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].displayType, RESOURCEDISPLAYTYPE_NETWORK);

    EXPECT_EQ(readAll(&top[0], 0xFFFFFFFF, domains), 259u);
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].remoteName, L"CORP");
    EXPECT_EQ(domains[0].displayType, RESOURCEDISPLAYTYPE_DOMAIN);

    // One entry per page still gives them all.
    EXPECT_EQ(readAll(&domains[0], 1, computers), 259u);
    std::vector<std::wstring> names;
    for (const auto& c : computers) {
        EXPECT_EQ(c.displayType, RESOURCEDISPLAYTYPE_SERVER);
        names.push_back(c.remoteName);
    }
    // Sorted so that the check does not depend on the order of the listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"\\\\MASTER", L"\\\\N1", L"\\\\N2"}));

    EXPECT_EQ(readAll(&computers[0], 0xFFFFFFFF, shares), 259u);
    EXPECT_TRUE(shares.empty());
}

TEST_F(NetResourceTest, PagesFitTheBufferAndErrorsAreReported) {
    NetResource corp;
    // The display type stays generic; any type other than network opens the name as a domain.
    corp.remoteName = L"CORP";
    HNETENUM h = nullptr;
    ASSERT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, &corp, &h), 0u);
    std::vector<NetResource> out;
    // 10 bytes cannot hold even the 32-byte record, so nothing is appended and the entry stays
    // next in line.
    std::uint32_t count = 0xFFFFFFFF, size = 10;
    EXPECT_EQ(WNetEnumResource(h, &count, out, &size), 234u);
    EXPECT_EQ(count, 0u);
    EXPECT_GT(size, 10u);  // what the next entry needs
    // The failed call left count at 0, which would give 87; size is kept, as it now holds what one
    // entry needs.
    count = 0xFFFFFFFF;
    EXPECT_EQ(WNetEnumResource(h, &count, out, &size), 0u);
    EXPECT_EQ(count, 1u);
    WNetCloseEnum(h);
    EXPECT_EQ(WNetEnumResource(h, &count, out, &size), 6u);

    NetResource unknown, offline;
    unknown.remoteName = L"NOWHERE";
    offline.remoteName = L"\\\\N3";
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, 0, 0, &unknown, &h), 6118u);
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, 0, 0, &offline, &h), 53u);
    EXPECT_EQ(WNetOpenEnum(RESOURCE_CONNECTED, 0, 0, nullptr, &h), 87u);
    // "on" gives the default 1222, while a number is returned as the error itself.
    sim_.node(L"MASTER").fault("network_enum", "on");
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, 0, 0, &corp, &h), 1222u);
    sim_.node(L"MASTER").fault("network_enum", "59");
    EXPECT_EQ(WNetOpenEnum(RESOURCE_GLOBALNET, 0, 0, &corp, &h), 59u);
}

}  // namespace
}  // namespace plat
