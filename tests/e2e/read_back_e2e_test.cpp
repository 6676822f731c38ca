// What the silent runner writes on a node its next run reads back whole, and what no run reads
// never refuses a node: a solution installed into the longest folders the runner takes is
// repaired and uninstalled, with a maintenance pack of its own; another program's uninstall entry
// with values of every type and length lets an install through. Each row runs on a fresh copy of
// the sample domain and asserts what is on the node afterwards.
#include <gtest/gtest.h>

#include "e2e/node_state_testing.h"
#include "e2e/silent_run_testing.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/built_files_testing.h"

using namespace silentrun;

namespace {

constexpr const char* kVolumeManager = "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}";
constexpr const char* kConsole = "{800E8D24-40A9-400F-AD94-E49794C60FC7}";
constexpr const char* kSolutionEntry = "{DBC40297-D89E-45E9-9EDA-A46F7DB00009}";
const std::wstring kUninstall = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

Outcome run(SilentRunTest& t, const std::string& mode, const std::string& node,
            std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"INSTALL_MODE=" + mode, "SOLUTION=1", "NODE=" + node,
                                     "RELEASE=Installer"};
    args.insert(args.end(), more.begin(), more.end());
    Outcome r = t.mirel(args);
    EXPECT_EQ(r.exit, 0) << mode << "\n" << r.out << r.err;
    return r;
}

void text(SilentRunTest& t, const std::string& node, const std::wstring& key,
          const std::wstring& name, const std::wstring& value) {
    const std::string data = plat::regStringData(value);
    t.registryValue(plat::fromUtf8(node), key, name, plat::REG_SZ, &data);
}

// The host path of a path on a node's C: drive ("C:\\a\\b").
fs::path onDriveC(SilentRunTest& t, const std::string& node, const std::string& path) {
    fs::path out = t.nodeDir(node) / "drives" / "C";
    std::size_t from = 3;
    for (std::size_t to; (to = path.find('\\', from)) != std::string::npos; from = to + 1)
        out /= path.substr(from, to - from);
    return out / path.substr(from);
}

}  // namespace

// Installed into a folder of 120 characters, and of 204 (the longest the runner takes) with a
// maintenance pack below it whose strings are longer still: the records and entries the install
// wrote (their uninstall and modify commands 155 characters and the folder) are read back, so the
// repair and the uninstall go through, the pack's setup runs, and the products leave.
TEST_F(SilentRunTest, AnInstallIntoTheLongestFoldersIsRepairedAndUninstalled) {
    struct Case {
        const char* label;
        std::string folder;
        bool pack;
    } cases[] = {
        {"120 characters", "C:\\" + std::string(60, 'd') + "\\" + std::string(56, 'd'), false},
        {"204 characters, with a maintenance pack",
         "C:\\" + std::string(100, 'e') + "\\" + std::string(100, 'e'), true},
    };
    const std::string packId = "zelt.soln.vod.server.mp1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        ASSERT_EQ(c.folder.size(), c.label[0] == '1' ? 120u : 204u);
        run(*this, "1", "NODE1", {"INSTALLDIR=" + c.folder});
        nodestate::NodeState s = nodestate::read(*this, "NODE1");
        ASSERT_TRUE(s.has(kVolumeManager)) << s.describe();
        ASSERT_TRUE(s.has(kConsole)) << s.describe();
        ASSERT_TRUE(s.entries.count(kSolutionEntry)) << s.describe();
        EXPECT_NE(hive("NODE1").find(c.folder.substr(c.folder.rfind('\\') + 1)), std::string::npos);

        // A pack as its setup would record it, its setup below the install folder.
        const std::string packDir =
            c.folder + "\\Calvory Shared\\Mirel\\" + nodestate::kRelease + "\\Packs\\" + packId;
        if (c.pack) {
            const std::wstring code = plat::fromUtf8("{PACK-" + packId + "}");
            const std::wstring setup =
                plat::fromUtf8("\"" + packDir + "\\Setup.exe\" INSTALL_MODE=5 SOLUTION=1 RELEASE=" +
                               nodestate::kRelease);
            ASSERT_GT(setup.size(), 155u + 204u);  // longer than the solution's own
            const std::wstring record =
                L"HKLM\\SOFTWARE\\Calvory\\Mirel\\" + plat::fromUtf8(nodestate::kRelease) +
                L"\\MaintenancePacks\\MP1\\Solutions\\" + plat::fromUtf8(packId);
            text(*this, "NODE1", record, L"DisplayTitle", L"Pack");
            text(*this, "NODE1", record, L"Guid", code);
            text(*this, "NODE1", record, L"UninstallString", setup);
            text(*this, "NODE1", kUninstall + code, L"DisplayName", L"Pack");
            text(*this, "NODE1", kUninstall + code, L"UninstallString", setup);
            const fs::path dir = onDriveC(*this, "NODE1", packDir);
            fs::create_directories(dir);
            testing_support::placeBuilt(
                fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testrunner", dir / "Mirel");
        }

        const Outcome repair = run(*this, "4", "NODE1");
        EXPECT_TRUE(repair.says("will be modified on node \"NODE1\"")) << repair.out;
        EXPECT_EQ(nodestate::read(*this, "NODE1").products, s.products);

        const Outcome uninstall = run(*this, "5", "NODE1");
        EXPECT_TRUE(uninstall.says("will be un-installed on node \"NODE1\"")) << uninstall.out;
        s = nodestate::read(*this, "NODE1");
        for (const char* code : {kVolumeManager, kConsole, kSolutionEntry}) {
            EXPECT_FALSE(s.has(code)) << code << "\n" << s.describe();
            EXPECT_FALSE(s.entries.count(code)) << code << "\n" << s.describe();
        }
        EXPECT_TRUE(s.records.empty()) << s.describe();
        if (c.pack) {
            EXPECT_TRUE(fs::exists(onDriveC(*this, "NODE1", packDir) / "Mirel.argv"));
            EXPECT_FALSE(s.entries.count("{PACK-" + packId + "}")) << s.describe();
        }
    }
}

