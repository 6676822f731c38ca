// A library that uses the platform on its own, for the test that a process has one platform: the
// test program loads it through plat::loadLibrary and compares what both see.
#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/sim/access_counter.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT std::uint32_t ProbeLoadLibrary(const wchar_t* path, plat::HMODULE* out) {
    return plat::loadLibrary(path, *out);
}

PROBE_EXPORT bool ProbeFreeLibrary(plat::HMODULE module) { return plat::freeLibrary(module); }

// Reads a string value of HKLM\key into out (chars wide characters, terminator included).
PROBE_EXPORT std::uint32_t ProbeReadString(const wchar_t* key, const wchar_t* name, wchar_t* out,
                                           std::uint32_t chars) {
    plat::HKEY h = nullptr;
    if (std::uint32_t rc = plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, key, plat::KEY_READ, &h))
        return rc;
    std::uint32_t type = 0, size = chars * sizeof(wchar_t);
    std::uint32_t rc = plat::RegQueryValueEx(h, name, &type, out, &size);
    plat::RegCloseKey(h);
    return rc;
}

PROBE_EXPORT std::uint64_t ProbeNodeAccesses() { return plat::simNodeAccesses(); }

PROBE_EXPORT void ProbeSetClock(double scale, const std::tm* local) {
    plat::setTimeScale(scale);
    plat::setFixedLocalTime(*local);
}
