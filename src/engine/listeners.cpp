/*
 * Two listeners that turn progress messages, XML texts with Event and Stage properties, into
 * output. CPipeListener passes the raw text on to standard output as UTF-16LE and then parses it
 * just to keep its status; Init must fetch the handle first. CSilentInstallationListener parses
 * each message and writes English lines for it through writeLine as UTF-8. In both, m_status
 * becomes 1 on a completed operation (event 11); the silent listener also remembers warnings under
 * a mutex, so that the final report does not repeat one already shown.
 */
#include "engine/listeners.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/progress_event.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

enum : int { kEventPre = 2, kEventComponent = 5, kEventPost = 9, kEventOperation = 11 };
enum : int { kEventChannel = 14, kEventMaintenancePack = 15, kEventDiscovery = 17, kEventCopy = 0 };

// Null text is read as empty. The result tests false when the text gives no key, which both
// callers check before using it.
DbKeyPtr readKey(const wchar_t* text) {
    return DbKeyPtr(KeyConverter().convertXMLToDbKey(text ? std::wstring_view(text) : L""));
}

// One line in one write, so lines of several threads never mix.
void writeLine(int handle, std::wstring_view line) {
    std::string bytes = plat::toUtf8(line);
    bytes += '\n';
    // The console's lines go its one way, which an interruption closes to every other thread.
    if (handle == plat::kStdOutput || handle == plat::kStdError)
        (void)plat::writeConsole(handle, bytes);
    else
        plat::writeHandle(handle, bytes.data(), bytes.size());
}

// Each format here and in failedText holds one %s, which withName relies on. The codes are 1
// install, 2 modify, 3 upgrade, 4 repair and 5 uninstall; others get a general sentence.
const wchar_t* doneText(int operation) {
    switch (operation) {
        case 5:
            return L"'%s' is uninstalled successfully.";
        case 1:
            return L"'%s' is installed successfully.";
        case 2:
            return L"'%s' is modified successfully.";
        case 3:
            return L"'%s' is upgraded successfully.";
        case 4:
            return L"'%s' is repaired successfully.";
        default:
            return L"Successfully completed operation on '%s'.";
    }
}

const wchar_t* failedText(int operation) {
    switch (operation) {
        case 5:
            return L"Failed to uninstall '%s'.";
        case 1:
            return L"Failed to install '%s'. ";
        case 2:
            return L"Failed to modify '%s'.";
        case 3:
            return L"Failed to upgrade '%s'.";
        case 4:
            return L"Failed to repair '%s'.";
        default:
            return L"Failed to complete operation on '%s'.";
    }
}

// Modify (2) and upgrade (3) have no sentence of their own here and take the general one;
// packDoneText has one for each.
const wchar_t* packStartedText(int operation) {
    switch (operation) {
        case 5:
            return L"Started uninstallation of MaintenancePack.";
        case 1:
            return L"Started installation of MaintenancePack.";
        case 4:
            return L"Started repairing MaintenancePack.";
        default:
            return L"Performing operation on MaintenancePack.";
    }
}

const wchar_t* packDoneText(int operation) {
    switch (operation) {
        case 5:
            return L"MaintenancePack is uninstalled successfully.";
        case 1:
            return L"MaintenancePack is installed successfully.";
        case 2:
            return L"MaintenancePack is modified successfully.";
        case 3:
            return L"MaintenancePack is upgraded successfully.";
        case 4:
            return L"MaintenancePack is repaired successfully.";
        default:
            return L"Performing operation on MaintenancePack.";
    }
}

// The text of a warning the node sent, never a blank line.
std::wstring warningText(int id) {
    return plat::withoutLineEnd(FormatErrorMessage(std::uint32_t(id)));
}

// Plain replacement instead of printf formatting, so a % in the name is printed as it stands: Core
// in "'%s' is repaired successfully." gives "'Core' is repaired successfully." A format without %s
// would make replace throw.
std::wstring withName(const wchar_t* format, const std::wstring& name) {
    std::wstring out(format);
    out.replace(out.find(L"%s"), 2, name);
    return out;
}

}  // namespace

