/*
 * Runs takeUiOption over a table of argument lists, each with its own starting MIREL_UI, and
 * checks the return code, the error text and, on success, the remaining arguments and the
 * resulting mode. The rows change the real process environment, which the fixture guards.
 */
#include "platform/ui/ui_option.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system.h"

namespace {

// MIREL_UI as the process had it, put back after each case.
class UiOption : public ::testing::Test {
protected:
    void SetUp() override {
        const char* v = std::getenv("MIREL_UI");
        saved_ = v ? v : "";
        // An unset variable and an empty one both leave saved_ empty; had_ tells them apart for
        // TearDown.
        had_ = v != nullptr;
        ::unsetenv("MIREL_UI");
    }
    void TearDown() override {
        if (had_)
            ::setenv("MIREL_UI", saved_.c_str(), 1);
        else
            ::unsetenv("MIREL_UI");
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(UiOption, TakesTheOptionOffTheArgumentsAndSetsTheMode) {
    struct Case {
        std::vector<std::wstring> args;
        const char* before;  // MIREL_UI before, null for unset
        std::uint32_t rc;
        std::vector<std::wstring> left;
        std::wstring mode;
    };
    const Case cases[] = {
        {{L"INSTALL_MODE=1"}, nullptr, 0, {L"INSTALL_MODE=1"}, L"web"},  // the default
        {{L"A=1"}, "dump", 0, {L"A=1"}, L"dump"},                        // the environment's stands
        {{L"--ui", L"dump", L"A=1"}, nullptr, 0, {L"A=1"}, L"dump"},
        {{L"A=1", L"--ui=WEB"}, "dump", 0, {L"A=1"}, L"web"},
        {{L"--ui", L"web", L"--ui", L"none", L"B"}, nullptr, 0, {L"B"}, L"none"},  // the last one
        {{L"A=1", L"--ui"}, nullptr, 87, {}, L""},
        {{L"--ui", L"html"}, nullptr, 87, {}, L""},
        {{L"--uix", L"dump"}, nullptr, 0, {L"--uix", L"dump"}, L"web"},
    };
    for (const Case& c : cases) {
        // Needed for each row, because a successful row leaves its own mode in the variable.
        if (c.before)
            ::setenv("MIREL_UI", c.before, 1);
        else
            ::unsetenv("MIREL_UI");
        std::vector<std::wstring> args = c.args;
        std::wstring error;
        EXPECT_EQ(plat::ui::takeUiOption(args, L"web", &error), c.rc) << args.size();
        EXPECT_EQ(error.empty(), c.rc == 0);
        // After an 87 neither the arguments nor the mode is compared, so the failing rows leave
        // both expectations empty.
        if (c.rc == 0) {
            EXPECT_EQ(args, c.left);
            EXPECT_EQ(plat::environmentVariable(L"MIREL_UI"), c.mode);
        }
    }
}

}  // namespace
