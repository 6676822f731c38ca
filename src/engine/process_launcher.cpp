/*
 * Starts programs as child processes and runs an installation as a child whose output comes back
 * through a pipe. Control runs from SetCommand to PerformOperation, which starts the child through
 * the launcher and attaches a reader to the pipe. The reader calls OnMessage on the same handler,
 * and that passes the finished steps on to the registered listeners. The command and the listeners
 * therefore have to be in place before PerformOperation. Results are plain ints, with 0 for
 * success.
 */
#include "engine/process_launcher.h"

#include <cwchar>

#include "engine/file_communication.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/errors.h"
#include "platform/text.h"

void ProcessLauncher::Prepare() { m_process = plat::Process(); }

// The quotes enclose folder and program as one token, so blanks in either do not split it. The
// arguments are appended as they are, so the caller quotes them where needed. Folder C:\M, program
// p.exe and arguments /s give "C:\M\p.exe" /s; with empty arguments the line still ends in a
// space.
std::wstring ProcessLauncher::BuildCommandLine(const wchar_t* folder, const std::wstring& program,
                                               const std::wstring& arguments) {
    std::wstring line = L"\"";
    if (folder && *folder) {
        line += folder;
        line += L'\\';
    }
    line += program;
    line += L"\" ";
    line += arguments;
    return line;
}

int ProcessLauncher::execute(const wchar_t* folder, const std::wstring& program,
                             const std::wstring& arguments, const plat::SpawnOptions& options) {
    MIREL_LOG(kDbgInfo, L"Application path %s\n", std::wstring(folder ? folder : L""));
    MIREL_LOG(kDbgInfo, L"Application name %s\n", program);
    MIREL_LOG(kDbgInfo, L"Application command line %s\n", arguments);
    std::wstring line = BuildCommandLine(folder, program, arguments);
    MIREL_LOG(kDbgInfo, L"EXECUTING: %s\n", line);
    // Nothing of an earlier child may be left in m_process when the new start is tried.
    Prepare();
    if (std::uint32_t rc = m_process.start(line, options)) {
        MIREL_LOG(kDbgError, L"Process %s could not be executed", line);
        MIREL_LOG(kDbgError, L"Reason: %s", FormatResourceMessage(rc));
        return int(rc);
    }
    return 0;
}

int ProcessLauncher::ExecuteProcess(const wchar_t* folder, const std::wstring& program,
                                    const std::wstring& arguments) {
    TRACE_SCOPE(L"ProcessLauncher::ExecuteProcess");
    plat::SpawnOptions options;
    // The folder serves twice: as the child's current folder here and as the prefix of the program
    // in the command line.
    if (folder) options.workingFolder = folder;
    options.nullStdio = true;
    // The node half goes on alone when its master is interrupted, as on another computer: a
    // Ctrl+C at the master's console is not its to take.
    options.newProcessGroup = true;
    return execute(folder, program, arguments, options);
}

// Sets neither nullStdio nor newProcessGroup, unlike the other overload. PerformOperation uses it
// to hand the child the pipe.
int ProcessLauncher::ExecuteProcess(const wchar_t* folder, const std::wstring& program,
                                    const std::wstring& arguments, int stdInput, int stdOutput) {
    TRACE_SCOPE(L"ProcessLauncher::ExecuteProcess");
    plat::SpawnOptions options;
    if (folder) options.workingFolder = folder;
    options.stdInput = stdInput;
    options.stdOutput = stdOutput;
    return execute(folder, program, arguments, options);
}

// Every result other than 0 and the time-out becomes kWaitFailed, which a caller sees as -1 once
// it is an int; the original code is only in the log.
int ProcessLauncher::WaitForProcessToExit(std::uint32_t timeoutMs) {
    TRACE_SCOPE(L"ProcessLauncher::WaitForProcessToExit");
    std::uint32_t rc = m_process.wait(timeoutMs);
    switch (rc) {
        case 0:
            MIREL_LOG(kDbgInfo, L"The state of the specified object is signaled. \n");
            return 0;
        case plat::kErrWaitTimeout:
            MIREL_LOG(kDbgError, L"The time-out interval elapsed. \n");
            return int(kWaitTimeout);
        default:
            MIREL_LOG(kDbgError, L"WaitForSingleObject Failed. %0x", rc);
            return int(kWaitFailed);
    }
}

int ProcessLauncher::VerifyReturnValue() {
    TRACE_SCOPE(L"ProcessLauncher::VerifyReturnValue");
    if (!m_process.started()) {
        MIREL_LOG(kDbgError, L"Could not verify the return code %0x", plat::kErrInvalidHandle);
        return int(plat::kErrInvalidHandle);
    }
    return int(m_process.exitCode());
}

