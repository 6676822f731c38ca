// Console output through stdio passes: the process's own standard output and error.
#include <cstdio>

void consoleLines(const char* text, int code) {
    std::printf("%s\n", text);
    std::fprintf(stderr, "error %d: %s\n", code, text);
    std::fputs(text, stdout);
    std::fflush(stdout);
}
