// A product source compiled into a plug-in of the media, which reaches the host.
#include <unistd.h>

int probePart() { return int(::getpid()); }
