/*
 * Feeds event messages to the two progress listeners and checks the bytes they write and the
 * status they report. The console tests give the listener the write end of a pipe in place of
 * standard output, send a message on the test's own thread, then empty the read end and compare.
 * The tables run in order against one listener, so a row can depend on what earlier rows left
 * behind in its status or its list of printed warnings. The pipe listener has no handle to pass
 * in, so its output is checked by running a child process and capturing what that writes.
 */
#include "engine/listeners.h"

#include <gtest/gtest.h>

#include "engine/engine_testing.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "platform/process.h"
#include "platform/text.h"

using namespace enginetest;

namespace {

// Everything written to the pipe so far, as UTF-8 text.
std::string drain(plat::OsHandle& readEnd) {
    std::string out;
    char buf[4096];
    // The tests keep the write end open while they read, so the end of the pipe is not what stops
    // this loop: a read that brings no bytes does. An error stops it too, and what was read until
    // then is returned.
    for (;;) {
        std::size_t got = 0;
        bool end = false;
        if (plat::readHandleNow(readEnd.get(), buf, sizeof buf, got, end) != 0 || got == 0) break;
        out.append(buf, got);
    }
    return out;
}

// The event's text with one property left out.
std::wstring without(const DetailedProgressEvent& e, const wchar_t* property) {
    // Going through the parsed key keeps the rest of the message well formed, so a case fails for
    // the missing property and not for broken XML.
    DbKeyPtr key(KeyConverter().convertXMLToDbKey(e.toXML()));
    key->removeProperty(property);
    return KeyConverter().convertDbKeyToXML(key.get());
}

// The operation picks the verb in the expected lines: with event 5 stage 1, operation 1 gives
// "installed", 5 "uninstalled", and 7, which has no verb of its own, "Successfully completed
// operation on".
DetailedProgressEvent ev(int event, int stage, int operation = 1, std::wstring details = {}) {
    DetailedProgressEvent e = makeEvent(event, stage, 2, std::move(details));
    e.currentOperation = operation;
    return e;
}

// A failed operation that sent its code and no words.
std::wstring failedWithCode(int code) {
    // The details text stays empty, so the second line can come only from the code: 1603 gives
    // "Fatal error during installation.", while 0 adds no line at all.
    DetailedProgressEvent e = ev(11, 2);
    e.iDetails = code;
    return e.toXML();
}

}  // namespace

