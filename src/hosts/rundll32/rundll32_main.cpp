// rundll32: stands for the system's program of that name in its one use here, the "choose a
// program" step of the shell ("shell32.dll,OpenAs_RunDLL <target> [parameters]"). The request is
// shown through the platform's dialog provider and recorded on the node; no program is run. Any
// other entry point is refused with exit code 1.
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("rundll32")) return 1;
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(plat::fromUtf8(argv[i]));
    if (args.size() < 2 || !plat::iequals(args[0], L"shell32.dll,OpenAs_RunDLL")) return 1;
    std::vector<std::wstring> parameters(args.begin() + 2, args.end());
    return int(plat::chooseProgramFor(args[1], plat::joinCommandLine(parameters)));
}
