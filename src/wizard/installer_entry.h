// The installer library's entry, exported by conductor.so: Setup calls it once with its command
// line on a thread that can own windows; it returns after the wizard has closed, with its result.
#pragma once

extern "C" __attribute__((visibility("default"))) int StartMirelSequence(
    int unused, const wchar_t* commandLine);

class CDialog;
class CommandLineParams;

// The library's application object: the wizard's main window while the sequence runs.
class CConductorApp {
public:
    bool InitInstance() { return true; }
    CDialog* m_pMainWnd = nullptr;
};
extern CConductorApp theApp;

// The entry's steps with the repository set up by initialise (initRepository for Setup).
int RunMirelSequence(const wchar_t* commandLine, int (*initialise)(const CommandLineParams&));

// Whether this process's user is a member of the local Administrators group.
bool IsUserAdministrator();
