/*
 * Checks the splitting, comparison, search, upper-casing and repetition helpers against literal
 * results, with a backslash as the separator.
 */
#include "foundation/strings.h"

#include <gtest/gtest.h>

TEST(Strings, SplitStringKeepsInnerEmptyParts) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> parts;
    } cases[] = {
        {L"a\\b\\c", {L"a", L"b", L"c"}},
        {L"a\\\\b", {L"a", L"", L"b"}},
        {L"\\a", {L"", L"a"}},
        {L"a\\", {L"a"}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> out;
        splitString(c.text, L"\\", out);
        EXPECT_EQ(out, c.parts) << c.text;
    }
}

TEST(Strings, CompareAndIndexFoldAsciiOnly) {
    EXPECT_FALSE(compareStrings(L"Disk", L"DISK", false));
    EXPECT_TRUE(compareStrings(L"Disk", L"DISK", true));
    // U+00E9 and U+00C9 are one letter in two cases, yet they stay unequal because folding stops
    // at ASCII; the toUpper check below shows the same limit.
    EXPECT_FALSE(compareStrings(L"\u00e9", L"\u00c9", true));
    EXPECT_EQ(indexOfString({}, L"x", true), -1);
    EXPECT_EQ(indexOfString({L"a", L"B"}, L"b", true), 1);
    EXPECT_EQ(toUpper(L"ab\u00e9"), L"AB\u00e9");
    EXPECT_EQ(repeatChar(0, L'x'), L"");
    EXPECT_EQ(repeatChar(3, L'\t'), L"\t\t\t");
}
