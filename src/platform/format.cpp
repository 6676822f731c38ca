/*
 * Formats an already packed argument list; only fmt::format_error becomes marked text, while
 * others such as std::bad_alloc propagate.
 */
#include "platform/format.h"

namespace plat {

std::wstring vwsprintf(std::wstring_view format,
                       fmt::basic_format_args<fmt::wprintf_context> args) {
    try {
        return fmt::vsprintf(format, args);
    } catch (const fmt::format_error&) {
        return std::wstring(format) + L" [format error]";
    }
}

}  // namespace plat
