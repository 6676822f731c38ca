/*
 * Tests the file channel that carries progress events as fixed, blank-padded records, from making
 * and framing the text to a listening thread that hands records to a listener. The record, framing
 * and truncation tests work on bytes in memory; the CommTest cases use a file, with writer and
 * reader as separate channel objects on one path. A reader must connect before the writer writes,
 * because connecting in listen mode empties the file. Two small CommStream classes replace the
 * file where a test needs a stream that runs dry or fails.
 */
#include "engine/file_communication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "engine/engine_testing.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

using namespace enginetest;

namespace {

const std::wstring kCommPath = L"C:\\Mirel\\MirelCOMM.log";

// The blank-padded text a reader gets for a message.
std::wstring padded(const std::wstring& text) {
    // The text must fit in a record's 2047 UTF-16 units, or the subtraction gives no usable count.
    // Units are counted rather than wchar_t, since a character outside the basic plane takes two.
    // A text of 100 units gets 1947 blanks.
    return text + std::wstring(comm::kRecordUnits - plat::utf16Length(text), L' ');
}

std::string fileBytes(const std::wstring& path) {
    std::string bytes;
    EXPECT_EQ(plat::readFile(path, bytes), 0u);
    return bytes;
}

// Bytes in memory; when a read finds nothing more, the channel is told to stop, as its owner
// would once the writer is done.
class DryingStream : public CommStream {
public:
    DryingStream(std::string bytes, FileCommunication* channel)
        : bytes_(std::move(bytes)), channel_(channel) {}
    bool positioned() const override { return true; }
    std::uint32_t readAt(std::uint64_t offset, void* buf, std::size_t n,
                         std::size_t& got) override {
        // An offset at or past the end gives 0 bytes instead of a wrapped difference. With 5000
        // bytes held, a read of 4094 at offset 4094 gets the remaining 906.
        got = offset < bytes_.size() ? std::min<std::size_t>(n, bytes_.size() - offset) : 0;
        if (got) std::memcpy(buf, bytes_.data() + offset, got);
        // Runs inside the channel's own read, so the waiting readNotification returns an empty
        // text instead of polling for more.
        if (!got) channel_->StopListening();
        return 0;
    }
    std::uint32_t append(const void*, std::size_t) override { return 5; }

private:
    std::string bytes_;
    FileCommunication* channel_;
};

// Every read fails, as a stream on a lost share does.
class FailingStream : public CommStream {
public:
    // The counter belongs to the test and outlives the stream, which the channel owns and drops
    // when it reconnects. It is atomic because the listener thread counts while the test thread
    // looks.
    explicit FailingStream(std::atomic<int>* reads) : reads_(reads) {}
    bool positioned() const override { return true; }
    std::uint32_t readAt(std::uint64_t, void*, std::size_t, std::size_t& got) override {
        got = 0;
        ++*reads_;
        return fail(plat::kErrBadNetPath);
    }
    std::uint32_t append(const void*, std::size_t) override { return fail(5); }

private:
    std::atomic<int>* reads_;
};

class CommTest : public DomainFixture {
protected:
    void SetUp() override {
        DomainFixture::SetUp();
        ASSERT_EQ(plat::createDirectories(L"C:\\Mirel"), 0u);
    }

    // An ASSERT_ failure in this helper or the two below leaves the helper, not the calling test,
    // which then goes on. The mode is set first because Connect without one is refused with 87.
    void openWriter(FileCommunication& w) {
        w.SetMode(FileCommunication::kModeWrite);
        ASSERT_EQ(w.setCommunicationFile(kCommPath), 0);
        ASSERT_EQ(w.Connect(), 0);
    }
    // A listening reader whose stream fails at once; reconnects open path.
    void startBroken(FileCommunication& r, RecordingListener& l, const std::wstring& path,
                     std::atomic<int>& reads) {
        r.SetMode(FileCommunication::kModeListen);
        ASSERT_EQ(r.setCommunicationFile(path), 0);
        ASSERT_EQ(r.RegisterMsgListener(&l), 0);
        ASSERT_EQ(r.setStream(std::make_unique<FailingStream>(&reads)), 0);
        ASSERT_EQ(r.Listen(), 0);
    }
    // Connect in listen mode empties the file, so call this before anything a test wants delivered
    // is written. The listener is registered before Listen starts the thread, so the first record
    // finds it in place.
    void startReader(FileCommunication& r, RecordingListener& l) {
        r.SetMode(FileCommunication::kModeListen);
        ASSERT_EQ(r.setCommunicationFile(kCommPath), 0);
        ASSERT_EQ(r.RegisterMsgListener(&l), 0);
        ASSERT_EQ(r.Connect(), 0);
        ASSERT_EQ(r.Listen(), 0);
    }
};

}  // namespace

