/*
 * Exercises the helpers of utils.h one group at a time, most of them through tables of inputs and
 * expected answers. Tests declared with TEST need only strings, numbers or a child process, while
 * those declared with TEST_F run on a simulated domain that the fixture builds afresh for each
 * test. Several tests preset an output argument to a marker such as "untouched" or "kept", so that
 * a helper that writes where it should not, or replaces instead of appending, is caught. In the
 * delete test the simulated drive is also reached through its real host folder, which is where
 * symbolic links are made and left-over entries are looked for.
 */
#include "foundation/utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// googletest constructs a new object of this class for each TEST_F, so files, attributes and
// registry values set by one test are not seen by the next.
class UtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local().x64().drive(L'C', 40_GB, 10_GB);
        sim_.node(L"N1").offline();
        // Asked for only after the drive has been declared above. It is the host folder behind C:,
        // so drive_ / "Tree" and C:\Tree name the same folder.
        drive_ = sim_.node(L"MASTER").driveDir(L'C');
    }
    void write(const std::wstring& path, std::string_view text) {
        sim_.node(L"MASTER").file(path, text);
    }
    // Counts every attribute error as absent, which is stricter than pathExists. It asks the
    // platform layer directly, so the delete test does not rest on another helper under test.
    static bool exists(const std::wstring& path) {
        std::uint32_t attrs = 0;
        return plat::getAttributes(path, attrs) == 0;
    }

    plat::SimDomainBuilder sim_;
    fs::path drive_;
};

}  // namespace

// The return code tells an empty text (12) from a text whose items are all blank, such as " , ",
// which gives 0 and adds nothing. In the row "x","y" the outer quotes go first, leaving x","y; the
// first item is then x" and the remainder "y loses its leading quote to become y.
TEST(Utils, SplitListTrimsDropsEmptiesAndStripsQuotes) {
    struct Case {
        const wchar_t* text;
        int rc;
        std::vector<std::wstring> items;
    } cases[] = {
        {L"a,b", 0, {L"a", L"b"}},
        {L"\"a,b\"", 0, {L"a", L"b"}},
        {L"a,,b,", 0, {L"a", L"b"}},
        {L"  ab , cd", 0, {L"ab", L"cd"}},
        {L"\ta\r\n,\n b \t", 0, {L"a", L"b"}},
        {L"one", 0, {L"one"}},
        {L" , ", 0, {}},
        {L"a\"b,c", 0, {L"a\"b", L"c"}},      // inner quotes stay
        {L"\"x\",\"y\"", 0, {L"x\"", L"y"}},  // each remainder loses one quote at each end
        {L"", 12, {}},
    };
    for (const auto& c : cases) {
        // The list starts with one entry because splitList appends: "a,b" must end as kept, a, b,
        // and the empty text must leave kept alone.
        std::vector<std::wstring> items{L"kept"};
        EXPECT_EQ(splitList(c.text, items, L','), c.rc) << plat::toUtf8(c.text);
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(items, expected) << plat::toUtf8(c.text);
    }
    std::vector<int> numbers;
    // Only the comma separates here. The item x has no leading number and counts as 0, and 4z;
    // stops at the first character that is not a digit and gives 4.
    EXPECT_EQ(splitIntList(L"1, x, -3,4z;", numbers, L','), 0);
    EXPECT_EQ(numbers, (std::vector<int>{1, 0, -3, 4}));
}

