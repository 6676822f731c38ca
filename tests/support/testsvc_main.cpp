// A program for the tests of service control and program execution.
//
//   mirel-testsvc --print <bytes> [--code <n>]
//       writes that many bytes of numbered lines to standard output and exits with n.
//   mirel-testsvc [--pending <n>] [--hint <ms>] [--fail-start <code>] [--ignore-stop]
//                 [--exit <code>]
//       runs as a service: records how it was started in testsvc.out in its working folder,
//       connects, reports n further start-pending checkpoints, then running; on a stop request
//       reports stop pending and stopped (with 1066 and the --exit code when one is given).
//       --fail-start reports stopped with 1066 and that code right after connecting;
//       --ignore-stop leaves stop requests unanswered.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/service_runtime.h"

namespace {

std::uint32_t number(const char* text) { return std::uint32_t(std::strtoul(text, nullptr, 10)); }

int printMode(std::size_t bytes, int code) {
    std::string out;
    out.reserve(bytes);
    for (std::size_t line = 0; out.size() < bytes; ++line)
        out += "line " + std::to_string(line) + "\n";
    out.resize(bytes);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return code;
}

std::string linkTarget(const char* path) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string("?") : target.string();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t pending = 0, hint = 600000, failStart = 0, exitCode = 0;
    bool ignoreStop = false;
    long printBytes = -1;
    int printCode = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--print" && hasValue)
            printBytes = std::atol(argv[++i]);
        else if (a == "--code" && hasValue)
            printCode = std::atoi(argv[++i]);
        else if (a == "--pending" && hasValue)
            pending = number(argv[++i]);
        else if (a == "--hint" && hasValue)
            hint = number(argv[++i]);
        else if (a == "--fail-start" && hasValue)
            failStart = number(argv[++i]);
        else if (a == "--exit" && hasValue)
            exitCode = number(argv[++i]);
        else if (a == "--ignore-stop")
            ignoreStop = true;
        else {
            std::fprintf(stderr, "mirel-testsvc: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (printBytes >= 0) return printMode(std::size_t(printBytes), printCode);

    {
        std::ofstream record("testsvc.out");
        const char* node = std::getenv("MIREL_SIM_NODE");
        const char* dir = std::getenv("MIREL_PROGRAM_DIR");
        record << "node=" << (node ? node : "") << "\n"
               << "program_dir=" << (dir ? dir : "") << "\n"
               << "stdout=" << linkTarget("/proc/self/fd/1") << "\n";
    }

    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    plat::ServiceRuntime rt;
    std::uint32_t rc = rt.connect(
        [&] {
            if (ignoreStop) return;
            rt.report(plat::SERVICE_STOP_PENDING, 0, 0, 1, hint);
            std::lock_guard<std::mutex> lock(m);
            stop = true;
            cv.notify_all();
        },
        hint);
    if (rc) {
        std::ofstream("testsvc.out", std::ios::app) << "connect=" << rc << "\n";
        return 3;
    }
    if (failStart) {
        rt.report(plat::SERVICE_STOPPED, plat::kErrServiceSpecificError, failStart);
        return 0;
    }
    for (std::uint32_t k = 0; k < pending; ++k) {
        plat::sleepMs(20);
        rt.report(plat::SERVICE_START_PENDING, 0, 0, 2 + k, hint);
    }
    rt.report(plat::SERVICE_RUNNING);

    // A service left behind by a failed test ends by itself after a minute.
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return stop; });
    lock.unlock();
    if (exitCode)
        rt.report(plat::SERVICE_STOPPED, plat::kErrServiceSpecificError, exitCode);
    else
        rt.report(plat::SERVICE_STOPPED);
    return 0;
}
