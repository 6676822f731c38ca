// A static library that links GoogleTest, so a list of product targets would take it for a test.
#include <gtest/gtest.h>
#include <sys/utsname.h>

bool gtestLinkedSystem() {
    utsname name{};
    return ::uname(&name) == 0 && !::testing::TempDir().empty();
}