// Output is compared whole, so a changed space or line end in the listener's text fails its row.
// An empty expected string means the event must print nothing and still return 0, unless the row
// names an error.
TEST(SilentListener, ConsoleLinesByEventStageAndOperation) {
    struct Case {
        std::wstring text;
        const char* printed;
        std::uint32_t rc = 0;
    } cases[] = {
        {ev(5, 1).toXML(),
         "'Core' is installed successfully.\n2 out of 3 components are completed.\n"},
        {ev(5, 6, 5).toXML(),
         "'Core' is uninstalled successfully.\n2 out of 3 components are completed.\n"},
        {ev(5, 1, 2).toXML(),
         "'Core' is modified successfully.\n2 out of 3 components are completed.\n"},
        {ev(5, 1, 3).toXML(),
         "'Core' is upgraded successfully.\n2 out of 3 components are completed.\n"},
        {ev(5, 1, 4).toXML(),
         "'Core' is repaired successfully.\n2 out of 3 components are completed.\n"},
        {ev(5, 1, 7).toXML(),
         "Successfully completed operation on 'Core'.\n2 out of 3 components are completed.\n"},
        {ev(5, 2).toXML(), "Failed to install 'Core'. \n"},
        {ev(5, 3, 5).toXML(), "Failed to uninstall 'Core'.\n"},
        {ev(5, 2, 2).toXML(), "Failed to modify 'Core'.\n"},
        {ev(5, 2, 3).toXML(), "Failed to upgrade 'Core'.\n"},
        {ev(5, 2, 4).toXML(), "Failed to repair 'Core'.\n"},
        {ev(5, 3, 9).toXML(), "Failed to complete operation on 'Core'.\n"},
        {ev(5, 4).toXML(), ""},
        {ev(2, 1).toXML(), "Pre operation tasks are completed.\n"},
        {ev(9, 1).toXML(), "Post operation tasks are completed.\n"},
        {ev(9, 6).toXML(), ""},
        {ev(0, 1).toXML(), "Files are copied to the system.\n"},
        {ev(0, 0).toXML(), "Files are getting copied to the system.\n"},
        {[] {
             // Here the details carry the destination and the number carries the reason: 67
             // becomes "The network name cannot be found." after the path.
             DetailedProgressEvent e = ev(0, 2, 1, L"D:\\Apps\\Calvory Shared");
             e.iDetails = 67;
             return e.toXML();
         }(),
         "Files could not be copied to D:\\Apps\\Calvory Shared: The network name cannot be "
         "found.\n"},
        {ev(11, 1).toXML(), "Operation completed successfully.\n"},
        {ev(11, 2, 1, L"Disk C: is full.").toXML(),
         "Operation failed to complete.\nDisk C: is full.\n"},
        {ev(11, 2, 1, L"The process terminated unexpectedly.\r\n").toXML(),
         "Operation failed to complete.\nThe process terminated unexpectedly.\n"},
        {ev(11, 3, 1, L"Ung\u00fcltig").toXML(),
         "Operation failed to complete.\nUng\xc3\xbcltig\n"},
        {failedWithCode(1603), "Operation failed to complete.\nFatal error during installation.\n"},
        {failedWithCode(0), "Operation failed to complete.\n"},
        {ev(11, 4).toXML(), ""},
        {ev(14, 2).toXML(),
         "Communication channle is broken. Updates will not be shown for this session.\n"},
        {ev(14, 1).toXML(), ""},
        {ev(15, 0, 5).toXML(), "Started uninstallation of MaintenancePack.\n"},
        {ev(15, 0, 1).toXML(), "Started installation of MaintenancePack.\n"},
        {ev(15, 0, 4).toXML(), "Started repairing MaintenancePack.\n"},
        {ev(15, 0, 3).toXML(), "Performing operation on MaintenancePack.\n"},
        {ev(15, 6, 3).toXML(), "MaintenancePack is upgraded successfully.\n"},
        {ev(15, 1, 2).toXML(), "MaintenancePack is modified successfully.\n"},
        {ev(15, 2, 1).toXML(), "Performing operation on MaintenancePack.\n"},
        {ev(17, 1).toXML(), "Discovery completed successfully.\n"},
        {ev(17, 3, 1, L"No access").toXML(), "Discovery failed to complete.\nNo access\n"},
        {ev(18, 8).toXML(), ""},
        // A missing property ends the message where it is needed; what was printed stays.
        {without(ev(5, 1), L"TotalComponents"), "'Core' is installed successfully.\n", 0xC0060003},
        {without(ev(5, 2), L"Component"), "", 0xC0060003},
        {without(ev(11, 2), L"SDetails"), "Operation failed to complete.\n", 0xC0060003},
        {without(ev(15, 0), L"CurrentOperation"), "", 0xC0060003},
        {without(ev(5, 1), L"Stage"), "", 0xC0060003},
        {without(ev(2, 1), L"ComponentID"), "Pre operation tasks are completed.\n"},
        {L"garbage", "Could not print the event. Please wait for the process to complete.\n"},
    };
    plat::OsHandle readEnd, writeEnd;
    ASSERT_EQ(plat::CreatePipe(readEnd, writeEnd), 0u);
    CSilentInstallationListener listener(writeEnd.get());
    for (const auto& c : cases) {
        // The result is an int, and 0xC0060003 is negative as one, so it is compared as unsigned.
        EXPECT_EQ(std::uint32_t(listener.OnMessage(messageSize(c.text), c.text.c_str(), 0)), c.rc)
            << plat::toUtf8(c.text);
        // Reading after each message also empties the pipe, so one row's lines cannot show up in
        // the next.
        EXPECT_EQ(drain(readEnd), c.printed) << plat::toUtf8(c.text);
    }
}

// A warning of the post-operation tasks: its text once, whether it comes with stage 6 or as the
// final report's detail; the final report still says the operation completed.
TEST(SilentListener, WarningsArePrintedOnce) {
    ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", MIREL_TEST_MEDIA_DIR L"/enu"), 0u);
    // The id parameter is an int, so 0x80020001 arrives as a negative number with the same bits.
    const auto warn = [](int event, int stage, int id) {
        DetailedProgressEvent e = ev(event, stage);
        e.iDetails = id;
        return e.toXML();
    };
    const std::string registry = "WARNING: Failed to update registry during post operation task.\n",
                      update = "WARNING: Failed to register product with Freshline.\n",
                      done = "Operation completed successfully.\n";
    // The order of the rows matters. 0x80020015 is printed in the second row, so the final report
    // carrying it again in the fourth prints only the completion line; 0x80020004 is new in the
    // fifth and follows that line.
    struct Case {
        std::wstring text;
        std::string printed;
    } cases[] = {
        {warn(13, 6, 0x80020001), registry},
        {warn(16, 6, 0x80020015), update},
        {warn(9, 6, 0x40020005), ""},     // no warning: nothing
        {warn(11, 1, 0x80020015), done},  // printed before
        {warn(11, 1, 0x80020004), done + "WARNING: Failed to reboot the computer.\n"},
    };
    plat::OsHandle readEnd, writeEnd;
    ASSERT_EQ(plat::CreatePipe(readEnd, writeEnd), 0u);
    // One listener serves all rows because the list of printed warnings belongs to the object; a
    // new one per row would print the repeated warning again.
    CSilentInstallationListener listener(writeEnd.get());
    for (const auto& c : cases) {
        EXPECT_EQ(listener.OnMessage(messageSize(c.text), c.text.c_str(), 0), 0);
        EXPECT_EQ(drain(readEnd), c.printed) << plat::toUtf8(c.text);
    }
    // A warning in the final report does not turn a successful operation into a failed one.
    EXPECT_EQ(listener.GetStatus(), 1);
}

