// The user-interface option of the programs that show windows: "--ui web", "--ui dump" or
// "--ui none" (also "--ui=web") chooses how the window model is shown (MIREL_UI) and is taken off
// the arguments before the program reads them. Call it first thing in main, before any window or
// thread exists: the mode is read once per process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ui {

// Takes every "--ui <mode>" out of the arguments and sets MIREL_UI for the process and its
// children (the last one wins). Without the option MIREL_UI stays as the environment has it, or
// becomes defaultMode when it is unset and defaultMode is not empty. 0, or 87 for a missing or
// unknown mode, with a line for the user in error.
std::uint32_t takeUiOption(std::vector<std::wstring>& args, std::wstring_view defaultMode,
                           std::wstring* error = nullptr);

}  // namespace plat::ui
