// The main of every folder's test binary: the binary sets the environment its tests need (its
// folder's clock scale) itself, so a suite run by hand behaves as it does under CTest. Programs
// the tests start inherit it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"

int main(int argc, char** argv) {
    ::setenv("MIREL_SIM_TIMESCALE", MIREL_TEST_TIMESCALE, 1);
    // The clock may have been read before main (a static of the platform): set it as well.
    plat::setTimeScale(std::strtod(MIREL_TEST_TIMESCALE, nullptr));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
