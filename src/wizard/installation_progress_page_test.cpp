#include "wizard/installation_progress_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "engine/gui_listener.h"
#include "engine/zr_engine.h"
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "foundation/progress_event.h"
#include "platform/registry.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "repository/report.h"
#include "support/testsvc_fixture.h"
#include "wizard/gui_util.h"
#include "wizard/page_fixture_testing.h"

using namespace plat::ui;

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kProductKey = L"SOFTWARE\\Calvory\\Mirel";
constexpr std::uint32_t kMsgBadStatus = 0xC00100B8;  // "Operation failed."

// The page after the progress page: a plain page on the final page's template.
class NextPage : public CInstChildDialog {
public:
    NextPage() : CInstChildDialog(13078, nullptr, nullptr) {}
};

// The progress page in a two-page table, its rows from UserInput's hosts. Without node objects
// in Hosts the engine runs no node, so the test alone sends events, through a GUI listener bound
// to the page as the engine's own.
class ProgressPageTest : public wizardtest::PageTest {
public:
    void Hosts(const std::vector<std::pair<std::wstring, std::wstring>>& hosts) {
        for (const auto& [domain, host] : hosts) ui().addHost(host, domain, false);
    }
    // A value of the product key of this computer; null deletes it.
    void ProductValue(const wchar_t* name, const wchar_t* value) {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kProductKey, plat::KEY_ALL_ACCESS,
                                       nullptr, &key, nullptr),
                  0u);
        if (value) {
            const std::string data = plat::toUtf16le(std::wstring(value) + L'\0');
            EXPECT_EQ(plat::RegSetValueEx(key, name, plat::REG_SZ, data.data(),
                                          std::uint32_t(data.size())),
                      0u);
        } else {
            // Gone or never there: either way the node is without it.
            (void)plat::RegDeleteValue(key, name);
        }
        plat::RegCloseKey(key);
    }
    // A node object the engine leaves alone (not selected), where the page records the result.
    void NodeObject(const std::wstring& host) {
        auto* node = new zrNode(host, L"CORP");
        node->SetSelected(0);
        ASSERT_NE(repo_.addKey(L"Hosts")->addChild(node), nullptr);
    }
    void Show(bool withReport = true) {
        repo_.addKey(L"Hosts");
        if (withReport) {
            repo_.setStringProperty(L"StartTime", L"12/14/2026 20:00:00");
            auto* report = new MirelReport;
            ASSERT_NE(repo_.addChild(report), nullptr);
            ASSERT_EQ(report->generatePreOpReport(), 0);
            ASSERT_EQ(report->setHostStatusInfo(), 0);
        }
        Run(table_);
        // A real engine run may end, and the wizard move on, before the harness looks.
        if (!engineRun_) {
            ASSERT_EQ(Sequence().Current()->page, &page);
        }
        listener_.SetWindow(page.GetSafeHwnd());
    }
    void TearDown() override {
        listener_.SetWindow(nullptr);
        PageTest::TearDown();
    }

    DetailedProgressEvent Event(const std::wstring& node, int event, int stage, int details = 0,
                                int component = 0, int total = 0) {
        DetailedProgressEvent e;
        e.node = node;
        e.domain = L"CORP";
        e.component = L"Runtime";
        e.event = event;
        e.stage = stage;
        e.iDetails = details;
        e.componentID = component;
        e.totalComponents = total;
        e.currentOperation = 1;
        return e;
    }
    void Post(const std::wstring& text) {
        listener_.OnMessage(int(text.size()), text.c_str(), 0);
        h.waitIdle();
    }
    void Send(const DetailedProgressEvent& e) { Post(e.toXML()); }

    HWND List() { return page.NodeList().GetSafeHwnd(); }
    std::wstring Cell(int row, int column) { return listGetItemText(List(), row, column); }
    std::wstring Heading() { return windowText(page.GetDlgItem(page.kHeading)); }
    bool Enabled(int id) { return isWindowEnabled(Frame(id)); }
    std::wstring ReportText() {
        return KeyConverter().convertDbKeyToMarkup(repo_.getKey(L"Report"));
    }
    int HostStatus(const std::wstring& host) {
        int value = -1;
        if (DbKey* key = repo_.getKey(L"Hosts\\" + host))
            key->getIntProperty(L"OverAllInstallStatus", value);
        return value;
    }

    CMirelInstallationProgress page;
    NextPage next;
    DlgSequenceEntry table_[3] = {{BeginPosition, &page, 900, 0, nullptr},
                                  {900, &next, EndPosition, BeginPosition, nullptr},
                                  {}};
    CGUIListener listener_;
    bool engineRun_ = false;  // the engine's own nodes send the events
};

