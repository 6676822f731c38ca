// The one rule of a node's service manager: only "no such service" is absent; a manager or a
// service that could not be read says nothing, whatever else answered.
#include "ncim/node_services.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ncim/fservice_control.h"
#include "platform/errors.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace {

TEST(NodeServices, OnlyNoSuchServiceIsAbsent) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1");
    sim.node(L"OFF").offline();
    sim.node(L"SHY").refuseUser(L"*");
    sim.node(L"DOWN").fault("scm_open", "5");
    sim.node(L"GONE").fault("scm_open", "1060");  // a manager's 1060 names no service
    std::ofstream(sim.node(L"N1").dir() / "state" / "services.conf") << R"(
[service]
name = Running
state = 4

[service]
name = Denied
state = 4
deny_open = 1
)";
    struct Case {
        const wchar_t *node, *service;
        std::uint32_t open;  // the manager's open
        NodeAnswer answer;
        std::uint32_t state;  // when present
    } cases[] = {
        {L"N1", L"Running", 0, NodeAnswer::Present, 4},
        {L"N1", L"running", 0, NodeAnswer::Present, 4},
        {L"N1", L"Missing", 0, NodeAnswer::Absent, 0},
        {L"N1", L"Denied", 0, NodeAnswer::Unreadable, 0},
        {L"OFF", L"Running", plat::kErrRpcServerUnavailable, NodeAnswer::Unreadable, 0},
        {L"SHY", L"Running", plat::kErrAccessDenied, NodeAnswer::Unreadable, 0},
        {L"DOWN", L"Missing", plat::kErrAccessDenied, NodeAnswer::Unreadable, 0},
        {L"GONE", L"Missing", plat::kErrServiceDoesNotExist, NodeAnswer::Unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << plat::toUtf8(c.node) << " " << plat::toUtf8(c.service));
        NCIMServices services;
        EXPECT_EQ(services.Open(c.node), c.open);
        std::uint32_t state = 0, error = 0;
        EXPECT_EQ(services.ReadServiceState(c.service, state, &error), c.answer);
        EXPECT_EQ(error == 0, c.answer == NodeAnswer::Present);
        if (c.answer == NodeAnswer::Present) {
            EXPECT_EQ(state, c.state);
        }
        // The management API's and the engine's installed tests answer by the same rule.
        FServiceControl sc;
        if (sc.ConnectToSCM(c.node) != 0) continue;
        bool installed = true;
        const std::uint32_t rc = sc.IsServiceInstalled(c.service, &installed);
        EXPECT_EQ(rc == 0, c.answer != NodeAnswer::Unreadable);
        if (rc == 0) {
            EXPECT_EQ(installed, c.answer == NodeAnswer::Present);
        }
    }
}

}  // namespace
