/*
 * Opens documents, web addresses and programs for the simulated node and answers with shell result
 * codes. shellExecute sorts the target by verb, scheme, path and extension, then hands it to
 * toFrontEnd for pages and text or to runProgram for an .exe. Front-end opens and chooseProgramFor
 * also leave an entry in the node's state/shell.conf, which shellRecords reads back. That file is
 * the state they share, so record changes it under a NodeStateLock.
 */
#include "platform/shell.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The result keeps its dot and is lower case, so "C:\x\Report.TXT" gives ".txt". A dot before the
// last slash belongs to a folder: "C:\a.b\file" gives an empty string.
std::wstring extensionOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    std::size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash))
        return {};
    return toLowerAscii(path.substr(dot));
}

// A drive letter alone is not enough: "C:notes.txt" is not absolute, and shellExecute then refuses
// it for its colon.
bool isAbsolute(std::wstring_view path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           istartsWith(path, L"\\\\");
}

// The node's state/shell.conf, null without a domain or node.
std::shared_ptr<const NodeInfo> recordingNode() {
    if (!haveSim()) return nullptr;
    try {
        return currentNodeInfo();
    } catch (const SimError&) {
        // A node that cannot be read counts as no node, so record and shellRecords do nothing
        // instead of passing the SimError on.
        return nullptr;
    }
}

void record(std::string_view action, std::wstring_view target, std::wstring_view parameters) {
    auto info = recordingNode();
    if (!info) return;
    fs::path state = info->dir / "state";
    std::error_code ec;
    // The folder has to exist before the lock, which makes its own file inside it.
    fs::create_directories(state, ec);
    // Held until return, so that two processes adding an entry at once cannot each save a copy
    // that lacks the other's.
    NodeStateLock lock(state, ".shell.lock");
    fs::path file = state / "shell.conf";
    Conf conf;
    // Records that cannot be read are not written over with this one alone.
    if (Conf::read(file, conf) == FileRead::Unreadable) return;
    ConfSection& s = conf.add("open");
    s.set("action", action);
    s.set("target", toUtf8(target));
    if (!parameters.empty()) s.set("parameters", toUtf8(parameters));
    s.set("user", toUtf8(simUser()));
    s.set("time", toUtf8(pkgstore::localTimeText("%Y-%m-%d %H:%M:%S")));
    (void)conf.save(file);  // the simulator's note for tests; the open itself went ahead
}

// The parameters go only into the record; the front end receives the owner, target and kind.
std::uintptr_t toFrontEnd(ui::HWND owner, std::wstring_view target, ui::DocumentRequest::Kind kind,
                          std::wstring_view parameters) {
    ui::DocumentRequest r;
    r.owner = owner;
    r.target = target;
    r.kind = kind;
    ui::openDocument(r);
    record("front end", target, parameters);
    return kShellOpened;
}

// Returns once the program has started, without waiting for it to end. It writes no entry to
// shell.conf; a successful start shows only as a UI event.
std::uintptr_t runProgram(std::wstring_view program, std::wstring_view parameters,
                          std::wstring_view folder) {
    std::wstring command = joinCommandLine({std::wstring(program)});
    // Appended as given, since the caller passes one ready-made string whose quoting must survive;
    // only the program path goes through joinCommandLine.
    if (!parameters.empty()) command += L" " + std::wstring(parameters);
    SpawnOptions options;
    options.workingFolder = folder;
    // A program of ours in web mode shows itself on a front end of its own, on a free port.
    options.environment.push_back({"MIREL_UI_PORT", ""});
    Process child;  // runs on; reaped in the background
    // Translates the start's system error code into a shell code; 3 and 267 share SE_ERR_PNF, and
    // a code without a case becomes SE_ERR_BADFORMAT.
    switch (child.start(command, options)) {
        case 0:
            ui::recordUiEvent(L"shell: run " + command);
            return kShellOpened;
        case 2:
            return SE_ERR_FNF;
        case 3:
        case 267:
            return SE_ERR_PNF;
        case 5:
            return SE_ERR_ACCESSDENIED;
        case 8:
            return SE_ERR_OOM;
        default:
            return SE_ERR_BADFORMAT;
    }
}

}  // namespace

