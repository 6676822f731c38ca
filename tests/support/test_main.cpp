// The main of every folder's test binary: the binary sets the environment its tests need (its
// folder's clock scale) itself, so a suite run by hand behaves as it does under CTest. Programs
// the tests start inherit it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/sim/host.h"

int main(int argc, char** argv) {
    ::setenv("MIREL_SIM_TIMESCALE", MIREL_TEST_TIMESCALE, 1);
    // With a domain a path outside the program's folder resolves on the node; the tests' own
    // process reads the build's media and the source tree's test data in place. The programs the
    // tests start get nothing of it.
    plat::openHostFolderForTests(MIREL_TEST_BINARY_ROOT);
    plat::openHostFolderForTests(MIREL_TEST_SOURCE_ROOT);
    // The clock may have been read before main (a static of the platform): set it as well.
    plat::setTimeScale(std::strtod(MIREL_TEST_TIMESCALE, nullptr));
    testing::InitGoogleTest(&argc, argv);
    // A suite named *Child runs only as the child process its parent test starts with a filter
    // naming it; run by hand, the binary leaves it out as CTest does.
    std::string filter = GTEST_FLAG_GET(filter);
    if (filter.find("Child") == std::string::npos)
        GTEST_FLAG_SET(filter,
                       filter + (filter.find('-') == std::string::npos ? "-" : ":") + "*Child.*");
    const int result = RUN_ALL_TESTS();
    // A part of a long test (test_part.h) whose filter no longer names a test would pass empty.
    if (std::getenv("MIREL_TEST_PART") &&
        testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "MIREL_TEST_PART is set and the filter %s names no test\n",
                     GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return result;
}
