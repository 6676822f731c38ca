// The installer entry over a copy of the sample domain and the staged media: the table of each
// install mode, the early returns, the language, and the real tables walked with Next and Back.
#include "wizard/installer_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/run_start.h"
#include "frame/frame_log.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text_testing.h"
#include "platform/ui/controls.h"
#include "repository/user_input.h"
#include "support/testsvc_fixture.h"
#include "wizard/entry_testing.h"
#include "wizard/license_agreement_page.h"
#include "wizard/node_selection_page.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/page_tables.h"
#include "wizard/solution_options_page.h"
#include "wizard/welcome_page.h"

namespace {

namespace fs = std::filesystem;
using wizardtest::InstallerLanguage;
using wizardtest::PageTest;

// The first page a table shows.
CInstChildDialog* FirstPage(DlgSequenceEntry* table) {
    for (DlgSequenceEntry* e = table; e->page; ++e)
        if (e->position == BeginPosition) return e->page;
    return nullptr;
}

TEST(PageTables, EachInstallModeGetsItsTableAndFrameStyle) {
    struct Case {
        int mode;
        bool options;
        DlgSequenceEntry* table;
        int style;
    };
    const Case cases[] = {
        {1, true, InstallSequenceTable(), 1},     {1, false, InstallSequenceTable(), 5},
        {9, false, InstallSequenceTable(), 5},    {0, false, InstallSequenceTable(), 5},
        {4, true, InstallSequenceTable(), 1},     {8, false, InstallSequenceTable(), 5},
        {2, true, MaintenanceSequenceTable(), 2}, {2, false, MaintenanceSequenceTable(), 3},
        {5, true, UninstallSequenceTable(), 1},   {5, false, UninstallSequenceTable(), 5},
    };
    for (const Case& c : cases) {
        PageSequence s = PageSequenceForMode(c.mode, c.options);
        EXPECT_EQ(s.table, c.table) << c.mode;
        EXPECT_EQ(s.frameStyle, c.style) << c.mode << c.options;
    }
    // Every table: one first page, every Next and Back target present, the last row's Next ends
    // the wizard, and no page object shared between tables.
    std::vector<CInstChildDialog*> seen;
    for (DlgSequenceEntry* table :
         {InstallSequenceTable(), MaintenanceSequenceTable(), UninstallSequenceTable()}) {
        ASSERT_NE(FirstPage(table), nullptr);
        int rows = 0, ends = 0;
        for (DlgSequenceEntry* e = table; e->page; ++e, ++rows) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), e->page), 0);
            seen.push_back(e->page);
            if (e->next == EndPosition) ++ends;
            for (int target : {e->next, e->previous}) {
                if (target == EndPosition || target == 0) continue;
                bool found = false;
                for (DlgSequenceEntry* f = table; f->page; ++f) found |= f->position == target;
                EXPECT_TRUE(found) << target;
            }
        }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(table[rows - 1].next, EndPosition);
    }
}

