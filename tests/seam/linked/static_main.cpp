// A program linked statically: its host call leaves no symbol to read.
#include <cstdlib>

int main() { return std::getenv("HOME") ? 0 : 1; }
