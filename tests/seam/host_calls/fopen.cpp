/*
 * Opens a host file for binary reading; null on failure, else the caller closes it.
 */
#include <cstdio>

std::FILE* hostFile(const char* path) { return std::fopen(path, "rb"); }
