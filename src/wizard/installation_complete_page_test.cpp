#include "wizard/installation_complete_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "foundation/messages.h"
#include "platform/clock.h"
#include "platform/power.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "wizard/page_fixture_testing.h"

namespace {

using namespace plat::ui;
namespace fs = std::filesystem;
using Page = CMirelInstallationComplete;
using Dlg = CInstSkinnedMainDlg;
using Rows = std::vector<std::vector<std::wstring>>;

constexpr const wchar_t* kVolumeManager = L"zelt.soln.vod.server";  // reboot, options
constexpr const wchar_t* kConsole = L"zelt.soln.dm.gui";            // no reboot, no options
constexpr auto kLongWait = std::chrono::seconds(60);

std::wstring Msg(std::uint32_t id) { return FormatResourceMessage(id); }
// The reboot statuses by their message ids, named after their texts.
enum : std::uint32_t {
    kStarting = 0x40010038,
    kStarted = 0x40010037,
    kRebooting = 0x40010036,
    kOnline = 0x40010034,
    kTimedOut = 0x400100C9,
    kComplete = 0x400100BE,
};

class PlainPage : public CInstChildDialog {
public:
    explicit PlainPage(std::uint32_t tmpl) : CInstChildDialog(tmpl, nullptr, nullptr) {}
};

// The page with a view into its reboot phase: each row's reboot statuses as the page set them
// (on the GUI thread), and a hook between the reboot-status thread's probe passes.
class TestPage : public CMirelInstallationComplete {
public:
    std::function<void(int)> betweenPasses;
    std::function<void(const std::wstring&)> beforeLastStart;
    std::function<void()> onDestroy;
    bool forgetLocalName = false;
    std::atomic<int> passes{0};

    bool Pass() override {
        const bool skip = CMirelInstallationComplete::Pass();
        if (forgetLocalName) m_LocalComputerName.clear();
        return skip;
    }
    std::vector<std::wstring> History(int row) {
        std::lock_guard lock(mu_);
        return history_[row];
    }
    // From the reboot-status thread: returns once the page handled what the thread sent so far
    // (bounded, so a page that is being destroyed does not hold the thread).
    void Flush() {
        std::unique_lock lock(mu_);
        const int ticket = ++flushAsked_;
        lock.unlock();
        if (sendNotifyMessage(m_hWnd, kFlushMessage, WPARAM(ticket), 0) != 0) return;
        lock.lock();
        flushed_.wait_for(lock, std::chrono::seconds(60), [&] { return flushDone_ >= ticket; });
    }

protected:
    void OnProbePassDone(int pass) override {
        passes = pass;
        if (betweenPasses) betweenPasses(pass);
    }
    void OnLastStartQuery(const std::wstring& node) override {
        if (beforeLastStart) beforeLastStart(node);
    }
    bool OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        if (msg == kFlushMessage) {
            std::lock_guard lock(mu_);
            flushDone_ = int(w);
            flushed_.notify_all();
            return true;
        }
        const bool handled = CMirelInstallationComplete::OnMessage(msg, w, l, result);
        if (msg == kRebootStatus) {
            std::lock_guard lock(mu_);
            for (int row = 0, n = listGetItemCount(m_lstNodes); row < n; ++row) {
                const std::wstring status = listGetItemText(m_lstNodes, row, 2);
                auto& seen = history_[row];
                if (!status.empty() && (seen.empty() || seen.back() != status))
                    seen.push_back(status);
            }
        }
        return handled;
    }
    void OnDestroy() override {
        if (onDestroy) onDestroy();
        CMirelInstallationComplete::OnDestroy();
    }

private:
    static constexpr UINT kFlushMessage = WM_APP + 7;
    std::mutex mu_;
    std::condition_variable flushed_;
    int flushAsked_ = 0, flushDone_ = 0;
    std::map<int, std::vector<std::wstring>> history_;
};

