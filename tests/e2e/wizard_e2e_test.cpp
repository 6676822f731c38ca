// The whole wizard as Setup runs it: the installer entry on a copy of the sample domain, the
// staged installer folder as the program folder and the release's packages beside it. The pages
// are driven as a person would: computers chosen, options as they come, the validation run over
// the discovery of the real nodes, the plans written by the summary page, the real engine with
// the node processes on the chosen computers, the finish summary, the reboot of a node and the
// end of the wizard with its result.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_install.h"
#include "engine/run_start.h"
#include "foundation/keyconverter.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "support/program_folder_testing.h"
#include "support/testsvc_fixture.h"
#include "wizard/entry_testing.h"
#include "wizard/installation_complete_page.h"
#include "wizard/installation_progress_page.h"
#include "wizard/installer_entry.h"
#include "wizard/license_agreement_page.h"
#include "wizard/list_ctrl_ex.h"
#include "wizard/node_selection_page.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/validation_page.h"

namespace {

namespace fs = std::filesystem;
using M = CInstSkinnedMainDlg;
using std::chrono::minutes;

// The computers chosen by name stand under this domain in the repository.
constexpr const wchar_t* kDomain = L"WORKGROUP";

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
// A file the system writes, UTF-16 or UTF-8, as text.
std::wstring ReadText(const fs::path& file) { return plat::decodeTextFile(ReadFile(file)); }

class WizardEndToEnd : public wizardtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        const fs::path drive = sim_.root() / "nodes" / "MASTER" / "drives" / "C";
        fs::create_directories(drive / "ProgramData");  // the run's log folder goes below
        fs::create_directories(drive / "WINDOWS");      // the frame's log
        // The program folder is the staged installer folder, entry by entry, and the release
        // "Installer" too: it holds a copy of the media's packages.
        programfolder::linkMedia(programDir_);
        StageReleasePackages();
    }
    void TearDown() override {
        // A failed test leaves the wizard up: end it as its Cancel would, without the question.
        if (started_ && !h.finished()) {
            h.onGui([] {
                if (auto* dlg = dynamic_cast<CInstMainDlg*>(theApp.m_pMainWnd)) dlg->EndDialog(2);
            });
            h.join(std::chrono::seconds(60));
        }
        for (const auto& node : fs::directory_iterator(sim_.root() / "nodes"))
            testsvc::killServices(node.path());
        PageTest::TearDown();
    }

    // Setup's call of the entry, on the harness's GUI thread.
    void Start() {
        started_ = true;
        h.start([] {
            return RunMirelSequence(L"INSTALL_MODE=1 SOLUTION=1 RELEASE=Installer", initRepository);
        });
        ASSERT_TRUE(h.waitIdle());
    }
    CMsiInstDlgSequence* Sequence() { return wizardtest::EntrySequence(h); }
    std::uint32_t Position() { return wizardtest::EntryPosition(h); }
    plat::ui::HWND Button(int id) {
        plat::ui::HWND w = nullptr;
        h.onGui([&] {
            if (theApp.m_pMainWnd) w = plat::ui::getDlgItem(theApp.m_pMainWnd->GetSafeHwnd(), id);
        });
        return w;
    }
    void Press(int button) {
        h.click(Button(button));
        h.waitIdle();
    }

    // Welcome, agreement, the computers typed in and added, the options as they come, and the
    // validation run to its end: its rows by computer name.
    std::map<std::wstring, std::vector<std::wstring>> Validate(const std::wstring& computers,
                                                               std::size_t count) {
        using Selection = CDlgMirelNodeSelection;
        using Validation = CDlgMirelValidationSummary;
        std::map<std::wstring, std::vector<std::wstring>> rows;
        const auto on = [&](std::uint32_t position) {
            const std::uint32_t at = Position();
            EXPECT_EQ(at, position);
            return at == position;
        };
        Start();
        if (!on(BeginPosition)) return rows;
        Press(M::kNext);
        if (!on(100)) return rows;
        h.click(CDlgLicenseAgreement::kAccept);
        Press(M::kNext);
        if (!on(300)) return rows;
        h.setText(Selection::kComputerEdit, computers);
        h.click(Selection::kAdd);
        if (!h.waitUntil([&] { return h.rows(Selection::kNodeList).size() == count; }, minutes(1)))
            return rows;
        Press(M::kNext);
        if (!on(500)) return rows;
        Press(M::kNext);
        if (!on(600)) return rows;
        if (!h.waitUntil([&] { return h.text(Validation::kStatusLine) == L"Validation complete"; },
                         minutes(5)))
            return rows;
        for (auto& row : h.rows(Validation::kComputerList)) rows[row.at(0)] = row;
        return rows;
    }

    // The page shown, as the progress page (null when it is another).
    CMirelInstallationProgress* ProgressPage() {
        CMirelInstallationProgress* page = nullptr;
        CMsiInstDlgSequence* s = Sequence();
        h.onGui([&] {
            if (s && s->Current())
                page = dynamic_cast<CMirelInstallationProgress*>(s->Current()->page);
        });
        return page;
    }
    std::wstring ProgressCell(CMirelInstallationProgress* page, const wchar_t* node, int column) {
        std::wstring text;
        h.onGui([&] {
            text = plat::ui::listGetItemText(page->NodeList().GetSafeHwnd(),
                                             page->FindNodeIndex(kDomain, node), column);
        });
        return text;
    }
    fs::path Plan(const char* node) const {
        return programDir_ / (std::string(node) + "-install.xml");
    }

    bool started_ = false;
};

