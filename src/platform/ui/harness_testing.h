// The window-model harness for GoogleTest: its failures (a wait that ran out, a click on a hidden
// or disabled window, a message box nobody expected) fail the running test.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/harness.h"

namespace plat::ui {

class TestHarness : public Harness {
public:
    TestHarness() {
        setFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
    }
};

}  // namespace plat::ui
