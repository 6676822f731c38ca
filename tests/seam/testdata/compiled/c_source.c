/* A source in C. */
unsigned long long cTicks(void) { return __builtin_ia32_rdtsc(); }
