// daRuzozuvod: the node service program.
#include "hosts/daRuzozuvod/node_service.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("daRuzozuvod")) return 1;
    return NodeServiceMain(argc, argv);
}
