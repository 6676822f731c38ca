// Each way a header reaches the compiler: with angle brackets, through a macro, with another
// extension or none, from an include folder outside the trees. Laid out by hand: each case is
// the line it stands on.
// clang-format off
#include <analysis/angle.h>
#define H "analysis/computed.h"
#include H
#include "analysis/ticks.def"
#include "analysis/ticks.tcc"
#include "analysis/noext"
#include <outside.h>

// Code after a string literal continued on the next line.
const char* text = "one \
two"; unsigned long long afterText() { return __builtin_ia32_rdtsc(); }

unsigned long long all() {
    return angleTicks() + computedTicks() + defTicks() + tccTicks<unsigned long long>() +
           noExtensionTicks() + outsideTicks() + afterText() + (text[0] != 0);
}
