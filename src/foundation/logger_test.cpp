/*
 * Runs loggers on a simulated Windows node and compares what ends up in the log files with
 * expected text. The fixture gives a test its own domain with a C: drive and a clock held at one
 * instant, so that whole lines, time stamp included, can be spelled out in advance. An init that
 * opens a file writes a banner first, so expected contents start with the banner and then list the
 * lines in call order. One test goes through the macros and the module logger, which outlives the
 * test and is therefore closed at its end; the others use local Logger objects.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/dbkey.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace {

const std::wstring kLogDir = L"C:\\Logs";
const std::wstring kLogFile = L"C:\\Logs\\MirelTrace.log";
const std::wstring kProductKey = L"HKLM\\SOFTWARE\\Calvory\\Mirel";

// std::tm counts years from 1900 and months from 0, so 107 and 2 stand for March 2007, which the
// log prints as 2007/03/05 14:02:09.
std::tm fixedTime() {
    std::tm t{};
    t.tm_year = 2007 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 2;
    t.tm_sec = 9;
    return t;
}

// The banner's lines end in a bare "\n", unlike log lines, which end in CR LF. A search for CR LF
// must therefore start behind the banner, or the banner would be taken as part of the first line.
const std::wstring kBanner = std::wstring(55, L'/') +
                             L"\n Logging starting at :2007/03/05 14:02:09 \n" +
                             std::wstring(55, L'/') + L"\n\n";

// A domain with one node whose C:\Logs holds the log, and a fixed clock for golden lines.
class LoggerTest : public ::testing::Test {
protected:
    // The folder has to exist before a test calls init, which does not create it: a missing folder
    // makes init fail with 0xC006000A.
    void SetUp() override {
        sim_.node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
        std::filesystem::create_directories(sim_.node(L"MASTER").driveDir(L'C') / "Logs");
        plat::setFixedLocalTime(fixedTime());
    }
    // The fixed time is set outside the fixture object, so it has to be taken back here or it
    // would stay in force for tests that run later.
    void TearDown() override { plat::setFixedLocalTime(std::nullopt); }

    // Returns a marker text for a file that cannot be read, so that a missing file is told apart
    // from an empty one.
    static std::wstring read(const std::wstring& path) {
        std::string bytes;
        if (plat::readFile(path, bytes) != 0) return L"<missing>";
        return plat::fromUtf16le(bytes);
    }
    // The undecoded contents, for checking the encoding itself; read() would hide it by converting
    // back.
    static std::string bytes(const std::wstring& path) {
        std::string b;
        (void)plat::readFile(path, b);  // a file not there reads as empty, which the tests compare
        return b;
    }

    plat::SimDomainBuilder sim_;
};

}  // namespace

TEST_F(LoggerTest, LinesFollowTheFlagsAsUtf16le) {
    Logger log;
    ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), 5), 0u);
    struct Case {
        bool debug;  // logDebug (level) or log (severity)
        std::uint32_t value;
        const wchar_t* function;
        const char* file;
        std::uint32_t flags;
        // Printed as a signed decimal: 0xC0060003 is 3221618691, and less 2^32 that gives the
        // -1073348605 in the table.
        std::uint32_t messageId;
        const wchar_t* line;  // null: nothing written
    } cases[] = {
        {true, 5, L"Installer::run", "/src/engine/installer.cpp", 8, 0,
         L"[2007/03/05 14:02:09 Mirel DBG_6 Q-16-13-0 installer.cpp:Installer::run:0042] n=7 "
         L"x\r\n"},
        {true, 6, L"f", "a.cpp", 8, 0, nullptr},  // above the configured level
        {true, 0, nullptr, "a.cpp", 8, 0,
         L"[2007/03/05 14:02:09 Mirel DBG_1 Q-16-13-0 ] n=7 x\r\n"},
        {true, 0, L"f", "C:\\src\\engine.cpp", 8, 0xC0060003,
         L"[2007/03/05 14:02:09 Mirel DBG_1 Q-16-13--1073348605 engine.cpp:f:0042] n=7 x\r\n"},
        {true, 0, L"f", "plain.cpp", 0, 0,
         L"[2007/03/05 14:02:09 Mirel DBG_1 Q-16-13-0 plain.cpp:f:0042] n=7 x\r\n"},
        {false, 1, L"f", "a.cpp", 8, 0,
         L"[2007/03/05 14:02:09 Mirel ERROR Q-16-13-0 a.cpp:f:0042] n=7 x\r\n"},
        {false, 4, L"f", "a.cpp", 8 | 0x04 | 0x80, 0,
         L"[2007/03/05 14:02:09 Mirel INFO ] n=7 x\r\n"},
        {false, 5, L"f", "a.cpp", 8, 0,
         L"[2007/03/05 14:02:09 Mirel  Q-16-13-0 a.cpp:f:0042] n=7 x\r\n"},
        {true, 0, L"f", "a.cpp", 0xDF, 0, L"n=7 x\r\n"},
        {true, 0, L"f", "a.cpp", 0xFF, 0, L"n=7 x"},
        {true, 0, L"f", "a.cpp", 0x40 | 0x01 | 0x10 | 0x08, 0,
         L"DBG_1 Q-16-13-0 a.cpp:f:0042n=7 x\r\n"},
    };
    // The whole file is compared once at the end, so a line that should have been filtered out
    // shows up as a difference just as a wrong one does.
    std::wstring expected = kBanner;
    // Some rows show what goes along with a part. A null function drops file and line too;
    // severity 5 has no name but keeps its blank, hence two blanks after "Mirel"; flag 0x40
    // removes the blank after "]" as well, so the text follows 0042 directly. 0xFF differs from
    // 0xDF by 0x20, which takes away the CR LF.
    for (const auto& c : cases) {
        if (c.debug)
            log.logDebug(c.value, c.function, c.file, 42, c.flags, c.messageId, L"n=%d %s", 7,
                         L"x");
        else
            log.log(c.value, c.function, c.file, 42, c.flags, c.messageId, L"n=%d %s", 7, L"x");
        if (c.line) expected += c.line;
    }
    // A format ending with "\n" keeps it before the line end.
    log.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"tail\n");
    expected += L"tail\n\r\n";
    EXPECT_EQ(bytes(kLogFile), plat::toUtf16le(expected));
}

TEST_F(LoggerTest, InitOpensAppendsOrStaysClosed) {
    // A folder that cannot be used is an error, while an empty file name returns 0 with the log
    // closed. Callers who need to know whether lines will be written have to ask isOpen().
    Logger missing;
    EXPECT_EQ(missing.init(L"MirelTrace.log", 13, L"C:\\NoSuchFolder", 5), 0xC006000Au);
    EXPECT_FALSE(missing.isOpen());

    Logger unnamed;
    EXPECT_EQ(unnamed.init(L"", 13, kLogDir.c_str(), 5), 0u);
    EXPECT_FALSE(unnamed.isOpen());

    // With and without the final "\" the folder names the same file; reopening appends.
    Logger a, b;
    ASSERT_EQ(a.init(L"MirelTrace.log", 13, L"C:\\Logs", 5), 0u);
    a.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"first");
    // The first logger still has the file open here, so this also shows that two loggers can hold
    // the same file at once. The second adds its own banner behind the first one's line.
    ASSERT_EQ(b.init(L"MirelTrace.log", 13, L"C:\\Logs\\", 5), 0u);
    EXPECT_EQ(b.folder(), L"C:\\Logs\\");
    b.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"second");
    EXPECT_EQ(read(kLogFile), kBanner + L"first\r\n" + kBanner + L"second\r\n");
}

// A disk that fills while the log is open: the lines that could not be written are counted,
// with the reason of the first, and whole lines written before stay as they were.
TEST_F(LoggerTest, LinesLostToAFullDiskAreCounted) {
    Logger log;
    ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), 5), 0u);
    log.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"kept");
    // Starts at a value other than 0, so that the check below proves lostLines() stored 0 instead
    // of leaving the variable alone.
    std::uint32_t why = 7;
    EXPECT_EQ(log.lostLines(&why), 0u);
    EXPECT_EQ(why, 0u);
    // Declares the drive again with no free space. What the file already holds stays, but further
    // writes fail.
    sim_.node(L"MASTER").drive(L'C', 40_GB, 0);
    log.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"lost");
    log.log(1, nullptr, "a.cpp", 1, 0xDF, 0, L"lost too");
    EXPECT_EQ(log.lostLines(&why), 2u);
    // 112 is the Windows error code for a full disk.
    EXPECT_EQ(why, 112u);
    EXPECT_EQ(read(kLogFile), kBanner + L"kept\r\n");

    // Opened on a full disk, the banner is the first line lost.
    Logger full;
    // init still returns 0 when the banner is lost, so only the count tells. The count belongs to
    // the logger: it is 1 here, not 3.
    ASSERT_EQ(full.init(L"Other.log", 13, kLogDir.c_str(), 5), 0u);
    EXPECT_EQ(full.lostLines(&why), 1u);
    EXPECT_EQ(why, 112u);
}

TEST_F(LoggerTest, LevelAndFolderComeFromArgumentsOrTheProductKey) {
    struct Case {
        const wchar_t* logLevel;  // LOG_LEVEL value, null: none
        std::uint32_t argument;
        std::uint32_t level;
    } cases[] = {
        {nullptr, 0, 5}, {L"1", 0, 5}, {L"10", 0, 9}, {L"11", 0, 5},
        {L"7", 0, 6},    {L"x", 0, 5}, {L"10", 7, 7}, {nullptr, 12, 5},
    };
    for (const auto& c : cases) {
        // A new domain for each row, so that a LOG_LEVEL set by one row is not seen by the next.
        plat::SimDomainBuilder sim;
        auto& node = sim.node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
        std::filesystem::create_directories(node.driveDir(L'C') / "Logs");
        if (c.logLevel) node.regString(kProductKey, L"LOG_LEVEL", c.logLevel);
        Logger log;
        ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), c.argument), 0u);
        EXPECT_EQ(log.configuredLevel(), c.level)
            << (c.logLevel ? plat::toUtf8(c.logLevel) : "none") << " / " << c.argument;
    }

    // No folder: LOG_PATH of the product key; without it the log stays closed.
    Logger closed;
    EXPECT_EQ(closed.init(L"MirelTrace.log", 13, nullptr, 5), 0u);
    EXPECT_FALSE(closed.isOpen());
    sim_.node(L"MASTER").regString(kProductKey, L"LOG_PATH", kLogDir);
    Logger fromRegistry;
    ASSERT_EQ(fromRegistry.init(L"MirelTrace.log", 13, nullptr, 5), 0u);
    EXPECT_TRUE(fromRegistry.isOpen());
    EXPECT_EQ(fromRegistry.folder(), L"C:\\Logs\\");
    // Exactly one banner: the loggers of the loop wrote to the drives of their own domains, and
    // the closed one wrote nothing.
    EXPECT_EQ(read(kLogFile), kBanner);
}

TEST_F(LoggerTest, LongTextsRetryUpToTheLargestBuffer) {
    Logger log;
    ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), 5), 0u);
    // Two lengths on either side of each limit, as a text must be shorter than its buffer. 1023
    // fits the first buffer of 1024 and 1024 needs a retry; 102399 is the longest that fits the
    // largest buffer of 102400, and 102400 is dropped.
    const std::size_t lengths[] = {1023, 1024, 102399, 102400};
    for (std::size_t n : lengths)
        log.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"%s", std::wstring(n, L'a'));
    // A character outside the basic plane takes two UTF-16 units.
    log.logDebug(5, nullptr, "a.cpp", 1, 0xDF, 0, L"%s", std::wstring(1022, L'b') + L"\U0001F600");
    EXPECT_EQ(read(kLogFile), kBanner + std::wstring(1023, L'a') + L"\r\n" +
                                  std::wstring(1024, L'a') + L"\r\n" + std::wstring(102399, L'a') +
                                  L"\r\n" + std::wstring(1022, L'b') + L"\U0001F600\r\n");
}

// Two threads share one logger. Their lines may interleave in any way, but each line must be whole
// and the lines of one thread must keep their order.
TEST_F(LoggerTest, LinesOfSeveralThreadsNeverTear) {
    Logger log;
    ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), 5), 0u);
    constexpr int kLines = 1000;
    const std::wstring pad(200, L'.');
    auto writer = [&](wchar_t id) {
        for (int i = 0; i < kLines; ++i)
            log.logDebug(5, L"writer", "w.cpp", i, 8, 0, L"%c%d%s", id, i, pad);
    };
    std::thread t1(writer, L'A'), t2(writer, L'B');
    // Both joins come before the file is read, so that all lines are in it, and before the locals
    // go away that the threads use by reference.
    t1.join();
    t2.join();

    std::wstring text = read(kLogFile);
    ASSERT_EQ(text.compare(0, kBanner.size(), kBanner), 0);
    int next[2] = {0, 0};
    std::size_t pos = kBanner.size(), lines = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(L"\r\n", pos);
        ASSERT_NE(end, std::wstring::npos) << "unterminated line at " << pos;
        std::wstring line = text.substr(pos, end - pos);
        // Stops before the source line number, which is the loop index here and differs from line
        // to line.
        const std::wstring head = L"[2007/03/05 14:02:09 Mirel DBG_6 Q-16-13-0 w.cpp:writer:";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << plat::toUtf8(line);
        std::size_t text0 = line.find(L"] ");
        ASSERT_NE(text0, std::wstring::npos);
        // Behind "] " come the thread's letter and then its count, so for "] A12..." the letter is
        // at text0 + 2 and "12..." starts at text0 + 3.
        wchar_t id = line[text0 + 2];
        ASSERT_TRUE(id == L'A' || id == L'B') << plat::toUtf8(line);
        // A counter per thread: the next line of that thread must carry exactly this number, which
        // catches lost, doubled and swapped lines.
        int& expectedIndex = next[id - L'A'];
        EXPECT_EQ(line.substr(text0 + 3), std::to_wstring(expectedIndex) + pad);
        ++expectedIndex;
        ++lines;
        pos = end + 2;
    }
    // The checks in the loop cannot notice lines missing at the end of a thread's run; these
    // totals do.
    EXPECT_EQ(lines, 2u * kLines);
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

TEST_F(LoggerTest, OtherFilesAndCallsBeforeInit) {
    const std::wstring other = L"C:\\Logs\\other.log";
    Logger log;
    // Before init nothing is written anywhere, except by writeLine.
    log.logDebug(0, L"f", "a.cpp", 1, 8, 0, L"early %d", 1);
    log.log(0, L"f", "a.cpp", 1, 8, 0, L"early %d", 2);
    // A path of its own does not help before init: the file is not even created.
    log.logToFile(other.c_str(), 0, L"f", "a.cpp", 1, 8, 0, L"early %d", 3);
    log.logDebugToFile(other.c_str(), 0, L"f", "a.cpp", 1, 8, 0, L"early %d", 4);
    EXPECT_EQ(read(other), L"<missing>");
    log.writeLine(other.c_str(), L"plain %s", L"text");
    EXPECT_EQ(read(other), L"plain text\r\n");

    ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), 5), 0u);
    // Three rules in a row: a severity line ignores the configured level, a debug line at 6 is
    // held back by level 5 even for another file, and a null path sends the line to the logger's
    // own file.
    log.logToFile(other.c_str(), 2, L"f", "a.cpp", 3, 8, 0, L"to other");
    log.logDebugToFile(other.c_str(), 6, L"f", "a.cpp", 3, 8, 0, L"filtered");
    log.logDebugToFile(nullptr, 5, L"f", "a.cpp", 3, 8, 0, L"to main");
    // Unlike the call above, a null path does not fall back to the main log here; the text appears
    // in neither file.
    log.writeLine(nullptr, L"nowhere");
    EXPECT_EQ(
        read(other),
        L"plain text\r\n[2007/03/05 14:02:09 Mirel WARNING Q-16-13-0 a.cpp:f:0003] to other\r\n");
    EXPECT_EQ(read(kLogFile),
              kBanner + L"[2007/03/05 14:02:09 Mirel DBG_6 Q-16-13-0 a.cpp:f:0003] to main\r\n");
}

namespace {

// The scope object lives until the function returns, so the exiting line comes after the working
// line.
int tracedWork(int n) {
    TRACE_SCOPE(L"Worker::run");
    MIREL_LOG(kDbgInfo, L"working on %d", n);
    return n;
}

// The text holds "%" signs on purpose: read as a format it would ask for an argument that is not
// there. With no TRACE_SCOPE in the function, the macro finds the empty namespace-level
// mirelTraceScope_ and uses __func__.
void untracedWork() { MIREL_LOG_TEXT(kDbgError, L"100% done %s"); }

}  // namespace

TEST_F(LoggerTest, TraceScopesAndMacrosNameTheFunction) {
    const std::wstring path = L"C:\\Logs\\trace.log";
    // Level 9 lets the entering and exiting lines through. It has to be the module logger, as the
    // macros write to no other.
    ASSERT_EQ(moduleLogger().init(L"trace.log", 13, kLogDir.c_str(), 9), 0u);
    tracedWork(3);
    untracedWork();
    std::wstring text = read(path);
    std::vector<std::wstring> lines;
    for (std::size_t pos = kBanner.size(), end;
         (end = text.find(L"\r\n", pos)) != std::wstring::npos; pos = end + 2)
        lines.push_back(text.substr(pos, end - pos));
    ASSERT_EQ(lines.size(), 4u) << plat::toUtf8(text);
    const std::wstring head = L"[2007/03/05 14:02:09 Mirel ";
    auto body = [&](const std::wstring& line) { return line.substr(head.size()); };
    // Level 9 prints as DBG_10, and the source file is logger.cpp because scope lines carry the
    // logger's own position, not that of the traced function.
    EXPECT_TRUE(body(lines[0]).starts_with(L"DBG_10 Q-16-13-0 logger.cpp:Worker::run:"));
    EXPECT_TRUE(lines[0].ends_with(L"] >> Entering Worker::run"));
    EXPECT_TRUE(body(lines[1]).starts_with(L"DBG_6 Q-16-13-0 logger_test.cpp:Worker::run:0"));
    EXPECT_TRUE(lines[1].ends_with(L"] working on 3"));
    EXPECT_TRUE(lines[2].ends_with(L"] << Exiting Worker::run"));
    EXPECT_TRUE(body(lines[3]).starts_with(L"DBG_1 Q-16-13-0 logger_test.cpp:untracedWork:0"));
    EXPECT_TRUE(lines[3].ends_with(L"] 100% done %s"));

    // At the default level the trace lines stay out.
    ASSERT_EQ(moduleLogger().init(L"quiet.log", 13, kLogDir.c_str(), 5), 0u);
    tracedWork(4);
    text = read(L"C:\\Logs\\quiet.log");
    EXPECT_EQ(text.find(L"Entering"), std::wstring::npos);
    EXPECT_NE(text.find(L"working on 4"), std::wstring::npos);
    moduleLogger().close();
    tracedWork(5);
    // After close() the macros still run but write nothing, so the file must equal the text read
    // before.
    EXPECT_EQ(read(L"C:\\Logs\\quiet.log"), text);
}

TEST_F(LoggerTest, DumpKeyWritesTheTreeToANewFile) {
    Logger log;
    ASSERT_EQ(log.init(L"MirelTrace.log", 13, kLogDir.c_str(), 5), 0u);
    std::wstring path;
    EXPECT_EQ(log.dumpKeyToFile(nullptr, path, kLogDir), 0xC0060003u);

    DbKey* key = createDbKey(L"Settings");
    key->setStringProperty(L"Path", L"C:\\x");
    std::wstring first, second;
    ASSERT_EQ(log.dumpKeyToFile(key, first, kLogDir), 0u);
    // The same key and folder, now with a final "\": both spellings work, and the new UUID gives a
    // second file instead of overwriting the first.
    ASSERT_EQ(log.dumpKeyToFile(key, second, kLogDir + L"\\"), 0u);
    key->destroy();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.starts_with(L"C:\\Logs\\Settings.") && first.ends_with(L".txt"));
    // 36 characters of UUID text and 4 of ".txt".
    EXPECT_EQ(first.size(), std::wstring(L"C:\\Logs\\Settings.").size() + 36 + 4);
    EXPECT_NE(read(first).find(L"_Path_=\"C:\\x\""), std::wstring::npos);
    EXPECT_NE(read(kLogFile).find(L"Settings key saved in file " + first), std::wstring::npos);
    DbKey* lost = createDbKey(L"Lost");
    EXPECT_EQ(log.dumpKeyToFile(lost, path, L"C:\\NoSuchFolder"), 0xC0060001u);
    lost->destroy();
    // A key name that reads as a path stays a file name in the folder.
    DbKey* outside = createDbKey(L"..\\..\\Windows\\x:y");
    ASSERT_EQ(log.dumpKeyToFile(outside, path, kLogDir), 0u);
    outside->destroy();
    // "\" and ":" become "_" while dots stay, so "..\..\Windows\x:y" turns into
    // ".._.._Windows_x_y" and no longer leads out of the folder.
    EXPECT_TRUE(path.starts_with(L"C:\\Logs\\.._.._Windows_x_y.")) << plat::toUtf8(path);
    EXPECT_NE(read(path), L"<missing>");

    // A password below the key is written masked; the key keeps it.
    DbKey* account = createDbKey(L"Account");
    account->addKey(L"Cluster")->setStringProperty(L"password", L"s3cret");
    ASSERT_EQ(log.dumpKeyToFile(account, path, kLogDir), 0u);
    // Eight asterisks stand for a value of six characters, so the mask does not show its length.
    EXPECT_NE(read(path).find(L"_password_=\"********\""), std::wstring::npos)
        << plat::toUtf8(read(path));
    EXPECT_EQ(read(path).find(L"s3cret"), std::wstring::npos);
    std::wstring kept;
    // Asks for "Password" although the property was set as "password": property names are found
    // regardless of case.
    EXPECT_EQ(account->getKey(L"Cluster")->getStringProperty(L"Password", kept), 0u);
    EXPECT_EQ(kept, L"s3cret");
    account->destroy();
}
