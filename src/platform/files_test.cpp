#include "platform/files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"
#include "support/unprivileged_testing.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

class FilesTest : public ::testing::Test {
protected:
    FilesTest() {
        sim.domain(L"CORP");
        sim.node(L"MASTER").x64().drive(L'C', 40_GB, 10_GB);
        sim.node(L"NODE1").drive(L'C', 80_GB, 30_GB).file(L"C:\\data\\f.txt", "hello");
    }
    SimDomainBuilder sim;
    const std::wstring file = L"\\\\NODE1\\C$\\data\\f.txt";
};

struct ShareCase {
    std::uint32_t access1, share1, access2, share2, rc;
};

TEST_F(FilesTest, ShareModesBetweenHandles) {
    const std::uint32_t R = kAccessRead, W = kAccessWrite, RW = R | W;
    const std::uint32_t sR = kShareRead, sW = kShareWrite, sRW = sR | sW;
    const ShareCase cases[] = {
        {R, sR, R, sR, 0},
        {R, sRW, RW, sRW, 0},
        {W, sR, R, sRW, 0},
        {R, sR, W, sRW, kErrSharingViolation},          // the first denies writers
        {W, sRW, R, sR, kErrSharingViolation},          // the second would deny the first's writing
        {R, sRW, R, kShareNone, kErrSharingViolation},  // exclusive while another is open
        {R, kShareNone, R, sRW, kErrSharingViolation},
        {W, sR, W, sR, kErrSharingViolation},
        {R, sW, R, sRW, kErrSharingViolation},  // the first denies readers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2);
        File a, b;
        ASSERT_EQ(a.open(file, c.access1, c.share1, Disposition::OpenExisting), 0u);
        EXPECT_EQ(b.open(file, c.access2, c.share2, Disposition::OpenExisting), c.rc);
        a.close();
        // Closing the first handle releases its share mode.
        if (!b.isOpen()) {
            EXPECT_EQ(b.open(file, c.access2, c.share2, Disposition::OpenExisting), 0u);
        }
    }
}

TEST_F(FilesTest, ExclusiveOpenFromAnotherThreadAndThroughAnotherPathForm) {
    File a;
    ASSERT_EQ(a.open(file, kAccessRead, kShareRead, Disposition::OpenExisting), 0u);
    std::uint32_t rc = 0;
    sim.currentNode(L"NODE1");
    std::thread t([&] {
        File b;
        rc = b.open(L"c:\\Data\\F.txt", kAccessRead, kShareNone, Disposition::OpenExisting);
    });
    t.join();
    EXPECT_EQ(rc, kErrSharingViolation);
}

// Two opens that exclude each other, at the same moment: one of them wins, every time (two runs
// reserving one node were both refused when each saw the other's share half-taken).
TEST_F(FilesTest, OfTwoExclusiveOpensAtOnceOneWins) {
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> ready{0};
        std::uint32_t rc[2] = {1, 1};
        File handles[2];
        auto open = [&](int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            rc[i] = handles[i].open(file, kAccessRead | kAccessWrite, kShareRead,
                                    Disposition::OpenExisting);
        };
        std::thread a(open, 0), b(open, 1);
        a.join();
        b.join();
        ASSERT_EQ((rc[0] == 0) + (rc[1] == 0), 1)
            << "round " << round << ": " << rc[0] << ", " << rc[1];
    }
}

// A child process holds the file open exclusively; its lock dies with it.
TEST_F(FilesTest, ShareModeHeldByAnotherProcessUntilItDies) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        File f;
        char ok =
            f.open(file, kAccessRead | kAccessWrite, kShareNone, Disposition::OpenExisting) == 0
                ? '1'
                : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the child did not open the file";
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    File f;
    EXPECT_EQ(f.open(file, kAccessRead, kShareRead | kShareWrite, Disposition::OpenExisting),
              kErrSharingViolation);
    EXPECT_EQ(deleteFile(file), kErrSharingViolation);
    std::string bytes;
    EXPECT_EQ(readFile(file, bytes), kErrSharingViolation);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(f.open(file, kAccessRead, kShareNone, Disposition::OpenExisting), 0u);
}

