// A time formatted by the C library, in the host's time zone (%Z, %z).
#include <ctime>

std::size_t hostZone(char* out, std::size_t size, const std::tm& t) {
    return std::strftime(out, size, "%Z %z", &t);
}
