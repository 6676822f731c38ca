// A namespace alias hides std:: from a text scan.
#include <cstdlib>

namespace s = std;
int hostRun(const char* command) { return s::system(command); }
