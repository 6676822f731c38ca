/*
 * Takes character classes from the named locale and the rest from the classic one.
 */
#include <locale>
#include <string>

std::locale hostCharacterClasses(const std::string& name) {
    return std::locale(std::locale::classic(), name, std::locale::ctype);
}
