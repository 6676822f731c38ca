#include "foundation/command_line.h"

#include <gtest/gtest.h>

#include "platform/text_testing.h"

namespace {

CommandLineParams parsed(const std::wstring& line) {
    CommandLineParams table;
    table.defineParameters();
    std::wstring unknown;
    EXPECT_EQ(table.parseArgument(line, unknown), 0) << line;
    return table;
}

// The text of a row, or "<unset>".
std::wstring text(const CommandLineParams& table, const wchar_t* name) {
    std::wstring value;
    return table.getStringValue(name, value) == 0 ? value : L"<unset>";
}

std::int32_t number(const CommandLineParams& table, const wchar_t* name) {
    std::int32_t value = -1;
    EXPECT_EQ(table.getIntValue(name, value), 0) << name;
    return value;
}

}  // namespace

TEST(CommandLine, EveryRowIsSetByItsNameInEitherCase) {
    CommandLineParams rows;
    rows.defineParameters();
    for (const auto& row : rows.params()) {
        for (bool lower : {false, true}) {
            std::wstring name = row.name;
            if (lower)
                for (auto& c : name) c = (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c;
            const std::wstring line =
                L"x=1 " + name + (row.isInteger() ? L"=42" : L"=MixedCase") + L" y";
            CommandLineParams table = parsed(line);
            if (row.isInteger())
                EXPECT_EQ(number(table, row.name.c_str()), 42) << line;
            else
                EXPECT_EQ(text(table, row.name.c_str()), L"MixedCase y") << line;
        }
    }
}

TEST(CommandLine, ValuesRunOverWordsUntilTheNextParameter) {
    struct Case {
        const wchar_t* line;
        const wchar_t* installDir;
        const wchar_t* node;
        int solution;
        int installMode;
    } cases[] = {
        {L"INSTALL_MODE=5 SOLUTION=2", L"<unset>", L"<unset>", 2, 5},
        {L"install_mode=5 installdir=C:\\Mixed\\Case", L"C:\\Mixed\\Case", L"<unset>", 0, 5},
        {L"INSTALLDIR=C:\\Program Files\\Data NODE=a", L"C:\\Program Files\\Data", L"a", 0, 0},
        {L"NODE=a INSTALLDIR=C:\\Program Files\\Data", L"C:\\Program Files\\Data", L"a", 0, 0},
        // A parameter word inside a folder is not a parameter: only NAME= at a word's start is.
        {L"INSTALLDIR=C:\\Program Files\\Nodes NODE=a", L"C:\\Program Files\\Nodes", L"a", 0, 0},
        {L"INSTALLDIR=C:\\Apps\\Solutions Extra SOLUTION=3", L"C:\\Apps\\Solutions Extra",
         L"<unset>", 3, 0},
        {L"INSTALLDIR=C:\\SOLUTION\\x SOLUTION=2", L"C:\\SOLUTION\\x", L"<unset>", 2, 0},
        {L"INSTALLDIR=C:\\a MYINSTALL_MODE=4", L"C:\\a MYINSTALL_MODE=4", L"<unset>", 0, 0},
        // Two blanks in a row end a value.
        {L"INSTALLDIR=C:\\a  b NODE=n", L"C:\\a", L"n", 0, 0},
        {L"INSTALLDIR=\"C:\\Program Files\\Data\" NODE=a", L"C:\\Program Files\\Data", L"a", 0, 0},
        {L"\"INSTALLDIR=C:\\Program Files\\Data\" NODE=a", L"C:\\Program Files\\Data", L"a", 0, 0},
        // Inside quotes NODE= is part of the folder.
        {L"INSTALLDIR=\"C:\\x NODE=b\" SOLUTION=2", L"C:\\x NODE=b", L"<unset>", 2, 0},
        {L"INSTALLDIR=\"C:\\Program Files\\Data NODE=a", L"", L"a", 0, 0},
        {L"NODE=first NODE=second", L"<unset>", L"first", 0, 0},
        {L"NODE=", L"<unset>", L"", 0, 0},
    };
    for (const auto& c : cases) {
        CommandLineParams table = parsed(c.line);
        EXPECT_EQ(text(table, L"INSTALLDIR"), c.installDir) << c.line;
        EXPECT_EQ(text(table, L"NODE"), c.node) << c.line;
        EXPECT_EQ(number(table, L"SOLUTION"), c.solution) << c.line;
        std::int32_t mode = -1;
        table.getIntValue(L"INSTALL_MODE", mode);
        EXPECT_EQ(mode, c.installMode) << c.line;
    }
}

TEST(CommandLine, IntegersAreSixteenBitNumbers) {
    struct Case {
        const wchar_t* value;
        int stored;
    } cases[] =
        {
            {L"7", 7},
            {L"12abc", 12},
            {L"abc", 0},
            {L"\" +9\"", 9},
            {L"32767", 32767},
            {L"32768", -32768},
            {L"65537", 1},
            {L"-3", -3},
            {L"99999999999", -1},  // clamped to the 32-bit maximum, whose low half is -1
        };
    for (const auto& c : cases) {
        CommandLineParams table = parsed(std::wstring(L"REBOOT=") + c.value);
        const auto& row = table.params()[9];
        ASSERT_EQ(row.name, L"REBOOT");
        EXPECT_EQ(std::get<std::int16_t>(row.value), c.stored) << c.value;
        std::int32_t got = 1234;
        EXPECT_EQ(table.getIntValue(L"REBOOT", got), c.stored < 0 ? kCmdGetFailed : 0) << c.value;
        EXPECT_EQ(got, c.stored < 0 ? 1234 : c.stored) << c.value;
    }
}

TEST(CommandLine, ALineWithoutParameterNamesIsUnknown) {
    for (const wchar_t* line : {L"hello World", L"", L"SOLUTION 2", L"MYNODE=a", L"NODE = a"}) {
        CommandLineParams table;
        table.defineParameters();
        std::wstring unknown = L"stale";
        EXPECT_EQ(table.parseArgument(line, unknown), kCmdUnknownParameter) << line;
        EXPECT_EQ(unknown, line);
        EXPECT_EQ(text(table, L"NODE"), L"<unset>");
    }

    CommandLineParams table;
    table.defineParameters();
    std::wstring unknownList;
    EXPECT_EQ(table.parseArguments({L"a", L"NODE=x", L"b c"}, unknownList), kCmdUnknownParameter);
    EXPECT_EQ(unknownList, L"a ,b c");
    EXPECT_EQ(text(table, L"NODE"), L"x");
    unknownList.clear();
    EXPECT_EQ(table.parseArguments({L"SOLUTION=1"}, unknownList), 0);
    EXPECT_EQ(unknownList, L"");
}

TEST(CommandLine, RequiredRowsAndGetters) {
    CommandLineParams table;
    table.defineParameters();
    std::wstring missing;
    EXPECT_EQ(table.checkRequired(missing), kCmdInadequateParameters);
    EXPECT_EQ(missing, L"INSTALL_MODE");

    // Defaults as defined; names are exact for the getters.
    EXPECT_EQ(number(table, L"LAUNCH_MODE"), 1);
    EXPECT_EQ(number(table, L"VALIDATION"), 1);
    std::int32_t value = 0;
    std::wstring textValue;
    EXPECT_EQ(table.getIntValue(L"launch_mode", value), kCmdGetFailed);
    EXPECT_EQ(table.getIntValue(L"NOSUCH", value), kCmdGetFailed);
    EXPECT_EQ(table.getStringValue(L"RELEASE", textValue), kCmdGetFailed);
    EXPECT_EQ(table.getStringValue(L"SOLUTION", textValue), kCmdGetFailed);

    std::wstring unknown;
    ASSERT_EQ(table.parseArgument(L"INSTALL_MODE=1", unknown), 0);
    missing.clear();
    EXPECT_EQ(table.checkRequired(missing), 0);
    EXPECT_EQ(missing, L"");

    // A required text row counts as missing while unset or empty.
    CommandLineParams custom;
    custom.addTextParameter(L"target", true);
    EXPECT_EQ(custom.checkRequired(missing), kCmdInadequateParameters);
    EXPECT_EQ(missing, L"TARGET");
    ASSERT_EQ(custom.parseArgument(L"TARGET=\"\"", unknown), 0);
    EXPECT_EQ(custom.checkRequired(missing), kCmdInadequateParameters);
    ASSERT_EQ(custom.parseArgument(L"TARGET=t", unknown), 0);
    EXPECT_EQ(custom.checkRequired(missing), 0);
}

TEST(CommandLine, WordHelpers) {
    EXPECT_EQ(CommandLineParams::nextWord(L"ab cd", 0), L"ab");
    EXPECT_EQ(CommandLineParams::nextWord(L"ab cd", 3), L"cd");
    EXPECT_EQ(CommandLineParams::nextWord(L"ab  cd", 3), L"");
    EXPECT_EQ(CommandLineParams::nextWord(L"ab", 5), L"");
    CommandLineParams table;
    table.defineParameters();
    EXPECT_TRUE(table.isKnownParameter(L"node=x"));
    EXPECT_TRUE(table.isKnownParameter(L"\"NODE=x"));
    EXPECT_FALSE(table.isKnownParameter(L"Nodes"));
    EXPECT_FALSE(table.isKnownParameter(L"XNODE=1"));
}

// Every class of character in a value and in a name, as the runner gets them (one argument each)
// and as the wizard's entry gets them (the whole line as one text): what the one rule names, and a
// byte that is not UTF-8, refuses the whole command line and names the value that holds it, never
// the line's first; anything else is kept as it was typed.
TEST(CommandLine, ControlCharactersAndLineEndsAreRefusedNamingTheirValue) {
    for (const texttest::CharacterClass& c : texttest::characterClasses()) {
        SCOPED_TRACE(c.label);
        const std::wstring folder = L"C:\\Mi" + c.text() + L"rel";
        std::wstring named;

        CommandLineParams runner;
        runner.defineParameters();
        const int byArguments = runner.parseArguments(
            {L"INSTALL_MODE=1", L"SOLUTION=1", L"INSTALLDIR=" + folder, L"NODE=NODE1"}, named);
        CommandLineParams entry;
        entry.defineParameters();
        std::wstring entryNamed;
        const int byLine = entry.parseArgument(
            L"INSTALL_MODE=1 SOLUTION=1 INSTALLDIR=" + folder + L" NODE=NODE1", entryNamed);
        if (c.refused()) {
            EXPECT_EQ(byArguments, kCmdControlCharacter);
            EXPECT_EQ(named, L"INSTALLDIR");
            EXPECT_EQ(byLine, kCmdControlCharacter);
            EXPECT_EQ(entryNamed, L"INSTALLDIR");
            // Nothing was set from a refused line.
            EXPECT_EQ(text(runner, L"INSTALLDIR"), L"<unset>");
            EXPECT_EQ(text(entry, L"INSTALLDIR"), L"<unset>");
        } else {
            EXPECT_EQ(byArguments, 0);
            EXPECT_EQ(byLine, 0);
            EXPECT_EQ(text(runner, L"INSTALLDIR"), folder);
            EXPECT_EQ(text(entry, L"INSTALLDIR"), folder);
        }

        // In a name, an unknown one included: named by what stands before its "=", the refused
        // character shown as "?", so the line that names it is one line.
        CommandLineParams keys;
        keys.defineParameters();
        named.clear();
        const int byKey =
            keys.parseArguments({L"INSTALL_MODE=1", L"BO" + c.text() + L"GUS=x"}, named);
        if (c.refused()) {
            EXPECT_EQ(byKey, kCmdControlCharacter);
            EXPECT_EQ(named.substr(0, 2), L"BO");
            EXPECT_EQ(named.substr(named.size() - 3), L"GUS");
            for (wchar_t ch : named) EXPECT_FALSE(CommandLineParams::refusedCharacter(ch));
        } else {
            EXPECT_EQ(byKey, kCmdUnknownParameter);
        }
    }
}

// The value a refused character belongs to in a whole line: the last NAME= that starts a word
// outside quotes at or before it.
TEST(CommandLine, ARefusedCharacterIsNamedByTheValueThatHoldsIt) {
    const struct {
        const wchar_t* line;
        const wchar_t* named;
    } cases[] = {
        {L"INSTALL_MODE=1 SOLUTION=1 INSTALLDIR=C:\\a\tb", L"INSTALLDIR"},
        {L"INSTALL_MODE=1 INSTALLDIR=C:\\My Fo\tlder NODE=N1", L"INSTALLDIR"},
        {L"INSTALL_MODE=1 \"INSTALLDIR=C:\\My Fo\tlder\" NODE=N1", L"INSTALLDIR"},
        {L"INSTALL_MODE=1 OPTIONS=\"A B=C\tD\" NODE=N1", L"OPTIONS"},
        {L"INSTALL_MODE=1 BOGUS=x\x2028Mirel: status 0x00000000", L"BOGUS"},
        {L"INSTALL_MODE=1 NODE=N1 \x85", L"NODE"},
        {L"\tINSTALL_MODE=1", L"?INSTALL_MODE"},
    };
    for (const auto& c : cases) {
        CommandLineParams table;
        table.defineParameters();
        std::wstring named;
        EXPECT_EQ(table.parseArgument(c.line, named), kCmdControlCharacter);
        EXPECT_EQ(named, c.named) << plat::toUtf8(c.line);
    }
}
