// A node whose product store (state/products.conf) cannot be read whole: every operation of the
// silent runner on it fails naming the file, and nothing on the node changes; mirel-sim
// show-products says so too. One install first, then each kind of damage on that state.
#include <gtest/gtest.h>

#include <map>

#include "e2e/silent_run_testing.h"

using namespace silentrun;

namespace {

constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";

// What a damaged store must keep as it is: the node's products and operations, the uninstall
// entries of its hive and the installer's records of the release (the solution's record with its
// mode, status and log folder), as bytes (a directory or a link in the store's place reads as a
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

    struct Damage {
        const char* label;
        void (*apply)(const fs::path& store, const std::string& whole);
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
    };
    const fs::path tool = fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim";
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        d.apply(store, whole);
        const auto before = nodeState(*this);
        struct Op {
            const char* label;
            std::vector<std::string> args;
        } ops[] = {
            {"uninstall", {"INSTALL_MODE=5", "SOLUTION=1", "NODE=NODE1"}},
            {"install", install},
        };
        for (const Op& op : ops) {
            SCOPED_TRACE(op.label);
            const Outcome run = mirel(op.args);
            EXPECT_EQ(run.exit, 1) << run.out << run.err;
            EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
            EXPECT_EQ(run.lastLine().find("0x00000000"), std::string::npos) << run.out;
            // The file is named, and no product is said to be done.
            EXPECT_TRUE(run.says(store.string() + ": ")) << run.out;
            EXPECT_FALSE(run.says("successfully.")) << run.out;
            expectNoRawInserts(run);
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
