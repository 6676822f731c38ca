// A node whose product store (state/products.conf) cannot be read whole: every operation of the
// silent runner on it fails naming the file, and nothing on the node changes; mirel-sim
// show-products says so too. One install first, then each kind of damage on that state. And a node
// half killed in the middle of a change: the change is rolled back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "e2e/silent_run_testing.h"

using namespace silentrun;

namespace {

constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";

// What a damaged store must keep as it is: the node's products and operations, and the uninstall
// entries of its hive, as bytes (a directory, a link or a pipe in the store's place reads as a
// marker).
std::map<std::string, std::string> nodeState(SilentRunTest& t) {
    const fs::path state = t.nodeDir("NODE1") / "state";
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const char* name : {"products.conf", "operations.conf", "products.journal"}) {
        const fs::path file = state / name;
        const auto status = fs::symlink_status(file, ec);
        if (fs::is_symlink(status))
            out[name] = "link to " + fs::read_symlink(file, ec).string();
        else if (fs::is_directory(status))
            out[name] = "a directory";
        else if (fs::is_fifo(status))
            out[name] = "a named pipe";  // never opened: that would wait for a writer
        else
            out[name] = fs::exists(status) ? readFile(file) : "absent";
    }
    // The uninstall entries, header lines and values: every line below an Uninstall key.
    std::string entries;
    bool inside = false;
    std::istringstream hive(t.hive("NODE1"));
    for (std::string line; std::getline(hive, line);) {
        if (!line.empty() && line[0] == '[')
            inside = line.find("\\Uninstall\\") != std::string::npos;
        if (inside) entries += line + "\n";
    }
    out["uninstall entries"] = entries;
    return out;
}

}  // namespace

