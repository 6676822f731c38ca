/*
 * Loads a shared library, resolving its undefined symbols at once; null on failure.
 */
#include <dlfcn.h>

void* hostLibrary(const char* path) { return ::dlopen(path, RTLD_NOW); }
