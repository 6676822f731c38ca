/*
 * Connects a process to the simulated service manager and turns SIGTERM into a call of its stop
 * handler. The signal handler only writes a byte to a pipe; a control thread started by connect
 * polls that pipe, runs the stop handler and acknowledges the control. A second pipe lets the
 * destructor end the thread. The signal pipe and the SIGTERM action belong to the whole process,
 * so g_active admits one connected runtime at a time.
 */
#include "platform/service_runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace plat {
namespace {

std::atomic<bool> g_active{false};
// SIGTERM turns into a byte on this pipe; the control thread reads it.
int g_signalPipe[2] = {-1, -1};

// Sticks to write, which is allowed in a signal handler, and restores errno because the
// interrupted code may be about to read it. If the pipe is full the byte is dropped without harm,
// since those already waiting will wake the thread.
extern "C" void onTerminate(int) {
    int saved = errno;
    char b = 's';
    if (g_signalPipe[1] >= 0) {
        ssize_t ignored = ::write(g_signalPipe[1], &b, 1);
        (void)ignored;
    }
    errno = saved;
}

void closePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
}

// Needs a non-blocking descriptor: the loop ends when read fails on the empty pipe. Several
// signals that arrive before this are merged into one stop call.
void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

ServiceRuntime::~ServiceRuntime() {
    if (!connected_) return;
    char b = 'q';
    ssize_t ignored = ::write(wakeWrite_, &b, 1);
    (void)ignored;
    // The order matters from here on: the thread must be done before its descriptors close,
    // SIGTERM must leave onTerminate before the pipe goes, and g_active is released last so that a
    // new runtime cannot meet a half-closed pipe.
    if (thread_.joinable()) thread_.join();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTERM, &dfl, nullptr);
    closePipe(g_signalPipe);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    g_active.store(false);
}

std::uint32_t ServiceRuntime::connect(StopHandler onStop, std::uint32_t waitHint) {
    if (connected_ || g_active.exchange(true)) return kErrInvalidParameter;
    const char* name = std::getenv(svcdb::kEnvServiceName);
    if (!name || !*name || !haveSim()) {
        g_active.store(false);
        return kErrFailedServiceControllerConnect;
    }

    int wake[2] = {-1, -1};
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        std::uint32_t rc = fromErrno(errno);
        closePipe(g_signalPipe);
        g_active.store(false);
        return rc;
    }
    // The handler is in place before the first report, so no stop request can be missed.
    struct sigaction act {};
    act.sa_handler = onTerminate;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &act, nullptr);

    ServiceStatus st;
    st.currentState = SERVICE_START_PENDING;
    st.checkPoint = 1;
    st.waitHint = waitHint;
    std::uint32_t rc = svcdb::reportFromProcess(fromUtf8(name), st, true);
    // The thread does not exist yet, so undoing the signal action and both pipes is enough, and a
    // later connect can try again.
    if (rc) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGTERM, &dfl, nullptr);
        closePipe(g_signalPipe);
        closePipe(wake);
        g_active.store(false);
        return rc == kErrServiceDoesNotExist ? kErrFailedServiceControllerConnect : rc;
    }

    // Members are set before the thread starts, because controlLoop reads them without a lock.
    name_ = fromUtf8(name);
    onStop_ = std::move(onStop);
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    connected_ = true;
    thread_ = std::thread([this] { controlLoop(); });
    return 0;
}

void ServiceRuntime::controlLoop() {
    for (;;) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked first, so when both pipes are ready shutdown wins and the stop handler is not
        // called.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            drain(g_signalPipe[0]);
            // Runs on the control thread, which the destructor joins, so the handler must return
            // before the runtime can be destroyed.
            if (onStop_) onStop_();
            // Best effort: the manager hears the stop from the state the handler reports.
            (void)svcdb::acknowledgeControls(name_);
        }
    }
}

std::uint32_t ServiceRuntime::report(std::uint32_t state, std::uint32_t win32ExitCode,
                                     std::uint32_t serviceExitCode, std::uint32_t checkPoint,
                                     std::uint32_t waitHint, std::uint32_t controlsAccepted) {
    if (!connected_) return kErrFailedServiceControllerConnect;
    ServiceStatus st;
    st.currentState = state;
    st.win32ExitCode = win32ExitCode;
    st.serviceSpecificExitCode = serviceExitCode;
    st.checkPoint = checkPoint;
    st.waitHint = waitHint;
    // With kControlsByState a running service accepts stop and any other state accepts nothing;
    // another value is passed on as given.
    if (controlsAccepted != kControlsByState)
        st.controlsAccepted = controlsAccepted;
    else
        st.controlsAccepted = state == SERVICE_RUNNING ? std::uint32_t(SERVICE_ACCEPT_STOP) : 0u;
    return svcdb::reportFromProcess(name_, st, false);
}

}  // namespace plat
