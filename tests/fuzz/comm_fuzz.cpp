// The engine's readers of progress messages between processes, on hostile bytes.
//
// The bytes as a communication file: every complete record gives a text of at most 2047 units
// ending before the record's first NUL; a text that reads as an event, written again as a record,
// still fits and reads back as the same event (cut only in SDetails and Component).
//
// The bytes as a child installer's standard output: the framer gives the same messages whatever
// the pieces the bytes arrive in (the first byte picks the piece size), each message ends with the
// closing tag, and no byte is lost or made up: messages, what waits and what was dropped add up
// to the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/comm_records.h"
#include "foundation/progress_event.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

constexpr std::wstring_view kClosingTag = L"</_zrDEvent_>";

void records(std::string_view bytes) {
    for (std::size_t at = 0; at + comm::kRecordBytes <= bytes.size(); at += comm::kRecordBytes) {
        const std::wstring text = comm::recordText(bytes.substr(at, comm::kRecordBytes));
        FUZZ_CHECK(plat::utf16Length(text) <= comm::kRecordUnits);
        FUZZ_CHECK(text.find(L'\0') == std::wstring::npos);
        DetailedProgressEvent event;
        if (event.fromXML(text) != 0) continue;
        std::wstring again;
        if (!comm::recordableText(event, again)) continue;  // names too long for any record
        FUZZ_CHECK(plat::utf16Length(again) <= comm::kRecordUnits);
        DetailedProgressEvent back;
        FUZZ_CHECK(back.fromXML(comm::recordText(comm::makeRecord(again))) == 0);
        FUZZ_CHECK(back.event == event.event && back.stage == event.stage);
        FUZZ_CHECK(back.iDetails == event.iDetails && back.node == event.node);
        FUZZ_CHECK(event.sDetails.rfind(back.sDetails, 0) == 0);
        FUZZ_CHECK(event.component.rfind(back.component, 0) == 0);
    }
}

std::vector<std::wstring> frame(std::string_view bytes, std::size_t piece,
                                comm::MessageFramer& framer) {
    std::vector<std::wstring> out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        framer.add(bytes.substr(at, piece));
        for (std::wstring m; framer.take(m);) out.push_back(std::move(m));
    }
    return out;
}

std::size_t total(const std::vector<std::wstring>& messages) {
    std::size_t bytes = 0;
    for (const auto& m : messages) bytes += 2 * plat::utf16Length(m);
    return bytes;
}

void stream(std::string_view bytes, std::size_t piece) {
    comm::MessageFramer whole, pieces;
    const auto expected = frame(bytes, bytes.size() ? bytes.size() : 1, whole);
    const auto got = frame(bytes, piece, pieces);
    FUZZ_CHECK(total(got) + pieces.pending() + pieces.dropped() == bytes.size());
    if (whole.dropped() || pieces.dropped()) return;  // dropped at other points: other messages
    FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        fuzzCheckSame(expected[i], got[i], "message");
        FUZZ_CHECK(got[i].size() >= kClosingTag.size());
        FUZZ_CHECK(got[i].compare(got[i].size() - kClosingTag.size(), kClosingTag.size(),
                                  kClosingTag) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    records(bytes);
    stream(bytes, piece);
    return 0;
}
