#include "hosts/setup/setup_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/command_line.h"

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
