// A program that carries the platform linked in: what the platform takes from the host passes,
// a call of its own does not.
#include <cstdlib>

#include "platform/clock.h"

int main(int argc, char** argv) {
    plat::sleepMs(1);
    return argc > 5 ? std::system(argv[1]) : int(plat::tickMs() % 2);
}
