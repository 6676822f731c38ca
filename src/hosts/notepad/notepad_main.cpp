// notepad: the stand-in for the system's text editor, found in the program folder.
#include <string>
#include <vector>

#include "hosts/notepad/notepad.h"
#include "platform/system.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("notepad")) return 1;
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(plat::fromUtf8(argv[i]));
    return notepad::run(arguments);
}
