// The volume discovery against the volume-manager stand-in: a builder domain whose node declares
// its groups and volumes in state/volumes.conf, the stand-ins staged beside the test's program
// folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/library.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "repository/volume_info.h"
#include "volscout/discovery.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::wstring>;

class VolScout : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"VM1");
        program_ = sim_.root() / "program";
        fs::create_directories(program_);
        for (const char* lib : {"DuREZ.so", "nodeops.so", "volscout.so"})
            fs::create_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / lib, program_ / lib);
        ::setenv(plat::kEnvProgramDir, program_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv(plat::kEnvProgramDir); }

    void volumes(const std::string& text) {
        fs::create_directories(sim_.node(L"VM1").dir() / "state");
        std::ofstream(sim_.node(L"VM1").dir() / "state" / "volumes.conf") << text;
    }
    // The file DoDiscovery wrote, or null.
    DbKeyPtr written(const char* name = "VM1-vm-discovery.xml") {
        return DbKeyPtr(KeyConverter().loadDbKeyFromXMLFile(plat::fromUtf8(name),
                                                            plat::fromUtf8(program_.string())));
    }
    static Names childNames(const DbKey* key) {
        Names out;
        if (key)
            for (const DbKey* c : key->children()) out.push_back(c->getName());
        return out;
    }
    static std::wstring text(const DbKey* key, const wchar_t* name) {
        std::wstring v;
        if (key) (void)key->getStringProperty(name, v);
        return v;
    }

    plat::SimDomainBuilder sim_;
    fs::path program_;
};

constexpr const char* kOneGroup =
    "[diskgroup]\n"
    "name = DG\n"
    "id = 1170254337.12.VM1\n"
    "volumes = \\Device\\DG\\vol1, \\Device\\DG\\VOL1, vol2, \\vol3, \\Device\\DG\\\n"
    "disks = Harddisk1, Harddisk2\n"
    "[volume]\n"
    "name = \\Device\\DG\\vol1\n"
    "record_name = rec1\n"
    "group = DG\n"
    "state = 2\n"
    "[volume]\n"
    "name = \\Device\\DG\\VOL1\n"
    "group = DG\n"
    "state = 5\n"
    "[volume]\n"
    "name = vol2\n"
    "record_name = recvol2\n"
    "group = DG\n"
    "state = 2\n"
    "[volume]\n"
    "name = \\vol3\n"
    "record_name = recvol3\n"
    "group = DG\n"
    "state = 2\n"
    "[volume]\n"
    "name = \\Device\\DG\\\n"
    "group = DG\n"
    "state = 2\n";

TEST_F(VolScout, WritesTheGroupsWithShortNamedVolumesAndNumberedDisks) {
    volumes(kOneGroup);
    ASSERT_EQ(RunDiscovery(L"VM1", L"VM1-vm-discovery.xml"), 0);
    DbKeyPtr root = written();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getName(), L"VM1");
    const DbKey* groups = root->getKey(L"DiskGroups");
    ASSERT_NE(groups, nullptr);
    int count = -1;
    groups->getIntProperty(L"Count", count);
    EXPECT_EQ(count, 1);
    DbKey* group = groups->getKey(L"DG");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(childNames(group), (Names{L"Volumes", L"Disks"}));
    auto view = asVolumeInfo(group);
    EXPECT_EQ(view.getName(), L"DG");
    EXPECT_EQ(view.getID(), L"1170254337.12.VM1");
    EXPECT_EQ(view.getDisks(), (Names{L"Harddisk1", L"Harddisk2"}));
    EXPECT_EQ(childNames(group->getKey(L"Disks")), (Names{L"Disk0", L"Disk1"}));
    // The short-name rule: behind a backslash after the first character; a name without one, or
    // whose only backslash is the first character, takes the record's name; nothing behind the
    // last backslash and no record name: the listed name. vol1 and VOL1 end in one key, the later
    // properties winning.
    EXPECT_EQ(childNames(group->getKey(L"Volumes")),
              (Names{L"vol1", L"recvol2", L"recvol3", L"\\Device\\DG\\"}));
    const DbKey* vol1 = group->getKey(L"Volumes\\vol1");
    EXPECT_EQ(text(vol1, L"Name"), L"\\Device\\DG\\VOL1");
    EXPECT_EQ(text(vol1, L"State"), L"5");
    EXPECT_EQ(text(group->getKey(L"Volumes\\recvol3"), L"Name"), L"\\vol3");
    // No KeyType anywhere.
    EXPECT_FALSE(group->hasProperty(L"KeyType"));
}

