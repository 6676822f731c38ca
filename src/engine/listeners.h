// The listeners that present progress messages: CPipeListener writes each message text to this
// process's standard output for a parent installer, CSilentInstallationListener prints readable
// lines on the console. (The window listener of the wizard lives in gui_listener.h.)
//
// Each accepts calls from several threads at once: a message is written with one write, a console
// line with one write, and the status is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/engine_interfaces.h"

class CPipeListener : public IMsgListener {
public:
    CPipeListener() = default;
    virtual ~CPipeListener() = default;
    // Takes this process's standard output: 0, or the error when it is closed.
    int Init();
    // Writes the text's UTF-16LE units, nothing else, in one write; then follows the
    // whole-operation result. 0, or the write's error.
    int OnMessage(int size, const wchar_t* text, int flags) override;
    // 1 after Event 11 / Stage 1, back to 0 after Event 11 / Stage 2 or 3.
    int GetStatus() override { return m_status.load(); }

private:
    int m_stdOut = -1;  // invalid until Init
    std::atomic<int> m_status{0};
};

class CSilentInstallationListener : public IMsgListener {
public:
    enum : std::uint32_t { kErrBadParameter = 0xC0060003 };

    // Lines go to standard output, or to the given handle.
    explicit CSilentInstallationListener(int outHandle = 1) : m_out(outHandle) {}
    virtual ~CSilentInstallationListener() = default;
    // Prints the lines of one message, each as one UTF-8 write. 0, or 0xC0060003 when a property
    // the message's kind needs is missing (the lines already printed stay). A warning of the
    // post-operation tasks (IDetails 0x8002xxxx, stage 6, or the final report's detail) prints its
    // text once.
    int OnMessage(int size, const wchar_t* text, int flags) override;
    // 1 once a successful whole operation was printed; never back to 0.
    int GetStatus() override { return m_status.load(); }

    // "STATUS: " and the stage's text, one line on standard output (or the given handle).
    static void PrintStatus(int stage, int outHandle = 1);

private:
    int m_out;
    std::atomic<int> m_status{0};
    std::mutex m_warningsMutex;
    std::vector<int> m_warnings;  // the warnings printed
};
