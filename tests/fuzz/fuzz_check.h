// Shared by the fuzz targets: a broken invariant is a finding, so it stops the process loudly;
// libFuzzer then keeps the input and a corpus replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/dbkey.h"
#include "platform/text.h"

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

using FuzzKeyPtr = DbKeyPtr;

// Two texts that must be equal; both are shown when they are not.
inline void fuzzCheckSame(const std::wstring& expected, const std::wstring& actual,
                          const char* what) {
    if (expected == actual) return;
    std::fprintf(stderr, "%s differs\n--- expected:\n%s\n--- actual:\n%s\n---\n", what,
                 plat::toUtf8(expected).c_str(), plat::toUtf8(actual).c_str());
    std::abort();
}
