/*
 * Removes a host file after a u8 raw literal that has a quote inside.
 */
#include <atomic>

int hostUnlink(const char* path) {
    auto t = u8R"(a"b)";
    // t[0] is 'a', not zero, so the unlink branch is taken.
    return t[0] ? ::unlink(path) : 0;
}
