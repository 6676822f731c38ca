/*
 * Waits up to 5 milliseconds on a condition variable and returns whether done was set.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

bool hostTimedWait(std::condition_variable& cv, std::mutex& m, const bool& done) {
    std::unique_lock<std::mutex> lock(m);
    // The predicate is tested under the lock, so a spurious wake-up does not end the wait.
    return cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return done; });
}
