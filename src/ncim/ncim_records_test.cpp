/*
 * Tests the lock owner record through its text, file and display forms, and the default values of
 * the node records. The first test builds a simulated domain so that Fill has known names to find,
 * then sends the record through Format, Parse and the file. The later lock tests feed Parse with
 * literal text and need no domain. The last test checks that Clear brings back the defaults and
 * that validity follows the identifying field.
 */
#include "ncim/ncim_records.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

TEST(LockInfo, FillFormatParseRoundTrip) {
    // The simulated node and the user configuration must be in place before Fill, which reads the
    // computer, user and domain names from the platform.
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    ASSERT_TRUE(
        plat::writeFileAtomic(sim.root() / "security.conf",
                              "[user]\nname = CORP\\Administrator\nfull_name = Site Admin\n"));
    LOCK_INFO mine;
    mine.Fill();
    EXPECT_EQ(mine.node, L"MASTER.corp.example.test");
    EXPECT_EQ(mine.userName, L"Administrator@corp.example.test");
    EXPECT_EQ(mine.userDesc, L"Site Admin");  // the account's display name
    EXPECT_TRUE(mine.taskName.empty());       // no windows in this process
    EXPECT_GT(mine.dateTime, 0);
    // Fill leaves this field empty, so it is set by hand to give the round trip a last field to
    // carry.
    mine.taskName = L"Installer";

    std::wstring text = mine.Format();
    std::wregex shape(LR"(1\t[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}\t\d+\t.*)");
    EXPECT_TRUE(std::regex_match(text, shape)) << plat::toUtf8(text);

    LOCK_INFO back;
    back.Parse(text);
    EXPECT_EQ(back.dateTime, mine.dateTime);
    EXPECT_EQ(back.node, mine.node);
    EXPECT_EQ(back.userName, mine.userName);
    EXPECT_EQ(back.userDesc, L"Site Admin");
    EXPECT_EQ(back.taskName, L"Installer");

    // Through the owner file, as UTF-16LE without a byte-order mark.
    ASSERT_EQ(mine.WriteToFile(L"C:\\owner.txt"), 0u);
    std::string bytes;
    ASSERT_EQ(plat::readFile(L"C:\\owner.txt", bytes), 0u);
    // Equality with the bare conversion of the text also rules out a byte-order mark or a line
    // end.
    EXPECT_EQ(bytes, plat::toUtf16le(text));
    LOCK_INFO fromFile;
    ASSERT_EQ(fromFile.ReadFromFile(L"C:\\owner.txt"), 0u);
    EXPECT_EQ(fromFile.Format(), text);
    // The record still holds the owner read above, so this shows that a failed open empties it.
    EXPECT_EQ(fromFile.ReadFromFile(L"C:\\none.txt"), plat::kErrFileNotFound);
    EXPECT_FALSE(fromFile.IsValid());
}

TEST(LockInfo, ParsesPartialAndMalformedTexts) {
    // In order: an empty field between two tabs, a text that ends before taskName, surplus fields
    // after it, a wrong marker, a marker without its tab, and no text.
    struct Case {
        const wchar_t* text;
        std::int32_t dateTime;
        const wchar_t* node;
        const wchar_t* userDesc;
        const wchar_t* taskName;
    } cases[] = {
        {L"1\tMon Jan 05 10:00:00 2009\t1231149600\tN1\tu@d\t\tSetup", 1231149600, L"N1", L"",
         L"Setup"},
        {L"1\tt\t5\tN1\tu\tdesc", 5, L"N1", L"desc", L""},
        {L"1\tt\t5\tN1\tu\td\tt\textra\tmore", 5, L"N1", L"d", L"t"},
        {L"2\tt\t5\tN1\tu\td\tt", 0, L"", L"", L""},
        {L"1 t\t5\tN1", 0, L"", L"", L""},
        {L"", 0, L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.text));
        LOCK_INFO r;
        r.taskName = L"stale";  // parsing replaces everything
        r.Parse(c.text);
        EXPECT_EQ(r.dateTime, c.dateTime);
        EXPECT_EQ(r.node, c.node);
        EXPECT_EQ(r.userDesc, c.userDesc);
        EXPECT_EQ(r.taskName, c.taskName);
    }
}

TEST(LockInfo, DisplayText) {
    LOCK_INFO r;
    EXPECT_EQ(r.ToString(), L"(null LOCK_INFO)");
    // A time of 0 does not make the record invalid, since only node decides that. The x stands in
    // the local time field, which Parse ignores.
    r.Parse(L"1\tx\t0\tN1\tbob\tBob B\tSetup");
    std::wstring s = r.ToString();
    std::wstring expectedTail = L") node='N1' userName='bob' userDesc='Bob B' taskName='Setup'";
    // The local time in the middle depends on the time zone, so only the 11 characters before it
    // and the tail after it are compared.
    EXPECT_EQ(s.substr(0, 11), L"dateTime=0 ");
    EXPECT_EQ(s.substr(s.size() - expectedTail.size()), expectedTail);
    // A tab inside a field would split it on reading: it is written as a blank.
    r.taskName = L"a\tb";
    LOCK_INFO back;
    back.Parse(r.Format());
    EXPECT_EQ(back.taskName, L"a b");
    r.Clear();
    EXPECT_EQ(r.ToString(), L"(null LOCK_INFO)");
}

TEST(NodeRecords, DefaultsAndClear) {
    // These defaults are not all zero, so Clear has to restore 2 here and not merely blank the
    // record.
    NODE_PROCESSOR_INFO p;
    EXPECT_EQ(p.family, 2);
    EXPECT_EQ(p.architecture, 0xFFFF);
    p.family = 6;
    p.name = L"x";
    p.Clear();
    EXPECT_EQ(p.family, 2);
    EXPECT_TRUE(p.name.empty());

    NODE_NIC_INFO nic;
    EXPECT_FALSE(nic.IsValid());
    nic.macAddress = L"00:11:22:33:44:55";
    EXPECT_TRUE(nic.IsValid());
    nic.Clear();
    EXPECT_FALSE(nic.IsValid());

    NODE_DISK_INFO disk;
    disk.deviceId = L"C:";
    disk.size = 1;
    EXPECT_TRUE(disk.IsValid());
    disk.Clear();
    EXPECT_FALSE(disk.IsValid());
    EXPECT_EQ(disk.size, 0u);

    NODE_OS_INFO os;
    os.majorVersion = 5;
    os.versionText = L"5.2";
    os.Clear();
    EXPECT_EQ(os.majorVersion, 0);
    EXPECT_TRUE(os.versionText.empty());
}
