// The install plan document: its skeleton, the settings of the run and the node, the file, and
// the writer's own key.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

#include "analysis/plan_testing.h"
#include "repository/message_key.h"

using namespace plan_testing;

namespace {

// Root writes into any folder. While this lives, the calling thread (capabilities are per
// thread) honours a folder's permission bits as any other user does.
class WithoutDacOverride {
public:
    // Only the effective set is changed. The permitted set keeps the bit, and that is what lets
    // the destructor raise it again. If capget fails, changed_ stays false and the object does
    // nothing for its whole life.
    WithoutDacOverride() {
        if (syscall(SYS_capget, &header_, data_) != 0) return;
        saved_ = data_[0].effective;
        // Capability sets are split into 32-bit words. CAP_DAC_OVERRIDE is number 1, so its bit
        // (1u << 1, or 2) lies in the first word and data_[1] goes back as it was read.
        data_[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        // changed_ is set only once the kernel has taken the new set, so the destructor never
        // restores something that was not changed.
        changed_ = syscall(SYS_capset, &header_, data_) == 0;
    }
    // Must run on the thread that built the object, since capset with pid 0 acts on the caller. It
    // puts back the whole saved effective word, not just the one bit.
    ~WithoutDacOverride() {
        if (!changed_) return;
        data_[0].effective = saved_;
        (void)syscall(SYS_capset, &header_, data_);
    }
    // A copy would carry changed_ and saved_ along and restore the capabilities a second time,
    // perhaps while the original still needs them lowered.
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

private:
    // Pid 0 means the calling thread. Version 3 of the interface passes two data structs, which is
    // why data_ has two elements.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data_[2]{};
    __u32 saved_ = 0;
    bool changed_ = false;
};

// Gives these tests a suite name of their own on top of the shared fixture.
class PlanDocumentTest : public PlanTest {};

// Sets up one node, writes its plan, then reads the file back and checks it section by section.
// The writer's own state is checked beside it, because some values must be in the writer but not
// in the file.
TEST_F(PlanDocumentTest, FreshInstallationOnACleanServer) {
    mode(1);
    solutions(L"FRESH1", {L"zelt.soln.vod.server"});
    options(L"FRESH1", L"zelt.soln.vod.server", {L"zelt.soln.opt.mpl"});
    folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");
    discover(L"FRESH1");
    repo_.setLogPath(L"C:\\ProgramData\\Calvory\\Mirel\\log\\run1");

    PlanWriter writer;
    // Asserted, not expected: without a written plan, the lookups below would go through null
    // pointers.
    ASSERT_EQ(writer.GenerateInstallXML(kDomain, L"FRESH1"), 0);
    DbKeyPtr plan = readPlan(L"FRESH1");
    ASSERT_TRUE(plan);

    // The saved tree is the plan alone: none of the writer's own values reach the file.
    EXPECT_EQ(plan->getName(), L"InstallXML");
    // The root carries no properties, although the writer itself has MajorVersion, MinorVersion
    // and KeyType, as checked below.
    EXPECT_TRUE(plan->properties().empty());
    EXPECT_EQ(childNames(plan.get()),
              (std::vector<std::wstring>{L"GlobalSettings", L"DiscoveryInfo", L"preAction",
                                         L"onAction", L"PostAction"}));
    const DbKey* discovery = plan->getKey(L"DiscoveryInfo");
    // The section has to exist but stay empty: the node was discovered, yet none of that data is
    // copied into the plan.
    EXPECT_TRUE(discovery->properties().empty());
    EXPECT_EQ(discovery->childCount(), 0u);
    EXPECT_EQ(writer.GetTargetHost(), L"FRESH1");
    EXPECT_EQ(prop(&writer, L"MajorVersion"), L"6");
    EXPECT_EQ(prop(&writer, L"MinorVersion"), L"1");
    EXPECT_EQ(prop(&writer, L"KeyType"), L"6");

    const DbKey* global = plan->getKey(L"GlobalSettings");
    EXPECT_EQ(prop(global, L"TargetHost"), L"FRESH1");
    EXPECT_EQ(prop(global, L"TargetHostDoamin"), L"WORKGROUP");
    EXPECT_EQ(prop(global, L"MirelVersion"), repo_.getVersion());
    EXPECT_EQ(prop(global, L"LogFile"), L"C:\\ProgramData\\Calvory\\Mirel\\log\\run1");
    EXPECT_EQ(prop(global, L"64BitOS"), L"1");
    EXPECT_EQ(prop(global, L"ProcessorArchitecture"), L"3");
    // No RepositoryInitParams: no master values.
    for (const wchar_t* name : {L"MasterHost", L"MasterPort", L"MasterDomain", L"MasterIP"})
        EXPECT_FALSE(prop(global, name)) << plat::toUtf8(name);

    const DbKey* s = global->getKey(L"Solutions\\zelt.soln.vod.server");
    ASSERT_TRUE(s);
    EXPECT_EQ(prop(s, L"InstallMode"), L"1");
    EXPECT_EQ(prop(s, L"Guid"), asSolution(solution(L"zelt.soln.vod.server")).getGuid());
    EXPECT_EQ(prop(s, L"Version"), L"5.1.00012");
    // The path is the folder given above, then the shared subfolder, the repository's guid, and
    // its version in braces. Guid and version come from repo_, so the test holds whatever the
    // fixture sets them to.
    EXPECT_EQ(prop(s, L"CachePath"), L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" +
                                         repo_.getGuid() + L"\\{" + repo_.getVersion() + L"}");
    EXPECT_EQ(childNames(global->getKey(L"SolutionOptions")),
              std::vector<std::wstring>{L"zelt.soln.opt.mpl"});
    EXPECT_EQ(prop(global->getKey(L"SolutionOptions\\zelt.soln.opt.mpl"), L"DisplayTitle"),
              L"Multi-path I/O");

    // The writer keeps its plan; the file holds the same tree.
    ASSERT_TRUE(writer.GetPlanRoot());
    // Both trees are turned into XML so that one comparison covers the whole plan, including parts
    // not checked one by one above.
    EXPECT_EQ(KeyConverter().convertDbKeyToXML(writer.GetPlanRoot()),
              KeyConverter().convertDbKeyToXML(plan.get()));
}

TEST_F(PlanDocumentTest, MasterValuesAndCustomParametersAreCopied) {
    mode(4);
    solutions(L"CLUS1", {L"zelt.soln.zizod.server", L"zelt.soln.mail.server"});
    discover(L"CLUS1");
    // Never deleted here: the key is handed to repo_ through addChild after its values are set.
    auto* params = new RepositoryInitParams();
    asRepositoryInitParams(params).setMasterHost(L"MASTER");
    asRepositoryInitParams(params).setMasterPort(4721);
    (void)repo_.addChild(params);
    // The path is registered first, then fetched by the same name to set its value. The plan must
    // show the same path below CustomRepository.
    repo_.addCustomRepositoryPath(L"ClusterSettings\\CLUSTERNAME");
    repo_.getCustomRepositoryKey(L"ClusterSettings\\CLUSTERNAME")
        ->setStringProperty(L"Value", L"CLUSA");

    PlanWriter writer;
    ASSERT_EQ(writer.GenerateInstallXML(kDomain, L"CLUS1"), 0);
    DbKeyPtr plan = readPlan(L"CLUS1");
    ASSERT_TRUE(plan);
    const DbKey* global = plan->getKey(L"GlobalSettings");
    EXPECT_EQ(prop(global, L"MasterHost"), L"MASTER");
    // The port was set as a number and comes back as text.
    EXPECT_EQ(prop(global, L"MasterPort"), L"4721");
    // No IP was set, yet the property is there and empty. In the fresh installation test, which
    // has no init params, the property is missing altogether.
    EXPECT_EQ(prop(global, L"MasterIP"), L"");
    EXPECT_EQ(prop(plan->getKey(L"CustomRepository\\ClusterSettings\\CLUSTERNAME"), L"Value"),
              L"CLUSA");
    EXPECT_EQ(childNames(plan.get()).back(), L"CustomRepository");
    // The mail agent needs its parent product, which is on this node; a repair run lists the
    // node's installed options though none is selected.
    EXPECT_EQ(childNames(global->getKey(L"Solutions")),
              (std::vector<std::wstring>{L"zelt.soln.zizod.server", L"zelt.soln.mail.server"}));
    EXPECT_EQ(prop(global->getKey(L"Solutions\\zelt.soln.mail.server"), L"InstallMode"), L"4");
    EXPECT_EQ(childNames(global->getKey(L"SolutionOptions")),
              std::vector<std::wstring>{L"zelt.soln.opt.mpl"});
}

TEST_F(PlanDocumentTest, SolutionWithoutItsParentProductIsLeftOut) {
    mode(1);
    solutions(L"FRESH1", {L"zelt.soln.mail.server"});
    discover(L"FRESH1");
    PlanWriter writer;
    ASSERT_EQ(writer.GenerateInstallXML(kDomain, L"FRESH1"), 0);
    // The Solutions key itself is still written; only the entry for the mail agent is missing from
    // it.
    EXPECT_EQ(writer.GetPlanRoot()->getKey(L"GlobalSettings\\Solutions")->childCount(), 0u);
    // Only there: the sections list the host's solutions themselves.
    EXPECT_TRUE(writer.GetPlanRoot()->getKey(L"preAction\\RegEntries\\Entry1\\Mirel\\" +
                                             repo_.getGuid() +
                                             L"\\AddOns\\Solutions\\zelt.soln.mail.server"));
    // The operation's key is the solution id followed directly by its version, 5.1.00012, with no
    // separator.
    EXPECT_TRUE(
        writer.GetPlanRoot()->getKey(L"PostAction\\FRLOperations\\zelt.soln.mail.server5.1.00012"));
}

// Goes through the reasons for refusal one after another. Each must give its own result code and
// leave neither a plan in the writer nor a file on disk.
TEST_F(PlanDocumentTest, NoPlanForAMissingOrBadNode) {
    mode(1);
    solutions(L"FRESH1", {L"zelt.soln.vod.server"});
    // Another node is discovered on purpose, so the last case fails because of FRESH1 itself and
    // not because discovery data is missing altogether.
    discover(L"CLUS1");
    struct Case {
        const wchar_t* domain;
        const wchar_t* host;
        int result;
    } cases[] = {
        {L"", L"FRESH1", 9},
        {kDomain, L"", 9},
        // Never discovered, though another node was.
        {kDomain, L"FRESH1", DiscoveryInfo::kNotDiscovered},
    };
    for (const Case& c : cases) {
        PlanWriter writer;
        EXPECT_EQ(writer.GenerateInstallXML(c.domain, c.host), c.result) << plat::toUtf8(c.host);
        EXPECT_FALSE(writer.GetPlanRoot());
    }
    EXPECT_FALSE(std::filesystem::exists(programDir_ / "FRESH1-install.xml"));

    // An install folder that would end or split the quoted command lines it goes into.
    discover(L"FRESH1");
    // The first folder has a quote that would close the argument early and leave /q as a switch;
    // the second has a line feed that would cut the line in two.
    for (const wchar_t* bad : {L"C:\\Program Files\\Calvory\" /q\\", L"C:\\Calvory\n\\"}) {
        folder(L"FRESH1", bad);
        PlanWriter writer;
        EXPECT_EQ(writer.GenerateInstallXML(kDomain, L"FRESH1"), 87);
        EXPECT_FALSE(writer.GetPlanRoot());
        EXPECT_FALSE(std::filesystem::exists(programDir_ / "FRESH1-install.xml"));
    }
    // Puts a valid folder back, so the refusal below can only come from the host name.
    folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");

    // A discovered host whose name would place the file outside the program's folder.
    discover(L"FRESH1");
    // The clone gets the bad name and is added to the same domain, so the host counts as
    // discovered and the name itself has to be refused. Joined to the program folder,
    // ../evil-install.xml would land in the parent folder, where the last check looks.
    DbKey* evil = repo_.getKey(L"Discovery\\WORKGROUP\\FRESH1")->clone();
    evil->assignName(L"../evil");
    (void)repo_.getKey(L"Discovery\\WORKGROUP")->addChild(evil);
    PlanWriter writer;
    EXPECT_EQ(writer.GenerateInstallXML(kDomain, L"../evil"), static_cast<int>(0xC0060003));
    EXPECT_FALSE(std::filesystem::exists(programDir_.parent_path() / "evil-install.xml"));
}

TEST_F(PlanDocumentTest, ANewPlanReplacesTheOldFile) {
    mode(1);
    solutions(L"FRESH1", {L"zelt.soln.vod.server"});
    discover(L"FRESH1");
    {
        PlanWriter first;
        ASSERT_EQ(first.GenerateInstallXML(kDomain, L"FRESH1"), 0);
    }
    // Replaces the earlier selection. If old content survived in the file, zelt.soln.vod.server
    // would still be listed below.
    solutions(L"FRESH1", {L"zelt.soln.dm.gui"});
    PlanWriter second;
    ASSERT_EQ(second.GenerateInstallXML(kDomain, L"FRESH1"), 0);
    DbKeyPtr plan = readPlan(L"FRESH1");
    ASSERT_TRUE(plan);
    EXPECT_EQ(childNames(plan->getKey(L"GlobalSettings\\Solutions")),
              std::vector<std::wstring>{L"zelt.soln.dm.gui"});

    // A plan that cannot be written is reported: a folder in the file's place, a program folder
    // the user may not write in.
    std::filesystem::remove(programDir_ / "FRESH1-install.xml");
    // The old file has to be removed first, as create_directory cannot replace a file. The empty
    // folder is removed again afterwards, so the next case fails for its own reason.
    std::filesystem::create_directory(programDir_ / "FRESH1-install.xml");
    PlanWriter third;
    EXPECT_EQ(third.GenerateInstallXML(kDomain, L"FRESH1"), static_cast<int>(0xC0060001));
    std::filesystem::remove(programDir_ / "FRESH1-install.xml");
    namespace fs = std::filesystem;
    // Read and execute let the folder be listed and entered, but no file can be created in it.
    fs::permissions(programDir_, fs::perms::owner_read | fs::perms::owner_exec);
    int result = 0;
    {
        // Declared before the writer, so it outlives it. The block keeps the lowered capability to
        // this one run; result lives outside so it can be checked once everything is restored.
        WithoutDacOverride guard;
        PlanWriter fourth;
        result = fourth.GenerateInstallXML(kDomain, L"FRESH1");
    }
    // Write access comes back before the expectations, so the folder is usable again whether or
    // not they hold.
    fs::permissions(programDir_, fs::perms::owner_all);
    EXPECT_EQ(result, static_cast<int>(0xC0060001));
    EXPECT_FALSE(fs::exists(programDir_ / "FRESH1-install.xml"));
}

}  // namespace