TEST(CommRecords, RecordIsTheTextPaddedWithBlanksTo4094Bytes) {
    const std::wstring text(100, L'x');
    std::string record = comm::makeRecord(text);
    // 4094 bytes are 2047 UTF-16 units. The 100 letters take bytes 0 to 199, so the blanks start
    // at byte 200, each a 0x20 followed by a zero byte.
    ASSERT_EQ(record.size(), 4094u);
    EXPECT_EQ(record.substr(0, 200), plat::toUtf16le(text));
    for (std::size_t i = 200; i < record.size(); i += 2) {
        ASSERT_EQ(record[i], ' ') << i;
        ASSERT_EQ(record[i + 1], '\0') << i;
    }
    EXPECT_EQ(comm::recordText(record), padded(text));
    // A NUL inside a record ends its text.
    std::string withNul = plat::toUtf16le(L"ab") + std::string(2, '\0') + plat::toUtf16le(L"cd");
    EXPECT_EQ(comm::recordText(withNul), L"ab");
}

// recordableText may shorten the details and the component until the written XML fits in 2047
// units. The cases cover a plain long text, escaping that turns 3000 quotes into 18000 units, a
// surrogate pair at the start, and two fields of 1500 that exceed the limit only together.
TEST(CommRecords, TooLongEventIsCutToFitAndStillParses) {
    struct Case {
        std::wstring sDetails, component;
    } cases[] = {
        {std::wstring(5000, L'd'), L"Core"},
        {std::wstring(3000, L'"'), L"Core"},  // each quote takes six units when written
        {L"\U0001F600" + std::wstring(3000, L'e'), L"Core"},
        {std::wstring(1500, L'd'), std::wstring(1500, L'c')},
    };
    for (const auto& c : cases) {
        DetailedProgressEvent e = makeEvent(5, 2);
        e.sDetails = c.sDetails;
        e.component = c.component;
        std::wstring text;
        ASSERT_TRUE(comm::recordableText(e, text));
        EXPECT_LE(plat::utf16Length(text), comm::kRecordUnits);
        DetailedProgressEvent back;
        // Parsing the record back shows that the cut fell neither inside an escape nor inside a
        // tag.
        ASSERT_EQ(back.fromXML(comm::recordText(comm::makeRecord(text))), 0u);
        EXPECT_EQ(back.event, 5);
        EXPECT_EQ(back.iDetails, e.iDetails);
        EXPECT_EQ(c.sDetails.rfind(back.sDetails, 0), 0u) << "SDetails is a prefix";
        EXPECT_EQ(c.component.rfind(back.component, 0), 0u);
    }
    DetailedProgressEvent hopeless = makeEvent(5, 2);
    // The node name is not shortened: its 3000 units alone exceed the 2047 of a record, so no
    // recordable text exists.
    hopeless.node = std::wstring(3000, L'n');
    std::wstring text;
    EXPECT_FALSE(comm::recordableText(hopeless, text));
}

