/*
 * Reads the host's time after a u8 character; the comparison holds, so time() runs.
 */
#include <ctime>

long hostNow() {
    auto c = u8'x';
    return c == u8'x' ? long(std::time(nullptr)) : 0;
}
