#include "platform/system.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/sim/builder.h"

using namespace plat;

namespace {

TEST(SystemFacts, DescribeTheCurrentNode) {
    SimDomainBuilder sim;
    sim.domain(L"CORP", L"corp.example.test");
    sim.node(L"MASTER").local().x64().servicePack(2).language(1041);
    sim.node(L"Node2")
        .x86()
        .workgroup(L"LAB")
        .os(L"Windows Server 2008", 6, 0, 6001)
        .servicePack(0);

    EXPECT_EQ(computerName(), L"MASTER");
    EXPECT_EQ(computerFqn(), L"MASTER.corp.example.test");
    EXPECT_EQ(dnsDomainName(), L"corp.example.test");
    EXPECT_EQ(netbiosDomainName(), L"CORP");
    EXPECT_FALSE(inWorkgroup());
    EXPECT_EQ(currentUser(), L"CORP\\Administrator");
    EXPECT_EQ(nodeAddress(), L"127.0.1.1");
    EXPECT_EQ(systemLanguageId(), 1041);
    EXPECT_TRUE(is64BitOs());
    EXPECT_EQ(processorArchitecture(), kArchX64);
    OsVersion v = osVersion();
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.build, 3790u);
    EXPECT_EQ(v.servicePackMajor, 2u);
    EXPECT_EQ(v.csdVersion, L"Service Pack 2");
    EXPECT_EQ(v.productType, kProductServer);
    EXPECT_EQ(windowsFolder(), L"C:\\WINDOWS");
    EXPECT_EQ(commonAppDataFolder(), L"C:\\ProgramData");

    sim.currentNode(L"NODE2");
    EXPECT_EQ(computerName(), L"Node2");
    EXPECT_EQ(computerFqn(), L"Node2");
    EXPECT_TRUE(inWorkgroup());
    EXPECT_EQ(dnsDomainName(), L"");
    EXPECT_EQ(netbiosDomainName(), L"LAB");
    EXPECT_FALSE(is64BitOs());
    EXPECT_EQ(processorArchitecture(), kArchX86);
    EXPECT_EQ(osVersion().major, 6u);
    EXPECT_EQ(osVersion().csdVersion, L"");

    // The temporary folder is there on every node, even after it was removed.
    std::filesystem::remove_all(sim.root() / "nodes/Node2/drives/C/WINDOWS/Temp");
    std::uint32_t attrs = 0;
    ASSERT_EQ(getAttributes(tempFolder(), attrs), 0u);
    EXPECT_EQ(attrs, kAttrDirectory);
    EXPECT_EQ(std::string(MIREL_VERSION), "5.1.0.0");
}

}  // namespace
