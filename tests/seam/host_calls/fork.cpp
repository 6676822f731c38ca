/*
 * Forks the process: 0 in the child, the child's id in the parent, -1 on failure.
 */
#include <unistd.h>

int hostFork() { return int(::fork()); }
