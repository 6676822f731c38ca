// Starting other programs and waiting for them. ProcessLauncher starts one program from a folder
// with its arguments (never through a shell), waits for it and reads its exit code. MirelHandler
// runs a whole unattended installation as a child whose standard output is a pipe, reads the
// messages the child's pipe listener writes there, and relays the finished-component and
// finished-operation ones to its own listeners.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"
#include "platform/process.h"

class ProcessLauncher {
public:
    // WaitForProcessToExit's answers besides 0.
    enum : std::uint32_t { kWaitTimeout = 0x102, kWaitFailed = 0xFFFFFFFF };

    ProcessLauncher() = default;
    // Forgets a child started before (it is reaped when it ends).
    void Prepare();
    // "\"" [folder "\"] program "\" " arguments, of any length.
    static std::wstring BuildCommandLine(const wchar_t* folder, const std::wstring& program,
                                         const std::wstring& arguments);
    // Starts the program with the folder (null or empty: this process's) as its current folder,
    // in a process group of its own; the child's standard handles are closed ones. 0 or the
    // system's error.
    int ExecuteProcess(const wchar_t* folder, const std::wstring& program,
                       const std::wstring& arguments);
    // The same with the child's standard input set to stdInput (when valid) and its standard
    // output and error to stdOutput. Normal priority.
    int ExecuteProcess(const wchar_t* folder, const std::wstring& program,
                       const std::wstring& arguments, int stdInput, int stdOutput);
    // Waits for the child (simulated time): 0 once it has ended, 0x102 on time-out, 0xFFFFFFFF
    // without a child.
    int WaitForProcessToExit(std::uint32_t timeoutMs = plat::kInfinite);
    // The child's exit code (259 while it runs), or 6 without a child.
    int VerifyReturnValue();
    void CloseHandles() { Prepare(); }
    // Ends the child at once with that exit code; another thread may call it while the owner
    // waits. 0, or 6 without a child.
    int Terminate(std::uint32_t exitCode);

private:
    int execute(const wchar_t* folder, const std::wstring& program, const std::wstring& arguments,
                const plat::SpawnOptions& options);

    plat::Process m_process;
};

class MirelHandler : public MessageSource, public IMsgListener {
public:
    // After the child has ended the reader takes the last messages out of the pipe; the handler
    // stops waiting for it once it has read nothing for this long (simulated; a grandchild may
    // still hold the write end).
    static constexpr std::uint32_t kDrainMs = 60000;
    // Longest message relayed, in UTF-16 units.
    static constexpr std::size_t kMaxMessage = 2047;

    MirelHandler() = default;
    ~MirelHandler() { m_process.CloseHandles(); }
    MirelHandler(const MirelHandler&) = delete;
    MirelHandler& operator=(const MirelHandler&) = delete;

    void SetInstallMode(int mode) { m_installMode = mode; }
    // 87 for an empty program (the earlier command stays).
    int SetCommand(const std::wstring& program, const std::wstring& arguments);
    // Runs the child to its end, relaying its messages meanwhile; returns when the child has ended
    // and its reader has stopped. 0, the pipe's or the start's error, the wait's result, or the
    // child's non-zero exit code.
    int PerformOperation();
    // Ends a running child from another thread; PerformOperation then returns the given code.
    void Cancel(std::uint32_t exitCode = 1223) { m_process.Terminate(exitCode); }

    // Keeps the child's TotalComponents and relays Event 5 or 11 with Stage 1 or 2. A text
    // longer than 2047 units is relayed with its details cut so it fits and still parses. 0.
    int OnMessage(int size, const wchar_t* text, int flags) override;
    int GetStatus() override { return 1; }
    int GetExitCode() { return m_process.VerifyReturnValue(); }
    int GetTotalComponents(int& total) {
        total = m_totalComponents.load();
        return 0;
    }

    int RegisterMsgListener(IMsgListener* listener) override;
    int UnregisterMsgListener(IMsgListener*) override { return 0; }

private:
    std::vector<IMsgListener*> m_listeners;  // not owned; newest first
    int m_installMode = 0;                   // kept for the caller; nothing reads it
    std::wstring m_program;
    std::wstring m_arguments;
    std::atomic<int> m_totalComponents{0};
    ProcessLauncher m_process;
};
