/*
 * Checks the text, number, path, folder, property and time helpers, largely through tables of
 * inputs with their expected results. The text and name tests need no set-up. The folder tests run
 * on a simulated domain: they call the helpers with Windows paths and then look at the host
 * folders behind the simulated drives, so a result code and its effect on disk are checked
 * separately.
 */
#include "ncim/ncim_utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace fs = std::filesystem;

TEST(NCIMText, EdgeCases) {
    // The test for an empty text comes before the comparison, so even an empty ending is not found
    // in it, though it is found in "abc" below.
    EXPECT_FALSE(NCIMEndsWith(L"", L""));
    EXPECT_FALSE(NCIMStartsWith(L"", L""));
    EXPECT_TRUE(NCIMStartsWith(L"abc", L""));
    EXPECT_TRUE(NCIMEndsWith(L"abc", L""));
    EXPECT_FALSE(NCIMStartsWith(L"ab", L"abc"));
    EXPECT_FALSE(NCIMEndsWith(L"File.URL", L".url"));  // case counts
    EXPECT_FALSE(NCIMStartsWithChar(L"", L'a'));
    EXPECT_TRUE(NCIMEndsWithChar(L"a\\", L'\\'));

    std::wstring crlf = L"> ";
    // 19 is the length of the input, its CR characters included, and not of what was appended; the
    // "> " already in the target is not counted either.
    EXPECT_EQ(NCIMToCRLF(L"one\r\ntwo\nthree\rfour", crlf), 19u);
    EXPECT_EQ(crlf, L"> one\r\ntwo\r\nthreefour");

    std::wstring t = L"name \t\r\n";
    NCIMTrimRight(t);
    EXPECT_EQ(t, L"name");
    t = L"setup.exe.url";
    NCIMRemoveSuffix(t, L".url");
    // The second call finds no such ending and changes nothing; each call removes at most one.
    NCIMRemoveSuffix(t, L".url");
    EXPECT_EQ(t, L"setup.exe");

    EXPECT_EQ(NCIMGetFileExtension(L"C:\\a\\pkg.tar.gz"), L".tar.gz");
    EXPECT_EQ(NCIMGetFileExtension(L"README"), L"");
    EXPECT_EQ(NCIMGetShortDomainName(L"corp.example.test"), L"CORP");
    EXPECT_EQ(NCIMGetShortDomainName(L"Work"), L"WORK");
    EXPECT_EQ(NCIMIntToHexString(0x8040021E), L"8040021e");
    EXPECT_EQ(NCIMIntToHexString(0x401300), L"00401300");
    EXPECT_EQ(NCIMIntToString(-42), L"-42");
    EXPECT_EQ(NCIMToUpper(L"ab\u00e9z"), L"AB\u00e9Z");
    EXPECT_EQ(NCIMFromUTF8(static_cast<const char*>(nullptr)), L"");
    const char* list[] = {"eins", "zw\xc3\xb6lf", nullptr};
    EXPECT_EQ(NCIMFromUTF8List(list), (std::vector<std::wstring>{L"eins", L"zw\u00f6lf"}));
    EXPECT_EQ(NCIMFromUTF8(NCIMToUTF8(L"zw\u00f6lf")), L"zw\u00f6lf");
}

// The one figure rule: digits alone (blanks around them), within the reader's range.
TEST(NCIMText, FiguresAreDigitsWithinTheirRange) {
    struct Case {
        const wchar_t* text;
        std::uint64_t max;
        bool read;
        std::uint64_t value = 0;
    } cases[] = {
        {L" 2992\t", UINT64_MAX, true, 2992},
        {L"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {L"18446744073709551616", UINT64_MAX, false},
        {L"2147483647", INT32_MAX, true, INT32_MAX},
        {L"2147483648", INT32_MAX, false},
        {L"9223372036854775808", INT64_MAX, false},
        {L"", UINT64_MAX, false},
        {L" ", UINT64_MAX, false},
        {L"12abc", UINT64_MAX, false},
        {L"fast", UINT64_MAX, false},
        {L"-1", UINT64_MAX, false},
        {L"+1", UINT64_MAX, false},
        {L"1 2", UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.text));
        std::uint64_t v = 7;
        EXPECT_EQ(NCIMReadFigure(c.text, v, c.max), c.read);
        EXPECT_EQ(v, c.read ? c.value : 7u);  // no reading leaves the figure as it was
    }
}

