// The engine's small interfaces: who receives completion and progress of a long operation, who
// keeps such receivers, who keeps message listeners, and the message listener itself.
//
// A message is the key-tree XML text of a progress record (zrDEvent). Listeners are called on the
// engine's thread and on every node's channel thread, possibly at the same time, so OnMessage of
// every listener accepts concurrent calls. A listener does not keep the text pointer after
// OnMessage returns. Every Register puts the new listener first, so listeners are called newest
// first; Unregister has no effect anywhere in the system.
#pragma once

#include <string_view>

#include "foundation/progress_event.h"
#include "platform/text.h"

class InstallCallback {
public:
    virtual int OnComplete(ProgressEvent* event) = 0;
    virtual int OnProgress(ProgressEvent* event) = 0;

protected:
    ~InstallCallback() = default;  // never deleted through this interface
};

class CallbackSource {
public:
    virtual int AddCallback(InstallCallback* callback) = 0;
    virtual int RemoveCallback(InstallCallback* callback) = 0;

protected:
    ~CallbackSource() = default;
};

class IMsgListener;

class MessageSource {
public:
    virtual int RegisterMsgListener(IMsgListener* listener) = 0;
    virtual int UnregisterMsgListener(IMsgListener* listener) = 0;

protected:
    ~MessageSource() = default;
};

class IMsgListener {
public:
    // size: the text's size in bytes of UTF-16 units with its terminating NUL (no listener relies
    // on it; each measures the text itself). flags: always 0.
    virtual int OnMessage(int size, const wchar_t* text, int flags) = 0;
    // What it means is each implementation's own.
    virtual int GetStatus() = 0;

protected:
    ~IMsgListener() = default;
};

// The size argument of OnMessage for a text.
inline int messageSize(std::wstring_view text) { return int((plat::utf16Length(text) + 1) * 2); }
