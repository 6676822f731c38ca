// The host's end of the plug-in pipe: opened once, written one message at a time, and polled
// without blocking.
#pragma once

#include <string>
#include <string_view>

#include "platform/pipes.h"

class CNamedPipe {
public:
    // Read's result when the engine's end is gone (or was never opened): the program ends.
    static constexpr int kGone = -2;
    // Read's result for a message above the pipe's limit: it was dropped unread.
    static constexpr int kDropped = -3;

    // Names the pipe "\\.\pipe\<name>"; opens nothing.
    explicit CNamedPipe(std::wstring_view name);

    // One attempt to open the engine's pipe, without waiting for it. 0, or -1.
    int Connect();
    // Closes the handle; failures are ignored. 0.
    int Close();
    // Sends the text and its NUL as one message. The bytes sent, or -1 (null text, or the write
    // failed).
    int Write(const wchar_t* text);
    // One poll: appends the next message waiting in the pipe to text (read in pieces of up to
    // 1024 bytes) and returns the size of the last piece; -1 when nothing waits or a read failed;
    // kDropped when the message was too large; kGone when the engine's end is gone.
    int Read(std::wstring& text);

    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
    plat::NamedPipe pipe_;
};
