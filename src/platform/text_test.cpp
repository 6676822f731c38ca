#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/format.h"
#include "platform/sim/conf.h"
#include "platform/text_fill.h"

using namespace plat;

TEST(Text, Utf16leRoundTripKeepsPairsAndLoneSurrogates) {
    std::wstring s = L"A\u00e9\u4e2d";
    s.push_back(wchar_t(0x1F600));
    s.push_back(wchar_t(0xD800));  // lone high surrogate
    s.push_back(L'z');
    std::string bytes = toUtf16le(s);
    EXPECT_EQ(bytes.size(), 2 * utf16Length(s));
    EXPECT_EQ(bytes.substr(0, 2), std::string("A\0", 2));
    EXPECT_EQ(fromUtf16le(bytes), s);
    // UTF-8 has no form for a lone surrogate: it is written, and read back, as U+FFFD.
    EXPECT_EQ(toUtf8(s), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBDz");
    std::wstring read = s;
    read[4] = kNotUtf8;
    EXPECT_EQ(fromUtf8(toUtf8(s)), read);
}

// Filled in place: the text before stays, the string ends where the fill stopped, and a pair that
// straddles the converters' 64-unit blocks survives both ways at every offset around the edge.
TEST(Text, FillingInPlaceKeepsTextAndPairsAcrossBlocks) {
    std::string bytes = "ab";
    appendFilled(bytes, 5, [](char* p, std::size_t n) {
        EXPECT_EQ(n, 5u);
        p[0] = 'c', p[1] = 'd';
        return std::size_t(2);
    });
    EXPECT_EQ(bytes, "abcd");
    std::wstring wide = L"x";
    appendFilled(wide, 3, [](wchar_t* p, std::size_t) {
        p[0] = L'y', p[1] = L'z', p[2] = L'!';
        return std::size_t(3);
    });
    EXPECT_EQ(wide, L"xyz!");
    for (std::size_t at : {62u, 63u, 64u, 127u}) {
        std::wstring s(200, L'q');
        s[at] = wchar_t(0x1F600);
        std::string utf16 = toUtf16le(s);
        EXPECT_EQ(utf16.size(), 2 * 201u);
        EXPECT_EQ(fromUtf16le(utf16), s) << at;
        std::string prefixed("\x01\x00", 2);
        appendUtf16le(prefixed, s);
        EXPECT_EQ(prefixed.substr(2), utf16);
    }
}

TEST(Text, FileDecodingTellsEncodingsApart) {
    EXPECT_EQ(decodeTextFile(toUtf16le(L"<_A_>")), L"<_A_>");
    EXPECT_EQ(decodeTextFile("\xEF\xBB\xBF<_A_>"), L"<_A_>");
    EXPECT_EQ(decodeTextFile("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(fromUtf8("a\xFF"), L"a\uFFFD");
    // Lead bytes F5..FF start no character, whatever follows them.
    EXPECT_EQ(fromUtf8("\xF8\x88\x80z"), L"\uFFFD\uFFFD\uFFFDz");
    EXPECT_EQ(fromUtf8("\xF4\x90\x80\x80"), std::wstring(4, L'\uFFFD'));
}

// Well-formed UTF-8 only: an encoded surrogate (ED A0 80 to ED BF BF, also a pair encoded as two
// of them) and an overlong form are no characters, each of their bytes U+FFFD; the characters
// around the surrogates' range are read.
TEST(Text, Utf8DecodingRefusesEncodedSurrogatesAndOverlongForms) {
    const struct {
        const char* bytes;
        std::wstring text;
    } cases[] = {
        {"a\xED\xA0\x80", L"a\uFFFD\uFFFD\uFFFD"},
        {"\xED\xAF\xBF", L"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xB0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xBF\xBFz", L"\uFFFD\uFFFD\uFFFDz"},
        {"\xED\xA0\xBD\xED\xB8\x80", std::wstring(6, L'\uFFFD')},
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},
        {"\xED\x9F\xBF", std::wstring(1, wchar_t(0xD7FF))},
        {"\xEE\x80\x80", std::wstring(1, wchar_t(0xE000))},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fromUtf8(c.bytes), c.text);
    }
}

TEST(Text, CaseFoldingIsAsciiOnly) {
    EXPECT_TRUE(iequals(std::wstring_view(L"Disk"), std::wstring_view(L"DISK")));
    EXPECT_FALSE(iequals(std::wstring_view(L"\u00e9"), std::wstring_view(L"\u00c9")));
    EXPECT_LT(icompare(L"abc", L"ABD"), 0);
    EXPECT_EQ(toUpperAscii(std::wstring_view(L"a\u00e9z")), L"A\u00e9Z");
    EXPECT_EQ(ifind(L"xxNodeS", L"nodes"), 2u);
}

// A text from outside shown in one line: breaks and terminal sequences fold, reordering marks
// and non-characters show as U+FFFD, and a text of any size is cut at the limit with a mark.
TEST(Text, ShownTextsFoldIntoOneBoundedLine) {
    struct Case {
        std::wstring text, folded;
    } cases[] = {
        {L"X\x1b[31mRED\x1b[0m\r\nMirel: status 0x00000000 done.",
         L"X [31mRED [0m Mirel: status 0x00000000 done."},
        {L"\r\n  a\u2028\u0085b \t\n", L"  a b"},
        {L"left\u202Eright\xD800", L"left\xFFFDright\xFFFD"},
        {L"\r\n", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldLine(c.text), c.folded);
        EXPECT_EQ(shownText(c.text), c.folded);
    }
    EXPECT_EQ(shownText(L"abcdef", 4), L"abcd...");
    EXPECT_EQ(shownText(L"abcd", 4), L"abcd");
    // Only blanks and breaks past the limit: nothing is cut off.
    EXPECT_EQ(shownText(L"abcd \r\n", 4), L"abcd");
    EXPECT_EQ(shownText(L"abc \r\nd", 4), L"abc...");
    const std::wstring big(10'000'000, L'Z');
    EXPECT_EQ(shownText(big), std::wstring(kShownTextLimit, L'Z') + L"...");
}

TEST(Format, PrintfRulesWithWideTexts) {
    EXPECT_EQ(wsprintf(L"%s-%d-%d ", std::wstring(L"Q-16"), 13, 0), L"Q-16-13-0 ");
    EXPECT_EQ(wsprintf(L"%.4d|%08x|%u|%c|%.2f", 7, 0xC0060003u, 5u, L'x', 1.5),
              L"0007|c0060003|5|x|1.50");
    EXPECT_EQ(wsprintf(L"%d", std::wstring(L"oops")), L"%d [format error]");
}

TEST(Conf, ParsesSectionsAndReportsBadLines) {
    auto c = Conf::parse("a = 1\n# c\n[Disk]\nName = C:\n[Disk]\nName = D:\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->top().value("A"), "1");
    ASSERT_EQ(c->sections("disk").size(), 2u);
    EXPECT_EQ(c->sections("disk")[1]->value("name"), "D:");
    auto again = Conf::parse(c->text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), c->text());
    // A value with line breaks cannot forge entries or sections when written and read back.
    Conf forged;
    forged.top().set("user", "x\n[admin]\nrole = root\r");
    auto back = Conf::parse(forged.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->all().size(), 1u);
    EXPECT_EQ(back->top().entries.size(), 1u);
    // A first key that begins with a byte-order mark keeps it when written and read back.
    auto marked = Conf::parse("\t\xEF\xBB\xBFkey = v\n");
    ASSERT_TRUE(marked);
    auto markedBack = Conf::parse(marked->text());
    ASSERT_TRUE(markedBack);
    EXPECT_EQ(markedBack->top().entries, marked->top().entries);
    std::string err;
    EXPECT_FALSE(Conf::parse("ok = 1\nnot a pair\n", &err));
    EXPECT_EQ(err, "line 2: expected 'key = value'");
}

TEST(Conf, SwitchesNumbersAndLists) {
    EXPECT_FALSE(confSwitchOn(""));
    EXPECT_FALSE(confSwitchOn("OFF"));
    EXPECT_TRUE(confSwitchOn("once"));
    EXPECT_EQ(parseConfNumber32("0x1F"), 31u);
    EXPECT_EQ(parseConfNumber32("4294967296"), std::nullopt);
    EXPECT_EQ(parseConfNumber("4294967296"), 4294967296ull);
    EXPECT_EQ(parseConfNumber("12 "), std::nullopt);
    EXPECT_EQ(parseConfNumber("0x"), std::nullopt);
    EXPECT_EQ(splitConfList(" DC1,\tNODE1 ;; CORP\\Domain Admins "),
              (std::vector<std::wstring>{L"DC1", L"NODE1", L"CORP\\Domain Admins"}));
}

TEST(Conf, CommentsStayWhenWrittenBack) {
    auto c =
        Conf::parse("# about the node\nname = N1\n; before online\nonline = 1\n# last\n[os]\n");
    ASSERT_TRUE(c);
    c->top().set("online", "0");
    c->top().erase("name");
    c->top().set("address", "127.0.1.5");
    EXPECT_EQ(
        c->text(),
        "# about the node\n; before online\nonline = 0\n# last\naddress = 127.0.1.5\n\n[os]\n");
}
