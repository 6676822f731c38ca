// A host function taken by address, never called here.
#include <atomic>

using PidFn = int (*)();
PidFn hostPidFunction() { return &::getpid; }
