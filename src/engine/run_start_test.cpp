/*
 * Runs initRepository and its helpers on a simulated node and compares the status, the console
 * text, the registry and the repository. Most tests go through run(), which parses a line into
 * parameters and captures what is printed. MirelDb outlives a call, so table tests delete it and
 * set it to null after each case; otherwise the next case would find the old repository and add
 * its selections to it. Tests that leave it in place do so to check exactly that reuse.
 */
#include "engine/run_start.h"

#include <gtest/gtest.h>

#include "engine/run_start_testing.h"
#include "engine/silent_params.h"
#include "foundation/registry_access.h"
#include "platform/registry.h"
#include "platform/regtypes.h"
#include "repository/solution.h"

using namespace run_start_testing;

namespace {

class InitRepositoryTest : public RunStartTest {
protected:
    // initRepository over the line; the console text goes to out.
    int run(std::wstring_view line, std::string& out, CommandLineParams* given = nullptr) {
        CommandLineParams own;
        CommandLineParams& params = given ? *given : own;
        // A list passed in has had its parameters defined by the test, custom rows included, so
        // only the local one is defined here.
        if (!given) params.defineParameters();
        parse(params, line);
        // Stays -1 if the captured call never runs, which is no status the tests expect.
        int rc = -1;
        out = consoleOf([&] { rc = initRepository(params); });
        return rc;
    }
    int run(std::wstring_view line) {
        std::string out;
        return run(line, out);
    }
    static std::wstring sourcePath() {
        wchar_t buf[260] = {};
        if (RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE,
                                                L"SOFTWARE\\Calvory\\Mirel", L"SourcePath", buf,
                                                plat::KEY_ALL_ACCESS) != 0)
            return L"<none>";
        return buf;
    }
    // Gives missing both for a null key and for a property that is not set, so a case that ends
    // before the repository exists can be checked in the same way.
    static int prop(const DbKey* key, const wchar_t* name, int missing = -1) {
        int v = missing;
        if (key) key->getIntProperty(name, v);
        return v;
    }
    // Without a repository the list is empty, which is what the early failures expect.
    static std::vector<std::wstring> selectedSolutions() {
        std::vector<std::wstring> ids;
        if (!MirelDb) return ids;
        for (DbKey* k : MirelDb->getSolutions(2)) ids.push_back(k->getName());
        return ids;
    }
};

// The expected console text of a status: its message and the line feed that printLine adds.
std::string text(std::uint32_t id) { return plat::toUtf8(FormatResourceMessage(id)) + "\n"; }

}  // namespace

// The stored values show how far each line got. With SOLUTION=42 the mode is stored before the
// solution is looked up and the reboot flag only after it, hence 1 and -1. Mode 9 returns before
// both the solution and the reboot flag. A missing LogPath or a refused SourcePath ends the start
// before any choice is stored.
TEST_F(InitRepositoryTest, CommandLinesAndTheirStatus) {
    const std::string inadequate = "Inadequate parameters are supplied.\n";
    struct Case {
        const wchar_t* line;
        int rc;
        std::string console;  // "usage": the general usage text first
        int mode;             // stored InstallMode, -1 none
        int reboot;           // stored Reboot, -1 none
        std::vector<std::wstring> selected;
        bool noLogPath = false;
        bool writeDenied = false;
    } cases[] = {
        {L"SOLUTION=1", kCmdInadequateParameters, "usage", -1, -1, {}},
        {L"INSTALL_MODE=10 SOLUTION=1", kRunBadInstallMode, text(0xC0030002), -1, -1, {}},
        {L"INSTALL_MODE=9 SOLUTION=1 REBOOT=1", 0, "", 9, -1, {}},
        {L"INSTALL_MODE=1", kRunBadRepository, text(0xC003000B), 1, -1, {}},
        {L"INSTALL_MODE=1 SOLUTION=42", kRunBadRepository, text(0xC003000B), 1, -1, {}},
        {L"INSTALL_MODE=1 SOLUTION=1", kRunNoLogPath, text(0xC0030003), -1, -1, {}, true},
        {L"INSTALL_MODE=1 SOLUTION=1 REBOOT=2", 0, "", 1, 0, {L"zelt.soln.vod.server"}},
        {L"install_mode=5 solution=2 reboot=1", 0, "", 5, 1, {L"zelt.soln.zizod.server"}},
        // The registry refuses the release folder: a status of its own, never a LogPath
        // reading (the log names the write's own error).
        {L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Pkgs",
         kRunNoSourcePath,
         text(0xC003001A),
         -1,
         -1,
         {},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.line));
        auto& master = sim_.node(L"MASTER");
        if (c.noLogPath) {
            ASSERT_EQ(plat::SHDeleteValue(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                          L"LogPath"),
                      0u);
        }
        // The fault makes the node refuse registry writes, so storing SourcePath fails while
        // reading still works.
        if (c.writeDenied) master.fault("registry_write_denied");

        std::string out;
        EXPECT_EQ(run(c.line, out), c.rc);
        const std::string expected =
            c.console == "usage" ? plat::toUtf8(generalUsageText()) + "\n" + inadequate : c.console;
        EXPECT_EQ(out, expected);
        // Null when the start ended before the repository was created or its user input is not
        // there.
        const DbKey* input = MirelDb ? MirelDb->getKey(L"UserInput") : nullptr;
        EXPECT_EQ(prop(input, L"InstallMode"), c.mode);
        EXPECT_EQ(prop(input, L"Reboot"), c.reboot);
        EXPECT_EQ(selectedSolutions(), c.selected);
        if (c.rc == 0) {
            std::wstring logPath;
            MirelDb->getStringProperty(L"LogPath", logPath);
            EXPECT_EQ(logPath, L"C:\\Logs\\Run1");
        }

        // Undone after each case, whether it used the fault or removed LogPath or not, so the rows
        // do not depend on their order.
        master.clearFault("registry_write_denied");
        master.regString(kProductKey, L"LogPath", L"C:\\Logs\\Run1");
        delete MirelDb;
        MirelDb = nullptr;
    }
}

