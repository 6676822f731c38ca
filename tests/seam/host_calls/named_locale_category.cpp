#include <locale>

// The character classes of the locale the host's LANG names.
std::locale hostCharacterClasses() {
    return std::locale(std::locale::classic(), "", std::locale::ctype);
}
