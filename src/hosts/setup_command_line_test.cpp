#include "hosts/setup/setup_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "hosts/setup/setup_interrupt.h"

namespace {

// What the entry's parser reads from the text Setup builds: every argument's value whole.
TEST(SetupCommandLine, TheParserReadsEachArgumentWhole) {
    struct Case {
        std::vector<std::wstring> args;
        std::wstring text;
    };
    const Case cases[] = {
        {{}, L""},
        {{L"INSTALL_MODE=1", L"RELEASE=Installer"}, L"INSTALL_MODE=1 RELEASE=Installer"},
        {{L"INSTALLDIR=C:\\Program Files\\X", L"INSTALL_MODE=2"},
         L"INSTALLDIR=\"C:\\Program Files\\X\" INSTALL_MODE=2"},
        {{L"INSTALLDIR=\"C:\\a b\""}, L"INSTALLDIR=\"C:\\a b\""},
        {{L"/s", L"two words"}, L"/s \"two words\""},
    };
    for (const Case& c : cases) EXPECT_EQ(setupCommandLine(c.args), c.text);

    CommandLineParams params;
    params.defineParameters();
    std::wstring unknown;
    ASSERT_EQ(
        params.parseArgument(
            setupCommandLine({L"INSTALLDIR=C:\\Program  Files\\X", L"INSTALL_MODE=2"}), unknown),
        0);
    std::wstring dir;
    ASSERT_EQ(params.getStringValue(L"INSTALLDIR", dir), 0);
    EXPECT_EQ(dir, L"C:\\Program  Files\\X");
    std::int32_t mode = 0;
    ASSERT_EQ(params.getIntValue(L"INSTALL_MODE", mode), 0);
    EXPECT_EQ(mode, 2);
}

}  // namespace

// Ctrl+C in Setup says "goes on" only while a node half runs, "may go on" when that cannot be told.
TEST(SetupInterrupt, SaysGoesOnOnlyWhileANodeHalfRuns) {
    struct Case {
        int state;
        bool goesOn, mayGoOn;
    };
    const Case cases[] = {
        {0, false, false},  // the welcome page: nothing started
        {1, true, false},   // a node half runs
        {2, false, false},  // after the end: every half ended
        {3, false, true},   // a node that cannot be read
        {-1, false, true},  // an answer of no kind: said as unknown
    };
    for (const Case& c : cases) {
        const std::string text = setupInterruptText(true, c.state);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.rfind("Ctrl+C ended the wizard before its result.", 0), 0u);
        EXPECT_EQ(text.find(" goes on ") != std::string::npos, c.goesOn);
        EXPECT_EQ(text.find("may go on") != std::string::npos, c.mayGoOn);
    }
}
