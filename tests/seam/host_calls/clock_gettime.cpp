/*
 * Reads the host's monotonic clock in whole seconds; 5.9 s gives 5.
 */
#include <ctime>

long hostClock() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec);
}
