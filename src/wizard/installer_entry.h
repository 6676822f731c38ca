// The installer library's entry, exported by conductor.so: Setup calls it once with its command
// line on a thread that can own windows; it returns after the wizard has closed, with its result.
#pragma once

extern "C" __attribute__((visibility("default"))) int StartMirelSequence(
    int unused, const wchar_t* commandLine);
// What the node halves the wizard started are doing, for the host's Ctrl+C text: the engine's
// rule (node_half_state.h) as an int, 0 never started, 1 runs, 2 ended, 3 cannot tell. ask 0
// asks no node (a half that was started is then one that cannot be told). Safe from any thread;
// a host calls it as it is interrupted: no node half starts after it.
extern "C" __attribute__((visibility("default"))) int MirelNodeHalvesState(int ask);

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
