// Manager: the plug-in host the engine starts once per plug-in, with the plug-in's name.
#include "manager/plugin_manager.h"

int main(int argc, char** argv) { return ManagerMain(argc, argv); }
