/*
 * Shows one text file in a top-level window whose client area is filled by a read-only edit. The
 * run joins its arguments to a path, opens the viewer and then pumps messages on the same thread.
 * The file is read before any window is made, so a failed read ends the run with the read's error
 * and no viewer window. Otherwise closing the window destroys it, which posts the quit message
 * that ends the loop.
 */
#include "hosts/notepad/notepad.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/window.h"

namespace notepad {

using namespace plat::ui;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// WM_CLOSE only destroys the window; the WM_DESTROY that follows posts the quit message. Without
// that post the loop in run would go on after the window is gone.
LRESULT viewerProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_SIZE: {
            RECT r;
            if (getClientRect(hwnd, r))
                moveWindow(getDlgItem(hwnd, kEditId), 0, 0, r.right - r.left, r.bottom - r.top);
            return 0;
        }
        case WM_CLOSE:
            destroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            postQuitMessage(0);
            return 0;
        default:
            return defWindowProc(hwnd, msg, w, l);
    }
}

bool registerViewerClass() {
    // The class is registered on the first call only and the outcome is kept for later ones. 183
    // means it already exists, which serves as well.
    static const bool registered = [] {
        std::uint32_t rc = registerClass({kClassName, viewerProc, nullptr, nullptr});
        return rc == 0 || rc == 183;
    }();
    return registered;
}

}  // namespace

std::wstring fileArgument(const std::vector<std::wstring>& arguments) {
    std::wstring path;
    for (const std::wstring& a : arguments) {
        // The blank that split an unquoted path is put back: "C:\My" and "Logs\x.log" give "C:\My
        // Logs\x.log".
        if (!path.empty()) path += L' ';
        path += a;
    }
    return path;
}

std::wstring captionFor(const std::wstring& path) {
    if (path.empty()) return L"Untitled - Notepad";
    const std::size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? path : path.substr(slash + 1)) + L" - Notepad";
}

std::uint32_t openViewer(const std::wstring& path, HWND& window) {
    window = nullptr;
    std::wstring text;
    if (!path.empty()) {
        std::string bytes;
        if (std::uint32_t rc = plat::readFile(path, bytes)) {
            const std::wstring reason = plat::withoutLineEnd(plat::systemErrorText(rc));
            const std::wstring message = fmt::format(L"Cannot open the file {}.\n{}", path, reason);
            std::fprintf(stderr, "notepad: %s\n", plat::toUtf8(message).c_str());
            messageBox(nullptr, message, L"Notepad", MB_OK | MB_ICONERROR);
            return rc;
        }
        text = plat::decodeTextFile(bytes);
        // A byte-order mark that survives decoding would otherwise be the first character of the
        // edit's text.
        if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
    }
    if (!registerViewerClass()) return 1;
    CreateParams main;
    main.className = kClassName;
    main.text = captionFor(path);
    main.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
                 WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    main.rect = {0, 0, kWidth, kHeight};
    window = createWindow(main);
    if (!window) return 1;
    CreateParams edit;
    edit.className = kEditClass;
    edit.text = text;
    edit.style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                 ES_AUTOVSCROLL | ES_AUTOHSCROLL;
    RECT client;
    getClientRect(window, client);
    // The edit starts at the client size, which the frame and caption make smaller than 640 by
    // 480; WM_SIZE keeps it filled afterwards.
    edit.rect = client;
    edit.parent = window;
    edit.id = kEditId;
    createWindow(edit);
    centerWindow(window);
    // Shown only after the edit exists with its text, so whoever waits for a visible window can
    // read the text at once.
    showWindow(window, SW_SHOW);
    setForegroundWindow(window);
    return 0;
}

int run(const std::vector<std::wstring>& arguments) {
    HWND window = nullptr;
    if (std::uint32_t rc = openViewer(fileArgument(arguments), window)) return int(rc);
    MSG msg;
    while (getMessage(msg)) {
        translateMessage(msg);
        dispatchMessage(msg);
    }
    return 0;
}

}  // namespace notepad
