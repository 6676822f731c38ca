// A production source above the platform that reaches the host.

#include <unistd.h>

int pageSize() { return 4096; }
