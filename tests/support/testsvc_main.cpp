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
//   mirel-testsvc --node-calls <host file>
//       makes, through the platform's calls only, each call that once reached the host from a
//       node (a host path, a path without a drive, a relative name, the host's C library, its
//       getenv, a shell by bare name and by host path) and prints "<call> <result>" per line.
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
#include "platform/files.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/service_runtime.h"
#include "platform/text.h"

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

// One line per call: what the platform answered (0 or a Win32 number), and for a read the text.
int nodeCalls(const char* hostFile) {
    auto line = [](const char* call, std::uint32_t rc, const std::string& more = {}) {
        std::printf("%s %u%s%s\n", call, rc, more.empty() ? "" : " ", more.c_str());
    };
    std::string text;
    std::uint32_t rc = plat::readFile(plat::fromUtf8(hostFile), text);
    line("read-host-file", rc, rc ? "" : text.substr(0, text.find('\n')));
    line("write-without-drive", plat::writeFile(L"\\Temp\\x", "without a drive"));
    line("write-relative", plat::writeFile(L"relative.txt", "relative"));
    for (const wchar_t* name : {L"libc", L"libc.so.6", L"/lib/x86_64-linux-gnu/libc.so.6"}) {
        plat::HMODULE m = nullptr;
        rc = plat::loadLibrary(name, m);
        line(("load " + plat::toUtf8(name)).c_str(), rc);
        if (m) plat::freeLibrary(m);
    }
    // A library of the node (beside the program) answers only for what it exports itself.
    plat::HMODULE own = nullptr;
    rc = plat::loadLibrary(L"platprobe.dll", own);
    line("load platprobe.dll", rc);
    void* proc = nullptr;
    if (own) {
        line("proc getenv", plat::getProcAddress(own, "getenv", proc));
        line("proc ProbeNodeAccesses", plat::getProcAddress(own, "ProbeNodeAccesses", proc));
        plat::freeLibrary(own);
    }
    for (const wchar_t* shell : {L"sh", L"/bin/sh"}) {
        plat::Process p;
        plat::SpawnOptions options;
        options.nullStdio = true;
        rc = p.start({shell, L"-c", L"exit 7"}, options);
        if (rc == 0) (void)p.wait();  // a wait that failed shows as exit code 259 below
        line(("start " + plat::toUtf8(shell)).c_str(), rc, rc ? "" : std::to_string(p.exitCode()));
    }
    std::wstring here;
    rc = plat::GetCurrentDirectory(here);
    line("working-folder", rc, plat::toUtf8(here));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--node-calls") == 0) return nodeCalls(argv[2]);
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
            // The tests read the state the manager holds.
            (void)rt.report(plat::SERVICE_STOP_PENDING, 0, 0, 1, hint);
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
        // The tests read the state the manager holds.
        (void)rt.report(plat::SERVICE_STOPPED, plat::kErrServiceSpecificError, failStart);
        return 0;
    }
    for (std::uint32_t k = 0; k < pending; ++k) {
        plat::sleepMs(20);
        // The tests read the state the manager holds.
        (void)rt.report(plat::SERVICE_START_PENDING, 0, 0, 2 + k, hint);
    }
    (void)rt.report(plat::SERVICE_RUNNING);  // the tests read the state the manager holds

    // A service left behind by a failed test ends by itself after a minute.
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return stop; });
    lock.unlock();
    if (exitCode)
        // The tests read the state the manager holds.
        (void)rt.report(plat::SERVICE_STOPPED, plat::kErrServiceSpecificError, exitCode);
    else
        (void)rt.report(plat::SERVICE_STOPPED);  // the tests read the state the manager holds
    return 0;
}
