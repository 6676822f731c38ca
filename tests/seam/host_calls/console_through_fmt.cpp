/*
 * Prints text and code to standard output through fmt, not stdio.
 */
#include <fmt/core.h>

void consoleFmt(const char* text, int code) { fmt::print("{} {}\n", text, code); }
