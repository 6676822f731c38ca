// Setup: stands for the outside program that starts the installer wizard. It loads conductor.dll
// from its own folder and calls StartMirelSequence with its command line; it exits 0 when the
// result is 0, else 1, and prints the result in hexadecimal.
//
// Its own option "--ui web" (the default, unless MIREL_UI says otherwise), "--ui dump" or
// "--ui none" sets MIREL_UI for the process and is taken off the command line before the wizard
// sees it. In web mode the start address of the wizard's front end is printed first ("address
// <url>"), then its launch file ("launch file <path>"), which a person opens rather than put the
// address on a command line, where every local user can read it; a parent in web mode finds both
// registered in its own folder too, which is how they are found when Setup runs with no standard
// handles. A front end that cannot start (its port held) ends Setup at once with that error: a
// wizard nobody can see would wait for ever.
//
// Ctrl+C or a request to terminate ends Setup without waiting for the wizard: it says so, prints
// the result 0x000004C7 (cancelled by the user) and exits 1. The node halves of an installation
// under way are services of their computers: they go on without the wizard. What it says of them
// follows the engine's rule, the nodes asked within a few seconds: "goes on" only while one runs,
// "may go on" when that cannot be read (and at once on a second Ctrl+C), nothing when none was
// started.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/setup/setup_command_line.h"
#include "hosts/setup/setup_interrupt.h"
#include "platform/interrupt.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/ui_option.h"
#include "platform/ui/web/web.h"

namespace {

// The entry of the installer library: the command line as a plain wide-character text.
using StartMirelSequenceFn = int(int, const wchar_t*);

// A line on standard output, only when the process has one (a closed handle's number may belong
// to a file opened later).
void say(const std::string& line) {
    if (plat::GetStdHandle(plat::kStdOutput) < 0) return;
    (void)plat::writeConsole(plat::kStdOutput, line + "\n");
}

void complain(const std::string& line) {
    if (plat::GetStdHandle(plat::kStdError) < 0) return;
    (void)plat::writeConsole(plat::kStdError, "Setup: " + line + "\n");
}

constexpr std::uint32_t kResultInterrupted = 1223;  // the operation was cancelled by the user
constexpr std::uint32_t kResultNoSystem = 21;       // no simulated domain: the device is not ready

// Set once the result line is out.
std::atomic<bool> g_finished{false};
// The result of a wizard whose library ends the process itself (the frame's loader, when the
// language library cannot be loaded, ends it so with result 1603).
constexpr std::uint32_t kResultEndedByLibrary = 1603;

int finish(std::uint32_t result) {
    if (g_finished.exchange(true)) return result == 0 ? 0 : 1;
    plat::ui::web::stopProcessFrontEnd();
    char text[32];
    std::snprintf(text, sizeof text, "result 0x%08X", result);
    say(text);
    return result == 0 ? 0 : 1;
}

// The installer library once loaded: it knows the node halves its wizard started.
std::atomic<plat::HMODULE> g_conductor{nullptr};

// The state of the wizard's node halves (asking the nodes, or not); 0 before the library runs.
int nodeHalves(int ask) {
    using StateFn = int(int);
    StateFn* state = nullptr;
    const plat::HMODULE module = g_conductor.load();
    if (!module) return 0;
    if (plat::getProcAddress(module, "MirelNodeHalvesState", state) != 0 || !state) return 3;
    return state(ask);
}

int onInterrupt(plat::Interrupt why, bool atOnce) {
    complain(setupInterruptText(why == plat::Interrupt::Break, nodeHalves(atOnce ? 0 : 1)));
    return finish(kResultInterrupted);
}

}  // namespace

int main(int argc, char** argv) {
    if (!plat::requireSystem("Setup")) return finish(kResultNoSystem);
    // A library that ends the process still leaves the result line.
    std::atexit([] { (void)finish(kResultEndedByLibrary); });
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(plat::fromUtf8(argv[i]));
    std::wstring error;
    if (plat::ui::takeUiOption(args, L"web", &error) != 0) {
        complain(plat::toUtf8(error));
        return finish(87);  // the parameter is incorrect
    }
    if (std::string address = plat::ui::web::processStartAddress(); !address.empty()) {
        say("address " + address);
        if (std::string launch = plat::ui::web::processLaunchFile(); !launch.empty())
            say("launch file " + launch);
    } else if (std::uint32_t rc = plat::ui::web::processFrontEndError()) {
        // The front end said why, naming the port.
        complain("the wizard cannot be shown without its web front end (" + std::to_string(rc) +
                 ")");
        return finish(rc);
    }
    plat::setInterruptHandler([](plat::Interrupt why) { return onInterrupt(why, false); },
                              [](plat::Interrupt why) { return onInterrupt(why, true); });

    std::wstring folder = plat::programFolder();
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    const std::wstring library = folder + L"\\conductor.dll";
    plat::HMODULE module = nullptr;
    if (std::uint32_t rc = plat::loadLibrary(library, module)) {
        complain("cannot load " + plat::toUtf8(library) + " (" + std::to_string(rc) + ")");
        return finish(rc);
    }
    StartMirelSequenceFn* start = nullptr;
    if (std::uint32_t rc = plat::getProcAddress(module, "StartMirelSequence", start)) {
        complain("conductor.dll has no StartMirelSequence (" + std::to_string(rc) + ")");
        return finish(rc);
    }
    g_conductor = module;
    const std::wstring commandLine = setupCommandLine(args);
    const int result = start(0, commandLine.c_str());
    // The library stays loaded: its static objects (pages, tables) live to the end of the process.
    return finish(static_cast<std::uint32_t>(result));
}
