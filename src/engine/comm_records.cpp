#include "engine/comm_records.h"

#include <algorithm>

#include "platform/text.h"

namespace comm {
namespace {

using namespace std::string_view_literals;
constexpr std::string_view kClosingTag = "<\0/\0_\0z\0r\0D\0E\0v\0e\0n\0t\0_\0>\0"sv;
static_assert(kClosingTag.size() == 26);

// Cuts field by at least `over` UTF-16 units (a character may take two).
void cutBy(std::wstring& field, std::size_t over) {
    std::size_t units = 0, keep = field.size();
    while (keep > 0 && units < over) {
        --keep;
        units += field[keep] > 0xFFFF ? 2 : 1;
    }
    field.resize(keep);
}

}  // namespace

bool recordableText(const DetailedProgressEvent& event, std::wstring& text) {
    text = event.toXML();
    std::size_t units = plat::utf16Length(text);
    if (units <= kRecordUnits) return true;
    DetailedProgressEvent cut = event;
    // A quote in a field may be written as &quot;, so a cut may save more than it removes; each
    // round removes at least the overflow, and the field shrinks every round.
    for (std::wstring* field : {&cut.sDetails, &cut.component}) {
        while (units > kRecordUnits && !field->empty()) {
            cutBy(*field, units - kRecordUnits);
            text = cut.toXML();
            units = plat::utf16Length(text);
        }
    }
    return units <= kRecordUnits;
}

std::string makeRecord(std::wstring_view text) {
    std::string bytes = plat::toUtf16le(text);
    if (bytes.size() > kRecordBytes) bytes.resize(kRecordBytes);
    bytes.reserve(kRecordBytes);
    while (bytes.size() < kRecordBytes) bytes.append(" \0", 2);
    return bytes;
}

std::wstring recordText(std::string_view record) {
    record = record.substr(0, std::min(record.size(), kRecordBytes));
    std::size_t end = 0;
    while (end + 1 < record.size() && !(record[end] == 0 && record[end + 1] == 0)) end += 2;
    return plat::fromUtf16le(record.substr(0, end));
}

void MessageFramer::add(std::string_view bytes) {
    if (start_ > 0 && start_ >= buf_.size() / 2) {
        buf_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    buf_.append(bytes);
}

bool MessageFramer::take(std::wstring& text) {
    // The tag starts at an even distance from the message start (whole UTF-16 units).
    std::size_t pos = std::max(scanned_, start_);
    pos += (pos - start_) % 2;
    for (; pos + kClosingTag.size() <= buf_.size(); pos += 2) {
        if (std::string_view(buf_).substr(pos, kClosingTag.size()) != kClosingTag) continue;
        std::size_t end = pos + kClosingTag.size();
        text = plat::fromUtf16le(std::string_view(buf_).substr(start_, end - start_));
        start_ = end;
        scanned_ = end;
        return true;
    }
    scanned_ = pos;
    if (pending() > kMaxPending) {
        // No closing tag within the bound: the text is no message. Keep the tail that may hold
        // the start of a tag.
        std::size_t drop = pending() - (kClosingTag.size() - 2);
        drop -= drop % 2;
        dropped_ += drop;
        start_ += drop;
        scanned_ = start_;
    }
    return false;
}

void MessageFramer::reset() {
    buf_.clear();
    start_ = scanned_ = dropped_ = 0;
}

}  // namespace comm
