// Installed software discovery: the components of the task list, the maker's registry tree and the
// uninstall entries of a node, read into a node key.
#include <memory>

#include "discovery/discovery_testing.h"
#include "ncim/node.h"
#include "platform/registry.h"

using namespace discovery_testing;
using namespace dlayout;

namespace {

// Ends in a backslash so that a test appends just the entry's name, as in kUninstall + L"{A}".
const std::wstring kUninstall = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kUninstall32 =
    L"HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Runs one discovery step at a time against the simulated node N1. Registry values put on N1 stay
// for the rest of a test, so a second run sees what was written before the first; the node key, by
// contrast, is new for every run.
class SoftwareTest : public DiscoveryTest {
protected:
    // The base fixture goes first, and N1 is then made here so that run() can connect even in a
    // test that writes no registry value. Later sim_.node(L"N1") calls add to this same node.
    void SetUp() override {
        DiscoveryTest::SetUp();
        sim_.node(L"N1");
    }
    // Runs one step against N1 into a fresh node key.
    int run(int (Discovery::*step)(NCIMNode&, DbKey*)) {
        // Connects anew on each call, so values and faults set since the last run are in effect.
        // The check is an EXPECT because gtest's ASSERT macros return without a value and cannot
        // be used in a function returning int.
        NCIMNode node;
        EXPECT_EQ(node.Connect(L"N1"), 0);
        // Replacing the key frees the tree of the run before: a pointer got from at() must not be
        // used after the next run().
        key_ = std::make_unique<DbKey>(L"N1");
        return (disc_.*step)(node, key_.get());
    }
    // Path is relative to the node key, with backslashes between key names, and a key that is not
    // there gives null. Needs an earlier run(), since key_ is null until then.
    DbKey* at(std::wstring_view path) const { return key_->getKey(path); }

