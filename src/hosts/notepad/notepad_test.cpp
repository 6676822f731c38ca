/*
 * Checks the viewer at three levels: the path and caption functions alone, the run inside a UI
 * harness that watches its windows and message boxes, and the built program as a separate process.
 * The fixture supplies a simulated local node on which the tests place their files. The process
 * test also points the program folder at the staged media.
 */
#include "hosts/notepad/notepad.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "platform/ui/harness_testing.h"
#include "platform/ui/window.h"

namespace {

using namespace plat::ui;

class NotepadTest : public ::testing::Test {
protected:
    plat::SimDomainBuilder sim;
    NotepadTest() { sim.node(L"MASTER").local(); }
    void write(const std::wstring& path, std::string_view bytes) {
        sim.node(L"MASTER").file(path, bytes);
    }
    // Done in the destructor so that the variable is cleared even when a failed ASSERT leaves the
    // test early.
    ~NotepadTest() override { ::unsetenv("MIREL_PROGRAM_DIR"); }
};

TEST(NotepadArguments, EverythingAfterTheProgramIsOneFile) {
    EXPECT_EQ(notepad::fileArgument({}), L"");
    EXPECT_EQ(notepad::fileArgument({L"C:\\Logs\\a b.log"}), L"C:\\Logs\\a b.log");
    EXPECT_EQ(notepad::fileArgument({L"C:\\My", L"Logs\\x.log"}), L"C:\\My Logs\\x.log");
    EXPECT_EQ(notepad::captionFor(L"C:\\My Logs\\x.log"), L"x.log - Notepad");
    EXPECT_EQ(notepad::captionFor(L""), L"Untitled - Notepad");
}

TEST_F(NotepadTest, ShowsTheFileReadOnlyAndEndsWhenItsWindowCloses) {
    // A UTF-16LE log with its byte-order mark, as the logger writes it.
    write(L"C:\\My Logs\\MirelTrace.log", "\xFF\xFE" + plat::toUtf16le(L"line 1\r\nline 2\r\n"));
    TestHarness h;
    h.start([] { return notepad::run({L"C:\\My Logs\\MirelTrace.log"}); });
    // Shown once the edit holds the text; then its queue goes idle.
    ASSERT_TRUE(h.waitUntil([&] { return h.window() && isWindowVisible(h.window()); }));
    ASSERT_TRUE(h.waitIdle());
    HWND window = h.window();
    EXPECT_EQ(windowText(window), L"MirelTrace.log - Notepad");
    HWND edit = getDlgItem(window, notepad::kEditId);
    ASSERT_NE(edit, nullptr);
    // The byte-order mark written to the file must not show up in the edit.
    EXPECT_EQ(windowText(edit), L"line 1\r\nline 2\r\n");
    EXPECT_TRUE(getStyle(edit) & ES_READONLY);
    EXPECT_TRUE(isWindowVisible(window));
    EXPECT_FALSE(h.finished());

    // Posted, not called directly, so the close passes through the viewer's own message loop,
    // which then ends with 0.
    postMessage(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(h.join(), 0);
}

TEST_F(NotepadTest, AFileItCannotReadGetsAMessageAndAnErrorCode) {
    // Another file in the same folder makes the folder exist, so only the file is missing: error 2
    // (file not found), not 3 (path not found).
    write(L"C:\\Logs\\other.log", "");
    TestHarness h;
    // Registered before the run starts, because the run does not return until its message box is
    // answered.
    h.expectBox(L"C:\\Logs\\missing.log", IDOK);
    h.start([] { return notepad::run({L"C:\\Logs\\missing.log"}); });
    EXPECT_EQ(h.join(), 2);
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].caption, L"Notepad");
    EXPECT_EQ(h.pendingExpectations(), 0u);
}

// The built program, as the wizard starts it: by its bare name, found in the program folder.
TEST_F(NotepadTest, TheProgramRunsUntilEndedAndFailsOnAMissingFile) {
    write(L"C:\\Logs\\a.log", "text\r\n");
    ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
    plat::SpawnOptions options;

    plat::Process viewer;
    ASSERT_EQ(viewer.start(L"notepad.exe \"C:\\Logs\\a.log\"", options), 0u);
    EXPECT_EQ(viewer.wait(200), 258u);  // still open: nobody closed it
    EXPECT_EQ(viewer.exitCode(), plat::Process::kStillRunning);
    // The value given to kill becomes the exit code, as the next check shows.
    EXPECT_EQ(viewer.kill(1), 0u);
    EXPECT_EQ(viewer.exitCode(), 1u);

    plat::OsHandle readEnd, writeEnd;
    ASSERT_EQ(plat::CreatePipe(readEnd, writeEnd), 0u);
    // The viewer prints its error to stderr, so the last check relies on this handle receiving
    // that stream too.
    options.stdOutput = writeEnd.get();
    plat::Process failing;
    ASSERT_EQ(failing.start(L"notepad.exe \"C:\\Logs\\none.log\"", options), 0u);
    // While this process holds a write end the pipe never reports its end, and the reading loop
    // below would not stop.
    writeEnd.close();
    ASSERT_EQ(failing.wait(36000000), 0u);  // ten hours of the scaled clock: only a hang ends it
    EXPECT_NE(failing.exitCode(), 0u);
    std::string said;
    for (;;) {
        char buf[4096];
        std::size_t got = 0;
        bool atEnd = false;
        ASSERT_EQ(plat::readHandleNow(readEnd.get(), buf, sizeof buf, got, atEnd), 0u);
        // Appended before the end is tested, so bytes that arrive together with the end are kept.
        said.append(buf, got);
        if (atEnd) break;
    }
    EXPECT_NE(said.find("Cannot open the file C:\\Logs\\none.log"), std::string::npos) << said;
}

}  // namespace
