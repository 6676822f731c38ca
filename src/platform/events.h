// Events: manual-reset and auto-reset, named or not, in one table per process. Opening a name that
// is already in the table gives the same event (its reset kind and state stay as they are); a name
// leaves the table when its last handle goes. Names compare exactly, as the system's do. Waits
// run on the platform clock. Every call may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace plat {

struct EventObject;
// A handle of an event; copies share the event. An empty handle is invalid.
using EventHandle = std::shared_ptr<EventObject>;

inline constexpr std::uint32_t kWaitObject0 = 0;

// Creates an event, or opens the one of that name (the result is then 183 and the handle valid, as
// the system reports it through its last error). An empty name makes an unnamed event. 0 or 183.
[[nodiscard]] std::uint32_t CreateEvent(std::wstring_view name, bool manualReset, bool initialState,
                                        EventHandle& out);
// The event of that name: 0, or 2 when no handle of it is open.
[[nodiscard]] std::uint32_t OpenEvent(std::wstring_view name, EventHandle& out);

// 0, or 6 for an empty handle.
[[nodiscard]] std::uint32_t SetEvent(const EventHandle& event);
[[nodiscard]] std::uint32_t ResetEvent(const EventHandle& event);

// Waits until the event is signalled, at most timeoutMs of simulated time with the clock's real
// floor (WaitLimit; kInfinite from process.h waits without limit): 0, 258 on time-out, 6 for an
// empty handle. An auto-reset event lets one waiter through per SetEvent and is reset by it.
[[nodiscard]] std::uint32_t WaitForEvent(const EventHandle& event, std::uint32_t timeoutMs);
// The same for a deliberate pause that the event cuts short (a stop event): the pause is scaled
// as a sleep is, with no real floor.
[[nodiscard]] std::uint32_t PauseOnEvent(const EventHandle& event, std::uint32_t pauseMs);

}  // namespace plat
