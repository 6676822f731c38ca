/*
 * Writes a line to std::cout; the '\n' asks for no flush.
 */
#include <iostream>

void hostCout(const char* text) { std::cout << text << '\n'; }