// The entry as Setup calls it, on the harness's GUI thread, with the staged language modules in
// the program folder.
class EntryTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The common application data folder the run's log folder goes below.
        fs::create_directories(drive() / "ProgramData");
        fs::create_directories(drive() / "WINDOWS");  // the frame's log
        for (const char* lang : {"enu", "jpn"})
            fs::copy(wizardtest::mediaPath() / lang, programDir_ / lang,
                     fs::copy_options::recursive);
    }
    void WalkInstallTable(int stored);
    void TearDown() override {
        PageTest::TearDown();
        if (standIn_) {
            for (const char* name : {"FRESH1", "NODE1"})
                testsvc::killServices(sim_.root() / "nodes" / name);
            ::unsetenv(plat::kEnvStandInDirs);
        }
    }
    // The node half of the engine's run a stand-in that reports a whole operation that went
    // through (the program folder holds no node service program of its own).
    void StandInNodeHalf() {
        const fs::path marker = programDir_ / "daRuzozuvod";
        std::ofstream(marker) << "mirel-stand-in mirel-testnode\n";
        fs::permissions(marker, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        ::setenv(plat::kEnvStandInDirs, (fs::path(MIREL_TEST_BINARY_ROOT) / "bin").c_str(), 1);
        standIn_ = true;
    }
    bool standIn_ = false;
    // From the page at the position to the next: Next, but for the progress page, which moves on
    // by itself once every computer's run went through; the complete page asks about the remote
    // computers installed and not rebooted (No goes on).
    void MoveOn(std::uint32_t from, std::uint32_t to) {
        if (from == 800u) {
            ASSERT_TRUE(h.waitUntil([&] { return Position() == to; }, std::chrono::seconds(120)));
            return;
        }
        if (from == 950u) h.expectBox(L"All computers must be rebooted", plat::ui::IDNO);
        Press(CInstSkinnedMainDlg::kNext);
    }
    // Pages that work on their own (the validation run, the engine's run) let Next on when they
    // are done.
    void WaitForNext() {
        ASSERT_TRUE(h.waitUntil(
            [&] {
                return plat::ui::isWindowEnabled(
                    plat::ui::getDlgItem(MainWindow(), CInstSkinnedMainDlg::kNext));
            },
            std::chrono::seconds(120)))
            << Position();
    }
    // The C: drive of the node the process runs as.
    virtual fs::path drive() const { return sim_.root() / "nodes" / "MASTER" / "drives" / "C"; }

    void Start(const std::wstring& commandLine, int (*init)(const CommandLineParams&) = nullptr) {
        line_ = commandLine;
        init_ = init ? init : initRepository;
        h.start([this] { return RunMirelSequence(line_.c_str(), init_); });
    }
    // The current user of the domain (sim.conf).
    void User(const std::string& user) {
        std::ofstream(sim_.root() / "sim.conf", std::ios::trunc)
            << "local_node = " << localNode() << "\nuser = " << user << "\n";
    }
    virtual std::string localNode() const { return "MASTER"; }

    // The wizard's window and its sequence, on the GUI thread.
    plat::ui::HWND MainWindow() {
        plat::ui::HWND w = nullptr;
        h.onGui([&] { w = theApp.m_pMainWnd ? theApp.m_pMainWnd->GetSafeHwnd() : nullptr; });
        return w;
    }
    CMsiInstDlgSequence* Sequence() { return wizardtest::EntrySequence(h); }
    std::uint32_t Position() { return wizardtest::EntryPosition(h); }
    void Press(int button) {
        h.click(plat::ui::getDlgItem(MainWindow(), button));
        h.waitIdle();
    }

    std::wstring line_;
    int (*init_)(const CommandLineParams&) = nullptr;
};

TEST_F(EntryTest, WithoutTheInstallModeNoWindowIsShownAndTheStatusComesBack) {
    Start(L"SOLUTION=1 RELEASE=Installer");
    EXPECT_EQ(h.join(), static_cast<int>(0xC0030017u));
}