TEST_F(ProgressPageTest, PercentagesFollowEachComponentsBand) {
    Hosts({{L"CORP", L"NODE1"}, {L"CORP", L"NODE2"}});
    NodeObject(L"NODE1");
    Show();
    ASSERT_EQ(h.rows(page.kNodeList),
              (std::vector<std::vector<std::wstring>>{{L"NODE1", L"", L""}, {L"NODE2", L"", L""}}));
    EXPECT_EQ(listGetItemData(List(), 0), 0);

    struct Step {
        int event, stage, details, component, total;
        const wchar_t* percent;  // column 2 afterwards
        const wchar_t* status;   // column 1 afterwards
    } steps[] = {
        {0, 0, 0, 0, 0, L"", L""},  // started: no percentage, row unchanged
        {0, 4, 37, 0, 0, L"9 %", L"Started copying files."},
        {0, 1, 0, 0, 0, L"10 %", L"Copy files completed."},
        {5, 4, 50, 2, 4, L"40 %", L"Runtime:Installation started..."},
        {5, 4, 40, 2, 4, L"40 %", L"Runtime:Installation started..."},  // 38: never back
        {5, 4, 100, 2, 4, L"50 %", L"Runtime:Installation started..."},
        {5, 4, 200, 2, 4, L"50 %", L"Runtime:Installation started..."},  // the band ends at 50
        {5, 4, 50, 3, 0, L"50 %", L"Runtime:Installation started..."},   // no component count
        {5, 1, 0, 3, 0, L"50 %", L"Runtime:Installation started..."},
        {2, 1, 0, 0, 0, L"50 %", L"Runtime:Installation started..."},  // no percentage
        {11, 8, 0x40060045, 0, 0, L"50 %", L"Runtime:Installation started..."},
        {11, 1, 0x40060045, 0, 0, L"100 %", L"Successful"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.event << "/" << s.stage << "/" << s.details);
        Send(Event(L"NODE1", s.event, s.stage, s.details, s.component, s.total));
        EXPECT_EQ(Cell(0, 2), s.percent);
        EXPECT_EQ(Cell(0, 1), s.status);
        if (s.event == 11 && s.stage == 8) {
            // The success is recorded, the row neither moves nor counts.
            EXPECT_EQ(HostStatus(L"NODE1"), 1);
            EXPECT_EQ(page.CompletedCount(), 0);
        }
    }
    EXPECT_EQ(listGetItemData(List(), 0), 50);
    EXPECT_EQ(page.CompletedCount(), 1);
    EXPECT_FALSE(page.Finished());
    EXPECT_EQ(Cell(1, 2), L"");

    struct Percent {
        int component, total, event, stage, want;
    } percents[] = {
        {0, 0, 0, 1, 10},   {2, 4, 5, 1, 50},   {4, 4, 5, 1, 90}, {1, 0, 5, 1, 0},
        {0, 0, 11, 1, 100}, {0, 0, 13, 6, 100}, {0, 0, 6, 1, 0},  {0, 0, 11, 8, 0},
    };
    for (const Percent& p : percents)
        EXPECT_EQ(CMirelInstallationProgress::CaculateProgressPercentage(p.component, p.total,
                                                                         p.event, p.stage),
                  p.want)
            << p.event << "/" << p.stage;
}

