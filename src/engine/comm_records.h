// The byte forms of progress messages between processes.
//
// The communication file is a sequence of records without header: record n holds the bytes
// n * 4094 to n * 4094 + 4093, 2047 UTF-16LE units of message text padded with blanks, no
// terminator and no line end. A child installer's standard output carries the texts unpadded one
// after the other; a message ends with its closing tag </_zrDEvent_>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/progress_event.h"

namespace comm {

inline constexpr std::size_t kRecordUnits = 2047;
inline constexpr std::size_t kRecordBytes = kRecordUnits * 2;

// The text of an event as it fits a record: when the whole text would exceed 2047 units, SDetails
// (then Component) is cut until it fits, so the text still parses. false when even that is not
// enough (nothing to write).
bool recordableText(const DetailedProgressEvent& event, std::wstring& text);
// The 4094 bytes of a record holding text (at most 2047 units; longer text is cut).
std::string makeRecord(std::wstring_view text);
// The text of a record's bytes (at most 4094 are read): up to the first NUL, trailing blanks kept.
std::wstring recordText(std::string_view record);

// Splits a byte stream into messages after each closing tag. Bytes are added as they come, in any
// pieces; a message is handed out once its closing tag is complete. Text that runs longer than
// kMaxPending bytes without a closing tag is dropped (bounded memory).
class MessageFramer {
public:
    static constexpr std::size_t kMaxPending = std::size_t(1) << 20;

    void add(std::string_view bytes);
    // The next complete message, if any. Call it after each add: text without a closing tag is
    // dropped here once it passes the bound.
    bool take(std::wstring& text);
    // Bytes waiting without a closing tag yet.
    std::size_t pending() const { return buf_.size() - start_; }
    // Bytes dropped so far because no closing tag came in time.
    std::size_t dropped() const { return dropped_; }
    void reset();

private:
    std::string buf_;
    std::size_t start_ = 0;    // first byte of the next message in buf_
    std::size_t scanned_ = 0;  // where the search for the closing tag goes on
    std::size_t dropped_ = 0;
};

}  // namespace comm
