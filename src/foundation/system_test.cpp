/*
 * Checks the program folder, environment lookups and the process check by changing the real
 * process environment. ScopedEnv makes each change for one scope, so a test leaves the variables
 * as it found them. The folder is tried both as a host path and as a path on a simulated node's
 * drive, and the process check looks for the test program itself.
 */
#include "foundation/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied before the change, since setenv or unsetenv may invalidate the pointer from
        // getenv. An empty optional means the variable was not set, which differs from being set
        // to an empty text.
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(System, ModuleFolderHasNoFinalSeparator) {
    // Unset for the whole test, as the expected folders are plain host paths.
    ScopedEnv noSim(plat::kEnvSimRoot, nullptr);
    struct Case {
        const char* programDir;
        const wchar_t* folder;
    } cases[] = {
        {"/media/Installer", L"/media/Installer"},
        {"/media/Installer/", L"/media/Installer"},
        {"/", L"/"},
    };
    for (const auto& c : cases) {
        ScopedEnv dir(plat::kEnvProgramDir, c.programDir);
        EXPECT_EQ(getModuleFolder(), c.folder) << c.programDir;
    }
}

// A program started from a node's drive gets its folder in Windows form.
TEST(System, ModuleFolderOnANode) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
    std::filesystem::path dir = sim.node(L"MASTER").driveDir(L'C') / "Media" / "Installer";
    std::filesystem::create_directories(dir);
    // Declared after sim, so the variable is restored before the simulated domain goes away.
    ScopedEnv programDir(plat::kEnvProgramDir, dir.c_str());
    EXPECT_EQ(getModuleFolder(), L"C:\\Media\\Installer");
}

TEST(System, EnvironmentVariables) {
    ScopedEnv var("MIREL_TEST_SOME_VAR", "value \xC3\xA9");
    ScopedEnv unset("MIREL_TEST_UNSET_VAR", nullptr);
    EXPECT_EQ(getEnvVariable(L"MIREL_TEST_SOME_VAR"), L"value \u00e9");
    EXPECT_EQ(getEnvVariable(L"mirel_test_some_var"), L"value \u00e9");
    EXPECT_EQ(getEnvVariable(L"MIREL_TEST_UNSET_VAR"), L"");
    EXPECT_EQ(getEnvVariable(L""), L"");
    EXPECT_EQ(getEnvVariable(L"MIREL_TEST_SOME_VAR=value"), L"");
}

TEST(System, ProcessRunningMatchesWholeNamesIgnoringCase) {
    std::wstring self = plat::fromUtf8(plat::programFileHost().filename().string());
    ASSERT_FALSE(self.empty());
    // The whole name has to match: one character less or more fails, and of the two added
    // extensions only .EXE is accepted.
    struct Case {
        std::wstring name;
        bool running;
    } cases[] = {
        {self, true},
        {plat::toUpperAscii(self), true},
        {self + L".EXE", true},
        {self + L".dll", false},
        {self.substr(0, self.size() - 1), false},
        {self + L"x", false},
        {L"no-such-program-4711.exe", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isProcessRunning(c.name), c.running) << plat::toUtf8(c.name);
}