// A failure after 45 % marks the row once; a communication failure only reports; with one node
// failed and one completed the page waits with Next and Cancel enabled.
TEST_F(ProgressPageTest, FailuresMarkTheRowOnceAndLeaveTheUserTheChoice) {
    Hosts({{L"CORP", L"NODE1"}, {L"CORP", L"NODE2"}});
    NodeObject(L"NODE1");
    NodeObject(L"NODE2");
    Show();
    EXPECT_FALSE(Enabled(CInstSkinnedMainDlg::kNext));
    EXPECT_FALSE(Enabled(CInstSkinnedMainDlg::kCancel));

    Send(Event(L"NODE1", 5, 4, 88, 1, 2));
    EXPECT_EQ(Cell(0, 2), L"45 %");
    Send(Event(L"NODE1", 5, 2, 0xC001001A, 1, 2));
    EXPECT_EQ(Cell(0, 2), L"45 %#");
    EXPECT_EQ(Cell(0, 1), L"Runtime:Installation failed.");
    EXPECT_EQ(listGetItemData(List(), 0), CMirelInstallationProgress::kMarkFailed);
    EXPECT_EQ(page.FailedCount(), 1);
    Send(Event(L"NODE1", 11, 2, kMsgBadStatus));
    EXPECT_EQ(page.FailedCount(), 1);
    EXPECT_EQ(Cell(0, 2), L"45 %#");
    EXPECT_EQ(Cell(0, 1), L"Operation failed.");
    EXPECT_EQ(HostStatus(L"NODE1"), 0);

    // Communication: a failed task in the report, the row and counts untouched.
    Send(Event(L"NODE2", 14, 2, kMsgBadStatus));
    EXPECT_EQ(Cell(1, 2), L"");
    EXPECT_EQ(Cell(1, 1), L"");
    EXPECT_EQ(page.FailedCount(), 1);
    const std::wstring report = ReportText();
    EXPECT_NE(report.find(L"Communication operations : "), std::wstring::npos);
    EXPECT_NE(report.find(L"Package Runtime installation"), std::wstring::npos);
    EXPECT_FALSE(page.Finished());
    EXPECT_EQ(page.ValidateData(1), 1);

    Send(Event(L"NODE2", 11, 1, 0x40060045));
    EXPECT_TRUE(page.Finished());
    EXPECT_EQ(Heading(),
              L"Installation failed on some computers. Click Next to review Install Report.");
    EXPECT_TRUE(Enabled(CInstSkinnedMainDlg::kNext));
    EXPECT_TRUE(Enabled(CInstSkinnedMainDlg::kCancel));
    EXPECT_EQ(Sequence().Current()->page, &page);
    EXPECT_EQ(getMenuState(getSystemMenu(Main(), false), SC_CLOSE, MF_BYCOMMAND), 0);
    EXPECT_EQ(HostStatus(L"NODE2"), 1);
    std::wstring endTime;
    EXPECT_EQ(repo_.getStringProperty(L"EndTime", endTime), 0u);
    EXPECT_EQ(page.ValidateData(1), 0);
}

// A repeated completion, or one after a failure, does not end the run while a node still works;
// the last node's completion moves the wizard on by itself.
TEST_F(ProgressPageTest, EachRowCountsOnceAndAllCompletedMovesOn) {
    Hosts({{L"CORP", L"NODE1"}, {L"CORP", L"NODE2"}, {L"CORP", L"NODE3"}});
    Show();
    Send(Event(L"NODE1", 11, 1, 0x40060045));
    Send(Event(L"NODE1", 11, 1, 0x40060045));
    Send(Event(L"NODE2", 0, 2, kMsgBadStatus));
    Send(Event(L"NODE2", 11, 1, 0x40060045));
    EXPECT_EQ(page.CompletedCount(), 1);
    EXPECT_EQ(page.FailedCount(), 1);
    EXPECT_FALSE(page.Finished());
    EXPECT_EQ(Sequence().GetResult(), 0);  // the run has not ended
    EXPECT_EQ(Sequence().Current()->page, &page);
    EXPECT_EQ(Cell(1, 2), L"100 %");  // later events still update the row
}

