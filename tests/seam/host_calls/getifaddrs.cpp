/*
 * Lists the host's network interfaces, only to report whether that succeeded.
 */
#include <ifaddrs.h>

bool hostAddresses() {
    ifaddrs* list = nullptr;
    // On failure there is no list to free, so this returns before freeifaddrs.
    if (::getifaddrs(&list) != 0) return false;
    ::freeifaddrs(list);
    return true;
}
