/*
 * Opens a host file through a temporary stream, closed again before the function returns.
 */
#include <fstream>
#include <string>

bool hostFileStream(const std::string& path) { return std::ifstream(path).good(); }
