// A platform test header brings the socket headers with it.
#include "platform/sockets_testing.h"

int hostSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