// A usable release ends up as a sibling of the program's folder, and an unusable one leaves
// SourcePath unset without failing the call. With the program in a host folder the expected path
// mixes separators: the part up to the last "/" is kept and a backslash is appended.
TEST_F(InitRepositoryTest, ReleaseRecordsThePackageFolderBesideTheProgram) {
    const std::wstring hostParent = plat::fromUtf8(mediaDir().parent_path().string());
    struct Case {
        const wchar_t* line;
        bool onNodeDrive;
        std::wstring sourcePath;
    } cases[] = {
        {L"", false, L"<none>"},
        {L"RELEASE=", false, L"<none>"},
        {L"RELEASE=Pkgs", true, L"C:\\Media\\Pkgs\\"},
        {L"RELEASE=Pkgs", false, hostParent + L"/Pkgs\\"},
        // Not a folder name beside the program: refused, the run goes on without it.
        {L"RELEASE=..\\..\\Windows", true, L"<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.line));
        // Puts the program under C:\Media on the node, so the release is expected under that
        // folder; the other rows keep the host's media folder.
        if (c.onNodeDrive) programOnNodeDrive();
        EXPECT_EQ(run(std::wstring(L"INSTALL_MODE=1 SOLUTION=3 ") + c.line), 0);
        EXPECT_EQ(sourcePath(), c.sourcePath);
        // The product description always comes from the program's own folder.
        ASSERT_NE(MirelDb, nullptr);
        EXPECT_NE(MirelDb->getSolution(L"zelt.soln.dm.gui"), nullptr);

        // Gone or never there: either way the node is without it.
        (void)plat::SHDeleteValue(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                  L"SourcePath");
        std::filesystem::remove_all(sim_.node(L"MASTER").driveDir(L'C') / "Media");
        // Back to the host's media folder, or the rows that follow would still see the program on
        // the node's drive.
        programDir(mediaDir());
        delete MirelDb;
        MirelDb = nullptr;
    }
}

// The value does not appear in the package path, but GetPkgDirectory fails without it. The start
// still succeeds and just records no SourcePath.
TEST_F(InitRepositoryTest, NoCommonFilesFolderMeansNoPackageFolder) {
    ASSERT_EQ(
        plat::SHDeleteValue(plat::HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"CommonFilesDir"),
        0u);
    EXPECT_EQ(run(L"INSTALL_MODE=1 SOLUTION=3 RELEASE=Pkgs"), 0);
    EXPECT_EQ(sourcePath(), L"<none>");
}

TEST_F(InitRepositoryTest, ReleaseMustNameOneFolder) {
    // Filled beforehand to show that a refused name does not touch the output.
    std::wstring folder = L"untouched";
    for (const wchar_t* release : {L"", L".", L"..", L"a\\b", L"a/b", L"C:x", L"a*", L"a\tb"}) {
        EXPECT_EQ(GetPkgDirectory(release, 1, folder), 87) << plat::toUtf8(release);
    }
    EXPECT_EQ(folder, L"untouched");
    // A blank is allowed in the name, and the 3 instead of 1 for the solution type makes no
    // difference to the path.
    EXPECT_EQ(GetPkgDirectory(L"Release 2", 3, folder), 0);
    EXPECT_EQ(folder, plat::fromUtf8(mediaDir().parent_path().string()) + L"/Release 2\\");
}

TEST_F(InitRepositoryTest, ValidationAndASecondCall) {
    struct Case {
        const wchar_t* line;
        int validation;  // -1: property not set
    } cases[] = {{L"", -1}, {L"VALIDATION=1", -1}, {L"VALIDATION=0", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.line));
        EXPECT_EQ(run(std::wstring(L"INSTALL_MODE=1 SOLUTION=1 ") + c.line), 0);
        // VALIDATION=1 writes no property, so it looks the same as leaving it out, and
        // getValidation answers true for both.
        EXPECT_EQ(prop(MirelDb, L"VALIDATION"), c.validation);
        EXPECT_EQ(MirelDb->getValidation(), c.validation != 0);
        delete MirelDb;
        MirelDb = nullptr;
    }

    // A second call keeps the repository as it is and only adds the new choices.
    ASSERT_EQ(run(L"INSTALL_MODE=1 SOLUTION=1"), 0);
    MirelRepository* first = MirelDb;
    // A property of the test's own: if the second call had reloaded or replaced the repository, it
    // would be gone.
    MirelDb->setStringProperty(L"Marker", L"kept");
    ASSERT_EQ(run(L"INSTALL_MODE=5 SOLUTION=3 VALIDATION=0"), 0);
    EXPECT_EQ(MirelDb, first);
    std::wstring marker;
    EXPECT_EQ(MirelDb->getStringProperty(L"Marker", marker), 0);
    EXPECT_EQ(prop(MirelDb, L"VALIDATION"), 0);
    EXPECT_EQ(prop(MirelDb->getKey(L"UserInput"), L"InstallMode"), 5);
    // Both solutions are selected, because storing a new choice does not clear the one from the
    // first call.
    EXPECT_EQ(selectedSolutions(),
              (std::vector<std::wstring>{L"zelt.soln.vod.server", L"zelt.soln.dm.gui"}));
}

