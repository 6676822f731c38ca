// A node whose product store (state/products.conf) cannot be read whole: every operation of the
// silent runner on it fails naming the file, and nothing on the node changes; mirel-sim
// show-products says so too. One install first, then each kind of damage on that state. And a node
// half killed in the middle of a change of a product: the change is rolled back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>

#include "e2e/silent_run_testing.h"

using namespace silentrun;

namespace {

constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
// How a refusal names NODE1's store.
constexpr const char* kStoreNamed = "The product store of NODE1 (state/products.conf): ";

// What a damaged store must keep as it is: the node's products and operations, the uninstall
// entries of its hive and the installer's records of the release (the solution's record with its
// mode, status and log folder), as bytes (a directory, a link or a pipe in the store's place reads
// as a marker).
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
    // The uninstall entries and the release's records, header lines and values: every line below
    // an Uninstall key or the release's key.
    std::string entries, records;
    std::string* inside = nullptr;
    std::istringstream hive(t.hive("NODE1"));
    for (std::string line; std::getline(hive, line);) {
        if (!line.empty() && line[0] == '[')
            inside = line.find("\\Uninstall\\") != std::string::npos         ? &entries
                     : line.find("\\Calvory\\Mirel\\{") != std::string::npos ? &records
                                                                             : nullptr;
        if (inside) *inside += line + "\n";
    }
    out["uninstall entries"] = entries;
    out["records"] = records;
    return out;
}