// A page before the complete page, the complete page, and a page after it, on MASTER.
class CompleteTest : public wizardtest::PageTest {
protected:
    void TearDown() override {
        End();
        PageTest::TearDown();
    }
    void Select(const wchar_t* solution) {
        DbKey* key = repo_.getKey(std::wstring(L"Solutions\\") + solution);
        ASSERT_NE(key, nullptr);
        key->setIntProperty(L"Selected", 1);
    }
    // A host of UserInput with its OverAllInstallStatus (-1: no Hosts key).
    void Host(const std::wstring& name, int status, const std::wstring& domain = L"WORKGROUP") {
        ui().addHost(name, domain, false);
        if (status >= 0)
            repo_.addKey(L"Hosts\\" + name)->setIntProperty(L"OverAllInstallStatus", status);
    }
    void ToPage() {
        Run(table_);
        Next();
    }
    const CInstChildDialog* Current() {
        return h.finished() || !Sequence().Current() ? nullptr : Sequence().Current()->page;
    }
    HWND Item(int id) { return getDlgItem(page_.GetSafeHwnd(), id); }
    HWND List() { return Item(Page::kNodeList); }
    int State(int row) { return int(listGetItemState(List(), row, LVIS_STATEIMAGEMASK) >> 12); }
    std::vector<int> States() {
        std::vector<int> out;
        for (int row = 0, n = listGetItemCount(List()); row < n; ++row) out.push_back(State(row));
        return out;
    }
    fs::path NodeDir(const std::wstring& node) {
        return sim_.root() / "nodes" / plat::toUtf8(node);
    }
    std::size_t Restarts(const std::wstring& node) {
        return plat::powerRequests(NodeDir(node)).size();
    }
    // Changes top-level lines of a node's node.conf under the lock the restart stand-in takes.
    void EditNode(const std::wstring& node, const std::function<void(plat::ConfSection&)>& edit) {
        plat::NodeStateLock lock(NodeDir(node) / "state", ".power.lock");
        auto conf = plat::Conf::load(NodeDir(node) / "node.conf");
        ASSERT_TRUE(conf);
        edit(conf->top());
        ASSERT_TRUE(conf->save(NodeDir(node) / "node.conf"));
    }
    // Up or down from now on: a pending return from a restart no longer applies.
    void SetOnline(const std::wstring& node, bool on) {
        EditNode(node, [on](plat::ConfSection& top) {
            top.set("online", on ? "1" : "0");
            top.erase("reboot_pending");
        });
    }
    void OfflineTime(const std::wstring& node, const char* ms) {
        EditNode(node, [ms](plat::ConfSection& top) {
            if (*ms)
                top.set("fault.reboot_offline_ms", ms);
            else
                top.erase("fault.reboot_offline_ms");
        });
    }
    // Until the reboot-status thread's last message was handled.
    // The status line is set inside the handler of the phase's last message: the handler (and
    // the history this page records after it) ends before the GUI thread goes idle.
    bool WaitPhaseEnd() {
        return h.waitUntil([&] { return windowText(Item(Page::kStatusLine)) == Msg(kComplete); },
                           kLongWait) &&
               h.waitIdle();
    }
    PlainPage before_{16020}, after_{13078};
    TestPage page_;
    DlgSequenceEntry table_[4] = {{BeginPosition, &before_, 950, 0, nullptr},
                                  {950, &page_, 975, BeginPosition, nullptr},
                                  {975, &after_, EndPosition, 950, nullptr},
                                  {}};
};

struct PassCase {
    const char* name;
    int mode;
    const wchar_t* solution;
    std::vector<const wchar_t*> hosts;
    bool shown;
};

