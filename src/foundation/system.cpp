/*
 * Builds file paths under a folder, by default the running program's, and passes environment and
 * process queries to the platform layer. getModuleFolder cuts final separators and folderFilePath
 * adds one back, so the join does not depend on how the platform ends the folder.
 */
#include "foundation/system.h"

#include <string>

#include "platform/paths.h"
#include "platform/system.h"

std::wstring getModuleFolder() {
    std::wstring folder = plat::programFolder();
    // The program file sits below the folder: cut any final separator so callers can append "\".
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

std::wstring folderFilePath(std::wstring_view folder, std::wstring_view fileName) {
    std::wstring path = folder.empty() ? getModuleFolder() : std::wstring(folder);
    // A bare drive works too: "C:" and "a.ini" give "C:\a.ini".
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path += fileName;
    return path;
}

bool isBareFileName(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

std::wstring getEnvVariable(std::wstring_view name) { return plat::environmentVariable(name); }

bool isProcessRunning(std::wstring_view exeName) { return plat::isProgramRunning(exeName); }