// Stages 4, 6 and 7 share one text, and numbers outside 0 to 7, such as 8 and -1, get the fallback
// instead of an error.
TEST(SilentListener, PrintStatusTexts) {
    struct Case {
        int stage;
        const char* text;
    } cases[] = {
        {0, "Started"},
        {1, "Successfully Completed"},
        {2, "Completed with fatal error"},
        {3, "Completed with progress error"},
        {4, "In Progress"},
        {5, "Rolling back"},
        {6, "In Progress"},
        {7, "In Progress"},
        {8, "No status is available"},
        {-1, "No status is available"},
    };
    plat::OsHandle readEnd, writeEnd;
    ASSERT_EQ(plat::CreatePipe(readEnd, writeEnd), 0u);
    for (const auto& c : cases) {
        CSilentInstallationListener::PrintStatus(c.stage, writeEnd.get());
        EXPECT_EQ(drain(readEnd), std::string("STATUS: ") + c.text + "\n") << c.stage;
    }
}

// The two listeners differ after a failure: the pipe listener's status returns to 0, the console
// listener's stays 1 once a success was seen.
TEST(Listeners, StatusFollowsWholeOperationEvents) {
    plat::OsHandle readEnd, writeEnd;
    ASSERT_EQ(plat::CreatePipe(readEnd, writeEnd), 0u);
    CPipeListener pipe;  // not initialised: writes nothing, still follows the result
    CSilentInstallationListener console(writeEnd.get());
    // Statuses carry over from step to step. Event 5 stage 2 is a component's failure and changes
    // neither; 11/2 clears only the pipe status, the next 11/1 sets it again, and 11/3 clears it
    // once more.
    struct Step {
        int event, stage, pipeStatus, consoleStatus;
    } steps[] = {
        {11, 1, 1, 1}, {5, 2, 1, 1}, {11, 2, 0, 1}, {11, 1, 1, 1}, {11, 3, 0, 1}, {11, 4, 0, 1},
    };
    for (const auto& s : steps) {
        std::wstring text = ev(s.event, s.stage).toXML();
        EXPECT_EQ(pipe.OnMessage(messageSize(text), text.c_str(), 0), 0);
        console.OnMessage(messageSize(text), text.c_str(), 0);
        EXPECT_EQ(pipe.GetStatus(), s.pipeStatus) << s.event << "/" << s.stage;
        EXPECT_EQ(console.GetStatus(), s.consoleStatus) << s.event << "/" << s.stage;
    }
    // The console lines pile up in the pipe during the loop; they are discarded here, as only the
    // statuses matter.
    drain(readEnd);
}

TEST(Listeners, PipeListenerWritesExactlyTheTextUnits) {
    // The test child writes its events through the pipe listener on its standard output.
    plat::Process child;
    plat::SpawnOptions options;
    // Without the capture there would be no output to compare at the end.
    options.captureStdout = true;
    ASSERT_EQ(child.start(std::vector<std::wstring>{testChild(), L"--event", L"5,1,3,K\u00e9rn",
                                                    L"--event", L"11,1,3", L"--exit", L"0"},
                          options),
              0u);
    ASSERT_EQ(child.wait(realMs(60000)), 0u);
    // Checked before the output, so a child that failed is reported as such and not as a text
    // mismatch.
    ASSERT_EQ(child.exitCode(), 0u);
    // These fields must match what the child fills in for its arguments, since any difference
    // changes the XML and so the bytes.
    auto childEvent = [](int event, int stage, const wchar_t* component) {
        DetailedProgressEvent e;
        e.node = L"CHILD";
        e.currentOperation = 1;
        e.event = event;
        e.stage = stage;
        e.totalComponents = 3;
        e.component = component;
        return e.toXML();
    };
    const std::wstring expected = childEvent(5, 1, L"K\u00e9rn") + childEvent(11, 1, L"");
    EXPECT_EQ(child.output(), plat::toUtf16le(expected));
}