// Another program's uninstall entry with values no run reads, of every type and length: the
// install goes through and leaves the entry as it was. The same entry with a name this installer
// reads in bytes refuses the node before anything changes.
TEST_F(SilentRunTest, AnotherProgramsEntryRefusesANodeOnlyForWhatTheInstallerReads) {
    const std::wstring entry = kUninstall + L"{0F0F0F0F-1111-4222-8333-444444444444}";
    const std::string multi("a\0\0\0b\0\0\0\0\0", 10), blob("\1\2\3", 3);
    auto foreignEntry = [&] {
        text(*this, "FRESH1", entry, L"DisplayName", L"Another Program");
        text(*this, "FRESH1", entry, L"Comments", std::wstring(300, L'c'));
        text(*this, "FRESH1", entry, L"Contact", std::wstring(1100, L'k'));
        registryValue(L"FRESH1", entry, L"Paths", plat::REG_MULTI_SZ, &multi);
        registryValue(L"FRESH1", entry, L"Blob", plat::REG_BINARY, &blob);
    };
    foreignEntry();
    run(*this, "1", "FRESH1");
    const nodestate::NodeState s = nodestate::read(*this, "FRESH1");
    EXPECT_TRUE(s.has(kVolumeManager)) << s.describe();
    EXPECT_TRUE(s.has(kConsole)) << s.describe();
    EXPECT_TRUE(s.entries.count(kSolutionEntry)) << s.describe();
    EXPECT_TRUE(s.entries.count("{0F0F0F0F-1111-4222-8333-444444444444}")) << s.describe();
    EXPECT_NE(hive("FRESH1").find(std::string(1100, 'k')), std::string::npos);

    fresh();
    foreignEntry();
    registryValue(L"FRESH1", entry, L"DisplayName", plat::REG_BINARY, &blob);
    const std::set<std::string> held = products("FRESH1");
    const Outcome refused =
        mirel({"INSTALL_MODE=1", "SOLUTION=1", "NODE=FRESH1", "RELEASE=Installer"});
    EXPECT_EQ(refused.exit, 1) << refused.out;
    EXPECT_EQ(refused.lastLine().rfind("Mirel: status 0xC0080011", 0), 0u) << refused.out;
    EXPECT_EQ(products("FRESH1"), held);
    EXPECT_EQ(hive("FRESH1").find("Calvory\\Mirel\\"), std::string::npos);
}
