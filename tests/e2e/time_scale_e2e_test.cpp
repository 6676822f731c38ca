// MIREL_SIM_TIMESCALE as a user sets it for the silent runner: a scale the clock can follow is
// used without a word; any other is named in one line on standard error, and the clock runs in
// real time.
#include <gtest/gtest.h>

#include "e2e/silent_run_testing.h"

using namespace silentrun;

TEST_F(SilentRunTest, TimeScaleIsUsedOrIgnoredWithOneLine) {
    struct Case {
        const char* value;
        bool used;
    } cases[] = {{"inf", false},  {"nan", false},   {"0", false},   {"-5", false}, {"abc", false},
                 {"1e-9", false}, {"1e308", false}, {"1e9", false}, {"0.01", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // An unknown parameter: the runner prints its usage and ends at once.
        const Outcome run = runProgram(
            installer() / "Mirel", {"NO_SUCH_PARAMETER=1"},
            {"MIREL_SIM_ROOT=" + domain_.string(), std::string("MIREL_SIM_TIMESCALE=") + c.value},
            installer(), work_, 60);
        EXPECT_EQ(run.exit, 1) << run.out << run.err;
        EXPECT_EQ(run.lastLine().rfind("Mirel: status 0x", 0), 0u) << run.out;
        expectNoRawInserts(run);
        if (c.used) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err, std::string("MIREL_SIM_TIMESCALE=") + c.value +
                                   " is ignored: the time scale is a number from 0.001 to 5; "
                                   "the clock runs in real time.\n");
        }
    }
}
