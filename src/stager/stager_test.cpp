// The stager run in this process on the harness's GUI thread, against a small media on drive D: of
// a simulated node, with the recording setup host of the test media.
#include "stager/stager.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/registry_access.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/regtypes.h"
#include "platform/sim/builder.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/harness_testing.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;
using namespace plat::ui;
using namespace std::chrono_literals;

namespace {

constexpr wchar_t kProductKey[] = L"SOFTWARE\\Calvory\\Mirel";
constexpr wchar_t kTemp[] = L"C:\\Documents and Settings\\Administrator\\Local Settings\\Temp\\";
const std::string kTempHost = "drives/C/Documents and Settings/Administrator/Local Settings/Temp";

std::string readHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeHostFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Waits (bounded) until the file exists; the setup host writes it before it shows its window.
bool waitForFile(const fs::path& p) {
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        if (fs::exists(p, ec)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct Outcome {
    int exitCode = -1;
    std::uint32_t result = 0;
    bool japanese = false;
    std::vector<int> bar;  // the bar's position after each change the copy made
    std::uint32_t fileCount = 0;
    std::vector<std::string> record;  // the setup host's lines, when it was started
};

class StagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        master().local().drive(L'C', 40_GB, 10_GB).drive(L'D', 1_GB, 0);
        d_ = master().driveDir(L'D');
        media(2);
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        oldCwd_ = buf;
        cwd(d_);
    }
    void TearDown() override {
        if (::chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldCwd_;
    }

    plat::NodeBuilder& master() { return sim_.node(L"MASTER"); }
    fs::path node() { return master().dir(); }
    fs::path copyRoot() { return node() / kTempHost / "Mirel"; }
    void cwd(const fs::path& p) { ASSERT_EQ(::chdir(p.c_str()), 0) << p; }

    // A media at D:\: Installer\ with the language modules, the recording setup host and filler
    // files up to files in all, license\ with one file.
    void media(int files) {
        fs::path inst = d_ / "Installer";
        fs::remove_all(inst);
        fs::create_directories(inst / "enu");
        fs::create_directories(inst / "jpn");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "enu" / "lexicon.so",
                      inst / "enu" / "lexicon.so");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "jpn" / "lexicon.so",
                      inst / "jpn" / "lexicon.so");
        fs::copy_file(MIREL_TEST_SETUP, inst / "Setup");
        for (int i = 0; i + 3 < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file%03d.txt", i);
            writeHostFile(inst / name, std::string("content ") + name);
        }
        writeHostFile(d_ / "license" / "License.txt", "licence terms");
    }

    // Runs the stager with the command line on a GUI thread; drive is called once the first
    // window is up (or never, when none comes).
    // Boxes are answered with OK, in order, by a part of their text.
    Outcome run(std::vector<std::wstring> args, std::function<void(TestHarness&)> drive = nullptr,
                std::vector<std::wstring> boxes = {}) {
        Outcome r;
        TestHarness h;
        for (auto& b : boxes) h.expectBox(std::move(b), IDOK);
        stager::CStagerApp app(std::move(args));
        app.m_onProgress = [&r](HWND dialog) {
            r.bar.push_back(progressGetPos(getDlgItem(dialog, 1004)));
        };
        h.start([&] {
            app.InitInstance();
            return 0;
        });
        if (drive) {
            h.waitUntil([&] { return h.window() != nullptr || h.finished(); }, 20s);
            h.waitIdle(20s);
            drive(h);
        }
        EXPECT_EQ(h.join(60s), 0);
        EXPECT_EQ(h.pendingExpectations(), 0u);
        r.exitCode = app.ExitCode();
        r.result = app.m_result;
        r.japanese = app.m_japanese;
        r.fileCount = app.m_fileCount;
        boxes_ = h.boxesSeen();
        if (app.m_setupStarted) {
            // The host wrote its record before it showed its window; then it may end.
            fs::path p = copyRoot() / "Installer" / "Setup.record";
            EXPECT_TRUE(waitForFile(p)) << p;
            std::istringstream in(readHostFile(p));
            for (std::string l; std::getline(in, l);) r.record.push_back(l);
            writeHostFile(p.parent_path() / "Setup.stop", "");
        }
        return r;
    }

    std::wstring productValue(const wchar_t* name) {
        RegistryAccess reg;
        std::wstring v;
        if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, kProductKey, name, v,
                                   plat::KEY_READ) != 0)
            return L"<none>";
        return v;
    }

    plat::SimDomainBuilder sim_;
    fs::path d_;
    std::string oldCwd_;
    std::vector<BoxRequest> boxes_;
};

