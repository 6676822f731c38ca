// <unistd.h> comes with the standard headers (<atomic> here): no include of its own is needed.
#include <atomic>
#include <string>

long hostRead(int fd, std::string& into) { return ::read(fd, into.data(), into.size()); }