TEST(NCIMNames, PathAndComputerNameChecks) {
    // The rows where the columns differ show the gap between the checks: NCIMIsValidPath accepts a
    // path with no drive or share, while IsWellFormedPath wants a drive, or a server followed by a
    // share.
    struct Case {
        const wchar_t* path;
        bool valid;       // NCIMIsValidPath
        bool wellFormed;  // IsWellFormedPath
    } cases[] = {
        {L"C:\\Program Files\\Mirel\\setup.exe", true, true},
        {L"c:", true, true},
        {L"/usr/share", true, false},
        {L"\\\\NODE1\\C$\\Temp", true, true},
        {L"\\\\NODE1", true, false},
        {L"\\\\NODE1\\C:\\x", false, false},
        {L"\\\\\\NODE1\\C$", false, false},
        {L"1:\\x", false, false},
        {L"C:\\a*b\\c", false, false},
        {L"C:\\a\\\\b", false, false},
        {L"C:\\dir\\na|me", false, false},
        {L"Cx\\dir", true, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.path));
        EXPECT_EQ(NCIMIsValidPath(c.path), c.valid);
        EXPECT_EQ(IsWellFormedPath(c.path), c.wellFormed);
    }
    // 3 + 254 = 257 characters, one over the limit, as the drive prefix counts too.
    std::wstring tooLong = L"C:\\" + std::wstring(254, L'a');
    EXPECT_FALSE(NCIMIsValidPath(tooLong));
    EXPECT_FALSE(NCIMIsValidFileName(std::wstring(257, L'a')));
    EXPECT_TRUE(NCIMIsValidFileName(std::wstring(256, L'a')));

    EXPECT_TRUE(IsSameComputerName(L"node1.corp.test", L"NODE1.Corp.Test"));
    EXPECT_TRUE(IsSameComputerName(L"NODE1", L"NODE1.corp.test"));
    EXPECT_FALSE(IsSameComputerName(L"node1", L"NODE1.corp.test"));  // short names compare exactly
    EXPECT_FALSE(IsSameComputerName(L"node1.a.test", L"node1.b.test"));
}

// Gives each test its own simulated domain, with MASTER as the local node and N1 as a second one.
// Paths with C: act on MASTER, while \\N1\C$ reaches the drive of N1; driveDir gives the host
// folder behind either.
class NCIMFolders : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1");
        drive_ = sim_.node(L"MASTER").driveDir(L'C');
    }
    plat::SimDomainBuilder sim_;
    fs::path drive_;
};

TEST_F(NCIMFolders, CreatesEveryMissingLevel) {
    fs::create_directories(drive_ / "Have" / "Both");
    struct Case {
        // "C:" and a bare share name no folder to create and give 0. "C" and "\\N1" lack a
        // complete root and are refused before any folder is created.
        const wchar_t* path;
        std::uint32_t rc;
        const char* made;  // host path below MASTER's C: that must exist afterwards
    } cases[] = {
        {L"C:\\Have\\Both", 0, "Have/Both"},
        {L"C:\\Have\\New\\Deeper\\", 0, "Have/New/Deeper"},
        {L"Relative\\Path", plat::kErrInvalidParameter, nullptr},
        {L"C:", 0, nullptr},
        {L"C", plat::kErrInvalidParameter, nullptr},
        {L"\\\\N1\\C$", 0, nullptr},
        {L"\\\\N1\\C$\\Remote\\Dir", 0, nullptr},
        {L"\\\\N1", plat::kErrInvalidParameter, nullptr},
        {L"\\\\\\C$", plat::kErrInvalidParameter, nullptr},
        {L"\\\\NOPE\\C$\\x", plat::kErrBadNetPath, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.path));
        EXPECT_EQ(NCIMCreateDirectoryPath(c.path), c.rc);
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(drive_ / c.made));
        }
    }
    // The remote folders are checked here, because the table's made column is looked up below
    // MASTER's drive.
    EXPECT_TRUE(fs::is_directory(sim_.node(L"N1").driveDir(L'C') / "Remote" / "Dir"));
    EXPECT_EQ(CreateDirectoryTree(L"D:\\x"), plat::kErrPathNotFound);  // no such drive
}

