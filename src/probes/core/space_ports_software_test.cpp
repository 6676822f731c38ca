// The disk space, compatibility list, installed component and ports checks of probecore.so, run
// as the checker host runs them: on the node's copy of the check group in Results\Hosts\<node>,
// with discovered facts built by hand where exact figures matter and the sample domain elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/plan_testing.h"
#include "foundation/keyconverter.h"
#include "platform/library.h"
#include "platform/sim/conf.h"
#include "platform/sockets_testing.h"
#include "probes/common/check_interfaces.h"
#include "probes/common/plugin_testing.h"
#include "probes/core/disk_space_check.h"
#include "repository/check_option.h"

namespace {

namespace fs = std::filesystem;

// Free space in the tests is built from binary megabytes, 1024 * 1024 bytes, the same unit in
// which diskSizeText turns 1048576 into "1.00 MB".
constexpr std::uint64_t kMB = 1048576;

// SetUp asserts that this is not null before it calls through it.
GetCheckManagerFn* plugin() { return probe_testing::pluginEntry("probecore.so"); }

bool contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// One discovered drive: the name carries its colon, as in C:, and becomes a key under Disks; the
// free space is in bytes, so boundary cases can miss by a single byte.
struct Drive {
    const wchar_t* name;
    std::uint64_t freeBytes;
};

// One product of the compatibility list file. The id and version are set against what a node has
// installed; the title goes into the message and is also what an uninstall entry is known by.
struct Listed {
    const wchar_t* list;  // CompatibleNotSupported or NotSupported
    const wchar_t* id;
    const wchar_t* version;
    const wchar_t* title;
};

// Runs the checks through the plug-in's own interfaces. A test stages facts under Discovery,
// copies the check group with results(), runs check(id), and reads the outcome back from the
// node's copy. The copy is taken from the definitions as they stand at that moment, so any change
// to a definition has to come before results().
class InstallChecks : public plan_testing::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        ASSERT_NE(plugin(), nullptr);
        fs::create_directory_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / "enu", programDir_ / "enu");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "Checks.xml", programDir_ / "Checks.xml");
        // A copy and not a link, because tests overwrite or delete this file and the shared media
        // must stay as it is.
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "SCL.xml", programDir_ / "SCL.xml");
        ASSERT_EQ(repo_.loadChecks(), 0);
        DbKey* options = repo_.getKey(L"Checks\\System\\ChecksOptions");
        // Done before any results() call, so each node's copy inherits the selection. Only the
        // options themselves are switched on; sub-options keep their own flag, which is why
        // Port7430 stays unselected in the ports test.
        for (DbKey* option : options->children()) option->setIntProperty(L"IsSelected", 1);
        manager_ = plugin()(repo_.getKey(L"Checks\\System"), &repo_);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        // Lists go first, then the manager that made them, and the base fixture last, since the
        // manager was given the address of repo_. The null test covers a SetUp that stopped before
        // the manager was created.
        for (ICheckList* l : lists_) l->Release();
        if (manager_) manager_->Release();
        PlanTest::TearDown();
    }

    // A new check of that CheckID; the fixture releases it.
    ICheck& check(std::int32_t id) {
        ICheckList* list = nullptr;
        std::vector<std::int32_t> ids = {id};
        EXPECT_EQ(manager_->CreateChecks(&list, &ids), kCheckOk);
        // The check is reached through its list, so the list is held until TearDown. The returned
        // reference therefore stays usable for the whole test, and several checks can be held side
        // by side.
        lists_.push_back(list);
        ICheck* c = nullptr;
        EXPECT_EQ(list->GetAt(0, &c), kCheckOk);
        return *c;
    }
    // The node's copy of the System group, as the host makes it.
    void results(const std::wstring& node) {
        (void)repo_.addKey(L"Results\\Hosts\\" + node)
            ->addChild(repo_.getKey(L"Checks\\System")->clone());
    }
    // Looks in the node's copy and not among the definitions. Null means the node has no results
    // key or its copy lacks the option; status() and errorMsg() turn that into -1 and "-", which
    // differ from an option that was merely never run (0 and empty text).
    DbKey* hostOption(const std::wstring& node, int id) {
        DbKey* host = repo_.getKey(L"Results\\Hosts\\" + node);
        return host ? repo_.getCheckOption(id, host) : nullptr;
    }
    // The values the tests expect: 0 for an option no check has written, 1 passed, 2 failed, 3 for
    // a product that is listed as not tested.
    static int status(DbKey* option) { return option ? asCheckOption(option).getStatus() : -1; }
    static std::wstring errorMsg(DbKey* option) {
        return option ? asCheckOption(option).getErrorMsg() : L"-";
    }
    // Discovered facts of a node built by hand under WORKGROUP.
    DbKey* discovered(const std::wstring& node) {
        // The helpers below all come through here, so several calls for one node add facts to the
        // same key. Each call also sets Cached back to 1, which matters to a test that wants a
        // node without usable facts.
        DbKey* key = repo_.addKey(L"Discovery\\WORKGROUP\\" + node);
        key->setIntProperty(L"Cached", 1);
        return key;
    }
    // Free space is stored as decimal text: 4096 MB is 4294967296 bytes, one more than 32 bits can
    // hold. OSDrive tells the check which of the drives carries the system.
    void drives(const std::wstring& node, const wchar_t* systemDrive, std::vector<Drive> list) {
        DbKey* key = discovered(node);
        key->setStringProperty(L"OSDrive", systemDrive);
        for (const Drive& d : list)
            key->addKey(std::wstring(L"Disks\\") + d.name)
                ->setStringProperty(L"DiskSpaceAvail", std::to_wstring(d.freeBytes));
    }
    // A null version leaves the Version property out altogether, which is not the same as an empty
    // one.
    void software(const std::wstring& node, const wchar_t* id, const wchar_t* version) {
        DbKey* c = discovered(node)->addKey(std::wstring(L"Software\\") + id);
        if (version) c->setStringProperty(L"Version", version);
    }
    // The entry's key name and its DisplayName are the same text, so a test matches a listed
    // product by giving its title here.
    void uninstallEntry(const std::wstring& node, const wchar_t* name, const wchar_t* version) {
        DbKey* e = discovered(node)->addKey(std::wstring(L"Uninstall\\") + name);
        e->setStringProperty(L"DisplayName", name);
        e->setStringProperty(L"DisplayVersion", version);
    }
    // Replaces SCL.xml in the installer folder.
    void compatibilityList(const std::vector<Listed>& products) {
        DbKey root(L"SoftwareCompatibilityList");
        // Created even when there are no products, so an empty vector still gives a well-formed
        // file. An empty list lets the checks pass, while a missing file makes them fail.
        DbKey* scl = root.addKey(L"SCL");
        int n = 0;
        for (const Listed& p : products) {
            // The counter runs across both lists, so each product gets a key of its own: a tested
            // and a banned product become CompatibleNotSupported\P1 and NotSupported\P2.
            DbKey* k = scl->addKey(std::wstring(p.list) + L"\\P" + std::to_wstring(++n));
            k->setStringProperty(L"ProductID", p.id);
            k->setStringProperty(L"Version", p.version);
            k->setStringProperty(L"DisplayTitle", p.title);
        }
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(&root, L"SCL.xml", L""), 0u);
    }
    std::vector<std::wstring> subOptionNames(DbKey* option) {
        std::vector<std::wstring> names;
        if (option)
            for (DbKey* s : asCheckOption(option).getSubOptions(3)) names.push_back(s->getName());
        return names;
    }
    static std::wstring summary(ICheck& c, const wchar_t* node) {
        // The length passed in is the buffer's capacity. Returning through c_str() cuts the text
        // at its first null, so the unused rest of the 4096 characters does not spoil comparisons.
        std::wstring text(4096, L'\0');
        int length = int(text.size());
        EXPECT_EQ(c.GetSummary(text.data(), node, L"CORP", &length), kCheckOk);
        return text.c_str();
    }

    ICheckManager* manager_ = nullptr;
    std::vector<ICheckList*> lists_;
};

}  // namespace

