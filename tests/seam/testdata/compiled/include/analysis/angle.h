/*
 * Reads the processor's time-stamp counter through a compiler builtin, x86 only.
 */
#pragma once
inline unsigned long long angleTicks() { return __builtin_ia32_rdtsc(); }
