// The update program's stand-in, started through a node's marker file as the wizard starts the
// outside program: each run is recorded on the node it ran as.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/state.h"
#include "platform/text.h"

TEST(FrlAll, ARunThroughTheNodesMarkerIsRecordedOnTheNode) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    const wchar_t* const marker = L"C:\\Program Files\\Brennick\\Freshline\\FrlAll.exe";
    sim.node(L"MASTER").local().file(marker, "mirel-stand-in FrlAll\n");
    sim.node(L"N1").x64().file(marker, "mirel-stand-in FrlAll\n");
    // The stand-in is found in the program folder, as the wizard's is the staged media.
    ::setenv(plat::kEnvProgramDir, MIREL_TEST_MEDIA_DIR, 1);
    struct Run {
        std::wstring program, node, args;
    } runs[] = {
        {L"\"" + std::wstring(marker) + L"\"", L"", L""},
        {L"\"\\\\N1\\C$\\Program Files\\Brennick\\Freshline\\FrlAll.exe\"", L"N1",
         L" /check \"a b\""},
    };
    for (const Run& r : runs) {
        plat::Process p;
        plat::SpawnOptions options;
        options.node = r.node;
        ASSERT_EQ(p.start(r.program + r.args, options), 0u) << plat::toUtf8(r.program);
        ASSERT_EQ(p.wait(), 0u);
        EXPECT_EQ(p.exitCode(), 0u);
    }
    ::unsetenv(plat::kEnvProgramDir);
    auto runsOn = [&](const wchar_t* node) {
        return plat::updateProgramRuns(sim.node(node).dir());
    };
    ASSERT_EQ(runsOn(L"MASTER").size(), 1u);
    EXPECT_EQ(runsOn(L"MASTER")[0].node, L"MASTER");
    EXPECT_EQ(runsOn(L"MASTER")[0].arguments, L"");
    ASSERT_EQ(runsOn(L"N1").size(), 1u);
    EXPECT_EQ(runsOn(L"N1")[0].node, L"N1");
    EXPECT_EQ(runsOn(L"N1")[0].arguments, L"/check \"a b\"");
}