TEST(CommRecords, FramerSplitsAfterClosingTagsWhateverThePieces) {
    const std::wstring a = makeEvent(5, 1, 1).toXML(), b = makeEvent(11, 1, 2).toXML();
    const std::string wire = plat::toUtf16le(a + b);
    // Pieces of 1, 3 and 7 bytes split UTF-16 units and tags in the middle; the last size hands
    // over both messages at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), wire.size()}) {
        comm::MessageFramer framer;
        std::vector<std::wstring> got;
        for (std::size_t at = 0; at < wire.size(); at += piece) {
            framer.add(std::string_view(wire).substr(at, piece));
            for (std::wstring m; framer.take(m);) got.push_back(m);
        }
        ASSERT_EQ(got.size(), 2u) << piece;
        EXPECT_EQ(got[0], a);
        EXPECT_EQ(got[1], b);
        EXPECT_EQ(framer.pending(), 0u);
    }
    // Text without a closing tag is dropped once it passes the bound; framing goes on after it.
    comm::MessageFramer framer;
    framer.add(std::string(comm::MessageFramer::kMaxPending + 100, 'x'));
    std::wstring m;
    EXPECT_FALSE(framer.take(m));
    EXPECT_LE(framer.pending(), 64u);
    framer.add(plat::toUtf16le(a));
    ASSERT_TRUE(framer.take(m));
    // Searched for rather than compared, because a remainder of the dropped text may still stand
    // in front of the message.
    EXPECT_NE(m.find(L"<_zrDEvent_"), std::wstring::npos);
}

TEST_F(CommTest, WriterAppendsOneFixedRecordPerEvent) {
    FileCommunication w(L"N1");
    openWriter(w);
    DetailedProgressEvent first = makeEvent(5, 4, 1), second = makeEvent(5, 1, 1);
    ASSERT_EQ(w.sendNotification(first), 0);
    ASSERT_EQ(w.sendNotification(second), 0);
    DetailedProgressEvent tooLong = makeEvent(11, 2, 0, std::wstring(4000, L'z'));
    ASSERT_EQ(w.sendNotification(tooLong), 0);
    std::string bytes = fileBytes(kCommPath);
    ASSERT_EQ(bytes.size(), 3 * comm::kRecordBytes);
    EXPECT_EQ(bytes.substr(0, 4094), comm::makeRecord(first.toXML()));
    EXPECT_EQ(bytes.substr(4094, 4094), comm::makeRecord(second.toXML()));
    DetailedProgressEvent back;
    ASSERT_EQ(back.fromXML(comm::recordText(bytes.substr(8188))), 0u);
    EXPECT_EQ(back.stage, 2);
    EXPECT_FALSE(back.sDetails.empty());
}

TEST_F(CommTest, ReaderDeliversEachRecordOnceWholeWhenItIsComplete) {
    FileCommunication reader(L"N1");
    RecordingListener got;
    startReader(reader, got);  // before anything was written
    plat::sleepMs(300);
    EXPECT_EQ(got.count(), 0u);

    // A record written in two pieces arrives once, whole.
    const std::string record0 = comm::makeRecord(makeEvent(5, 4, 0).toXML());
    // 1001 is odd, so the first piece ends in the middle of a UTF-16 unit; the other 3093 bytes
    // complete the record.
    appendShared(kCommPath, record0.substr(0, 1001));
    plat::sleepMs(300);
    EXPECT_EQ(got.count(), 0u);
    appendShared(kCommPath, record0.substr(1001));
    ASSERT_TRUE(eventually([&] { return got.count() == 1; }));

    // Two records written at once are two messages with nothing of each other.
    FileCommunication writer(L"N1");
    // The reader already stands at byte 4094, so connecting in write mode must keep the file's
    // contents and append behind them.
    openWriter(writer);
    ASSERT_EQ(writer.sendNotification(makeEvent(5, 1, 1)), 0);
    ASSERT_EQ(writer.sendNotification(makeEvent(11, 1, 2)), 0);
    ASSERT_TRUE(eventually([&] { return got.count() == 3; }));
    auto texts = got.texts();
    EXPECT_EQ(texts[0], padded(makeEvent(5, 4, 0).toXML()));
    EXPECT_EQ(texts[1], padded(makeEvent(5, 1, 1).toXML()));
    EXPECT_EQ(texts[2], padded(makeEvent(11, 1, 2).toXML()));

    // Stopping while it waits ends the thread without further messages.
    reader.StopListening();
    EXPECT_EQ(reader.WaitListenerEnd(realMs(30000)), 0u);
    ASSERT_EQ(writer.sendNotification(makeEvent(5, 1, 3)), 0);
    plat::sleepMs(300);
    EXPECT_EQ(got.count(), 3u);

    // Listening again starts a new file, read from its first record.
    reader.disconnect();
    writer.disconnect();
    // Both ends have let go before the reader connects again and empties the file; the writer is
    // opened after that, so its record is the first in it.
    ASSERT_EQ(reader.Connect(), 0);
    ASSERT_EQ(reader.Listen(), 0);
    openWriter(writer);
    ASSERT_EQ(writer.sendNotification(makeEvent(11, 0, 4)), 0);
    ASSERT_TRUE(eventually([&] { return got.count() == 4; }));
    EXPECT_EQ(got.events().back().componentID, 4);
}

