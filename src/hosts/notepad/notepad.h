// The text viewer the wizard opens log files in ("notepad.exe <file>"): a window of its own with
// the file's text in a read-only edit. It runs until its window is closed (or the process is
// ended); a file it cannot read gets a message box and a non-zero exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/types.h"

namespace notepad {

inline constexpr int kEditId = 15;
inline constexpr const wchar_t* kClassName = L"Notepad";

// The file named by the arguments. As the real program does, everything after the program name is
// one file name, so an unquoted path with blanks still names one file.
std::wstring fileArgument(const std::vector<std::wstring>& arguments);

// The window's caption for a file: its name without the folder, then " - Notepad".
std::wstring captionFor(const std::wstring& path);

// Reads the file (shared with its writers: a log that is still written opens too) and makes the
// viewer window on the calling thread. 0 and the window, or the error of the read (after the
// message box); an empty path gives an empty "Untitled" window.
std::uint32_t openViewer(const std::wstring& path, plat::ui::HWND& window);

// The whole program: the window, then its queue until the window is closed. The exit code.
int run(const std::vector<std::wstring>& arguments);

}  // namespace notepad