TEST_F(EntryTest, CancelAnsweredYesEndsTheWizardWithItsResult) {
    Start(L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer");
    ASSERT_TRUE(h.waitIdle());
    plat::ui::HWND main = h.find(CInstSkinnedMainDlg::kCancel);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(plat::ui::windowText(plat::ui::getAncestorRoot(main)), L"Mirel");
    // The first page of the install table (the welcome page) is up.
    EXPECT_TRUE(h.visible(InstallWelcome::kGreeting));
    h.expectBox(L"Are you sure you want to cancel Mirel installation?", plat::ui::IDYES);
    h.click(CInstSkinnedMainDlg::kCancel);
    EXPECT_EQ(h.join(), 2);
    // The repository holds the run's start time.
    std::wstring start;
    EXPECT_EQ(repo_.getStringProperty(L"StartTime", start), 0u);
    EXPECT_FALSE(start.empty());
}

// The window title and the cancel question by install mode, on the first page of the mode's table.
TEST_F(EntryTest, TitleAndCancelQuestionByInstallMode) {
    const struct {
        int mode;
        const wchar_t* title;
        const wchar_t* question;
    } cases[] = {
        {4, L"Mirel", L"Are you sure you want to cancel Mirel installation?"},
        {9, L"Calvory Configuration Checker",
         L"Are you sure you want to cancel Calvory Configuration Checker installation?"},
        {5, L"Mirel", L"Are you sure you want to cancel Mirel uninstall?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Start(L"INSTALL_MODE=" + std::to_wstring(c.mode) + L" SOLUTION=1 RELEASE=Installer");
        ASSERT_TRUE(h.waitIdle());
        ASSERT_NE(MainWindow(), nullptr);
        EXPECT_EQ(plat::ui::windowText(MainWindow()), c.title);
        CMsiInstDlgSequence* sequence = Sequence();
        ASSERT_NE(sequence, nullptr);
        EXPECT_EQ(sequence->Current()->page, FirstPage(PageSequenceForMode(c.mode, true).table));
        h.expectBox(c.question, plat::ui::IDYES);
        Press(CInstSkinnedMainDlg::kCancel);
        EXPECT_EQ(h.join(), 2);
        EXPECT_EQ(h.pendingExpectations(), 0u);
    }
}

// The entry's early returns: each shows exactly its boxes, no wizard window, and returns its code.
int WithoutUserInput(const CommandLineParams& params) {
    if (int rc = initRepository(params)) return rc;
    std::unique_ptr<DbKey> gone(MirelDb->getKey(L"UserInput"));
    MirelDb->removeChild(gone.get());
    return 0;
}

TEST_F(EntryTest, EarlyReturnsShowOnlyTheirBoxes) {
    struct Box {
        std::uint32_t text;  // message id, or 0 for the settings text
        std::uint32_t caption;
    };
    struct Case {
        const char* label;
        std::function<void()> prepare;
        const wchar_t* line;
        int (*init)(const CommandLineParams&);
        std::vector<Box> boxes;
        int result;
    };
    const fs::path logRoot = drive() / "ProgramData" / "Calvory";
    MirelRepository* const repository = MirelDb;
    const std::wstring line = L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer";
    const Case cases[] = {
        {"not an administrator (CORP\\operator)",
         [&] {
             User("CORP\\operator");
             MirelDb = nullptr;  // none may be made
         },
         line.c_str(),
         nullptr,
         {{0xC0080010, 0x4001009A}},
         0x400201},
        {"the log folder cannot be made",
         [&] {
             User("CORP\\Administrator");
             MirelDb = repository;
             std::ofstream(logRoot) << "a file where the folder goes";
         },
         line.c_str(),
         nullptr,
         {{0xC006000A, 0x400100DC}},
         int(0xC006000A)},
        {"no install mode: initRepository's status",
         [&] { fs::remove(logRoot); },
         L"SOLUTION=1 RELEASE=Installer",
         nullptr,
         {},
         int(0xC0030017)},
        {"no UserInput after initialisation",
         [] {},
         line.c_str(),
         WithoutUserInput,
         {},
         int(0xC0010001)},
        {"no settings file",
         [&] {
             ASSERT_EQ(repo_.addChild(new UserInput(L"UserInput")) != nullptr, true);
             fs::remove(programDir_ / "settings.xml");
         },
         line.c_str(),
         nullptr,
         {{0, 0x400100DC}},
         1603},
    };
    const std::wstring settingsText =
        L"Could not load the xml settings file. The program will now exit";
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        for (const Box& b : c.boxes)
            h.expectBox(b.text ? FormatResourceMessage(b.text) : settingsText, plat::ui::IDOK);
        Start(c.line, c.init);
        EXPECT_EQ(h.join(), c.result);
        EXPECT_EQ(theApp.m_pMainWnd, nullptr);
        const auto boxes = h.boxesSeen();
        ASSERT_EQ(boxes.size(), seen + c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            const plat::ui::BoxRequest& box = boxes[seen + i];
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.caption, FormatResourceMessage(c.boxes[i].caption));
            if (c.boxes[i].text == 0) {
                EXPECT_EQ(box.text, settingsText);
            }
            if (c.boxes[i].text != 0) {
                EXPECT_NE(box.type & plat::ui::MB_ICONERROR, 0u) << box.type;
            }
        }
        seen = boxes.size();
        if (c.result == 0x400201) {
            // Refused before anything was made.
            EXPECT_FALSE(fs::exists(logRoot));
            EXPECT_EQ(MirelDb, nullptr);
        }
    }
    MirelDb = repository;
}

