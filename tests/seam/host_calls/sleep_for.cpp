/*
 * Blocks the calling thread for at least 5 milliseconds.
 */
#include <chrono>
#include <thread>

void hostSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