// NODE1 and FRESH1 installed through the engine; on the complete page NODE1 alone is rebooted.
TEST_F(WizardEndToEnd, InstallOnTwoComputersThenRebootOne) {
    auto rows = Validate(L"NODE1, FRESH1", 2);
    ASSERT_EQ(rows.size(), 2u);
    for (const wchar_t* node : {L"NODE1", L"FRESH1"})
        EXPECT_EQ(rows[node].at(CDlgMirelValidationSummary::kColStatus), L"Accepted")
            << plat::toUtf8(node) << ": "
            << plat::toUtf8(rows[node].at(CDlgMirelValidationSummary::kColComments));

    Press(M::kNext);
    ASSERT_EQ(Position(), 700u);
    for (const char* node : {"NODE1", "FRESH1"}) EXPECT_GT(fs::file_size(Plan(node)), 0u) << node;

    Press(M::kNext);
    ASSERT_EQ(Position(), 800u);
    CMirelInstallationProgress* progress = ProgressPage();
    ASSERT_NE(progress, nullptr);
    // Both nodes complete: the wizard moves on to the finish summary by itself.
    ASSERT_TRUE(h.waitUntil([&] { return Position() == 900u; }, minutes(5)));
    h.waitIdle();
    int completed = 0;
    h.onGui([&] { completed = progress->CompletedCount(); });
    EXPECT_EQ(completed, 2);
    for (const wchar_t* node : {L"NODE1", L"FRESH1"})
        EXPECT_EQ(ProgressCell(progress, node, 2), L"100 %") << plat::toUtf8(node);
    EXPECT_FALSE(plat::ui::isWindowEnabled(Button(M::kCancel)));
    // The finish summary replaced the summary's report with the run's.
    const std::wstring report = ReadText(programDir_ / "mirelReport.htm");
    EXPECT_NE(report.find(L"Copy files"), std::wstring::npos);
    EXPECT_NE(report.find(L"Package "), std::wstring::npos);

    Press(M::kNext);
    ASSERT_EQ(Position(), 950u);
    // Everything finished: the rule Setup's Ctrl+C asks says both halves ended, so its line says
    // nothing goes on (2: ended, 1 would be "goes on").
    EXPECT_TRUE(h.waitUntil([] { return MirelNodeHalvesState(1) == 2; }, minutes(1)));
    const plat::ui::HWND list = h.find(CMirelInstallationComplete::kNodeList);
    const auto complete = h.rows(CMirelInstallationComplete::kNodeList);
    ASSERT_EQ(complete.size(), 2u);
    int node1 = -1, fresh1 = -1;
    const auto ticks = [&](int row) {
        return plat::ui::listGetItemState(list, row, plat::ui::LVIS_STATEIMAGEMASK);
    };
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(complete[row][1], L"Successful");
        EXPECT_EQ(ticks(row), plat::ui::indexToStateImageMask(CMirelInstallationComplete::kTicked));
        (complete[row][0] == L"NODE1" ? node1 : fresh1) = row;
    }
    ASSERT_GE(node1, 0);
    ASSERT_GE(fresh1, 0);
    h.selectRow(list, fresh1);  // unticked: NODE1 alone is rebooted
    EXPECT_EQ(ticks(fresh1),
              plat::ui::indexToStateImageMask(CMirelInstallationComplete::kUnticked));
    h.click(CMirelInstallationComplete::kReboot);
    ASSERT_TRUE(h.waitUntil(
        [&] {
            return h.text(CMirelInstallationComplete::kStatusLine) ==
                   L"Rebooting remote computers complete.";
        },
        minutes(2)));
    EXPECT_EQ(plat::ui::listGetItemText(list, node1, 2), L"Online");
    EXPECT_EQ(plat::ui::listGetItemText(list, fresh1, 2), L"");
    const auto requests = plat::powerRequests(sim_.root() / "nodes" / "NODE1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, L"restart");
    EXPECT_EQ(requests[0].requestedBy, L"MASTER");
    for (const char* node : {"MASTER", "FRESH1"})
        EXPECT_TRUE(plat::powerRequests(sim_.root() / "nodes" / node).empty()) << node;

    // A reboot was started: Next goes on without asking; Finish ends with 0.
    Press(M::kNext);
    EXPECT_EQ(Position(), 975u);
    EXPECT_TRUE(h.boxesSeen().empty());
    Press(M::kNext);
    EXPECT_EQ(h.join(minutes(1)), 0);

    // The run's repository: the task rows in the report and the end time.
    const std::wstring markup = KeyConverter().convertDbKeyToMarkup(repo_.getKey(L"Report"));
    EXPECT_NE(markup.find(L"Copy files"), std::wstring::npos);
    std::wstring endTime;
    EXPECT_EQ(repo_.getStringProperty(L"EndTime", endTime), 0u);
    EXPECT_FALSE(endTime.empty());
}