TEST_F(FilesTest, DeleteCopyAndMoveRespectOpenHandlesAndReadOnly) {
    ASSERT_EQ(writeFile(L"\\\\NODE1\\C$\\data\\src.txt", "new"), 0u);
    {
        File open;
        ASSERT_EQ(open.open(file, kAccessRead, kShareRead, Disposition::OpenExisting), 0u);
        EXPECT_EQ(deleteFile(file), kErrSharingViolation);
        EXPECT_EQ(copyFile(L"\\\\NODE1\\C$\\data\\src.txt", file, false), kErrSharingViolation);
        EXPECT_EQ(moveFile(file, L"\\\\NODE1\\C$\\data\\moved.txt"), kErrSharingViolation);
        // Nor may another file replace it.
        EXPECT_EQ(moveFile(L"\\\\NODE1\\C$\\data\\src.txt", file, true), kErrSharingViolation);
        File shared;  // a handle that shares delete does not block it
        ASSERT_EQ(shared.open(L"\\\\NODE1\\C$\\data\\src.txt", kAccessRead,
                              kShareRead | kShareDelete, Disposition::OpenExisting),
                  0u);
        EXPECT_EQ(moveFile(L"\\\\NODE1\\C$\\data\\src.txt", L"\\\\NODE1\\C$\\data\\src2.txt"), 0u);
    }
    std::string bytes;
    ASSERT_EQ(readFile(file, bytes), 0u);
    EXPECT_EQ(bytes, "hello");

    ASSERT_EQ(setAttributes(file, kAttrReadOnly), 0u);
    EXPECT_EQ(deleteFile(file), kErrAccessDenied);
    EXPECT_EQ(moveFile(L"\\\\NODE1\\C$\\data\\src2.txt", file, true), kErrAccessDenied);
    EXPECT_EQ(writeFile(file, "x"), kErrAccessDenied);
    EXPECT_EQ(copyFile(L"\\\\NODE1\\C$\\data\\src2.txt", file, false), kErrAccessDenied);
    ASSERT_EQ(setAttributes(file, kAttrNormal), 0u);
    EXPECT_EQ(copyFile(L"\\\\NODE1\\C$\\data\\src2.txt", file, true), kErrFileExists);
    EXPECT_EQ(copyFile(L"\\\\NODE1\\C$\\data\\src2.txt", file, false), 0u);
    ASSERT_EQ(readFile(file, bytes), 0u);
    EXPECT_EQ(bytes, "new");
    // A move over an existing file replaces it only when asked.
    ASSERT_EQ(writeFile(L"\\\\NODE1\\C$\\data\\next.txt", "next"), 0u);
    EXPECT_EQ(moveFile(L"\\\\NODE1\\C$\\data\\next.txt", file), kErrAlreadyExists);
    EXPECT_EQ(moveFile(L"\\\\NODE1\\C$\\data\\next.txt", file, true), 0u);
    ASSERT_EQ(readFile(file, bytes), 0u);
    EXPECT_EQ(bytes, "next");
    EXPECT_EQ(moveFile(L"\\\\NODE1\\C$\\data\\src2.txt", L"\\\\NODE1\\C$\\data", true),
              kErrAccessDenied);
    EXPECT_EQ(deleteFile(file), 0u);
    EXPECT_EQ(deleteFile(file), kErrFileNotFound);
}

