/*
 * Carries wide text over a named pipe, one message per string: Write sends UTF-16LE bytes with a
 * terminator, and Read polls first, then gathers the pieces of one message before decoding them.
 */
#include "manager/named_pipe.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/text.h"

CNamedPipe::CNamedPipe(std::wstring_view name)
    : name_(plat::wsprintf(L"\\\\.\\pipe\\%s", std::wstring(name))) {}

int CNamedPipe::Connect() { return pipe_.connect(name_, 0) == 0 ? 0 : -1; }

int CNamedPipe::Close() {
    pipe_.close();
    return 0;
}

int CNamedPipe::Write(const wchar_t* text) {
    if (!text) return -1;
    std::string bytes = plat::toUtf16le(text);
    // Two zero bytes make the UTF-16 NUL: "ab" goes out as 6 bytes, and 6 is returned.
    bytes.append(2, '\0');
    return pipe_.sendBytes(bytes) == 0 ? int(bytes.size()) : -1;
}

int CNamedPipe::Read(std::wstring& text) {
    std::size_t waiting = 0;
    if (pipe_.peek(waiting) != 0) return kGone;
    if (waiting == 0) return -1;
    // Decoded once the message is whole, so a character split across pieces stays one.
    std::string bytes, piece;
    int last = -1;
    while (waiting > 0) {
        std::uint32_t rc = pipe_.read(piece, 0);
        if (rc != 0 && rc != plat::kErrMoreData) {
            last = rc == plat::kErrInvalidData ? kDropped : -1;
            break;
        }
        bytes += piece;
        last = int(piece.size());
        // The clamp keeps this unsigned count from wrapping when a piece is larger than the peek
        // announced.
        waiting -= std::min(waiting, piece.size());
        if (rc == 0) break;
    }
    text += plat::fromUtf16le(bytes);
    return last;
}
