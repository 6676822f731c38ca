// The shell's "open": addresses and documents to the front end, programs through the process
// runner, the rest without an association; the "choose a program" stand-in.
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/sim/builder.h"
#include "platform/ui/harness_testing.h"

using namespace plat;
using namespace plat::ui;

namespace {

// Gives each test a local node with a few documents on drive C, a program folder taken from the
// test media, and a harness that stands in for the front end. The members are built before the
// constructor body runs, so the files are added once the simulated root exists.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        sim.node(L"MASTER")
            .local()
            .file(L"C:\\Docs\\readme.htm", "<p>hello</p>")
            .file(L"C:\\Docs\\notes.txt", "notes")
            .file(L"C:\\Docs\\data.xyz", "data")
            .file(L"C:\\Docs\\fake.exe", "not a program");
        // The old value is copied, because setting the variable again may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
    }
    ~ShellTest() override {
        // An unset variable is put back as unset, not as empty, so later tests see the environment
        // they would have had.
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }

    // Declared before the harness so that it is built first and destroyed last; the harness lives
    // wholly within the simulated root.
    SimDomainBuilder sim;
    std::optional<std::string> oldProgramDir;
    TestHarness h;
};

TEST_F(ShellTest, OpensAddressesAndDocumentsThroughTheFrontEnd) {
    using Kind = DocumentRequest::Kind;
    // The upper-case HTTP row must be recognised as an address yet passed on unchanged. The bare
    // notes.txt is joined to its folder and arrives as C:\Docs\notes.txt.
    struct Case {
        const wchar_t* target;
        const wchar_t* folder;
        const wchar_t* opened;  // what the front end got
        Kind kind;
    } cases[] = {
        {L"https://www.calvory.example/", L"", L"https://www.calvory.example/", Kind::Address},
        {L"HTTP://www.calvory.example/a", L"", L"HTTP://www.calvory.example/a", Kind::Address},
        {L"C:\\Docs\\readme.htm", L"", L"C:\\Docs\\readme.htm", Kind::Html},
        {L"notes.txt", L"C:\\Docs", L"C:\\Docs\\notes.txt", Kind::Text},
    };
    for (const Case& c : cases)
        EXPECT_GT(shellExecute(nullptr, L"open", c.target, L"", c.folder, 1), 32u) << c.target;
    auto seen = h.documentsSeen();
    // The sizes are asserted first because the loop below indexes into the lists. Both keep the
    // order of the calls, so entry i belongs to row i.
    ASSERT_EQ(seen.size(), std::size(cases));
    auto records = shellRecords();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].target, cases[i].opened);
        EXPECT_EQ(seen[i].kind, cases[i].kind);
        EXPECT_EQ(records[i].action, L"front end");
        EXPECT_EQ(records[i].target, cases[i].opened);
    }
}

TEST_F(ShellTest, AnswersFailuresAndTargetsWithoutAnAssociation) {
    // A missing file in an existing folder answers 2, a missing folder 3. The print verb fails
    // although the file exists and would open, and fake.exe is found but cannot be run.
    struct Case {
        const wchar_t* verb;
        const wchar_t* target;
        std::uintptr_t result;
    } cases[] = {
        {L"open", L"C:\\Docs\\data.xyz", SE_ERR_NOASSOC},
        {L"open", L"C:\\Docs", SE_ERR_NOASSOC},
        {L"open", L"mailto:someone@calvory.example", SE_ERR_NOASSOC},
        {L"print", L"C:\\Docs\\readme.htm", SE_ERR_NOASSOC},
        {L"open", L"C:\\Docs\\missing.htm", SE_ERR_FNF},
        {L"open", L"C:\\Nowhere\\x.htm", SE_ERR_PNF},
        {L"open", L"C:\\Docs\\missing.exe", SE_ERR_FNF},
        {L"open", L"C:\\Docs\\fake.exe", SE_ERR_BADFORMAT},  // neither built nor a stand-in
        {L"open", L"", SE_ERR_FNF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shellExecute(nullptr, c.verb, c.target, L"", L"", 1), c.result) << c.target;
    // A failed open must neither reach the front end nor leave a record.
    EXPECT_TRUE(h.documentsSeen().empty());
    EXPECT_TRUE(shellRecords().empty());
}

TEST_F(ShellTest, ChoosingAProgramIsShownAndRecordedAndRunsNothing) {
    // The expected box has to be set up before the call, since the message is shown and answered
    // while chooseProgramFor runs.
    h.expectBox(L"C:\\Docs\\data.xyz", IDOK);
    EXPECT_EQ(chooseProgramFor(L"C:\\Docs\\data.xyz", L"-x"), 0u);
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].caption, L"Open With");
    auto records = shellRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, L"choose program");
    EXPECT_EQ(records[0].target, L"C:\\Docs\\data.xyz");
    EXPECT_EQ(records[0].parameters, L"-x");
}

// A program of the program folder by its bare name: the stand-in of the choose-a-program step
// runs as its own process and records the request on the node.
TEST_F(ShellTest, RunsAProgramOfTheProgramFolder) {
    // The parameters hold the target in quotes and end with a space; the recorded target must come
    // out without either.
    EXPECT_EQ(shellExecute(nullptr, L"open", L"rundll32.exe",
                           L"shell32.dll,OpenAs_RunDLL \"C:\\Docs\\data.xyz\" ", L"C:\\Docs", 1),
              kShellOpened);
    // The program runs in a process of its own and may record its request after shellExecute
    // returns, so the record is polled for up to 60 seconds. The steady clock keeps that limit
    // independent of changes to the system time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shellRecords().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto records = shellRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, L"choose program");
    EXPECT_EQ(records[0].target, L"C:\\Docs\\data.xyz");
    EXPECT_TRUE(h.boxesSeen().empty());  // the child's box is its own
}

}  // namespace
