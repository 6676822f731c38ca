/*
 * Exercises the launcher and the handler, using real child processes from testChild() whose
 * arguments script the events they write and their exit code. The command line is checked first as
 * plain text, then start, wait and exit code, and at the end the whole relay through the pipe with
 * its success and failure results.
 */
#include "engine/process_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine_testing.h"

using namespace enginetest;

// Arguments are appended untouched: the second case has two spaces because its arguments begin
// with one, and the third ends in a space because it has none.
TEST(ProcessLauncher, CommandLineQuotesFolderAndProgram) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* program;
        const wchar_t* arguments;
        const wchar_t* line;
    } cases[] = {
        {L"C:\\Mirel", L"daRuzozuvod.exe", L"-c -f", L"\"C:\\Mirel\\daRuzozuvod.exe\" -c -f"},
        {nullptr, L"Mirel.exe", L" PIPE_OUTPUT=1 /s", L"\"Mirel.exe\"  PIPE_OUTPUT=1 /s"},
        {L"", L"a b.exe", L"", L"\"a b.exe\" "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessLauncher::BuildCommandLine(c.folder, c.program, c.arguments), c.line);
    // No length limit.
    std::wstring longArgs(5000, L'x');
    // The quoted program and the space after it make 13 characters, so the line is 5013 long.
    EXPECT_EQ(ProcessLauncher::BuildCommandLine(L"C:\\M", L"p.exe", longArgs).size(),
              std::wstring(L"\"C:\\M\\p.exe\" ").size() + 5000);
}

TEST(ProcessLauncher, RunsProgramFromFolderAndReadsItsExitCode) {
    ProcessLauncher launcher;
    // Before a start, both queries give their answers for a missing child.
    EXPECT_EQ(launcher.WaitForProcessToExit(), int(ProcessLauncher::kWaitFailed));
    EXPECT_EQ(launcher.VerifyReturnValue(), 6);
    const std::filesystem::path child(testChild());
    std::wstring folder = child.parent_path().wstring();
    ASSERT_EQ(launcher.ExecuteProcess(folder.c_str(), child.filename().wstring(), L"--exit 4"), 0);
    EXPECT_EQ(launcher.WaitForProcessToExit(), 0);
    EXPECT_EQ(launcher.VerifyReturnValue(), 4);
    // The same launcher is used again after its child has ended; 2 is the system's code for a file
    // that is not found.
    EXPECT_EQ(launcher.ExecuteProcess(folder.c_str(), L"no-such-program", L""), 2);
}

TEST(MirelHandler, RelaysFinishedComponentsAndOperationOfTheChild) {
    const std::wstring longName(3000, L'n');
    MirelHandler handler;
    RecordingListener got;
    EXPECT_EQ(handler.RegisterMsgListener(nullptr), 87);
    ASSERT_EQ(handler.RegisterMsgListener(&got), 0);
    EXPECT_EQ(handler.SetCommand(L"", L"--exit 9"), 87);
    // Each event gives its number, stage, total and component. Of the eight, only 5,1 A, 5,2 B,
    // 5,1 with the long name and 11,2 pass the filter, hence four texts below.
    ASSERT_EQ(handler.SetCommand(testChild(),
                                 L"--event 5,4,12,A --event 5,1,12,A --event 2,1,12 "
                                 L"--event 11,4,12 --event 5,2,12,B --event 5,1,12," +
                                     longName + L" --event 11,2,12 --event 5,4,7,C --exit 3"),
              0);
    EXPECT_EQ(handler.PerformOperation(), 3);
    EXPECT_EQ(handler.GetExitCode(), 3);
    int total = 0;
    EXPECT_EQ(handler.GetTotalComponents(total), 0);
    EXPECT_EQ(total, 7);  // from the last message, which is not relayed

    auto texts = got.texts();
    ASSERT_EQ(texts.size(), 4u);
    auto events = got.events();
    EXPECT_EQ(events[0].event, 5);
    EXPECT_EQ(events[0].stage, 1);
    EXPECT_EQ(events[0].component, L"A");
    EXPECT_EQ(events[1].stage, 2);
    EXPECT_EQ(events[1].component, L"B");
    // Too long for a record: cut in its component, still the same event.
    EXPECT_LE(texts[2].size(), MirelHandler::kMaxMessage);
    // The lower bound shows that no more is cut than needed: the text has to have 2038 to 2047
    // characters.
    EXPECT_GT(texts[2].size(), MirelHandler::kMaxMessage - 10);
    EXPECT_EQ(events[2].event, 5);
    EXPECT_EQ(events[2].stage, 1);
    // rfind from position 0 is a prefix test, so the component must be the beginning of the long
    // name.
    EXPECT_EQ(longName.rfind(events[2].component, 0), 0u);
    EXPECT_EQ(events[3].event, 11);
    EXPECT_EQ(events[3].stage, 2);
}

TEST(MirelHandler, SuccessAndStartFailure) {
    MirelHandler ok;
    ASSERT_EQ(ok.SetCommand(testChild(), L"--event 11,1,1"), 0);
    RecordingListener got;
    ok.RegisterMsgListener(&got);
    EXPECT_EQ(ok.PerformOperation(), 0);
    EXPECT_EQ(got.count(), 1u);

    MirelHandler missing;
    ASSERT_EQ(missing.SetCommand(L"C:\\Nowhere\\Mirel.exe", L"/s"), 0);
    // Only a failure is required; which error the start reports is left open.
    EXPECT_NE(missing.PerformOperation(), 0);
}
