/*
 * Names the locale the environment selects; an unknown one makes the constructor throw.
 */
#include <locale>
#include <string>

std::string hostLocaleName() { return std::locale("").name(); }
