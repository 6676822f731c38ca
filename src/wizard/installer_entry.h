// The installer library's entry, exported by conductor.so: Setup calls it once with its command
// line on a thread that can own windows; it returns after the wizard has closed, with its result.
#pragma once

extern "C" __attribute__((visibility("default"))) int StartMirelSequence(
    int unused, const wchar_t* commandLine);

// Whether this process's user is a member of the local Administrators group.
bool IsUserAdministrator();
