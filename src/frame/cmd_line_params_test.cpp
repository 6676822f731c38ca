/*
 * Drives the parameter table through command lines and both kinds of parameter file on a simulated
 * machine, and checks a small named-value list at the end. Most tests parse a line, write or plant
 * a file, and read it back into a second table, so that nothing left in the first can hide a loss.
 * Return codes, row values, the files on disk and the text of the frame log are the evidence. The
 * fixture supplies the machine, an option table and a parser bound to it.
 */
#include "frame/cmd_line_params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "frame/frame_log.h"
#include "frame/inst_value_list.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/sim/host.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// A string and not the bare pointer, so that comparisons look at the characters.
const std::wstring kMarker = kNoValueMarker;

// The option table of the tests: "/DIR:" and "/PASS:" replace, "/LIST:" appends.
std::vector<CmdLineParamEntry> options() {
    std::vector<CmdLineParamEntry> t(9);
    const wchar_t* names[] = {L"/XML:",    L"/CPF:",  L"/NOINSTALL:", L"/HKID:",
                              L"/PARAMS:", L"/PASS:", L"/dir:",       L"/LIST:"};
    // "/dir:" is in lower case on purpose: the tests ask for "/DIR:" and still have to find it.
    for (int i = 0; i < 8; ++i) t[i].name = names[i];
    t[7].append = 1;
    return t;  // the last row's empty name ends the table
}

// EXPECT and not ASSERT: a missing row is recorded as a failure, and the caller goes on with an
// empty string.
std::wstring valueOf(CCmdLineParams& p, const wchar_t* name) {
    std::wstring v;
    EXPECT_EQ(p.GetValue(name, v), 1) << plat::toUtf8(name);
    return v;
}

std::string frameLog() {
    std::string log;
    // A log not there reads as empty, which the tests compare.
    (void)plat::readFile(FrameLogPath(), log);
    return log;
}

class ParamsTest : public ::testing::Test {
protected:
    ParamsTest() { sim.node(L"MASTER").local(); }
    plat::SimDomainBuilder sim;
    std::vector<CmdLineParamEntry> table = options();
    // Holds a pointer into the vector above. Members are built in the order declared, so table
    // must stay before params, and it must not grow, since that would move the rows.
    CCmdLineParams params{table.data(), L" "};
};

TEST_F(ParamsTest, CommandLines) {
    struct Case {
        const wchar_t* line;
        int interactive;
        // Only the rows that matter to a case are listed. An empty list checks just the return
        // code and the silent switch.
        std::vector<std::pair<const wchar_t*, std::wstring>> values;
    } cases[] = {
        {L"/XML:", 1, {{L"/XML:", kMarker}, {L"/CPF:", L""}}},
        {L"/CPF:c:\\p.bin -s", 0, {{L"/CPF:", L"c:\\p.bin"}}},
        {L"-S /XML:x", 0, {{L"/XML:", L"x"}}},
        {L"/XML:x -sa", 1, {}},
        // The platform splits the path at its blank; the rest is joined again.
        {L"/DIR:C:\\Program Files\\Calvory /XML:out.xml",
         1,
         {{L"/DIR:", L"C:\\Program Files\\Calvory"}, {L"/XML:", L"out.xml"}}},
        {L"/dir:\"C:\\Program Files\\x\\\" /LIST:a", 1, {{L"/DIR:", L"C:\\Program Files\\x\\"}}},
        {L"/LIST:a /list:b /DIR:one /DIR:two", 1, {{L"/LIST:", L"a b"}, {L"/DIR:", L"two"}}},
        {L"/HKID:7 /UNKNOWN:1 plain /SIXTEENCHARNAME:x", 1, {{L"/HKID:", L"7"}}},
        {L"   ", 1, {}},
    };
    for (const auto& c : cases) {
        // A fresh table and parser for each case, so that nothing carries over from the line
        // before.
        std::vector<CmdLineParamEntry> t = options();
        CCmdLineParams p(t.data(), L" ");
        int rc = p.Parse(c.line);
        EXPECT_EQ(rc, std::wstring(c.line).find_first_not_of(L' ') == std::wstring::npos ? 0 : -1);
        EXPECT_EQ(p.IsInteractive(), c.interactive) << plat::toUtf8(c.line);
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(valueOf(p, name), value) << plat::toUtf8(c.line) << " " << plat::toUtf8(name);
    }
    std::wstring v;
    EXPECT_EQ(params.GetValue(L"/NONE:", v), -1);
    EXPECT_EQ(params.SetValue(L"/NONE:", L"x", true), -1);
    EXPECT_EQ(params.GetValueLength(L"/NONE:"), 0u);
}