// What the repository's set-up was given as the install folder; its status ends the entry there.
std::wstring g_folderGiven;
int FolderGiven(const CommandLineParams& params) {
    (void)params.getStringValue(L"INSTALLDIR", g_folderGiven);
    return 0x1234;
}

// Every class of character in the install folder of Setup's command line: what the one rule names,
// and a byte that was not UTF-8, is refused before anything shows or stores it, with one box that
// names INSTALLDIR (not the line's first parameter) and its result; anything else reaches the
// repository's set-up as typed.
TEST_F(EntryTest, ControlCharactersAreRefusedNamingTheirValue) {
    std::size_t boxes = 0;
    for (const texttest::CharacterClass& c : texttest::characterClasses()) {
        SCOPED_TRACE(c.label);
        const std::wstring folder = L"C:\\Mi" + c.text() + L"rel";
        g_folderGiven = L"<not given>";
        if (c.refused())
            h.expectBox(
                L"The value of 'INSTALLDIR' holds a line end, another control character "
                L"or a byte that is not UTF-8.",
                plat::ui::IDOK);
        Start(L"INSTALL_MODE=1 SOLUTION=1 INSTALLDIR=" + folder + L" RELEASE=Installer",
              FolderGiven);
        const int result = h.join();
        EXPECT_EQ(theApp.m_pMainWnd, nullptr);
        EXPECT_EQ(h.pendingExpectations(), 0u);
        EXPECT_EQ(h.boxesSeen().size(), boxes += c.refused() ? 1 : 0);
        if (c.refused()) {
            EXPECT_EQ(result, int(0xC003001Du));
            EXPECT_EQ(g_folderGiven, L"<not given>");
        } else {
            EXPECT_EQ(result, 0x1234);
            EXPECT_EQ(g_folderGiven, folder);
        }
    }
}

