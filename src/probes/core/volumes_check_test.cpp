// The volumes health check's own steps, linked into the test: the results it records from a
// prepared vm-discovery file, the discovery task it writes, and the runs it refuses. The whole
// road through the engine and the node half is the checker host's end-to-end test.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "discovery/discovery_testing.h"
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "platform/sim/conf.h"
#include "probes/core/volumes_health_check.h"
#include "repository/check_option.h"
#include "repository/message_key.h"

namespace {

namespace fs = std::filesystem;

// A vm-discovery file as the library writes it (the key-tree text), read back.
DbKeyPtr discoveryFile(const std::wstring& volumes) {
    // Count is always 2, whatever groups are passed in. recordVolumeHealth never looks at Count,
    // so its cases may hold one group, but text meant for judgeVolumeResult must hold exactly two
    // or volumeResultRead turns it down.
    const std::wstring text = L"<_N1_>\r\n<_DiskGroups_\r\n_Count_=\"2\"\r\n>\r\n" + volumes +
                              L"</_DiskGroups_>\r\n</_N1_>";
    return DbKeyPtr(KeyConverter().convertXMLToDbKey(text));
}

// One name serves as both the key name and the Name property, so a group's title equals its key
// name in these tests. The volumes sit one level down, under a Volumes key.
std::wstring group(const wchar_t* name, const std::wstring& volumes) {
    return std::wstring(L"<_") + name + L"_\r\n_ID_=\"1.2\"\r\n_Name_=\"" + name +
           L"\"\r\n>\r\n<_Volumes_>\r\n" + volumes + L"</_Volumes_>\r\n</_" + name + L"_>\r\n";
}

std::wstring volume(const wchar_t* name, const wchar_t* state) {
    std::wstring v = std::wstring(L"<_") + name + L"_\r\n_Name_=\"\\Device\\" + name + L"\"\r\n";
    if (state) v += std::wstring(L"_State_=\"") + state + L"\"\r\n";
    return v + L">\r\n</_" + name + L"_>\r\n";
}

// The length test must come first: with a tail longer than the text the unsigned subtraction would
// wrap round, and compare would throw for a start position beyond the end.
bool endsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Prepares a repository with the check's definition under Checks\System and a clone of that branch
// as the results of host N1. The tests record into the clone's option and leave the definition
// alone.
class VolumesCheck : public discovery_testing::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        DbKey* o = repo_.addKey(L"Checks\\System\\ChecksOptions\\VolumesHealth");
        // Must equal kCheckId in the check, since both the lookup below and generateDiscoveryTask
        // find the option by this number.
        o->setIntProperty(L"CheckID", 40);
        o->setIntProperty(L"Type", 1);
        o->setIntProperty(L"IsSelected", 1);
        o->setStringProperty(L"DisplayTitle", L"Volume health");
        // Ends up in N1's discovery task, because generateDiscoveryTask reads it from the host's
        // own option. It has to be set before the branch is cloned below.
        o->setStringProperty(L"DiscoveryDLL", L"volscout.dll");
        repo_.getKey(L"Checks\\System")->setIntProperty(L"IsSelected", 1);
        definition_ = o;
        (void)repo_.addKey(L"Results\\Hosts\\N1")
            ->addChild(repo_.getKey(L"Checks\\System")->clone());
        // Searches below the host's key, so this is the cloned option and not definition_.
        option_ = repo_.getCheckOption(40, repo_.getKey(L"Results\\Hosts\\N1"));
        ASSERT_NE(option_, nullptr);
    }

    // recordVolumeHealth adds groups and never removes old ones, so without this call the groups
    // of an earlier case would be counted in the next. An option without SubOptions is left as it
    // is.
    void clearSubOptions() {
        if (DbKey* sub = option_->getKey(L"SubOptions")) sub->destroy();
    }

    DbKey* definition_ = nullptr;
    DbKey* option_ = nullptr;
};