TEST_F(SilentRunTest, ADamagedProductStoreStopsEveryOperationAndChangesNothing) {
    const std::vector<std::string> install = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1",
                                              "RELEASE=Installer"};
    const Outcome first = mirel(install);
    ASSERT_EQ(first.exit, 0) << first.out << first.err;
    ASSERT_TRUE(hasUninstallEntry("NODE1", kVolumeManager));
    const fs::path store = nodeDir("NODE1") / "state" / "products.conf";
    const std::string whole = readFile(store);
    ASSERT_NE(whole.find(kVolumeManager), std::string::npos);

    const std::vector<std::string> remove = {"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"};
    struct Op {
        const char* label;
        std::vector<std::string> args;
    };
    const std::vector<Op> twoOps = {{"uninstall", remove}, {"install", install}};
    // A pipe stood every operation still, and the check host, until killed: each is run once.
    const std::vector<Op> everyOp = {
        {"uninstall", remove},
        {"install", install},
        {"repair", {"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"}},
        {"change", {"INSTALL_MODE=2", "SOLUTION=1", "NODE=NODE1", "OPTIONS=MPL"}},
        {"upgrade", {"INSTALL_MODE=3", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"}},
    };
    struct Damage {
        const char* label;
        void (*apply)(const fs::path& store, const std::string& whole);
        const std::vector<Op>* ops = nullptr;
    } damages[] = {
        {"a NUL inside the volume manager's code",
         [](const fs::path& store, const std::string& whole) {
             std::string bytes = whole;
             bytes[bytes.find(kVolumeManager) + 4] = '\0';
             std::ofstream(store, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"cut in half",
         [](const fs::path& store, const std::string& whole) {
             std::ofstream(store, std::ios::binary | std::ios::trunc)
                 << whole.substr(0, whole.size() / 2);
         }},
        {"cut at a record's end",
         [](const fs::path& store, const std::string& whole) {
             std::ofstream(store, std::ios::binary | std::ios::trunc)
                 << whole.substr(0, whole.rfind("\n[product]") + 1);
         }},
        {"a directory",
         [](const fs::path& store, const std::string&) {
             fs::remove(store);
             fs::create_directory(store);
         }},
        {"a symbolic-link loop",
         [](const fs::path& store, const std::string&) {
             fs::remove(store);
             fs::create_symlink("products.conf", store);
         }},
        {"emptied (0 bytes)",
         [](const fs::path& store, const std::string&) {
             std::ofstream(store, std::ios::binary | std::ios::trunc);
         }},
        {"a named pipe",
         [](const fs::path& store, const std::string&) {
             fs::remove(store);
             ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
         },
         &everyOp},
    };
    const fs::path tool = fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim";
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        d.apply(store, whole);
        const auto before = nodeState(*this);
        for (const Op& op : d.ops ? *d.ops : twoOps) {
            SCOPED_TRACE(op.label);
            const Outcome run = mirel(op.args, 60);
            EXPECT_EQ(run.exit, 1) << run.out << run.err;
            EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
            EXPECT_EQ(run.lastLine().find("0x00000000"), std::string::npos) << run.out;
            // The file is named, and no product is said to be done.
            EXPECT_TRUE(run.says(store.string() + ": ")) << run.out;
            EXPECT_FALSE(run.says("successfully.")) << run.out;
            expectNoRawInserts(run);
            EXPECT_EQ(nodeState(*this), before);
        }
        if (d.ops == &everyOp) {
            // The check host reads no product: it ends with its table, the node as it was.
            const Outcome checked =
                runProgram(installer() / "checkhost",
                           {"--nodes", "NODE1", "--groups", "System", "--out",
                            (work_ / "results.xml").string()},
                           {"MIREL_SIM_ROOT=" + domain_.string()}, installer(), work_, 60);
            EXPECT_NE(checked.exit, -1) << "the check host did not end";
            EXPECT_NE(checked.out.find("NODE1"), std::string::npos) << checked.out << checked.err;
            EXPECT_EQ(nodeState(*this), before);
        }
        const Outcome shown =
            runProgram(tool, {"show-products", domain_.string(), "NODE1"}, {}, work_, work_, 60);
        EXPECT_EQ(shown.exit, 1) << shown.out << shown.err;
        EXPECT_EQ(shown.out, "");
        EXPECT_NE(shown.err.find("mirel-sim: " + store.string() + ": "), std::string::npos)
            << shown.err;
        EXPECT_EQ(nodeState(*this), before);

        fs::remove(store);
        std::ofstream(store, std::ios::binary) << whole;
    }
    // Put back whole, the store serves again: the products go and their entries with them.
    const Outcome uninstall = mirel({"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"});
    ASSERT_EQ(uninstall.exit, 0) << uninstall.out << uninstall.err;
    for (const char* code : {kVolumeManager, kConsole, kSolutionEntry}) {
        EXPECT_FALSE(products("NODE1").count(code)) << code;
        EXPECT_FALSE(hasUninstallEntry("NODE1", code)) << code;
    }
}

// The node half killed in the middle of a repair, as soon as its journal holds the volume
// manager's record: the next reader rolls the change back whole, and the product is as it was
// (record and uninstall entry); the next repair and the uninstall find it so.
TEST_F(SilentRunTest, ANodeHalfKilledInARepairLeavesTheProductWhole) {
    const Outcome installed =
        mirel({"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"});
    ASSERT_EQ(installed.exit, 0) << installed.out << installed.err;
    const fs::path state = nodeDir("NODE1") / "state";
    auto record = [&] {
        std::string out = "none";
        for (const plat::ConfSection& p : plat::pkgstore::products(nodeDir("NODE1")))
            if (p.value("code") == kVolumeManager) {
                out.clear();
                for (const auto& [key, value] : p.entries) out += key + "=" + value + "\n";
            }
        return out;
    };
    auto entry = [&] {
        std::string out;
        bool inside = false;
        std::istringstream lines(hive("NODE1"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '[')
                inside = line.find(std::string("\\Uninstall\\") + kVolumeManager + "]") !=
                         std::string::npos;
            if (inside && !line.starts_with(";")) out += line + "\n";  // not the hive's end line
        }
        return out.empty() ? "none" : out;
    };
    const std::string recordBefore = record(), entryBefore = entry();
    ASSERT_NE(recordBefore, "none");
    ASSERT_NE(entryBefore, "none");

    nodeConf("NODE1", "fault.package_hold.vmbase_x64.msi", "journal");
    Spawned repair(installer() / "Mirel", {"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"},
                   {"MIREL_SIM_ROOT=" + domain_.string()}, installer(), work_);
    const fs::path mark = domain_ / ".package_hold" / "NODE1";
    ASSERT_TRUE(waitReal([&] { return fs::exists(mark) || repair.ended(); }))
        << repair.outputSoFar();
    auto held = plat::Conf::load(mark);
    ASSERT_TRUE(held) << "the repair ended before the volume manager's change\n"
                      << repair.outputSoFar();
    EXPECT_EQ(held->top().value("code"), kVolumeManager);
    EXPECT_TRUE(fs::exists(state / "products.journal"));
    // The process held there is the node half, the node service the repair started.
    const std::string pid = held->top().value("pid");
    std::string servicePid;
    if (auto db = plat::Conf::load(state / "services.conf"))
        for (const auto* s : db->sections("service"))
            if (s->value("name") == "daRuzozuvod") servicePid = s->value("pid");
    ASSERT_EQ(pid, servicePid);
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    const Outcome killed = repair.wait(120);
    // Never said to have gone through.
    EXPECT_EQ(killed.exit, 1) << killed.out << killed.err;
    EXPECT_FALSE(killed.says("successfully")) << killed.out;
    // The master's words for the half that died come as one line, no blank one after them.
    for (const std::string& line : killed.lines())
        EXPECT_TRUE(!line.empty() && line.back() != '\r') << killed.out;
    fs::remove(mark);
    auto conf = plat::Conf::load(nodeDir("NODE1") / "node.conf");
    ASSERT_TRUE(conf);
    conf->top().erase("fault.package_hold.vmbase_x64.msi");
    ASSERT_TRUE(conf->save(nodeDir("NODE1") / "node.conf"));

    // The product as it was, for the first reader: mirel-sim, then the runner's next repair.
    const Outcome shown =
        runProgram(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim",
                   {"show-products", domain_.string(), "NODE1"}, {}, work_, work_, 60);
    EXPECT_EQ(shown.exit, 0) << shown.err;
    EXPECT_NE(shown.out.find(kVolumeManager), std::string::npos) << shown.out;
    EXPECT_FALSE(fs::exists(state / "products.journal"));
    EXPECT_EQ(record(), recordBefore);
    EXPECT_EQ(entry(), entryBefore);

    const Outcome again = mirel({"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"});
    EXPECT_EQ(again.exit, 0) << again.out << again.err;
    EXPECT_NE(record(), "none");
    EXPECT_NE(entry(), "none");
    const Outcome removed = mirel({"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"});
    EXPECT_EQ(removed.exit, 0) << removed.out << removed.err;
    EXPECT_TRUE(removed.says("'Mirel Volume Manager (x64)' is uninstalled successfully."))
        << removed.out;
    EXPECT_EQ(record(), "none");
    EXPECT_EQ(entry(), "none");
}
