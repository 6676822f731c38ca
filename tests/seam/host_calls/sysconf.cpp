/*
 * Asks the host how many processors are online; -1 on failure.
 */
#include <atomic>

long hostProcessors() { return ::sysconf(_SC_NPROCESSORS_ONLN); }