// A node that fails before its whole-operation event (the copy) never gets one: it is failed in
// the repository and the report all the same, and the wizard's result is no longer success.
TEST_F(ProgressPageTest, ANodeFailedBeforeItsWholeOperationIsRecordedFailed) {
    Hosts({{L"CORP", L"NODE1"}, {L"CORP", L"NODE2"}});
    NodeObject(L"NODE1");
    NodeObject(L"NODE2");
    Show();
    Send(Event(L"NODE1", 11, 1, 0x40060045));
    Send(Event(L"NODE2", 0, 2, kMsgBadStatus));
    ASSERT_TRUE(page.Finished());
    EXPECT_EQ(HostStatus(L"NODE1"), 1);
    EXPECT_EQ(HostStatus(L"NODE2"), 0);
    EXPECT_EQ(CGUIUtil().GetHostInstallStatus(L"NODE2"), 1);
    EXPECT_NE(ReportText().find(L"Failed"), std::wstring::npos);
    EXPECT_EQ(Sequence().GetResult(), 1603);
    // A later failure event cannot undo a recorded success.
    Send(Event(L"NODE1", 9, 2, kMsgBadStatus));
    EXPECT_EQ(HostStatus(L"NODE1"), 1);
}

TEST_F(ProgressPageTest, AllCompletedMovesToTheNextPageWithCancelDisabled) {
    Hosts({{L"CORP", L"NODE1"}, {L"CORP", L"NODE2"}});
    Show();
    EXPECT_EQ(getMenuState(getSystemMenu(Main(), false), SC_CLOSE, MF_BYCOMMAND), int(MF_GRAYED));
    Send(Event(L"NODE1", 11, 1, 0x40060045));
    EXPECT_EQ(Sequence().Current()->page, &page);
    Send(Event(L"NODE2", 11, 1, 0x40060045));
    EXPECT_TRUE(page.Finished());
    EXPECT_EQ(Sequence().Current()->page, &next);
    EXPECT_FALSE(isWindowVisible(page.GetSafeHwnd()));
    EXPECT_FALSE(Enabled(CInstSkinnedMainDlg::kCancel));
    EXPECT_EQ(Heading(), L"Installation completed.");
    EXPECT_EQ(Sequence().GetResult(), 0);
    EXPECT_EQ(getMenuState(getSystemMenu(Main(), false), SC_CLOSE, MF_BYCOMMAND), 0);
    // Events after the move are still handled on the hidden page.
    Send(Event(L"NODE1", 0, 1));
    EXPECT_EQ(Cell(0, 1), L"Copy files completed.");
}

