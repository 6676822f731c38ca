// Threads and processes of the management API: NCIMThread, a reference-counted worker with an
// interruptible sleep and join; NCIM::Exec, which runs a program and collects its standard output;
// and NCIMCreateInternetShortcut, which writes a ".url" file on a worker of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.h"

// Thrown by value when a sleep or a join is interrupted or a join runs out of time.
class InterruptedException {};

// A worker thread. Subclasses implement Run. A new object holds one reference (its owner's);
// Start adds one for the running thread, which drops it when Run returns. Each object has its own
// interrupt event, so interrupting one worker never stops another.
class NCIMThread {
public:
    NCIMThread();
    virtual ~NCIMThread() = default;
    NCIMThread(const NCIMThread&) = delete;
    NCIMThread& operator=(const NCIMThread&) = delete;

    virtual void Run() = 0;

    // Starts the thread; false when no thread could be made.
    bool Start();
    // Returns when the run has ended; at once when no thread runs. The interrupt event or the
    // limit (simulated milliseconds, 0 = none) running out throws InterruptedException; the
    // thread itself keeps running then.
    void Join(std::uint32_t milliseconds);
    // Waits on the interrupt event for the given simulated milliseconds: 258 after a full sleep;
    // throws InterruptedException once the event is set.
    std::uint32_t Sleep(std::uint32_t milliseconds);
    // Sets the interrupt event (it stays set) and the interrupted flag.
    void Interrupt();
    bool IsInterrupted() const { return interrupted_.load(); }
    bool IsRunning() const { return running_.load(); }

    long AddRef() { return ++refs_; }
    // Destroys the object when the last reference goes.
    long Release();

protected:
    const char typeTag_[4] = {'T', 'H', 'R', 'E'};

private:
    static void RunWrapper(NCIMThread* self);

    std::atomic<long> refs_{1};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> running_{false};
    // Both manual-reset and set for good: the interrupt event, and one set by the interrupt or at
    // the end of the run (what a join waits for).
    plat::EventHandle interruptEvent_;
    plat::EventHandle settled_;
};

// Writes an internet shortcut on its own thread; the result is an HRESULT.
class NCIMShortcutThread : public NCIMThread {
public:
    NCIMShortcutThread(std::wstring path, std::wstring url)
        : path_(std::move(path)), url_(std::move(url)) {}
    void Run() override;
    std::int32_t Result() const { return result_; }

private:
    std::int32_t result_ = 0;
    std::wstring path_;
    std::wstring url_;
};

// Writes folder\name as an internet shortcut to url; ".url" is added unless the name ends in
// ".url" or ".URL". An empty folder is the current user's desktop. 0; an HRESULT (0x80070057 for
// a name that is not a plain file name or a URL with a line break, 0x8007xxxx for a file error);
// 2 when there is no desktop folder.
int NCIMCreateInternetShortcut(std::wstring_view folder, std::wstring_view name,
                               std::wstring_view url);

namespace NCIM {

// Runs the program (args[0], looked up like any program the system starts; the rest passed
// unchanged), reads its standard output through a pipe of its own until it ends, appends the
// output (UTF-8) to output and returns the exit code. Throws CNCIMException when there is no
// program name or it cannot be started.
int Exec(const std::vector<std::wstring>& args, std::wstring& output);

}  // namespace NCIM