TEST_F(FilesTest, CopyOfAProgramKeepsItsExecuteBitsAndACopyOfDataGetsNone) {
    const fs::path dir = sim.node(L"NODE1").driveDir(L'C') / "data";
    fs::permissions(dir / "f.txt", fs::perms::owner_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    ASSERT_EQ(writeFile(L"\\\\NODE1\\C$\\data\\plain.txt", "p"), 0u);
    ASSERT_EQ(copyFile(file, L"\\\\MASTER\\C$\\prog", false), 0u);
    ASSERT_EQ(copyFile(L"\\\\NODE1\\C$\\data\\plain.txt", L"\\\\MASTER\\C$\\plain", false), 0u);
    const fs::path master = sim.node(L"MASTER").driveDir(L'C');
    auto perms = fs::status(master / "prog").permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::group_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(fs::status(master / "plain").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// A slow-copy switch of the target node holds the copies onto it from another node, all or those
// of one file name, after the data is written.
TEST_F(FilesTest, SlowCopiesOntoANode) {
    sim.currentNode(L"MASTER");
    sim.node(L"MASTER").file(L"C:\\src.txt", "data");
    sim.node(L"NODE1").fault("copy_slow_ms.plan.xml", "600000");
    auto copyTakes = [](const wchar_t* from, const wchar_t* to) {
        const std::uint64_t before = tickMs();
        EXPECT_EQ(copyFile(from, to, false), 0u);
        return tickMs() - before;
    };
    EXPECT_GE(copyTakes(L"C:\\src.txt", L"\\\\NODE1\\C$\\data\\PLAN.XML"), 600000u);
    std::string copied;
    EXPECT_EQ(readFile(L"\\\\NODE1\\C$\\data\\plan.xml", copied), 0u);
    EXPECT_EQ(copied, "data");
    // The copies not held are told by a hold far longer than any copy takes on a loaded machine
    // (100 s of real time at this scale), not by one a plain copy under a sanitizer may outlast.
    const std::uint64_t kLong = 100000000;
    sim.node(L"NODE1").fault("copy_slow_ms.plan.xml", std::to_string(kLong));
    EXPECT_LT(copyTakes(L"C:\\src.txt", L"\\\\NODE1\\C$\\data\\other.xml"), kLong);
    // The node's own copies are not held.
    sim.currentNode(L"NODE1");
    EXPECT_LT(copyTakes(L"C:\\data\\f.txt", L"C:\\data\\plan.xml"), kLong);
    sim.currentNode(L"MASTER");
    sim.node(L"NODE1").fault("copy_slow_ms", "300000");
    EXPECT_GE(copyTakes(L"C:\\src.txt", L"\\\\NODE1\\C$\\data\\other.xml"), 300000u);
}

TEST_F(FilesTest, APrivateFileIsTheOwnersOnlyNewOrReplaced) {
    const fs::path dir = sim.node(L"NODE1").driveDir(L'C') / "data";
    const auto others = fs::perms::group_all | fs::perms::others_all;
    File f;
    ASSERT_EQ(f.open(L"\\\\NODE1\\C$\\data\\new.bin", kAccessWrite | kAccessPrivate, kShareNone,
                     Disposition::CreateNew),
              0u);
    f.close();
    EXPECT_EQ(fs::status(dir / "new.bin").permissions() & others, fs::perms::none);
    fs::permissions(dir / "f.txt", fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    ASSERT_EQ(f.open(file, kAccessWrite | kAccessPrivate, kShareNone, Disposition::CreateAlways),
              0u);
    f.close();
    EXPECT_EQ(fs::status(dir / "f.txt").permissions() & others, fs::perms::none);
    EXPECT_NE(fs::status(dir / "f.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(FilesTest, ErrorCodesOfOpenAndFolders) {
    File f;
    EXPECT_EQ(f.open(L"\\\\NODE1\\C$\\data\\none.txt", kAccessRead, kShareRead,
                     Disposition::OpenExisting),
              kErrFileNotFound);
    EXPECT_EQ(
        f.open(L"\\\\NODE1\\C$\\nodir\\x.txt", kAccessWrite, kShareRead, Disposition::CreateAlways),
        kErrPathNotFound);
    EXPECT_EQ(f.open(file, kAccessWrite, kShareRead, Disposition::CreateNew), kErrFileExists);
    EXPECT_EQ(f.open(L"\\\\NODE1\\C$\\data", kAccessRead, kShareRead, Disposition::OpenExisting),
              kErrAccessDenied);
    EXPECT_EQ(f.open(L"\\\\NOBODY\\C$\\x", kAccessRead, kShareRead, Disposition::OpenExisting),
              kErrBadNetPath);

    EXPECT_EQ(createDirectory(L"\\\\NODE1\\C$\\data"), kErrAlreadyExists);
    EXPECT_EQ(createDirectory(L"\\\\NODE1\\C$\\a\\b"), kErrPathNotFound);
    EXPECT_EQ(createDirectories(L"\\\\NODE1\\C$\\a\\b\\c"), 0u);
    EXPECT_EQ(createDirectories(L"\\\\NODE1\\C$\\A\\B"), 0u);
    EXPECT_EQ(createDirectories(file), kErrAlreadyExists);
    EXPECT_EQ(removeDirectory(L"\\\\NODE1\\C$\\a"), kErrDirNotEmpty);
    EXPECT_EQ(removeDirectory(file), kErrDirectory);
    EXPECT_EQ(removeDirectory(L"\\\\NODE1\\C$\\a\\b\\c"), 0u);
    EXPECT_EQ(removeDirectory(L"\\\\NODE1\\C$\\a\\b\\c"), kErrFileNotFound);
}

TEST_F(FilesTest, AttributesAndListing) {
    const std::wstring dir = L"\\\\NODE1\\C$\\data";
    ASSERT_EQ(writeFile(dir + L"\\B.txt", "12"), 0u);
    ASSERT_EQ(createDirectory(dir + L"\\sub"), 0u);
    ASSERT_EQ(setAttributes(dir + L"\\B.txt", kAttrHidden | kAttrReadOnly), 0u);

    std::uint32_t a = 0;
    ASSERT_EQ(getAttributes(dir + L"\\b.TXT", a), 0u);
    EXPECT_EQ(a, kAttrHidden | kAttrReadOnly);
    ASSERT_EQ(getAttributes(file, a), 0u);
    EXPECT_EQ(a, kAttrArchive);
    ASSERT_EQ(getAttributes(dir + L"\\sub", a), 0u);
    EXPECT_EQ(a, kAttrDirectory);
    EXPECT_EQ(getAttributes(dir + L"\\none", a), kErrFileNotFound);
    EXPECT_EQ(a, kInvalidAttributes);

    std::vector<DirEntry> list;
    ASSERT_EQ(listDirectory(dir, list), 0u);
    ASSERT_EQ(list.size(), 3u);  // the attribute file is not shown
    EXPECT_EQ(list[0].name, L"B.txt");
    EXPECT_EQ(list[0].attrs, kAttrHidden | kAttrReadOnly);
    EXPECT_EQ(list[0].size, 2u);
    EXPECT_EQ(list[1].name, L"f.txt");
    EXPECT_EQ(list[2].name, L"sub");
    EXPECT_EQ(list[2].attrs, kAttrDirectory);
    EXPECT_EQ(listDirectory(file, list), kErrDirectory);
    EXPECT_EQ(listDirectory(dir + L"\\none", list), kErrPathNotFound);

    // A moved file keeps its attributes; deleting the last one leaves an empty folder removable.
    ASSERT_EQ(setAttributes(dir + L"\\B.txt", kAttrHidden), 0u);
    ASSERT_EQ(moveFile(dir + L"\\B.txt", dir + L"\\sub\\C.txt"), 0u);
    ASSERT_EQ(getAttributes(dir + L"\\sub\\C.txt", a), 0u);
    EXPECT_EQ(a, kAttrHidden);
    ASSERT_EQ(deleteFile(dir + L"\\sub\\C.txt"), 0u);
    EXPECT_EQ(removeDirectory(dir + L"\\sub"), 0u);
}

// Attributes the folder's attribute file cannot take are not set, and the call says so: a
// success here once left a file shown that was to be hidden.
TEST_F(FilesTest, AttributesNotStoredFailTheCall) {
    const fs::path data = sim.root() / "nodes" / "NODE1" / "drives" / "C" / "data";
    unprivileged::giveTree(sim.root());
    fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string got = unprivileged::run([&] {
        std::uint32_t a = 0;
        const std::uint32_t rc = setAttributes(file, kAttrHidden);
        const std::uint32_t read = getAttributes(file, a);
        return std::to_string(rc) + " " + std::to_string(read) + " " + std::to_string(a);
    });
    fs::permissions(data, fs::perms::owner_all);
    EXPECT_EQ(got, std::to_string(kErrAccessDenied) + " 0 " + std::to_string(kAttrArchive));
}

// Attributes of different files of one folder set at once by two threads: neither change is lost.
TEST_F(FilesTest, AttributesSetAtOnceInOneFolderAllStay) {
    const std::wstring dir = L"\\\\NODE1\\C$\\data\\";
    constexpr int kFiles = 40;
    for (int i = 0; i < 2 * kFiles; ++i) ASSERT_EQ(writeFile(dir + std::to_wstring(i), "x"), 0u);
    auto hide = [&](int first) {
        for (int i = first; i < first + kFiles; ++i)
            EXPECT_EQ(setAttributes(dir + std::to_wstring(i), kAttrHidden), 0u);
    };
    std::thread a(hide, 0), b(hide, kFiles);
    a.join();
    b.join();
    for (int i = 0; i < 2 * kFiles; ++i) {
        std::uint32_t attrs = 0;
        ASSERT_EQ(getAttributes(dir + std::to_wstring(i), attrs), 0u);
        EXPECT_EQ(attrs, kAttrHidden) << i;
    }
}

TEST_F(FilesTest, ReadWriteAppendAndSeek) {
    const std::wstring log = L"C:\\log.txt";
    ASSERT_EQ(appendFile(log, "one\n"), 0u);
    ASSERT_EQ(appendFile(log, "two\n"), 0u);
    std::string bytes;
    ASSERT_EQ(readFile(log, bytes), 0u);
    EXPECT_EQ(bytes, "one\ntwo\n");
    ASSERT_EQ(writeFile(log, "3"), 0u);
    ASSERT_EQ(readFile(log, bytes), 0u);
    EXPECT_EQ(bytes, "3");

    File f;
    ASSERT_EQ(f.open(log, kAccessRead | kAccessWrite, kShareRead, Disposition::OpenAlways), 0u);
    EXPECT_EQ(f.size(), 1u);
    ASSERT_EQ(f.seekEnd(), 0u);
    ASSERT_EQ(f.write("45", 2), 0u);
    ASSERT_EQ(f.seek(1), 0u);
    char buf[8];
    std::size_t got = 0;
    ASSERT_EQ(f.read(buf, sizeof buf, got), 0u);
    EXPECT_EQ(std::string(buf, got), "45");
    ASSERT_EQ(f.read(buf, sizeof buf, got), 0u);
    EXPECT_EQ(got, 0u);
    File moved = std::move(f);
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(f.open(log, kAccessRead, kShareRead | kShareWrite, Disposition::TruncateExisting),
              kErrInvalidParameter);
    EXPECT_EQ(f.open(log, kAccessWrite, kShareRead | kShareWrite, Disposition::TruncateExisting),
              kErrSharingViolation);
    EXPECT_EQ(f.open(log, kAccessRead, kShareRead | kShareWrite, Disposition::CreateAlways),
              kErrSharingViolation);
}

// Pieces marked unchanged are left as the file has them only while the file is the version the
// previous call wrote; any other version is written whole.
TEST_F(FilesTest, WriteFilePiecesRewritesOnlyWhatChanged) {
    const std::wstring out = L"C:\\result.txt";
    auto pieces = [](std::string_view a, bool aSame, std::string_view b, bool bSame,
                     std::string_view c) {
        return std::vector<FilePiece>{{a, aSame}, {b, bSame}, {c, false}};
    };
    auto contents = [&] {
        std::string bytes;
        EXPECT_EQ(readFile(out, bytes), 0u);
        return bytes;
    };
    FileInformation known;
    ASSERT_EQ(writeFilePieces(out, pieces("one|", true, "two|", true, "end"), known), 0u);
    EXPECT_EQ(contents(), "one|two|end");  // nothing known yet: all of it
    EXPECT_EQ(known.size, 11u);
    // "ONE|" claims to be unchanged: the file keeps "one|", which shows it was not written.
    ASSERT_EQ(writeFilePieces(out, pieces("ONE|", true, "2|", false, "end"), known), 0u);
    EXPECT_EQ(contents(), "one|2|end");
    // Another writer changed the file: everything is written again.
    ASSERT_EQ(writeFile(out, "someone else's text"), 0u);
    ASSERT_EQ(writeFilePieces(out, pieces("ONE|", true, "2|", true, "end"), known), 0u);
    EXPECT_EQ(contents(), "ONE|2|end");
    // A failed call forgets the version, so the next one writes whole.
    sim.node(L"MASTER").drive(L'C', 40_GB, 0);
    EXPECT_EQ(writeFilePieces(out, pieces("x|", true, "y|", true, "end"), known), kErrDiskFull);
    sim.node(L"MASTER").drive(L'C', 40_GB, 10_GB);
    ASSERT_EQ(writeFilePieces(out, pieces("a|", true, "b|", true, "end"), known), 0u);
    EXPECT_EQ(contents(), "a|b|end");

    // A piece may leave out bytes the file holds: only while the file is the version known.
    auto leftOut = [](std::size_t n, std::string_view b, std::string_view c) {
        return std::vector<FilePiece>{{{}, true, n}, {b, false}, {c, false}};
    };
    ASSERT_EQ(writeFilePieces(out, leftOut(2, "B|", "END"), known), 0u);
    EXPECT_EQ(contents(), "a|B|END");
    ASSERT_EQ(writeFile(out, "someone else's text"), 0u);
    EXPECT_EQ(writeFilePieces(out, leftOut(2, "B|", "END"), known), kErrFileInvalid);
    EXPECT_EQ(contents(), "someone else's text");  // nothing written
    ASSERT_EQ(writeFilePieces(out, pieces("a|", true, "B|", true, "END"), known), 0u);
    EXPECT_EQ(contents(), "a|B|END");
    // Left out and changed, or the last piece left out, cannot be written.
    EXPECT_EQ(writeFilePieces(out, {{{}, false, 2}, {"x", false}}, known), kErrInvalidParameter);
    EXPECT_EQ(writeFilePieces(out, {{"a|", true}, {{}, true, 3}}, known), kErrInvalidParameter);
    EXPECT_EQ(contents(), "a|B|END");
}

// Moved pieces are copied within the file from where the previous version held them, in an
// order that reads every byte before it is written over, moves in both directions in one call
// and moves larger than the copy buffer included.
TEST_F(FilesTest, WriteFilePiecesCopiesMovedBytesWithinTheFile) {
    const std::wstring out = L"C:\\result.txt";
    auto contents = [&] {
        std::string bytes;
        EXPECT_EQ(readFile(out, bytes), 0u);
        return bytes;
    };
    auto moved = [](std::uint64_t from, std::size_t n) {
        FilePiece p;
        p.leftOut = n;
        p.movedFrom = from;
        return p;
    };
    FileInformation known;
    ASSERT_EQ(writeFilePieces(out, {{"head|"}, {"one|"}, {"two|"}, {"three|"}, {"END"}}, known),
              0u);
    // To the left, the first piece staying.
    ASSERT_EQ(writeFilePieces(out, {{{}, true, 5}, moved(9, 4), moved(13, 6), {"end"}}, known), 0u);
    EXPECT_EQ(contents(), "head|two|three|end");
    // To the right, the first move landing on the source of the second.
    ASSERT_EQ(writeFilePieces(out, {{"HEAD--|"}, moved(5, 4), {"+"}, moved(9, 6), {"end"}}, known),
              0u);
    EXPECT_EQ(contents(), "HEAD--|two|+three|end");
    // One to the left and one to the right.
    ASSERT_EQ(writeFilePieces(out, {{"H|"}, moved(7, 4), {"a longer piece|"}, moved(12, 6), {"e"}},
                              known),
              0u);
    EXPECT_EQ(contents(), "H|two|a longer piece|three|e");

    // Larger than the copy buffer, moved by less than it, both ways.
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i % 251);
    ASSERT_EQ(writeFilePieces(out, {{std::string(100, 'x')}, {big}, {"end"}}, known), 0u);
    ASSERT_EQ(
        writeFilePieces(out, {{std::string(300, 'y')}, moved(100, big.size()), {"end"}}, known),
        0u);
    EXPECT_TRUE(contents() == std::string(300, 'y') + big + "end");
    ASSERT_EQ(writeFilePieces(out, {{"z"}, moved(300, big.size()), {"END"}}, known), 0u);
    EXPECT_TRUE(contents() == "z" + big + "END");

    // Out of order, overlapping, or beyond the end of the file: nothing is written (and the
    // version is forgotten, so it is written whole again in between).
    const std::string was = contents();
    const std::size_t n = big.size();
    const std::vector<std::vector<FilePiece>> wrong = {
        {moved(2, 4), moved(1, 4), {"e"}},
        {moved(1, n), {"z"}, moved(n, 2), {"e"}},
        {{"z"}, moved(1, n + 4), {"e"}},
    };
    for (const auto& pieces : wrong) {
        ASSERT_EQ(writeFilePieces(out, {{was}}, known), 0u);
        EXPECT_EQ(writeFilePieces(out, pieces, known), kErrInvalidParameter);
        EXPECT_TRUE(contents() == was);
    }
    // Another writer's version: 1006, nothing written.
    ASSERT_EQ(writeFilePieces(out, {{was}}, known), 0u);
    ASSERT_EQ(writeFile(out, "someone else's text"), 0u);
    EXPECT_EQ(writeFilePieces(out, {{"s"}, moved(1, 4), {"e"}}, known), kErrFileInvalid);
    EXPECT_EQ(contents(), "someone else's text");
}

TEST_F(FilesTest, DriveSpaceAndFullDiskFromNodeFacts) {
    std::uint64_t total = 0, free = 0;
    ASSERT_EQ(driveSpace(L"\\\\NODE1\\C$\\data", total, free), 0u);
    EXPECT_EQ(total, 80_GB);
    EXPECT_EQ(free, 30_GB);
    ASSERT_EQ(driveSpace(L"C:\\", total, free), 0u);
    EXPECT_EQ(total, 40_GB);
    ASSERT_EQ(driveSpace(fromUtf8(sim.root().string()), total, free), 0u);
    EXPECT_GT(total, 0u);

    sim.node(L"NODE1").drive(L'C', 80_GB, 0);
    EXPECT_EQ(writeFile(file, "more"), kErrDiskFull);
    FileInformation known;
    EXPECT_EQ(writeFilePieces(file, {{"more", false}}, known), kErrDiskFull);
    EXPECT_EQ(appendFile(L"\\\\NODE1\\C$\\new.txt", "x"), kErrDiskFull);
    // A file the pieces would have made is not left behind empty; one that was there stays.
    std::uint32_t attrs = 0;
    EXPECT_EQ(writeFilePieces(L"\\\\NODE1\\C$\\result.xml", {{"x", false}}, known), kErrDiskFull);
    EXPECT_EQ(getAttributes(L"\\\\NODE1\\C$\\result.xml", attrs), kErrFileNotFound);
    EXPECT_EQ(getAttributes(file, attrs), 0u);
}

// A file replaced through a temporary file beside it: never empty or cut, no temporary file left,
// and what a writer that died left behind goes with the next write.
TEST_F(FilesTest, WriteFileReplacingLeavesTheFileWholeAndNoTemporaryFile) {
    const fs::path data = sim.root() / "nodes" / "NODE1" / "drives" / "C" / "data";
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::string bytes;
    ASSERT_EQ(writeFileReplacing(file, "replaced"), 0u);
    ASSERT_EQ(readFile(file, bytes), 0u);
    EXPECT_EQ(bytes, "replaced");
    EXPECT_EQ(entries(), std::vector<std::string>{"f.txt"});

    // A full disk: the file keeps what it had, and no empty or cut file stands anywhere.
    sim.node(L"NODE1").drive(L'C', 80_GB, 0);
    EXPECT_EQ(writeFileReplacing(file, "a longer text than before"), kErrDiskFull);
    EXPECT_EQ(writeFileReplacing(L"\\\\NODE1\\C$\\data\\new.xml", "x"), kErrDiskFull);
    ASSERT_EQ(readFile(file, bytes), 0u);
    EXPECT_EQ(bytes, "replaced");
    EXPECT_EQ(entries(), std::vector<std::string>{"f.txt"});
    sim.node(L"NODE1").drive(L'C', 80_GB, 30_GB);

    // A writer that died mid-write left its temporary file: the next write removes it; one of a
    // process that runs, or of another file, stays.
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string stale = "f.txt." + std::to_string(dead) + ".0000abcd.tmp";
    const std::string live = "f.txt." + std::to_string(::getppid()) + ".0000abcd.tmp";
    const std::string other = "g.txt." + std::to_string(dead) + ".0000abcd.tmp";
    for (const std::string& name : {stale, live, other}) std::ofstream(data / name) << "cut";
    ASSERT_EQ(writeFileReplacing(file, "again"), 0u);
    std::vector<std::string> left{"f.txt", live, other};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(), left);
    // Such names, and no others, are what a copy of the folder leaves out.
    for (const std::string& name : {stale, live, other, std::string("F.TXT.7.0BADF00D.TMP")})
        EXPECT_TRUE(isReplacingTempName(fromUtf8(name))) << name;
    for (const char* name :
         {"f.txt", "f.txt.tmp", ".7.0000abcd.tmp", "f.txt.7a.0000abcd.tmp", "f.txt.7.000abcd.tmp",
          "f.txt.7.0000abcg.tmp", "f.txt..0000abcd.tmp", "f.txt.tmp7.3"})
        EXPECT_FALSE(isReplacingTempName(fromUtf8(name))) << name;

    // The simulated domain's own replacing write (a node's state files) keeps to the same rule,
    // for its temporary files and for the ones above: a writer killed at its rename leaves one.
    // A writer's first temporary file counts 0.
    const std::string staleAtomic = "f.txt.tmp" + std::to_string(dead) + ".0";
    const std::string liveAtomic = "f.txt.tmp" + std::to_string(::getppid()) + ".3";
    for (const std::string& name : {staleAtomic, liveAtomic, stale, std::string("f.txt.tmpx.3")})
        std::ofstream(data / name) << "cut";
    ASSERT_TRUE(writeFileAtomic(data / "f.txt", "atomic"));
    left = {"f.txt", live, other, liveAtomic, "f.txt.tmpx.3"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(), left);
    ASSERT_EQ(readFile(file, bytes), 0u);
    EXPECT_EQ(bytes, "atomic");
}

}  // namespace

namespace {

// The hold switch: an open for writing of a file of that name by one of the node's own processes
// waits before the file is made, until its mark goes; reads, other names and the same name
// reached through another node's share do not hold, and after the hold none holds again.
TEST_F(FilesTest, HoldSwitchHoldsAnOpenForWritingOfTheNamedFileBeforeItIsMade) {
    sim.node(L"MASTER").file(L"C:\\ProgramData\\Mirel\\nodehalf.lock", "");
    sim.node(L"MASTER").file(L"C:\\x\\keep.txt", "");
    for (const wchar_t* node : {L"MASTER", L"NODE1"})
        sim.node(node).fault("file_hold", "NodeHalf.lock");
    const fs::path mark = sim.root() / ".package_hold" / "MASTER";
    const fs::path made = sim.node(L"MASTER").dir() / "drives" / "C" / "x" / "nodehalf.lock";
    auto holds = [&](const std::wstring& path, std::uint32_t access, Disposition how) {
        File f;
        auto done =
            std::async(std::launch::async, [&] { return f.open(path, access, kShareRead, how); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(mark) &&
               done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < limit) {
        }
        const bool held = fs::exists(mark);
        if (held) {
            auto c = Conf::load(mark);
            EXPECT_TRUE(c);
            if (c) {
                EXPECT_EQ(c->top().value("point"), "file");
                EXPECT_EQ(c->top().value("file"), toUtf8(path));
            }
            EXPECT_FALSE(fs::exists(made)) << "made before the hold";
            fs::remove(mark);
        }
        EXPECT_EQ(done.get(), 0u) << toUtf8(path);
        return held;
    };
    EXPECT_FALSE(
        holds(L"C:\\ProgramData\\Mirel\\nodehalf.lock", kAccessRead, Disposition::OpenExisting));
    EXPECT_FALSE(holds(L"C:\\x\\run.lock", kAccessRead | kAccessWrite, Disposition::OpenAlways));
    sim.node(L"NODE1").file(L"C:\\x\\keep.txt", "");
    EXPECT_FALSE(holds(L"\\\\NODE1\\C$\\x\\nodehalf.lock", kAccessRead | kAccessWrite,
                       Disposition::OpenAlways));
    EXPECT_TRUE(
        holds(L"C:\\x\\nodehalf.lock", kAccessRead | kAccessWrite, Disposition::OpenAlways));
    EXPECT_FALSE(holds(L"C:\\x\\nodehalf.lock", kAccessWrite, Disposition::CreateAlways));
}

}  // namespace
