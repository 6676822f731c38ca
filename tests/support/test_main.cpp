// The main of every folder's test binary: the binary sets the environment its tests need (its
// folder's clock scale) itself, so a suite run by hand behaves as it does under CTest. Programs
// the tests start inherit it.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Before anything reads the clock.
    ::setenv("MIREL_SIM_TIMESCALE", MIREL_TEST_TIMESCALE, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