int CPipeListener::Init() {
    m_stdOut = plat::GetStdHandle(plat::kStdOutput);
    // A negative handle stays in m_stdOut, so later messages are logged instead of written, while
    // their status is still followed.
    if (m_stdOut < 0) {
        std::uint32_t err = plat::kErrInvalidHandle;
        MIREL_LOG(kDbgError, L"Failed to get stdhandle. '%0x'", err);
        MIREL_LOG(kDbgError, L"Reason. '%s'", FormatResourceMessage(err));
        return int(err);
    }
    MIREL_LOG(kDbgInfo, L"retrieved stdhandle.");
    return 0;
}

int CPipeListener::OnMessage(int, const wchar_t* text, int) {
    TRACE_SCOPE(L"CPipeListener::OnMessage");
    std::wstring_view view = text ? std::wstring_view(text) : std::wstring_view();
    MIREL_LOG(kDbgInfo, L"WRITING TO PIPE '%s'", std::wstring(view));
    int result = 0;
    if (m_stdOut < 0) {
        MIREL_LOG(kDbgError, L"serverPipeHandle is invalid.");
    } else {
        // The bytes carry neither a terminator nor an added line end, so the receiver must find
        // the message borders in the text itself.
        std::string bytes = plat::toUtf16le(view);
        if (std::uint32_t rc = plat::writeHandle(m_stdOut, bytes.data(), bytes.size())) {
            MIREL_LOG(kDbgError, L"Failed to write to pipe. '%0x'", rc);
            // Kept for the return value; the status below is still updated when the write fails.
            result = int(rc);
        }
    }
    if (DbKeyPtr key = readKey(text)) {
        int event = -1, stage = -1;
        if (key->getIntProperty(L"Event", event) == 0 &&
            key->getIntProperty(L"Stage", stage) == 0 && event == kEventOperation) {
            // Only event 11 decides the status: completion sets 1, either error stage sets 0, and
            // other stages leave it as it was.
            if (stage == ProgressEvent::COMPLETE)
                m_status = 1;
            else if (stage == ProgressEvent::FATALERROR || stage == ProgressEvent::PROGRESSERROR)
                m_status = 0;
        }
    }
    return result;
}