// DESK1 (its owner lets the domain's administrators in) is discovered and rejected, LEGACY1 is an
// upgrade, FRESH1 is accepted; with the rejections accepted, the summary plans FRESH1 alone, as
// the plan writer itself writes it.
TEST_F(WizardEndToEnd, ValidationOfThreeComputersPlansTheAcceptedOne) {
    using V = CDlgMirelValidationSummary;
    fs::remove(sim_.root() / "nodes" / "DESK1" / "security.conf");
    auto rows = Validate(L"FRESH1, LEGACY1, DESK1", 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[L"FRESH1"].at(V::kColStatus), L"Accepted")
        << plat::toUtf8(rows[L"FRESH1"].at(V::kColComments));
    EXPECT_EQ(rows[L"DESK1"].at(V::kColStatus), L"Rejected");
    EXPECT_EQ(rows[L"LEGACY1"].at(V::kColInstallType), L"Upgrade");

    h.expectBox(L"Some computers were rejected", plat::ui::IDYES);
    Press(M::kNext);
    ASSERT_EQ(Position(), 700u);
    EXPECT_EQ(h.pendingExpectations(), 0u);
    const std::string written = ReadFile(Plan("FRESH1"));
    EXPECT_FALSE(written.empty());
    for (const char* node : {"LEGACY1", "DESK1"}) EXPECT_FALSE(fs::exists(Plan(node))) << node;

    // The plans the repository asks for, each by the writer itself on the GUI thread that owns the
    // repository: FRESH1's alone, equal to the page's.
    fs::remove(Plan("FRESH1"));
    std::vector<std::wstring> planned;
    h.onGui([&] {
        UserInputView ui = MirelDb->getUserInput();
        std::vector<std::wstring> domains;
        ASSERT_EQ(ui.getDomains(domains), 0);
        for (const std::wstring& domain : domains) {
            std::vector<std::wstring> hosts;
            ASSERT_EQ(ui.getHostsInDomain(domain, hosts), 0);
            for (const std::wstring& host : hosts) {
                CAnalysisInstall plan(L"INSTALLXML");
                EXPECT_EQ(plan.GenerateInstallXML(domain, host), 0);
                planned.push_back(domain + L"\\" + host);
            }
        }
    });
    EXPECT_EQ(planned, std::vector<std::wstring>{std::wstring(kDomain) + L"\\FRESH1"});
    const std::string regenerated = ReadFile(Plan("FRESH1"));
    EXPECT_TRUE(regenerated == written)
        << "the page's plan differs from the writer's:\n"
        << plat::toUtf8(plat::decodeTextFile(written)) << "\n--- the writer's:\n"
        << plat::toUtf8(plat::decodeTextFile(regenerated));

    h.expectBox(L"Are you sure you want to cancel", plat::ui::IDYES);
    Press(M::kCancel);
    EXPECT_EQ(h.join(minutes(1)), 2);
}

