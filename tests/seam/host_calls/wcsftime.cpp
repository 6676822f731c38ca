// A wide time formatted by the C library, in the host's time zone.
#include <ctime>
#include <cwchar>

std::size_t hostZone(wchar_t* out, std::size_t size, const std::tm& t) {
    return std::wcsftime(out, size, L"%Z", &t);
}
