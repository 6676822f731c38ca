/*
 * Inline lets several sources include this counter read without duplicate definitions.
 */
#pragma once
inline unsigned long long outsideTicks() { return __builtin_ia32_rdtsc(); }