TEST_F(CommTest, WriterProcessAndReaderExchangeFiftyRecordsInOrder) {
    FileCommunication reader(L"N1");
    RecordingListener got;
    startReader(reader, got);
    plat::Process child;
    ASSERT_EQ(child.start(std::vector<std::wstring>{testChild(), L"--comm", kCommPath, L"50"}), 0u);
    ASSERT_EQ(child.wait(realMs(60000)), 0u);
    ASSERT_EQ(child.exitCode(), 0u);
    // Waiting for at least 50 and then requiring exactly 50 shows up a record delivered twice; the
    // matching componentID proves the order.
    ASSERT_TRUE(eventually([&] { return got.count() >= 50; }));
    auto events = got.events();
    ASSERT_EQ(events.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(events[i].componentID, i);
        EXPECT_EQ(events[i].node, L"CHILD");
    }
}

TEST_F(CommTest, ListenModeStartsFromAnEmptyFile) {
    ASSERT_EQ(plat::writeFile(kCommPath, comm::makeRecord(L"<_old_/>")), 0u);
    FileCommunication reader;
    reader.SetMode(FileCommunication::kModeListen);
    ASSERT_EQ(reader.setCommunicationFile(kCommPath), 0);
    {
        // An open without sharing keeps Connect from emptying the file. The system's code comes
        // back unchanged and the channel stays closed, yet the same object can connect once the
        // holder is gone.
        plat::File holder;
        ASSERT_EQ(holder.open(kCommPath, plat::kAccessRead, plat::kShareNone,
                              plat::Disposition::OpenExisting),
                  0u);
        EXPECT_EQ(reader.Connect(), int(plat::kErrSharingViolation));
        EXPECT_FALSE(reader.isOpen());
    }
    ASSERT_EQ(reader.Connect(), 0);
    EXPECT_EQ(fileBytes(kCommPath).size(), 0u);
    // A file that is not there is no failure; a folder that is not there cannot be opened.
    reader.disconnect();
    ASSERT_EQ(plat::deleteFile(kCommPath), 0u);
    EXPECT_EQ(reader.Connect(), 0);
    reader.disconnect();
    ASSERT_EQ(reader.setCommunicationFile(L"C:\\Nowhere\\MirelCOMM.log"), 0);
    EXPECT_EQ(reader.Connect(), int(FileCommunication::kErrOpenComm));
}

// 87 answers an argument that cannot be used or a Connect without a mode; 0x8CA answers reading
// and sending while no stream is open. The refused empty path leaves the earlier one in place.
TEST_F(CommTest, CallsOutOfOrderAreRefused) {
    FileCommunication c;
    EXPECT_EQ(c.setCommunicationFile(kCommPath), 0);
    EXPECT_EQ(c.setCommunicationFile(L""), 87);
    EXPECT_EQ(c.path(), kCommPath);
    EXPECT_EQ(c.Connect(), 87);  // no mode
    EXPECT_EQ(c.setStream(nullptr), 87);
    EXPECT_FALSE(c.isOpen());
    EXPECT_EQ(c.setCommunicationFile(plat::OsHandle()), 87);
    EXPECT_EQ(c.RegisterMsgListener(nullptr), 87);
    EXPECT_EQ(c.sendNotification(makeEvent(5, 1)), 0x8CA);
    std::wstring text;
    EXPECT_EQ(c.readNotification(text), 0x8CA);
    std::unique_ptr<wchar_t[]> block;
    int count = -1;
    EXPECT_EQ(c.readNotification(block, count), 0x8CA);
    // Even a refused read hands out a zeroed block of 2048 characters, one more than a record's
    // 2047 units, and leaves the count untouched.
    ASSERT_TRUE(block);
    EXPECT_EQ(count, -1);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(c.isServer(), 0);
}