TEST_F(VolumesCheck, RecordsEachGroupAndVolumeFromTheFile) {
    struct Case {
        const char* label;
        std::wstring groups;
        // 1 is passed and 2 is failed, here and in the two lists below.
        int optionStatus;
        std::vector<int> groupStatus;
        std::vector<int> volumeStatus;  // every volume, group by group
    } cases[] = {
        {"one healthy and one not",
         group(L"DG", volume(L"vol1", L"2") + volume(L"vol2", L"5")),
         2,
         {2},
         {1, 2}},
        {"all healthy in two groups",
         group(L"DG", volume(L"vol1", L"2")) + group(L"DG2", volume(L"v", L"2")),
         1,
         {1, 1},
         {1, 1}},
        {"a volume without State", group(L"DG", volume(L"vol1", nullptr)), 2, {2}, {2}},
        {"a group without volumes",
         L"<_Empty_\r\n_Name_=\"Empty\"\r\n>\r\n</_Empty_>\r\n",
         1,
         {1},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearSubOptions();
        // Each case needs its own tree: recording takes the volume keys out of the file's tree and
        // hangs them under the option's results.
        DbKeyPtr file = discoveryFile(c.groups);
        ASSERT_TRUE(file);
        // The run starts as passed and can only get worse. In the first case vol1 with State 2
        // gets 1 and vol2 with State 5 gets 2; that makes the group 2, the option 2 and the return
        // value kCheckFail. A group without volumes keeps its initial 1.
        const CheckResult rc = recordVolumeHealth(option_, file.get(), 1);
        EXPECT_EQ(rc, c.optionStatus == 1 ? kCheckOk : kCheckFail);
        auto opt = asCheckOption(option_);
        EXPECT_EQ(opt.getStatus(), c.optionStatus);
        const std::wstring msg = opt.getErrorMsg();
        EXPECT_TRUE(c.optionStatus == 1
                        ? endsWith(msg, L"Volume health\r\n\r\nStatus: Passed")
                        : endsWith(msg,
                                   L"Status: Failed\r\n\r\nReason: Some volumes are not in "
                                   L"healthy state!"))
            << plat::toUtf8(msg);
        std::vector<int> groups, volumes;
        for (DbKey* g : opt.getSubOptions(3)) {
            groups.push_back(asCheckOption(g).getStatus());
            EXPECT_EQ(asCheckOption(g).getDisplayTitle(), g->getName());
            EXPECT_EQ(keyacc::readInt(*g, L"IsSelected", 0), 1);
            // The volumes are direct children of the group's result; the Volumes level of the file
            // is not carried over.
            for (DbKey* v : g->children()) {
                auto vo = asCheckOption(v);
                volumes.push_back(vo.getStatus());
                EXPECT_EQ(vo.getDisplayTitle(), v->getName());
                EXPECT_EQ(keyacc::readText(*v, L"Value"), v->getName());
                // Title and Value are set from the key name, while the Name read from the file
                // stays on the moved key unchanged.
                EXPECT_EQ(keyacc::readText(*v, L"Name"), L"\\Device\\" + v->getName());
                const std::wstring text = vo.getErrorMsg();
                EXPECT_TRUE(vo.getStatus() == 1
                                ? text == v->getName() + L"\r\n\r\nStatus: Passed"
                                : text == v->getName() +
                                              L"\r\n\r\nStatus: Failed\r\n\r\nReason: This "
                                              L"volume is not in a healthy state.")
                    << plat::toUtf8(text);
            }
        }
        EXPECT_EQ(groups, c.groupStatus);
        EXPECT_EQ(volumes, c.volumeStatus);
    }
    // The group's result carries the group's Name as its title and value.
    DbKeyPtr file = discoveryFile(group(L"DG", volume(L"vol1", L"2")));
    // The loop clears before each case and not after it, so the last case's group is still there.
    clearSubOptions();
    (void)recordVolumeHealth(option_, file.get(), 1);
    const DbKey* dg = option_->getKey(L"SubOptions\\DG");
    ASSERT_NE(dg, nullptr);
    EXPECT_EQ(keyacc::readText(*dg, L"DisplayTitle"), L"DG");
    EXPECT_EQ(keyacc::readText(*dg, L"Value"), L"DG");

    // No file, or one without DiskGroups: nothing added, the check passes; a run that already
    // failed stays failed.
    clearSubOptions();
    EXPECT_EQ(recordVolumeHealth(option_, nullptr, 1), kCheckOk);
    EXPECT_EQ(option_->getKey(L"SubOptions"), nullptr);
    DbKey other(L"N1");
    // The incoming status 2 is kept because no group is there to judge; the function never turns a
    // failed status back to passed.
    EXPECT_EQ(recordVolumeHealth(option_, &other, 2), kCheckFail);
    EXPECT_EQ(asCheckOption(option_).getStatus(), 2);
    EXPECT_EQ(option_->getKey(L"SubOptions"), nullptr);
}

// Which results the check judges at all: a group whose record was not read (no Name), or a
// count that does not match the groups written, means volumes nobody examined.
TEST(VolumeResult, ReadsWholeOrNotAtAll) {
    // Unlike discoveryFile, this takes the count as text, so it can disagree with the groups or be
    // no number at all.
    auto file = [](const wchar_t* count, const std::wstring& groups) {
        return DbKeyPtr(KeyConverter().convertXMLToDbKey(
            std::wstring(L"<_N1_>\r\n<_DiskGroups_\r\n_Count_=\"") + count + L"\"\r\n>\r\n" +
            groups + L"</_DiskGroups_>\r\n</_N1_>"));
    };
    const std::wstring healthy = group(L"DG", volume(L"vol1", L"2"));
    // The two Bad cases give a count of 2 with two groups present, so only the missing or empty
    // name can make them unread. The group listed but not written is the reverse: its names are
    // fine, but 2 does not match the one group. Without DiskGroups there is nothing to count and
    // the result is whole.
    struct Case {
        const char* label;
        DbKeyPtr tree;
        bool read;
    } cases[] = {
        {"whole", file(L"1", healthy), true},
        {"no groups", file(L"0", L""), true},
        {"no volume manager", DbKeyPtr(KeyConverter().convertXMLToDbKey(L"<_N1_>\r\n</_N1_>")),
         true},
        {"a group whose record was not read", file(L"2", healthy + L"<_Bad_>\r\n</_Bad_>\r\n"),
         false},
        {"a group with an empty name",
         file(L"2", healthy + L"<_Bad_\r\n_Name_=\"\"\r\n>\r\n</_Bad_>\r\n"), false},
        {"a group listed but not written", file(L"2", healthy), false},
        {"no count", file(L"x", healthy), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.tree);
        EXPECT_EQ(volumeResultRead(*c.tree), c.read);
    }
}

// The result file as the check finds it after the node's discovery, on the node's share: only a
// whole result is judged; a file deleted, cut, garbled or unreadable after the discovery, or a
// node gone or refusing in between, is the internal error. A result without a volume manager
// passes.
TEST_F(VolumesCheck, OnlyAWholeResultIsJudged) {
    sim_.node(L"N1");
    // The same file is reached in two ways: the test changes it through this local folder of the
    // simulated drive, and the check reads it through the C$ share path below.
    const fs::path folder = sim_.node(L"N1").driveDir(L'C') / "Installer";
    const fs::path file = folder / "N1-vm-discovery.xml";
    const std::wstring path = L"\\\\N1\\C$\\Installer\\N1-vm-discovery.xml";
    fs::create_directories(folder);
    // Two groups match the fixed Count of 2, and the State 5 in DG2 makes the intact file fail
    // with the volumes' reason, which sets it apart from both a pass and the internal error.
    DbKeyPtr tree =
        discoveryFile(group(L"DG", volume(L"vol1", L"2")) + group(L"DG2", volume(L"v", L"5")));
    ASSERT_TRUE(tree);
    std::string whole;
    {
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(tree.get(), L"N1-vm-discovery.xml",
                                                    plat::fromUtf8(folder.string())),
                  0u);
        // The bytes are kept so that each case can start from the intact file and the cut case can
        // write half of it.
        whole = plat::readFileBytes(file).value_or("");
        ASSERT_FALSE(whole.empty());
    }
    struct Case {
        const char* label;
        std::function<void()> arrange;
        // The option itself records 2 for an internal error as well; 0 exists only in this table,
        // to tell which reason text to expect.
        int status;  // 0: the internal error
    } cases[] = {
        {"whole", [] {}, 2},
        {"no volume manager",
         [&] {
             DbKey root(L"N1");
             // A failed ASSERT here leaves only the lambda; the case would still go on to be
             // judged.
             ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(&root, L"N1-vm-discovery.xml",
                                                         plat::fromUtf8(folder.string())),
                       0u);
         },
         1},
        {"deleted", [&] { fs::remove(file); }, 0},
        {"cut", [&] { std::ofstream(file, std::ios::trunc) << whole.substr(0, whole.size() / 2); },
         0},
        {"garbled", [&] { std::ofstream(file, std::ios::trunc) << "<_N1_>\r\n<<<"; }, 0},
        {"unreadable",
         [&] {
             // A directory under the file's name: the path exists but cannot be read as a file.
             fs::remove(file);
             fs::create_directory(file);
         },
         0},
        {"the node offline", [&] { sim_.node(L"N1").offline(); }, 0},
        {"the node refuses the user (last)", [&] { sim_.node(L"N1").refuseUser(L"*"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // remove_all also clears the directory left by the unreadable case. The order matters from
        // here on: restore the file, bring the node back online, and only then apply the case's
        // damage.
        fs::remove_all(file);
        std::ofstream(file) << whole;
        sim_.node(L"N1").online();
        c.arrange();
        clearSubOptions();
        const CheckResult rc = judgeVolumeResult(option_, path);
        auto opt = asCheckOption(option_);
        EXPECT_EQ(rc, c.status == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(opt.getStatus(), c.status == 0 ? 2 : c.status);
        const std::wstring reason = c.status == 0   ? L"There was an internal error."
                                    : c.status == 2 ? L"Some volumes are not in healthy state!"
                                                    : L"Status: Passed";
        EXPECT_TRUE(endsWith(opt.getErrorMsg(), reason)) << plat::toUtf8(opt.getErrorMsg());
        // Groups appear only for the whole file. An unread result returns before anything is
        // recorded, and one without a volume manager has no groups to add.
        EXPECT_EQ(option_->getKey(L"SubOptions") != nullptr, c.status == 2);
    }
}

TEST_F(VolumesCheck, DiscoveryTaskKeys) {
    repo_.setStringProperty(L"Version", L"5.1.00012");
    repo_.setStringProperty(L"LogPath", L"C:\\Logs");
    // Without UserInput nothing is written.
    EXPECT_EQ(generateDiscoveryTask(L"N1", L"CORP"), int(0xC003000Bu));
    // The missing UserInput is noticed before the plan is saved, so no partial file is left
    // behind.
    EXPECT_FALSE(fs::exists(programDir_ / "N1-install.xml"));

    setInstallMode(9);
    // A name that would put the plan into another folder is refused.
    for (const wchar_t* bad : {L"..\\N1", L"N1/x", L""})
        EXPECT_EQ(generateDiscoveryTask(bad, L"CORP"), int(0xC0060003u)) << plat::toUtf8(bad);
    // generateDiscoveryTask saves with an empty folder argument; reading from the program folder
    // here pins down where that puts the plan.
    auto plan = [&](const wchar_t* node) {
        return DbKeyPtr(KeyConverter().loadDbKeyFromXMLFile(std::wstring(node) + L"-install.xml",
                                                            programFolder()));
    };
    ASSERT_EQ(generateDiscoveryTask(L"N1", L"CORP"), 0);
    DbKeyPtr p = plan(L"N1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getName(), L"InstallXML");
    const DbKey* global = p->getKey(L"GlobalSettings");
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(keyacc::readText(*global, L"TargetHost"), L"N1");
    EXPECT_EQ(keyacc::readText(*global, L"TargetHostDoamin"), L"CORP");
    EXPECT_EQ(keyacc::readText(*global, L"MirelVersion"), L"5.1.00012");
    EXPECT_EQ(keyacc::readInt(*global, L"InstallMode", 0), 9);
    EXPECT_EQ(keyacc::readText(*global, L"LogFile"), L"C:\\Logs");
    // Without RepositoryInitParams the master's keys are left out, not written as empty values.
    EXPECT_FALSE(global->hasProperty(L"MasterHost"));
    EXPECT_FALSE(global->hasProperty(L"MasterPort"));
    const DbKey* task = p->getKey(L"DiscoveryAction\\VolumeHealthDiscovery");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(keyacc::readInt(*task, L"DiscoveryID", 0), 40);
    EXPECT_EQ(keyacc::readText(*task, L"DiscoveryDLL"), L"volscout.dll");

    // The master's keys with RepositoryInitParams; no DiscoveryDLL for a node without the option.
    DbKey* params = repo_.addKey(L"RepositoryInitParams");
    auto rp = asRepositoryInitParams(params);
    rp.setMasterHost(L"MASTER");
    rp.setMasterPort(7420);
    rp.setMasterDomain(L"CORP");
    rp.setMasterIP(L"127.0.1.1");
    // N2 has no key under Results\Hosts, so no option is found for it; the task is still written,
    // only without the DLL.
    ASSERT_EQ(generateDiscoveryTask(L"N2", L"CORP"), 0);
    p = plan(L"N2");
    ASSERT_TRUE(p);
    // Has to be fetched again, as the earlier pointer belongs to the plan that was just replaced.
    global = p->getKey(L"GlobalSettings");
    EXPECT_EQ(keyacc::readText(*global, L"MasterHost"), L"MASTER");
    EXPECT_EQ(keyacc::readInt(*global, L"MasterPort", 0), 7420);
    EXPECT_EQ(keyacc::readText(*global, L"MasterDomain"), L"CORP");
    EXPECT_EQ(keyacc::readText(*global, L"MasterIP"), L"127.0.1.1");
    ASSERT_NE(p->getKey(L"DiscoveryAction\\VolumeHealthDiscovery"), nullptr);
    EXPECT_FALSE(
        p->getKey(L"DiscoveryAction\\VolumeHealthDiscovery")->hasProperty(L"DiscoveryDLL"));
}

TEST_F(VolumesCheck, WithoutASelectedNodeObjectNothingRuns) {
    // With UserInput present a plan could be written, so its absence below shows that the run
    // stopped earlier, at the node lookup.
    setInstallMode(9);
    wchar_t status[16] = {};
    CVolumesHealthCheck check(definition_);
    // No result key for the node: nothing is stored.
    EXPECT_EQ(check.GetCheckSummary(status, 16, L"N9", L"CORP"), kCheckFail);

    // No node object, then one that is not selected: the internal error, and no plan written.
    auto* node = new zrNode(L"N1", L"CORP");
    // Round 0 finds nothing at Hosts\N1; round 1 finds the node added at the end of round 0, which
    // nothing has selected. Both must end in the same report.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(check.GetCheckSummary(status, 16, L"N1", L"CORP"), kCheckFail);
        auto opt = asCheckOption(option_);
        EXPECT_EQ(opt.getStatus(), 2);
        EXPECT_TRUE(endsWith(opt.getErrorMsg(), L"Reason: There was an internal error."))
            << plat::toUtf8(opt.getErrorMsg());
        EXPECT_EQ(option_->getKey(L"SubOptions"), nullptr);
        EXPECT_FALSE(fs::exists(programDir_ / "N1-install.xml"));
        if (round == 0) (void)repo_.addKey(L"Hosts")->addChild(node);
    }
    // The host's results are saved before the node object is looked up, so this file exists
    // although both rounds failed.
    EXPECT_TRUE(fs::exists(programDir_ / "result-host.xml"));
}

}  // namespace