TEST_F(ParamsTest, FindOptionTakesTheLastOccurrence) {
    sim.node(L"MASTER").file(L"C:\\second.xml",
                             "<?xml version='1.0'?>\r\n<Parameters><Param><Name>/DIR:</Name>"
                             "<Value>from file</Value></Param></Parameters>\r\n");
    // first.xml is never put on the disk. Had the first occurrence been taken, its name would turn
    // up in the log and "/DIR:" would stay empty.
    params.Parse(L"/PARAMS:C:\\first.xml /PARAMS:C:\\second.xml");
    std::wstring v;
    EXPECT_EQ(params.FindOption(L"/PARAMS:", v), 1);
    EXPECT_EQ(v, L"C:\\second.xml");
    EXPECT_EQ(valueOf(params, L"/DIR:"), L"from file");
    EXPECT_EQ(params.FindOption(L"/params:", v), 0);  // with case
    std::string log = frameLog();
    EXPECT_NE(log.find("Processing XML param file: C:\\second.xml"), std::string::npos) << log;
    EXPECT_EQ(log.find("first.xml"), std::string::npos) << log;
}

TEST_F(ParamsTest, BothParameterFilesRoundTrip) {
    // The values are chosen to strain the formats: markup characters and blanks, letters outside
    // ASCII, two list entries that become one value, a password, and a switch that must not be
    // written.
    params.Parse(
        L"/DIR:\"C:\\A&B <x>\" /LIST:caf\u00e9 /LIST:\u65e5\u672c /PASS:s3cr&t /NOINSTALL:");
    ASSERT_EQ(params.CreateXmlParamFile(L"C:\\out\\p.xml"), 0);
    // Neither folder exists yet, so these calls also show that the writers make them.
    ASSERT_EQ(params.CreateScrambledParamFile(L"C:\\out\\deep\\p.bin"), 0);

    std::string xml;
    ASSERT_EQ(plat::readFile(L"C:\\out\\p.xml", xml), 0u);
    EXPECT_TRUE(
        xml.starts_with("<?xml version='1.0'?>\r\n<Parameters>\r\n     <Param>\r\n"
                        "          <Name>/DIR:</Name>\r\n"
                        "          <Value>C:\\A&amp;B &lt;x&gt;</Value>\r\n"))
        << xml;
    EXPECT_EQ(xml.find("s3cr"), std::string::npos) << "the password stays out of the XML file";
    EXPECT_EQ(xml.find("NOINSTALL"), std::string::npos);
    std::string bin;
    ASSERT_EQ(plat::readFile(L"C:\\out\\deep\\p.bin", bin), 0u);
    // The body is UTF-16 before scrambling, so the search uses the same encoding; the narrow bytes
    // would not be found even in plain text.
    EXPECT_EQ(bin.find(plat::toUtf16le(L"s3cr")), std::string::npos) << "scrambled";
    for (const wchar_t* f : {L"C:\\out\\p.xml", L"C:\\out\\deep\\p.bin"}) {
        struct stat st;
        // The simulated path is mapped to the real file behind it, so the host's own permission
        // bits can be read. The mask drops the file type, and 0600 means read and write for the
        // owner alone.
        ASSERT_EQ(::stat(plat::hostPath(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << plat::toUtf8(f);
    }

    for (const wchar_t* file : {L"C:\\out\\p.xml", L"C:\\out\\deep\\p.bin"}) {
        // Reads into a new table, so that each value found can only have come from the file.
        std::vector<CmdLineParamEntry> t = options();
        CCmdLineParams back(t.data(), L" ");
        back.Parse(std::wstring(L"/PARAMS:") + file);
        EXPECT_EQ(valueOf(back, L"/DIR:"), L"C:\\A&B <x>") << plat::toUtf8(file);
        EXPECT_EQ(valueOf(back, L"/LIST:"), L"caf\u00e9 \u65e5\u672c");
        EXPECT_EQ(valueOf(back, L"/NOINSTALL:"), L"");
        EXPECT_EQ(valueOf(back, L"/PASS:"),
                  std::wstring(file).ends_with(L".bin") ? L"s3cr&t" : L"");
    }
    std::string log = frameLog();
    // Reading the scrambled file logs each of its lines, which is where the password could slip
    // out. The masked form below proves that the line was logged at all.
    EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
    EXPECT_NE(log.find("/PASS:*******"), std::string::npos) << log;
}

TEST_F(ParamsTest, WithoutAPathANewPrivateFileInTheUserTemporaryFolder) {
    params.Parse(L"/DIR:x");
    ASSERT_EQ(params.CreateXmlParamFile(L""), 0);
    // The same call again must pick another name, since the temporary file is only ever created
    // new.
    ASSERT_EQ(params.CreateXmlParamFile(L""), 0);
    std::vector<plat::DirEntry> files;
    ASSERT_EQ(plat::listDirectory(plat::userTempPath(), files), 0u);
    ASSERT_EQ(files.size(), 2u);  // two new files, neither overwritten
    for (const auto& f : files)
        EXPECT_TRUE(plat::istartsWith(f.name, L"hkp")) << plat::toUtf8(f.name);
    EXPECT_NE(frameLog().find("Wrote param file C:\\"), std::string::npos);
}

// An obfuscated file written from lines as a person would put them.
std::string scrambledFile(const std::wstring& text) {
    // Builds the layout CreateScrambledParamFile writes, a four-byte length with the low byte
    // first and then the scrambled body. It takes any text, so tests can plant lines the writer
    // would not produce.
    std::string body = plat::toUtf16le(text);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((body.size() >> (8 * i)) & 0xFF);
    return out + CParamScrambler().Scramble(body);
}

TEST_F(ParamsTest, ObfuscatedFileLines) {
    // The lines cover, in order: blanks before the name and after the colon, an option without a
    // value, a line with no slash, a colon 16 places after the slash where 15 is the limit, and a
    // value that the command line adds to.
    sim.node(L"MASTER").file(L"C:\\p.bin", scrambledFile(L"   /PASS:  hunter2\r\n"
                                                         L"/DIR:\r\n"
                                                         L"no slash: here\r\n"
                                                         L"/ABCDEFGHIJKLMNO:colon sixteen after\r\n"
                                                         L"/LIST:one\r\n"));
    params.Parse(L"/PARAMS:C:\\p.bin /LIST:two");
    EXPECT_EQ(valueOf(params, L"/PASS:"), L"hunter2");
    EXPECT_EQ(valueOf(params, L"/DIR:"), kMarker);
    EXPECT_EQ(valueOf(params, L"/LIST:"), L"one two");
    std::string log = frameLog();
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("Processing encrypted param file: C:\\p.bin"), std::string::npos);
    EXPECT_NE(log.find(":  /PASS:*******\r\n"), std::string::npos) << log;
}

// However its option is spelt, a password line is logged masked.
TEST_F(ParamsTest, APasswordLineInAnyCaseStaysOutOfTheLog) {
    sim.node(L"MASTER").file(L"C:\\p.bin", scrambledFile(L"/pass:hunter2\r\n  /Pass: hunter3\r\n"));
    params.Parse(L"/PARAMS:C:\\p.bin");
    // "/PASS:" does not append, so the second line replaces the first. The log search below uses
    // the start both values share and so covers both lines.
    EXPECT_EQ(valueOf(params, L"/PASS:"), L"hunter3");
    std::string log = frameLog();
    EXPECT_EQ(log.find("hunter"), std::string::npos) << log;
    EXPECT_NE(log.find(":  /PASS:*******\r\n"), std::string::npos) << log;
}

// A value a file would not give back as it was refuses the file whole: a line break would make
// another option of the scrambled file, and the XML file cannot hold most control characters.
TEST_F(ParamsTest, AValueAFileCannotHoldWritesNoFile) {
    // The length is given because a string built from the literal alone would stop at the NUL: 3
    // characters, the NUL and 4 more make 8.
    const std::wstring nul(L"cut\0here", 8);
    for (const std::wstring& value :
         {std::wstring(L"a\r\n/PASS:x"), nul, std::wstring(L"bell\x07")}) {
        // Parsing clears the value left by the round before and gives "/DIR:" one that could be
        // written, so the refusal is seen to cover the whole table. The bad value is set directly,
        // past the parser.
        params.Parse(L"/DIR:d");
        params.SetValue(L"/LIST:", value, false);
        EXPECT_EQ(params.CreateXmlParamFile(L"C:\\x.xml"), -1);
        EXPECT_EQ(params.CreateScrambledParamFile(L"C:\\x.bin"), -1);
        std::uint32_t attrs = 0;
        // An error from getAttributes means that no file is there.
        EXPECT_NE(plat::getAttributes(L"C:\\x.xml", attrs), 0u);
        EXPECT_NE(plat::getAttributes(L"C:\\x.bin", attrs), 0u);
    }
    EXPECT_NE(frameLog().find("ERROR: the value of /LIST: holds a character a param file cannot "
                              "hold; no file written"),
              std::string::npos);
    // XML has no place for U+FFFF; the scrambled file keeps it, and a tab in both.
    params.Parse(L"");
    params.SetValue(L"/DIR:", L"a\tb", false);
    params.SetValue(L"/LIST:", L"x\uFFFF", false);
    // The tab is allowed in both files, so the U+FFFF alone causes this refusal.
    EXPECT_EQ(params.CreateXmlParamFile(L"C:\\x.xml"), -1);
    ASSERT_EQ(params.CreateScrambledParamFile(L"C:\\x.bin"), 0);
    std::vector<CmdLineParamEntry> t = options();
    CCmdLineParams back(t.data(), L" ");
    back.Parse(L"/PARAMS:C:\\x.bin");
    EXPECT_EQ(valueOf(back, L"/DIR:"), L"a\tb");
    EXPECT_EQ(valueOf(back, L"/LIST:"), L"x\uFFFF");
}

TEST_F(ParamsTest, UnreadableAndOversizedFilesReadNothing) {
    std::string big(4, '\0');
    big[1] = 0x20;  // 8192
    big[0] = 1;     // 8193
    // The body really has 8193 bytes, so it is the limit that refuses the file and not a shortage
    // of data.
    sim.node(L"MASTER").file(L"C:\\big.bin", big + std::string(8193, 'x'));
    params.Parse(L"/PARAMS:C:\\missing.bin /DIR:d");
    // A file that cannot be opened does not stop the rest of the line from being processed.
    EXPECT_EQ(valueOf(params, L"/DIR:"), L"d");
    params.Parse(L"/PARAMS:C:\\big.bin");
    std::string log = frameLog();
    for (const char* line :
         {"ERROR: Unable to determine param file format, defaulting to encrypted file format",
          "ERROR: Unable to open param file", "Opening file C:\\missing.bin returned error code 2.",
          "ERROR: param file body of 8193 bytes is longer than 8192"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // A table too large for the obfuscated format is refused, not cut.
    params.SetValue(L"/DIR:", std::wstring(5000, L'x'), false);
    EXPECT_EQ(params.CreateScrambledParamFile(L"C:\\too-big.bin"), -1);
    std::uint32_t attrs = 0;
    EXPECT_NE(plat::getAttributes(L"C:\\too-big.bin", attrs), 0u);
}

TEST(ValueList, AddFindRemove) {
    CInstValueList list;
    // A name may have at most 24 characters: 25 give -3. A name already present with a value other
    // than 0 gives -1.
    EXPECT_EQ(list.Add(std::wstring(25, L'n'), 1, 0), -3);
    EXPECT_EQ(list.Add(std::wstring(24, L'n'), 1, 0), 0);
    EXPECT_EQ(list.Add(L"Mode", 4, 9), 0);
    EXPECT_EQ(list.Add(L"Mode", 5, 0), -1);
    EXPECT_EQ(list.Find(L"mode"), 0);  // with case
    // Find answers 0 both for a missing name and for a stored 0, so the second Add goes through
    // and Remove finds nothing to take.
    EXPECT_EQ(list.Add(L"Zero", 0, 0), 0);
    EXPECT_EQ(list.Add(L"Zero", 0, 0), 0);  // a value of 0 counts as absent
    EXPECT_EQ(list.Remove(L"Zero"), -2);
    EXPECT_EQ(list.Remove(L"Mode"), 0);
    EXPECT_EQ(list.Find(L"Mode"), 0);
    EXPECT_EQ(list.Remove(L"Mode"), -2);
    // Left are the 24-character name and the two "Zero" entries; "Mode" was removed.
    EXPECT_EQ(list.size(), 3u);
}

}  // namespace