TEST_F(NCIMFolders, DeletesTreeButStopsAtReadOnlyFile) {
    ASSERT_EQ(NCIMCreateDirectoryPath(L"C:\\Tree\\Sub\\Deep"), 0u);
    ASSERT_EQ(plat::writeFile(L"C:\\Tree\\a.txt", "a"), 0u);
    ASSERT_EQ(plat::writeFile(L"C:\\Tree\\Sub\\Deep\\b.txt", "b"), 0u);
    EXPECT_EQ(NCIMDeleteDirectoryTree(L"C:\\Tree\\"), 0u);
    EXPECT_FALSE(fs::exists(drive_ / "Tree"));
    // The second delete already fails when it reads the folder's attributes.
    EXPECT_EQ(DeleteDirectoryTree(L"C:\\Tree"), plat::kErrFileNotFound);

    // A read-only file is not made writable: its delete fails and the folder stays. Deeper down
    // the failure shows as the folder above that cannot be removed.
    struct Case {
        const wchar_t* folder;
        const wchar_t* file;
        std::uint32_t rc;
    } cases[] = {
        {L"C:\\Kept", L"C:\\Kept\\locked.txt", plat::kErrAccessDenied},
        {L"C:\\Deep", L"C:\\Deep\\Sub\\locked.txt", plat::kErrDirNotEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.file));
        // Sub exists in both cases. In Kept the locked file lies in the folder itself, so its
        // error is returned directly. In Deep the recursive call returns access denied, but then
        // removing C:\Deep fails as not empty, and that code replaces the first.
        ASSERT_EQ(NCIMCreateDirectoryPath(std::wstring(c.folder) + L"\\Sub"), 0u);
        ASSERT_EQ(plat::writeFile(c.file, "x"), 0u);
        ASSERT_EQ(plat::setAttributes(c.file, plat::kAttrReadOnly), 0u);
        EXPECT_EQ(NCIMDeleteDirectoryTree(c.folder), c.rc);
        std::uint32_t attrs = 0;
        // Reading the attributes succeeds only while the file still exists.
        EXPECT_EQ(plat::getAttributes(c.file, attrs), 0u);
    }
}

TEST_F(NCIMFolders, ListsFilesOrFoldersByPattern) {
    ASSERT_EQ(NCIMCreateDirectoryPath(L"C:\\L\\sub1\\"), 0u);
    ASSERT_EQ(NCIMCreateDirectoryPath(L"C:\\L\\Sub2\\"), 0u);
    ASSERT_EQ(plat::writeFile(L"C:\\L\\a.log", ""), 0u);
    ASSERT_EQ(plat::writeFile(L"C:\\L\\B.LOG", ""), 0u);
    ASSERT_EQ(plat::writeFile(L"C:\\L\\c.txt", ""), 0u);

    // The listing appends to out, so it is cleared between the calls whose content is compared.
    std::vector<std::wstring> out;
    EXPECT_EQ(NCIMListDirectory(L"C:\\L", L"*.log", true, out), 0u);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"C:\\L\\a.log", L"C:\\L\\B.LOG"}));
    out.clear();
    EXPECT_EQ(NCIMListDirectory(L"C:\\L", L"*", false, out), 0u);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"C:\\L\\sub1", L"C:\\L\\Sub2"}));
    out.clear();
    EXPECT_EQ(NCIMListDirectory(L"C:\\L", L"*.*", true, out), 0u);
    // These are a.log, B.LOG and c.txt; the two folders match the pattern as well but are not
    // wanted.
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(NCIMListDirectory(L"C:\\L", L"*.exe", true, out), plat::kErrFileNotFound);
    EXPECT_EQ(NCIMListDirectory(L"C:\\Nope", L"*", true, out), plat::kErrPathNotFound);
    // Neither failed call touched the three entries already there.
    EXPECT_EQ(out.size(), 3u);
}

TEST(NCIMValues, FirstStringOfArrayOnly) {
    NCIMVariant array;
    array.vt = NCIMVariant::VT_ARRAY | NCIMVariant::VT_BSTR;
    // The type is right but there is no element 0, so the emptiness check has to answer before
    // front is called.
    EXPECT_EQ(GetFirstString(array), L"");
    array.texts = {L"192.168.1.5", L"fe80::1"};
    EXPECT_EQ(GetFirstString(array), L"192.168.1.5");
    NCIMVariant single;
    single.vt = NCIMVariant::VT_BSTR;
    single.text = L"x";
    EXPECT_EQ(GetFirstString(single), L"");
}

TEST(NCIMTime, FileTimeIsNowSince1601) {
    std::uint64_t ft = NCIMGetFileTimeNow();
    // 10000000 units of 100 nanoseconds make a second, and 11644473600 seconds lie between the
    // starts of 1601 and 1970. A file time of 116444736010000000 gives 11644473601 and so Unix
    // second 1.
    std::uint64_t unixSeconds = ft / 10000000ull - 11644473600ull;
    std::uint64_t now = std::uint64_t(std::time(nullptr));
    // The file time is read first, so with a clock that is not set back its second cannot lie
    // after now. The 5 seconds below allow for a slow run between the two readings.
    EXPECT_LE(unixSeconds, now);
    EXPECT_GE(unixSeconds + 5, now);
}
