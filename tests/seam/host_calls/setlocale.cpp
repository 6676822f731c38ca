/*
 * Sets the whole process's locale from the environment; null when that cannot be done.
 */
#include <clocale>

const char* hostLocale() { return std::setlocale(LC_ALL, ""); }
