// checkhost: the configuration-checker host (usage in checker.h).
#include "hosts/checker/checker.h"

int main(int argc, char** argv) { return CheckHostMain(argc, argv); }
