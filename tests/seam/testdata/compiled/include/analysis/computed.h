/*
 * Returns raw time-stamp counter ticks, not nanoseconds; program.cpp includes it through H.
 */
#pragma once
inline unsigned long long computedTicks() { return __builtin_ia32_rdtsc(); }
