/*
 * Writes wide text to standard output, which turns a still unoriented stream wide.
 */
#include <cstdio>
#include <cwchar>

int hostWideLine(const wchar_t* text) { return std::fputws(text, stdout); }