class PassByCase : public CompleteTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassByCase, ShownOnlyForARebootThatRemoteComputersNeed) {
    const PassCase& c = GetParam();
    Select(c.solution);
    ui().setInstallMode(c.mode);
    for (const wchar_t* host : c.hosts) Host(host, 1);
    ToPage();
    EXPECT_EQ(Current(), c.shown ? static_cast<const CInstChildDialog*>(&page_) : &after_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassByCase,
    ::testing::Values(PassCase{"LocalAlone", 1, kVolumeManager, {L"MASTER"}, false},
                      PassCase{"NoRebootRequired", 1, kConsole, {L"MASTER", L"NODE1"}, false},
                      PassCase{"AddRemove", 2, kVolumeManager, {L"MASTER", L"NODE1"}, false},
                      PassCase{"Repair", 4, kVolumeManager, {L"NODE1"}, false},
                      PassCase{"OnlineUpdate", 8, kVolumeManager, {L"NODE1"}, false},
                      PassCase{"Install", 1, kVolumeManager, {L"master", L"NODE1"}, true},
                      PassCase{"RemoteOnly", 1, kVolumeManager, {L"FRESH1"}, true},
                      PassCase{"Uninstall", 5, kVolumeManager, {L"MASTER", L"NODE2"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompleteTest, RowsResultsAndTicks) {
    Select(kVolumeManager);
    Host(L"NODE1", 1);
    Host(L"MASTER", 1);
    Host(L"FRESH1", -1);  // no Hosts key: failed
    Host(L"NODE2", 0, L"CORP");
    ToPage();
    ASSERT_EQ(Current(), &page_);

    EXPECT_EQ(listColumnText(List(), 0), L"Computer");
    EXPECT_EQ(listColumnText(List(), 1), L"Installation Status");
    EXPECT_EQ(listColumnText(List(), 2), L"Reboot Status");
    EXPECT_EQ(h.rows(Page::kNodeList), (Rows{{L"MASTER (local)", L"Successful", L""},
                                             {L"NODE1", L"Successful", L""},
                                             {L"FRESH1", L"Failed", L""},
                                             {L"NODE2", L"Failed", L""}}));
    EXPECT_EQ(States(), (std::vector<int>{3, 2, 1, 1}));
    EXPECT_EQ(imageListCount(listGetImageList(List(), LVSIL_STATE)), 4);
    EXPECT_EQ(windowText(Item(Page::kHeading)), FormatResourceMessage(0x40010100, L"installed"));
    EXPECT_EQ(windowText(Item(Page::kReboot)), L"Reboot");
    EXPECT_EQ(windowText(Item(Page::kStatusLine)), L"");
    EXPECT_TRUE(isWindowVisible(Item(Page::kNoteIcon)));
    // The sample solution's note: a statement, not a question the page has no buttons for.
    EXPECT_EQ(windowText(Item(Page::kNote)), Msg(0x400101E1));
    EXPECT_FALSE(isWindowVisible(Frame(Dlg::kCancel)));
    EXPECT_TRUE(isWindowEnabled(Frame(Dlg::kBack)));
    EXPECT_EQ(windowText(Frame(Dlg::kNext)), L"&Next");

    // A failed remote row is tickable and untickable; the local row never changes.
    h.selectRow(List(), 2);
    h.selectRow(List(), 3);
    h.selectRow(List(), 3);
    h.selectRow(List(), 0);
    h.selectRow(List(), 1);
    EXPECT_EQ(States(), (std::vector<int>{3, 1, 2, 1}));
}

TEST_F(CompleteTest, UninstallTextsAndNoNoteWithoutWarning) {
    Select(kVolumeManager);
    repo_.getKey(std::wstring(L"Solutions\\") + kVolumeManager)
        ->setIntProperty(L"WarningMsgIDOnReboot", 0);
    ui().setInstallMode(5);
    Host(L"NODE1", 1);
    ToPage();
    ASSERT_EQ(Current(), &page_);
    EXPECT_NE(windowText(Item(Page::kHeading)).find(L"on which the software was uninstalled."),
              std::wstring::npos)
        << plat::toUtf8(windowText(Item(Page::kHeading)));
    EXPECT_EQ(listColumnText(List(), 1), L"Uninstall Status");
    EXPECT_FALSE(isWindowVisible(Item(Page::kNoteIcon)));
    EXPECT_FALSE(isWindowVisible(Item(Page::kNote)));
    EXPECT_EQ(States(), (std::vector<int>{2}));  // no local row: every row is remote
}

struct NextCase {
    const char* name;
    int status;        // NODE1's result
    bool rebootFirst;  // a reboot phase ran before Next
    int answer;        // to the question, 0: no question
    bool leaves;
};

class NextByCase : public CompleteTest, public ::testing::WithParamInterface<NextCase> {};

TEST_P(NextByCase, AsksWhileASuccessfulRemoteComputerWasNotRebooted) {
    const NextCase& c = GetParam();
    Select(kVolumeManager);
    Host(L"MASTER", 1);
    Host(L"NODE1", c.status);
    OfflineTime(L"NODE1", "");
    ToPage();
    ASSERT_EQ(Current(), &page_);
    if (c.rebootFirst) {
        h.click(Item(Page::kReboot));
        ASSERT_TRUE(WaitPhaseEnd());
    }
    if (c.answer) h.expectBox(Msg(0x400100FF), c.answer);
    Next();
    EXPECT_EQ(h.boxesSeen().size(), c.answer ? 1u : 0u);
    if (c.answer) {
        EXPECT_EQ(h.boxesSeen()[0].caption, Msg(0x4001009A));
        EXPECT_EQ(h.boxesSeen()[0].type & (MB_ICONMASK | MB_TYPEMASK),
                  UINT(MB_ICONQUESTION | MB_YESNO));
    }
    EXPECT_EQ(Current(), c.leaves ? static_cast<const CInstChildDialog*>(&after_) : &page_);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextByCase,
                         ::testing::Values(NextCase{"YesStays", 1, false, IDYES, false},
                                           NextCase{"NoGoesOn", 1, false, IDNO, true},
                                           NextCase{"OnlyFailedRemote", 0, false, 0, true},
                                           NextCase{"AfterAReboot", 1, true, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompleteTest, RebootNeedsATickedRemoteRowAndTakesFailedOnesToo) {
    Select(kVolumeManager);
    Host(L"MASTER", 1);
    Host(L"FRESH1", 0);
    OfflineTime(L"FRESH1", "");
    ToPage();
    ASSERT_EQ(Current(), &page_);
    EXPECT_EQ(States(), (std::vector<int>{3, 1}));

    h.expectBox(Msg(0x4001010C), IDOK);
    h.click(Item(Page::kReboot));
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].caption, Msg(0x4001009A));
    EXPECT_TRUE(page_.SelectionAllowed());
    EXPECT_FALSE(page_.RebootStatusThreadActive());
    EXPECT_EQ(windowText(Item(Page::kStatusLine)), L"");

    h.selectRow(List(), 1);  // the failed row, ticked by the user
    h.click(Item(Page::kReboot));
    ASSERT_TRUE(WaitPhaseEnd());
    EXPECT_EQ(States(), (std::vector<int>{3, 4}));
    ASSERT_EQ(Restarts(L"FRESH1"), 1u);
    EXPECT_EQ(plat::powerRequests(NodeDir(L"FRESH1"))[0].requestedBy, L"MASTER");
    EXPECT_TRUE(plat::powerRequests(NodeDir(L"FRESH1"))[0].force);
    EXPECT_EQ(Restarts(L"MASTER"), 0u);
}

// The reboot of NODE1 as its state goes pass by pass: each row of the table is one run.
struct Timeline {
    const char* name;
    const char* offlineMs;   // NODE1's restart offline time ("": none)
    bool refuses;            // NODE1 turns the request down
    std::vector<int> after;  // NODE1 up (1) or down (0) after pass 1, 2, ...; then as the last
    double timeScale;        // 0: the test's own
    std::vector<std::uint32_t> statuses;
    int passes;  // pauses taken, -1: as timing gives
    // NODE1 restarts on its own after this pass, down and back before the next (0: never).
    int quickRestartAfter = 0;
};

class TimelineByCase : public CompleteTest, public ::testing::WithParamInterface<Timeline> {};

TEST_P(TimelineByCase, StatusesFollowTheProbes) {
    const Timeline& c = GetParam();
    const double scale = plat::timeScale();
    if (c.timeScale > 0) plat::setTimeScale(c.timeScale);
    struct Restore {
        double s;
        ~Restore() { plat::setTimeScale(s); }
    } restore{scale};

    Select(kVolumeManager);
    Host(L"MASTER", 1);
    Host(L"NODE1", 1);
    Host(L"NODE2", 0);  // failed, left unticked: Reboot stays enabled
    OfflineTime(L"NODE1", c.offlineMs);
    if (c.refuses) EditNode(L"NODE1", [](auto& top) { top.set("fault.shutdown_refused", "1"); });
    std::atomic<int> frameChecks{0};
    page_.betweenPasses = [&](int pass) {
        page_.Flush();
        // The page stays while the thread runs.
        if (!isWindowEnabled(Frame(Dlg::kNext)) && !isWindowEnabled(Frame(Dlg::kBack)) &&
            !isWindowVisible(Frame(Dlg::kCancel)) && !isWindowEnabled(Item(Page::kReboot)))
            ++frameChecks;
        if (!c.after.empty())
            SetOnline(L"NODE1", c.after[std::min<std::size_t>(pass, c.after.size()) - 1] != 0);
        if (pass == c.quickRestartAfter) {
            // Through the restart stand-in, which brings the node back with a new start.
            OfflineTime(L"NODE1", "1000");
            // Not asked whether it went down: under load the short restart may already be over.
            EXPECT_EQ(plat::InitiateSystemShutdown(L"NODE1", nullptr, 0, true, true), 0u);
            h.waitUntil([] { return plat::isNodeOnline(L"NODE1"); }, kLongWait);
        }
    };
    ToPage();
    ASSERT_EQ(Current(), &page_);
    h.click(Item(Page::kReboot));
    ASSERT_TRUE(WaitPhaseEnd());

    std::vector<std::wstring> statuses;
    for (std::uint32_t id : c.statuses) statuses.push_back(Msg(id));
    EXPECT_EQ(page_.History(1), statuses);
    EXPECT_EQ(listGetItemText(List(), 1, 2), statuses.back());
    EXPECT_EQ(listGetItemText(List(), 0, 2), L"");
    EXPECT_EQ(listGetItemText(List(), 2, 2), L"");
    if (c.passes >= 0) {
        EXPECT_EQ(page_.passes.load(), c.passes);
    }
    EXPECT_EQ(frameChecks.load(), page_.passes.load());
    EXPECT_TRUE(isWindowEnabled(Frame(Dlg::kNext)));
    EXPECT_TRUE(isWindowEnabled(Frame(Dlg::kBack)));
    EXPECT_TRUE(isWindowEnabled(Item(Page::kReboot)));
    EXPECT_TRUE(page_.SelectionAllowed());
    EXPECT_EQ(States(), (std::vector<int>{3, 4, 1}));
    const auto requests = plat::powerRequests(NodeDir(L"NODE1"));
    ASSERT_EQ(requests.size(), c.refuses ? 0u : c.quickRestartAfter ? 2u : 1u);
    if (!c.refuses) {
        EXPECT_EQ(requests[0].action, L"restart");
        EXPECT_EQ(requests[0].requestedBy, L"MASTER");
    }
    EXPECT_EQ(Restarts(L"MASTER"), 0u);
    EXPECT_EQ(Restarts(L"NODE2"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineByCase,
    ::testing::Values(
        Timeline{"UpDownUp", "", false, {0, 1}, 0, {kStarting, kStarted, kRebooting, kOnline}, 3},
        // The sample domain's restart: down at once, back after 40 s, between two probes.
        Timeline{
            "DownAndBackAfter40s", "40000", false, {}, 0.01, {kStarting, kRebooting, kOnline}, -1},
        Timeline{"NeverDown", "", false, {1}, 0, {kStarting, kStarted, kTimedOut}, 8},
        // Down and back within one pause: never seen offline, yet it started again.
        Timeline{"DownAndBackWithinAPause", "", false, {}, 0, {kStarting, kStarted, kOnline}, 2, 1},
        Timeline{"NeverBack", "100000000", false, {}, 0, {kStarting, kRebooting, kTimedOut}, 8},
        Timeline{"Refused", "40000", true, {}, 0, {kStarting, kStarted, kTimedOut}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompleteTest, DuringThePhaseTheListRefusesAndASecondRebootTakesTheRest) {
    Select(kVolumeManager);
    Host(L"MASTER", 1);
    Host(L"NODE1", 1);
    Host(L"FRESH1", 0);
    OfflineTime(L"NODE1", "");
    OfflineTime(L"FRESH1", "");
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    page_.betweenPasses = [&, released](int pass) {
        if (pass != 1) return;
        reached.set_value();
        released.wait_for(kLongWait);
    };
    ToPage();
    h.click(Item(Page::kReboot));
    ASSERT_EQ(reached.get_future().wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(windowText(Item(Page::kStatusLine)), Msg(0x4001003A));
    EXPECT_FALSE(page_.SelectionAllowed());
    h.expectBox(Msg(0x40010103), IDOK);
    h.selectRow(List(), 2);
    EXPECT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(States(), (std::vector<int>{3, 4, 1}));
    release.set_value();
    ASSERT_TRUE(WaitPhaseEnd());
    EXPECT_TRUE(isWindowEnabled(Item(Page::kReboot)));  // FRESH1 is left

    // The second phase reboots FRESH1 only; nothing is left to reboot afterwards.
    page_.betweenPasses = nullptr;
    h.selectRow(List(), 2);
    h.click(Item(Page::kReboot));
    ASSERT_TRUE(WaitPhaseEnd());
    EXPECT_EQ(States(), (std::vector<int>{3, 4, 4}));
    EXPECT_FALSE(isWindowEnabled(Item(Page::kReboot)));
    EXPECT_EQ(Restarts(L"NODE1"), 1u);
    EXPECT_EQ(Restarts(L"FRESH1"), 1u);
    EXPECT_EQ(Restarts(L"MASTER"), 0u);
}

// A computer slow to say when it last started holds no page: the question goes from the
// reboot-status thread, the page goes on answering meanwhile (its list refuses a tick during the
// phase), and the reboot is asked for once the answer is in, before the first probe.
TEST_F(CompleteTest, ASlowLastStartQueryDoesNotHoldTheWindowThread) {
    Select(kVolumeManager);
    Host(L"MASTER", 1);
    Host(L"NODE1", 1);
    OfflineTime(L"NODE1", "");
    std::promise<std::uint32_t> asked;
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    page_.beforeLastStart = [&, answered](const std::wstring& node) {
        EXPECT_EQ(node, L"NODE1");
        asked.set_value(currentThreadId());
        answered.wait_for(kLongWait);
    };
    ToPage();
    ASSERT_EQ(listGetItemText(List(), 1, 0), L"NODE1");
    h.click(Item(Page::kReboot));  // returns once the window thread is idle again
    auto query = asked.get_future();
    ASSERT_EQ(query.wait_for(kLongWait), std::future_status::ready);
    EXPECT_NE(query.get(), h.guiThread());
    EXPECT_EQ(listGetItemText(List(), 1, 2), Msg(kStarting));
    EXPECT_EQ(Restarts(L"NODE1"), 0u);
    h.expectBox(Msg(0x40010103), IDOK);
    h.selectRow(List(), 1);
    EXPECT_EQ(h.boxesSeen().size(), 1u);
    answer.set_value();
    ASSERT_TRUE(WaitPhaseEnd());
    EXPECT_EQ(Restarts(L"NODE1"), 1u);
    EXPECT_EQ(page_.History(1),
              (std::vector<std::wstring>{Msg(kStarting), Msg(kStarted), Msg(kTimedOut)}));
}

TEST_F(CompleteTest, UnknownLocalNameOffersNoReboot) {
    Select(kVolumeManager);
    Host(L"MASTER", 1);
    Host(L"NODE1", 1);
    page_.forgetLocalName = true;
    ToPage();
    ASSERT_EQ(Current(), &page_);
    EXPECT_EQ(h.rows(Page::kNodeList),
              (Rows{{L"MASTER", L"Successful", L""}, {L"NODE1", L"Successful", L""}}));
    EXPECT_EQ(States(), (std::vector<int>{3, 3}));
    EXPECT_FALSE(isWindowEnabled(Item(Page::kReboot)));
    h.selectRow(List(), 1);
    EXPECT_EQ(States(), (std::vector<int>{3, 3}));
    h.expectBox(Msg(0x4001010C), IDOK);
    h.onGui([&] { page_.OnInstallCompleteReboot(); });
    EXPECT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_FALSE(page_.RebootStatusThreadActive());
    Next();  // no question
    EXPECT_EQ(Current(), &after_);
    EXPECT_EQ(Restarts(L"MASTER"), 0u);
    EXPECT_EQ(Restarts(L"NODE1"), 0u);
}

TEST_F(CompleteTest, ClosingTheWizardStopsTheThreadAtItsPause) {
    Select(kVolumeManager);
    Host(L"NODE1", 1);
    OfflineTime(L"NODE1", "100000000");  // never back: the phase would run to its time-out
    std::promise<void> reached, closing;
    auto closed = closing.get_future().share();
    page_.onDestroy = [&] { closing.set_value(); };
    // The thread goes into its first pause only once the page is being destroyed.
    page_.betweenPasses = [&reached, closed](int) {
        reached.set_value();
        closed.wait_for(kLongWait);
    };
    ToPage();
    h.click(Item(Page::kReboot));
    ASSERT_EQ(reached.get_future().wait_for(kLongWait), std::future_status::ready);
    End();
    EXPECT_FALSE(page_.RebootStatusThreadActive());
    EXPECT_EQ(page_.passes.load(), 1);
    EXPECT_EQ(Restarts(L"NODE1"), 1u);
}

}  // namespace
