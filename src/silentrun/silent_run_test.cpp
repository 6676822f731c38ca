// The node operations of the unattended run that the end-to-end runs do not reach.
#include "silentrun/silent_run.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/sim/builder.h"

namespace {

// The node service's wait gives up after eleven failed looks at an unreachable node, and ends at
// once where the service does not run.
TEST(WaitForProcessToComplete, EndsWhenTheServiceIsNotRunningOrTheNodeIsGone) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1");
    sim.node(L"OFF").offline();
    EXPECT_EQ(WaitForProcessToComplete(L"N1"), 0);
    EXPECT_EQ(WaitForProcessToComplete(L"OFF"), int(plat::kErrRpcServerUnavailable));
}

}  // namespace