int ProcessLauncher::Terminate(std::uint32_t exitCode) { return int(m_process.kill(exitCode)); }

int MirelHandler::SetCommand(const std::wstring& program, const std::wstring& arguments) {
    TRACE_SCOPE(L"MirelHandler::SetCommand");
    if (program.empty()) return plat::kErrInvalidParameter;
    m_program = program;
    m_arguments = arguments;
    return 0;
}

// A failed wait is kept in rc while the reader is drained and stopped, so messages already written
// are still relayed before the error is returned.
int MirelHandler::PerformOperation() {
    TRACE_SCOPE(L"MirelHandler::PerformOperation");
    auto fail = [](const wchar_t* what, int rc) {
        MIREL_LOG_IN(L"MirelHandler::PerformOperation", kDbgError, L"%s '%0x'.", what, rc);
        MIREL_LOG_IN(L"MirelHandler::PerformOperation", kDbgError, L"Reason. '%s'",
                     FormatResourceMessage(std::uint32_t(rc)));
        return rc;
    };
    plat::OsHandle readPipe, writePipe;
    if (std::uint32_t rc = plat::CreatePipe(readPipe, writePipe))
        return fail(L"CreatePipe failed with error code.", int(rc));
    // Only the child's output goes into the pipe; its input stays this process's own.
    const int stdIn = plat::GetStdHandle(plat::kStdInput);

    FileCommunication reader;
    reader.SetMode(FileCommunication::kModeWrite);
    reader.setCommunicationFile(std::move(readPipe));
    reader.RegisterMsgListener(this);

    // With a null folder m_program goes into the line without a prefix, so it may itself be a full
    // path.
    int rc = m_process.ExecuteProcess(nullptr, m_program, m_arguments, stdIn, writePipe.get());
    // Only the child holds the write end now, so the reader sees the end of the data when the
    // child (and whatever it started) has gone.
    writePipe.close();
    if (rc) return fail(L"Failed to execute the process.", rc);

    reader.Listen();
    // Waits without a limit; Cancel on another thread is the way to end a child early.
    rc = m_process.WaitForProcessToExit();
    // The reader ends by itself at the end of the data; it is given time while it still reads.
    for (int seen = -1; reader.WaitListenerEnd(kDrainMs) != 0; seen = reader.recordIndex()) {
        // The index is compared with the one from the round before. If it is 40 after the first
        // wait and 40 after the second, the loop gives up after two waits of kDrainMs; at 41 the
        // reader gets another round.
        if (reader.recordIndex() == seen) {
            MIREL_LOG(kDbgError, L"The child's output did not end; its last messages may be lost.");
            break;
        }
    }
    reader.StopListening();
    reader.disconnect();
    if (rc) return fail(L"Failed to wait for the process to complete.", rc);
    rc = m_process.VerifyReturnValue();
    if (rc) return fail(L"Failed to wait for the process to complete.", rc);
    return 0;
}

int MirelHandler::OnMessage(int size, const wchar_t* text, int flags) {
    TRACE_SCOPE(L"MirelHandler::OnMessage");
    const std::wstring_view whole = text ? std::wstring_view(text) : std::wstring_view();
    DetailedProgressEvent event;
    // Parsed from the uncut text, so the decisions below do not depend on how the copy is
    // shortened.
    event.fromXML(whole);
    // A text longer than a record is relayed cut, but cut inside its longest fields so it still
    // reads as the same event (a plain cut would lose Event and Stage, which are written after
    // Component and SDetails).
    std::wstring copy;
    if (plat::utf16Length(whole) <= kMaxMessage || !comm::recordableText(event, copy))
        copy.assign(whole.substr(0, kMaxMessage));
    MIREL_LOG(kDbgInfo, L"Message from MP: '%s'", copy);
    // Taken from each message, relayed or not, so the last one read decides what
    // GetTotalComponents answers.
    m_totalComponents = event.totalComponents;
    const bool finished =
        event.stage == ProgressEvent::COMPLETE || event.stage == ProgressEvent::FATALERROR;
    if (!finished || (event.event != 5 && event.event != 11)) return 0;
    MIREL_LOG(kDbgInfo, L"Sending for process.");
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (!m_listeners[i]) {
            MIREL_LOG(kDbgError, L"Listener is NULL at %d", int(i));
            continue;
        }
        m_listeners[i]->OnMessage(size, copy.c_str(), flags);
    }
    return 0;
}

// Inserting at the front makes OnMessage call the newest listener first. A listener added twice is
// called twice, and since unregistering removes nothing, it has to stay alive as long as messages
// are relayed.
int MirelHandler::RegisterMsgListener(IMsgListener* listener) {
    if (!listener) return plat::kErrInvalidParameter;
    m_listeners.insert(m_listeners.begin(), listener);
    return 0;
}
