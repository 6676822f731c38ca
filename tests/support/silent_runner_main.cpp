// A silent runner for the tests, started as "Mirel.exe" from a maintenance pack's folder. It
// writes its arguments, one a line, to Mirel.argv beside itself; writes each line of Mirel.events
// beside itself to standard output as the raw UTF-16LE message text a piped silent run writes;
// and exits with the number in Mirel.exit beside itself (0 without one). While Mirel.hold lies
// beside it (a minute at most), it waits before it ends, so a test can look at a run that is
// still going on.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::size_t slash = self.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    {
        std::ofstream record(dir + "/Mirel.argv");
        for (int i = 1; i < argc; ++i) record << argv[i] << "\n";
    }
    std::ifstream events(dir + "/Mirel.events");
    for (std::string line; std::getline(events, line);) {
        std::string bytes;
        for (char c : line) {
            bytes += c;
            bytes += '\0';
        }
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
    for (int waited = 0; waited < 60000 && ::access((dir + "/Mirel.hold").c_str(), F_OK) == 0;
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ifstream exitFile(dir + "/Mirel.exit");
    int code = 0;
    exitFile >> code;
    return code;
}