// What the volume manager is on NODE1: its record and its uninstall entry, each as text ("none"
// for either that is not there). A roll-back brings back both, as they were.
struct Product {
    std::string record, entry;
    bool operator==(const Product&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Product& p) {
    return out << "record:\n" << p.record << "entry:\n" << p.entry;
}
Product volumeManager(SilentRunTest& t) {
    Product p{"none", ""};
    for (const plat::ConfSection& r : plat::pkgstore::products(t.nodeDir("NODE1")))
        if (r.value("code") == kVolumeManager) {
            p.record.clear();
            for (const auto& [key, value] : r.entries) p.record += key + "=" + value + "\n";
        }
    bool inside = false;
    std::istringstream lines(t.hive("NODE1"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[')
            inside =
                line.find(std::string("\\Uninstall\\") + kVolumeManager + "]") != std::string::npos;
        if (inside && !line.starts_with(";")) p.entry += line + "\n";  // not the hive's end line
    }
    if (p.entry.empty()) p.entry = "none";
    return p;
}

bool everyKillPoint() {
    const char* v = std::getenv("MIREL_KILL_POINTS");
    return v && std::string(v) == "all";
}

}  // namespace

TEST_F(SilentRunTest, ADamagedProductStoreStopsEveryOperationAndChangesNothing) {
    const std::vector<std::string> install = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1",
                                              "RELEASE=Installer"};
    const Outcome first = mirel(install);
    ASSERT_EQ(first.exit, 0) << first.out << first.err;
    ASSERT_TRUE(hasUninstallEntry("NODE1", kVolumeManager));
    ASSERT_NE(nodeState(*this)["records"].find("\"InstallStatus\"="), std::string::npos);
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
    // A store that lost its records is refused by every mode of every solution, also those that
    // run no package operation (the console beside an installed volume manager, a change to the
    // options the node has): they once went through and recorded a solution without products.
    std::vector<Op> lostRecordsOps = everyOp;
    lostRecordsOps.push_back({"install of the console",
                              {"INSTALL_MODE=1", "SOLUTION=3", "NODE=NODE1", "RELEASE=Installer"}});
    lostRecordsOps.push_back(
        {"change to no option", {"INSTALL_MODE=2", "SOLUTION=1", "NODE=NODE1", "OPTIONS="}});
    // The installer engine marks its entries with DWORD 1; any other mark but DWORD 0 may be its
    // too, and once read as no mark the uninstall said each product removed while none was.
    auto markEntries = [this](std::uint32_t type, const std::string& data) {
        for (const char* code : {kVolumeManager, kConsole})
            registryValue(L"NODE1",
                          L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                              plat::fromUtf8(code),
                          L"WindowsInstaller", type, &data);
    };
    const std::string dwordOne("\x01\0\0\0", 4), dwordTwo("\x02\0\0\0", 4);
    const std::string textOne("1\0\0\0", 4);  // "1" in UTF-16LE with its terminator
    struct Damage {
        const char* label;
        void (*apply)(const fs::path& store, const std::string& whole);
        const std::vector<Op>* ops = nullptr;
        std::uint32_t markType = 0;  // the entries' WindowsInstaller mark, when set
        const std::string* mark = nullptr;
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
        // What an editor leaves when it empties the file: a line end, a mark, a comment.
        {"emptied to a line end",
         [](const fs::path& store, const std::string&) {
             std::ofstream(store, std::ios::binary | std::ios::trunc) << "\r\n";
         }},
        {"emptied to a byte-order mark and a comment",
         [](const fs::path& store, const std::string&) {
             std::ofstream(store, std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF# kept\n\n";
         }},
        // What the store writes when its last record goes, while the node's entries name the
        // solution's packages: once read as no products, the uninstall said each removed.
        {"cut to its head and end lines",
         [](const fs::path& store, const std::string& whole) {
             std::ofstream(store, std::ios::binary | std::ios::trunc)
                 << whole.substr(0, whole.find('\n') + 1)
                 << whole.substr(whole.rfind('\n', whole.size() - 2) + 1);
         },
         &lostRecordsOps},
        {"cut to its head and end lines, the entries marked with the text 1",
         [](const fs::path& store, const std::string& whole) {
             std::ofstream(store, std::ios::binary | std::ios::trunc)
                 << whole.substr(0, whole.find('\n') + 1)
                 << whole.substr(whole.rfind('\n', whole.size() - 2) + 1);
         },
         &twoOps, plat::REG_SZ, &textOne},
        {"cut to its head and end lines, the entries marked with DWORD 2",
         [](const fs::path& store, const std::string& whole) {
             std::ofstream(store, std::ios::binary | std::ios::trunc)
                 << whole.substr(0, whole.find('\n') + 1)
                 << whole.substr(whole.rfind('\n', whole.size() - 2) + 1);
         },
         &twoOps, plat::REG_DWORD, &dwordTwo},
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
        if (d.mark) markEntries(d.markType, *d.mark);
        const auto before = nodeState(*this);
        for (const Op& op : d.ops ? *d.ops : twoOps) {
            SCOPED_TRACE(op.label);
            const Outcome run = mirel(op.args, 60);
            EXPECT_EQ(run.exit, 1) << run.out << run.err;
            EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
            EXPECT_EQ(run.lastLine().find("0x00000000"), std::string::npos) << run.out;
            // The node's store is named (not the file's place on this computer), and no product
            // is said to be done.
            EXPECT_TRUE(run.says(kStoreNamed)) << run.out;
            EXPECT_FALSE(run.says(store.string())) << run.out;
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
        EXPECT_NE(shown.err.find(std::string("mirel-sim: ") + kStoreNamed), std::string::npos)
            << shown.err;
        EXPECT_EQ(nodeState(*this), before);

        fs::remove(store);
        std::ofstream(store, std::ios::binary) << whole;
        if (d.mark) markEntries(plat::REG_DWORD, dwordOne);
    }
    // Put back whole, the store serves again: the products go and their entries with them.
    const Outcome uninstall = mirel({"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"});
    ASSERT_EQ(uninstall.exit, 0) << uninstall.out << uninstall.err;
    for (const char* code : {kVolumeManager, kConsole, kSolutionEntry}) {
        EXPECT_FALSE(products("NODE1").count(code)) << code;
        EXPECT_FALSE(hasUninstallEntry("NODE1", code)) << code;
    }
}

// Uninstall entries the store does not own are no sign of a lost store: the runtime's entry that
// CLUS1 keeps without its product (a program's, as the sample's cluster members have it), and the
// same entry beside a store of only its head and end lines. Runs there go through.
TEST_F(SilentRunTest, EntriesTheStoreDoesNotOwnRefuseNothing) {
    const std::string runtimeEntry = "{8786D94C-8631-461C-A730-34C99A040B14}";
    struct Case {
        const char* label;
        std::string node;
        std::vector<std::string> args;
        bool headAndEndOnly;
        bool markedZero = false;  // the entry carries WindowsInstaller DWORD 0
    } cases[] = {
        {"CLUS1 as the sample has it, changed",
         "CLUS1",
         {"INSTALL_MODE=2", "SOLUTION=2", "NODE=CLUS1", "OPTIONS=MPL,BLINKCOPY"},
         false},
        {"head and end lines beside the runtime's entry, installed",
         "NODE1",
         {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"},
         true},
        {"head and end lines beside the runtime's entry marked DWORD 0, installed",
         "NODE1",
         {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"},
         true,
         true},
    };
    const fs::path tool = fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        if (c.headAndEndOnly) {
            std::ofstream(nodeDir(c.node) / "state" / "products.conf", std::ios::binary)
                << "# mirel product store: whole when its last line is the end line\n"
                   "# end of mirel product store\n";
            // CLUS1's entry of the runtime, a program's (no WindowsInstaller mark).
            const std::string hiveText = hive("CLUS1");
            const std::size_t at = hiveText.find("\\Uninstall\\" + runtimeEntry + "]");
            ASSERT_NE(at, std::string::npos);
            const std::string key = hiveText.substr(
                hiveText.rfind('[', at), hiveText.find("\n\n", at) - hiveText.rfind('[', at));
            ASSERT_EQ(key.find("WindowsInstaller"), std::string::npos) << key;
            std::string nodeHive = hive(c.node);
            const std::size_t end = nodeHive.rfind("; end of registry hive");
            ASSERT_NE(end, std::string::npos);
            nodeHive.insert(end, key + "\n\n");
            std::ofstream(nodeDir(c.node) / "registry" / "HKLM.reg", std::ios::binary) << nodeHive;
            if (c.markedZero) {
                const std::string zero(4, '\0');
                registryValue(plat::fromUtf8(c.node),
                              L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                                  plat::fromUtf8(runtimeEntry),
                              L"WindowsInstaller", plat::REG_DWORD, &zero);
            }
        }
        ASSERT_FALSE(products(c.node).count(runtimeEntry) && c.node == "CLUS1");
        ASSERT_TRUE(hasUninstallEntry(c.node, runtimeEntry));
        const Outcome shown =
            runProgram(tool, {"show-products", domain_.string(), c.node}, {}, work_, work_, 60);
        EXPECT_EQ(shown.exit, 0) << shown.err;
        const Outcome run = mirel(c.args);
        EXPECT_EQ(run.exit, 0) << run.out << run.err;
        EXPECT_FALSE(run.says("products.conf")) << run.out;
        for (const char* code : {kVolumeManager, kConsole}) {
            EXPECT_TRUE(products(c.node).count(code)) << code;
            EXPECT_TRUE(hasUninstallEntry(c.node, code)) << code;
        }
    }
}

// The node half killed in the middle of each operation on the volume manager (install, change,
// repair, uninstall), at each point of its change: the journal written and nothing changed yet,
// the uninstall entry changed, the record changed too. The run says it failed; the next reader
// (mirel-sim show-products) rolls the change back whole, the product as it was, record and entry
// together; run again, each operation goes through (the change settles the option its killed run
// left in progress). The suite kills each operation at one point (each point at least once);
// MIREL_KILL_POINTS=all kills each at all three (about 45 s).
TEST_F(SilentRunTest, ANodeHalfKilledAtEveryPointLeavesTheProductWhole) {
    const std::vector<std::string> install = {"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1",
                                              "RELEASE=Installer"};
    struct Operation {
        const char* label;
        std::vector<std::string> args;
        bool installedBefore;
        const char* point;  // the one the suite kills at
    } operations[] = {
        {"install", install, false, "record"},
        {"change",
         {"INSTALL_MODE=2", "SOLUTION=1", "NODE=NODE1", "OPTIONS=BLINKCOPY", "RELEASE=Installer"},
         true,
         "entry"},
        // The journal once held "no record" here: the roll-back then dropped the record.
        {"repair", {"INSTALL_MODE=4", "SOLUTION=1", "NODE=NODE1"}, true, "journal"},
        {"uninstall", {"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"}, true, "record"},
    };
    const fs::path tool = fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim";
    int kills = 0;
    for (const Operation& op : operations) {
        std::vector<const char*> points = {op.point};
        if (everyKillPoint()) points = {"journal", "entry", "record"};
        for (const char* point : points) {
            SCOPED_TRACE(std::string(op.label) + " killed at its " + point);
            const fs::path state = nodeDir("NODE1") / "state";
            const Product before = volumeManager(*this);
            ASSERT_EQ(before.record == "none", !op.installedBefore) << before;
            ASSERT_EQ(before.entry == "none", !op.installedBefore) << before;

            const Killed killed = killNodeHalfAt(
                "NODE1", op.args, "vmbase_x64.msi", point,
                [&](const plat::Conf&) { EXPECT_TRUE(fs::exists(state / "products.journal")); });
            ASSERT_TRUE(killed.held) << "the run ended before the volume manager's change\n"
                                     << killed.run.out;
            EXPECT_EQ(killed.held->top().value("point"), point);
            EXPECT_EQ(killed.held->top().value("code"), kVolumeManager);
            ++kills;
            // Never said to have gone through (what went before it did).
            EXPECT_EQ(killed.run.exit, 1) << killed.run.out << killed.run.err;
            for (const std::string& line : killed.run.lines())
                EXPECT_FALSE(line.find("Volume Manager") != std::string::npos &&
                             line.find("successfully") != std::string::npos)
                    << killed.run.out;
            EXPECT_EQ(killed.run.lastLine().find("0x00000000"), std::string::npos)
                << killed.run.out;
            // The master's words for the half that died come as one line, no blank one after.
            for (const std::string& line : killed.run.lines())
                EXPECT_TRUE(!line.empty() && line.back() != '\r') << killed.run.out;

            // The journal is still there for the first reader, which puts the product back.
            EXPECT_TRUE(fs::exists(state / "products.journal"));
            // After the uninstall the first reader is the next run, whose discovery reaches the
            // node before any store session: it once planned without the product and said done.
            if (std::string(op.label) == "uninstall" && point == points.back()) continue;
            const Outcome shown = runProgram(tool, {"show-products", domain_.string(), "NODE1"}, {},
                                             work_, work_, 60);
            EXPECT_EQ(shown.exit, 0) << shown.err;
            EXPECT_EQ(shown.out.find(kVolumeManager) != std::string::npos, op.installedBefore)
                << shown.out;
            EXPECT_FALSE(fs::exists(state / "products.journal"));
            EXPECT_EQ(volumeManager(*this), before);
        }
        // Run again without the hold, the operation goes through and leaves the product as it
        // says.
        const Outcome done = mirel(op.args);
        ASSERT_EQ(done.exit, 0) << op.label << "\n" << done.out << done.err;
        const Product after = volumeManager(*this);
        const bool uninstalled = std::string(op.label) == "uninstall";
        EXPECT_EQ(after.record == "none", uninstalled) << op.label << "\n" << after;
        EXPECT_EQ(after.entry == "none", uninstalled) << op.label << "\n" << after;
        if (std::string(op.label) == "change") {
            EXPECT_NE(after.record.find("features=Blinkcopy\n"), std::string::npos) << after;
        }
        if (uninstalled) {
            EXPECT_TRUE(done.says("'Mirel Volume Manager (x64)' is uninstalled successfully."))
                << done.out;
        }
    }
    std::printf("node half killed %d times\n", kills);
}

// A writer of the node's files killed at its rename leaves its temporary file beside the file
// (<file>.tmp<pid>.<n>, the first one counting 0); the next write of that file removes it, while
// one of a process that runs stays (a write in flight).
TEST_F(SilentRunTest, WhatAKilledWriterLeftGoesWithTheNextWrite) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const fs::path state = nodeDir("NODE1") / "state";
    const std::string deadPid = std::to_string(dead);
    const fs::path left[] = {state / ("products.conf.tmp" + deadPid + ".0"),
                             state / ("operations.conf.tmp" + deadPid + ".7")};
    const fs::path inFlight = state / ("products.conf.tmp" + std::to_string(::getpid()) + ".0");
    for (const fs::path& file : left) std::ofstream(file) << "[product]\ncode={cut";
    std::ofstream(inFlight) << "[product]\ncode={cut";

    const Outcome run = mirel({"INSTALL_MODE=1", "SOLUTION=1", "NODE=NODE1", "RELEASE=Installer"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    for (const char* code : {kVolumeManager, kConsole}) {
        EXPECT_TRUE(products("NODE1").count(code)) << code;
        EXPECT_TRUE(hasUninstallEntry("NODE1", code)) << code;
    }
    for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(inFlight));
}
