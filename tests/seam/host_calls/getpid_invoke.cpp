/*
 * Calls getpid through std::invoke, so the name is passed as an argument.
 */
#include <atomic>
#include <functional>
#include <string>

long hostPidInvoked() { return long(std::invoke(::getpid)); }
