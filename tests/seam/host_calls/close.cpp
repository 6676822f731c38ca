/*
 * Closes a host descriptor; <atomic> brings in the declaration of close.
 */
#include <atomic>

int hostClose(int fd) { return ::close(fd); }
