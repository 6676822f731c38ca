// Manager: the plug-in host the engine starts once per plug-in, with the plug-in's name.
#include "manager/plugin_manager.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("Manager")) return 1;
    return ManagerMain(argc, argv);
}
