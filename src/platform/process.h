// Child processes. A Windows command line is split by the platform's argv rules and the program
// is started with posix_spawn, never through a shell.
//
// The program (first argument) is found like this:
//   - a name ending in ".exe" (any case) means the built program without it ("Setup.exe" ->
//     "Setup"); the name as given is tried second;
//   - a name with a folder part ("C:\Media\Setup.exe", "\\NODE\C$\x", "sub\prog") is mapped
//     through mapPath (on a node "\bin\sh" and "/bin/sh" name the working folder's drive);
//   - a bare name is looked up in the program folder (programDirHost) first, then in the caller's
//     working folder (both ignoring ASCII case), then, on a node, in the node's system folder and
//     its Windows folder (the node's own search path; never the host's PATH), and without a
//     domain along PATH.
// A program file found on a simulated drive runs only when it is a built program copied there, or
// when its first line is the stand-in marker "mirel-stand-in <name>": the built stand-in of that
// name (from the program folder or MIREL_STANDIN_DIRS) then runs with the rest of the command line.
// Any other file there is refused with 193; nothing on a drive is run as a host script.
// The child inherits the environment (so MIREL_SIM_ROOT too), with MIREL_SIM_NODE replaced when a
// node is given and MIREL_PROGRAM_DIR naming the folder the program was found in. A Process is used
// by one thread, except kill(), which another thread may call (a cancel) while the owner waits.
// Children are always reaped: by wait(), exitCode(), kill(), or, when the handle is dropped while
// the child still runs, by a background waiter, so no zombie is left behind.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// argv of a Windows command line. The program name ends at the first blank or tab unless quoted
// (no backslash rule applies to it). Later arguments: blanks and tabs separate outside quotes;
// 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1 give n
// backslashes and a literal quote; backslashes elsewhere are literal; inside quotes a doubled
// quote gives one literal quote; "" alone is an empty argument.
std::vector<std::wstring> splitCommandLine(std::wstring_view commandLine);

// The inverse: a command line that splitCommandLine turns back into argv.
std::wstring joinCommandLine(const std::vector<std::wstring>& argv);

