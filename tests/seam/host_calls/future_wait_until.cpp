// A future's wait until a time of the host's wall clock.
#include <chrono>
#include <future>

bool hostFutureDeadline(std::future<int>& f, std::chrono::system_clock::time_point until) {
    return f.wait_until(until) == std::future_status::ready;
}
