// Sequences of solutions, options and modes on the sample nodes, one row each on a fresh copy of
// the sample domain, with the node's state read after every step: products with their features
// and patches, uninstall entries, the solution records with their cache folders, the dependents'
// lists and the option records.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "e2e/node_state_testing.h"
#include "support/built_files_testing.h"
#include "support/test_part.h"

using namespace silentrun;
using nodestate::NodeState;

namespace {

// Product codes are compared as written here, braces and upper case included, when NodeState is
// asked for a product or an entry. The trees of nodestate::readWhole are keyed by folded text, so
// a code goes through nodestate::folded before it is looked up there.
constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kRuntimeX86 = "{BC45557D-18F4-498F-A6B0-E7BABB009AC4}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kReplication = "{490E14E9-16C6-4251-BFCB-DCD54807DC20}";
constexpr const char* kRulo = "{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}";
constexpr const char* kMailAgent = "{7B61C718-270F-4B93-8CDE-205D37D736A1}";
// This is the uninstall entry of SOLUTION=1 itself, not of a package. It turns up among the node's
// entries and as the Guid of the solution's record, which is how step pairs the two.
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
// CLUS4 of the sample domain has this maintenance pack's entry from the start. No row installs it,
// and the add-on row asserts its presence before relying on it.
constexpr const char* kHaPack = "{3E1B7C52-9A64-4D0F-B8E3-5C27D9A10F6B}";
// LEGACY1's earlier release: its volume manager and its release key.
constexpr const char* kVolumeManager50 = "{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}";
constexpr const char* kRelease50 = "{A81C64F0-3E29-4B75-9D0C-6E4F2B17A895}\\Solutions";

// Solution ids are the keys of NodeState::records. The same id is also the last element of a
// component's link key, and two ids joined by a slash, parent first, form an item of the
// dependents' list.
constexpr const char* kVod = "zelt.soln.vod.server";
constexpr const char* kHa = "zelt.soln.zizod.server";
constexpr const char* kMail = "zelt.soln.mail.server";
// Options are recorded under these ids, while the command line selects them by another word:
// OPTIONS=MPL leads to zelt.soln.opt.mpl in the state. A row therefore passes the word and
// compares the id.
constexpr const char* kMpl = "zelt.soln.opt.mpl";
constexpr const char* kBlinkcopy = "zelt.soln.opt.blinkcopy";
constexpr const char* kNrp = "zelt.soln.opt.nrp";

// The solutions' own uninstall entries.
const char* const kSolutionEntries[] = {kSolutionEntry, "{72A47B71-80B8-4F20-BE5C-4B5196E64150}",
                                        "{96FE5544-AF40-4754-9FF2-0DED172B0623}",
                                        "{C7656D80-4036-4105-9377-3AD5735F17E0}",
                                        "{FBF36D8B-2F3C-4A6C-8FDC-A27E5DCB9EB2}"};

// One run of the sequence, then the node's state.
NodeState step(SilentRunTest& t, const std::string& node, std::vector<std::string> args,
               int exit = 0, Outcome* outcome = nullptr) {
    // args is a copy, so a caller can hand in the same vector again, as the row that repeats its
    // failed change does. Since NODE and RELEASE are added here, a row that calls t.mirel itself
    // has to pass NODE on its own.
    args.push_back("NODE=" + node);
    args.push_back("RELEASE=Installer");
    // The call returns once the runner has ended, so the state below is not read in the middle of
    // a run. A run that outlasts its time-out is killed and gives exit -1, which matches neither
    // the 0 nor the 1 the rows expect.
    const Outcome run = t.mirel(args);
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. After
    // an unexpected exit code the state is still read, checked and returned, so the log shows what
    // the run left on the node.
    EXPECT_EQ(run.exit, exit) << run.out << run.err;
    expectNoRawInserts(run);
    // The output is handed out only on request. Most rows compare the state alone and leave the
    // pointer null.
    if (outcome) *outcome = run;
    NodeState s = nodestate::read(t, node);
    // Whatever the run did, every product it knows has its entry and no entry outlives its
    // product, each record of the release has its entry, and each solution's entry its record.
    for (const auto& [code, v] : s.products) EXPECT_TRUE(s.entries.count(code)) << code;
    // The Guid of a solution's record is the code of its uninstall entry, so this direction needs
    // no list of codes. The loop below checks the opposite direction for the solutions' own
    // entries.
    for (const auto& [id, r] : s.records) EXPECT_TRUE(s.entries.count(r.guid)) << id;
    for (const char* code : kSolutionEntries) {
        bool recorded = false;
        // The search goes by Guid, not by id, because an uninstall entry knows nothing of the
        // solution id. Entries outside kSolutionEntries are left alone: a maintenance pack has an
        // entry too, but no record among s.records.
        for (const auto& [id, r] : s.records) recorded = recorded || r.guid == code;
        // Reads as "entry present implies record present". It fails in one of the four
        // combinations: the code has an entry and no record carries it as its Guid.
        EXPECT_TRUE(!s.entries.count(code) || recorded) << "entry without a record " << code;
    }
    return s;
}

// LEGACY1 ready for the volume manager: its pending run-once program done, driver signing "warn".
void ready(SilentRunTest& t) {
    // With null data registryValue deletes the value, and the type 0 is not used. The deletion is
    // expected to succeed, so ready can run once per copy of the domain; a row that loops over
    // several runs calls fresh before it.
    t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                    L"vmrunonce", 0, nullptr);
    // registryValue writes data() and size() of the string, so the explicit length of 1 gives a
    // binary value of exactly one byte, without a terminating zero.
    const std::string warn(1, '\x01');
    t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy",
                    plat::REG_BINARY, &warn);
}

// Uses find because the state is const and because operator[] would add an empty record. The two
// outcomes stay apart: "<no record>" when the solution is not recorded, an empty string when it is
// recorded without a cache path.
std::string cacheOf(const NodeState& s, const std::string& id) {
    auto it = s.records.find(id);
    return it == s.records.end() ? "<no record>" : it->second.cachePath;
}

// Turns ids given as C strings into the std::set<std::string> that NodeState holds, so that a row
// can compare a whole set at once. Order and duplicates in the list make no difference, and an id
// too many on the node fails as surely as one too few.
std::set<std::string> set(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

}  // namespace

