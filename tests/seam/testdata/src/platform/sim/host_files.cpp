// The platform is where the host is used.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

int openFile(const std::filesystem::path& p) { return ::open(p.c_str(), O_RDONLY); }