// The rows show that isLocal 1 wins over is64BitNode 1, so a local path has no Wow6432Node, that
// null and empty sub-paths give the same key, and that kind 1 ignores the sub-path.
TEST(Utils, ProductRegistryPath) {
    struct Case {
        const wchar_t* sub;
        int isLocal, is64, kind;
        const wchar_t* path;
    } cases[] = {
        {nullptr, 1, 0, 0, L"SOFTWARE\\Calvory\\Mirel"},
        {L"", 1, 1, 0, L"SOFTWARE\\Calvory\\Mirel"},
        {L"", 0, 1, 0, L"SOFTWARE\\Wow6432Node\\Calvory\\Mirel"},
        {L"", 0, 0, 0, L"SOFTWARE\\Calvory\\Mirel"},
        {L"UPDATE", 0, 1, 0, L"SOFTWARE\\Wow6432Node\\Calvory\\Mirel\\UPDATE"},
        {L"ignored", 1, 0, 1, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {nullptr, 0, 1, 1, L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    };
    for (const auto& c : cases) {
        std::wstring path;
        EXPECT_EQ(getProductRegistryPath(c.sub, path, c.isLocal, c.is64, c.kind), 0u);
        EXPECT_EQ(path, c.path);
    }
    // 22 + 1 + 237 = 260 characters leave no room for the NUL.
    std::wstring path = L"untouched";
    // A path that is too long must be refused before the output is written; the next check relies
    // on path still holding its marker.
    EXPECT_EQ(getProductRegistryPath(std::wstring(237, L'k').c_str(), path, 1, 0, 0), 122u);
    EXPECT_EQ(path, L"untouched");
    // One character fewer is the longest that fits: 22 + 1 + 236 = 259 characters plus the NUL
    // fill the 260 exactly.
    EXPECT_EQ(getProductRegistryPath(std::wstring(236, L'k').c_str(), path, 1, 0, 0), 0u);
}

TEST(Utils, NameCharactersAreCheckedOverTheWholeName) {
    // The bad character sits at index 290 of 300, beyond a 260-character limit, so a check that
    // stopped early would accept this name. The same length without it must pass.
    std::wstring longBad(300, L'n');
    longBad[290] = L'/';
    // name is a std::wstring rather than a pointer so that one row can carry an embedded NUL; its
    // length 3 is given explicitly because construction from a plain literal would stop at the
    // NUL.
    struct Case {
        std::wstring name;
        bool valid;
    } cases[] = {
        {L"NODE-1_a.b%c", true},
        {L"", true},
        {std::wstring(300, L'n'), true},
        {longBad, false},
        {L"has blank", false},
        {L"a/b", false},
        {L"a\\b", false},
        {L"a\nb", false},
        {L"a\rb", false},
        {L"a\tb", false},
        {std::wstring(L"a\0b", 3), false},
        {L"caf\u00e9", false},
        {L".", false},
        {L"..", false},
        {L"x~", false},
        {L"a'b", false},
        {L"a?", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidNameChars(c.name), c.valid) << plat::toUtf8(c.name.substr(0, 20));
}

TEST(Utils, PathPartsFoldersAndUpperCase) {
    std::wstring folder = L"old", file = L"old";
    splitPath(L"C:\\dir\\f.txt", folder, file);
    EXPECT_EQ(folder, L"C:\\dir");
    EXPECT_EQ(file, L"f.txt");
    // Reset because the next path has no "." and must go whole to folder without the file name
    // being written.
    file = L"untouched";
    splitPath(L"C:\\dir\\sub", folder, file);
    EXPECT_EQ(folder, L"C:\\dir\\sub");
    EXPECT_EQ(file, L"untouched");
    // With a "." but no "\" the folder must be emptied, not left at the C:\dir\sub of the call
    // before.
    splitPath(L"f.txt", folder, file);
    EXPECT_EQ(folder, L"");
    EXPECT_EQ(file, L"f.txt");
    getFileName(L"C:\\a\\b", file);
    EXPECT_EQ(file, L"b");
    getFileName(L"b", file);
    EXPECT_EQ(file, L"b");

    // Types 3 to 6 replace the starting x, while 2 and 7 stand for the other types and only gain a
    // "\". Type 1 alone leaves the text as it is.
    struct Case {
        int type;
        const wchar_t* folder;
    } cases[] = {{1, L"x"},
                 {2, L"x\\"},
                 {3, L"RollupPatches\\"},
                 {4, L"MaintenancePacks\\"},
                 {5, L"HotFixes\\"},
                 {6, L"AddOns\\"},
                 {7, L"x\\"}};
    for (const auto& c : cases) {
        std::wstring f = L"x";
        EXPECT_EQ(getSolutionTypeFolder(f, c.type), 0);
        EXPECT_EQ(f, c.folder) << c.type;
    }
    // Only a to z change, so the accented letter stays in lower case while the z after it becomes
    // Z.
    EXPECT_EQ(stringToUpper(L"abc-\u00e9z"), L"ABC-\u00e9Z");
}

// The child programs are real ones of the host under /bin. "/bin/true " is 10 characters long, so
// the last two rows make command lines of exactly 1023 characters, which runs, and 1024, which is
// refused with 206. The row without a wait expects 259 because the 0.3 second sleep is still
// running when the exit code is read.
TEST(Utils, RunProcessAndWait) {
    struct Case {
        std::wstring line;
        bool wait;
        std::uint32_t code;
    } cases[] = {
        {L"/bin/sh -c \"exit 4\"", true, 4},
        {L"/bin/sleep 0.3", false, 259},
        {L"no-such-program.exe /x", true, 2},
        {L"", true, 87},
        {L"/bin/true " + std::wstring(1023 - 10, L'a'), true, 0},
        {L"/bin/true " + std::wstring(1024 - 10, L'a'), true, 206},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runProcessAndWait(c.line, c.wait, false), c.code)
            << plat::toUtf8(c.line.substr(0, 30));
    // A bounded wait ends a child that outlives it.
    EXPECT_EQ(runProcessAndWait(L"/bin/sleep 30", true, false, 2000), 258u);
}

// The tree mixes what a recursive delete can stumble on: read-only files, a read-only folder, an
// empty folder, links to a folder and to a file outside, and a link to nothing.
TEST_F(UtilsTest, DeleteFilesRecursiveRemovesTheTreeButNotLinkTargets) {
    write(L"C:\\Tree\\a.txt", "a");
    write(L"C:\\Tree\\sub\\b.txt", "b");
    write(L"C:\\Tree\\sub\\deeper\\c.txt", "c");
    write(L"C:\\Outside\\keep.txt", "keep");
    fs::create_directories(drive_ / "Tree" / "empty");
    ASSERT_EQ(plat::setAttributes(L"C:\\Tree\\a.txt", plat::kAttrReadOnly), 0u);
    ASSERT_EQ(plat::setAttributes(L"C:\\Tree\\sub\\b.txt", plat::kAttrReadOnly), 0u);
    // Set after the files below it have been written, so that the attribute cannot get in the way
    // of building the tree.
    ASSERT_EQ(plat::setAttributes(L"C:\\Tree\\sub", plat::kAttrReadOnly), 0u);
    fs::create_directory_symlink(drive_ / "Outside", drive_ / "Tree" / "sub" / "outdir");
    fs::create_symlink(drive_ / "Outside" / "keep.txt", drive_ / "Tree" / "outfile");
    fs::create_symlink(drive_ / "nowhere", drive_ / "Tree" / "dangling");

    EXPECT_EQ(HostCleanUp::deleteFilesRecursive(L"C:\\Tree"), 0);
    // symlink_status looks at the entry itself and does not follow a link, so the check sees
    // whatever is left under that name.
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive_ / "Tree")));
    EXPECT_TRUE(exists(L"C:\\Outside\\keep.txt"));

    // A single read-only file, and a link given as the path: the link goes, its target stays.
    write(L"C:\\one.txt", "1");
    EXPECT_EQ(plat::setAttributes(L"C:\\one.txt", plat::kAttrReadOnly), 0u);
    fs::create_directory_symlink(drive_ / "Outside", drive_ / "link");
    EXPECT_EQ(HostCleanUp::deleteFilesRecursive(L"C:\\one.txt"), 0);
    EXPECT_EQ(HostCleanUp::deleteFilesRecursive(L"C:\\link"), 0);
    // A missing path and an empty one also answer 0. As the return value never tells success from
    // failure, the checks that follow look at the drive instead.
    EXPECT_EQ(HostCleanUp::deleteFilesRecursive(L"C:\\missing"), 0);
    EXPECT_EQ(HostCleanUp::deleteFilesRecursive(L""), 0);
    EXPECT_FALSE(exists(L"C:\\one.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive_ / "link")));
    EXPECT_TRUE(exists(L"C:\\Outside\\keep.txt"));
}

TEST_F(UtilsTest, FileAndPathChecks) {
    write(L"C:\\Data\\x.txt", "x");
    EXPECT_TRUE(fileExists(L"C:\\Data", L"x.txt"));
    EXPECT_TRUE(fileExists(L"", L"C:\\Data\\x.txt"));
    EXPECT_FALSE(fileExists(L"C:\\Data", L"y.txt"));
    // Held open by another handle (a copy reading it, or one that shares nothing): it exists.
    for (std::uint32_t share : {std::uint32_t(plat::kShareRead), std::uint32_t(plat::kShareNone)}) {
        // Declared inside the loop, so each share mode is tried with its own handle. With
        // kShareNone the probe cannot open the file at all, and fileExists must take that refusal
        // as proof that the file is there.
        plat::File holder;
        ASSERT_EQ(holder.open(L"C:\\Data\\x.txt", plat::kAccessRead, share,
                              plat::Disposition::OpenExisting),
                  0u);
        EXPECT_TRUE(fileExists(L"C:\\Data", L"x.txt")) << share;
        // A name that does not exist must stay false while its neighbour is held, so the sharing
        // case does not turn into a blanket yes.
        EXPECT_FALSE(fileExists(L"C:\\Data", L"y.txt"));
    }

    // The last two rows fail before a file is looked for: MASTER has no Q drive and N1 is offline.
    // Both must count as missing rather than as some other error, which pathExists would answer
    // with true.
    struct Case {
        const wchar_t* path;
        bool exists;
    } cases[] = {
        {L"", false},
        {L"C:\\Data", true},
        {L"C:\\Data\\x.txt", true},
        {L"C:\\Data\\missing.txt", false},
        {L"C:\\NoFolder\\missing.txt", false},
        {L"\\\\MASTER\\C$\\Data\\x.txt", true},
        {L"\\\\MASTER\\Q$\\x", false},
        {L"\\\\N1\\C$\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pathExists(c.path), c.exists) << plat::toUtf8(c.path);

    write(L"C:\\src.txt", "new");
    write(L"C:\\dst.txt", "old");
    // The source is made read-only and hidden so that a copy carrying its attributes over would
    // show; the target must end with the archive attribute and nothing else.
    EXPECT_EQ(plat::setAttributes(L"C:\\src.txt", plat::kAttrReadOnly | plat::kAttrHidden), 0u);
    EXPECT_EQ(copyFileNormal(L"C:\\src.txt", L"C:\\dst.txt"), 0);
    std::string bytes;
    EXPECT_EQ(plat::readFile(L"C:\\dst.txt", bytes), 0u);
    EXPECT_EQ(bytes, "new");
    std::uint32_t attrs = 0;
    EXPECT_EQ(plat::getAttributes(L"C:\\dst.txt", attrs), 0u);
    EXPECT_EQ(attrs, std::uint32_t(plat::kAttrArchive));
}

// The simulated machine is changed between checks, so their order matters: each expectation holds
// only for the session, system and process width set just before it.
TEST_F(UtilsTest, NodeFactsAndTheLogFolderOfTheProductKey) {
    std::wstring name;
    EXPECT_EQ(getLocalHostName(name), 0);
    EXPECT_EQ(name, L"MASTER");
    EXPECT_EQ(getSystemLanguageId(), 1033);
    EXPECT_TRUE(IsConsoleLogin());
    sim_.node(L"MASTER").remoteSession();
    EXPECT_FALSE(IsConsoleLogin());
    EXPECT_FALSE(isWow64());
    // Only a 32-bit program on a 64-bit system runs under the emulation.
    sim_.processBits(32);
    EXPECT_TRUE(isWow64());
    // The process is still 32-bit here. On a 32-bit system that is native, so the answer turns
    // false again although the process did not change.
    sim_.node(L"MASTER").x86();
    EXPECT_FALSE(isWow64());
    sim_.node(L"MASTER").x64();
    sim_.processBits(64);
    EXPECT_FALSE(isWow64());

    std::wstring folder = L"untouched";
    // The product key has no LogPath yet; the read must report an error and leave folder as it
    // was.
    EXPECT_NE(GetConsoleHostLogFileLocation(folder), 0u);
    EXPECT_EQ(folder, L"untouched");
    sim_.node(L"MASTER").regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath",
                                   L"C:\\ProgramData\\Calvory\\Mirel\\log");
    EXPECT_EQ(GetConsoleHostLogFileLocation(folder), 0u);
    EXPECT_EQ(folder, L"C:\\ProgramData\\Calvory\\Mirel\\log");
}

TEST(Utils, WindowsPathSplit) {
    struct Case {
        const wchar_t* path;
        WindowsPathParts parts;
    };
    // In server\share.d\dir the "." belongs to the folder, so there is no extension. In b.c.d only
    // the last "." counts, giving b.c and .d. C:Program Files has a drive but no folder, as no
    // separator follows the colon.
    const Case cases[] = {
        {L"C:\\Program Files\\app.exe", {L"C:", L"\\Program Files\\", L"app", L".exe"}},
        {L"1:\\x", {L"1:", L"\\", L"x", L""}},
        {L"C:Program Files", {L"C:", L"", L"Program Files", L""}},
        {L"server\\share.d\\dir", {L"", L"server\\share.d\\", L"dir", L""}},
        {L"a/b.c.d", {L"", L"a/", L"b.c", L".d"}},
        {L"", {}},
    };
    // The parts are compared one by one since WindowsPathParts defines no comparison, and a
    // failure then names the part that differs.
    for (const Case& c : cases) {
        const WindowsPathParts p = splitWindowsPath(c.path);
        EXPECT_EQ(p.drive, c.parts.drive) << plat::toUtf8(c.path);
        EXPECT_EQ(p.folder, c.parts.folder) << plat::toUtf8(c.path);
        EXPECT_EQ(p.name, c.parts.name) << plat::toUtf8(c.path);
        EXPECT_EQ(p.extension, c.parts.extension) << plat::toUtf8(c.path);
    }
}