// An event without ComponentID: one box, the row unchanged. An event posted from another thread
// while that box is up is handled at once, inside the first; every text is freed once.
TEST_F(ProgressPageTest, ABadEventGetsOneBoxAndEventsGoOnMeanwhile) {
    Hosts({{L"CORP", L"NODE1"}, {L"CORP", L"NODE2"}});
    Show();

    class Pumping : public DialogProvider {
    public:
        explicit Pumping(ProgressPageTest& t) : t_(t) {}
        int messageBox(const BoxRequest& r) override {
            texts.push_back(r.text);
            std::thread poster([this] {
                std::wstring xml = t_.Event(L"NODE1", 0, 1).toXML();
                t_.listener_.OnMessage(int(xml.size()), xml.c_str(), 0);
            });
            poster.join();
            // The box's own loop: the event is handled before the box is answered.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (t_.Cell(0, 1).empty() && std::chrono::steady_clock::now() < end) {
                MSG m;
                if (peekMessage(m, PM_REMOVE))
                    pumpMessage(m);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            seenWhileOpen = t_.Cell(0, 1);
            return IDOK;
        }
        CommonDialogAnswer commonDialog(const CommonDialogRequest&) override { return {}; }
        ProgressPageTest& t_;
        std::vector<std::wstring> texts;
        std::wstring seenWhileOpen;
    };
    auto pumping = std::make_shared<Pumping>(*this);
    auto harness = setDialogProvider(pumping);

    std::wstring xml = Event(L"NODE2", 0, 1).toXML();
    const std::size_t at = xml.find(L"ComponentID");
    ASSERT_NE(at, std::wstring::npos);
    xml.replace(at, 11, L"ComponentXX");
    Post(xml);
    setDialogProvider(harness);

    ASSERT_EQ(pumping->texts.size(), 1u);
    EXPECT_EQ(pumping->texts[0], L"Bad Parameter value.");
    EXPECT_EQ(pumping->seenWhileOpen, L"Copy files completed.");
    EXPECT_EQ(Cell(1, 1), L"");
    EXPECT_EQ(Cell(1, 2), L"");

    // Texts that cannot be read are dropped without a box.
    Post(L"not a key");
    Post(L"");
    EXPECT_EQ(pumping->texts.size(), 1u);
}

// The computer name alone finds the row: two rows of one name get every event in the first.
TEST_F(ProgressPageTest, TwoRowsOfOneNameAndUnknownNodes) {
    Hosts({{L"CORP", L"NODE1"}});
    Show();
    // UserInput keeps one host of a name; the list may still hold two rows of one name.
    h.onGui([&] { listInsertItem(List(), 1, L"NODE1"); });
    ASSERT_EQ(listGetItemCount(List()), 2);
    EXPECT_EQ(page.FindNodeIndex(L"WORKGROUP", L"node1"), 0);
    EXPECT_EQ(page.FindNodeIndex(L"CORP", L"NODE9"), -1);
    Send(Event(L"node1", 0, 1));
    EXPECT_EQ(Cell(0, 2), L"10 %");
    EXPECT_EQ(Cell(1, 2), L"");
    Send(Event(L"NODE9", 11, 1));
    EXPECT_EQ(page.CompletedCount(), 0);
}