TEST_F(VolScout, ResultCodesDecideWhetherTheRecordIsRead) {
    struct Case {
        std::uint32_t code;
        bool failed;
    } cases[] = {
        {0x00000000, false}, {0x00000005, true},  {0x80000005, true}, {0xC1000001, true},
        {0x81000001, false}, {0x41000001, false}, {0x80040001, true}, {0x40040001, false},
        {0xC0040001, true},  {0x01000001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(volumeCallFailed(c.code), c.failed);
        volumes(
            "[diskgroup]\nname = DG\nid = x\nvolumes = \\Device\\DG\\vol1, plain\n"
            "[volume]\nname = \\Device\\DG\\vol1\nrecord_name = r1\nstate = 2\nresult = " +
            std::to_string(c.code) + "\n[volume]\nname = plain\nrecord_name = r2\nstate = 2\n" +
            "result = " + std::to_string(c.code) + "\n");
        ASSERT_EQ(RunDiscovery(L"VM1", L"out.xml"), 0);
        DbKeyPtr root = written("out.xml");
        ASSERT_TRUE(root);
        const DbKey* vols = root->getKey(L"DiskGroups\\DG\\Volumes");
        ASSERT_NE(vols, nullptr);
        // A failed call: no State (not healthy); a name without a usable backslash keeps its
        // full listed name, since the record was not read.
        EXPECT_EQ(childNames(vols), (Names{L"vol1", c.failed ? L"plain" : L"r2"}));
        for (const DbKey* v : vols->children())
            EXPECT_EQ(v->hasProperty(L"State"), !c.failed) << plat::toUtf8(v->getName());
    }
}

TEST_F(VolScout, FailuresOfTheVolumeManagerAndOfTheFile) {
    // No groups: the root and DiskGroups with Count 0.
    volumes("id = none\n");
    ASSERT_EQ(RunDiscovery(L"VM1", L"out.xml"), 0);
    DbKeyPtr root = written("out.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(text(root->getKey(L"DiskGroups"), L"Count"), L"0");
    EXPECT_EQ(root->getKey(L"DiskGroups")->childCount(), 0u);

    // A group whose record cannot be read: its key only; the other group is whole. A "\" in a
    // group name stays in the name.
    volumes(
        "fault.vm_group_info.Bad = 0x20\n"
        "[diskgroup]\nname = Bad\nid = b\nvolumes = v\ndisks = d\n"
        "[diskgroup]\nname = A\\B\nid = ab\ndisks = d1\n");
    ASSERT_EQ(RunDiscovery(L"VM1", L"out.xml"), 0);
    root = written("out.xml");
    ASSERT_TRUE(root);
    const DbKey* groups = root->getKey(L"DiskGroups");
    EXPECT_EQ(childNames(groups), (Names{L"Bad", L"A\\B"}));
    const DbKey* bad = groups->children()[0];
    EXPECT_EQ(bad->childCount(), 0u);
    EXPECT_TRUE(bad->properties().empty());
    EXPECT_EQ(text(groups->children()[1], L"ID"), L"ab");

    // A machine without a volume manager has nothing to check (0): its file holds the root
    // alone, without DiskGroups, so a missing file never stands for it.
    const fs::path conf = sim_.node(L"VM1").dir() / "state" / "volumes.conf";
    fs::remove_all(conf);
    std::ofstream(program_ / "out.xml") << "old";
    ASSERT_EQ(RunDiscovery(L"VM1", L"out.xml"), 0);
    root = written("out.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getName(), L"VM1");
    EXPECT_EQ(root->childCount(), 0u);

    // No file is written when nothing was listed, and the old one goes first: any other failure
    // to reach or read the volume manager is the discovery's failure, with the code of the call
    // that failed.
    struct Case {
        const char* label;
        std::function<void()> arrange;
        const wchar_t* host;
        int rc;
    } cases[] = {
        {"the volume manager refuses to start", [&] { volumes("fault.vm_init = 0x80070005\n"); },
         L"VM1", int(0x80070005)},
        {"a volumes file that cannot be read", [&] { fs::create_directories(conf); }, L"VM1", 5},
        {"a volumes file that links to nothing",
         [&] { fs::create_symlink(conf.parent_path() / "gone.conf", conf); }, L"VM1", 5},
        {"a volumes file that breaks its format", [&] { volumes("[volume]\nstate = 2\n"); }, L"VM1",
         13},
        {"the groups cannot be listed", [&] { volumes("fault.vm_enum = 0xE0010005\n"); }, L"VM1",
         int(0xE0010005)},
        {"a machine the network does not know", [&] { volumes(kOneGroup); }, L"NOPE", 1722},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(conf);
        c.arrange();
        std::ofstream(program_ / "out.xml") << "old";
        EXPECT_EQ(RunDiscovery(c.host, L"out.xml"), c.rc);
        EXPECT_FALSE(fs::exists(program_ / "out.xml"));
    }

    // Refused names; a file that cannot be written.
    volumes(kOneGroup);
    for (const wchar_t* file : {L"", L"..", L"sub\\out.xml", L"C:out.xml", L"../out.xml"})
        EXPECT_EQ(RunDiscovery(L"VM1", file), kDiscoveryBadParameter) << plat::toUtf8(file);
    for (const wchar_t* host : {L"", L"VM1\\x", L"VM 1", L"..\\VM1"})
        EXPECT_EQ(RunDiscovery(host, L"out.xml"), kDiscoveryBadParameter) << plat::toUtf8(host);
    fs::create_directories(program_ / "taken.xml");
    EXPECT_NE(RunDiscovery(L"VM1", L"taken.xml"), 0);
    fs::remove(program_ / "taken.xml");
    fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_exec);
    const int rc = RunDiscovery(L"VM1", L"fresh.xml");
    fs::permissions(program_, fs::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(rc, kDiscoveryWriteFailed);
    }
}

TEST_F(VolScout, TheLibraryExportsOnlyDoDiscovery) {
    volumes(kOneGroup);
    plat::HMODULE lib = nullptr;
    ASSERT_EQ(plat::loadLibrary(L"volscout.dll", lib), 0u);
    int (*discover)(const wchar_t*, const wchar_t*) = nullptr;
    ASSERT_EQ(plat::getProcAddress(lib, "DoDiscovery", discover), 0u);
    void* other = nullptr;
    EXPECT_NE(plat::getProcAddress(lib, "_Z12RunDiscoveryPKwS0_", other), 0u);
    EXPECT_EQ(discover(L"VM1", L"VM1-vm-discovery.xml"), 0);
    EXPECT_TRUE(written());
    // Kept loaded, as the node half keeps it: its logger lives to the end of the process.
}

TEST_F(VolScout, ReportVolumeStatesAsksTheClusterForEachVolume) {
    volumes(kOneGroup);
    Discovery d;
    DbKeyPtr groups(d.GetDiskGroupsInfo(L"VM1"));
    ASSERT_TRUE(groups);
    // This process runs as MASTER, which is in no cluster: validation fails.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(d.ReportVolumeStates(groups.get()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              " ValidateCluster :: Validate Cluster failed\n");
}

}  // namespace
