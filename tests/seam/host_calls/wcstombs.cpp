// Wide text to bytes through the host's locale.
#include <cstdlib>

unsigned long hostNarrow(char* out, const wchar_t* text) { return std::wcstombs(out, text, 64); }