// An owned operating-system handle (a file descriptor), closed with the object.
class OsHandle {
public:
    OsHandle() = default;
    explicit OsHandle(int fd) : fd_(fd) {}
    ~OsHandle() { close(); }
    OsHandle(OsHandle&& other) noexcept : fd_(other.release()) {}
    OsHandle& operator=(OsHandle&& other) noexcept;
    OsHandle(const OsHandle&) = delete;
    OsHandle& operator=(const OsHandle&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();

private:
    int fd_ = -1;
};

// An anonymous pipe: what is written to writeEnd comes out of readEnd. Neither end reaches a
// child except through SpawnOptions. 0 or the system's error.
[[nodiscard]] std::uint32_t CreatePipe(OsHandle& readEnd, OsHandle& writeEnd);

enum : int { kStdInput = 0, kStdOutput = 1, kStdError = 2 };
// A standard handle of this process (not owned), or -1 when it is closed.
int GetStdHandle(int which);
// Points a standard handle of this process at what another handle names, as SetStdHandle does
// (the other handle stays open). 0 or the system's error.
[[nodiscard]] std::uint32_t SetStdHandle(int which, int handle);
// A new handle to what a handle names, closed with the object. 0 or the system's error.
[[nodiscard]] std::uint32_t DuplicateHandle(int handle, OsHandle& out);
// Points every standard handle this process was started without at the null device, so that no
// file the process opens later takes its place (and receives what is written to it). 0 or the
// system's error.
[[nodiscard]] std::uint32_t FillClosedStdHandles();

// Writes all n bytes to a handle in as few system calls as it takes (one for a pipe up to its
// atomic size): 0, 109 when nobody reads a pipe any more, or the system's error.
[[nodiscard]] std::uint32_t writeHandle(int handle, const void* data, std::size_t n);
// Takes what a handle has now, without waiting: got is 0 when nothing waits; atEnd is set when the
// writing side is closed everywhere and everything was read. 0 or the system's error.
[[nodiscard]] std::uint32_t readHandleNow(int handle, void* buf, std::size_t n, std::size_t& got,
                                          bool& atEnd);

struct SpawnOptions {
    std::wstring workingFolder;  // Windows form or host path; empty: the caller's
    // MIREL_SIM_NODE of the child; empty: inherited as it is. Another node than the current
    // one is reached as its shares are: 53 when unknown or offline, 5 when it refuses the user.
    std::wstring node;
    bool captureStdout = false;  // the child's standard output goes to a pipe read by the handle
    bool newProcessGroup = false;
    bool newSession = false;  // detached from the caller's session and terminal
    bool nullStdio = false;   // standard input, output and error on /dev/null (services)
    // Handles the child gets as its standard input, and as its standard output and error, when
    // not -1 (they stay open here). Not with captureStdout.
    int stdInput = -1;
    int stdOutput = -1;
    // Variables set in the child (an empty value removes one), applied after node. In a process
    // that began in a domain the variables that decide the domain, the node, the program folder,
    // the stand-in folders and the clock's scale are not among them: the child gets those this
    // process began with, the node above and the folder its program was found in.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Ends this process with a 32-bit exit code, as a Windows program does: a parent that started it
// through Process reads the whole code, any other sees the low 8 bits.
[[noreturn]] void ExitProcess(std::uint32_t code);

// The child's side of Process::waitForInputIdle: the window model calls it whenever a GUI thread's
// loop goes idle; only the first call of the process tells the parent.
void signalInputIdle();

class Process {
public:
    Process() = default;
    // Never blocks; a child that still runs is reaped in the background once it ends.
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // 0, or 87 (empty command line, or a handle already in use), 2, 3, 5 (not executable, or
    // another node that refuses the user), 53 (another node unknown or offline), 193 (not a
    // program), 267 (working folder missing), 8.
    [[nodiscard]] std::uint32_t start(std::wstring_view commandLine,
                                      const SpawnOptions& options = {});
    // Same with argv already split (argv[0] is looked up as above).
    [[nodiscard]] std::uint32_t start(const std::vector<std::wstring>& argv,
                                      const SpawnOptions& options = {});

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // Waits on the scaled clock: 0 once the child has ended, 258 on time-out, 6 without a child.
    // While waiting, captured output is drained so a chatty child cannot block on a full pipe.
    [[nodiscard]] std::uint32_t wait(std::uint32_t timeoutMs = kInfinite);
    // Waits on the scaled clock until the child's window model is ready for input: its first GUI
    // thread's loop went idle (it says so once, through a descriptor named in its environment).
    // 0 then (also on every later call), 258 on time-out, kWaitFailed when the child ended
    // without going idle (a program without windows), 6 without a child.
    [[nodiscard]] std::uint32_t waitForInputIdle(std::uint32_t timeoutMs);
    // The exit code, 259 while the child runs: the whole 32-bit code a child ended with through
    // ExitProcess, else the low 8 bits the host keeps. A child ended by a signal that kill() did
    // not send reports 128 + the signal number.
    std::uint32_t exitCode();
    bool running() { return exitCode() == kStillRunning; }
    // Ends the child at once; its exit code becomes the given one. 0, also when it had already
    // ended (its own code then stays); 6 without a child.
    [[nodiscard]] std::uint32_t kill(std::uint32_t exitCode = 1);

    // Captured standard output read so far (wait() drains the pipe; kept up to 16 MiB, the rest
    // is read and dropped).
    const std::string& output() const { return output_; }

    static constexpr std::uint32_t kStillRunning = 259;
    static constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

private:
    bool reapLocked(bool block);
    void drainOutput();
    void release();

    int pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int codeFd_ = -1;  // where the child's ExitProcess writes its whole code
    int idleFd_ = -1;  // where the child's window model says it went idle
    bool idle_ = false;
    bool ended_ = false;
    bool killed_ = false;
    std::uint32_t code_ = kStillRunning;
    std::uint32_t killCode_ = 0;
    std::string output_;
    std::mutex mutex_;
};

}  // namespace plat