    // Owns the result of the latest run, whether that run succeeded or failed, so a test can also
    // look at what a failed step left behind.
    std::unique_ptr<DbKey> key_;
};

// Covers the two ways an entry is passed over without failing the step: its registry key is
// absent, or the version found is not the required one.
TEST_F(SoftwareTest, ComponentsAreRecordedWhenPresentAndOfTheRequiredVersion) {
    struct Row {
        const wchar_t* id;
        const wchar_t* required;   // VersionValueProp, may be empty
        const wchar_t* installed;  // null: the key has no version value
        bool present;              // the registry key exists
        bool recorded;
    };
    // The comparison takes the whole text and ignores case: 5.1 does not accept 5.10, while 5.1a
    // accepts 5.1A. An empty required version skips the comparison, so "noversion" is recorded
    // although it has no version to compare.
    const Row rows[] = {
        {L"exact", L"5.1", L"5.1", true, true},   {L"longer", L"5.1", L"5.10", true, false},
        {L"case", L"5.1a", L"5.1A", true, true},  {L"any", L"", L"7.0", true, true},
        {L"noversion", L"", nullptr, true, true}, {L"absent", L"", L"1.0", false, false},
    };
    // Key and property names stand between underscores in the list's text; the step looks them up
    // without these, such as Components for _Components_.
    std::wstring tasks = L"<_T_><_Components_>";
    plat::NodeBuilder& n = sim_.node(L"N1");
    for (const Row& r : rows) {
        std::wstring reg = std::wstring(L"SOFTWARE\\Vendor\\") + r.id;
        tasks += std::wstring(L"<_") + r.id + L"_ _ID_=\"" + r.id + L"\" _DiscoverRegKey_=\"" +
                 reg + L"\" _DisplayVersionProp_=\"Version\" _VersionValueProp_=\"" + r.required +
                 L"\" _ProductCodeProp_=\"Code\" _DisplayName_=\"Name " + r.id + L"\"></_" + r.id +
                 L"_>";
        // Skips only the registry part. The entry is already in the task list, so the step does
        // look for the key of "absent" and finds none.
        if (!r.present) continue;
        // Written for each present row, so that the key of "noversion" exists even though no
        // Version value follows.
        n.regString(L"HKLM\\" + reg, L"Code", L"{C}");
        if (r.installed) n.regString(L"HKLM\\" + reg, L"Version", r.installed);
    }
    taskList(tasks + L"</_Components_></_T_>");

    ASSERT_EQ(run(&Discovery::DiscoverInstalledComponents), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(plat::toUtf8(r.id));
        DbKey* c = at(std::wstring(L"Software\\") + r.id);
        // Checks both directions: a recorded row must have its key, and a skipped one must have
        // none at all. The step compares versions before it adds the key, so "longer" leaves no
        // empty key behind.
        ASSERT_EQ(c != nullptr, r.recorded);
        if (!c) continue;
        EXPECT_EQ(prop(c, kVersion), r.installed ? r.installed : L"");
        EXPECT_EQ(prop(c, kGuid), L"{C}");
        EXPECT_EQ(prop(c, kInstallLocation), L"");  // no value of that name was given
        EXPECT_EQ(prop(c, kDisplayName), std::wstring(L"Name ") + r.id);
        // No entry here gives Show, so the default of 1 is recorded; the integer property reads
        // back as text.
        EXPECT_EQ(prop(c, kShow), L"1");
    }
}

// Relies on adding a child key that already exists giving back that key, so that each later write
// replaces the values of the earlier one.
TEST_F(SoftwareTest, LaterEntriesWinForServicePacksHotfixesAndRepeatedIds) {
    sim_.node(L"N1")
        .regString(L"HKLM\\SOFTWARE\\App", L"Version", L"1.0")
        .regString(L"HKLM\\SOFTWARE\\App\\SP1", L"Release", L"SP1")
        .regString(L"HKLM\\SOFTWARE\\App\\SP2", L"Release", L"SP2")
        .regString(L"HKLM\\SOFTWARE\\App\\HF", L"Release", L"HF7")
        .regString(L"HKLM\\SOFTWARE\\Other", L"Version", L"3.0")
        .regDword(L"HKLM\\SOFTWARE\\Other", L"Build", 0xFFFFFFFF);
    // The first entry has Show 0 and three service packs, of which SP3 has no registry key. The
    // second repeats the id with another registry key, no Show and no update lists.
    taskList(
        L"<_T_><_Components_>"
        L"<_A_ _ID_=\"app\" _DiscoverRegKey_=\"SOFTWARE\\App\" _DisplayVersionProp_=\"Version\" "
        L"_Show_=\"0\"><_SERVICEPACKS_>"
        L"<_S1_ _DiscoverRegKey_=\"SOFTWARE\\App\\SP1\" _DisplayVersionProp_=\"Release\" "
        L"_DisplayName_=\"first\"></_S1_>"
        L"<_S2_ _DiscoverRegKey_=\"SOFTWARE\\App\\SP2\" _DisplayVersionProp_=\"Release\" "
        L"_DisplayName_=\"second\"></_S2_>"
        L"<_S3_ _DiscoverRegKey_=\"SOFTWARE\\App\\SP3\" _DisplayVersionProp_=\"Release\" "
        L"_DisplayName_=\"missing\"></_S3_>"
        L"</_SERVICEPACKS_><_HOTFIXES_><_H_ _DiscoverRegKey_=\"SOFTWARE\\App\\HF\" "
        L"_DisplayVersionProp_=\"Release\"></_H_></_HOTFIXES_></_A_>"
        // The same id again: its values land in the same key.
        L"<_B_ _ID_=\"app\" _DiscoverRegKey_=\"SOFTWARE\\Other\" _DisplayVersionProp_=\"Version\" "
        L"_ProductCodeProp_=\"Build\"></_B_>"
        L"</_Components_></_T_>");

    ASSERT_EQ(run(&Discovery::DiscoverInstalledComponents), 0);
    DbKey* app = at(L"Software\\app");
    ASSERT_TRUE(app);
    // The second entry writes every value again: version 1.0 becomes 3.0, and Show goes from 0
    // back to the default 1.
    EXPECT_EQ(prop(app, kVersion), L"3.0");
    EXPECT_EQ(prop(app, kShow), L"1");
    EXPECT_EQ(prop(app, kGuid), L"-1");  // a DWORD value reads as its signed decimal text
    // SP1 and then SP2 are written to the one SERVICEPACK key; SP3 is absent and skipped, so SP2
    // stays. The second entry has no lists of its own, so it leaves the update keys of the first
    // in place.
    EXPECT_EQ(prop(at(L"Software\\app\\SERVICEPACK"), kVersion), L"SP2");
    EXPECT_EQ(prop(at(L"Software\\app\\SERVICEPACK"), kDisplayName), L"second");
    EXPECT_EQ(prop(at(L"Software\\app\\HOTFIX"), kVersion), L"HF7");
}

TEST_F(SoftwareTest, ClusterServiceMarkerNeedsBothKeys) {
    // With no components listed the loop has nothing to do, and only the cluster check that
    // follows it can add a key below Software.
    taskList(L"<_T_><_Components_></_Components_></_T_>");
    sim_.node(L"N1").regDword(L"HKLM\\Cluster", L"Version", 1);
    ASSERT_EQ(run(&Discovery::DiscoverInstalledComponents), 0);
    EXPECT_FALSE(at(L"Software\\msft.comp.mscs"));

    // The Cluster key from the first half is still on N1, so this adds the second of the two keys
    // and the marker appears.
    sim_.node(L"N1").regDword(L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\ClusSvc", L"Start", 2);
    ASSERT_EQ(run(&Discovery::DiscoverInstalledComponents), 0);
    EXPECT_TRUE(at(L"Software\\msft.comp.mscs"));
}

TEST_F(SoftwareTest, AnUnusableTaskListFailsTheStep) {
    // Two different codes are expected: one when no tree can be loaded from discovery.xml, another
    // when it loads but has no Components key.
    removeTaskList();
    EXPECT_EQ(run(&Discovery::DiscoverInstalledComponents), kDiscTaskListUnreadable);
    taskList(L"<_T_><_Other_></_Other_></_T_>");
    EXPECT_EQ(run(&Discovery::DiscoverInstalledComponents), kDiscTaskListNoComponents);

    // A present component whose id cannot name a key (empty, or a path) fails the step.
    sim_.node(L"N1").regString(L"HKLM\\SOFTWARE\\App", L"Version", L"1.0");
    // The registry key of the entry has to exist for this case: an absent component is skipped
    // before its id is ever used as a key name.
    for (const wchar_t* id : {L"", L"Software\\..\\OS"}) {
        SCOPED_TRACE(plat::toUtf8(id));
        taskList(std::wstring(L"<_T_><_Components_><_A_ _ID_=\"") + id +
                 L"\" _DiscoverRegKey_=\"SOFTWARE\\App\"></_A_></_Components_></_T_>");
        EXPECT_EQ(run(&Discovery::DiscoverInstalledComponents), int(kDiscFailed));
        // The Software key is made before the task list is read, so it is there even after the
        // failure, but it must have no child under a refused or altered name.
        EXPECT_EQ(at(L"Software")->childCount(), 0u);
    }

    NCIMNode node;
    ASSERT_EQ(node.Connect(L"N1"), 0);
    // Each step checks the node key before it asks the node anything, so null gives the general
    // failure code. The list of steps deduces one type only because all three have the same
    // signature.
    for (auto step : {&Discovery::DiscoverInstalledComponents,
                      &Discovery::DiscoverInstalledSolutions, &Discovery::DiscoverUninstallKey})
        EXPECT_EQ((disc_.*step)(node, nullptr), int(kDiscFailed));
}

// A component's named value that is there but cannot be read as text (another type, too long)
// leaves its software unknown: the step fails rather than record it with an empty version.
TEST_F(SoftwareTest, NamedValuesThereButUnreadableFailTheStep) {
    // Names all three values a component can have, plus one service pack, so that a bad value can
    // be placed in each read of the component and in the separate reading of its updates.
    taskList(
        L"<_T_><_Components_><_A_ _ID_=\"app\" _DiscoverRegKey_=\"SOFTWARE\\App\" "
        L"_DisplayVersionProp_=\"Version\" _ProductCodeProp_=\"Code\" "
        L"_InstallLocationProp_=\"Dir\"><_SERVICEPACKS_><_S_ "
        L"_DiscoverRegKey_=\"SOFTWARE\\App\\SP\" _DisplayVersionProp_=\"Release\">"
        L"</_S_></_SERVICEPACKS_></_A_></_Components_></_T_>");
    struct Row {
        const char* what;
        const wchar_t* key;
        const wchar_t* name;
        std::uint32_t type;
        std::string bytes;
    };
    // The lengths are given explicitly because the data holds zero bytes, at which a plain C
    // string would end. The last row spoils only the service pack, whose failure must come out
    // through the component that contains it.
    const Row rows[] = {
        {"version binary", L"HKLM\\SOFTWARE\\App", L"Version", plat::REG_BINARY,
         std::string("\1\0", 2)},
        {"code multi", L"HKLM\\SOFTWARE\\App", L"Code", plat::REG_MULTI_SZ,
         std::string("a\0\0\0", 4)},
        {"folder too long", L"HKLM\\SOFTWARE\\App", L"Dir", plat::REG_SZ, std::string(1200, 'a')},
        {"service pack binary", L"HKLM\\SOFTWARE\\App\\SP", L"Release", plat::REG_BINARY,
         std::string("\2", 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from readable values, the one before it mended.
        sim_.node(L"N1")
            .regString(L"HKLM\\SOFTWARE\\App", L"Version", L"1.0")
            .regString(L"HKLM\\SOFTWARE\\App", L"Code", L"{C}")
            .regString(L"HKLM\\SOFTWARE\\App", L"Dir", L"C:\\App")
            .regString(L"HKLM\\SOFTWARE\\App\\SP", L"Release", L"SP1");
        // The run with readable values has to succeed first; this ties the failure below to the
        // one value replaced in between.
        ASSERT_EQ(run(&Discovery::DiscoverInstalledComponents), 0);
        EXPECT_EQ(prop(at(L"Software\\app"), kVersion), L"1.0");

        sim_.node(L"N1").regValue(r.key, r.name, r.type, r.bytes);
        EXPECT_EQ(run(&Discovery::DiscoverInstalledComponents), int(kDiscFailed));
    }
}

TEST_F(SoftwareTest, MakersTreeMergesTheThirtyTwoBitAndNativeViews) {
    // Mirel is in both views with a different Where, and Only32 in just one, so the test shows
    // both which text wins and that merging drops nothing.
    sim_.node(L"N1")
        .regString(L"HKLM\\SOFTWARE\\Wow6432Node\\Calvory\\Mirel", L"Where", L"32-bit")
        .regString(L"HKLM\\SOFTWARE\\Wow6432Node\\Calvory\\Only32", L"Kept", L"yes")
        .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"Where", L"native")
        .regDword(L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Solutions\\S1", L"TYPE", 1);
    ASSERT_EQ(run(&Discovery::DiscoverInstalledSolutions), 0);
    // The Wow6432Node path is read before the native one, so the native text is written last and
    // replaces "32-bit".
    EXPECT_EQ(prop(at(L"Software\\Calvory\\Mirel"), L"Where"), L"native");
    EXPECT_EQ(prop(at(L"Software\\Calvory\\Only32"), L"Kept"), L"yes");
    EXPECT_EQ(prop(at(L"Software\\Calvory\\Mirel\\Solutions\\S1"), L"TYPE"), L"1");

    // Without the maker's keys or uninstall entries there is nothing to copy, and that is no
    // failure.
    sim_.node(L"N2");
    NCIMNode bare;
    ASSERT_EQ(bare.Connect(L"N2"), 0);
    DbKey empty(L"N2");
    EXPECT_EQ(disc_.DiscoverInstalledSolutions(bare, &empty), 0);
    EXPECT_EQ(disc_.DiscoverUninstallKey(bare, &empty), 0);
    // Only the maker's key is checked: the step adds Software itself before it reads any view, so
    // that key exists even for a bare node.
    EXPECT_FALSE(empty.getKey(L"Software\\Calvory"));
    EXPECT_FALSE(empty.getKey(L"Uninstall"));
}

TEST_F(SoftwareTest, UninstallEntriesOfAllViewsEndWithTheNativeText) {
    // {A} is in both views with different names, and {B} only in the 32-bit one. The 32-bit path
    // is the second of three reads, so its text is in place for a while, until the third read, of
    // the native path again, puts "native" back.
    sim_.node(L"N1")
        .regString(kUninstall + L"{A}", L"DisplayName", L"native")
        .regString(kUninstall32 + L"{A}", L"DisplayName", L"32-bit")
        .regString(kUninstall32 + L"{A}", L"Only32", L"x")
        .regString(kUninstall32 + L"{B}", L"DisplayName", L"B");
    ASSERT_EQ(run(&Discovery::DiscoverUninstallKey), 0);
    EXPECT_EQ(prop(at(L"Uninstall\\{A}"), L"DisplayName"), L"native");
    // Merging replaces values of the same name only, so one that just the 32-bit entry has
    // survives the later native read.
    EXPECT_EQ(prop(at(L"Uninstall\\{A}"), L"Only32"), L"x");
    EXPECT_EQ(prop(at(L"Uninstall\\{B}"), L"DisplayName"), L"B");
}

// A value of the maker's tree or the uninstall entries that this installer reads is a text (of up
// to the key converter's 1,023 characters) of its form, or the step fails where the key converter
// would have left the value out (a solution record without its version) or converted it (a
// version of 5); so does a registry that cannot be read.
TEST_F(SoftwareTest, ValuesThisInstallerReadsAreOfTheirFormOrFailTheirStep) {
    const std::wstring solution = L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Solutions\\S1";
    const std::wstring entry = kUninstall + L"{A}";
    // The four bytes of a REG_DWORD holding 5, lowest byte first.
    const std::string dword5("\5\0\0\0", 4);
    using Step = int (Discovery::*)(NCIMNode&, DbKey*);
    struct Row {
        const char* what;
        Step step;
        std::wstring key, name;
        std::uint32_t type;
        std::string bytes;
    };
    // Each row spoils one value that the step reads. Some would pass if the type were ignored: the
    // bytes "5\0" are the UTF-16LE text 5, yet REG_BINARY is refused. Others have the right type
    // but the wrong form, such as "5.0 beta" for a solution's Version or "one" for TYPE.
    const Row rows[] = {
        {"a version in bytes", &Discovery::DiscoverInstalledSolutions, solution, L"Version",
         plat::REG_BINARY, std::string("5\0", 2)},
        {"a version of several texts", &Discovery::DiscoverInstalledSolutions, solution, L"Version",
         plat::REG_MULTI_SZ, std::string("5\0.\0\0\0\0\0", 8)},
        {"a version as a number", &Discovery::DiscoverInstalledSolutions, solution, L"Version",
         plat::REG_DWORD, dword5},
        {"a version that is no version", &Discovery::DiscoverInstalledSolutions, solution,
         L"Version", plat::REG_SZ, plat::regStringData(L"5.0 beta")},
        {"a version of 1,024 characters", &Discovery::DiscoverInstalledSolutions, solution,
         L"Version", plat::REG_SZ, plat::regStringData(std::wstring(1024, L'5'))},
        {"a record's text as a number", &Discovery::DiscoverInstalledSolutions, solution,
         L"DisplayTitle", plat::REG_DWORD, dword5},
        {"a number of two bytes", &Discovery::DiscoverInstalledSolutions, solution, L"TYPE",
         plat::REG_DWORD, std::string("\1\0", 2)},
        {"a number as a word", &Discovery::DiscoverInstalledSolutions, solution, L"TYPE",
         plat::REG_SZ, plat::regStringData(L"one")},
        {"the cluster software's home in bytes", &Discovery::DiscoverInstalledSolutions,
         L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"HomeDirectory", plat::REG_BINARY,
         std::string("C\0", 2)},
        {"an entry's name in bytes", &Discovery::DiscoverUninstallKey, entry, L"DisplayName",
         plat::REG_BINARY, std::string("A\0", 2)},
        {"an entry's uninstall command as a number", &Discovery::DiscoverUninstallKey, entry,
         L"UninstallString", plat::REG_DWORD, dword5},
        {"a 32-bit entry's version too long", &Discovery::DiscoverUninstallKey,
         kUninstall32 + L"{B}", L"DisplayVersion", plat::REG_SZ,
         plat::regStringData(std::wstring(1024, L'1'))},
    };
    // Exactly the longest text accepted; the rows with 1,024 characters go one past it.
    const std::wstring longest(1023, L'u');
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Written again for every row, which also undoes the bad value of the row before. Both
        // trees are filled each time, whichever step the row runs.
        sim_.node(L"N1")
            .regString(solution, L"Version", L"5.0")
            .regString(solution, L"DisplayTitle", L"S1")
            .regDword(solution, L"TYPE", 1)
            .regString(solution, L"UninstallString", longest)
            .regValue(solution, L"Folder", plat::REG_EXPAND_SZ,
                      plat::regStringData(L"%ProgramFiles%\\Mirel"))
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"HomeDirectory", L"C:\\Rulo")
            .regString(entry, L"DisplayName", L"A")
            .regString(entry, L"UninstallString", longest)
            .regString(kUninstall32 + L"{B}", L"DisplayVersion", L"1.0 beta");
        ASSERT_EQ(run(r.step), 0);
        // What this installer writes it reads back whole; expandable text is text, as stored.
        if (r.step == &Discovery::DiscoverUninstallKey) {
            EXPECT_EQ(prop(at(L"Uninstall\\{A}"), L"UninstallString"), longest);
            // The form depends on the tree: "1.0 beta" is accepted as an uninstall entry's
            // DisplayVersion, while a solution's Version with such a suffix fails the step.
            EXPECT_EQ(prop(at(L"Uninstall\\{B}"), L"DisplayVersion"), L"1.0 beta");
        } else {
            const DbKey* s1 = at(L"Software\\Calvory\\Mirel\\Solutions\\S1");
            EXPECT_EQ(prop(s1, L"Folder"), L"%ProgramFiles%\\Mirel");
            EXPECT_EQ(prop(s1, kVersion), L"5.0");
            EXPECT_EQ(prop(s1, L"TYPE"), L"1");
            EXPECT_EQ(prop(s1, L"UninstallString"), longest);
        }
        // Replaces one value with the row's type and bytes, leaving the rest as in the run that
        // just succeeded.
        sim_.node(L"N1").regValue(r.key, r.name, r.type, r.bytes);
        EXPECT_EQ(run(r.step), int(kDiscFailed));
    }
    // A registry out of reach holds neither tree (one without them has none: see above).
    sim_.node(L"N1").fault("registry_remote_down");
    for (Step step : {&Discovery::DiscoverInstalledSolutions, &Discovery::DiscoverUninstallKey})
        EXPECT_EQ(run(step), int(kDiscFailed));
}

// A value nobody reads never fails a node: another program's entry, or the maker's other keys,
// with values of every type and length. What the tree can carry is kept; the rest is left out.
TEST_F(SoftwareTest, ValuesNobodyReadsNeverFailTheStep) {
    const std::wstring foreign = kUninstall + L"Foreign";
    const std::wstring other = L"HKLM\\SOFTWARE\\Calvory\\Helmview";
    // The same values go into an entry of another program and into a key of the maker's that this
    // installer does not read, because each tree has its own rule for which values are read.
    for (const std::wstring& key : {foreign, other}) {
        // The first four cannot be carried as text: a list, raw bytes, a 64-bit number and a text
        // of 1,100 characters, over the limit of 1,023. NoModify and Publisher can be.
        sim_.node(L"N1")
            .regValue(key, L"Paths", plat::REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10))
            .regValue(key, L"Blob", plat::REG_BINARY, std::string("\1\2\3", 3))
            .regValue(key, L"Huge", 11 /* a 64-bit number */, std::string(8, '\1'))
            .regString(key, L"Comments", std::wstring(1100, L'c'))
            .regDword(key, L"NoModify", 1)
            .regString(key, L"Publisher", L"Other");
    }
    // DisplayName is a value the installer does read, and it is well formed here: the unreadable
    // values beside it must not cost the entry its name.
    sim_.node(L"N1").regString(foreign, L"DisplayName", L"Foreign");
    using Step = int (Discovery::*)(NCIMNode&, DbKey*);
    const std::pair<Step, const wchar_t*> steps[] = {
        {&Discovery::DiscoverUninstallKey, L"Uninstall\\Foreign"},
        {&Discovery::DiscoverInstalledSolutions, L"Software\\Calvory\\Helmview"}};
    for (const auto& [step, path] : steps) {
        ASSERT_EQ(run(step), 0);
        const DbKey* k = at(path);
        ASSERT_TRUE(k);
        // Asks whether the property exists at all, since a value left out must not turn up as an
        // empty one either.
        for (const wchar_t* left : {L"Paths", L"Blob", L"Huge", L"Comments"})
            EXPECT_FALSE(k->hasProperty(left)) << plat::toUtf8(left);
        // A number nobody reads is still kept, as its decimal text.
        EXPECT_EQ(prop(k, L"NoModify"), L"1");
        EXPECT_EQ(prop(k, L"Publisher"), L"Other");
    }
    // The loop ended with the solutions step, whose run replaced the node key, so the uninstall
    // entries have to be read again before this lookup.
    ASSERT_EQ(run(&Discovery::DiscoverUninstallKey), 0);
    EXPECT_EQ(prop(at(L"Uninstall\\Foreign"), L"DisplayName"), L"Foreign");
}

}  // namespace
