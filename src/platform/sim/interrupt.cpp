// Interrupts on the host: the signal handler only writes the signal's number into a pipe; a thread
// of the platform reads it and runs the program's handler outside signal context, where it may
// log, print and take locks.
#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/ui/web/web.h"

namespace plat {
namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<int(Interrupt)> g_handler;
bool g_running = false;

void onSignal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        std::function<int(Interrupt)> handler;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            if (g_running) continue;
            handler = g_handler;
            g_running = bool(handler);
        }
        if (!handler) {
            // Removed since the signal came: end as the system would.
            ::signal(byte, SIG_DFL);
            ::raise(byte);
            continue;
        }
        const int code = handler(byte == SIGINT ? Interrupt::Break : Interrupt::Terminate);
        // No at-exit function runs after _exit: the web front end lets its clients and its
        // children's folder go here, as ExitProcess has it do.
        ui::web::stopProcessFrontEnd();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
}

bool startWatcher() {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    std::thread(watch).detach();
    return true;
}

}  // namespace

void setInterruptHandler(std::function<int(Interrupt)> handler) {
    static const bool watching = startWatcher();
    const bool install = watching && bool(handler);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_handler = install ? std::move(handler) : nullptr;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = install ? onSignal : SIG_DFL;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace plat
