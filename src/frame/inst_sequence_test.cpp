// The page sequence and the plain main dialog, driven through the window-model harness by
// clicking the real buttons. Test pages answer their hooks from a small script and count calls.
#include "frame/inst_sequence.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "frame/frame_log.h"
#include "frame/inst_dialog.h"
#include "frame/inst_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

constexpr std::uint32_t kPageTemplate = 5001;  // testdata/pages: edit 100, check box 101, button 1
// An id with no template in the test pages, so Create fails. The error box is then expected by
// this number in its text.
constexpr std::uint32_t kMissingTemplate = 5999;

// A page whose hooks answer from its script and count their calls.
class TestPage : public CInstChildDialog {
public:
    explicit TestPage(std::wstring name, std::uint32_t tmpl = kPageTemplate)
        : CInstChildDialog(tmpl, nullptr, nullptr), name(std::move(name)) {}

    // The script.
    std::map<int, int> validate;    // code -> ValidateData answer (0 when not given)
    // An answer of 0, also given for a code not listed, lets ProcessButton go on with the original
    // code.
    std::map<int, int> preprocess;  // code -> PreProcessButton answer
    bool pass = false;
    // Has to run before the page is first shown, as the id is used when the window is made.
    void setTemplate(std::uint32_t id) { m_nTemplateId = id; }

    // What happened.
    const std::wstring name;
    // creates counts attempts to make the window while inits counts windows that got as far as
    // their initialisation, so the two can differ.
    int creates = 0, shows = 0, inits = 0, misc = 0, handles = 0, broadcasts = 0, paramTables = 0,
        paramsProcessed = 0;
    // Holds the codes in call order as they are after PreProcessButton: a Next remapped to 40 is
    // recorded as 40, not 1.
    std::vector<int> validations;
    std::wstring edit;
    int check = 0;

    int Create() override {
        // Counted before the base call, so a failed creation counts as well; the missing template
        // cases expect 1.
        ++creates;
        return CInstChildDialog::Create();
    }
    int Show() override {
        ++shows;
        return CInstChildDialog::Show();
    }
    int ValidateData(int code) override {
        validations.push_back(code);
        auto it = validate.find(code);
        return it == validate.end() ? 0 : it->second;
    }
    void MiscButton() override { ++misc; }
    int PreProcessButton(int code) override {
        auto it = preprocess.find(code);
        return it == preprocess.end() ? 0 : it->second;
    }
    bool Pass() override { return pass; }
    // The sequence ignores the results of this hook and the three below, so they can return their
    // counts.
    int SetInstallerHandle(plat::MSIHANDLE) override { return ++handles; }
    int OnBroadcast(std::intptr_t) override { return ++broadcasts; }
    int SetParamTable(CCmdLineParams*) override { return ++paramTables; }
    int OnParamsProcessed(CCmdLineParams*) override { return ++paramsProcessed; }

protected:
    bool OnInitDialog() override {
        ++inits;
        return CInstChildDialog::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* dx) override {
        // The members follow the controls only when data is exchanged, which lets a test tell an
        // exchange from mere typing.
        DDX_Text(dx, 100, edit);
        DDX_Check(dx, 101, check);
    }
};

// Builds a sequence table: rows, then the terminating entry.
class Table {
public:
    Table& add(int position, CInstChildDialog* page, int next, int previous,
               std::vector<DlgJumpEntry> jumps = {}) {
        // The closing pair has position 0, so a code missing from the list leads to no position of
        // the table.
        if (!jumps.empty()) jumps.push_back({0, 0});
        // The jump pointer stays null here and is filled in by data(), because the lists can still
        // move while rows are added.
        rows_.push_back({position, page, next, previous, nullptr});
        jumps_.push_back(std::move(jumps));
        return *this;
    }
    // The pages in order at BeginPosition, 100, 200, ...
    static Table linear(std::vector<CInstChildDialog*> pages) {
        // Three pages give A at BeginPosition with next 100, B at 100 with next 200 and previous
        // BeginPosition, and C at 200 with next EndPosition and previous 100.
        Table t;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            int pos = i == 0 ? BeginPosition : int(i) * 100;
            int next = i + 1 == pages.size() ? EndPosition : int(i + 1) * 100;
            // The first page has previous 0, which matches no row, so Back there takes the
            // engine's fallback to the begin page.
            int prev = i == 0 ? 0 : i == 1 ? BeginPosition : int(i - 1) * 100;
            t.add(pos, pages[i], next, prev);
        }
        return t;
    }
    // The row is an index, not a position: in a linear table row 1 is the page at 100. Any earlier
    // list is replaced.
    void setJumps(std::size_t row, std::vector<DlgJumpEntry> jumps) {
        jumps.push_back({0, 0});
        jumps_[row] = std::move(jumps);
    }
    // The result points into this object, so the table must outlive the sequence. Rows or jumps
    // changed afterwards need another call, and that call can invalidate the earlier pointer.
    DlgSequenceEntry* data() {
        // Starts from the rows afresh, so a second call does not add a second terminating entry.
        entries_ = rows_;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            entries_[i].jumps = jumps_[i].empty() ? nullptr : jumps_[i].data();
        entries_.push_back({0, nullptr, 0, 0, nullptr});
        return entries_.data();
    }

