// daRuzozuvod: the node service program.
#include "hosts/daRuzozuvod/node_service.h"

int main(int argc, char** argv) { return NodeServiceMain(argc, argv); }
