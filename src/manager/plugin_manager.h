// The plug-in host: loads one plug-in library, opens the engine's pipe named after it and serves
// the engine's requests one at a time through a fixed state table until FINISH. Every request is
// answered with DONE, or CLOSE for the last one; the host's own diagnostics go to the engine as
// LOG replies. The pipe, the finished flag and the two plug-in tables are process-wide (the
// plug-in's callbacks are plain functions), so one CPluginManager is in use at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/library.h"

class CPluginManager {
public:
    // States: waiting for INIT, for DISCOVERY, serving operations, finished.
    enum : int { kWaitInit = 2, kWaitDiscovery = 3, kServing = 4, kFinished = 5 };
    // Run's result when the engine closed its end before FINISH.
    static constexpr int kEngineGone = 1;
    // Longest plug-in name: the library path ".\<name>\<name>.dll" holds 1023 characters.
    static constexpr std::size_t kMaxName = 508;

    CPluginManager();
    // Leaves the library loaded when Unload was not called (the engine went away).
    ~CPluginManager() = default;
    CPluginManager(const CPluginManager&) = delete;
    CPluginManager& operator=(const CPluginManager&) = delete;

    // Makes the pipe object, loads ".\<name>\<name>.dll", hands the plug-in its tables through
    // MirelStartup and opens the pipe. 0 when the pipe was opened, -1 when not. A plug-in that
    // cannot be started is remembered and reported to the engine as the answer to INIT.
    int Load(std::wstring_view name);
    // The receive loop: 0 once FINISH was answered, kEngineGone when the pipe went away.
    int Run();
    // One request through the state table, answered in full. 0.
    int Dispatch(int msgType, int msgLevel, int action, const std::wstring& details);
    // One request text as it came over the pipe: read, then dispatched. A request that lacks a
    // value keeps the one of the request before; an unreadable text gets its LOG and DONE. 0.
    int HandleRequest(std::wstring_view text);
    // Closes the pipe, then frees the library. 0.
    int Unload();

    int state() const { return state_; }
    const std::wstring& libraryPath() const { return libraryPath_; }

private:
    plat::HMODULE library_ = nullptr;
    int state_ = kWaitInit;
    std::wstring libraryPath_;
    // The ERROR text that answers INIT when the plug-in could not be started; empty when it was.
    std::wstring startError_;
    // The values of the last request, kept for a request that lacks one.
    int msgType_ = 0, msgLevel_ = 0, action_ = 0;
    std::wstring details_;
};

// Replies to the engine: a MIREL-PIPE-MAIN key with the reply type and text, written at once.
// A null text sends an empty one. A reply that cannot be written is lost. Each returns 0.
int SendClientMessage(int type, const wchar_t* text);
int SendDone(const wchar_t* text);
// Also ends the receive loop.
int SendClose(const wchar_t* text);
// The host's own handler of MSG_ENGINE_INSTALLMSI.
int OnInstallMsi(int msgType, int msgLevel, const wchar_t* details);

// The program: with no argument returns at once; otherwise serves the plug-in named by the first
// argument. Always 0.
int ManagerMain(int argc, char** argv);
