/*
 * Asks the host for its thread count, which is 0 when it cannot be told.
 */
#include <thread>

unsigned hostThreads() { return std::thread::hardware_concurrency(); }
