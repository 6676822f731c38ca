/*
 * Returns the wall clock's raw ticks, which jump when the host's time is set.
 */
#include <chrono>

long hostWallTime() { return long(std::chrono::system_clock::now().time_since_epoch().count()); }
