// Message texts of the resource library: one library handle per deliverable, loaded once at
// start-up and kept for the life of the process. Message ids double as result codes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/resource.h"

// Loads the message library folder + "\" + fileName (an empty folder is getModuleFolder()). When a
// library is already loaded, returns 0 and does nothing, whatever the name. Otherwise 0, or the
// system error of the failed load (the handle then stays null).
std::uint32_t loadMessageLibrary(const std::wstring& fileName, const std::wstring& folder);

// The loaded library, or null before loadMessageLibrary has succeeded.
plat::HMODULE messageLibraryHandle();

// The formatted text of a message id: from the library's message table (an insert without its
// argument kept as written, for a caller that fills it later), else from the system's texts (a
// Win32 error number; an insert without its argument left out: "%1 is not a valid Win32
// application." without one reads "is not a valid Win32 application."). Empty when no table has
// the id, and empty while no library is
// loaded: typed keys, the plan and the registry take these texts, and their callers fall back to
// a plain text of their own on an empty one (an option's DisplayTitle).
void getMessageTextV(std::wstring& out, std::uint32_t id, const plat::MessageArgs& args);

// Same, with the inserts (wide texts and integers) as arguments.
template <typename... Inserts>
void getMessageText(std::wstring& out, std::uint32_t id, const Inserts&... inserts) {
    getMessageTextV(out, id, plat::MessageArgs{plat::MessageArg(inserts)...});
}

// Same, returning the text.
template <typename... Inserts>
std::wstring FormatResourceMessage(std::uint32_t id, const Inserts&... inserts) {
    std::wstring out;
    getMessageTextV(out, id, plat::MessageArgs{plat::MessageArg(inserts)...});
    return out;
}

// The text of a message id for a line a person reads (the console, a box), never for what is
// stored: the text above; while no library is loaded, the system's text of a Win32 number, else a
// line that names the id and its inserts, so no line is blank for want of the library.
void getMessageLineV(std::wstring& out, std::uint32_t id, const plat::MessageArgs& args);

template <typename... Inserts>
std::wstring FormatMessageLine(std::uint32_t id, const Inserts&... inserts) {
    std::wstring out;
    getMessageLineV(out, id, plat::MessageArgs{plat::MessageArg(inserts)...});
    return out;
}

// The text a box or a status line shows for a result code: its message line (above), else a text
// that names the code, so no box is ever empty.
std::wstring FormatErrorMessage(std::uint32_t code);

// The system's text of a Win32 error number as it comes (ending with CR LF), inserts left as
// written; empty for a number the system does not know.
void getSystemErrorText(std::wstring& out, std::uint32_t code);