// Covers values given on the line first, then the defaults, in one repository that is kept between
// the two calls.
TEST_F(InitRepositoryTest, CustomParametersLandInCustomRepository) {
    CommandLineParams params;
    params.defineParameters();
    // Has to come before run() parses the line, as CLUSTERNAME and HBPORT are known only through
    // the rows added here.
    ASSERT_EQ(defineCustomParameters(params), 0);  // loads the sample itself
    ASSERT_NE(MirelDb, nullptr);
    std::string out;
    ASSERT_EQ(
        run(L"INSTALL_MODE=1 SOLUTION=2 CLUSTERNAME=\"Mail Cluster\" HBPORT=15001", out, &params),
        0)
        << out;
    const DbKey* settings = MirelDb->getKey(L"CustomRepository\\ClusterSettings");
    ASSERT_NE(settings, nullptr);
    std::wstring name;
    EXPECT_EQ(settings->getStringProperty(L"CLUSTERNAME", name), 0);
    EXPECT_EQ(name, L"Mail Cluster");
    EXPECT_EQ(prop(settings, L"HBPORT"), 15001);

    // Defaults of the product description when the line leaves them out; a location may be a path.
    CommandLineParams defaults;
    defaults.defineParameters();
    ASSERT_EQ(defineCustomParameters(defaults), 0);
    // Has no TYPE and no IsVital, so it is read as an optional text parameter.
    DbKey extra(L"Region");
    extra.setStringProperty(L"Key", L"REGION");
    extra.setStringProperty(L"Value", L"north");
    addCustomParameters({&extra}, L"Site\\East", defaults);
    ASSERT_EQ(run(L"INSTALL_MODE=1 SOLUTION=2", out, &defaults), 0) << out;
    // The default is written over the 15001 of the first call: custom parameters are stored
    // whether or not the line names them. The settings pointer still holds because the repository
    // was not replaced.
    EXPECT_EQ(prop(settings, L"HBPORT"), 14150);
    std::wstring region;
    // The backslash in the location leads to nested keys, so the value is found one level further
    // down.
    const DbKey* east = MirelDb->getKey(L"CustomRepository\\Site\\East");
    ASSERT_NE(east, nullptr);
    EXPECT_EQ(east->getStringProperty(L"REGION", region), 0);
    EXPECT_EQ(region, L"north");
}

TEST_F(InitRepositoryTest, VitalCustomParameterMustBeGiven) {
    loadSample();
    DbKey* vital =
        MirelDb->getKey(L"Solutions\\zelt.soln.zizod.server\\CustomOptions\\ClusterName");
    ASSERT_NE(vital, nullptr);
    // Set before defineCustomParameters runs, because the flag is copied into the parameter row at
    // that time.
    vital->setIntProperty(L"IsVital", 1);
    // An empty value counts as not given, just like leaving the parameter out.
    for (const wchar_t* line :
         {L"INSTALL_MODE=1 SOLUTION=2", L"INSTALL_MODE=1 SOLUTION=2 CLUSTERNAME=\"\""}) {
        // A fresh list for each line, so neither rows nor values carry over from the line before.
        CommandLineParams params;
        params.defineParameters();
        ASSERT_EQ(defineCustomParameters(params), 0);
        std::string out;
        EXPECT_EQ(run(line, out, &params), kCmdInadequateParameters);
        // Only the end is compared, since the usage text is printed before it.
        EXPECT_TRUE(out.ends_with("Inadequate parameters are supplied.\n")) << out;
    }
    CommandLineParams params;
    params.defineParameters();
    ASSERT_EQ(defineCustomParameters(params), 0);
    std::string out;
    // The parameter is still vital in the repository, which is reused here; naming a value is
    // enough to get through.
    EXPECT_EQ(run(L"INSTALL_MODE=1 SOLUTION=2 CLUSTERNAME=C1", out, &params), 0) << out;
}
