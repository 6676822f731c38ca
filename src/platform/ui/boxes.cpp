/*
 * Passes message boxes, file, folder and print dialogs and documents to the installed provider and
 * logs what came of them. The dialog functions fill a request and meet in ask, while messageBox
 * goes to the provider by itself and works out a default answer when there is none. One mutex
 * guards both the provider slot and the event log; it is not held while a provider runs, so a box
 * may wait for a person, or open another box, without blocking the log.
 */
#include "platform/ui/boxes.h"

#include <mutex>

#include "platform/ui/model.h"
#include "platform/ui/web/hooks.h"

namespace plat::ui {

using namespace detail;

namespace {

std::mutex g_providerMutex;
// Allocated once and not destroyed, so a box shown while the process ends still finds a valid
// slot. Read and write it with g_providerMutex held.
std::shared_ptr<DialogProvider>& providerSlot() {
    static auto* p = new std::shared_ptr<DialogProvider>;
    return *p;
}
std::vector<std::wstring>& eventLog() {
    static auto* v = new std::vector<std::wstring>;
    return *v;
}

// The mutex covers the stored log alone and is released before uiLog writes the line.
void logEvent(const std::wstring& line) {
    {
        std::lock_guard lock(g_providerMutex);
        eventLog().push_back(line);
    }
    uiLog(line);
}

// Keeps a log entry on one line: "a", CR, LF, "b" becomes a\nb with a written-out backslash and n.
// A lone CR just disappears.
std::wstring oneLine(std::wstring_view text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        out += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
    }
    return out;
}

const wchar_t* kindName(CommonDialogRequest::Kind k) {
    switch (k) {
        case CommonDialogRequest::Kind::OpenFile:
            return L"open file";
        case CommonDialogRequest::Kind::SaveFile:
            return L"save file";
        case CommonDialogRequest::Kind::Folder:
            return L"folder";
        case CommonDialogRequest::Kind::Print:
            return L"print";
    }
    return L"?";
}

CommonDialogAnswer ask(const CommonDialogRequest& request) {
    // The local shared pointer keeps the provider alive through the call, even if
    // setDialogProvider replaces it meanwhile. With no provider the answer keeps ok = false, which
    // is logged as cancelled.
    std::shared_ptr<DialogProvider> p = dialogProvider();
    CommonDialogAnswer a;
    if (p) a = p->commonDialog(request);
    logEvent(std::wstring(L"dialog: ") + kindName(request.kind) + L": " + oneLine(request.title) +
             L" -> " + (a.ok ? L"\"" + a.path + L"\"" : std::wstring(L"cancelled")));
    return a;
}

}  // namespace

std::vector<std::pair<std::wstring, int>> boxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{L"OK", IDOK}, {L"Cancel", IDCANCEL}};
        case MB_ABORTRETRYIGNORE:
            return {{L"Abort", IDABORT}, {L"Retry", IDRETRY}, {L"Ignore", IDIGNORE}};
        case MB_YESNOCANCEL:
            return {{L"Yes", IDYES}, {L"No", IDNO}, {L"Cancel", IDCANCEL}};
        case MB_YESNO:
            return {{L"Yes", IDYES}, {L"No", IDNO}};
        case MB_RETRYCANCEL:
            return {{L"Retry", IDRETRY}, {L"Cancel", IDCANCEL}};
        default:
            return {{L"OK", IDOK}};
    }
}

int boxDefaultAnswer(UINT type) {
    auto buttons = boxButtons(type);
    // The default-button bits hold a zero-based index: MB_YESNO with MB_DEFBUTTON2 gives 1 and so
    // IDNO. An index past the last button falls back to the first.
    std::size_t i = (type & MB_DEFMASK) >> 8;
    return buttons[i < buttons.size() ? i : 0].second;
}

int boxEscapeAnswer(UINT type) {
    int escape = 0;
    for (const auto& [text, answer] : boxButtons(type)) {
        if (answer == IDCANCEL) return IDCANCEL;
        if (answer == IDOK) escape = IDOK;
    }
    return escape;
}

std::shared_ptr<DialogProvider> setDialogProvider(std::shared_ptr<DialogProvider> provider) {
    std::lock_guard lock(g_providerMutex);
    std::shared_ptr<DialogProvider> old = providerSlot();
    providerSlot() = std::move(provider);
    return old;
}

std::shared_ptr<DialogProvider> dialogProvider() {
    // Runs before the lock is taken: setDialogProvider locks the same non-recursive mutex, so
    // installing a provider from under it would deadlock.
    web::detail::ensureWebFrontEnd();  // in web mode its provider shows the box
    std::lock_guard lock(g_providerMutex);
    return providerSlot();
}

int messageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) {
    BoxRequest r;
    r.owner = owner;
    r.text = text;
    r.caption = caption;
    r.type = type;
    std::shared_ptr<DialogProvider> p = dialogProvider();
    int answer = p ? p->messageBox(r) : boxDefaultAnswer(type);
    // Logged after the answer is known, so boxes opened while this one waits appear before it in
    // the log.
    logEvent(L"box: " + oneLine(caption) + L": " + oneLine(text) + L" -> " +
             std::to_wstring(answer));
    return answer;
}

bool messageBeep(UINT type) {
    logEvent(L"beep: " + std::to_wstring(type));
    return true;
}

void openDocument(const DocumentRequest& request) {
    if (std::shared_ptr<DialogProvider> p = dialogProvider()) p->openDocument(request);
    logEvent(L"document: " + oneLine(request.target));
}

void recordUiEvent(const std::wstring& line) { logEvent(line); }

bool getOpenFileName(CommonDialogRequest& request, CommonDialogAnswer& answer) {
    // The kind is written into the caller's request, whatever it held before.
    request.kind = CommonDialogRequest::Kind::OpenFile;
    answer = ask(request);
    return answer.ok;
}

bool getSaveFileName(CommonDialogRequest& request, CommonDialogAnswer& answer) {
    request.kind = CommonDialogRequest::Kind::SaveFile;
    answer = ask(request);
    return answer.ok;
}

std::wstring browseForFolder(HWND owner, std::wstring_view title, std::wstring_view initial,
                             std::function<bool(const std::wstring&)> canChoose) {
    CommonDialogRequest r;
    r.kind = CommonDialogRequest::Kind::Folder;
    r.owner = owner;
    r.title = title;
    r.initialPath = initial;
    r.canChoose = std::move(canChoose);
    CommonDialogAnswer a = ask(r);
    // An empty string stands for a cancelled dialog, so the caller needs no separate flag.
    return a.ok ? a.path : std::wstring();
}

bool printDialog(HWND owner, CommonDialogAnswer& answer) {
    CommonDialogRequest r;
    r.kind = CommonDialogRequest::Kind::Print;
    r.owner = owner;
    answer = ask(r);
    return answer.ok;
}

bool printDocumentDialog(CommonDialogRequest& request, CommonDialogAnswer& answer) {
    request.kind = CommonDialogRequest::Kind::Print;
    answer = ask(request);
    return answer.ok;
}

std::vector<std::wstring> uiEventLog() {
    std::lock_guard lock(g_providerMutex);
    // Copied out under the lock, so the caller can walk the lines while other threads add more.
    return eventLog();
}

void clearUiEventLog() {
    std::lock_guard lock(g_providerMutex);
    eventLog().clear();
}

}  // namespace plat::ui
