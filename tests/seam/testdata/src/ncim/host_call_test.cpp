// A test may use the host.
#include <unistd.h>

int testPid() { return int(::getpid()); }
