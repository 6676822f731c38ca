/*
 * Wraps an open descriptor in a read stream, whose fclose then closes both.
 */
#include <cstdio>

std::FILE* hostStream(int fd) { return ::fdopen(fd, "r"); }
