// Type-checked formatting of the system's printf-style format strings ("%s" takes a wide text,
// "%d", "%x", "%08x", "%.4d", "%u", "%c", "%.2f"). The format is always the caller's own text;
// an outside text is passed as an argument, never as a format.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>

namespace plat {

// Formats with printf rules. A format that does not match its arguments gives the format text
// followed by " [format error]" instead of undefined behaviour.
template <typename... Args>
std::wstring wsprintf(std::wstring_view format, const Args&... args) {
    try {
        return fmt::sprintf(format, args...);
    } catch (const fmt::format_error&) {
        return std::wstring(format) + L" [format error]";
    }
}

// Same, with an argument pack already packed (for variadic front ends).
std::wstring vwsprintf(std::wstring_view format, fmt::basic_format_args<fmt::wprintf_context> args);

}  // namespace plat
