// The media stager. "--ui web|dump|none" (or "--ui=...") picks how the window model shows itself
// (MIREL_UI for this process and the setup host) and is taken off the command line; the rest is the
// stager's own command line. Exit code 0 when the setup host was started and became ready for
// input, else 1 (also when it ended before, or with a failure); the last line on standard error
// gives the run's result.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/ui_option.h"
#include "platform/ui/web/web.h"
#include "stager/stager.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("stager")) return 1;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(plat::fromUtf8(argv[i]));
    std::wstring error;
    if (plat::ui::takeUiOption(args, L"", &error) != 0) {
        std::fprintf(stderr, "stager: %s\n", plat::toUtf8(error).c_str());
        return 1;
    }

    stager::CStagerApp app(std::move(args));
    app.InitInstance();
    if (!app.m_setupAddress.empty())
        std::fprintf(stderr, "stager: Setup front end: %s\n",
                     plat::toUtf8(app.m_setupAddress).c_str());
    // What a person opens: the address on a command line is every local user's to read.
    if (!app.m_setupLaunchFile.empty())
        std::fprintf(stderr, "stager: Setup launch file: %s\n",
                     plat::toUtf8(app.m_setupLaunchFile).c_str());
    if (app.SetupFailed())
        std::fprintf(stderr, "stager: Setup ended with exit code %u%s\n", app.m_setupExitCode,
                     app.m_setupReady ? "" : " before it was ready for input");
    const int code = app.ExitCode();
    // The copy step's result, else the host's code (1 for a host that ended with 0 unready).
    const std::uint32_t result = code == 0             ? 0u
                                 : app.m_result != 0   ? app.m_result
                                 : app.m_setupExitCode ? app.m_setupExitCode
                                                       : 1u;
    std::fprintf(stderr, "stager: result 0x%08X\n", result);
    std::fflush(stderr);
    plat::ui::web::stopProcessFrontEnd();
    return code;
}
