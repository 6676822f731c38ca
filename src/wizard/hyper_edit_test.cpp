/*
 * Exercises CHyperEdit at two levels: tables of inputs with wanted results for the link finder and
 * the open-command parsing, and real clicks on an edit in a running dialog. The click tests share
 * a fixture that creates the dialog and pumps its messages on the harness's GUI thread. Each of
 * them sets the text first, because the links come from the drawing that follows, and then clicks
 * on a character by its index. The outcome is read from what was recorded: documents opened, boxes
 * shown or programs run.
 */
#include "wizard/hyper_edit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

TEST(HyperEditLinks, FinderTable) {
    struct Case {
        const wchar_t* text;
        std::vector<HyperlinkRange> want;
    } cases[] = {
        {L"see HTTP://Example.com/A now", {{4, 20}}},
        {L"write mailto:ops@example.com", {{6, 22}}},
        {L"ftp://example.com and https://example.com", {}},
        {L"xhttp://example.com", {}},
        {L"last http://a.example", {{5, 16}}},
        {L"two\thttp://a.b\r\nhttp://a.b", {{4, 10}, {16, 10}}},
        {L"", {}},
    };
    TestHarness h;
    DialogTemplate t;
    ASSERT_TRUE(
        parseDialogTemplate("dialog 0 0 200 100\nstyle popup visible\ncontrol edit 3627 5 5 190 90 "
                            "multiline readonly\n",
                            t));
    HWND dialog =
        createDialogIndirect(t, nullptr, [](HWND, UINT, WPARAM, LPARAM) { return INT_PTR(0); });
    CHyperEdit edit;
    edit.SubclassWindow(getDlgItem(dialog, 3627));
    for (const Case& c : cases) {
        setWindowText(edit.GetSafeHwnd(), c.text);
        // The last index is included, so the length itself is passed: it names the text's end,
        // which counts as a word break and closes a link that runs up to it. The empty text gives
        // 0 to 0 and must yield no link.
        edit.BuildLinkList(0, int(std::wcslen(c.text)));
        EXPECT_EQ(edit.Links(), c.want) << plat::toUtf8(c.text);
    }
    EXPECT_TRUE(CHyperEdit::IsWordBreak(L"ab", 2));
    EXPECT_FALSE(CHyperEdit::IsWordBreak(L"ab", 1));
    destroyWindow(dialog);
}

