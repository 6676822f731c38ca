// The media stager. "--ui web|dump|none" picks how the window model shows itself (MIREL_UI for
// this process and the setup host) and is taken off the command line; the rest is the stager's
// own command line. Exit code 0 when the setup host was started, else 1; the last line on
// standard error gives the run's result.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/web/web.h"
#include "stager/stager.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ui") {
            std::string mode = i + 1 < argc ? argv[i + 1] : "";
            if (mode != "web" && mode != "dump" && mode != "none") {
                std::fprintf(stderr, "stager: --ui takes web, dump or none\n");
                return 1;
            }
            plat::setEnvironmentVariable(L"MIREL_UI", plat::fromUtf8(mode));
            ++i;
            continue;
        }
        args.push_back(plat::fromUtf8(a));
    }

    stager::CStagerApp app(std::move(args));
    app.InitInstance();
    if (!app.m_setupAddress.empty())
        std::fprintf(stderr, "stager: Setup front end: %s\n",
                     plat::toUtf8(app.m_setupAddress).c_str());
    const int code = app.ExitCode();
    std::fprintf(stderr, "stager: result 0x%08X\n", code == 0 ? 0u : app.m_result);
    std::fflush(stderr);
    // Stop serving before exit: the HTTP library's statics may go before an at-exit stop runs.
    if (!plat::ui::web::processStartAddress().empty())
        if (auto* f = plat::ui::web::processFrontEnd()) f->stop();
    return code;
}