// Order matters: a warning in an INFORMATION or final message is dealt with first and returns, so
// the switch sees the rest. Lines are written as properties are read, so kErrBadParameter can come
// back after part of the output has appeared.
int CSilentInstallationListener::OnMessage(int, const wchar_t* text, int) {
    TRACE_SCOPE(L"CSilentInstallationListener::OnMessage");
    MIREL_LOG(kDbgInfo, L"THE RECIEVED MESSAGE IS '%s'", std::wstring(text ? text : L""));
    DbKeyPtr key = readKey(text);
    if (!key) {
        writeLine(m_out, L"Could not print the event. Please wait for the process to complete.");
        return 0;
    }
    int event = 0, stage = 0;
    // A non-zero return means the property could not be read. The value alone would not tell,
    // since 0 is a valid event (kEventCopy).
    if (key->getIntProperty(L"Event", event) || key->getIntProperty(L"Stage", stage))
        return int(kErrBadParameter);

    auto intProp = [&](const wchar_t* name, int& out) {
        return key->getIntProperty(name, out) == 0;
    };
    auto textProp = [&](const wchar_t* name, std::wstring& out) {
        return key->getStringProperty(name, out) == 0;
    };
    // A warning of the post-operation tasks: its text, once per warning; the final report's
    // detail repeats the last one.
    int warning = 0;
    // A detail that is absent or no warning code becomes 0, so the tests below need to look at one
    // value.
    if (key->getIntProperty(L"IDetails", warning) != 0 || !isWarningDetail(warning)) warning = 0;
    const bool finalReport = event == kEventOperation && stage == ProgressEvent::COMPLETE;
    if (warning != 0 && (stage == ProgressEvent::INFORMATION || finalReport)) {
        if (finalReport) writeLine(m_out, L"Operation completed successfully.");
        bool seen = false;
        {
            // The mutex guards the list against messages from several threads and is released
            // before the line is written.
            std::lock_guard<std::mutex> lock(m_warningsMutex);
            // Only the final report is looked up. An INFORMATION message with code W prints and
            // stores W; the final report with W then prints just the success line, while one with
            // an unstored code prints both lines.
            seen = finalReport &&
                   std::find(m_warnings.begin(), m_warnings.end(), warning) != m_warnings.end();
            if (!seen) m_warnings.push_back(warning);
        }
        if (!seen) writeLine(m_out, warningText(warning));
        // Set here because this path returns before the switch, which sets it for a final report
        // without a warning.
        if (finalReport) m_status = 1;
        return 0;
    }
    // INFORMATION counts as done, so a component or pack that reports that stage gets the same
    // line as a completed one.
    const bool done = stage == ProgressEvent::COMPLETE || stage == ProgressEvent::INFORMATION;
    const bool failed = stage == ProgressEvent::FATALERROR || stage == ProgressEvent::PROGRESSERROR;
    int operation = 0, total = 0, id = 0;
    std::wstring name, details;

    switch (event) {
        case kEventComponent:
            if (!done && !failed) return 0;
            if (!intProp(L"CurrentOperation", operation) || !textProp(L"Component", name))
                return int(kErrBadParameter);
            writeLine(m_out, withName(done ? doneText(operation) : failedText(operation),
                                      plat::shownText(name)));
            if (failed) return 0;
            // The counter follows a component that is done; ComponentID 3 with TotalComponents 8
            // gives "3 out of 8 components are completed."
            if (!intProp(L"TotalComponents", total) || !intProp(L"ComponentID", id))
                return int(kErrBadParameter);
            writeLine(m_out, std::to_wstring(id) + L" out of " + std::to_wstring(total) +
                                 L" components are completed.");
            return 0;
        case kEventPre:
            if (stage == ProgressEvent::COMPLETE)
                writeLine(m_out, L"Pre operation tasks are completed.");
            return 0;
        case kEventPost:
            if (stage == ProgressEvent::COMPLETE)
                writeLine(m_out, L"Post operation tasks are completed.");
            return 0;
        case kEventCopy:
            if (stage == ProgressEvent::COMPLETE) {
                writeLine(m_out, L"Files are copied to the system.");
            } else if (stage == ProgressEvent::START) {
                writeLine(m_out, L"Files are getting copied to the system.");
            } else if (failed) {
                // The folder that could not be made or written, and why.
                int code = 0;
                (void)textProp(L"SDetails", details);
                (void)intProp(L"IDetails", code);
                // Both additions are optional. Details of D:\Mirel and a non-zero code give "Files
                // could not be copied to D:\Mirel: " and the code's text; with neither, the bare
                // sentence stands.
                std::wstring line = L"Files could not be copied";
                if (!details.empty()) line += L" to " + plat::shownText(details);
                if (code != 0)
                    line += L": " + plat::withoutLineEnd(FormatErrorMessage(std::uint32_t(code)));
                writeLine(m_out, line);
            }
            return 0;
        case kEventOperation:
        case kEventDiscovery:
            if (stage == ProgressEvent::COMPLETE) {
                // Only a completed operation sets m_status; a completed discovery leaves it alone.
                if (event == kEventOperation) {
                    writeLine(m_out, L"Operation completed successfully.");
                    m_status = 1;
                } else {
                    writeLine(m_out, L"Discovery completed successfully.");
                }
                return 0;
            }
            if (!failed) return 0;
            writeLine(m_out, event == kEventOperation ? L"Operation failed to complete."
                                                      : L"Discovery failed to complete.");
            if (!textProp(L"SDetails", details)) return int(kErrBadParameter);
            // The node's words, shown as one line: a system text keeps its line end (the
            // master's words for a node half that died), which would leave a blank line, and a
            // text read from the node may hold anything.
            details = plat::shownText(details);
            // A node half that failed without words still sent its code: the code's text stands
            // in, never a blank line.
            if (int code = 0; details.empty() && intProp(L"IDetails", code) && code != 0)
                details = plat::withoutLineEnd(FormatErrorMessage(std::uint32_t(code)));
            // Empty when neither words nor a non-zero code came; the headline then stands alone.
            if (!details.empty()) writeLine(m_out, details);
            return 0;
        case kEventChannel:
            if (failed)
                writeLine(m_out,
                          L"Communication channle is broken. Updates will not be shown for this "
                          L"session.");
            return 0;
        case kEventMaintenancePack:
            if (!intProp(L"CurrentOperation", operation)) return int(kErrBadParameter);
            if (stage == ProgressEvent::START)
                writeLine(m_out, packStartedText(operation));
            else if (done)
                writeLine(m_out, packDoneText(operation));
            else
                writeLine(m_out, L"Performing operation on MaintenancePack.");
            return 0;
        default:
            return 0;
    }
}

void CSilentInstallationListener::PrintStatus(int stage, int outHandle) {
    writeLine(outHandle, std::wstring(L"STATUS: ") + progressStageText(stage));
}
