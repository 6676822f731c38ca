// The shell's "open" of a file, program or web address, and the system's "choose a program" step.
//
// A web address (http, https) and an HTML or text file are handed to the process's front end (the
// web front end opens them in a new browser tab; the test harness records them). A program (".exe")
// of the program folder or on a simulated drive runs through the process runner; a bare program
// name is looked up in the program folder only. Anything else has no associated program (31). No
// program of the host machine is ever started for a target. Every open is logged as a UI event
// ("shell: open ..."), and what went to the front end or the chooser is recorded in the node's
// state/shell.conf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace plat {

// The shell's error answers (results of 32 and below are failures).
inline constexpr std::uintptr_t SE_ERR_FNF = 2, SE_ERR_PNF = 3, SE_ERR_ACCESSDENIED = 5,
                                SE_ERR_OOM = 8, SE_ERR_BADFORMAT = 11, SE_ERR_ASSOCINCOMPLETE = 27,
                                SE_ERR_NOASSOC = 31;
// The answer of a target that was opened.
inline constexpr std::uintptr_t kShellOpened = 42;

// Opens the target with the verb ("open" or empty; any other verb answers 31). A relative target
// is taken in the folder (else the process's current folder). The parameters go to a program.
std::uintptr_t shellExecute(ui::HWND owner, std::wstring_view verb, std::wstring_view target,
                            std::wstring_view parameters, std::wstring_view folder, int show);

// The "choose a program" step for a target with no associated program: the request is shown as a
// message through the dialog provider and recorded; no program is run. 0.
[[nodiscard]] std::uint32_t chooseProgramFor(std::wstring_view target,
                                             std::wstring_view parameters);

// What the shell recorded on the current node (state/shell.conf), oldest first.
struct ShellRecord {
    std::wstring action;  // "front end" (handed to the front end) or "choose program"
    std::wstring target;
    std::wstring parameters;
    std::wstring user;
    std::wstring time;  // local time, "YYYY-MM-DD hh:mm:ss"
};
std::vector<ShellRecord> shellRecords();

}  // namespace plat