// The order of the tests matters: web addresses are matched before the colon test, which would
// otherwise refuse them as it does "mailto:x". The last argument is ignored.
std::uintptr_t shellExecute(ui::HWND owner, std::wstring_view verb, std::wstring_view target,
                            std::wstring_view parameters, std::wstring_view folder, int) {
    using Kind = ui::DocumentRequest::Kind;
    // This value stands when no branch below sets another, as for an existing file whose extension
    // has no handler.
    std::uintptr_t result = SE_ERR_NOASSOC;
    std::wstring path;
    if (!verb.empty() && !iequals(verb, L"open")) {
        result = SE_ERR_NOASSOC;
    } else if (target.empty()) {
        result = SE_ERR_FNF;
    } else if (istartsWith(target, L"http://") || istartsWith(target, L"https://")) {
        result = toFrontEnd(owner, target, Kind::Address, parameters);
    } else if (target.find(L':') != std::wstring_view::npos && !isAbsolute(target)) {
        result = SE_ERR_NOASSOC;  // another scheme: nothing here handles it
    } else {
        std::wstring ext = extensionOf(target);
        bool bare = target.find_first_of(L"\\/") == std::wstring_view::npos;
        if (isAbsolute(target)) {
            path = target;
        } else if (ext == L".exe" && bare) {
            path = programFolder() + L"\\" + std::wstring(target);  // never along the host's PATH
        } else {
            // With folder "D:\docs", the target "notes.txt" becomes "D:\docs\notes.txt"; without a
            // folder the current one is the base.
            std::wstring base = folder.empty() ? currentFolder() : std::wstring(folder);
            if (!base.empty() && base.back() != L'\\') base += L'\\';
            path = base + std::wstring(target);
        }
        std::uint32_t attrs = 0;
        // An .exe is not looked up here, because runProgram reports a missing program itself.
        std::uint32_t rc = ext == L".exe" ? 0 : getAttributes(path, attrs);
        if (ext == L".exe") {
            // The process runner finds a built program by its name without ".exe".
            result = runProgram(path, parameters, folder);
        } else if (rc != 0) {
            result = rc == 3 ? SE_ERR_PNF : SE_ERR_FNF;
        } else if (attrs & kAttrDirectory) {
            // Tested before the extensions, so a folder named "old.txt" is not opened as a text
            // file.
            result = SE_ERR_NOASSOC;
        } else if (ext == L".htm" || ext == L".html") {
            result = toFrontEnd(owner, path, Kind::Html, parameters);
        } else if (ext == L".txt") {
            result = toFrontEnd(owner, path, Kind::Text, parameters);
        }
    }
    // Reached by refusals and failures too. A program that starts therefore leaves two events,
    // "shell: run" and then this one.
    ui::recordUiEvent(L"shell: open \"" + std::wstring(target) + L"\" -> " +
                      std::to_wstring(result));
    return result;
}

// Only shows the message and records the request; no program is picked or started, and the result
// is 0 whatever the box returns.
std::uint32_t chooseProgramFor(std::wstring_view target, std::wstring_view parameters) {
    std::wstring text =
        L"Choose the program you want to use to open this file:\n" + std::wstring(target);
    if (!parameters.empty()) text += L"\nParameters: " + std::wstring(parameters);
    ui::messageBox(nullptr, text, L"Open With", ui::MB_OK | ui::MB_ICONINFORMATION);
    record("choose program", target, parameters);
    return 0;
}

std::vector<ShellRecord> shellRecords() {
    std::vector<ShellRecord> out;
    auto info = recordingNode();
    if (!info) return out;
    Conf conf;
    // Anything but a whole read gives an empty list, so a caller cannot tell a damaged file from
    // one without entries.
    if (Conf::read(info->dir / "state" / "shell.conf", conf) != FileRead::Whole) return out;
    for (const auto* s : conf.sections("open")) {
        out.push_back({fromUtf8(s->value("action")), fromUtf8(s->value("target")),
                       fromUtf8(s->value("parameters")), fromUtf8(s->value("user")),
                       fromUtf8(s->value("time"))});
    }
    return out;
}

}  // namespace plat