// The end time's form follows the installer's language; an unreadable value keeps the
// underscore form.
TEST_F(ProgressPageTest, EndTimeByInstallerLanguage) {
    struct Case {
        const wchar_t* language;  // null: no value
        const char* pattern;
    } cases[] = {
        {L"1033", R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"},
        {L"1041", R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"},
        {nullptr, R"(\d\d_\d\d_\d{4} \d\d\.\d\d\.\d\d)"},
    };
    Hosts({{L"CORP", L"NODE1"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language ? plat::toUtf8(c.language) : "none");
        ProductValue(L"InstallerLanguage", c.language);
        CMirelInstallationProgress progress;
        DlgSequenceEntry table[] = {{BeginPosition, &progress, 900, 0, nullptr},
                                    {900, &next, EndPosition, BeginPosition, nullptr},
                                    {}};
        Run(table);
        CGUIListener listener;
        listener.SetWindow(progress.GetSafeHwnd());
        const std::wstring xml = Event(L"NODE1", 11, 1).toXML();
        listener.OnMessage(0, xml.c_str(), 0);
        h.waitIdle();
        listener.SetWindow(nullptr);
        std::wstring endTime;
        EXPECT_EQ(repo_.getStringProperty(L"EndTime", endTime), 0u);
        EXPECT_TRUE(std::regex_match(plat::toUtf8(endTime), std::regex(c.pattern)))
            << plat::toUtf8(endTime);
        End();
    }
}

// While the page runs the idle message raises the driver-signing prompt; leaving the page puts
// the main dialog's own procedure back.
TEST_F(ProgressPageTest, TheIdleProcedureRaisesTheDriverPromptWhileThePageShows) {
    Hosts({{L"CORP", L"NODE1"}});
    Show();
    EXPECT_FALSE(Enabled(CInstSkinnedMainDlg::kBack));
    EXPECT_EQ(windowText(Frame(CInstSkinnedMainDlg::kNext)), L"&Next");
    HWND prompt = nullptr, other = nullptr;
    h.onGui([&] {
        CreateParams p;
        p.className = kDialogClass;
        p.text = L"Security Alert - Driver Installation";
        p.style = WS_POPUP | WS_VISIBLE;
        p.rect = RECT{0, 0, 100, 100};
        prompt = createWindow(p);
        p.text = L"Another window";
        other = createWindow(p);
        setActiveWindow(other);
        postMessage(Main(), WM_NULL, 0, 0);  // a message, then the idle
    });
    h.waitIdle();
    EXPECT_EQ(getForegroundWindow(), prompt);

    Send(Event(L"NODE1", 11, 1));  // the page moves on and is hidden
    ASSERT_EQ(Sequence().Current()->page, &next);
    h.onGui([&] {
        setActiveWindow(other);
        postMessage(Main(), WM_NULL, 0, 0);
    });
    h.waitIdle();
    EXPECT_EQ(getForegroundWindow(), other);
    h.onGui([&] {
        destroyWindow(prompt);
        destroyWindow(other);
    });
}

// Headings and the third column by install mode; mode 8 passes the page.
TEST_F(ProgressPageTest, RepairHeadingAndColumnsAndSkipping) {
    Hosts({{L"CORP", L"NODE1"}});
    ui().setInstallMode(8);
    EXPECT_TRUE(page.Pass());
    ui().setInstallMode(4);
    EXPECT_FALSE(page.Pass());
    Show();
    EXPECT_EQ(Heading(), L"Repair in progress. Please wait...");
    EXPECT_EQ(listColumnText(List(), 0), L"Computer");
    EXPECT_EQ(listColumnText(List(), 1), L"Status");
    EXPECT_EQ(listColumnText(List(), 2), L"Progress");
    EXPECT_EQ(listColumnWidth(List(), 1), 150);
    EXPECT_FALSE(isWindowVisible(page.GetDlgItem(page.kOverallBar)));
    EXPECT_FALSE(isWindowVisible(page.GetDlgItem(page.kOverallLabel)));
    Send(Event(L"NODE1", 11, 1));
    EXPECT_EQ(Heading(), L"Update completed");
}

// No rows: no event can end the run, so the heading says why and Cancel and Close work.
TEST_F(ProgressPageTest, NoComputersLeaveAWayOut) {
    Show(false);
    EXPECT_EQ(listGetItemCount(List()), 0);
    EXPECT_EQ(Heading(), L"Internal error (no computer information found) occurred.");
    EXPECT_EQ(Sequence().GetResult(), 1603);
    EXPECT_TRUE(Enabled(CInstSkinnedMainDlg::kCancel));
    EXPECT_EQ(getMenuState(getSystemMenu(Main(), false), SC_CLOSE, MF_BYCOMMAND), 0);
    EXPECT_EQ(page.ValidateData(1), 1);
}

}  // namespace

namespace {

// The page over the real engine: FRESH1 and NODE1 of the sample domain get the program folder,
// their plans and the node half, a stand-in that reports its start and a final result as its
// testnode.conf says; their events come back through the engine's own listener.
class ProgressPageEngineTest : public ProgressPageTest {
public:
    void SetUp() override {
        ProgressPageTest::SetUp();
        engineRun_ = true;
        repo_.setLogPath(L"C:\\ProgramData\\Calvory\\Mirel\\log\\run");
        // The media's packages as small files: the stand-in node half installs nothing. Within
        // the program's folder, the one host folder a run reaches.
        const fs::path media = programDir_ / "media";
        for (const auto& e :
             fs::recursive_directory_iterator(wizardtest::mediaPath() / "Packages")) {
            if (!e.is_regular_file()) continue;
            const fs::path to = media / fs::relative(e.path(), wizardtest::mediaPath());
            fs::create_directories(to.parent_path());
            std::ofstream(to) << "package";
        }
        ProductValue(L"SourcePath", plat::fromUtf8(media.string()).c_str());
        const fs::path marker = programDir_ / "daRuzozuvod";
        std::ofstream(marker) << "mirel-stand-in mirel-testnode\n";
        fs::permissions(marker, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        ::setenv(plat::kEnvStandInDirs, (fs::path(MIREL_TEST_BINARY_ROOT) / "bin").c_str(), 1);
        for (const wchar_t* name : {L"FRESH1", L"NODE1"}) {
            ui().addHost(name, L"CORP", false);
            repo_.setHostSolutions(name, {L"zelt.soln.vod.server"});
            ui().setInstallPath(name, L"C:\\Program Files\\Calvory");
            std::ofstream(programDir_ / (plat::toUtf8(name) + "-install.xml"))
                << "plan of " << plat::toUtf8(name);
            auto* node = new zrNode(name, L"CORP");
            node->SetSelected(1);
            ASSERT_NE(repo_.addKey(L"Hosts")->addChild(node), nullptr);
        }
    }
    void TearDown() override {
        ProgressPageTest::TearDown();
        for (const char* name : {"FRESH1", "NODE1"})
            testsvc::killServices(sim_.root() / "nodes" / name);
        ::unsetenv(plat::kEnvStandInDirs);
    }
    bool WaitFinished() {
        // Then the end's own work on the GUI thread.
        return h.waitUntil([&] { return page.Finished(); }, std::chrono::seconds(120)) &&
               h.waitIdle();
    }
};

TEST_F(ProgressPageEngineTest, BothNodesCompleteAndTheWizardMovesOn) {
    Show();
    ASSERT_NE(page.Engine(), nullptr);
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(page.CompletedCount(), 2) << plat::toUtf8(Cell(0, 1));
    EXPECT_EQ(Sequence().Current()->page, &next);
    EXPECT_EQ(Cell(0, 2), L"100 %");
    EXPECT_EQ(Cell(1, 2), L"100 %");
    EXPECT_EQ(HostStatus(L"FRESH1"), 1);
    EXPECT_EQ(HostStatus(L"NODE1"), 1);
    const std::wstring report = ReportText();
    EXPECT_NE(report.find(L"Copy files"), std::wstring::npos);
    std::wstring endTime;
    EXPECT_EQ(repo_.getStringProperty(L"EndTime", endTime), 0u);
}

TEST_F(ProgressPageEngineTest, AFailedNodeShowsItsErrorBarAndTheFailedHeading) {
    std::ofstream(programDir_ / "testnode.conf") << "NODE1.final = 2\nNODE1.code = 1603\n";
    Show();
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(page.FailedCount(), 1);
    EXPECT_EQ(page.CompletedCount(), 1);
    EXPECT_EQ(Sequence().Current()->page, &page);
    const int fresh = page.FindNodeIndex(L"CORP", L"FRESH1"), node = 1 - fresh;
    EXPECT_EQ(Cell(fresh, 2), L"100 %");
    EXPECT_TRUE(ListCellLookOf(Cell(node, 2)).error) << plat::toUtf8(Cell(node, 2));
    EXPECT_EQ(Heading(),
              L"Installation failed on some computers. Click Next to review Install Report.");
    EXPECT_TRUE(Enabled(CInstSkinnedMainDlg::kNext));
    EXPECT_EQ(HostStatus(L"NODE1"), 0);
}

}  // namespace