private:
    std::vector<DlgSequenceEntry> rows_, entries_;
    std::vector<std::vector<DlgJumpEntry>> jumps_;
};

// The installer-hosted sequence with its own plain main dialog, recording its answers.
class RecordingSequence : public CMsiInstDlgSequence {
public:
    // A null main dialog makes the base class create and own a plain one, which Run then loads
    // from the frame's template.
    RecordingSequence(DlgSequenceEntry* table, CmdLineParamEntry* options)
        : CMsiInstDlgSequence(table, options, nullptr) {}
    // Runs on the GUI thread when a button is clicked; tests read the results once the harness is
    // idle or has been joined.
    int ProcessButton(int code) override {
        int r = CMsiInstDlgSequence::ProcessButton(code);
        results.push_back(r);
        return r;
    }
    std::vector<int> results;
};

std::vector<CmdLineParamEntry> options() {
    // The fourth entry stays default-made and closes the list, which is passed on as a bare
    // pointer without a count.
    std::vector<CmdLineParamEntry> t(4);
    t[0].name = L"/XML:";
    t[1].name = L"/CPF:";
    t[2].name = L"/DIR:";
    return t;
}

std::string frameLog() {
    std::string log;
    // A log not there reads as empty, which the tests compare.
    (void)plat::readFile(FrameLogPath(), log);
    return log;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // Steps on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every test has its own domain; the frame's module is the staged one, the pages' templates
// come from the tests' own module.
class WizardTest : public ::testing::Test {
protected:
    WizardTest() {
        sim.node(L"MASTER").local();
        // Copied before setenv, which may invalidate the pointer getenv returned. The optional
        // keeps a variable that was not set apart from one set to nothing.
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
        SetLanguageResourceName(plat::fromUtf8(MIREL_FRAME_TEST_PAGES));
    }
    // The environment belongs to the whole process, so it is put back for the tests that run
    // later.
    ~WizardTest() override {
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }
    plat::SimDomainBuilder sim;
    std::optional<std::string> oldProgramDir;
    // A fixture member because each sequence keeps a pointer to these entries for as long as it
    // lives.
    std::vector<CmdLineParamEntry> opts = options();
};

// A running wizard: the sequence on a GUI thread of the harness.
struct Wizard {
    Wizard(TestHarness& h, RecordingSequence& seq) : h(h), seq(seq) {
        h.start([&seq] { return int(seq.Run()); });
        // Waits until the first page is up, or the wizard has already ended, so the test does not
        // race the GUI thread.
        h.waitIdle();
    }
    HWND main() const { return seq.GetMainDialog()->GetSafeHwnd(); }
    // A wizard button of the main dialog (a page may hold a control of the same id).
    void click(int id) {
        HWND b = getDlgItem(main(), id);
        // The plain dialog starts with Misc hidden, and a click needs a button in sight. Showing
        // it goes through onGui because windows belong to the GUI thread.
        if (id == kButtonMisc && !isWindowVisible(b))
            h.onGui([&] { seq.GetMainDialog()->ShowButton(kButtonMisc, true); });
        h.click(b);
    }
    bool ended() { return h.finished(); }
    TestHarness& h;
    RecordingSequence& seq;
};

std::wstring visiblePages(std::initializer_list<TestPage*> pages) {
    // Names are joined, so two pages left visible at once read as "AB" and fail a comparison with
    // a single name.
    std::wstring out;
    for (TestPage* p : pages)
        if (p->GetSafeHwnd() && isWindowVisible(p->GetSafeHwnd())) out += p->name;
    return out;
}

// One scripted run of a wizard. The last two fields have defaults, so a case can leave them out
// when it expects no diagnostics and has nothing more to check.
struct SequenceCase {
    const char* what;
    std::function<void(TestPage& a, TestPage& b, TestPage& c, Table& t)> arrange;
    std::vector<int> clicks;
    std::vector<std::pair<std::wstring, int>> boxes;  // the boxes expected, with their answers
    int result;                                       // the sequence's answer to the last click
    const wchar_t* visible;                           // the page in sight ("" once ended)
    // Without a value, the dialog must still be running after the last click.
    std::optional<int> ended;                         // the dialog's end code
    std::array<int, 3> created;                       // Create calls of A, B and C
    // Counts only lines that name inst_sequence.cpp, such as the two traces of a failed move. The
    // page creation error is not among them.
    int diagnostics = 0;                              // the engine's diagnostics in the log
    std::function<void(TestPage& a, TestPage& b, TestPage& c)> check = nullptr;
};

const std::wstring kDefaultCancel = L"Are you sure you want to cancel Setup?";

// Each case starts from the linear table A, B, C, which arrange may script or replace, then clicks
// the buttons in order and compares answers, visible page, window creations and log.
TEST_F(WizardTest, SequenceCases) {
    const SequenceCase cases[] = {
        {"Next on the last page validates first and finishes",
         nullptr,
         {1, 1, 1},
         {},
         kSeqFinished,
         L"",
         1,
         {1, 1, 1},
         0,
         [](TestPage&, TestPage&, TestPage& c) {
             // The two earlier presses validated A and B; only the third reached C.
             EXPECT_EQ(c.validations, std::vector<int>{1});
             EXPECT_EQ(c.shows, 1);  // nothing hidden or shown again
         }},
        {"Next on the last page refused stays",
         [](TestPage&, TestPage&, TestPage& c, Table&) { c.validate[1] = 5; },
         {1, 1, 1},
         {},
         5,
         L"C",
         std::nullopt,
         {1, 1, 1}},
        {"every later page passed: finished without making them",
         [](TestPage&, TestPage& b, TestPage& c, Table&) { b.pass = c.pass = true; },
         {1},
         {},
         kSeqFinished,
         L"",
         1,
         {1, 0, 0}},
        {"Back validates with 12 and a refusal stays",
         [](TestPage&, TestPage& b, TestPage&, Table&) { b.validate[12] = 7; },
         {1, 12},
         {},
         7,
         L"B",
         std::nullopt,
         {1, 1, 0},
         0,
         [](TestPage&, TestPage& b, TestPage&) { EXPECT_EQ(b.validations, std::vector<int>{12}); }},
        {"Back on the first page shows it again",
         nullptr,
         {12},
         {},
         kSeqHandled,
         L"A",
         std::nullopt,
         {1, 0, 0},
         2,
         [](TestPage& a, TestPage&, TestPage&) { EXPECT_EQ(a.shows, 2); }},
        {"Back over a passed page",
         [](TestPage&, TestPage& b, TestPage&, Table&) { b.pass = true; },
         {1, 12},
         {},
         kSeqHandled,
         L"A",
         std::nullopt,
         {1, 0, 1}},
        {"Cancel vetoed with 999 asks nothing",
         [](TestPage& a, TestPage&, TestPage&, Table&) { a.preprocess[2] = kSeqStay; },
         {2},
         {},
         kSeqStay,
         L"A",
         std::nullopt,
         {1, 0, 0}},
        {"Cancel by default asks; No stays",
         nullptr,
         {1, 2},
         {{kDefaultCancel, IDNO}},
         kSeqHandled,
         L"B",
         std::nullopt,
         {1, 1, 0}},
        {"Cancel answered Yes ends with 2",
         nullptr,
         {2},
         {{kDefaultCancel, IDYES}},
         kSeqHandled,
         L"",
         2,
         {1, 0, 0}},
        {"Misc never validates or moves",
         nullptr,
         {13},
         {},
         kSeqHandled,
         L"A",
         std::nullopt,
         {1, 0, 0},
         0,
         [](TestPage& a, TestPage&, TestPage&) {
             // The Misc branch returns before ValidateData is called.
             EXPECT_EQ(a.misc, 1);
             EXPECT_TRUE(a.validations.empty());
         }},
        {"Next mapped to Back moves back and answers 999",
         [](TestPage&, TestPage& b, TestPage&, Table&) { b.preprocess[1] = 12; },
         {1, 1},
         {},
         kSeqStay,
         L"A",
         std::nullopt,
         {1, 1, 0}},
        {"a jump code found in the jump list",
         [](TestPage& a, TestPage&, TestPage&, Table& t) {
             // Next (1) becomes 40. The list is searched past 41 to {40, 200}, so C is shown and B
             // is never made. The answer is 999 because the code was changed.
             a.preprocess[1] = 40;
             t.setJumps(0, {{41, 100}, {40, 200}});
         },
         {1},
         {},
         kSeqStay,
         L"C",
         std::nullopt,
         {1, 0, 1},
         0,
         [](TestPage& a, TestPage&, TestPage&) { EXPECT_EQ(a.validations, std::vector<int>{40}); }},
        {"a jump code missing from the jump list goes to the begin page",
         [](TestPage&, TestPage& b, TestPage&, Table& t) {
             // 42 is not in B's list, so the closing pair gives target 0. That logs one line for
             // the zero and one for the position not found, hence two diagnostics, and A is shown
             // again.
             b.preprocess[1] = 42;
             t.setJumps(1, {{40, 200}});
         },
         {1, 1},
         {},
         kSeqStay,
         L"A",
         std::nullopt,
         {1, 1, 0},
         2},
        {"ValidateData -2 on Next ends with 2",
         [](TestPage& a, TestPage&, TestPage&, Table&) { a.validate[1] = -2; },
         {1},
         {},
         -2,
         L"",
         2,
         {1, 0, 0}},
        {"ValidateData 259 on Next ends with 259",
         [](TestPage& a, TestPage&, TestPage&, Table&) { a.validate[1] = 259; },
         {1},
         {},
         259,
         L"",
         259,
         {1, 0, 0}},
        {"ValidateData 5 on Next stays",
         [](TestPage& a, TestPage&, TestPage&, Table&) { a.validate[1] = 5; },
         {1},
         {},
         5,
         L"A",
         std::nullopt,
         {1, 0, 0}},
        {"a negative ValidateData on Back ends with 12",
         [](TestPage&, TestPage& b, TestPage&, Table&) { b.validate[12] = -3; },
         {1, 12},
         {},
         -3,
         L"",
         12,
         {1, 1, 0}},
        {"a page at two positions is made once",
         [](TestPage& a, TestPage& b, TestPage&, Table& t) {
             // A stands at the begin position and again at 200, with B between them, so two
             // presses of Next come back to the same page object.
             t = Table();
             t.add(BeginPosition, &a, 100, 0).add(100, &b, 200, BeginPosition);
             t.add(200, &a, EndPosition, 100);
         },
         {1, 1},
         {},
         kSeqHandled,
         L"A",
         std::nullopt,
         {1, 1, 0},
         0,
         [](TestPage& a, TestPage&, TestPage&) {
             // ShowCurrent creates a window only for a page that has none, so both positions share
             // one window and its state.
             EXPECT_EQ(a.inits, 1);
             EXPECT_EQ(a.shows, 2);
         }},
        {"a page that cannot be made ends the wizard with 1603",
         [](TestPage&, TestPage& b, TestPage&, Table&) { b.setTemplate(kMissingTemplate); },
         {1},
         {{L"5999", IDOK}},
         kSeqPageFailed,
         L"",
         kSeqPageFailed,
         {1, 1, 0}},
        {"a first page that cannot be made ends the wizard at its start",
         [](TestPage& a, TestPage&, TestPage&, Table&) { a.setTemplate(kMissingTemplate); },
         {},
         {{L"5999", IDOK}},
         0,
         L"",
         kSeqPageFailed,
         {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::SimDomainBuilder domain;  // a fresh frame log per case
        domain.node(L"MASTER").local();
        // Declared before the sequence and the harness, so the pages are destroyed after
        // everything that points to them.
        TestPage a(L"A"), b(L"B"), cc(L"C");
        Table table = Table::linear({&a, &b, &cc});
        // Must come before table.data(), which copies the rows and fixes the jump pointers.
        if (c.arrange) c.arrange(a, b, cc, table);
        RecordingSequence seq(table.data(), opts.data());
        TestHarness h;
        // Registered before the wizard starts, because a first page that cannot be made brings up
        // its box during the start.
        for (const auto& [text, answer] : c.boxes) h.expectBox(text, answer);
        Wizard w(h, seq);
        // Null when the dialog has already ended; the owner check below is skipped then.
        HWND main = w.main();
        for (int id : c.clicks) w.click(id);
        h.waitIdle();
        // Every click must give exactly one answer, also the one that ends the dialog.
        ASSERT_EQ(seq.results.size(), c.clicks.size());
        if (!c.clicks.empty()) {
            EXPECT_EQ(seq.results.back(), c.result);
        }
        EXPECT_EQ(visiblePages({&a, &b, &cc}), c.visible);
        EXPECT_EQ((std::array<int, 3>{a.creates, b.creates, cc.creates}), c.created);
        EXPECT_EQ(countOf(frameLog(), "inst_sequence.cpp("), c.diagnostics) << frameLog();
        EXPECT_EQ(h.pendingExpectations(), 0u);
        for (const auto& box : h.boxesSeen()) {
            // The engine's own error box is titled "Error"; the cancel question has the default
            // title "Setup".
            EXPECT_EQ(box.caption, c.ended == kSeqPageFailed ? L"Error" : L"Setup");
            EXPECT_NE(box.owner, nullptr);
            if (main) {  // a dialog that ended at once is gone
                EXPECT_EQ(box.owner, main);
            }
        }
        if (c.check) c.check(a, b, cc);
        // The end code is not always the sequence's answer: kSeqFinished ends the dialog with 1,
        // -2 on Next with 2, and -3 on Back with 12.
        if (c.ended) {
            EXPECT_EQ(h.join(), *c.ended);
        } else {
            EXPECT_FALSE(w.ended());
            // No case expects -5, so getting it back from join shows that nothing else had ended
            // the dialog.
            h.onGui([&] { seq.GetMainDialog()->EndDialog(-5); });
            EXPECT_EQ(h.join(), -5);
        }
    }
}

TEST_F(WizardTest, APageThatOverridesNothingIsWalkedThrough) {
    // Plain base class pages: their default hooks must let every button through and refuse
    // nothing.
    CInstChildDialog a(kPageTemplate, nullptr, nullptr), b(kPageTemplate, nullptr, nullptr);
    Table table = Table::linear({&a, &b});
    RecordingSequence seq(table.data(), opts.data());
    TestHarness h;
    Wizard w(h, seq);
    w.click(13);  // Misc does nothing
    w.click(1);
    EXPECT_TRUE(isWindowVisible(b.GetSafeHwnd()));
    EXPECT_FALSE(isWindowVisible(a.GetSafeHwnd()));
    w.click(1);
    EXPECT_EQ(h.join(), 1);
    // Misc and the first Next answer 0, and Next on the last page finishes.
    EXPECT_EQ(seq.results, (std::vector<int>{0, 0, kSeqFinished}));
}

TEST_F(WizardTest, APageKeepsItsStateThroughCancelNoAndMovesAndControl1OnlyExchangesData) {
    TestPage a(L"A"), b(L"B");
    Table table = Table::linear({&a, &b});
    RecordingSequence seq(table.data(), opts.data());
    TestHarness h;
    Wizard w(h, seq);
    // Kept to show later that the page comes back in the same window rather than a new one.
    HWND page = a.GetSafeHwnd();
    // Typing and ticking change only the controls; the members are filled by the click on the
    // page's own button below.
    h.setText(getDlgItem(page, 100), L"typed");
    h.click(getDlgItem(page, 101));
    h.click(getDlgItem(page, 1));  // the page's own control 1, not the wizard's Next
    EXPECT_EQ(a.edit, L"typed");
    EXPECT_EQ(a.check, BST_CHECKED);
    // No answer was recorded, so the click did not reach the wizard's Next although both controls
    // have id 1.
    EXPECT_TRUE(seq.results.empty());
    EXPECT_TRUE(isWindowVisible(page));

    h.expectBox(kDefaultCancel, IDNO);
    w.click(2);
    w.click(1);
    w.click(12);
    // Cancel answered No, Next and Back each count as handled.
    EXPECT_EQ(seq.results, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(a.GetSafeHwnd(), page);
    EXPECT_TRUE(isWindowVisible(page));
    EXPECT_EQ(windowText(getDlgItem(page, 100)), L"typed");
    EXPECT_EQ(buttonCheck(getDlgItem(page, 101)), BST_CHECKED);
    EXPECT_EQ(a.inits, 1);
    EXPECT_EQ(a.creates, 1);

    // Every page window goes with the main dialog.
    h.expectBox(kDefaultCancel, IDYES);
    w.click(2);
    EXPECT_EQ(h.join(), 2);
    // The page objects outlive their windows, so their handles must be cleared when the windows
    // go.
    EXPECT_EQ(a.GetSafeHwnd(), nullptr);
    EXPECT_EQ(b.GetSafeHwnd(), nullptr);
}

TEST_F(WizardTest, TheMainDialogsLayoutTitleTextsAndButtons) {
    TestPage a(L"A");
    Table table = Table::linear({&a});
    RecordingSequence seq(table.data(), opts.data());
    CInstMainDlg& dlg = *seq.GetMainDialog();
    TestHarness h;
    Wizard w(h, seq);
    HWND main = w.main();
    RECT r;
    getWindowRect(main, r);
    EXPECT_EQ(r.width(), 504);
    EXPECT_EQ(r.height(), 381);
    EXPECT_EQ(windowText(main), L"Setup");
    // Back, Next, Cancel and Misc share one row: top 324, 88 wide and 22 high, so Next spans 306
    // to 394.
    for (auto [id, x] : {std::pair{12, 218}, {1, 306}, {2, 401}, {13, 9}}) {
        getRelativeRect(getDlgItem(main, id), r);
        EXPECT_EQ(r, (RECT{x, 324, x + 88, 324 + 22})) << id;
    }
    getRelativeRect(a.GetSafeHwnd(), r);
    // The page fills the area from 60 down to 314, which leaves 10 units above the button row.
    EXPECT_EQ(r, (RECT{0, 60, 498, 60 + 254}));
    EXPECT_NE(fontOf(getDlgItem(main, 3871)), fontOf(main));  // the bold title font
    EXPECT_NE(controlImage(getDlgItem(main, 3874)), nullptr);
    EXPECT_NE(getIcon(main, true), nullptr);

    h.onGui([&] {
        std::wstring before = windowSubtreeText(main);
        // The dialog has no control with id 3, so both calls must leave the window as it was.
        dlg.ShowButton(3, false);
        dlg.EnableButton(3, false);
        EXPECT_EQ(windowSubtreeText(main), before);
        dlg.EnableButton(12, false);
        EXPECT_FALSE(isWindowEnabled(getDlgItem(main, 12)));
        dlg.ShowButton(13, true);
        EXPECT_TRUE(isWindowVisible(getDlgItem(main, 13)));

        std::wstring text;
        EXPECT_EQ(dlg.SetControlText(3871, L"Banner"), 0);
        // Reading a text returns its length, 6 for "Banner", and -1 when the control does not
        // exist. Setting the text of a missing control still answers 0.
        EXPECT_EQ(dlg.GetControlText(3871, text), 6);
        EXPECT_EQ(text, L"Banner");
        EXPECT_EQ(dlg.SetControlText(3, L"x"), 0);
        EXPECT_EQ(dlg.GetControlText(3, text), -1);
        // Takes the text from string resource 22221, which reads "Setup" here, and puts it on the
        // Next button.
        EXPECT_EQ(dlg.SetControlTextById(1, 22221), 0);
        EXPECT_EQ(windowText(getDlgItem(main, 1)), L"Setup");
        EXPECT_EQ(dlg.SetTitle(L"Calvory"), 0);
        // An id without a string reports 1814 and keeps the old title, as the next two checks
        // show. Id 0 in contrast succeeds and empties it.
        EXPECT_EQ(dlg.SetTitleById(424242), 1814);
        EXPECT_EQ(dlg.GetTitle(text), 7);
        EXPECT_EQ(text, L"Calvory");
        EXPECT_EQ(dlg.SetTitleById(0), 0);
        EXPECT_EQ(windowText(main), L"");
        dlg.SetTitle(L"Calvory Setup");
        dlg.SetCancelText(L"Stop the Calvory setup?");
    });
    // The question takes the main window's title as its caption.
    h.onGui([&] { SetMainWindow(main); });
    h.expectBox(L"Stop the Calvory setup?", IDNO);
    w.click(2);
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].caption, L"Calvory Setup");
    EXPECT_EQ(h.boxesSeen()[0].type, UINT(MB_YESNO | MB_ICONQUESTION));
    h.onGui([&] {
        // Reset before the window goes, so that no later box takes it as the main window.
        SetMainWindow(nullptr);
        EXPECT_EQ(dlg.PressButton(1), kSeqFinished);  // the answer only: the dialog stays
    });
    EXPECT_FALSE(w.ended());
    // A is the only page and so also the last: one Next finishes the wizard.
    w.click(1);
    EXPECT_EQ(h.join(), 1);
}

TEST_F(WizardTest, SetSequenceRefusesNullAndKeepsItsPlaceholder) {
    CInstMainDlg dlg;
    EXPECT_EQ(dlg.SetSequence(nullptr), -1);
    EXPECT_EQ(dlg.PressButton(1), 0);  // the placeholder answers 0
    TestPage a(L"A");
    Table table = Table::linear({&a});
    RecordingSequence seq(table.data(), opts.data());
    EXPECT_EQ(dlg.SetSequence(&seq), 0);
    // SetSequence does not touch the pages: they keep the dialog their sequence gave them when it
    // was built, not dlg.
    EXPECT_EQ(a.GetMainDialog(), seq.GetMainDialog());
}

TEST_F(WizardTest, InstallerHostOperations) {
    TestPage a(L"A"), b(L"B");
    Table table;
    // A stands at two positions, so each count of 1 below shows that repeated pages are served
    // once.
    table.add(BeginPosition, &a, 100, 0).add(100, &b, 200, BeginPosition);
    table.add(200, &a, EndPosition, 100);
    RecordingSequence seq(table.data(), opts.data());
    // A zero handle or value is refused before any page is called.
    EXPECT_EQ(seq.SetInstallerHandle(0), kSeqNoHandle);
    EXPECT_EQ(seq.Broadcast(0), kSeqNoHandle);
    EXPECT_EQ(a.handles + a.broadcasts, 0);
    seq.DestroyPages();  // no page got a handle: nothing

    plat::MSIHANDLE session =
        plat::openInstallerSession({{L"CMD", L"/DIR:C:\\Program Files\\x /XML: -s"}});
    EXPECT_EQ(seq.SetInstallerHandle(session), 0);
    EXPECT_EQ(seq.Broadcast(3), 0);
    EXPECT_EQ(seq.SetupParamTable(), 0);
    // The repeated call parses again, but the paramTables counts must stay at 1.
    EXPECT_EQ(seq.SetupParamTable(), 0);
    EXPECT_EQ((std::array{a.handles, a.broadcasts, a.paramTables}), (std::array{1, 1, 1}));
    EXPECT_EQ((std::array{b.handles, b.broadcasts, b.paramTables}), (std::array{1, 1, 1}));
    EXPECT_EQ(seq.IsInteractive(), 0);
    std::wstring dir;
    seq.ParamTable().GetValue(L"/DIR:", dir);
    // The space inside the path does not end the value; it runs on to the next option.
    EXPECT_EQ(dir, L"C:\\Program Files\\x");

    EXPECT_EQ(seq.ValidateAll(), 0);
    EXPECT_EQ(a.validations, std::vector<int>{1});  // each page once
    b.validate[1] = 9;
    // A still accepts, so the walk reaches B and returns its refusal unchanged.
    EXPECT_EQ(seq.ValidateAll(), 9);

    // "/XML:" without a value: a new file in the user's temporary folder.
    EXPECT_EQ(seq.ProcessParams(), 0);
    EXPECT_EQ(a.paramsProcessed + b.paramsProcessed, 2);
    std::vector<plat::DirEntry> files;
    ASSERT_EQ(plat::listDirectory(plat::userTempPath(), files), 0u);
    // Only "/XML:" is on the command line, so no scrambled file is written beside it.
    ASSERT_EQ(files.size(), 1u);
    std::string xml;
    ASSERT_EQ(plat::readFile(plat::userTempPath() + files[0].name, xml), 0u);
    EXPECT_NE(xml.find("<Value>C:\\Program Files\\x</Value>"), std::string::npos) << xml;
    EXPECT_NE(frameLog().find("Setting up command line parameter table"), std::string::npos);

    EXPECT_EQ(seq.WriteParamFile(L"C:\\p.bin", 1), 0);
    EXPECT_EQ(seq.WriteParamFile(L"C:\\p.xml", 2), 0);
    // Only kinds 1 and 2 write a file; another kind is refused with -1.
    EXPECT_EQ(seq.WriteParamFile(L"C:\\p.txt", 3), -1);
    seq.SetResult(12);
    EXPECT_EQ(seq.GetResult(), 12);
    plat::closeInstallerSession(session);
}

}  // namespace
