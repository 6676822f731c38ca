// Interrupts on the host: the signal handler only writes the signal's number into a pipe; a thread
// of the platform reads it and runs the program's handler outside signal context, where it may
// log, print and take locks.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/ui/web/web.h"

namespace plat {
namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<int(Interrupt)> g_handler;
std::function<int(Interrupt)> g_again;
bool g_running = false;

// The console: whose it is once a handler runs (none before).
std::mutex g_consoleMutex;
std::condition_variable g_consoleTaken;
std::optional<std::thread::id> g_consoleOwner;

// Gives the console to the calling thread: a line another thread is writing ends first, and no
// other thread writes one after.
void takeConsole() {
    {
        std::lock_guard<std::mutex> lock(g_consoleMutex);
        g_consoleOwner = std::this_thread::get_id();
    }
    g_consoleTaken.notify_all();
}

void onSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// The one way out of a handler: the first caller ends the program, a later one waits for that.
[[noreturn]] void endWith(int code) {
    static std::mutex ending;
    ending.lock();
    // No at-exit function runs after _exit: the web front end lets its clients and its
    // children's folder go here, as ExitProcess has it do.
    ui::web::stopProcessFrontEnd();
    removeTempFilesInFlight();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

void watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        const Interrupt why = byte == SIGINT ? Interrupt::Break : Interrupt::Terminate;
        std::function<int(Interrupt)> handler, again;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_running) {
                again = g_again;
                if (!again) continue;
            } else {
                handler = g_handler;
                g_running = bool(handler);
            }
        }
        // A second request while the handler runs: the program ends at once.
        if (again) {
            takeConsole();
            endWith(again(why));
        }
        if (!handler) {
            // Removed since the signal came: end as the system would.
            ::signal(byte, SIG_DFL);
            ::raise(byte);
            continue;
        }
        // The handler runs on a thread of its own, so this one still hears a second request.
        try {
            std::thread([handler, why] {
                takeConsole();
                endWith(handler(why));
            }).detach();
        } catch (const std::system_error&) {
            takeConsole();
            endWith(handler(why));
        }
    }
}

bool startWatcher() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    std::thread(watch).detach();
    return true;
}

}  // namespace

bool writeConsole(int which, std::string_view bytes) {
    std::FILE* out = which == 2 ? stderr : stdout;
    std::unique_lock<std::mutex> lock(g_consoleMutex);
    const auto mine = [] {
        return !g_consoleOwner || *g_consoleOwner == std::this_thread::get_id();
    };
    // Another thread's handler ends the program: this line never comes. Bounded all the same; a
    // handler that never ends is cut short by a second request.
    if (!g_consoleTaken.wait_for(lock, std::chrono::minutes(10), mine)) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fflush(out) == 0 && written;
}

void setInterruptHandler(std::function<int(Interrupt)> handler,
                         std::function<int(Interrupt)> again) {
    static const bool watching = startWatcher();
    const bool install = watching && bool(handler);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_handler = install ? std::move(handler) : nullptr;
        g_again = install ? std::move(again) : nullptr;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = install ? onSignal : SIG_DFL;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace plat
