// Mirel: the silent runner. Its arguments are the KEY=VALUE pairs of the unattended command line
// (the /s switch of the programs that start it is accepted and ignored). It opens the run's log
// folder, builds the parameter table (the installer's rows and the product description's custom
// parameters), prepares the repository and runs the unattended sequence on one node.
//
// Exit code 0 when the run's status is 0, else 1; the last line gives the status in hexadecimal
// with its text. With PIPE_OUTPUT=1 standard output carries only the progress events (UTF-16LE
// message texts for the parent that started it) and every text goes to standard error.
//
// A run whose node reports a warning of its post-operation tasks (0x8002xxxx: a registry update,
// a plug-in's post phase, the update-service registration or the reboot failed after the packages
// were done) prints the warning's text and ends with the warning as its status, exit code 1.
//
// Ctrl+C or a request to terminate, from the start of the program on, ends the run with 1 after
// logging the interruption and printing the status line, which names the run's target node and
// says, as the node is at that moment, whether its half was never started, goes on alone (its
// service or process runs), has ended, or may go on (its state could not be read within a few
// seconds), and where its log is on the node. A second Ctrl+C while the node is asked ends the
// run at once with the "may go on" text.
#include <string>
#include <vector>

#include "engine/run_start.h"
#include "engine/silent_params.h"
#include "foundation/command_line.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/system.h"
#include "platform/format.h"
#include "platform/interrupt.h"
#include "platform/system.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "silentrun/silent_run.h"

namespace {

constexpr const wchar_t* kLogFile = L"Mirel.log";
constexpr int kNoSystem = 21;  // no simulated domain to run on: the device is not ready

// The last line: the status in hexadecimal and its text (the run's final text when there is one).
// Before it, a warning when lines of the log could not be written.
int finish(int status, std::wstring text = {}) {
    std::uint32_t why = 0;
    const Logger& log = moduleLogger();
    if (const std::uint32_t lost = log.lostLines(&why))
        printLine(
            unwrittenFileWarning(fmt::format(L"{} line{} of the log", lost, lost == 1 ? L"" : L"s"),
                                 log.folder() + log.fileName(), why));
    if (text.empty()) text = plat::withoutLineEnd(FormatErrorMessage(std::uint32_t(status)));
    printLine(fmt::format(L"Mirel: status 0x{:08X}{}{}", std::uint32_t(status),
                          text.empty() ? L"" : L" ", text));
    return status == 0 ? 0 : 1;
}

int interrupted(plat::Interrupt why, bool atOnce) {
    // An interruption may come before the run has loaded its texts.
    (void)loadMessageLibrary(L"lexicon.dll", getModuleFolder() + L"\\enu");
    std::wstring text;
    const int status = interruptedRun(text, atOnce);
    MIREL_LOG_IN(L"Mirel", kDbgError, L"The run was interrupted (%s%s). %s",
                 why == plat::Interrupt::Break ? L"Ctrl+C" : L"termination request",
                 atOnce ? L", again" : L"", text);
    return finish(status, text);
}

int run(const std::vector<std::wstring>& arguments) {
    const std::uint32_t textsError =
        loadMessageLibrary(L"lexicon.dll", getModuleFolder() + L"\\enu");
    std::wstring startTime, logFolder;
    // Without a log folder the run still starts (an earlier run's LogPath serves); when there is
    // no LogPath either, the status names the folder that could not be made.
    const int logError = setupLogFolder(kLogFile, startTime, &logFolder);

    CommandLineParams params;
    params.defineParameters();
    if (int rc = defineCustomParameters(params)) {
        MIREL_LOG_IN(L"Mirel", kDbgError, L"The product description could not be loaded: %d", rc);
        return finish(
            kRunNoProductDescription,
            plat::withoutLineEnd(FormatMessageLine(std::uint32_t(kRunNoProductDescription))));
    }
    std::wstring unknown;
    const int parsed = params.parseArguments(arguments, unknown);
    std::int32_t pipeOutput = 0;
    if (params.getIntValue(L"PIPE_OUTPUT", pipeOutput) == 0 && pipeOutput != 0)
        setPrintLineHandle(2);
    if (textsError != 0) {
        // The run goes on with the system's texts; the user learns why its lines are plainer.
        const std::wstring library = getModuleFolder() + L"\\enu\\lexicon.dll";
        printLine(fmt::format(L"Warning: the message texts {} could not be loaded: {}", library,
                              plat::withoutLineEnd(FormatMessageLine(textsError, library))));
    }
    if (parsed == kCmdControlCharacter) {
        const std::wstring text =
            plat::withoutLineEnd(FormatMessageLine(std::uint32_t(parsed), unknown));
        return finish(parsed, text);
    }
    if (parsed != 0) {
        ShowGeneralUsage();
        const std::wstring text =
            plat::withoutLineEnd(FormatMessageLine(std::uint32_t(kCmdUnknownParameter), unknown));
        printLine(text);
        return finish(kCmdUnknownParameter, text);
    }

    int status = initRepository(params);
    if (status == kRunNoLogPath && logError != 0) {
        status = kRunNoLogFolder;
        const std::wstring text = plat::withoutLineEnd(FormatMessageLine(
            std::uint32_t(status), plat::commonAppDataFolder() + L"\\Calvory\\Mirel\\log",
            plat::withoutLineEnd(FormatErrorMessage(std::uint32_t(logError)))));
        return finish(status, text);
    }
    // This run's own folder: another run started meanwhile has written its own as LogPath.
    if (status == 0 && MirelDb && !logFolder.empty()) MirelDb->setLogPath(logFolder);
    std::wstring text;
    if (status == 0) status = startSequence(params, &text);
    return finish(status, status == 0 ? std::wstring() : text);
}

}  // namespace

int main(int argc, char** argv) {
    // Without a system to run on nothing below can say what is wrong: the platform's own words.
    if (const std::string why = plat::systemUnavailable(); !why.empty())
        return finish(kNoSystem, plat::fromUtf8(why));
    // Before anything else: an interruption at any moment of the run gets its status line.
    plat::setInterruptHandler([](plat::Interrupt why) { return interrupted(why, false); },
                              [](plat::Interrupt why) { return interrupted(why, true); });
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) {
        std::wstring argument = plat::fromUtf8(argv[i]);
        if (plat::iequals(argument, L"/s")) continue;
        arguments.push_back(std::move(argument));
    }
    {
        // The target node, read with the installer's own rows alone (the product description's
        // custom rows come later): an interruption names it from here on.
        CommandLineParams early;
        early.defineParameters();
        std::wstring ignored;
        (void)early.parseArguments(arguments, ignored);
        noteRunTarget(early);
    }
    return run(arguments);
}
