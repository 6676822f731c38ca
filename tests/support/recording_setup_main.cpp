// The setup host of the stager's test media. It writes how it was started to "Setup.record" in its
// working folder (one "arg", then "cwd", "node" and "ui" line), then shows a dialog of the window
// model, so its parent sees it become ready for input. It ends when Cancel is clicked (in the
// browser, in web mode), when a file "Setup.stop" appears beside the record or its folder goes,
// and, in web mode too, after two minutes on the platform clock and at least 30 s of real time (a
// wait limit), so a test that failed leaves nothing behind, while a parent on a loaded machine
// still finds it. With an argument EXIT_AT_ONCE=<code> it ends right after its record,
// without a window.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/web/web.h"
#include "platform/ui/window.h"
#include "platform/wait_limit.h"

using namespace plat::ui;

namespace {

constexpr const char* kDialog =
    "dialog 0 0 200 60\n"
    "style popup caption sysmenu visible\n"
    "caption \"Recording setup host\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control static 1000 10 10 180 10 \"Started by the stager.\"\n"
    "control button 2 140 36 50 14 \"Cancel\"\n";

constexpr std::uintptr_t kPollTimer = 1;
constexpr std::uint32_t kPollMs = 100;
// A poll costs real time whatever the clock's scale: a scaled interval below that keeps a WM_TIMER
// always due, and the GUI thread never goes idle, so the parent never sees it ready for input.
constexpr double kMinPollRealMs = 10;
constexpr std::uint32_t kLifetimeMs = 120000;

// kPollMs on the platform clock, but at least kMinPollRealMs of real time.
std::uint32_t pollInterval() {
    const double minimum = std::ceil(kMinPollRealMs / plat::timeScale());
    return minimum > kPollMs ? std::uint32_t(std::min(minimum, 3.6e6)) : kPollMs;
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring cwd;
    (void)plat::GetCurrentDirectory(cwd);  // a folder unknown records as empty: the tests see it
    std::string record;
    for (int i = 1; i < argc; ++i) record += std::string("arg ") + argv[i] + "\n";
    record += "cwd " + plat::toUtf8(cwd) + "\n";
    record += "node " + plat::toUtf8(plat::computerName()) + "\n";
    record += "ui " + plat::toUtf8(plat::environmentVariable(L"MIREL_UI")) + "\n";
    std::wstring file = cwd;
    if (!file.empty() && file.back() != L'\\') file += L'\\';
    // Written aside, then renamed: a test that sees the record sees all of it.
    if (plat::writeFile(file + L"Setup.record.part", record) != 0 ||
        plat::moveFile(file + L"Setup.record.part", file + L"Setup.record") != 0)
        return 2;

    // As a setup host that ends at once, without a window, with the code given.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("EXIT_AT_ONCE=", 0) == 0) return std::atoi(argv[i] + 13);

    DialogTemplate t;
    if (!parseDialogTemplate(kDialog, t)) return 2;
    const std::wstring stopFile = file + L"Setup.stop";
    // The lifetime counts from here: a parent that waits for the window may take seconds.
    const plat::WaitLimit lifetime(kLifetimeMs);
    INT_PTR result = dialogBoxIndirect(t, nullptr, [&](HWND d, UINT m, WPARAM w, LPARAM) {
        if (m == WM_INITDIALOG) {
            setTimer(d, kPollTimer, pollInterval(), nullptr);
            return INT_PTR(1);
        }
        if (m == WM_TIMER && w == kPollTimer) {
            std::uint32_t attrs = 0;
            // A folder gone with the test's simulated domain ends it too: the poll may miss a
            // stop file that a test wrote just before it cleaned up.
            if (plat::getAttributes(stopFile, attrs) == 0 || plat::getAttributes(cwd, attrs) != 0 ||
                lifetime.expired())
                endDialog(d, IDOK);
            return INT_PTR(1);
        }
        if (m == WM_COMMAND && loWord(w) == IDCANCEL) {
            endDialog(d, IDCANCEL);
            return INT_PTR(1);
        }
        return INT_PTR(0);
    });
    web::stopProcessFrontEnd();
    // The tests wait for this mark: a run that cannot leave it fails.
    if (plat::writeFile(file + L"Setup.ended", "") != 0) return 1;
    return result == IDOK || result == IDCANCEL ? 0 : 1;
}
