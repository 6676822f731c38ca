/*
 * Builds waitable events from a mutex, a condition variable and a flag, and finds the named ones
 * through a process-wide table. The table holds weak pointers, so handles alone keep an event
 * alive, and the event's destructor takes its entry out. Setting, resetting and waiting meet on
 * the event's own mutex; the table's mutex covers lookup and naming. Both kinds of wait end in one
 * template and differ in how they work out the real time left.
 */
#include "platform/events.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/wait_limit.h"

namespace plat {

struct EventObject {
    // Guards signalled. manualReset and name are set before the handle is shared and stay fixed,
    // so they may be read without it.
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset = false;
    bool signalled = false;
    std::wstring name;
    ~EventObject();
};

namespace {

constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFF;

struct Table {
    std::mutex mutex;
    // std::less<> lets find take a wstring_view without building a string.
    std::map<std::wstring, std::weak_ptr<EventObject>, std::less<>> named;
};

// Never destroyed: events may be dropped during static destruction.
Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

EventObject::~EventObject() {
    if (name.empty()) return;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.named.find(name);
    // A new event of the same name may already stand in the entry.
    if (it != t.named.end() && it->second.expired()) t.named.erase(it);
}

// Handles are handed out after the table's lock is let go: dropping the caller's old handle may
// destroy an event, which takes that lock.
std::uint32_t CreateEvent(std::wstring_view name, bool manualReset, bool initialState,
                          EventHandle& out) {
    auto make = [&] {
        auto e = std::make_shared<EventObject>();
        e->manualReset = manualReset;
        e->signalled = initialState;
        e->name.assign(name);
        return e;
    };
    if (name.empty()) {
        out = make();
        return kOk;
    }
    EventHandle found;
    std::uint32_t rc = kOk;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.named.find(name);
        // lock() gives nothing when the last handle is gone but the destructor has not reached the
        // table yet. The entry is then overwritten below, and that destructor, finding it live,
        // leaves it alone.
        if (it != t.named.end()) found = it->second.lock();
        if (found) {
            rc = kErrAlreadyExists;
        } else {
            found = make();
            t.named[std::wstring(name)] = found;
        }
    }
    out = std::move(found);
    return rc;
}

std::uint32_t OpenEvent(std::wstring_view name, EventHandle& out) {
    EventHandle found;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.named.find(name);
        if (it != t.named.end()) found = it->second.lock();
    }
    if (!found) return kErrFileNotFound;
    out = std::move(found);
    return kOk;
}

std::uint32_t SetEvent(const EventHandle& event) {
    if (!event) return kErrInvalidHandle;
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        // A flag, not a count: two calls before a waiter runs let one waiter through an auto-reset
        // event.
        event->signalled = true;
    }
    if (event->manualReset)
        event->cv.notify_all();
    else
        event->cv.notify_one();
    return kOk;
}

std::uint32_t ResetEvent(const EventHandle& event) {
    if (!event) return kErrInvalidHandle;
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = false;
    return kOk;
}

namespace {

// Waits until the event is signalled or `left` (real milliseconds still to wait) says 0.
template <typename Left>
std::uint32_t waitEvent(const EventHandle& event, bool infinite, Left left) {
    if (!event) return kErrInvalidHandle;
    std::unique_lock<std::mutex> lock(event->mutex);
    auto ready = [&] { return event->signalled; };
    if (infinite) {
        event->cv.wait(lock, ready);
    } else {
        // The state is tested before the time, so a signalled event succeeds even with nothing
        // left to wait. After a wait that ran out, left() decides again whether time remains.
        while (!ready()) {
            const std::uint32_t real = left();
            if (real == 0) return kErrWaitTimeout;
            event->cv.wait_for(lock, std::chrono::milliseconds(real), ready);
        }
    }
    // Still under the lock, so two waiters cannot take the same signal.
    if (!event->manualReset) event->signalled = false;
    return kWaitObject0;
}

}  // namespace

std::uint32_t WaitForEvent(const EventHandle& event, std::uint32_t timeoutMs) {
    if (timeoutMs == 0) return waitEvent(event, false, [] { return 0u; });
    const WaitLimit limit(timeoutMs);
    return waitEvent(event, limit.infinite(), [&] { return limit.realLeftMs(); });
}

std::uint32_t PauseOnEvent(const EventHandle& event, std::uint32_t pauseMs) {
    if (pauseMs == kInfiniteWait) return waitEvent(event, true, [] { return 0u; });
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(pauseMs));
    return waitEvent(event, false, [&] {
        // Rounded up: with 0.4 ms to go, truncation would give 0 and end the pause early.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return left.count() > 0 ? std::uint32_t(left.count()) : 0u;
    });
}

}  // namespace plat
