/*
 * Asks the host whether a path exists; errors other than absence throw.
 */
#include <filesystem>

bool hostExists(const char* path) { return std::filesystem::exists(path); }
