/*
 * Writes the host's name into the caller's buffer of the given size.
 */
#include <unistd.h>

int hostName(char* name, unsigned long size) { return ::gethostname(name, size); }
