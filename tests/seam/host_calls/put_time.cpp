// A time put by the C++ library (std::time_put, which formats with strftime).
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

std::string hostZone(const std::tm& t) {
    std::ostringstream out;
    out << std::put_time(&t, "%Z");
    return out.str();
}
