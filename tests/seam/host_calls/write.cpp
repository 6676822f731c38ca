/*
 * Writes to a host descriptor; the count returned may be less than the text's size.
 */
#include <atomic>
#include <string>

long hostWrite(int fd, const std::string& text) { return ::write(fd, text.data(), text.size()); }