TEST_F(SilentRunTest, SolutionsOptionsAndModesLeaveTheNodeAsTheyReport) {
    // run is a plain function pointer, which a lambda converts to only when it captures nothing. A
    // row therefore reaches the fixture solely through t, and cannot lean on state left in the
    // test body by the row before it.
    struct Row {
        const char* label;
        void (*run)(SilentRunTest&);
    };
    const Row rows[] = {
        {"NODE1: the add-on goes with its parent",
         [](SilentRunTest& t) {
             // The parent solution goes on first, in a run of its own. The returned state is
             // dropped here, but step has still checked the exit code and the match of products,
             // records and entries.
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=6"});
             EXPECT_TRUE(s.has(kMailAgent));
             // operator[] on the non-const state gives an empty record if the id is absent, so a
             // lost record shows up as a failed comparison and the row runs on. Rows holding a
             // const state use count and at instead.
             EXPECT_EQ(s.records[kMail].folder, "AddOns");
             // The add-on is listed below the parent's own record.
             EXPECT_EQ(s.dependents, std::set<std::string>{std::string(kHa) + "/" + kMail});
             // The uninstall names the parent alone. The mail agent belongs to SOLUTION=6, so its
             // absence below shows that the run took the add-on along without being told to.
             s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=2"});
             for (const char* code : {kMailAgent, kVolumeManager, kRulo, kConsole})
                 EXPECT_FALSE(s.has(code)) << code << "\n" << s.describe();
             EXPECT_TRUE(s.records.empty()) << s.describe();
             EXPECT_TRUE(s.dependents.empty()) << s.describe();
             EXPECT_EQ(s.products.size(), 1u) << s.describe();  // the shared runtime stays
         }},
        {"NODE1: two options of one package, at install and deselected together",
         [](SilentRunTest& t) {
             NodeState s =
                 step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=MPL,BLINKCOPY"});
             // The feature list is compared as one string, order included. Put on together,
             // MultiPath comes first; in the row where Blinkcopy is already on the node and
             // MultiPath is added later, the expected text is "Blinkcopy,MultiPath".
             EXPECT_EQ(s.features(kVolumeManager), "MultiPath,Blinkcopy");
             EXPECT_EQ(s.options, set({kBlinkcopy, kMpl}));
             // A change sets the options to exactly those named, so a change without OPTIONS takes
             // off both. An install over existing options behaves differently and keeps them, as a
             // later row shows.
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1"});
             EXPECT_EQ(s.features(kVolumeManager), "");
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_TRUE(s.has(kVolumeManager));
         }},
        {"NODE2: OPTIONS with an uninstall records nothing",
         [](SilentRunTest& t) {
             // The sample node may have products of its own, so they are read first and the final
             // loop can tell them from what the install brought.
             const NodeState before = nodestate::read(t, "NODE2");
             const NodeState installed = step(t, "NODE2", {"INSTALL_MODE=1", "SOLUTION=1"});
             EXPECT_EQ(installed.records.count(kVod), 1u);
             // Guards the loop at the end of the row. With n products before, the install must
             // leave at least n + 2: the runtime, which is allowed to stay, and one more that the
             // uninstall has to remove. Otherwise that loop could pass with nothing removed.
             EXPECT_GT(installed.products.size(), before.products.size() + 1);
             const Outcome run = t.mirel({"INSTALL_MODE=5", "SOLUTION=1", "OPTIONS=NRP",
                                          "NODE=NODE2", "RELEASE=Installer"});
             // Stops the row when the uninstall failed, since the missing options and records
             // checked below would then tell nothing about the warning's promise.
             ASSERT_EQ(run.exit, 0) << run.out << run.err;
             EXPECT_TRUE(
                 run.says("Warning: OPTIONS is ignored: an uninstall removes the options "
                          "the node has."))
                 << run.out;
             const NodeState s = nodestate::read(t, "NODE2");
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_TRUE(s.records.empty()) << s.describe();
             // Only the shared runtime (NODE2's x86 one) stays of what the install brought.
             for (const auto& [code, v] : s.products)
                 EXPECT_TRUE(before.has(code) || code == kRuntimeX86) << code;
         }},
        {"NODE1: OPTIONS with a repair records nothing; a change then adds the option",
         [](SilentRunTest& t) {
             const NodeState installed = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             const Outcome run = t.mirel({"INSTALL_MODE=4", "SOLUTION=1", "OPTIONS=BLINKCOPY",
                                          "NODE=NODE1", "RELEASE=Installer"});
             ASSERT_EQ(run.exit, 0) << run.out << run.err;
             EXPECT_TRUE(
                 run.says("Warning: OPTIONS is ignored: a repair keeps the options the node has."))
                 << run.out;
             // Compares the complete state with the one before the repair, so an option record, a
             // feature or a changed cache path would each be noticed, not just the option named on
             // the command line.
             EXPECT_EQ(nodestate::read(t, "NODE1"), installed);
             const NodeState s =
                 step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY"});
             EXPECT_EQ(s.features(kVolumeManager), "Blinkcopy");
             EXPECT_EQ(s.options, set({kBlinkcopy}));
         }},
        {"LEGACY1: upgrade, repair, change, uninstall",
         [](SilentRunTest& t) {
             // Has to come before the first run on LEGACY1: the pending run-once value and the
             // driver signing policy of the sample node are both changed here, ahead of the
             // upgrade that is expected to succeed.
             ready(t);
             const std::string cache = "C:\\Program Files (x86)\\Calvory\\Calvory Shared\\Mirel\\" +
                                       std::string(nodestate::kRelease) + "\\{5.1.0.0}";
             NodeState s = step(t, "LEGACY1", {"INSTALL_MODE=3", "SOLUTION=1", "OPTIONS=MPL"});
             EXPECT_EQ(cacheOf(s, kVod), cache);
             // The record names the folder its cache lies in, as an install's does.
             EXPECT_EQ(s.records[kVod].installLocation, "C:\\Program Files (x86)\\Calvory\\");
             // The product lands in its own folder below the solution's.
             EXPECT_EQ(s.products[kVolumeManager],
                       "5.1.00012 | MultiPath |  | C:\\Program Files\\Calvory\\Volume Manager");
             EXPECT_EQ(s.options, set({kMpl}));
             // Both modes get the same arguments and must leave the node as the upgrade did. For
             // the repair the option is ignored with a warning and kept because the node has it;
             // for the change it must be named, or the change would remove it.
             for (const char* mode : {"INSTALL_MODE=4", "INSTALL_MODE=2"}) {
                 SCOPED_TRACE(mode);
                 const NodeState again = step(t, "LEGACY1", {mode, "SOLUTION=1", "OPTIONS=MPL"});
                 // The text of a product holds its version, features and install folder, so
                 // equality here also shows that neither run moved the volume manager or dropped
                 // its MultiPath feature.
                 EXPECT_EQ(again.products, s.products);
                 EXPECT_EQ(cacheOf(again, kVod), cache);
                 EXPECT_EQ(again.options, set({kMpl}));
             }
             // A change drops the option the earlier release had; the uninstall leaves no link.
             s = step(t, "LEGACY1", {"INSTALL_MODE=2", "SOLUTION=1"});
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_EQ(s.features(kVolumeManager), "");
             s = step(t, "LEGACY1", {"INSTALL_MODE=5", "SOLUTION=1"});
             // The hive is searched line by line because both parts must occur in one key path. A
             // line such as ...\Components\zelt.comp.vm.x64\zelt.soln.vod.server] is a link; the
             // closing bracket makes the solution the last element, so a solution's own key with a
             // Components key below it does not match.
             std::istringstream hive(t.hive("LEGACY1"));
             for (std::string line; std::getline(hive, line);)
                 EXPECT_FALSE(line.find("\\Components\\") != std::string::npos &&
                              line.find(std::string("\\") + kVod + "]") != std::string::npos)
                     << line;
             EXPECT_FALSE(s.has(kVolumeManager)) << s.describe();
             EXPECT_FALSE(s.has(kConsole));
             EXPECT_TRUE(s.records.empty()) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_FALSE(s.entries.count(kSolutionEntry));
         }},
        {"LEGACY1: the upgrade with its option, the console beside it; the uninstall leaves no "
         "link to the solution",
         [](SilentRunTest& t) {
             ready(t);
             step(t, "LEGACY1", {"INSTALL_MODE=3", "SOLUTION=1", "OPTIONS=MPL"});
             // SOLUTION=3 is the console as a solution of its own. The console package then serves
             // two solutions, and the uninstall of the first must drop its link while leaving the
             // package to the second.
             step(t, "LEGACY1", {"INSTALL_MODE=1", "SOLUTION=3"});
             const NodeState s = step(t, "LEGACY1", {"INSTALL_MODE=5", "SOLUTION=1"});
             EXPECT_TRUE(s.has(kConsole)) << s.describe();
             // The state is const here, so the record is looked up with count. Together with the
             // check on the product it shows that the console solution kept both its record and
             // its package.
             EXPECT_EQ(s.records.count("zelt.soln.dm.gui"), 1u) << s.describe();
             // The multi-path record (the earlier release's, moved to this one) included.
             std::istringstream hive(t.hive("LEGACY1"));
             for (std::string line; std::getline(hive, line);)
                 EXPECT_FALSE(line.find("\\Components\\") != std::string::npos &&
                              line.find(std::string("\\") + kVod + "]") != std::string::npos)
                     << line;
         }},
        {"FRESH1: an upgrade run on a clean node, then repair and uninstall",
         [](SilentRunTest& t) {
             // The node has no earlier release, so the upgrade mode has to do the work of an
             // install. The volume manager and a recorded cache are the evidence that it did.
             NodeState s = step(t, "FRESH1", {"INSTALL_MODE=3", "SOLUTION=1"});
             EXPECT_TRUE(s.has(kVolumeManager));
             // cacheOf gives an empty string for a record without a cache path and "<no record>"
             // for no record, so it takes both comparisons to show that a record exists and names
             // a folder.
             EXPECT_NE(cacheOf(s, kVod), "");
             EXPECT_NE(cacheOf(s, kVod), "<no record>");
             const NodeState repaired = step(t, "FRESH1", {"INSTALL_MODE=4", "SOLUTION=1"});
             EXPECT_EQ(repaired, s);
             s = step(t, "FRESH1", {"INSTALL_MODE=5", "SOLUTION=1"});
             EXPECT_FALSE(s.has(kVolumeManager));
             EXPECT_TRUE(s.records.empty()) << s.describe();
         }},
        {"CLUS4: an add-on's uninstall leaves its parent's maintenance pack",
         [](SilentRunTest& t) {
             const NodeState before = nodestate::read(t, "CLUS4");
             // If the pack's entry were not there to begin with, the comparison with before at the
             // end of the row would say nothing about packs, so the row stops here.
             ASSERT_TRUE(before.entries.count(kHaPack));
             NodeState s = step(t, "CLUS4", {"INSTALL_MODE=1", "SOLUTION=6"});
             EXPECT_TRUE(s.has(kMailAgent));
             s = step(t, "CLUS4", {"INSTALL_MODE=5", "SOLUTION=6"});
             EXPECT_FALSE(s.has(kMailAgent));
             EXPECT_EQ(s.records.count(kMail), 0u);
             EXPECT_TRUE(s.dependents.empty()) << s.describe();
             // The HA solution, its products and its pack are as they were.
             EXPECT_EQ(s, before) << s.describe() << "--- before\n" << before.describe();
         }},
        {"CLUS1: change, repair from the node's cache, uninstall refused",
         [](SilentRunTest& t) {
             // CLUS1 comes with the HA solution in the sample domain, so the row can begin with a
             // change and needs no install first.
             NodeState s = step(t, "CLUS1", {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=NRP"});
             EXPECT_TRUE(s.has(kReplication));
             EXPECT_TRUE(s.options.count(kNrp));
             // The record keeps pointing at the node's cache, where its setup is.
             EXPECT_NE(t.hive("CLUS1").find("\"UninstallString\"=sz:\\\"C:\\\\Program Files\\\\"
                                            "Calvory\\\\Calvory Shared\\\\"),
                       std::string::npos);
             EXPECT_EQ(t.hive("CLUS1").find("Program Files (x86)\\\\Calvory\\\\Calvory Shared"),
                       std::string::npos);
             const NodeState repaired = step(t, "CLUS1", {"INSTALL_MODE=4", "SOLUTION=2"});
             EXPECT_EQ(repaired, s);
             // An unchanged state cannot tell a repair that worked on the replication package from
             // one that passed it by. The package store's list of operations can, so the row looks
             // there for a repair of that product with result 0.
             const auto ops = plat::pkgstore::operations(t.nodeDir("CLUS1"));
             ASSERT_FALSE(ops.empty());
             // Becomes true with the first matching operation and stays true. The list also holds
             // other packages' operations and earlier kinds, so one match anywhere in it is
             // enough.
             bool nrpRepaired = false;
             for (const auto& o : ops)
                 nrpRepaired =
                     nrpRepaired || (o.value("kind") == "repair" &&
                                     o.value("code") == kReplication && o.value("result") == "0");
             EXPECT_TRUE(nrpRepaired);
             // A cluster member's HA solution is refused an uninstall: nothing changes.
             EXPECT_EQ(step(t, "CLUS1", {"INSTALL_MODE=5", "SOLUTION=2"}, 1), s);
         }},
        {"CLUS3 and CLUS4: an install folder on the D: drive, there and missing",
         [](SilentRunTest& t) {
             const NodeState s =
                 step(t, "CLUS3", {"INSTALL_MODE=1", "SOLUTION=6", "INSTALLDIR=D:\\Apps"});
             ASSERT_TRUE(s.has(kMailAgent)) << s.describe();
             // The release's cache is on the chosen drive.
             EXPECT_EQ(cacheOf(s, kMail).rfind("D:\\Apps\\Calvory Shared\\Mirel\\", 0), 0u)
                 << cacheOf(s, kMail);
             // Without the drive's folder the copy fails and says where.
             fs::remove_all(t.nodeDir("CLUS4") / "drives" / "D");
             // Read after the drive's folder is removed, so that the comparison at the end covers
             // the failed run and not the preparation for it.
             const NodeState before = nodestate::read(t, "CLUS4");
             const Outcome run = t.mirel({"INSTALL_MODE=1", "SOLUTION=6", "INSTALLDIR=D:\\Apps",
                                          "NODE=CLUS4", "RELEASE=Installer"});
             EXPECT_EQ(run.exit, 1);
             EXPECT_TRUE(run.says("Files could not be copied to D:\\Apps\\Calvory Shared\\Mirel\\"))
                 << run.out;
             EXPECT_TRUE(run.says(": The network name cannot be found.")) << run.out;
             // The copy of the files fails before anything else may remain: products, entries,
             // records and options have to equal what the node had, although the run was an
             // install that got as far as copying.
             EXPECT_EQ(nodestate::read(t, "CLUS4"), before);
         }},
    };
    // Rows that testpart::mine turns down are skipped before fresh, so they cost no copy of the
    // domain. SCOPED_TRACE puts the row's label on each failure reported while the row runs.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (!testpart::mine(i)) continue;
        SCOPED_TRACE(rows[i].label);
        // Makes a new copy even for the first row, in place of the one SetUp made. An ASSERT that
        // fails inside a row leaves that row's function alone, and the next row still starts from
        // an untouched domain.
        fresh();
        rows[i].run(*this);
    }
}

namespace {

void text(SilentRunTest& t, const std::wstring& node, const std::wstring& key,
          const std::wstring& name, const std::wstring& value) {
    // registryValue takes a pointer to the bytes, so the converted text is held in a local that
    // lives until the call is over. As registryValue creates the key when it is not there, this
    // helper can build a whole new record as well as change one.
    const std::string data = plat::regStringData(value);
    t.registryValue(node, key, name, plat::REG_SZ, &data);
}

// The installer's key of a node, as registryValue names keys.
const std::wstring kMirelKey = L"HKLM\\SOFTWARE\\Calvory\\Mirel\\";

// The solution's record of the release on the node with its values gone, its sub-keys kept.
void emptyRecord(SilentRunTest& t, const std::wstring& node, const std::string& id) {
    const std::wstring key =
        kMirelKey + plat::fromUtf8(nodestate::kRelease) + L"\\Solutions\\" + plat::fromUtf8(id);
    // The names of the values to delete come from a snapshot, so the loop below walks a copy while
    // the registry itself changes.
    const nodestate::Whole before = nodestate::readWhole(t, plat::toUtf8(node));
    const auto values = before.mirel.find(
        nodestate::folded(std::string(nodestate::kRelease) + "\\Solutions\\" + id));
    ASSERT_NE(values, before.mirel.end());
    // A record with no values would make the helper do nothing and its row pass without having
    // tested an emptied record. Like the check before it, this ends the helper and leaves the
    // failure on the test.
    ASSERT_FALSE(values->second.empty());
    // Values go one at a time and the key stays, with whatever lies below it. The result is a
    // solution key that exists but carries no Guid, version or status.
    for (const auto& [name, value] : values->second)
        t.registryValue(node, key, plat::fromUtf8(name), 0, nullptr);
}

// A maintenance pack recorded on the node as an earlier run of its setup would leave it: its
// record in MaintenancePacks\<folder>, its uninstall entry, and its setup's runner in
// C:\Packs\<id>, which records each start in Mirel.argv there.
void pack(SilentRunTest& t, const std::string& node, const std::string& folder,
          const std::string& id, int solution) {
    // Built from the pack's id, so it is unique per pack and a row can form it again to look for
    // the entry: the id hotfix.ha gives {PACK-hotfix.ha}.
    const std::wstring code = plat::fromUtf8("{PACK-" + id + "}");
    // The command that uninstalls the pack. For hotfix.ha with solution 2 it reads
    // "C:\Packs\hotfix.ha\Setup.exe" INSTALL_MODE=5 SOLUTION=2 RELEASE= followed by the release.
    // The quotes belong to the value, around the path alone.
    const std::wstring setup =
        plat::fromUtf8("\"C:\\Packs\\" + id + "\\Setup.exe\" INSTALL_MODE=5 SOLUTION=" +
                       std::to_string(solution) + " RELEASE=") +
        plat::fromUtf8(nodestate::kRelease);
    // Several packs can share one folder, which is why the id forms a further level below
    // Solutions. nodestate::packs reports a pack as folder and id joined by a slash.
    const std::wstring record = L"HKLM\\SOFTWARE\\Calvory\\Mirel\\" +
                                plat::fromUtf8(nodestate::kRelease) + L"\\MaintenancePacks\\" +
                                plat::fromUtf8(folder) + L"\\Solutions\\" + plat::fromUtf8(id);
    const std::wstring n = plat::fromUtf8(node);
    // The record and the uninstall entry are written with the same title and command, and the
    // record's Guid is the name of the entry's key. Change one side alone and the pack no longer
    // looks like one its setup installed.
    text(t, n, record, L"DisplayTitle", plat::fromUtf8("Pack " + id));
    text(t, n, record, L"Guid", code);
    text(t, n, record, L"UninstallString", setup);
    const std::wstring entry =
        L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
    text(t, n, entry, L"DisplayName", plat::fromUtf8("Pack " + id));
    text(t, n, entry, L"UninstallString", setup);
    // A node's C: drive is the folder drives/C below the node, so this is C:\Packs\<id>, the
    // folder the uninstall command names.
    const fs::path dir = t.nodeDir(node) / "drives" / "C" / "Packs" / id;
    fs::create_directories(dir);
    testing_support::placeBuilt(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testrunner",
                                dir / "Mirel");
}

// Goes by a file the pack's own program leaves, not by the registry. An entry can vanish because
// the run deleted it without starting the setup; this tells the two cases apart.
bool packRan(SilentRunTest& t, const std::string& node, const std::string& id) {
    return fs::exists(t.nodeDir(node) / "drives" / "C" / "Packs" / id / "Mirel.argv");
}

}  // namespace

// The sequences that ended with a node other than the run reported, or that no later run could
// service, each ending as reported; three tests, so that they run side by side.
namespace {

// The same shape as the first test's local Row, but at namespace scope, so that the template below
// can take tables from several tests.
struct SequenceRow {
    const char* label;
    void (*run)(SilentRunTest&);
};

template <std::size_t N>
void runRows(SilentRunTest& t, const SequenceRow (&rows)[N]) {
    // N is deduced from the array, so a table can grow without a count to maintain. The index
    // restarts at 0 in each test, and testpart::mine sees the position in that test's own table.
    for (std::size_t i = 0; i < N; ++i) {
        if (!testpart::mine(i)) continue;
        SCOPED_TRACE(rows[i].label);
        // Called through the reference because this is a free function; fresh and the helpers the
        // rows use are public in the fixture for that reason.
        t.fresh();
        rows[i].run(t);
    }
}

}  // namespace

TEST_F(SilentRunTest, RefusalsKeepEveryNodeServiceable) {
    const SequenceRow rows[] = {
        {"NODE1: the volume manager is refused beside HA, whose uninstall leaves nothing behind",
         [](SilentRunTest& t) {
             const NodeState ha = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=NRP"});
             EXPECT_EQ(ha.options, set({kNrp}));
             Outcome refused;
             // Compares the state after the refused install with the one HA's install returned.
             // Any record, entry or option the refused run had begun to write would make the two
             // differ.
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"}, 1, &refused), ha);
             EXPECT_TRUE(refused.says("conflicting product")) << refused.out;
             EXPECT_TRUE(refused.says("Mirel Volume Manager HA")) << refused.out;
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=2"});
             EXPECT_TRUE(s.records.empty()) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_EQ(s.products.size(), 1u) << s.describe();  // the shared runtime
             // With HA gone the volume manager installs.
             s = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             EXPECT_EQ(s.records.count(kVod), 1u);
         }},
        {"LEGACY1: HA and the console are refused beside the earlier release, which upgrades",
         [](SilentRunTest& t) {
             ready(t);
             // Read after ready, whose registry changes would otherwise count as the refused runs'
             // doing. Both solutions are compared with this one state, so the first refusal must
             // not leave anything for the second to find.
             const NodeState before = nodestate::read(t, "LEGACY1");
             for (const char* solution : {"SOLUTION=2", "SOLUTION=3"}) {
                 SCOPED_TRACE(solution);
                 Outcome refused;
                 EXPECT_EQ(step(t, "LEGACY1", {"INSTALL_MODE=1", solution}, 1, &refused), before);
                 EXPECT_TRUE(refused.says("Mirel Volume Manager 5.0")) << refused.out;
                 // The text says to uninstall it, which this media cannot: the way that works.
                 EXPECT_TRUE(refused.says(
                     "Mirel Volume Manager 5.0 cannot be uninstalled with this media: upgrade it "
                     "on LEGACY1 first (INSTALL_MODE=3 SOLUTION=1), then run this again.\n"))
                     << refused.out;
             }
             // Follows the advice the refusal printed, INSTALL_MODE=3 SOLUTION=1, and so shows
             // that the way out named there works on this node.
             NodeState s = step(t, "LEGACY1", {"INSTALL_MODE=3", "SOLUTION=1", "OPTIONS=MPL"});
             // The release's own runtime comes with the upgrade.
             EXPECT_TRUE(s.has(kRuntime)) << s.describe();
             EXPECT_EQ(s.records.count(kVod), 1u);
             // HA replaces it; its uninstall leaves neither release's volume manager.
             s = step(t, "LEGACY1", {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=MPL"});
             // HA brings the volume manager as part of its own solution, so the SOLUTION=1 record
             // must give way to HA's: one record present and the other gone, with the multi-path
             // option carried over.
             EXPECT_EQ(s.records.count(kHa), 1u);
             EXPECT_EQ(s.records.count(kVod), 0u) << s.describe();
             EXPECT_EQ(s.options, set({kMpl}));
             s = step(t, "LEGACY1", {"INSTALL_MODE=5", "SOLUTION=2"});
             EXPECT_TRUE(s.records.empty()) << s.describe();
             // Looks the product up by its name and not by a code, because the two releases'
             // volume managers have different codes. An empty answer rules out both with one
             // check.
             EXPECT_TRUE(s.codeOf("Mirel Volume Manager").empty()) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
         }},
        {"NODE1 and CLUS2: HA stays changeable; a change removes no package that is gone",
         [](SilentRunTest& t) {
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             // The refused run names an option that HA offers as well. Equality with s shows that
             // the refusal did not record NRP on the HA solution.
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=NRP"}, 1), s);
             // A link an earlier run left: the replication component under HA, its package gone.
             text(t, L"NODE1",
                  L"HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\zelt.comp.nrp.x64\\" +
                      plat::fromUtf8(kHa),
                  L"DisplayTitle", L"Mirel Volume Manager HA");
             // Compares the products alone: the row has just planted a link, and the point is that
             // the change neither fails on the replication package that is not there nor touches
             // the packages that are.
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=2"}).products, s.products);
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=WAC"});
             EXPECT_EQ(s.options, set({"zelt.soln.opt.wac"}));
             EXPECT_EQ(s.features(kRulo), "WideAreaCluster") << s.describe();

             // The same two steps on a node that has HA from the sample domain, so that the
             // outcome does not hang on HA having been installed by this row.
             const NodeState clus = nodestate::read(t, "CLUS2");
             EXPECT_EQ(step(t, "CLUS2", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=NRP"}, 1), clus);
             s = step(t, "CLUS2", {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=WAC"});
             EXPECT_EQ(s.options, set({"zelt.soln.opt.wac"}));

             // HA over the volume manager takes its solution and replication once its options are
             // named; once a change removed replication, no link of it is left to remove again.
             const NodeState vod =
                 step(t, "NODE2", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=NRP"});
             Outcome refused;
             // HA without OPTIONS is refused because the node has an option the command does not
             // name. Nothing may change, so vod still describes the node and the next run can
             // start from it.
             EXPECT_EQ(step(t, "NODE2", {"INSTALL_MODE=1", "SOLUTION=2"}, 1, &refused), vod);
             EXPECT_TRUE(refused.says("Option error")) << refused.out;
             // The option by its title and by the word that selects it.
             EXPECT_TRUE(refused.says("\tNetwork Replication (OPTIONS=NRP)")) << refused.out;
             s = step(t, "NODE2", {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=NRP"});
             EXPECT_EQ(s.records.count(kVod), 0u) << s.describe();
             EXPECT_EQ(s.options, set({kNrp}));
             // NODE2 gets the x86 packages, whose product codes differ from the constants above,
             // so the code is looked up by the product's name. It must be taken now, since after
             // the removal there is no product left to ask.
             const std::string nrp = s.codeOf("Mirel Network Replication");
             EXPECT_FALSE(nrp.empty()) << s.describe();
             const char* nrpLink = "Components\\zelt.comp.nrp.x86\\zelt.soln.zizod.server]";
             // Finds the link while replication is installed. This proves that the searched text
             // has the right form, without which the later check for its absence could pass on a
             // mistyped path.
             EXPECT_NE(t.hive("NODE2").find(nrpLink), std::string::npos);
             s = step(t, "NODE2", {"INSTALL_MODE=2", "SOLUTION=2"});
             EXPECT_FALSE(s.has(nrp)) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_EQ(t.hive("NODE2").find(nrpLink), std::string::npos);
             s = step(t, "NODE2", {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=WAC"});
             EXPECT_EQ(s.options, set({"zelt.soln.opt.wac"}));
             // The code is again found by name for the x86 package. Had the product not been
             // found, the feature list would not be the expected WideAreaCluster.
             EXPECT_EQ(s.features(s.codeOf("Rulo Cluster Server")), "WideAreaCluster")
                 << s.describe();
         }},
        {"NODE1: a component record whose code is no product code refuses every run, naming it; "
         "another product's code is no sign of this one",
         [](SilentRunTest& t) {
             const NodeState installed = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             ASSERT_TRUE(installed.has(kVolumeManager) && installed.has(kConsole));
             // The length 4 is needed because the bytes contain zeros: built from the literal
             // alone, the string would end after the first byte. In little-endian order the four
             // bytes are the number 1, which the refusal shows as "1".
             const std::string one("\x01\0\0\0", 4);
             const std::string notACode = plat::regStringData(L"not a code");
             // Two ways for a Guid to be no product code: a value of the wrong type, and text of
             // the right type that is not a code. shown is what the refusal must print for it. The
             // pointers refer to the two locals above, which outlive the loop.
             const struct {
                 const char* component;
                 std::uint32_t type;
                 const std::string* data;
                 const char* shown;
             } bad[] = {
                 {"zelt.comp.vm.x64", plat::REG_DWORD, &one, "1"},
                 {"zelt.comp.vm.x64", plat::REG_SZ, &notACode, "not a code"},
                 {"zelt.comp.console", plat::REG_DWORD, &one, "1"},
             };
             // The runs cover an uninstall, a change and the install of another solution. The last
             // one is refused even when the bad record is the volume manager's, a component the
             // console solution does not install.
             const std::vector<std::vector<std::string>> runs = {
                 {"INSTALL_MODE=5", "SOLUTION=1"},
                 {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=MPL"},
                 {"INSTALL_MODE=1", "SOLUTION=3"}};
             for (const auto& b : bad) {
                 SCOPED_TRACE(std::string(b.component) + " " + b.shown);
                 const std::wstring key = kMirelKey + L"Components\\" + plat::fromUtf8(b.component);
                 const nodestate::Whole whole = nodestate::readWhole(t, "NODE1");
                 // The good code is saved before it is overwritten, so that it can be put back
                 // after the runs. Each case then has exactly one bad record on the node.
                 const std::string code =
                     whole.value("components\\" + std::string(b.component), "guid");
                 t.registryValue(L"NODE1", key, L"Guid", b.type, b.data);
                 // Taken after the bad value is written, so the comparison below covers the
                 // refused runs alone. NodeState does not show the component's Guid, as installed
                 // still matches with the bad one in place, so the hive text is what guards the
                 // record.
                 const std::string hive = t.hive("NODE1");
                 for (const auto& args : runs) {
                     SCOPED_TRACE(args.front());
                     Outcome refused;
                     EXPECT_EQ(step(t, "NODE1", args, 1, &refused), installed);
                     EXPECT_TRUE(refused.says(
                         "The component record HKLM\\SOFTWARE\\Calvory\\Mirel\\Components\\" +
                         std::string(b.component) + " (Guid \"" + b.shown +
                         "\") on NODE1 names no product code"))
                         << refused.out;
                     // A run that is refused must not have reported a finished package first,
                     // which the exit code by itself would not reveal.
                     EXPECT_FALSE(refused.says("successfully")) << refused.out;
                     EXPECT_EQ(t.hive("NODE1"), hive);
                 }
                 // Without this the next case would begin with two bad records, and the refusal
                 // might name the earlier one.
                 text(t, L"NODE1", key, L"Guid", plat::fromUtf8(code));
             }
             // 5.0's code names a product NODE1 does not have: the volume manager's own is the
             // one the uninstall removes.
             text(t, L"NODE1", kMirelKey + L"Components\\zelt.comp.vm.x64", L"Guid",
                  plat::fromUtf8(kVolumeManager50));
             // The record now holds a well-formed code of a product the node does not have. That
             // is no reason to refuse: the run has to find the installed volume manager by other
             // means, and the checks that follow make sure it did not stop at clearing records.
             const NodeState s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=1"});
             EXPECT_FALSE(s.has(kVolumeManager)) << s.describe();
             EXPECT_FALSE(s.entries.count(kVolumeManager)) << s.describe();
             EXPECT_FALSE(s.has(kConsole)) << s.describe();
             EXPECT_TRUE(s.records.empty()) << s.describe();
         }},
        {"CLUS2: the add-on's agent record names a product the node lacks: HA's runs leave the "
         "add-on as it is, and the add-on's uninstall removes its agent",
         [](SilentRunTest& t) {
             step(t, "CLUS2", {"INSTALL_MODE=1", "SOLUTION=6"});
             const std::string agent = "AddOns\\Components\\zelt.comp.mailagent.x64";
             // Well formed, so the runs are not refused as they are for a Guid that is no code at
             // all, but no product of the node has it.
             const std::string noProduct = "{0F0F0F0F-0000-4000-8000-000000000001}";
             const std::string addOn =
                 std::string(nodestate::kRelease) + "\\AddOns\\Solutions\\" + kMail;
             const std::vector<std::vector<std::string>> runs = {
                 {"INSTALL_MODE=3", "SOLUTION=2", "OPTIONS=NRP"},
                 {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=NRP"},
                 {"INSTALL_MODE=4", "SOLUTION=2"}};
             for (const auto& args : runs) {
                 SCOPED_TRACE(args.front());
                 // Written again before each run, so that all three start from the same mismatch
                 // even if one of them were to change the record.
                 text(t, L"CLUS2", kMirelKey + plat::fromUtf8(agent), L"Guid",
                      plat::fromUtf8(noProduct));
                 const nodestate::Whole before = nodestate::readWhole(t, "CLUS2");
                 Outcome run;
                 const NodeState s = step(t, "CLUS2", args, 0, &run);
                 // The agent's title in the output would mean that HA's run had installed or
                 // removed the agent because its record named a product the node lacks.
                 EXPECT_FALSE(run.says("Rulo Agent for Mail Servers")) << run.out;
                 EXPECT_TRUE(s.has(kMailAgent)) << s.describe();
                 const nodestate::Whole after = nodestate::readWhole(t, "CLUS2");
                 // Compares all values of the add-on's own record across HA's run. The trees are
                 // keyed by folded paths, hence the call to folded, and at throws if the record is
                 // gone, which fails the test as well.
                 EXPECT_EQ(after.mirel.at(nodestate::folded(addOn)),
                           before.mirel.at(nodestate::folded(addOn)));
                 EXPECT_EQ(after.value(agent, "Guid"), noProduct);
             }
             // The add-on's record of its agent still names the other code here. The uninstall
             // must remove the agent that is really installed and leave HA's cluster server in
             // place.
             const NodeState s = step(t, "CLUS2", {"INSTALL_MODE=5", "SOLUTION=6"});
             EXPECT_FALSE(s.has(kMailAgent)) << s.describe();
             EXPECT_FALSE(s.records.count(kMail)) << s.describe();
             EXPECT_TRUE(s.has(kRulo)) << s.describe();
         }},
        {"NODE1: a solution record emptied: the uninstall removes what is left, and the install "
         "the repair's refusal names completes it",
         [](SilentRunTest& t) {
             const NodeState installed =
                 step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=MPL"});
             emptyRecord(t, L"NODE1", kVod);
             for (const char* mode : {"INSTALL_MODE=4", "INSTALL_MODE=2"}) {
                 const std::string hive = t.hive("NODE1");
                 // Goes through mirel and not through step, whose own check would fail here: the
                 // solution's uninstall entry is still on the node, while the emptied record no
                 // longer carries its Guid.
                 const Outcome refused = t.mirel({mode, "SOLUTION=1", "NODE=NODE1", "OPTIONS=MPL"});
                 EXPECT_EQ(refused.exit, 1) << refused.out;
                 EXPECT_TRUE(
                     refused.says("install it again to complete it, or uninstall it to "
                                  "remove them"))
                     << refused.out;
                 EXPECT_EQ(t.hive("NODE1"), hive);
             }
             // The uninstall accepts what repair and change refused. Options that are recorded
             // apart from the emptied record have to go too, and the check on the key shows that
             // not even an empty one is left.
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=1"});
             EXPECT_EQ(s.products.size(), 1u) << s.describe();  // the shared runtime
             EXPECT_TRUE(s.records.empty() && s.options.empty()) << s.describe();
             EXPECT_FALSE(s.entries.count(kSolutionEntry)) << s.describe();
             EXPECT_FALSE(nodestate::readWhole(t, "NODE1")
                              .hasKey(std::string(nodestate::kRelease) + "\\Solutions\\" + kVod));

             // The second way out the refusal names needs the same damage again, so the row sets
             // it up on a new copy.
             t.fresh();
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=MPL"});
             emptyRecord(t, L"NODE1", kVod);
             // No OPTIONS is given, yet the result must equal the first install, which had MPL.
             // The option therefore has to come from what the node still records, as the
             // solution's own record has no values left.
             s = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             EXPECT_EQ(s, installed) << s.describe() << "--- installed\n" << installed.describe();
             EXPECT_EQ(s.records[kVod].status, "Complete");
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=1"}), installed);
         }},
        {"NODE1: an uninstall without validation finds nothing of the solution: refused, nothing "
         "changed",
         [](SilentRunTest& t) {
             // Nothing is installed on NODE1 at this point. With validation off the run gets
             // further than usual, so the refusal has to come from the uninstall finding nothing
             // to work on.
             const std::string hive = t.hive("NODE1");
             const NodeState before = nodestate::read(t, "NODE1");
             Outcome refused;
             EXPECT_EQ(
                 step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=1", "VALIDATION=0"}, 1, &refused),
                 before);
             EXPECT_TRUE(refused.says("The product to be uninstalled does not exist"))
                 << refused.out;
             // A parameter error from a call made with an empty product or record would be of no
             // use to the user, so the run must stop with its own message first.
             EXPECT_FALSE(refused.says("The parameter is incorrect")) << refused.out;
             EXPECT_EQ(t.hive("NODE1"), hive);
         }},
    };
    runRows(*this, rows);
}

TEST_F(SilentRunTest, MaintenancePacksAndCachesFollowTheirRecords) {
    const SequenceRow rows[] = {
        {"NODE1: every maintenance pack of the solutions an uninstall removes runs and goes",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=3"});
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=6"});
             // The packs are spread on purpose: two in one folder, two with ids that begin with
             // their solution's id and two that do not, and one that belongs to the add-on.
             // Neither the folder nor the id's form may decide which packs run.
             pack(t, "NODE1", "MP1", "zelt.soln.zizod.server.mp1", 2);
             pack(t, "NODE1", "MP1", "zelt.soln.zizod.server.mp2", 2);
             pack(t, "NODE1", "MP2", "zelt.soln.mail.server.mp1", 6);  // the add-on goes along
             pack(t, "NODE1", "MP2", "hotfix.ha", 2);
             pack(t, "NODE1", "MP2", "hotfix.console", 3);  // the console solution stays
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=2"});
             for (const char* id : {"zelt.soln.zizod.server.mp1", "zelt.soln.zizod.server.mp2",
                                    "zelt.soln.mail.server.mp1", "hotfix.ha"}) {
                 // Running and going are checked apart: the pack's program must have been started,
                 // and its uninstall entry must be gone. The program only notes its start, so the
                 // row does not count on it to clear the entry.
                 EXPECT_TRUE(packRan(t, "NODE1", id)) << id;
                 EXPECT_FALSE(s.entries.count("{PACK-" + std::string(id) + "}")) << id;
             }
             EXPECT_FALSE(packRan(t, "NODE1", "hotfix.console"));
             EXPECT_TRUE(s.entries.count("{PACK-hotfix.console}"));
             // Compares the whole set of remaining packs, so a record that should have gone is
             // noticed as well as the console's pack being lost.
             EXPECT_EQ(nodestate::packs(t, "NODE1"), set({"MP2/hotfix.console"}));
             EXPECT_EQ(s.records.size(), 1u) << s.describe();
             EXPECT_EQ(s.records.count("zelt.soln.dm.gui"), 1u) << s.describe();
             EXPECT_TRUE(s.has(kConsole));
             EXPECT_FALSE(s.has(kVolumeManager));
         }},
        {"CLUS1: a repair, then an upgrade over the same release keep the recorded cache",
         [](SilentRunTest& t) {
             const std::string recorded = cacheOf(nodestate::read(t, "CLUS1"), kHa);
             // Later the row checks that no cache appears below Program Files (x86). That has
             // meaning only if the recorded one lies below Program Files, so the row stops if the
             // sample says otherwise.
             ASSERT_EQ(recorded.rfind("C:\\Program Files\\Calvory\\Calvory Shared\\", 0), 0u)
                 << recorded;
             const NodeState repaired = step(t, "CLUS1", {"INSTALL_MODE=4", "SOLUTION=2"});
             const NodeState s = step(t, "CLUS1", {"INSTALL_MODE=3", "SOLUTION=2", "OPTIONS=MPL"});
             EXPECT_EQ(cacheOf(s, kHa), recorded);
             // One cache of the release on the node, where the record says.
             const fs::path release = t.nodeDir("CLUS1") / "drives" / "C" / "Program Files" /
                                      "Calvory" / "Calvory Shared" / "Mirel" / nodestate::kRelease;
             // A release folder can hold other things, so the names that begin with a brace are
             // collected as the caches.
             std::vector<std::string> caches;
             for (const auto& e : fs::directory_iterator(release))
                 if (e.path().filename().string().front() == '{')
                     caches.push_back(e.path().filename().string());
             EXPECT_EQ(caches, std::vector<std::string>{recorded.substr(recorded.rfind('\\') + 1)});
             EXPECT_FALSE(fs::exists(t.nodeDir("CLUS1") / "drives" / "C" / "Program Files (x86)" /
                                     "Calvory" / "Calvory Shared"));
             EXPECT_EQ(step(t, "CLUS1", {"INSTALL_MODE=4", "SOLUTION=2"}), s);
             // The upgrade sits between the two states and named MPL, so equality means it neither
             // moved the solution nor altered the options the node had.
             EXPECT_EQ(s, repaired);
             // Another folder asked for is not taken: the solution stays where it is.
             Outcome moved;
             EXPECT_EQ(step(t, "CLUS1",
                            {"INSTALL_MODE=3", "SOLUTION=2", "OPTIONS=MPL", "INSTALLDIR=D:\\Apps"},
                            0, &moved),
                       s);
             EXPECT_TRUE(
                 moved.says("Warning: INSTALLDIR is ignored: the node has this release of "
                            "the solution in C:\\Program Files\\Calvory."))
                 << moved.out;
             // Ignoring the folder has to mean that nothing was copied there before the decision,
             // so the folder must not exist at all.
             EXPECT_FALSE(fs::exists(t.nodeDir("CLUS1") / "drives" / "D" / "Apps"));
         }},
    };
    runRows(*this, rows);
}

TEST_F(SilentRunTest, FailedRunsLeaveWhatTheirPackagesDid) {
    const SequenceRow rows[] = {
        {"CLUS4: an add-on whose component record lost its product code (as changes wrote it) "
         "is uninstalled whole",
         [](SilentRunTest& t) {
             NodeState s = step(t, "CLUS4", {"INSTALL_MODE=1", "SOLUTION=6"});
             ASSERT_TRUE(s.has(kMailAgent));
             // Null data makes this a deletion of the Guid, and the type given is not used. The
             // component's key and its link to the add-on stay.
             t.registryValue(L"CLUS4",
                             L"HKLM\\SOFTWARE\\Calvory\\Mirel\\AddOns\\Components\\"
                             L"zelt.comp.mailagent.x64",
                             L"Guid", plat::REG_SZ, nullptr);
             s = step(t, "CLUS4", {"INSTALL_MODE=5", "SOLUTION=6"});
             EXPECT_FALSE(s.has(kMailAgent)) << s.describe();
             EXPECT_EQ(s.records.count(kMail), 0u) << s.describe();
         }},
        {"NODE1: a failed install and a failed change leave what the node had; repairs complete",
         [](SilentRunTest& t) {
             const NodeState before = nodestate::read(t, "NODE1");
             // The switch names the package's file, so just this package fails while those before
             // it in the run go through. The failure comes from the node's simulation; the media
             // stays as it was.
             t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "1603");
             NodeState s =
                 step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=BLINKCOPY"}, 1);
             EXPECT_TRUE(s.records.empty()) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_FALSE(s.has(kVolumeManager));
             // Only the runtime, installed before the failure, stays (with its entry).
             for (const auto& [code, v] : s.products)
                 EXPECT_TRUE(before.has(code) || code == kRuntime);
             // The switch stays in node.conf with the value 0, and the later runs succeed with it
             // there. Forgetting this line would make the following runs fail for the wrong
             // reason.
             t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "0");
             // Nothing is installed to change or repair.
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY"}, 1),
                       s);
             // The same install again completes it.
             const NodeState installed =
                 step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=BLINKCOPY"});
             EXPECT_EQ(installed.features(kVolumeManager), "Blinkcopy");
             EXPECT_EQ(installed.options, set({kBlinkcopy}));
             EXPECT_TRUE(installed.entries.count(kSolutionEntry));
             // A change that fails keeps the records of the options the node has.
             t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "1603");
             // The change asks for one option the node has and one it lacks. After the failure
             // Blinkcopy must still be recorded and MPL must not be, which equality with installed
             // covers in both directions.
             EXPECT_EQ(
                 step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY,MPL"}, 1),
                 installed);
             t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "0");
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=1"}), installed);
             // A repair brings back the solution's lost uninstall entry.
             plat::HKEY root = nullptr;
             // registryValue deletes values, not keys, so the row opens the node's hive itself to
             // remove the whole uninstall entry. The handle is closed before the repair starts.
             ASSERT_EQ(plat::regOpenNodeRoot(L"NODE1", plat::HKEY_LOCAL_MACHINE, &root), 0u);
             EXPECT_EQ(
                 plat::SHDeleteKey(root,
                                   L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                   L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}"),
                 0u);
             plat::RegCloseKey(root);
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=1"}), installed);
         }},
        {"NODE1: a failed change records what its packages left; the next runs go on from it",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             // The cluster server's package fails for the wide-area feature, after the volume
             // manager took Blinkcopy and replication was installed.
             t.nodeConf("NODE1", "fault.package_fail.rulo_x64.msi", "1603");
             const std::vector<std::string> change = {"INSTALL_MODE=2", "SOLUTION=2",
                                                      "OPTIONS=BLINKCOPY,NRP,WAC"};
             const NodeState failed = step(t, "NODE1", change, 1);
             // The record follows the packages and not the request: of the three options asked
             // for, the two whose packages succeeded are recorded, and the wide-area one is not,
             // as the cluster server has no such feature.
             EXPECT_EQ(failed.options, set({kBlinkcopy, kNrp})) << failed.describe();
             EXPECT_EQ(failed.features(kVolumeManager), "Blinkcopy");
             EXPECT_TRUE(failed.has(kReplication));
             EXPECT_EQ(failed.features(kRulo), "");
             t.nodeConf("NODE1", "fault.package_fail.rulo_x64.msi", "0");
             // A repair works from the records, so it must keep the two options and not try to
             // finish the change that failed. Running the change again is what adds the third.
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=2"}), failed);
             NodeState s = step(t, "NODE1", change);
             EXPECT_EQ(s.options, set({kBlinkcopy, kNrp, "zelt.soln.opt.wac"}));
             EXPECT_EQ(s.features(kRulo), "WideAreaCluster");
             s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=2"});
             EXPECT_TRUE(s.records.empty()) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_EQ(s.products.size(), 1u) << s.describe();  // the shared runtime
         }},
        {"NODE1: HA's failed uninstall took the add-on's agent; HA's next run puts back both",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             // The state with both solutions in place is kept as the goal: the last run of the row
             // has to bring the node back to exactly this.
             const NodeState whole = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=6"});
             // The uninstall removes the agent, the console and the cluster server, then fails.
             t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "1603");
             // The failure comes late in the uninstall, at the volume manager. Packages removed
             // before it are not put back, which the two checks on the agent and the cluster
             // server show.
             const NodeState failed = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=2"}, 1);
             EXPECT_FALSE(failed.has(kMailAgent)) << failed.describe();
             EXPECT_FALSE(failed.has(kRulo)) << failed.describe();
             t.nodeConf("NODE1", "fault.package_fail.vmbase_x64.msi", "0");
             // The add-on's own repair cannot install its agent without the cluster server: it
             // is refused with the reason, and changes nothing.
             const Outcome refused =
                 t.mirel({"INSTALL_MODE=4", "SOLUTION=6", "NODE=NODE1", "RELEASE=Installer"});
             EXPECT_EQ(refused.exit, 1);
             EXPECT_TRUE(
                 refused.says("\"Mirel Volume Manager HA\" on NODE1 lacks packages a "
                              "failed run removed: run its repair first."))
                 << refused.out;
             EXPECT_EQ(nodestate::read(t, "NODE1"), failed);
             // HA's change puts back its own packages and the add-on's, with their records.
             const NodeState mended = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=2"});
             EXPECT_EQ(mended, whole) << mended.describe();
         }},
        {"NODE1: a change whose node half is killed before its package leaves its option in "
         "progress",
         [](SilentRunTest& t) {
             const NodeState installed = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             // The arguments are complete here because this run goes through mirelAsync, which
             // adds nothing. The later run goes through step and leaves NODE and RELEASE to it.
             const std::vector<std::string> change = {"INSTALL_MODE=2", "SOLUTION=1",
                                                      "OPTIONS=BLINKCOPY", "NODE=NODE1",
                                                      "RELEASE=Installer"};
             // Has to be set before the runner starts, or the first package could pass before the
             // gate is closed.
             t.gatePackages("NODE1");
             std::future<Outcome> running = t.mirelAsync(change);
             // Waits for the gate or for the run's end, whichever comes first. Without the second
             // condition a run that failed early would hold the test for the full 60 seconds; a
             // wait of 0 seconds merely asks whether the future is ready.
             ASSERT_TRUE(waitReal([&] {
                 return t.atGate("NODE1") ||
                        running.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
             }));
             // Leaves the row if the run ended first. The future comes from std::async, so its
             // destructor waits for the runner, which mirel stops after 120 seconds at the latest.
             ASSERT_TRUE(t.atGate("NODE1")) << "no package reached the gate";
             testsvc::killServices(t.nodeDir("NODE1"));
             // get also waits for the runner to end. The node's files must not be edited or read
             // before that, as the runner is still dealing with the loss of its node half.
             EXPECT_NE(running.get().exit, 0);
             t.nodeConf("NODE1", "fault.package_meet", "0");
             // The record says the option may be there or not; its feature is not.
             const NodeState killed = nodestate::read(t, "NODE1");
             // An option in progress appears in both sets: options holds what is recorded,
             // optionsInProgress those among them that are not settled. The products are compared
             // apart and must not have changed.
             EXPECT_EQ(killed.options, set({kBlinkcopy})) << killed.describe();
             EXPECT_EQ(killed.optionsInProgress, set({kBlinkcopy})) << killed.describe();
             EXPECT_EQ(killed.products, installed.products) << killed.describe();
             // The same change again installs the option and settles its record.
             const NodeState s =
                 step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY"});
             EXPECT_EQ(s.options, set({kBlinkcopy}));
             EXPECT_TRUE(s.optionsInProgress.empty()) << s.describe();
             EXPECT_EQ(s.features(kVolumeManager), "Blinkcopy") << s.describe();
         }},
        {"NODE1, CLUS3: an install whose node half cannot start leaves the node as it was",
         [](SilentRunTest& t) {
             // The node half the runs copy is a few bytes of text, as one rewritten while copied.
             const fs::path nodeHalf = t.installer() / "daRuzozuvod";
             // Removed first, so that the text goes into a new file and is not written into the
             // one that was staged.
             fs::remove(nodeHalf);
             std::ofstream(nodeHalf) << "not a program\n";
             // A fresh node, and an add-on over the HA solution a node has.
             for (const auto& [node, solution] : {std::pair{"NODE1", "1"}, {"CLUS3", "7"}}) {
                 // The complete trees are kept, not just a NodeState, because the run writes
                 // values before the node half starts that NodeState need not show.
                 const nodestate::Whole before = nodestate::readWhole(t, node);
                 Outcome run;
                 step(t, node, {"INSTALL_MODE=1", std::string("SOLUTION=") + solution}, 1, &run);
                 const std::vector<std::string> lines = run.lines();
                 auto failed =
                     std::find(lines.begin(), lines.end(), "Operation failed to complete.");
                 // The message wanted is on the line after the heading. The check makes sure that
                 // the heading was found and is not the last line, since failed[1] would otherwise
                 // read past the end of the vector.
                 ASSERT_TRUE(failed != lines.end() && failed + 1 != lines.end()) << run.out;
                 // The system's text names the program that did not start.
                 EXPECT_TRUE(
                     failed[1].ends_with("\\daRuzozuvod.exe is not a valid Win32 application."))
                     << run.out;
                 EXPECT_EQ(run.lastLine(), "Mirel: status 0xC001001A Installation failed.");
                 // Its records (the product values the master wrote for it among them), uninstall
                 // entries and products are as they were.
                 const nodestate::Whole after = nodestate::readWhole(t, node);
                 EXPECT_EQ(after.mirel, before.mirel) << node;
                 EXPECT_EQ(after.uninstall, before.uninstall) << node;
                 EXPECT_EQ(after.products, before.products) << node;
                 // An equal number of operations shows that no package was even tried. A package
                 // that was installed and taken off again would leave the products equal but add
                 // to this list.
                 EXPECT_EQ(after.operations.size(), before.operations.size()) << node;
             }
             // The media mended, the next run copies the node half again and installs.
             fs::remove(nodeHalf);
             // copy_file refuses to overwrite with its default options, so the text file is
             // removed just before. The program comes from the build's media folder, the same
             // source SetUp stages from.
             fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "daRuzozuvod", nodeHalf);
             const NodeState done = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"}, 0);
             EXPECT_TRUE(done.has(kVolumeManager)) << done.describe();
         }},
        {"NODE1: what a failed install left is refused a repair and a change, and uninstalled",
         [](SilentRunTest& t) {
             const NodeState before = nodestate::read(t, "NODE1");
             // The console fails after the volume manager has been installed, so the run leaves a
             // package and its component's link but no solution record. The two checks that follow
             // the failure confirm that this is the state the row is about.
             t.nodeConf("NODE1", "fault.package_fail.mirelconsole.msi", "1603");
             const NodeState failed = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"}, 1);
             t.nodeConf("NODE1", "fault.package_fail.mirelconsole.msi", "0");
             ASSERT_TRUE(failed.has(kVolumeManager)) << failed.describe();
             EXPECT_TRUE(failed.records.empty()) << failed.describe();
             EXPECT_NE(
                 t.hive("NODE1").find("Components\\zelt.comp.vm.x64\\" + std::string(kVod) + "]"),
                 std::string::npos);
             // A repair or change has no solution to act on: refused, the way out named.
             for (const char* mode : {"INSTALL_MODE=4", "INSTALL_MODE=2"}) {
                 SCOPED_TRACE(mode);
                 Outcome refused;
                 // Equality with failed matters for the second round too: the refused repair must
                 // leave the leftovers as they were for the change to find.
                 EXPECT_EQ(step(t, "NODE1", {mode, "SOLUTION=1"}, 1, &refused), failed);
                 EXPECT_TRUE(
                     refused.says("An installation of Mirel Volume Manager that did not complete "
                                  "left some of its packages on the computer: install it again to "
                                  "complete it, or uninstall it to remove them."))
                     << refused.out;
             }
             // The uninstall removes them: only the shared runtime stays of what the run brought.
             Outcome removed;
             // Unlike repair and change, the uninstall accepts a solution without a record. It has
             // to work from the components' links, and the message about the volume manager shows
             // that it removed a package and did not just end well.
             const NodeState s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=1"}, 0, &removed);
             EXPECT_TRUE(removed.says("'Mirel Volume Manager (x64)' is uninstalled successfully."))
                 << removed.out;
             for (const auto& [code, v] : s.products)
                 EXPECT_TRUE(before.has(code) || code == kRuntime) << code << "\n" << s.describe();
             EXPECT_FALSE(s.entries.count(kVolumeManager)) << s.describe();
             EXPECT_TRUE(s.records.empty()) << s.describe();
             // No component record links the solution any more.
             std::istringstream hive(t.hive("NODE1"));
             for (std::string line; std::getline(hive, line);)
                 EXPECT_FALSE(line.find("\\Components\\") != std::string::npos &&
                              line.find(std::string("\\") + kVod + "]") != std::string::npos)
                     << line;
             // What the uninstall wrote the next run reads: its clean-up entry named no cache
             // version, and every later discovery of the node failed.
             EXPECT_TRUE(step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=3"}).has(kConsole));
         }},
        {"NODE1: after a failed install into D:\\Apps\\Mirel the install keeps that folder",
         [](SilentRunTest& t) {
             // The next install asks no folder (the default), or another one.
             for (const char* asked : {"", "INSTALLDIR=C:\\Elsewhere"}) {
                 SCOPED_TRACE(asked);
                 // The loop needs a new copy per round, because the first round leaves the
                 // solution installed and the second has to start from the failed install again.
                 t.fresh();
                 t.nodeConf("NODE1", "fault.package_fail.mirelconsole.msi", "1603");
                 const NodeState failed = step(t, "NODE1",
                                               {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=MPL",
                                                "INSTALLDIR=D:\\Apps\\Mirel\\"},
                                               1);
                 t.nodeConf("NODE1", "fault.package_fail.mirelconsole.msi", "0");
                 ASSERT_TRUE(failed.has(kVolumeManager)) << failed.describe();
                 ASSERT_TRUE(failed.records.empty()) << failed.describe();
                 // Neither the option nor the folder of the failed run is repeated. Both have to
                 // come from what that run left on the node, and the checks below expect MPL and
                 // D:\Apps\Mirel.
                 std::vector<std::string> args = {"INSTALL_MODE=1", "SOLUTION=1"};
                 if (*asked) args.push_back(asked);
                 Outcome run;
                 const NodeState s = step(t, "NODE1", args, 0, &run);
                 // Compares two truth values, so it fails both ways: when the warning is absent
                 // although a folder was asked for, and when it is printed although none was.
                 EXPECT_EQ(*asked != '\0',
                           run.says("Warning: INSTALLDIR is ignored: an installation of the "
                                    "solution that did not complete left its packages on the node "
                                    "in D:\\Apps\\Mirel."))
                     << run.out;
                 for (const char* code : {kRuntime, kVolumeManager, kConsole})
                     EXPECT_TRUE(s.has(code)) << code << "\n" << s.describe();
                 EXPECT_EQ(s.options, set({kMpl})) << s.describe();
                 ASSERT_EQ(s.records.count(kVod), 1u) << s.describe();
                 EXPECT_EQ(s.records.at(kVod).installLocation, "D:\\Apps\\Mirel\\");
                 EXPECT_EQ(
                     s.records.at(kVod).cachePath.rfind("D:\\Apps\\Mirel\\Calvory Shared\\", 0), 0u)
                     << s.records.at(kVod).cachePath;
                 // Every product, entry and record that names a folder of the installer's cache
                 // names the one cache, where the volume manager is installed beside it.
                 const nodestate::Whole w = nodestate::readWhole(t, "NODE1");
                 // Written in lower case because it is compared with folded text. The paths in the
                 // values may differ in case without meaning another folder.
                 const std::string cache = "d:\\apps\\mirel\\calvory shared\\mirel\\";
                 for (const auto* tree : {&w.mirel, &w.uninstall, &w.products})
                     for (const auto& [key, values] : *tree)
                         for (const auto& [name, value] : values) {
                             const std::string text = nodestate::folded(value);
                             // Values that do not mention the shared folder pass. One that does
                             // must lie in the chosen cache: a value with c:\program
                             // files\calvory\calvory shared would fail, and the message gives its
                             // key and name.
                             EXPECT_TRUE(text.find("calvory shared") == std::string::npos ||
                                         text.find(cache) != std::string::npos)
                                 << key << " " << name << "=" << value;
                         }
                 const std::string vm = nodestate::folded(kVolumeManager);
                 const std::string solutionEntry = nodestate::folded(kSolutionEntry);
                 // A product's folder is recorded without a closing backslash, the solution's with
                 // one. The expected texts keep that difference, since the values are compared as
                 // they stand.
                 EXPECT_EQ(w.products.at(vm).at("install_location"),
                           "D:\\Apps\\Mirel\\Volume Manager");
                 EXPECT_EQ(w.uninstall.at(vm).at("installlocation"),
                           "D:\\Apps\\Mirel\\Volume Manager");
                 EXPECT_EQ(w.uninstall.at(solutionEntry).at("installlocation"),
                           "D:\\Apps\\Mirel\\");
                 // install_source is the folder a package was installed from. All three packages,
                 // the one that failed at first included, must have come from the cache on D:, or
                 // a later repair would look for them in another place.
                 for (const char* code : {kRuntime, kVolumeManager, kConsole})
                     EXPECT_EQ(nodestate::folded(
                                   w.products.at(nodestate::folded(code)).at("install_source"))
                                   .rfind(cache, 0),
                               0u)
                         << code;
                 // One cache on the node's drives.
                 std::vector<std::string> caches;
                 // Walks all drives of the node, so a second cache would be found wherever it was
                 // made. The paths are taken relative to the node and have the host's slashes,
                 // hence the form of the expected text.
                 for (const auto& e :
                      fs::recursive_directory_iterator(t.nodeDir("NODE1") / "drives"))
                     if (e.is_directory() &&
                         nodestate::folded(e.path().filename().string()) == "calvory shared")
                         caches.push_back(fs::relative(e.path(), t.nodeDir("NODE1")).string());
                 EXPECT_EQ(caches, std::vector<std::string>{"drives/D/Apps/Mirel/Calvory Shared"});
             }
         }},
        {"NODE1: a failed install records the options it left; the next install keeps them",
         [](SilentRunTest& t) {
             t.nodeConf("NODE1", "fault.package_fail.rulo_x64.msi", "1603");
             const NodeState failed =
                 step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=BLINKCOPY,NRP"}, 1);
             EXPECT_TRUE(failed.records.empty()) << failed.describe();
             EXPECT_EQ(failed.features(kVolumeManager), "Blinkcopy");
             EXPECT_TRUE(failed.has(kReplication));
             // No solution record exists after this failure, yet the options of the packages that
             // went on are recorded. That is what lets the next install find them.
             EXPECT_EQ(failed.options, set({kBlinkcopy, kNrp})) << failed.describe();
             t.nodeConf("NODE1", "fault.package_fail.rulo_x64.msi", "0");
             // An install with other options keeps those the node has, as over an installed
             // solution.
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=MPL"});
             EXPECT_EQ(s.records.count(kHa), 1u) << s.describe();
             EXPECT_EQ(s.options, set({kBlinkcopy, kMpl, kNrp})) << s.describe();
             // The order differs from the install that puts both on at once: Blinkcopy was already
             // there and MultiPath joined it, so it comes second.
             EXPECT_EQ(s.features(kVolumeManager), "Blinkcopy,MultiPath") << s.describe();
             EXPECT_TRUE(s.has(kReplication));
             // A change to none removes them all.
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=2"});
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_EQ(s.features(kVolumeManager), "") << s.describe();
             EXPECT_FALSE(s.has(kReplication)) << s.describe();
         }},
    };
    runRows(*this, rows);
}

namespace {

// A run whose node half is killed where the change of the package's product holds at the point,
// then the node's state.
NodeState killed(SilentRunTest& t, const std::string& node, std::vector<std::string> args,
                 const std::string& package, const std::string& point) {
    // args is a copy, as in step, so a row can pass the same vector to several killed runs.
    args.push_back("NODE=" + node);
    args.push_back("RELEASE=Installer");
    const SilentRunTest::Killed k = t.killNodeHalfAt(node, args, package, point);
    // held is empty when the run ended without reaching the point. The partial state the row wants
    // was then not made, and the runner's output is printed to show how far it came.
    EXPECT_TRUE(k.held) << "the run ended before " << package << "\n" << k.run.out;
    // Only the node half is killed. The runner lives on, notices the loss and must report a
    // failure with exit 1, not end with its time-out's -1.
    EXPECT_EQ(k.run.exit, 1) << k.run.out << k.run.err;
    // Returns the state without the checks step makes: a run cut off part way may leave a product
    // without its entry or a record without its own. The hold switches are already gone, so the
    // next step runs through.
    return nodestate::read(t, node);
}

}  // namespace

// A run whose node half is killed leaves its partial state, and the next run of any kind completes
// or removes it: no feature or package stays without its record, nor the earlier release's product
// after a repair of the upgrade, nor a dependent's record in progress.
TEST_F(SilentRunTest, KilledRunsLeaveWhatTheNextRunCompletes) {
    const SequenceRow rows[] = {
        {"NODE1: an install killed after the volume manager's package, before its records",
         [](SilentRunTest& t) {
             const std::vector<std::string> install = {"INSTALL_MODE=1", "SOLUTION=1",
                                                       "OPTIONS=MPL"};
             // The feature is there, its option's record in progress.
             auto kill = [&] {
                 const NodeState s = killed(t, "NODE1", install, "vmbase_x64.msi", "noted");
                 EXPECT_EQ(s.features(kVolumeManager), "MultiPath") << s.describe();
                 EXPECT_EQ(s.optionsInProgress, set({kMpl})) << s.describe();
                 EXPECT_EQ(s.records.at(kVod).status, "InProgress");
             };
             kill();
             // A change leaves exactly the options named, and the repair after it keeps them.
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY"});
             EXPECT_EQ(s.features(kVolumeManager), "Blinkcopy") << s.describe();
             EXPECT_EQ(s.options, set({kBlinkcopy}));
             EXPECT_TRUE(s.optionsInProgress.empty()) << s.describe();
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1"});
             EXPECT_EQ(s.features(kVolumeManager), "") << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_EQ(step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=1"}), s);
             // A repair, or the install without the option, completes what was killed; an
             // uninstall removes the package its run recorded nothing of.
             for (const char* mode : {"INSTALL_MODE=4", "INSTALL_MODE=1", "INSTALL_MODE=5"}) {
                 SCOPED_TRACE(mode);
                 t.fresh();
                 kill();
                 s = step(t, "NODE1", {mode, "SOLUTION=1"});
                 if (std::string(mode) == "INSTALL_MODE=5") {
                     EXPECT_FALSE(s.has(kVolumeManager)) << s.describe();
                     EXPECT_FALSE(s.entries.count(kVolumeManager)) << s.describe();
                     EXPECT_TRUE(s.records.empty()) << s.describe();
                     EXPECT_TRUE(s.options.empty()) << s.describe();
                     continue;
                 }
                 EXPECT_EQ(s.features(kVolumeManager), "MultiPath") << s.describe();
                 EXPECT_EQ(s.options, set({kMpl}));
                 EXPECT_TRUE(s.optionsInProgress.empty()) << s.describe();
                 EXPECT_EQ(s.records[kVod].status, "Complete");
                 EXPECT_TRUE(s.has(kConsole));
             }
         }},
        {"NODE1: a record a killed install left without its version keeps its options: HA, "
         "which offers them too, has nothing to uninstall",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=NRP"});
             const std::wstring record = kMirelKey + plat::fromUtf8(nodestate::kRelease) +
                                         L"\\Solutions\\" + plat::fromUtf8(kVod);
             // Writes the state of a killed install by hand: the record has lost its version and
             // says InProgress, while its packages and the replication option are on the node.
             t.registryValue(L"NODE1", record, L"Version", plat::REG_SZ, nullptr);
             text(t, L"NODE1", record, L"InstallStatus", L"InProgress");
             // Read after the record was altered. The uninstall of HA must not take the
             // replication option, which both solutions offer, as a sign that HA is there.
             const std::string hive = t.hive("NODE1");
             const Outcome refused =
                 t.mirel({"INSTALL_MODE=5", "SOLUTION=2", "NODE=NODE1", "RELEASE=Installer"});
             EXPECT_EQ(refused.exit, 1) << refused.out;
             EXPECT_TRUE(refused.says("The product to be uninstalled does not exist"))
                 << refused.out;
             EXPECT_FALSE(refused.says("successfully")) << refused.out;
             EXPECT_EQ(t.hive("NODE1"), hive);
         }},
        {"NODE1: a change killed after replication's package; the next change removes it",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             NodeState s = killed(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=MPL,NRP"},
                                  "nrp_x64.msi", "noted");
             EXPECT_TRUE(s.has(kReplication)) << s.describe();
             // MPL is not in this set: the volume manager's package came before replication's, so
             // its option was settled when the node half was killed. Replication's package is in,
             // and its record is the one left open.
             EXPECT_EQ(s.optionsInProgress, set({kNrp})) << s.describe();
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=MPL"});
             EXPECT_FALSE(s.has(kReplication)) << s.describe();
             EXPECT_EQ(s.options, set({kMpl}));
             EXPECT_EQ(s.features(kVolumeManager), "MultiPath");
             // Killed again, the uninstall takes the package its run recorded nothing of.
             killed(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=NRP"}, "nrp_x64.msi",
                    "noted");
             s = step(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=1"});
             EXPECT_EQ(s.products.size(), 1u) << s.describe();  // the shared runtime
             EXPECT_TRUE(s.records.empty() && s.options.empty()) << s.describe();
         }},
        {"CLUS1: HA's change killed once replication's package went; the next change ends it",
         [](SilentRunTest& t) {
             step(t, "CLUS1", {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=NRP"});
             // The mirror image of an install: this change removes replication, so at the kill the
             // package is gone while its option is still recorded, in progress. The mark alone
             // therefore does not tell whether the feature is there.
             NodeState s =
                 killed(t, "CLUS1", {"INSTALL_MODE=2", "SOLUTION=2"}, "nrp_x64.msi", "noted");
             EXPECT_FALSE(s.has(kReplication)) << s.describe();
             EXPECT_EQ(s.optionsInProgress, set({kNrp})) << s.describe();
             // The package's record names its product code, so the change does not remove a
             // package that is gone, and drops the record's link the killed run left.
             s = step(t, "CLUS1", {"INSTALL_MODE=2", "SOLUTION=2"});
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_FALSE(s.has(kReplication)) << s.describe();
             EXPECT_EQ(
                 t.hive("CLUS1").find("\\Components\\zelt.comp.nrp.x64\\" + std::string(kHa) + "]"),
                 std::string::npos);
         }},
        {"NODE1: a change killed before its feature went on; the repair completes it",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1"});
             // Killed with the entry written: the product store puts the product back.
             NodeState s = killed(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY"},
                                  "vmbase_x64.msi", "entry");
             EXPECT_EQ(s.features(kVolumeManager), "") << s.describe();
             EXPECT_EQ(s.optionsInProgress, set({kBlinkcopy})) << s.describe();
             // The repair names no option. It takes the one in progress as wanted and puts its
             // feature on, where a change without OPTIONS would have removed it.
             s = step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=1"});
             EXPECT_EQ(s.features(kVolumeManager), "Blinkcopy") << s.describe();
             EXPECT_EQ(s.options, set({kBlinkcopy}));
             EXPECT_TRUE(s.optionsInProgress.empty()) << s.describe();
         }},
        {"LEGACY1: an upgrade killed at the removal of 5.0's volume manager; a repair or a change "
         "completes it",
         [](SilentRunTest& t) {
             // The repair as a user runs it (it keeps the options the records say), the change
             // naming the option.
             const std::vector<std::vector<std::string>> nextRuns = {
                 {"INSTALL_MODE=4", "SOLUTION=1"}, {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=MPL"}};
             for (const std::vector<std::string>& next : nextRuns) {
                 SCOPED_TRACE(next.front());
                 t.fresh();
                 ready(t);
                 NodeState s = killed(t, "LEGACY1", {"INSTALL_MODE=3", "SOLUTION=1", "OPTIONS=MPL"},
                                      "vmbase_x64.msi", "entry");
                 // The new release's run was stopped before the old volume manager was gone, so
                 // both the product and its entry are still there. The row needs this state, as
                 // otherwise the next run would have nothing left to remove.
                 EXPECT_TRUE(s.has(kVolumeManager50)) << s.describe();
                 EXPECT_TRUE(s.entries.count(kVolumeManager50)) << s.describe();
                 EXPECT_EQ(s.records[kVod].status, "InProgress");
                 EXPECT_NE(t.hive("LEGACY1").find(kRelease50), std::string::npos);
                 s = step(t, "LEGACY1", next);
                 EXPECT_FALSE(s.has(kVolumeManager50)) << s.describe();
                 EXPECT_FALSE(s.entries.count(kVolumeManager50)) << s.describe();
                 // The earlier release's Solutions key was present after the kill and must be gone
                 // after the next run, even though that run is a repair or a change and not the
                 // upgrade itself.
                 EXPECT_EQ(t.hive("LEGACY1").find(kRelease50), std::string::npos);
                 EXPECT_EQ(s.features(kVolumeManager), "MultiPath") << s.describe();
                 EXPECT_EQ(s.records[kVod].status, "Complete");
                 s = step(t, "LEGACY1", {"INSTALL_MODE=5", "SOLUTION=1"});
                 // Looked up by name, so that the final uninstall is shown to leave neither the
                 // old nor the new volume manager.
                 EXPECT_TRUE(s.codeOf("Mirel Volume Manager").empty()) << s.describe();
                 EXPECT_TRUE(s.records.empty()) << s.describe();
             }
         }},
        {"CLUS4, CLUS2: HA's run killed while it writes a new option's in-progress mark; the "
         "next repair or install completes the option",
         [](SilentRunTest& t) {
             // The n-th change of an option record: the key made (1), its first value (2). Both
             // nodes have the multi-path option recorded and its feature.
             const struct {
                 const char* node;
                 std::vector<std::string> killed, next;
                 const char* write;
             } cases[] = {
                 {"CLUS4",
                  {"INSTALL_MODE=2", "SOLUTION=2", "OPTIONS=BLINKCOPY"},
                  {"INSTALL_MODE=4", "SOLUTION=2"},
                  "1"},
                 {"CLUS2",
                  {"INSTALL_MODE=3", "SOLUTION=2", "OPTIONS=BLINKCOPY"},
                  {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=MPL"},
                  "2"},
             };
             for (const auto& c : cases) {
                 SCOPED_TRACE(c.node);
                 // A copy, because the table is const and the run needs NODE and RELEASE added.
                 // c.next goes through step, which adds them itself.
                 std::vector<std::string> args = c.killed;
                 args.push_back(std::string("NODE=") + c.node);
                 args.push_back("RELEASE=Installer");
                 // Holds on registry writes instead of on a package: the first switch selects the
                 // keys by a part of their path, the second says which matching write to stop at.
                 const SilentRunTest::Killed k =
                     t.killNodeHalfWhere(c.node, args,
                                         {{"fault.registry_hold", "\\SolutionOptions\\"},
                                          {"fault.registry_hold_count", c.write}});
                 ASSERT_TRUE(k.held) << k.run.out;
                 EXPECT_EQ(k.run.exit, 1) << k.run.out;
                 // The new record says the option may be there or not; its feature is not.
                 NodeState s = nodestate::read(t, c.node);
                 EXPECT_EQ(s.optionsInProgress, set({kBlinkcopy})) << s.describe();
                 EXPECT_EQ(s.features(kVolumeManager), "MultiPath") << s.describe();
                 s = step(t, c.node, c.next);
                 // Both cases end with both options, although neither next run names Blinkcopy. It
                 // is taken from its record in progress, and MPL from the record the node had
                 // before.
                 EXPECT_EQ(s.options, set({kBlinkcopy, kMpl})) << s.describe();
                 EXPECT_TRUE(s.optionsInProgress.empty()) << s.describe();
                 EXPECT_EQ(s.features(kVolumeManager), "MultiPath,Blinkcopy") << s.describe();
                 EXPECT_EQ(s.records[kHa].status, "Complete");
                 // The killed run left the option's record without its title, so a settled status
                 // alone would not show that the record was completed. The title is read back for
                 // that reason.
                 const nodestate::Whole w = nodestate::readWhole(t, c.node);
                 EXPECT_EQ(w.value("{fbe92ddb-c796-4ac7-b2a1-be2c0f9d2855}\\SolutionOptions\\" +
                                       std::string(kBlinkcopy),
                                   "DisplayTitle"),
                           "Blinkcopy Snapshots");
             }
         }},
        {"NODE1: HA's uninstall killed at the database agent; HA's repair completes the add-on",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             const NodeState whole = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=7"});
             // The components the add-on's record lists: its install lists the node's own.
             const std::string listed = std::string(nodestate::kRelease) +
                                        "\\AddOns\\Solutions\\zelt.soln.db.server\\Components";
             // The list of the add-on's components is taken before the damage and compared after
             // the repair. HA's repair installs HA's components as well and must not add them to
             // the add-on's list.
             const std::set<std::string> own = nodestate::readWhole(t, "NODE1").children(listed);
             EXPECT_EQ(own, set({"zelt.comp.dbagent.x64"}));
             NodeState s =
                 killed(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=2"}, "dbagent_x64.msi", "entry");
             // The uninstall was for HA, and yet the add-on's record is the one marked, since its
             // agent is removed along with its parent. The repair of HA therefore has to settle a
             // record that is not its own.
             EXPECT_EQ(s.records["zelt.soln.db.server"].status, "InProgress") << s.describe();
             s = step(t, "NODE1", {"INSTALL_MODE=4", "SOLUTION=2"});
             EXPECT_EQ(s, whole) << s.describe() << "--- before\n" << whole.describe();
             EXPECT_EQ(nodestate::readWhole(t, "NODE1").children(listed), own);
         }},
        {"NODE2: the add-on's install killed before its record's version and status; HA's "
         "uninstall takes that record along, and the add-on's own uninstall removes it",
         [](SilentRunTest& t) {
             for (const char* solution : {"SOLUTION=2", "SOLUTION=7"}) {
                 SCOPED_TRACE(solution);
                 t.fresh();
                 step(t, "NODE2", {"INSTALL_MODE=1", "SOLUTION=2", "OPTIONS=MPL"});
                 // Stops at the tenth registry write the hold matches, so the spot depends on how
                 // many writes the install makes before it and in which order. If that changes,
                 // the count has to be chosen anew until the record exists but its status is still
                 // empty.
                 const SilentRunTest::Killed k = t.killNodeHalfWhere(
                     "NODE2", {"INSTALL_MODE=1", "SOLUTION=7", "NODE=NODE2", "RELEASE=Installer"},
                     {{"fault.registry_hold", "*"}, {"fault.registry_hold_count", "10"}});
                 ASSERT_TRUE(k.held) << k.run.out;
                 NodeState s = nodestate::read(t, "NODE2");
                 // Confirms that the hold fell in the right place: the add-on's key must exist and
                 // its status must not be written yet. Too early a stop fails here, too late a one
                 // fails at the check on the status.
                 ASSERT_EQ(s.records.count("zelt.soln.db.server"), 1u) << s.describe();
                 EXPECT_EQ(s.records.at("zelt.soln.db.server").status, "") << s.describe();
                 const std::size_t products = s.products.size();
                 s = step(t, "NODE2", {"INSTALL_MODE=5", solution});
                 EXPECT_EQ(s.records.count("zelt.soln.db.server"), 0u) << s.describe();
                 EXPECT_TRUE(s.dependents.empty()) << s.describe();
                 // With HA named, everything but the shared runtime goes. With the add-on named,
                 // HA stays complete and the number of products is the same as after the kill,
                 // because the add-on's package had not been installed yet.
                 if (std::string(solution) == "SOLUTION=2") {
                     EXPECT_TRUE(s.records.empty() && s.options.empty()) << s.describe();
                     EXPECT_EQ(s.products.size(), 1u) << s.describe();  // the shared runtime
                 } else {
                     EXPECT_EQ(s.records.at(kHa).status, "Complete") << s.describe();
                     EXPECT_EQ(s.products.size(), products) << s.describe();
                 }
             }
         }},
        {"NODE1: records that name no code stand for their own packages: runs killed at them",
         [](SilentRunTest& t) {
             // Replication's record without its code, a change killed once its package went:
             // the upgrade naming the option installs it again.
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=MPL,NRP"});
             // Null data deletes the Guid. The record then has nothing to compare with the
             // installed products, and the run must still connect it with the replication package.
             t.registryValue(L"NODE1", kMirelKey + L"Components\\zelt.comp.nrp.x64", L"Guid", 0,
                             nullptr);
             NodeState s = killed(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=MPL"},
                                  "nrp_x64.msi", "noted");
             EXPECT_FALSE(s.has(kReplication)) << s.describe();
             EXPECT_EQ(s.optionsInProgress, set({kNrp})) << s.describe();
             // After the kill the option is recorded but its package is gone. Going by the record
             // alone, the upgrade would take replication as present and skip it, so the check on
             // the product is the one that counts.
             s = step(t, "NODE1", {"INSTALL_MODE=3", "SOLUTION=1", "OPTIONS=NRP"});
             EXPECT_TRUE(s.has(kReplication)) << s.describe();
             EXPECT_TRUE(s.options.count(kNrp) && s.optionsInProgress.empty()) << s.describe();
             // The volume manager's record without its code, an uninstall killed once its
             // package went: the change puts it back with its feature.
             t.fresh();
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "OPTIONS=MPL"});
             t.registryValue(L"NODE1", kMirelKey + L"Components\\zelt.comp.vm.x64", L"Guid", 0,
                             nullptr);
             s = killed(t, "NODE1", {"INSTALL_MODE=5", "SOLUTION=1"}, "vmbase_x64.msi", "noted");
             EXPECT_FALSE(s.has(kVolumeManager)) << s.describe();
             // The killed uninstall had already removed the volume manager. The change is given
             // the solution's option again and must install the package anew, not merely adjust
             // the features of a product that is not there.
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=MPL"});
             EXPECT_EQ(s.features(kVolumeManager), "MultiPath") << s.describe();
             EXPECT_EQ(s.records[kVod].status, "Complete") << s.describe();
             EXPECT_EQ(s.options, set({kMpl})) << s.describe();
         }},
        {"NODE1: the runtime's program killed at its record of operations, its product in; the "
         "next install and the repair record it for the solution",
         [](SilentRunTest& t) {
             // The last argument, false, says that the process held is the runtime package's own
             // program. killNodeHalfWhere then expects its id to differ from the node half's, and
             // kills that program, so the node half survives to report the failure.
             const SilentRunTest::Killed k = t.killNodeHalfWhere(
                 "NODE1", {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"},
                 {{"fault.operations_hold", "1"}, {"fault.operations_hold_count", "1"}}, {}, false);
             ASSERT_TRUE(k.held) << k.run.out;
             EXPECT_EQ(k.run.exit, 1) << k.run.out;
             NodeState s = nodestate::read(t, "NODE1");
             ASSERT_TRUE(s.has(kRuntime)) << s.describe();
             // The link from the runtime's component to the solution is what the killed run did
             // not get to write. The product being installed does not show it, so the row looks
             // for the key itself.
             const std::string link = std::string("Components\\zelt.comp.runtime.x64\\") + kVod;
             // The two runs follow one another on the same copy: the install has to add the link
             // for a runtime that is already there, and the repair after it has to keep it.
             for (const char* mode : {"INSTALL_MODE=1", "INSTALL_MODE=4"}) {
                 SCOPED_TRACE(mode);
                 s = step(t, "NODE1", {mode, "SOLUTION=1"});
                 EXPECT_TRUE(s.has(kRuntime) && s.has(kVolumeManager)) << s.describe();
                 EXPECT_EQ(s.records[kVod].status, "Complete");
                 EXPECT_TRUE(nodestate::readWhole(t, "NODE1").hasKey(link));
             }
         }},
    };
    runRows(*this, rows);
}
