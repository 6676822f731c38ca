// A static library defined outside src/ that a program links.
#include <cstdlib>

int outsideLoad() {
    double load[1];
    return ::getloadavg(load, 1);
}