TEST_F(StagerTest, LanguageFromTheCommandLineOrTheDialog) {
    struct Case {
        std::vector<std::wstring> args;
        int dialogRow;  // -1: no dialog expected; else the row chosen in it
        bool japanese;
        std::vector<std::string> hostArgs;
    };
    const std::vector<Case> cases = {
        {{L"LANG=1041"}, -1, true, {"LANG=1041"}},
        {{L"LANG=\"1041\""}, -1, true, {"LANG=\"1041\""}},
        {{L"LANG=1033"}, -1, false, {"LANG=1033"}},
        {{L"LANG=x"}, -1, false, {"LANG=x"}},
        {{L"LANGUAGE=1041"}, 1, true, {"LANGUAGE=1041"}},
        {{L"LANGUAGE=1041"}, 0, false, {"LANGUAGE=1041"}},
        {{L"/s"}, -1, false, {"/s", "LAUNCH_MODE=2"}},
        {{L"/S"}, 0, false, {"/S"}},
        {{L"/s", L"LANG=1041"}, -1, true, {"/s", "LANG=1041", "LAUNCH_MODE=2"}},
        {{L"/s", L"LANG=\"1041\""}, -1, true, {"/s", "LANG=\"1041\"", "LAUNCH_MODE=2"}},
        {{L"SOLUTION=1", L"LANG=\"1041\""}, -1, true, {"SOLUTION=1", "LANG=\"1041\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(plat::joinCommandLine(c.args)));
        bool dialogSeen = false;
        Outcome r = run(c.args, [&](TestHarness& h) {
            HWND w = h.window();
            if (!w || getWindowText(w) != L"Mirel 4.0 for Windows") return;
            dialogSeen = true;
            HWND combo = h.find(1002);
            EXPECT_EQ(comboGetCount(combo), 2);
            EXPECT_EQ(comboGetText(combo, 0), L"English");
            EXPECT_EQ(comboGetCurSel(combo), 0);
            if (c.dialogRow > 0) h.selectCombo(combo, c.dialogRow);
            h.click(IDOK);
        });
        EXPECT_EQ(dialogSeen, c.dialogRow >= 0);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.japanese, c.japanese);
        EXPECT_EQ(productValue(L"InstallerLanguage"), c.japanese ? L"1041" : L"1033");
        std::vector<std::string> args;
        for (const auto& l : r.record)
            if (l.starts_with("arg ")) args.push_back(l.substr(4));
        EXPECT_EQ(args, c.hostArgs);
        EXPECT_TRUE(boxes_.empty());
    }
}

TEST_F(StagerTest, CancelInTheLanguageDialogWritesNothing) {
    Outcome r = run({}, [](TestHarness& h) { h.click(IDCANCEL); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(productValue(L"SourcePath"), L"<none>");
    EXPECT_EQ(productValue(L"InstallerLanguage"), L"<none>");
    EXPECT_FALSE(fs::exists(copyRoot()));
}

TEST_F(StagerTest, RegistryValuesAndTheMediaFolderAtTheDriveRoot) {
    master().regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"InstalledLanguage", L"1041");
    master().regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"InstallerLanguage", L"1041");
    Outcome r = run({L"/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(productValue(L"SourcePath"), L"D:");
    EXPECT_EQ(productValue(L"DestinationPath"), std::wstring(kTemp) + L"\\Mirel");
    EXPECT_EQ(productValue(L"InstalledLanguage"), L"1041");
    EXPECT_EQ(productValue(L"InstallerLanguage"), L"1033");
    // Written without the terminating zero: 5 characters of "D:" and nothing after.
    {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kProductKey, plat::KEY_READ, &key),
                  0u);
        std::uint32_t type = 0, size = 0;
        EXPECT_EQ(plat::RegQueryValueEx(key, L"SourcePath", &type, nullptr, &size), 0u);
        EXPECT_EQ(size, 4u);
        plat::RegCloseKey(key);
    }
    EXPECT_EQ(readHostFile(copyRoot() / "license" / "License.txt"), "licence terms");

    // Without the installed language 1033 is recorded; from D:\setup the media folder is D: too.
    {
        plat::HKEY key = nullptr;
        ASSERT_EQ(
            plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kProductKey, plat::KEY_ALL_ACCESS, &key),
            0u);
        EXPECT_EQ(plat::RegDeleteValue(key, L"InstalledLanguage"), 0u);
        plat::RegCloseKey(key);
    }
    fs::create_directories(d_ / "setup");
    cwd(d_ / "setup");
    r = run({L"/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(productValue(L"SourcePath"), L"D:");
    EXPECT_EQ(productValue(L"InstalledLanguage"), L"1033");
}

TEST_F(StagerTest, AnOldCopyWithAReadOnlyFileIsReplaced) {
    fs::path old = copyRoot() / "Installer" / "file000.txt";
    writeHostFile(old, "old copy");
    writeHostFile(copyRoot() / "stale.txt", "left over");
    ASSERT_EQ(plat::setAttributes(std::wstring(kTemp) + L"Mirel\\Installer\\file000.txt",
                                  plat::kAttrReadOnly),
              0u);
    media(5);
    Outcome r = run({L"/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readHostFile(old), "content file000.txt");
    EXPECT_FALSE(fs::exists(copyRoot() / "stale.txt"));
    std::uint32_t attrs = 0;
    ASSERT_EQ(plat::getAttributes(std::wstring(kTemp) + L"Mirel\\Installer\\file000.txt", attrs),
              0u);
    EXPECT_EQ(attrs, plat::kAttrArchive);
}

TEST_F(StagerTest, FreeSpaceOnTheDestinationDrive) {
    master().drive(L'C', 40_GB, 17825791);
    Outcome r = run({L"/s"}, nullptr,
                    {L"Not enough disk space.\nAt least 17825792 bytes are required on C drive.",
                     L"Incorrect function."});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, L"Error");
    EXPECT_EQ(boxes_[0].type & 0xF0, MB_ICONWARNING);
    EXPECT_FALSE(fs::exists(copyRoot() / "Installer" / "Setup"));

    master().drive(L'C', 40_GB, 17825792);
    r = run({L"/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(StagerTest, AnInstallerFolderOfSubFoldersIsCountedAndMade) {
    fs::path inst = d_ / "Installer";
    fs::remove(inst / "Setup");
    writeHostFile(inst / "sub" / "a.txt", "a");
    writeHostFile(inst / "sub" / "deeper" / "b.txt", "b");
    fs::create_directories(inst / "empty" / "inner");
    // Without a setup host in the copy the start fails: the system's text for 1, once.
    Outcome r = run({L"/s"}, nullptr, {L"Incorrect function."});
    EXPECT_EQ(r.fileCount, 4u);  // two language modules, a.txt and b.txt
    EXPECT_TRUE(fs::is_directory(copyRoot() / "Installer" / "empty" / "inner"));
    EXPECT_EQ(readHostFile(copyRoot() / "Installer" / "sub" / "deeper" / "b.txt"), "b");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.result, 1u);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].type & 0xF0, MB_ICONERROR);
}

TEST_F(StagerTest, ProgressOfTwoHundredFiles) {
    media(200);
    Outcome r = run({L"/s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.fileCount, 200u);
    std::vector<int> expected{1};
    for (int k = 1; k <= 200; ++k) {
        int percent = k * 100 / 200;
        expected.push_back(percent < 90 ? percent : 89);
    }
    expected.push_back(89);  // the licence file: past 100, ignored
    expected.push_back(90);
    expected.push_back(95);
    EXPECT_EQ(r.bar, expected);
}

TEST_F(StagerTest, UnsupportedSystemOrUserGetsOneLexiconBox) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {"version 4", [this] { master().os(L"Windows NT", 4, 0, 1381); },
         L"Mirel requires Windows 2000 or higher."},
        {"not an administrator",
         [this] {
             master().os(L"Windows Server 2003", 5, 2, 3790);
             sim_.user(L"CORP\\operator");
         },
         L"Access to the selected computer is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Outcome r = run({L"/s"}, nullptr, {c.text});
        EXPECT_EQ(r.exitCode, 1);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].type & 0xF0, MB_ICONERROR);
        EXPECT_FALSE(fs::exists(copyRoot()));
        EXPECT_EQ(productValue(L"SourcePath"), L"<none>");
    }
}

TEST_F(StagerTest, TheSetupHostIsStartedFromTheCopy) {
    Outcome r = run({L"/s", L"LANG=1033"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> expected{
        "arg /s",
        "arg LANG=1033",
        "arg LAUNCH_MODE=2",
        "cwd " + plat::toUtf8(kTemp) + "Mirel\\Installer",
        "node MASTER",
        "ui ",
    };
    EXPECT_EQ(r.record, expected);
}

// A setup host that ends before it is ready for input (Setup without an install mode does) is no
// start: exit code 1, whatever its own code.
TEST_F(StagerTest, ASetupHostThatEndsAtOnceFailsTheRun) {
    // On the real clock: the stager's wait for the host must see it end, not run out first.
    const double scale = plat::timeScale();
    plat::setTimeScale(1);
    struct Restore {
        double scale;
        ~Restore() { plat::setTimeScale(scale); }
    } restore{scale};
    for (const wchar_t* code : {L"1", L"0"}) {
        SCOPED_TRACE(plat::toUtf8(code));
        stager::CStagerApp app({L"/s", std::wstring(L"EXIT_AT_ONCE=") + code});
        TestHarness h;
        h.start([&] {
            app.InitInstance();
            return 0;
        });
        EXPECT_EQ(h.join(60s), 0);
        EXPECT_TRUE(app.m_setupStarted);
        EXPECT_FALSE(app.m_setupReady);
        EXPECT_EQ(app.m_setupExitCode, std::uint32_t(std::stoul(code)));
        EXPECT_TRUE(app.SetupFailed());
        EXPECT_EQ(app.ExitCode(), 1);
        EXPECT_TRUE(h.boxesSeen().empty());
    }
}

TEST_F(StagerTest, AFailedCopyOrNoLexiconStartsNothing) {
    // A media file another program holds without sharing cannot be read.
    media(4);
    plat::File locked;
    ASSERT_EQ(locked.open(L"D:\\Installer\\file000.txt", plat::kAccessRead, plat::kShareNone,
                          plat::Disposition::OpenExisting),
              0u);
    Outcome r = run({L"/s"}, nullptr, {L"being used by another process"});
    locked.close();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.result, 32u);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(fs::exists(copyRoot() / "Installer" / "Setup.record"));

    fs::remove_all(d_ / "Installer" / "enu");
    fs::remove_all(d_ / "Installer" / "jpn");
    r = run({L"/s"}, nullptr, {L"The specified module could not be found."});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.result, 126u);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(fs::exists(copyRoot() / "Installer" / "Setup"));
}

// The program: --ui is taken off the command line and chosen for the setup host too, whose front
// end address the stager prints; the last line gives the result.
TEST_F(StagerTest, TheProgramPrintsTheSetupHostsAddressAndItsResult) {
    fs::path out = sim_.root() / "stager.out";
    // On the real clock: the stager's wait for the host to be ready must not run out first.
    std::string command = "cd '" + d_.string() + "' && MIREL_SIM_TIMESCALE=1 '" +
                          MIREL_TEST_STAGER + "' /s --ui web LANG=1041 >'" + out.string() +
                          "' 2>&1";
    int status = std::system(command.c_str());
    fs::path inst = copyRoot() / "Installer";
    writeHostFile(inst / "Setup.stop", "");
    // The host ends before the next run clears its folder.
    EXPECT_TRUE(waitForFile(inst / "Setup.ended"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readHostFile(out);
    std::string text = readHostFile(out);
    const std::size_t said = text.find("stager: Setup front end: http://");
    ASSERT_NE(said, std::string::npos) << text;
    EXPECT_NE(text.substr(said, text.find('\n', said) - said).find(".localhost:"),
              std::string::npos)
        << text;
    // And its launch file, which a person opens instead of putting the address on a command line.
    const std::string launchLine = "stager: Setup launch file: /";
    const std::size_t launch = text.find(launchLine);
    ASSERT_NE(launch, std::string::npos) << text;
    EXPECT_TRUE(text.substr(launch, text.find('\n', launch) - launch).ends_with("/Setup.html"))
        << text;
    EXPECT_TRUE(text.ends_with("stager: result 0x00000000\n")) << text;
    ASSERT_TRUE(waitForFile(inst / "Setup.record"));
    std::string record = readHostFile(inst / "Setup.record");
    EXPECT_NE(record.find("arg /s\narg LANG=1041\narg LAUNCH_MODE=2\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("ui web\n"), std::string::npos) << record;

    // Without a media beside it: no language module, result 126, exit 1 (the box gets its default
    // answer without a front end).
    fs::remove_all(d_ / "Installer");
    command.replace(command.find("--ui web"), 8, "--ui none");
    status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(readHostFile(out).ends_with("stager: result 0x0000007E\n")) << readHostFile(out);
}

}  // namespace
