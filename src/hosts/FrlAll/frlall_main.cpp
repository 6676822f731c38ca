// FrlAll: the online update service's command program, which the update-service page starts to
// check for updates. It stands for the outside program: a node's copy of it is a marker file that
// names this stand-in, which records the run (node, arguments, time) with the node's update-service
// registrations and ends. Exit code 0, or 1 when the run could not be recorded.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/update_service.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("FrlAll")) return 1;
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(plat::fromUtf8(argv[i]));
    if (plat::recordUpdateProgramRun(plat::joinCommandLine(arguments)) != plat::kSOk) {
        std::fputs("FrlAll: the run could not be recorded on this computer\n", stderr);
        return 1;
    }
    return 0;
}