// Whatever follows the placeholder is dropped with it, as "-x" is in the first row. A command
// without a placeholder is kept whole.
TEST(HyperEditLinks, OpenCommandIsCutAtItsPlaceholder) {
    struct Case {
        const wchar_t* command;
        std::vector<std::wstring> want;
    } cases[] = {
        {L"\"C:\\Web\\browse.exe\" -nohome \"%1\" -x", {L"C:\\Web\\browse.exe", L"-nohome"}},
        {L"C:\\Web\\browse.exe %1", {L"C:\\Web\\browse.exe"}},
        {L"C:\\Web\\browse.exe -new", {L"C:\\Web\\browse.exe", L"-new"}},
        // The quoted placeholder wins over an earlier bare one.
        {L"C:\\Web\\b.exe %1x \"%1\"", {L"C:\\Web\\b.exe", L"%1x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHyperEdit::OpenCommandArguments(c.command), c.want) << plat::toUtf8(c.command);
    EXPECT_EQ(CHyperEdit::OpenErrorText(31),
              L"Unable to open hyperlink:\n\nThere is no application associated\nwith the given "
              L"filename extension.");
    // A code without a text of its own is shown by its number.
    EXPECT_EQ(CHyperEdit::OpenErrorText(99),
              L"Unable to open hyperlink:\n\nUnknown Error (99) occurred.");
}

// The control on a dialog of the harness's GUI thread.
class HyperEdit : public ::testing::Test {
protected:
    // The edit is created and subclassed on the thread that pumps its messages. Waiting for idle
    // makes sure that both are done before a test touches the edit.
    void SetUp() override {
        sim_.node(L"MASTER");
        h.start([this] {
            DialogTemplate t;
            EXPECT_TRUE(
                parseDialogTemplate("dialog 0 0 200 100\nstyle popup visible\n"
                                    "control edit 3627 5 5 190 90 multiline readonly\n",
                                    t));
            dialog_ = createDialogIndirect(t, nullptr,
                                           [](HWND, UINT, WPARAM, LPARAM) { return INT_PTR(0); });
            edit_.SubclassWindow(getDlgItem(dialog_, 3627));
            MSG m;
            while (getMessage(m)) pumpMessage(m);
            return 0;
        });
        ASSERT_TRUE(h.waitIdle());
    }
    void TearDown() override {
        // The window is destroyed on the thread that created it. The quit message then ends the
        // loop in SetUp, without which the join would wait forever.
        h.onGui([this] {
            destroyWindow(dialog_);
            postQuitMessage(0);
        });
        h.join();
    }
    HWND hwnd() const { return edit_.GetSafeHwnd(); }
    // A point inside character i.
    POINT at(int i) {
        POINT p;
        EXPECT_TRUE(editPosFromChar(hwnd(), i, p));
        return {p.x + 1, p.y + 2};
    }

    plat::SimDomainBuilder sim_;  // before the harness: its GUI thread runs in the domain
    CHyperEdit edit_;
    HWND dialog_ = nullptr;
    TestHarness h;
};

TEST_F(HyperEdit, OpensOnlyAClickOnOneLinkWithinTheText) {
    h.setText(hwnd(), L"a http://one.example b http://two.example");
    ASSERT_EQ(edit_.Links().size(), 2u);
    // The links are drawn underlined in the link colour over the text.
    int underlined = 0;
    for (const DrawOp& op : windowDisplayList(hwnd()))
        if (op.kind == DrawOp::Kind::Text && op.font.underline) ++underlined;
    // Each link has 18 characters and each character is a text operation of its own, hence 36.
    EXPECT_EQ(underlined, 18 + 18);

    // The first link covers characters 2 to 19 and the second 23 to 40, so 4 and 26 lie inside
    // different links.
    h.drag(hwnd(), at(4), at(26));     // press on one link, release on another
    h.clickAt(hwnd(), {at(4).x, 80});  // below the text
    h.clickAt(hwnd(), at(0));          // not a link
    EXPECT_TRUE(h.documentsSeen().empty());
    h.clickAt(hwnd(), at(26));
    ASSERT_EQ(h.documentsSeen().size(), 1u);
    EXPECT_EQ(h.documentsSeen()[0].target, L"http://two.example");
}

TEST_F(HyperEdit, ALinkThatCannotBeOpenedShowsItsWarning) {
    h.setText(hwnd(), L"mail mailto:ops@example.com");
    // The expected box is announced before the click that raises it. No open command for ".htm" is
    // registered here, so the fallback fails too.
    h.expectBox(L"Unable to open hyperlink", IDOK);
    h.clickAt(hwnd(), at(8));
    auto boxes = h.boxesSeen();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"no application associated"), std::wstring::npos);
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONWARNING);
}

// The shell opens no mail link; the .htm class's open command then names the program, which gets
// the link as one argument of its own, quotes and separators untouched. The program on the drive
// is a stand-in that records its command line.
TEST_F(HyperEdit, TheHtmlOpenCommandGetsTheLinkAsOneArgument) {
    const std::wstring link = L"mailto:ops@example.com?subject=\"a\"&cc=b;c|d";
    sim_.node(L"MASTER")
        .file(L"C:\\Web Tools\\browse.exe", "mirel-stand-in FrlAll\n")
        .regString(L"HKLM\\SOFTWARE\\Classes\\.htm", L"", L"htmlfile")
        .regString(L"HKLM\\SOFTWARE\\Classes\\htmlfile\\shell\\open\\command", L"",
                   L"\"C:\\Web Tools\\browse.exe\" -nohome \"%1\" -extra");
    ::setenv(plat::kEnvStandInDirs, MIREL_TEST_MEDIA_DIR, 1);
    h.setText(hwnd(), L"write " + link);
    // The link starts at 6, after "write ", so character 8 is inside it.
    h.clickAt(hwnd(), at(8));
    EXPECT_TRUE(h.boxesSeen().empty());
    // The program runs on its own, so its record may appear after the click has returned; the loop
    // below looks every 20 ms for up to 60 seconds.
    const auto runs = [&] { return plat::updateProgramRuns(sim_.root() / "nodes" / "MASTER"); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runs().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::unsetenv(plat::kEnvStandInDirs);
    // The variable is unset before this check, since a failed ASSERT leaves the test at once and
    // would hand the setting on to later tests.
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(plat::splitCommandLine(runs()[0].arguments),
              (std::vector<std::wstring>{L"-nohome", link}));
}

}  // namespace
