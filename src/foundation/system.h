// The running program's folder, environment variables and the process-running check.
#pragma once

#include <string>
#include <string_view>

// The folder of the running program's executable in the form the logic uses, without a final "\"
// (a path without any "\" comes back whole). It is the folder of the program that loaded the
// library, not the library's own folder.
std::wstring getModuleFolder();

// folder + "\" + fileName, where an empty folder means getModuleFolder() and a folder that already
// ends with "\" gets no second one: the file rule of every load and save of the foundation.
std::wstring folderFilePath(std::wstring_view folder, std::wstring_view fileName);

// A file name that names no folder: not empty, not "." or "..", no "\", "/" or ":".
bool isBareFileName(std::wstring_view name);

// The value of an environment variable, empty when it is not set. Names compare ignoring ASCII case
// when no variable of the exact spelling exists, as the names of the original platform do.
std::wstring getEnvVariable(std::wstring_view name);

// True when a process of this node runs an executable of that file name (ignoring case). A built
// program "X" also answers to "X.exe".
bool isProcessRunning(std::wstring_view exeName);
