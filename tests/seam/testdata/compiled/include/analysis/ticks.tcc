template <class T>
T tccTicks() {
    return T(__builtin_ia32_rdtsc());
}