// The language of the run by the product key's InstallerLanguage: the language module and the
// settings file the wizard lays out from.
TEST_F(EntryTest, InstallerLanguageChoosesTheModuleAndTheSettings) {
    const struct {
        const wchar_t* value;
        bool asNumber;
        const char* folder;
        const wchar_t* link;  // the first link's and step's texts in that settings file
        const wchar_t* step;
    } cases[] = {
        {L"1041", false, "jpn", L"\u30B5\u30DD\u30FC\u30C8", L"\u3088\u3046\u3053\u305D"},
        {L"1041", true, "enu", L"Support", L"Welcome"},
        {nullptr, false, "enu", L"Support", L"Welcome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        InstallerLanguage(c.value, c.asNumber);
        Start(L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer");
        ASSERT_TRUE(h.waitIdle());
        ASSERT_NE(MainWindow(), nullptr);
        EXPECT_EQ(plat::ui::windowText(plat::ui::getDlgItem(MainWindow(), 1052)), c.link);
        EXPECT_EQ(plat::ui::windowText(
                      plat::ui::getDlgItem(MainWindow(), CInstSkinnedMainDlg::LabelId(1))),
                  c.step);
        EXPECT_EQ(plat::moduleFile(LoadLanguageResources()), programDir_ / c.folder / "lexicon.so");
        h.expectBox(L"Are you sure", plat::ui::IDYES);
        Press(CInstSkinnedMainDlg::kCancel);
        EXPECT_EQ(h.join(), 2);
    }
}

// Run by the test below as a process of its own: an unknown language ends the process.
TEST(EntryChild, AnUnknownLanguageEndsTheProcess) {
    StartMirelSequence(0, L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer");
    std::_Exit(3);  // the entry came back: a library was loaded
}

// Another language has no folder: the library would be "\lexicon.dll" at the drive's root. A pack
// planted there is never loaded; the loader's retry from the program's Bin folder fails too, and
// the process ends with exit code 1 after the loader's message, 1603 in the frame log.
TEST_F(EntryTest, AnUnknownLanguageLoadsNothingFromTheDriveRoot) {
    InstallerLanguage(L"7");
    fs::copy_file(programDir_ / "enu" / "lexicon.so", drive() / "lexicon.so");
    User("CORP\\operator");  // a loaded pack would come back with the administrator result
    plat::Process child;
    plat::SpawnOptions opts;
    opts.nullStdio = true;
    ASSERT_EQ(child.start({plat::programFileHost().wstring(),
                           L"--gtest_filter=EntryChild.AnUnknownLanguageEndsTheProcess"},
                          opts),
              0u);
    ASSERT_EQ(child.wait(36000000), 0u);  // ten hours of the scaled clock
    EXPECT_EQ(child.exitCode(), 1u);
    std::string log;
    ASSERT_EQ(plat::readFile(FrameLogPath(), log), 0u);
    EXPECT_NE(log.find("Unable to load "), std::string::npos) << log;
    EXPECT_NE(log.find("Bin\\lexicon.dll"), std::string::npos) << log;
    EXPECT_NE(log.find("1603"), std::string::npos) << log;
}

// The position that Next leads to from the row at the position.
std::uint32_t NextShown(DlgSequenceEntry* table, std::uint32_t from) {
    for (DlgSequenceEntry* e = table; e->page; ++e)
        if (std::uint32_t(e->position) == from) return std::uint32_t(e->next);
    return 0;
}

// The install table walked through the entry: every page shown in turn, Back from the page after
// the options; Next on the final page ends with the result stored by a page, or 0 (the modal
// result 1) when none was stored. One run per process: the engine leaves NODE1 changed.
void EntryTest::WalkInstallTable(int stored) {
    DlgSequenceEntry* table = InstallSequenceTable();
    const std::uint32_t afterOptions = NextShown(table, 500);
    ASSERT_NE(afterOptions, 0u);
    StageReleasePackages();
    StandInNodeHalf();
    Start(L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer");
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(Position(), BeginPosition);
    Press(CInstSkinnedMainDlg::kNext);
    ASSERT_EQ(Position(), 100u);
    h.click(CDlgLicenseAgreement::kAccept);
    Press(CInstSkinnedMainDlg::kNext);
    ASSERT_EQ(Position(), 300u);
    h.setText(CDlgMirelNodeSelection::kComputerEdit, L"NODE1");
    h.click(CDlgMirelNodeSelection::kAdd);
    Press(CInstSkinnedMainDlg::kNext);
    ASSERT_EQ(Position(), 500u);
    Press(CInstSkinnedMainDlg::kNext);
    EXPECT_EQ(Position(), afterOptions);
    WaitForNext();
    Press(CInstSkinnedMainDlg::kBack);
    EXPECT_EQ(Position(), 500u);
    std::uint32_t at = 500;
    // On to the final page, each Next landing on the table's next page.
    while (at != 975u) {
        const std::uint32_t want = NextShown(table, at);
        MoveOn(at, want);
        ASSERT_EQ(Position(), want) << at;
        at = want;
        WaitForNext();
    }
    CMsiInstDlgSequence* sequence = Sequence();
    ASSERT_NE(sequence, nullptr);
    if (stored) h.onGui([&] { sequence->SetResult(stored); });
    Press(CInstSkinnedMainDlg::kNext);
    EXPECT_EQ(h.join(), stored);
}

TEST_F(EntryTest, TheInstallTableWalkedWithNextAndBack) { WalkInstallTable(0); }

TEST_F(EntryTest, AResultStoredByAPageIsTheWizardsResult) { WalkInstallTable(0x2345); }

// An installation as Setup runs it, on a copy of the sample domain: NODE1 and FRESH1 chosen, and
// on the options page the replication option ticked, which brings the snapshots option it
// includes. Next writes both for both computers; the run goes on to its end.
TEST_F(EntryTest, TheOptionsChosenForTwoComputersAreWrittenForBoth) {
    using Options = CDlgMirelSolutionOptions;
    StageReleasePackages();
    StandInNodeHalf();
    Start(L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer");
    ASSERT_TRUE(h.waitIdle());
    Press(CInstSkinnedMainDlg::kNext);
    h.click(CDlgLicenseAgreement::kAccept);
    Press(CInstSkinnedMainDlg::kNext);
    ASSERT_EQ(Position(), 300u);
    h.setText(CDlgMirelNodeSelection::kComputerEdit, L"NODE1, FRESH1");
    h.click(CDlgMirelNodeSelection::kAdd);
    ASSERT_TRUE(h.waitUntil([&] { return h.rows(CDlgMirelNodeSelection::kNodeList).size() == 2; }));
    Press(CInstSkinnedMainDlg::kNext);
    ASSERT_EQ(Position(), 500u);

    std::vector<std::wstring> listed;
    for (const auto& row : h.rows(Options::kComputerList)) listed.push_back(row.at(0));
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"FRESH1", L"NODE1"}));
    const plat::ui::HWND tree = h.find(Options::kTree);
    const std::wstring solution = L"Mirel Volume Manager", group = L"Data protection";
    const auto image = [&](const wchar_t* option) {
        int normal = -1, selected = -1;
        plat::ui::treeGetItemImage(tree, h.treeItem(tree, {solution, group, option}), normal,
                                   selected);
        return normal;
    };
    EXPECT_EQ(image(L"Blinkcopy Snapshots"), 0);
    h.toggleTreeItem(tree, {solution, group, L"Network Replication"});
    EXPECT_EQ(image(L"Network Replication"), 1);
    EXPECT_EQ(image(L"Blinkcopy Snapshots"), 1);
    Press(CInstSkinnedMainDlg::kNext);
    std::uint32_t at = NextShown(InstallSequenceTable(), 500);
    EXPECT_EQ(Position(), at);

    // The run's repository, while the wizard still holds it.
    for (const wchar_t* host : {L"NODE1", L"FRESH1"}) {
        std::vector<std::wstring> ids;
        h.onGui([&] { MirelDb->getHostSolutionOptionIds(host, L"zelt.soln.vod.server", ids); });
        for (const wchar_t* option : {L"zelt.soln.opt.nrp", L"zelt.soln.opt.blinkcopy"})
            EXPECT_NE(std::find(ids.begin(), ids.end(), option), ids.end())
                << plat::toUtf8(host) << " " << plat::toUtf8(option);
    }
    WaitForNext();
    while (at != 975u) {
        const std::uint32_t from = at;
        at = NextShown(InstallSequenceTable(), at);
        MoveOn(from, at);
        ASSERT_EQ(Position(), at);
        WaitForNext();
    }
    Press(CInstSkinnedMainDlg::kNext);
    EXPECT_EQ(h.join(), 0);
}

// The mode-5 table: the folder page is passed both ways (outside the special release).
TEST_F(EntryTest, TheUninstallTablePassesTheFolderPageBothWays) {
    Start(L"INSTALL_MODE=5 SOLUTION=1 RELEASE=Installer");
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(Position(), BeginPosition);
    Press(CInstSkinnedMainDlg::kNext);
    EXPECT_EQ(Position(), 200u);
    Press(CInstSkinnedMainDlg::kBack);
    EXPECT_EQ(Position(), BeginPosition);
    h.expectBox(L"Are you sure you want to cancel Mirel uninstall?", plat::ui::IDYES);
    Press(CInstSkinnedMainDlg::kCancel);
    EXPECT_EQ(h.join(), 2);
}

// Maintenance on CLUS1, which has the HA solution with options: the maintenance page first, and
// Back from the options returns to it.
class MaintenanceEntryTest : public EntryTest {
protected:
    void MakeDomain() override {
        EntryTest::MakeDomain();
        User("CORP\\Administrator");
    }
    fs::path drive() const override { return sim_.root() / "nodes" / "CLUS1" / "drives" / "C"; }
    std::string localNode() const override { return "CLUS1"; }
};

TEST_F(MaintenanceEntryTest, BackFromTheOptionsReturnsToTheMaintenancePage) {
    Start(L"INSTALL_MODE=2 SOLUTION=2 RELEASE=Installer");
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(Position(), BeginPosition);
    Press(CInstSkinnedMainDlg::kNext);
    EXPECT_EQ(Position(), 300u);
    Press(CInstSkinnedMainDlg::kBack);
    EXPECT_EQ(Position(), BeginPosition);
    h.expectBox(L"Are you sure you want to cancel Mirel installation?", plat::ui::IDYES);
    Press(CInstSkinnedMainDlg::kCancel);
    EXPECT_EQ(h.join(), 2);
}

}  // namespace
