// Process::waitForInputIdle against children of this test binary: one whose window model goes idle
// (in web mode), one that ends without a window, one that never says anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/web/web.h"
#include "platform/ui/window.h"

namespace fs = std::filesystem;

namespace {

std::wstring self() { return plat::fromUtf8(fs::read_symlink("/proc/self/exe").string()); }

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "mirel-idle-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(ProcessInputIdle, AWindowedChildSaysItOnce) {
    TempDir dir;
    const fs::path gate = dir.path / "gate";
    plat::Process child;
    plat::SpawnOptions options;
    options.nullStdio = true;
    options.environment = {{"MIREL_UI", "web"}, {"MIREL_TEST_GATE", gate.string()}};
    ASSERT_EQ(child.start({self(), L"--gtest_filter=InputIdleChild.ShowsADialog"}, options), 0u);
    // The child cannot end before the gate opens, so only its idle ends this wait.
    EXPECT_EQ(child.waitForInputIdle(plat::kInfinite), 0u);
    std::ofstream(gate).put('1');
    EXPECT_EQ(child.wait(), 0u);
    EXPECT_EQ(child.exitCode(), 0u);
    EXPECT_EQ(child.waitForInputIdle(0), 0u);  // kept once said
}

TEST(ProcessInputIdle, AChildWithoutWindowsOrSilentOrMissing) {
    plat::Process ends;
    plat::SpawnOptions options;
    options.environment = {{"MIREL_TEST_EXIT_CODE", "0"}};
    ASSERT_EQ(ends.start({self(), L"--gtest_filter=ExitCodeChild.Exits"}, options), 0u);
    EXPECT_EQ(ends.waitForInputIdle(plat::kInfinite), plat::Process::kWaitFailed);

    plat::Process silent;
    ASSERT_EQ(silent.start(L"/bin/sleep 30"), 0u);
    EXPECT_EQ(silent.waitForInputIdle(2000), plat::kErrWaitTimeout);
    EXPECT_EQ(silent.kill(), 0u);

    plat::Process none;
    EXPECT_EQ(none.waitForInputIdle(0), plat::kErrInvalidHandle);
}

// Runs only as the child of the first test: a dialog that ends once the gate file is there.
TEST(InputIdleChild, ShowsADialog) {
    using namespace plat::ui;
    const std::string gate = std::getenv("MIREL_TEST_GATE");
    DialogTemplate t;
    ASSERT_TRUE(
        parseDialogTemplate("dialog 0 0 100 40\nstyle popup caption visible\n"
                            "caption \"Idle child\"\n",
                            t));
    dialogBoxIndirect(t, nullptr, [&gate](HWND d, UINT m, WPARAM, LPARAM) {
        if (m == WM_INITDIALOG) setTimer(d, 1, 5000, nullptr);
        if (m == WM_TIMER && fs::exists(gate)) endDialog(d, IDOK);
        return INT_PTR(m == WM_INITDIALOG);
    });
    web::stopProcessFrontEnd();
}

}  // namespace
