/*
 * Walks a host folder tree without following symbolic links, using at most 8 descriptors.
 */
#include <ftw.h>

namespace {
// Returning 0 keeps the walk going; another value would stop it and become nftw's result.
int visit(const char*, const struct stat*, int, FTW*) { return 0; }
}  // namespace

int hostWalk(const char* folder) { return ::nftw(folder, visit, 8, FTW_PHYS); }
