/*
 * Changes the process's working folder through the inline function its header defines.
 */
#include "chdir_in_an_hpp_file.hpp"

int hostChangeFolder(const char* path) { return changeFolder(path); }
