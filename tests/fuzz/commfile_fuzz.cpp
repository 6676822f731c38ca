// The master's read loop of the communication file (FileCommunication's listener thread and
// readNotification) on hostile bytes, handed out in pieces as a writer on the node appends them.
//
// The first byte picks the stream (bit 0: the communication file, records at fixed places; or a
// child installer's pipe, messages one after the other) and the size of the pieces a read gets;
// the rest are the bytes. The loop ends by itself once the bytes are read: in a file, every
// complete record reaches the listener as its record's text (at most 2047 units, no NUL), in
// order, and a record cut short never does; through a pipe, the listener gets the messages the
// framer gives for the whole input and the loop ends at the end of the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/comm_records.h"
#include "engine/file_communication.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

// The bytes as a stream: reads get at most one piece; at the end of a file the reader is stopped,
// as the master stops it once the node's run has ended.
class PieceStream : public CommStream {
public:
    PieceStream(std::string_view bytes, std::size_t piece, bool file, FileCommunication& channel)
        : bytes_(bytes), piece_(piece), file_(file), channel_(channel) {}
    bool positioned() const override { return file_; }
    std::uint32_t readAt(std::uint64_t offset, void* buf, std::size_t n,
                         std::size_t& got) override {
        const std::size_t at =
            file_ ? std::size_t(std::min<std::uint64_t>(offset, bytes_.size())) : cursor_;
        got = std::min({n, piece_, bytes_.size() - at});
        if (got) std::memcpy(buf, bytes_.data() + at, got);
        if (!file_) cursor_ += got;
        if (file_ && got == 0) channel_.StopListening();
        return 0;
    }
    std::uint32_t append(const void*, std::size_t) override { return fail(5); }
    bool atEnd() const override { return !file_ && cursor_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t piece_;
    bool file_;
    FileCommunication& channel_;
    std::size_t cursor_ = 0;
};

class Collector : public IMsgListener {
public:
    int OnMessage(int, const wchar_t* text, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(text);
        return 0;
    }
    int GetStatus() override { return 0; }
    std::vector<std::wstring> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(messages_);
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> messages_;
};

constexpr std::size_t kPieces[] = {1, 7, 64, 511, 4093, 4094, 4096, 9000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool file = (data[0] & 1) == 0;
    const std::size_t piece = kPieces[(data[0] >> 1) % std::size(kPieces)];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Collector collector;
    std::vector<std::wstring> got;
    {
        FileCommunication channel(L"NODE1");
        channel.SetMode(FileCommunication::kModeListen);
        FUZZ_CHECK(channel.setStream(std::make_unique<PieceStream>(bytes, piece, file, channel)) ==
                   0);
        FUZZ_CHECK(channel.RegisterMsgListener(&collector) == 0);
        FUZZ_CHECK(channel.Listen() == 0);
        // The loop ends by itself; a minute of simulated time is far more than it needs.
        FUZZ_CHECK(channel.WaitListenerEnd(60000) == 0);
        channel.disconnect();
        got = collector.take();
    }

    std::vector<std::wstring> expected;
    if (file) {
        for (std::size_t at = 0; at + comm::kRecordBytes <= bytes.size(); at += comm::kRecordBytes)
            expected.push_back(comm::recordText(bytes.substr(at, comm::kRecordBytes)));
    } else {
        comm::MessageFramer whole;
        whole.add(bytes);
        for (std::wstring m; whole.take(m);) expected.push_back(std::move(m));
        if (whole.dropped()) return 0;  // dropped at other points: other messages
    }
    FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // A text reaches the listener up to its first NUL.
        const std::wstring& want = expected[i];
        fuzzCheckSame(want.substr(0, want.find(L'\0')), got[i], "message");
        if (file) FUZZ_CHECK(plat::utf16Length(got[i]) <= comm::kRecordUnits);
    }
    return 0;
}