// A package that fails on NODE1: the run stops on the progress page with NODE1's error bar and the
// failed heading; FRESH1 completes, and Next and Cancel stay on.
TEST_F(WizardEndToEnd, APackageFailingOnOneComputerStopsOnTheProgressPage) {
    nodeConf(L"NODE1", "fault.package_fail = 1603");
    auto rows = Validate(L"NODE1, FRESH1", 2);
    ASSERT_EQ(rows.size(), 2u);
    Press(M::kNext);
    ASSERT_EQ(Position(), 700u);
    Press(M::kNext);
    ASSERT_EQ(Position(), 800u);
    CMirelInstallationProgress* progress = ProgressPage();
    ASSERT_NE(progress, nullptr);
    const auto counts = [&] {
        std::pair<int, int> c{-1, -1};
        h.onGui([&] {
            if (progress->Finished()) c = {progress->CompletedCount(), progress->FailedCount()};
        });
        return c;
    };
    ASSERT_TRUE(h.waitUntil([&] { return counts().first >= 0; }, minutes(5)));
    h.waitIdle();
    EXPECT_EQ(counts(), std::make_pair(1, 1));
    EXPECT_EQ(Position(), 800u);
    EXPECT_EQ(ProgressCell(progress, L"FRESH1", 2), L"100 %");
    const std::wstring cell = ProgressCell(progress, L"NODE1", 2);
    const ListCellLook look = ListCellLookOf(cell);
    EXPECT_TRUE(look.bar && look.error) << plat::toUtf8(cell);
    EXPECT_EQ(h.text(CMirelInstallationProgress::kHeading),
              L"Installation failed on some computers. Click Next to review Install Report.");
    EXPECT_TRUE(plat::ui::isWindowEnabled(Button(M::kNext)));

    // Cancelled after the failed run: the run's result stands, so Setup ends with 1.
    h.expectBox(L"Are you sure you want to cancel", plat::ui::IDYES);
    Press(M::kCancel);
    EXPECT_EQ(h.join(minutes(1)), 1603);
}

// A step after the packages fails on NODE1 (the node.conf switch given): the node completes with
// the warning as its status, and the finish summary's report carries it beside the node's success.
class WizardWarnings : public WizardEndToEnd {
protected:
    void Run(const char* fault, const std::wstring& text) {
        nodeConf(L"NODE1", fault);
        auto rows = Validate(L"NODE1", 1);
        ASSERT_EQ(rows.size(), 1u);
        Press(M::kNext);
        ASSERT_EQ(Position(), 700u);
        Press(M::kNext);
        ASSERT_EQ(Position(), 800u);
        CMirelInstallationProgress* progress = ProgressPage();
        ASSERT_NE(progress, nullptr);
        // The node completed: the wizard moves on to the finish summary by itself.
        ASSERT_TRUE(h.waitUntil([&] { return Position() == 900u; }, minutes(5)));
        h.waitIdle();
        EXPECT_EQ(ProgressCell(progress, L"NODE1", 1), text);
        EXPECT_EQ(ProgressCell(progress, L"NODE1", 2), L"100 %");
        const std::wstring report = ReadText(programDir_ / "mirelReport.htm");
        EXPECT_NE(report.find(L"Successful - " + text), std::wstring::npos) << plat::toUtf8(report);
        // The products are on the node all the same.
        EXPECT_EQ(plat::pkgstore::products(sim_.root() / "nodes" / "NODE1").size(), 3u);
    }
};

TEST_F(WizardWarnings, TheUpdateServiceRegistrationFails) {
    Run("fault.update_service = 0x80004005",
        L"WARNING: Failed to register product with Freshline.");
}

TEST_F(WizardWarnings, ThePostActionRegistryWriteFails) {
    Run("fault.registry_value_denied = InstallStatus=Complete",
        L"WARNING: Failed to update registry during post operation task.");
}

}  // namespace
