/*
 * Tests password scrambling through round trips, refused input, the role of the salt, wide text
 * and changed settings. Generated salts depend on the clock, so tests that compare scrambled forms
 * pass a fixed salt instead. Refused calls are checked for their error code, and several also for
 * leaving the text as it was. The settings are shared by the process, so the test that changes
 * them puts the original back for the others.
 */
#include "ncim/ncim_scramble.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

bool inAlphabet(char c) { return scrambleSettings().saltAlphabet.find(c) != std::string::npos; }

}  // namespace

TEST(Scramble, RoundTripsEverySizeUpToTheLimit) {
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(2), kScrambleMaxPlainBytes}) {
        SCOPED_TRACE(n);
        std::string plain;
        // 37 and 255 share no factor, so the bytes run through 1 to 255 before repeating: 1, 38,
        // 75 and so on. Zero does not occur.
        for (std::size_t i = 0; i < n; ++i) plain += char(1 + (i * 37) % 255);  // every byte value
        std::string text = plain;
        std::uint32_t error = 0;
        ASSERT_EQ(ScramblePassword(text, error), 0);
        ASSERT_EQ(text.size(), 2 + 2 * n);
        EXPECT_TRUE(inAlphabet(text[0]) && inAlphabet(text[1]));
        // The small sizes are left out because an empty text is found at position 0 of any string,
        // which would fail the check.
        if (n > 4) {
            EXPECT_EQ(text.find(plain.substr(0, 4)), std::string::npos);
        }
        for (std::size_t i = 2; i < text.size(); ++i)
            ASSERT_NE(scrambleSettings().nibbleChars.find(text[i]), std::string::npos);
        ASSERT_EQ(UnscramblePassword(text, error), 0);
        EXPECT_EQ(text, plain);
    }
}

TEST(Scramble, RefusesTooLongAndMalformedTexts) {
    std::string tooLong(kScrambleMaxPlainBytes + 1, 'x');
    std::uint32_t error = 0;
    EXPECT_EQ(ScramblePassword(tooLong, error), -1);
    EXPECT_EQ(error, plat::kErrInsufficientBuffer);
    EXPECT_EQ(tooLong, std::string(kScrambleMaxPlainBytes + 1, 'x'));

    // Length is checked before form. The third text has 4098 characters, two above the limit, and
    // so gets the parameter error although its characters are valid.
    struct Case {
        std::string text;
        std::uint32_t error;
    } cases[] = {
        {"", plat::kErrInvalidParameter},
        {"a", plat::kErrInvalidParameter},
        {"ab" + std::string(2 * kScrambleMaxPlainBytes + 2, 'G'), plat::kErrInvalidParameter},
        {"abG", plat::kErrInvalidData},   // odd length
        {"abGa", plat::kErrInvalidData},  // not a nibble character
        {"!bGG", plat::kErrInvalidData},  // salt outside the alphabet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8));
        std::string text = c.text;
        // Resetting the code keeps the previous case's error from passing as this one's.
        error = 0;
        EXPECT_EQ(UnscramblePassword(text, error), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(text, c.text);
    }

    // A salt with nothing behind it is the scrambled form of an empty password, so it is accepted.
    std::string justSalt = "Xy";
    EXPECT_EQ(UnscramblePassword(justSalt, error), 0);
    EXPECT_EQ(justSalt, "");
}

TEST(Scramble, SaltDecidesTheFormAndTravelsWithIt) {
    std::string a = "P@ssw0rd", b = a;
    std::uint32_t error = 0;
    ASSERT_EQ(ScramblePasswordWithSalt(a, "ab", error), 0);
    ASSERT_EQ(ScramblePasswordWithSalt(b, "ac", error), 0);
    EXPECT_NE(a.substr(2), b.substr(2));
    std::string again = "P@ssw0rd";
    ASSERT_EQ(ScramblePasswordWithSalt(again, "ab", error), 0);
    EXPECT_EQ(again, a);
    ASSERT_EQ(UnscramblePassword(a, error), 0);
    ASSERT_EQ(UnscramblePassword(b, error), 0);
    EXPECT_EQ(a, "P@ssw0rd");
    EXPECT_EQ(b, "P@ssw0rd");
    std::string bad = "x";
    EXPECT_EQ(ScramblePasswordWithSalt(bad, "a!", error), -1);
    EXPECT_EQ(error, plat::kErrInvalidParameter);

    char salt[3] = {};
    ASSERT_EQ(NCIMMakeSalt(salt), 0);
    EXPECT_TRUE(inAlphabet(salt[0]) && inAlphabet(salt[1]) && salt[2] == '\0');
    EXPECT_EQ(NCIMMakeSalt(nullptr), -1);
}

TEST(Scramble, WideTextScramblesItsUtf8Bytes) {
    std::wstring s = NCIMScramblePassword(L"Gr\u00fc\u00dfe");  // 7 UTF-8 bytes
    ASSERT_EQ(s.size(), 2u + 14u);
    // The scrambled form is plain ASCII, so narrowing each wide character loses nothing.
    std::string narrow(s.begin(), s.end());
    std::uint32_t error = 0;
    ASSERT_EQ(UnscramblePassword(narrow, error), 0);
    // The literal is split because the e would otherwise be read as another hex digit of \x9f.
    EXPECT_EQ(narrow,
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    EXPECT_EQ(NCIMScramblePassword(std::wstring(3000, L'a')), L"");
}

TEST(Scramble, SettingsAreCheckedAndKeptInOnePlace) {
    const ScrambleSettings original = scrambleSettings();
    ScrambleSettings bad = original;
    bad.nibbleChars = "GGJKLMNPQRSTVWXZ";  // a repeated character
    EXPECT_FALSE(setScrambleSettings(bad));
    bad = original;
    // 64 is the first mask refused, as it could produce an index beyond the 64-character alphabet.
    bad.saltMask = 64;
    EXPECT_FALSE(setScrambleSettings(bad));

    ScrambleSettings other = original;
    other.nibbleChars = "abcdefghijklmnop";
    ASSERT_TRUE(setScrambleSettings(other));
    std::string text = "pw";
    std::uint32_t error = 0;
    ASSERT_EQ(ScramblePasswordWithSalt(text, "ab", error), 0);
    // The search starts at 2 to skip the salt, which comes from the other alphabet.
    EXPECT_EQ(text.find_first_not_of("abcdefghijklmnop", 2), std::string::npos);
    ASSERT_TRUE(setScrambleSettings(original));
    EXPECT_EQ(UnscramblePassword(text, error), -1);  // the other nibble set no longer reads
}