// The unit is picked by size before the value is rounded: 1048575 bytes is still below a megabyte,
// so it is shown as 1023.999 KB rounded to "1024.00 KB". Gigabytes are the largest unit, so 5 <<
// 40 bytes gives 5120.00 GB.
TEST(DiskSizeText, FormsByMagnitude) {
    struct Case {
        std::uint64_t bytes;
        const wchar_t* text;
    } cases[] = {
        {0, L"0 Bytes"},
        {1023, L"1023 Bytes"},
        {1024, L"1.00 KB"},
        {1048575, L"1024.00 KB"},
        {1048576, L"1.00 MB"},
        {1073741824, L"1.00 GB"},
        {5ull << 40, L"5120.00 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(diskSizeText(c.bytes), c.text) << c.bytes;
}

// A node passes in one of two ways: the system drive holds all 1700 MB, or it holds 700 MB while
// another drive holds 1000 MB. Space is not pooled: 600 MB on C: and 1200 MB on D: add up to 1800
// MB, yet fail because C: is under its share.
TEST_F(InstallChecks, DiskSpaceNeedsTheValuePlusTheInstallerReserve) {
    // Available space is cut to whole megabytes, so 1700 * kMB - 1 reads as 1699 MB. A drive that
    // could take the software is named with its size in gigabytes instead: 5000 / 1024 gives 4.88
    // and 1200 / 1024 gives 1.17.
    struct Case {
        const char* label;
        const wchar_t* node;
        std::vector<Drive> drives;
        CheckResult rc;
        std::vector<std::wstring> parts;  // of the summary, in order
    } cases[] = {
        {"the system drive has exactly the need", L"N1700", {{L"C:", 1700 * kMB}}, kCheckOk, {}},
        {"one megabyte short: required 1700, available 1699",
         L"N1699",
         {{L"C:", 1700 * kMB - 1}},
         kCheckFail,
         {L"A local drive with sufficient space to install Disk space is not available. ",
          L"system drive (C:) does not have enough space for these files.. ",
          L"Disk space on destination drive (C:) is not sufficient.\r\nDisk space required: 1700 "
          L"MB\r\n\tDisk space available: 1699 MB\r\n. "}},
        // Another drive takes the software (Value, 1000 MB) while the system drive keeps the
        // installer's 700 MB.
        {"both shares at their boundary",
         L"NEDGE",
         {{L"C:", 700 * kMB}, {L"D:", 1000 * kMB}},
         kCheckOk,
         {}},
        {"the system drive one megabyte short of its share",
         L"NSYS",
         {{L"C:", 699 * kMB}, {L"D:", 5000 * kMB}},
         kCheckFail,
         {L"system drive (C:) does not have enough space", L"(C:) is not sufficient",
          L"D: (Disk free space:4.88 GB). "}},
        {"the data drive one megabyte short of the software",
         L"NDATA",
         {{L"C:", 700 * kMB}, {L"D:", 999 * kMB}},
         kCheckFail,
         {L"(C:) is not sufficient.\r\nDisk space required: 1700 MB",
          L"(D:) is not sufficient.\r\nDisk space required: 1000 MB\r\n\tDisk space "
          L"available: 999 MB"}},
        {"600 and 1200 MB do not make 700 and 1000",
         L"NSPLIT",
         {{L"C:", 600 * kMB}, {L"D:", 1200 * kMB}},
         kCheckFail,
         {L"system drive (C:)", L"D: (Disk free space:1.17 GB). "}},
        {"a full data drive beside a short system drive",
         L"NFULL",
         {{L"C:", 100 * kMB}, {L"D:", 0}},
         kCheckFail,
         {L"system drive (C:)", L"(C:) is not sufficient", L"(D:) is not sufficient",
          L"Disk space available: 0 MB"}},
        {"the system drive holds everything beside a full data drive",
         L"NWHOLE",
         {{L"C:", 1700 * kMB}, {L"D:", 0}},
         kCheckOk,
         {}},
        {"no discovered drive",
         L"NNONE",
         {},
         kCheckFail,
         {L"A local drive with sufficient space to install Disk space is not available. "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        drives(c.node, L"C:", c.drives);
        // The copy must exist before the run, because this check writes its outcome only into
        // results that are already there.
        results(c.node);
        ICheck& disk = check(16);
        // The dash is a marker: finding it unchanged after the call proves that the check left the
        // caller's buffer alone.
        wchar_t buffer[16] = L"-";
        EXPECT_EQ(disk.GetCheckSummary(buffer, 16, c.node, L"CORP"), c.rc);
        EXPECT_EQ(std::wstring(buffer), L"-");  // not this check's
        const std::wstring text = summary(disk, c.node);
        DbKey* option = hostOption(c.node, 16);
        EXPECT_EQ(status(option), c.rc == kCheckOk ? 1 : 2);
        if (c.rc == kCheckOk) {
            EXPECT_EQ(text, L"");
            EXPECT_EQ(errorMsg(option), L"Disk space\r\n\r\nStatus: Passed");
            continue;
        }
        // The stored message is the title and status followed by exactly the summary text, so the
        // two ways of reading the reason cannot drift apart.
        EXPECT_EQ(errorMsg(option), L"Disk space\r\n\r\nStatus: Failed\r\n\r\nReason: " + text);
        // Each search starts where the previous part ended. This checks order as well as presence:
        // the system drive's report has to come before that of the data drive.
        std::size_t at = 0;
        for (const std::wstring& part : c.parts) {
            const std::size_t found = text.find(part, at);
            ASSERT_NE(found, std::wstring::npos) << plat::toUtf8(part) << "\n"
                                                 << plat::toUtf8(text);
            at = found + part.size();
        }
        EXPECT_TRUE(text.starts_with(L"A local drive with sufficient space")) << plat::toUtf8(text);
    }
}

// A node whose facts could not be discovered, or were never, is not judged on them: every check
// that reads them gives the one reason, the internal error.
TEST_F(InstallChecks, ChecksOnFactsGiveTheInternalErrorForAnUndiscoveredNode) {
    // Discovery failed (access denied) on one node; the other was never discovered.
    discovered(L"DENIED1")->setIntProperty(L"DiscoveryErrorID", int(0xC008000E));
    // Has to follow the discovered() call above, which has just set Cached to 1.
    repo_.getKey(L"Discovery\\WORKGROUP\\DENIED1")->setIntProperty(L"Cached", 0);
    for (const wchar_t* node : {L"DENIED1", L"UNSEEN1"}) {
        SCOPED_TRACE(plat::toUtf8(node));
        results(node);
        // OS version, disk space and driver signing: three separate classes that are expected to
        // report missing facts in the same words.
        for (int id : {15, 16, 29}) {
            SCOPED_TRACE(id);
            wchar_t buffer[16];
            EXPECT_EQ(check(id).GetCheckSummary(buffer, 16, node, L"CORP"), kCheckFail);
            EXPECT_EQ(status(hostOption(node, id)), 2);
            // Only the end is compared, because the message opens with the option's title and that
            // differs from one id to the next.
            EXPECT_TRUE(
                errorMsg(hostOption(node, id))
                    .ends_with(L"Status: Failed\r\n\r\nReason: There was an internal error."))
                << plat::toUtf8(errorMsg(hostOption(node, id)));
        }
    }
}

TEST_F(InstallChecks, DiskSpaceRunsPerNodeAndWritesNothingWithoutItsOption) {
    drives(L"SHORT1", L"C:", {{L"C:", 10 * kMB}});
    drives(L"ROOMY1", L"C:", {{L"C:", 4096 * kMB}});
    results(L"SHORT1");
    results(L"ROOMY1");
    // One check object serves both nodes. Running the short node first shows that its failure text
    // does not leak into the result or summary of the roomy one.
    ICheck& disk = check(16);
    wchar_t buffer[16];
    EXPECT_EQ(disk.GetCheckSummary(buffer, 16, L"SHORT1", L"CORP"), kCheckFail);
    EXPECT_EQ(disk.GetCheckSummary(buffer, 16, L"ROOMY1", L"CORP"), kCheckOk);
    EXPECT_EQ(summary(disk, L"ROOMY1"), L"");
    EXPECT_EQ(status(hostOption(L"SHORT1", 16)), 2);
    EXPECT_EQ(status(hostOption(L"ROOMY1", 16)), 1);
    EXPECT_FALSE(contains(errorMsg(hostOption(L"ROOMY1", 16)), L"SHORT1"));

    // A second run that fails replaces an earlier pass.
    repo_.getKey(L"Discovery\\WORKGROUP\\ROOMY1\\Disks\\C:")
        ->setStringProperty(L"DiskSpaceAvail", L"0");
    // The same object reads the facts again on each run: with the free space now 0, the stored
    // status goes from 1 to 2.
    EXPECT_EQ(disk.GetCheckSummary(buffer, 16, L"ROOMY1", L"CORP"), kCheckFail);
    EXPECT_EQ(status(hostOption(L"ROOMY1", 16)), 2);

    drives(L"BARE1", L"C:", {{L"C:", 4096 * kMB}});
    // The node has ample space, so the failure comes only from its missing results copy, and the
    // check does not create one. The compatibility checks differ here: they make the copy
    // themselves.
    EXPECT_EQ(disk.GetCheckSummary(buffer, 16, L"BARE1", L"CORP"), kCheckFail);
    EXPECT_EQ(repo_.getKey(L"Results\\Hosts\\BARE1"), nullptr);
}

// Check 48 recognises a product by its software key or by its uninstall entry, check 49 only by
// the software key. An option takes the status of its worst product, so one banned product (2)
// outweighs an untested one (3).
TEST_F(InstallChecks, CompatibilityListsMarkWhatTheNodeHas) {
    const Listed tested{L"CompatibleNotSupported", L"zelt.comp.hvw", L"2.0", L"Helmview"};
    const Listed banned{L"NotSupported", L"zelt.comp.old", L"1.0", L"Old Tool"};
    struct Case {
        const char* label;
        std::vector<Listed> list;
        bool withUninstallEntryOnly;  // the banned product in another version, by its entry
        // The expected status of options 48 and 49. Only 1 goes with kCheckOk.
        int status48, status49;
        std::vector<std::wstring> subs48;
    } cases[] = {
        {"a not supported product", {banned}, false, 2, 2, {L"zelt.comp.old"}},
        {"one of each list", {tested, banned}, false, 2, 2, {L"zelt.comp.hvw", L"zelt.comp.old"}},
        {"only the uninstall entry shows it", {banned}, true, 2, 1, {L"zelt.comp.old"}},
        {"an empty list", {}, false, 1, 1, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The repository is shared by all cases of the loop, so each gets a node name of its own
        // to keep facts and results of earlier cases out.
        const std::wstring node = L"SCLNODE" + std::to_wstring(++n);
        discovered(node);
        // Installed in every case but listed only in the second. In the others it must not show up
        // among the sub-options, since a product is reported only when the list names it.
        software(node.c_str(), L"zelt.comp.hvw", L"2.0");
        if (c.withUninstallEntryOnly) {
            // Version 0.9 does not match the listed 1.0, so the software key alone gives no hit.
            // The uninstall entry with the listed title and version is what makes check 48 fail,
            // while check 49 passes.
            software(node.c_str(), L"zelt.comp.old", L"0.9");
            uninstallEntry(node, L"Old Tool", L"1.0");
        } else {
            software(node.c_str(), L"zelt.comp.old", L"1.0");
        }
        results(node);
        // Written before either check is created, so both work from this case's list.
        compatibilityList(c.list);
        wchar_t buffer[16] = L"-";
        EXPECT_EQ(check(48).GetCheckSummary(buffer, 16, node.c_str(), L"CORP"),
                  c.status48 == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(check(49).GetCheckSummary(buffer, 16, node.c_str(), L"CORP"),
                  c.status49 == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(std::wstring(buffer), L"-");
        DbKey* scl = hostOption(node, 48);
        EXPECT_EQ(status(scl), c.status48);
        EXPECT_EQ(status(hostOption(node, 49)), c.status49);
        EXPECT_EQ(subOptionNames(scl), c.subs48);
        if (c.status48 == 1) {
            EXPECT_EQ(errorMsg(scl), L"Software compatibility\r\n\r\nStatus: Passed");
            continue;
        }
        EXPECT_EQ(errorMsg(scl),
                  L"Software compatibility\r\n\r\nStatus: Failed\r\n\r\nReason: "
                  L"Incompatible software is found on computer " +
                      node);
        // The banned product comes last, because untested products are added ahead of it.
        DbKey* last = asCheckOption(scl).getSubOptions(3).back();
        EXPECT_EQ(asCheckOption(last).getStatus(), 2);
        EXPECT_EQ(asCheckOption(last).getErrorMsg(),
                  L"zelt.comp.old\r\n\r\nStatus: Failed\r\n\r\nReason: Product Old Tool 1.0 is not "
                  L"supported with your current configuration");
        if (c.subs48.size() == 2) {
            DbKey* first = asCheckOption(scl).getSubOptions(3).front();
            EXPECT_EQ(asCheckOption(first).getStatus(), 3);
            EXPECT_TRUE(
                contains(asCheckOption(first).getErrorMsg(), L"Helmview 2.0 is not tested"));
        }
    }
    // A node without results gets its own; the definitions keep no status, text or product.
    discovered(L"NORES");
    software(L"NORES", L"zelt.comp.old", L"1.0");
    compatibilityList({banned});
    // Makes sure that the copy found after the runs was created by the checks.
    ASSERT_EQ(repo_.getKey(L"Results\\Hosts\\NORES"), nullptr);
    wchar_t buffer[16];
    EXPECT_EQ(check(48).GetCheckSummary(buffer, 16, L"NORES", L"CORP"), kCheckFail);
    EXPECT_EQ(check(49).GetCheckSummary(buffer, 16, L"NORES", L"CORP"), kCheckFail);
    EXPECT_EQ(status(hostOption(L"NORES", 48)), 2);
    EXPECT_EQ(status(hostOption(L"NORES", 49)), 2);
    EXPECT_EQ(subOptionNames(hostOption(L"NORES", 48)),
              std::vector<std::wstring>{L"zelt.comp.old"});
    // Results are made by cloning the definitions, so a status or message left on one would turn
    // up in the copy of each node made later.
    for (int id : {48, 49}) {
        const DbKey* definition = repo_.getCheckOption(id);
        ASSERT_NE(definition, nullptr);
        EXPECT_FALSE(definition->hasProperty(L"Status")) << id;
        EXPECT_FALSE(definition->hasProperty(L"ErrorMsg")) << id;
    }
    // The definitions never take a node's products.
    EXPECT_TRUE(subOptionNames(repo_.getCheckOption(48)).empty());
    EXPECT_TRUE(subOptionNames(repo_.getCheckOption(49)).empty());
}

TEST_F(InstallChecks, CompatibilityOnTheSampleNodesKeepsEachNodesProducts) {
    for (const wchar_t* node : {L"LEGACY1", L"NODE1", L"CLUS1"}) {
        discover(node);
        results(node);
    }
    // One object per check goes over all the nodes. NODE1 is run right after the failing LEGACY1
    // and must come out with no products, which shows that none are carried over.
    ICheck& scl = check(48);
    ICheck& hcl = check(49);
    wchar_t buffer[16];
    EXPECT_EQ(scl.GetCheckSummary(buffer, 16, L"LEGACY1", L"CORP"), kCheckFail);
    EXPECT_EQ(scl.GetCheckSummary(buffer, 16, L"NODE1", L"CORP"), kCheckOk);
    EXPECT_EQ(scl.GetCheckSummary(buffer, 16, L"CLUS1", L"CORP"), kCheckFail);
    EXPECT_EQ(hcl.GetCheckSummary(buffer, 16, L"LEGACY1", L"CORP"), kCheckFail);
    EXPECT_EQ(hcl.GetCheckSummary(buffer, 16, L"NODE1", L"CORP"), kCheckOk);
    // Status 3 still returns kCheckFail above: a product that is merely untested does not let the
    // node pass.
    EXPECT_EQ(status(hostOption(L"LEGACY1", 48)), 3);
    EXPECT_EQ(subOptionNames(hostOption(L"LEGACY1", 48)),
              std::vector<std::wstring>{L"zelt.comp.hvw"});
    EXPECT_EQ(subOptionNames(hostOption(L"LEGACY1", 49)),
              std::vector<std::wstring>{L"zelt.comp.hvw"});
    EXPECT_EQ(status(hostOption(L"NODE1", 48)), 1);
    EXPECT_TRUE(subOptionNames(hostOption(L"NODE1", 48)).empty());
    EXPECT_TRUE(subOptionNames(hostOption(L"NODE1", 49)).empty());
    EXPECT_EQ(status(hostOption(L"CLUS1", 48)), 2);
    EXPECT_EQ(subOptionNames(hostOption(L"CLUS1", 48)),
              std::vector<std::wstring>{L"zelt.comp.rulo"});
}

TEST_F(InstallChecks, CompatibilityFailsWithoutDiscoveredFactsOrList) {
    results(L"UNSEEN1");
    wchar_t buffer[16];
    EXPECT_EQ(check(48).GetCheckSummary(buffer, 16, L"UNSEEN1", L"CORP"), kCheckFail);
    EXPECT_EQ(check(49).GetCheckSummary(buffer, 16, L"UNSEEN1", L"CORP"), kCheckFail);
    EXPECT_EQ(status(hostOption(L"UNSEEN1", 48)), 2);
    EXPECT_EQ(errorMsg(hostOption(L"UNSEEN1", 48)),
              L"Software compatibility\r\n\r\nStatus: Failed\r\n\r\nReason: There was an internal "
              L"error.");
    EXPECT_EQ(status(hostOption(L"UNSEEN1", 49)), 2);
    // The two checks differ on missing facts: 48 stores the reason, while 49 sets the status and
    // leaves the message empty.
    EXPECT_EQ(errorMsg(hostOption(L"UNSEEN1", 49)), L"");

    // Without the list nothing is written.
    discovered(L"NOLIST1");
    // Facts and results are both in place here, so the missing list is the only cause of the
    // failure. The status of 0 below shows that the option was not touched.
    results(L"NOLIST1");
    fs::remove(programDir_ / "SCL.xml");
    EXPECT_EQ(check(48).GetCheckSummary(buffer, 16, L"NOLIST1", L"CORP"), kCheckFail);
    EXPECT_EQ(status(hostOption(L"NOLIST1", 48)), 0);
}

// A missing runtime is a pass with a note; the check fails only when it cannot tell. Unlike the
// disk and compatibility checks, it also fills the caller's status buffer.
TEST_F(InstallChecks, RuntimeKeyOnTheSampleNodes) {
    struct Case {
        const wchar_t* node;
        CheckResult rc;
        const wchar_t* status;
        const wchar_t* summary;
    } cases[] = {
        {L"FRESH1", kCheckOk, L"Passed",
         L"Calvory Java Runtime Environment version is not installed."},
        {L"CLUS1", kCheckOk, L"Passed",
         L"Calvory Java Runtime Environment version 1.6.0.12 is installed."},
        {L"CLUS2", kCheckFail, L"Failed", L"There was an internal error."},
        {L"NOSUCHNODE", kCheckFail, L"Failed", L"There was an internal error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.node));
        ICheck& jre = check(31);
        wchar_t buffer[16] = L"-";
        EXPECT_EQ(jre.GetCheckSummary(buffer, 16, c.node, L"CORP"), c.rc);
        EXPECT_EQ(std::wstring(buffer), c.status);
        EXPECT_EQ(summary(jre, c.node), c.summary);
    }
    // A registry that cannot be read is no missing key: FRESH1, which lacks it, and CLUS1, which
    // has it, both give the internal error.
    for (const char* node : {"FRESH1", "CLUS1"}) {
        const fs::path dir = sim_.root() / "nodes" / node;
        for (const char* fault : {"remote registry down", "damaged hive"}) {
            SCOPED_TRACE(std::string(node) + ", " + fault);
            // Both files are kept as they were and written back at the end of the round, so that
            // each fault is tested alone and the next one starts from a working node.
            const std::string conf = plat::readFileBytes(dir / "node.conf").value_or("");
            const std::string hive =
                plat::readFileBytes(dir / "registry" / "HKLM.reg").value_or("");
            // Compared as std::string because == on two char pointers would compare addresses. The
            // temporary stream closes at the end of its statement, so the damaged hive is on disk
            // before the check reads it.
            if (std::string(fault) == "damaged hive")
                std::ofstream(dir / "registry" / "HKLM.reg", std::ios::app) << "no line\n";
            else
                ASSERT_TRUE(plat::writeFileAtomic(dir / "node.conf",
                                                  "fault.registry_remote_down = 1\n" + conf));
            ICheck& jre = check(31);
            wchar_t buffer[16] = L"-";
            const std::wstring name = plat::fromUtf8(node);
            EXPECT_EQ(jre.GetCheckSummary(buffer, 16, name.c_str(), L"CORP"), kCheckFail);
            EXPECT_EQ(std::wstring(buffer), L"Failed");
            EXPECT_EQ(summary(jre, name.c_str()), L"There was an internal error.");
            ASSERT_TRUE(plat::writeFileAtomic(dir / "node.conf", conf));
            ASSERT_TRUE(plat::writeFileAtomic(dir / "registry" / "HKLM.reg", hive));
        }
    }
}

// An older version than the required 3.0 still passes; the summary just names both. Ids are
// matched with regard to case, so the upper-case id on CASE1 counts as not installed. Only a node
// without facts fails.
TEST_F(InstallChecks, ConsoleComponentIsReportedNotCompared) {
    // This is where the required version in the summary comes from.
    repo_.addKey(L"Components\\zelt.comp.hvw")->setStringProperty(L"Version", L"3.0");
    software(L"OLDCON1", L"zelt.comp.hvw", L"2.0.00104");
    software(L"CASE1", L"ZELT.COMP.HVW", L"3.0");
    discovered(L"NOCON1");
    struct Case {
        const wchar_t* node;
        CheckResult rc;
        const wchar_t* summary;
    } cases[] = {
        {L"OLDCON1", kCheckOk,
         L"Calvory Helmview is installed. Installed version: 2.0.00104 .Required Version: 3.0."},
        {L"CASE1", kCheckOk, L"Calvory Helmview is not installed."},
        {L"NOCON1", kCheckOk, L"Calvory Helmview is not installed."},
        {L"UNSEEN1", kCheckFail, L"There was an internal error."},
    };
    ICheck& hvw = check(32);
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.node));
        wchar_t buffer[16] = L"-";
        EXPECT_EQ(hvw.GetCheckSummary(buffer, 16, c.node, L"CORP"), c.rc);
        EXPECT_EQ(std::wstring(buffer), c.rc == kCheckOk ? L"Passed" : L"Failed");
        EXPECT_EQ(summary(hvw, c.node), c.summary);
    }
    // Under a domain key of the console's own name only that key counts.
    discovered(L"ELSEWHERE1");
    software(L"ELSEWHERE1", L"zelt.comp.hvw", L"3.0");
    // Added only after the loop: the nodes' facts are under WORKGROUP, and once this key exists
    // the check no longer looks there. ELSEWHERE1 has the component and fails all the same.
    repo_.addKey(L"Discovery\\ZORUDIZIROR");
    wchar_t buffer[16];
    EXPECT_EQ(hvw.GetCheckSummary(buffer, 16, L"ELSEWHERE1", L"CORP"), kCheckFail);
}

TEST_F(InstallChecks, PortsTakenFreeAndUntested) {
    // DESK1 (127.0.1.9) declares 7420 in use; the test listens on another of its ports.
    plat_testing::TcpListener listener("127.0.1.9");
    // Port 0 means that the listener could not be set up, and the test would then prove nothing.
    ASSERT_NE(listener.port(), 0);
    // Opened while the first listener still holds its port, so the two numbers differ. Closing it
    // leaves a port that was usable a moment ago and now refuses connections, which is what the
    // check takes as free.
    plat_testing::TcpListener gone("127.0.1.9");
    const std::uint16_t freePort = gone.port();
    gone.close();
    results(L"DESK1");
    DbKey* subs = hostOption(L"DESK1", 18)->getKey(L"SubOptions");
    // 7420 declared, 7421 free, the listener's port given above 65535, one unselected.
    subs->getKey(L"Port7421")->setIntProperty(L"Value", freePort);
    DbKey* heard = subs->addKey(L"PortHeard");
    heard->setStringProperty(L"DisplayTitle", L"Heard");
    heard->setIntProperty(L"IsSelected", 1);
    // A port is 16 bits wide, so the check ends up with the value modulo 65536: for a listener on
    // 50000 the option holds 115536, which comes back to 50000. The Failed status below shows that
    // the listener's own port was reached.
    heard->setIntProperty(L"Value", 65536 + listener.port());

    ICheck& ports = check(18);
    wchar_t buffer[16] = L"-";
    EXPECT_EQ(ports.GetCheckSummary(buffer, 16, L"DESK1", L"CORP"), kCheckFail);
    EXPECT_EQ(std::wstring(buffer), L"Failed");
    const std::wstring taken =
        L"\r\n\r\nStatus: Failed\r\n\r\nReason: Some or all tested ports "
        L"may not be available.";
    EXPECT_EQ(status(subs->getKey(L"Port7420")), 2);
    EXPECT_EQ(errorMsg(subs->getKey(L"Port7420")), L"Node service" + taken);
    EXPECT_EQ(status(subs->getKey(L"Port7421")), 1);
    EXPECT_EQ(errorMsg(subs->getKey(L"Port7421")), L"Node service events\r\n\r\nStatus: Passed");
    EXPECT_EQ(status(heard), 2);
    // An unselected port is not tested at all, so it keeps status 0 and an empty message.
    EXPECT_EQ(status(subs->getKey(L"Port7430")), 0);
    EXPECT_EQ(errorMsg(subs->getKey(L"Port7430")), L"");
    // One taken port is enough to fail the whole option, even though Port7421 passed.
    EXPECT_EQ(status(hostOption(L"DESK1", 18)), 2);
    EXPECT_EQ(errorMsg(hostOption(L"DESK1", 18)), L"Network ports" + taken);

    // Another node: only free ports.
    results(L"FRESH1");
    // The changes above were made in DESK1's copy only, so FRESH1 is tested with the ports of the
    // definitions.
    EXPECT_EQ(check(18).GetCheckSummary(buffer, 16, L"FRESH1", L"CORP"), kCheckOk);
    EXPECT_EQ(std::wstring(buffer), L"Passed");
    EXPECT_EQ(status(hostOption(L"FRESH1", 18)), 1);
    EXPECT_EQ(errorMsg(hostOption(L"FRESH1", 18)), L"Network ports\r\n\r\nStatus: Passed");
}

TEST_F(InstallChecks, PortsOfAnOfflineOrUnknownNodeAreAnInternalError) {
    const fs::path conf = sim_.root() / "nodes" / "FRESH1" / "node.conf";
    std::ifstream in(conf);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the same file is opened for writing below.
    in.close();
    // The 10 is the length of "online = 1". If the text were absent, find would return npos and
    // replace would throw, so a changed sample stops the test here.
    text.replace(text.find("online = 1"), 10, "online = off");
    std::ofstream(conf) << text;
    results(L"FRESH1");
    ICheck& ports = check(18);
    wchar_t buffer[16];
    EXPECT_EQ(ports.GetCheckSummary(buffer, 16, L"FRESH1", L"CORP"), kCheckFail);
    // An offline node neither accepts nor refuses a connection, so its ports are untested, not
    // taken. That is why the reason is the internal error and not that ports may be unavailable.
    EXPECT_EQ(summary(ports, L"FRESH1"), L"There was an internal error.");
    DbKey* sub = hostOption(L"FRESH1", 18)->getKey(L"SubOptions\\Port7420");
    EXPECT_EQ(status(sub), 2);
    EXPECT_TRUE(contains(errorMsg(sub), L"Reason: There was an internal error."))
        << plat::toUtf8(errorMsg(sub));
    EXPECT_EQ(status(hostOption(L"FRESH1", 18)), 2);

    // A name no node answers to: nothing written.
    results(L"NOSUCHNODE");
    // The offline node above gets a Failed status on the option and its ports. Here the name leads
    // to no host to test, so the call fails and the copy keeps its 0.
    EXPECT_EQ(check(18).GetCheckSummary(buffer, 16, L"NOSUCHNODE", L"CORP"), kCheckFail);
    EXPECT_EQ(status(hostOption(L"NOSUCHNODE", 18)), 0);
}
