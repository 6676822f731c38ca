/*
 * Returns the steady clock's raw ticks, good for differences, not for dates.
 */
#include <chrono>

long hostTicks() { return long(std::chrono::steady_clock::now().time_since_epoch().count()); }
