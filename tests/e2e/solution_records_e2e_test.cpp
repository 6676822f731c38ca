// Sequences of solutions, options and modes on the sample nodes, one row each on a fresh copy of
// the sample domain, with the node's state read after every step: products with their features
// and patches, uninstall entries, the solution records with their cache folders, the dependents'
// lists and the option records.
#include <gtest/gtest.h>

#include "e2e/node_state_testing.h"

using namespace silentrun;
using nodestate::NodeState;

namespace {

constexpr const char* kRuntime = "{8786D94C-8631-461C-A730-34C99A040B14}";
constexpr const char* kRuntimeX86 = "{BC45557D-18F4-498F-A6B0-E7BABB009AC4}";
constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kReplication = "{490E14E9-16C6-4251-BFCB-DCD54807DC20}";
constexpr const char* kRulo = "{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}";
constexpr const char* kMailAgent = "{7B61C718-270F-4B93-8CDE-205D37D736A1}";
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
constexpr const char* kHaPack = "{3E1B7C52-9A64-4D0F-B8E3-5C27D9A10F6B}";

constexpr const char* kVod = "zelt.soln.vod.server";
constexpr const char* kHa = "zelt.soln.zizod.server";
constexpr const char* kMail = "zelt.soln.mail.server";
constexpr const char* kMpl = "zelt.soln.opt.mpl";
constexpr const char* kBlinkcopy = "zelt.soln.opt.blinkcopy";
constexpr const char* kNrp = "zelt.soln.opt.nrp";

// One run of the sequence, then the node's state.
NodeState step(SilentRunTest& t, const std::string& node, std::vector<std::string> args,
               int exit = 0) {
    args.push_back("NODE=" + node);
    args.push_back("RELEASE=Installer");
    const Outcome run = t.mirel(args);
    EXPECT_EQ(run.exit, exit) << run.out << run.err;
    expectNoRawInserts(run);
    NodeState s = nodestate::read(t, node);
    // Whatever the run did, every product it knows has its entry and no entry outlives its
    // product, and each record of the release has its entry.
    for (const auto& [code, v] : s.products) EXPECT_TRUE(s.entries.count(code)) << code;
    for (const auto& [id, r] : s.records) EXPECT_TRUE(s.entries.count(r.guid)) << id;
    return s;
}

std::string cacheOf(const NodeState& s, const std::string& id) {
    auto it = s.records.find(id);
    return it == s.records.end() ? "<no record>" : it->second.cachePath;
}

std::set<std::string> set(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

}  // namespace

TEST_F(SilentRunTest, SolutionsOptionsAndModesLeaveTheNodeAsTheyReport) {
    struct Row {
        const char* label;
        void (*run)(SilentRunTest&);
    };
    const Row rows[] = {
        {"NODE1: the add-on goes with its parent",
         [](SilentRunTest& t) {
             step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=2"});
             NodeState s = step(t, "NODE1", {"INSTALL_MODE=1", "SOLUTION=6"});
             EXPECT_TRUE(s.has(kMailAgent));
             EXPECT_EQ(s.records[kMail].folder, "AddOns");
             // The add-on is listed below the parent's own record.
             EXPECT_EQ(s.dependents, std::set<std::string>{std::string(kHa) + "/" + kMail});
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
             EXPECT_EQ(s.features(kVolumeManager), "MultiPath,Blinkcopy");
             EXPECT_EQ(s.options, set({kBlinkcopy, kMpl}));
             s = step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1"});
             EXPECT_EQ(s.features(kVolumeManager), "");
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_TRUE(s.has(kVolumeManager));
         }},
        {"NODE2: OPTIONS with an uninstall records nothing",
         [](SilentRunTest& t) {
             const NodeState before = nodestate::read(t, "NODE2");
             const NodeState installed = step(t, "NODE2", {"INSTALL_MODE=1", "SOLUTION=1"});
             EXPECT_EQ(installed.records.count(kVod), 1u);
             EXPECT_GT(installed.products.size(), before.products.size() + 1);
             const Outcome run = t.mirel({"INSTALL_MODE=5", "SOLUTION=1", "OPTIONS=NRP",
                                          "NODE=NODE2", "RELEASE=Installer"});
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
             EXPECT_EQ(nodestate::read(t, "NODE1"), installed);
             const NodeState s =
                 step(t, "NODE1", {"INSTALL_MODE=2", "SOLUTION=1", "OPTIONS=BLINKCOPY"});
             EXPECT_EQ(s.features(kVolumeManager), "Blinkcopy");
             EXPECT_EQ(s.options, set({kBlinkcopy}));
         }},
        {"LEGACY1: upgrade, repair, change, uninstall",
         [](SilentRunTest& t) {
             t.registryValue(L"LEGACY1",
                             L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                             L"vmrunonce", 0, nullptr);
             const std::string warn(1, '\x01');
             t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy",
                             plat::REG_BINARY, &warn);
             const std::string cache = "C:\\Program Files (x86)\\Calvory\\Calvory Shared\\Mirel\\" +
                                       std::string(nodestate::kRelease) + "\\{5.1.0.0}";
             NodeState s = step(t, "LEGACY1", {"INSTALL_MODE=3", "SOLUTION=1", "OPTIONS=MPL"});
             EXPECT_EQ(cacheOf(s, kVod), cache);
             // The product lands in its own folder below the solution's.
             EXPECT_EQ(s.products[kVolumeManager],
                       "5.1.00012 | MultiPath |  | C:\\Program Files\\Calvory\\Volume Manager");
             EXPECT_EQ(s.options, set({kMpl}));
             for (const char* mode : {"INSTALL_MODE=4", "INSTALL_MODE=2"}) {
                 SCOPED_TRACE(mode);
                 const NodeState again = step(t, "LEGACY1", {mode, "SOLUTION=1", "OPTIONS=MPL"});
                 EXPECT_EQ(again.products, s.products);
                 EXPECT_EQ(cacheOf(again, kVod), cache);
                 EXPECT_EQ(again.options, set({kMpl}));
             }
             s = step(t, "LEGACY1", {"INSTALL_MODE=5", "SOLUTION=1"});
             EXPECT_FALSE(s.has(kVolumeManager)) << s.describe();
             EXPECT_FALSE(s.has(kConsole));
             EXPECT_TRUE(s.records.empty()) << s.describe();
             EXPECT_TRUE(s.options.empty()) << s.describe();
             EXPECT_FALSE(s.entries.count(kSolutionEntry));
         }},
        {"FRESH1: an upgrade run on a clean node, then repair and uninstall",
         [](SilentRunTest& t) {
             NodeState s = step(t, "FRESH1", {"INSTALL_MODE=3", "SOLUTION=1"});
             EXPECT_TRUE(s.has(kVolumeManager));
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
             const auto ops = plat::pkgstore::operations(t.nodeDir("CLUS1"));
             ASSERT_FALSE(ops.empty());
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
             const NodeState before = nodestate::read(t, "CLUS4");
             const Outcome run = t.mirel({"INSTALL_MODE=1", "SOLUTION=6", "INSTALLDIR=D:\\Apps",
                                          "NODE=CLUS4", "RELEASE=Installer"});
             EXPECT_EQ(run.exit, 1);
             EXPECT_TRUE(run.says("Files could not be copied to D:\\Apps\\Calvory Shared\\Mirel\\"))
                 << run.out;
             EXPECT_TRUE(run.says(": The network name cannot be found.")) << run.out;
             EXPECT_EQ(nodestate::read(t, "CLUS4"), before);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fresh();
        row.run(*this);
    }
}
