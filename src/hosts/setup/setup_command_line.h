// The command line Setup hands the installer entry: its arguments as one text, as the entry's
// parameter parser reads a Windows command line.
#pragma once

#include <string>
#include <vector>

// The arguments joined by blanks. An argument holding a blank keeps its value whole: NAME=value
// becomes NAME="value" (the parser's quoted value), any other is quoted as a whole.
std::wstring setupCommandLine(const std::vector<std::wstring>& args);