TEST(CommReader, TruncatedFileNeverGivesAPartialRecord) {
    std::string file;
    std::vector<std::wstring> texts;
    for (int i = 0; i < 3; ++i) {
        texts.push_back(padded(makeEvent(5, 4, i).toXML()));
        file += comm::makeRecord(texts.back());
    }
    // Tries each length from 0 to 12282 bytes. The expected number is that of the whole records in
    // it: a cut at 8187 gives one, at 8188 two.
    for (std::size_t cut = 0; cut <= file.size(); ++cut) {
        FileCommunication channel;
        ASSERT_EQ(channel.setStream(std::make_unique<DryingStream>(file.substr(0, cut), &channel)),
                  0);
        std::vector<std::wstring> got;
        for (;;) {
            std::wstring text;
            ASSERT_EQ(channel.readNotification(text), 0);
            if (text.empty()) break;  // stopped: nothing more came
            got.push_back(text);
        }
        ASSERT_EQ(got.size(), cut / comm::kRecordBytes) << cut;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], texts[i]) << cut;
        ASSERT_EQ(channel.recordIndex(), int(got.size()));
    }
}

TEST_F(CommTest, BrokenStreamIsReopenedOrReportedAfterSixAttempts) {
    // Repaired: the file opens again and its first record is read from the start.
    {
        FileCommunication writer;
        openWriter(writer);
        // Written before the reader starts, so it arrives only if reopening, unlike Connect in
        // listen mode, leaves the file's contents alone.
        ASSERT_EQ(writer.sendNotification(makeEvent(5, 1, 7)), 0);
        FileCommunication reader(L"N1");
        RecordingListener got;
        std::atomic<int> reads{0};
        startBroken(reader, got, kCommPath, reads);
        ASSERT_TRUE(eventually([&] { return got.count() == 1; }));
        EXPECT_EQ(got.events()[0].componentID, 7);
        EXPECT_EQ(reads.load(), 1);
    }
    // Lost for good: six Event 14 / Stage 3 messages, then Stage 2 and the thread ends.
    FileCommunication reader(L"N1");
    RecordingListener got;
    std::atomic<int> reads{0};
    startBroken(reader, got, L"\\\\GONE\\C$\\Mirel\\MirelCOMM.log", reads);
    ASSERT_EQ(reader.WaitListenerEnd(realMs(60000)), 0u);
    auto events = got.events();
    ASSERT_EQ(events.size(), 7u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, 14);
        EXPECT_EQ(events[i].stage, i < 6 ? 3 : 2);
        EXPECT_EQ(events[i].node, L"N1");
        EXPECT_EQ(events[i].iDetails, int(FileCommunication::kErrOpenComm));
    }
}

TEST_F(CommTest, StopDuringReconnectPauseEndsThreadPromptly) {
    plat::setTimeScale(1.0);  // a real 30 s pause: only the stop can end it in time
    FileCommunication reader(L"N1");
    RecordingListener got;
    std::atomic<int> reads{0};
    startBroken(reader, got, kCommPath, reads);
    // The first failed read sends the thread into its pause; stopping earlier would not test the
    // wait.
    ASSERT_TRUE(eventually([&] { return reads.load() == 1; }));
    plat::sleepMs(20);  // into the pause
    const std::uint64_t before = plat::tickMs();
    reader.StopListening();
    // Well inside the 30 s pause, and time enough for a loaded machine.
    EXPECT_EQ(reader.WaitListenerEnd(20000), 0u);
    EXPECT_LT(plat::tickMs() - before, 20000u);
    reader.disconnect();
    // The scale set above is not bound to this test, so the short one is put back for the tests
    // after it.
    plat::setTimeScale(0.001);
    EXPECT_EQ(got.count(), 0u);  // a stop is no broken channel
}
