// checkhost: the configuration-checker host (usage in checker.h).
#include "hosts/checker/checker.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    if (!plat::requireSystem("checker")) return 1;
    return CheckHostMain(argc, argv);
}
