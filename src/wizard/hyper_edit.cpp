/*
 * Turns a plain edit control into one whose web and mail addresses are underlined, coloured and
 * clickable. It replaces the control's window procedure, lets the old one handle each message, and
 * adds its own work before or after. Each painting rebuilds the list of link ranges from the
 * visible text and draws the links over the control's output; mouse handling looks points up in
 * that same list, so links exist only once a painting has found them. A click goes to the shell
 * first and, if that fails, to the program registered for .htm files.
 */
#include "wizard/hyper_edit.h"

#include <algorithm>
#include <utility>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"

using namespace plat::ui;

namespace {

// The selection the timer saw last: one pair for every control of the class.
std::pair<int, int> g_lastSelection{0, 0};

// The codes are space, carriage return, line feed and tab.
bool isBreakChar(wchar_t c) { return c == 32 || c == 13 || c == 10 || c == 9; }

}  // namespace

// The underlined font is created by this object and must be freed here. The hand cursor is a stock
// one and is not deleted, and the timer ends with the window in WM_DESTROY.
CHyperEdit::~CHyperEdit() {
    if (m_linkFont) deleteObject(m_linkFont);
}

// Attaching the same window twice is ignored: the second call would store this class's own
// procedure in m_default, and Default would then call itself without end. The procedure captures
// this, so the object must live as long as the window sends messages.
void CHyperEdit::SubclassWindow(HWND edit) {
    if (!edit || m_hWnd == edit) return;
    m_hWnd = edit;
    m_default = setWindowProc(
        edit, [this](HWND, UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
    PreSubclassWindow();
}

LRESULT CHyperEdit::Default(UINT msg, WPARAM w, LPARAM l) {
    return callWindowProc(m_default, m_hWnd, msg, w, l);
}

void CHyperEdit::PreSubclassWindow() {
    TRACE_SCOPE(L"CHyperEdit::PreSubclassWindow");
    LOGFONT font;
    // The link font is the control's own font plus an underline, so that redrawn characters fall
    // on the ones already painted. A font left from an earlier window is deleted before it is
    // replaced.
    getFont(fontOf(m_hWnd), font);
    font.underline = true;
    if (m_linkFont) deleteObject(m_linkFont);
    m_linkFont = createFontIndirect(font);
    LoadHandCursor();
    HDC dc = getDC(m_hWnd);
    HGDIOBJ old = selectObject(dc, fontOf(m_hWnd));
    RECT r;
    // DT_CALCRECT only measures, nothing is drawn. BelowLastLine needs this height to tell where
    // the last line ends.
    m_lineHeight = drawText(dc, L"Test Line", r, DT_SINGLELINE | DT_CALCRECT);
    // The old font goes back into the device context before the context is released.
    selectObject(dc, old);
    releaseDC(m_hWnd, dc);
    // The timer lets OnTimer poll the selection; its id is kept so that WM_DESTROY can stop it.
    m_timerId = setTimer(m_hWnd, kTimerId, 10);
}

void CHyperEdit::LoadHandCursor() {
    // The platform's pointing hand stands for the help program's cursor.
    if (!m_handCursor) m_handCursor = loadStockCursor(IDC_HAND);
}

// The end of the text counts as a break, which lets BuildLinkList close a link that is the last
// word.
bool CHyperEdit::IsWordBreak(std::wstring_view text, std::size_t index) {
    return index >= text.size() || isBreakChar(text[index]);
}

bool CHyperEdit::IsWordHyperlink(const std::wstring& word) const {
    if (word.empty() || isBreakChar(word[0])) return false;
    std::wstring lower = word.substr(0, 7);
    for (wchar_t& c : lower) c = plat::foldAscii(c);
    return lower == L"http://" || lower == L"mailto:";
}

void CHyperEdit::BuildLinkList(int first, int last) {
    const std::wstring text = windowText(m_hWnd);
    m_linkList.clear();
    if (first < 0) first = 0;
    last = std::min<int>(last, int(text.size()));
    int wordStart = first;
    std::wstring word;
    for (int i = first; i <= last; ++i) {
        if (IsWordBreak(text, std::size_t(i))) {
            // Ranges are stored in 16 bits: a link that starts beyond 65535 is dropped, and a
            // longer length is capped.
            if (IsWordHyperlink(word) && wordStart <= 0xFFFF)
                m_linkList.push_back(
                    {std::uint16_t(wordStart), std::uint16_t(std::min(i - wordStart, 0xFFFF))});
            word.clear();
            wordStart = i + 1;
        } else {
            word += text[std::size_t(i)];
        }
    }
}

// Looks the point up in the list from the last painting. The text may have become shorter since
// then, so a range that reaches past its present end is passed over. A range with start 4 and
// length 10 covers the characters 4 to 13.
std::wstring CHyperEdit::GetLinkAtPoint(POINT point) const {
    const std::wstring text = windowText(m_hWnd);
    int index = loWord(std::uintptr_t(editCharFromPos(m_hWnd, point)));
    for (const HyperlinkRange& r : m_linkList)
        if (r.start <= index && index < r.start + r.length &&
            r.start + r.length <= int(text.size()))
            return text.substr(r.start, r.length);
    return {};
}

// The control reports the nearest character even for a point under the text, so blank space there
// would otherwise act as the last link. With the last character at y 40 and a line height of 16, y
// 56 still belongs to the line and 57 is below. Empty text counts as below everywhere.
bool CHyperEdit::BelowLastLine(POINT point) const {
    const int length = int(windowText(m_hWnd).size());
    POINT last;
    if (length == 0 || !editPosFromChar(m_hWnd, length - 1, last)) return true;
    return point.y > last.y + m_lineHeight;
}

void CHyperEdit::DrawHyperlinks() {
    if (!m_hWnd) return;
    RECT fr = editGetRect(m_hWnd);
    HDC dc = getDC(m_hWnd);
    HGDIOBJ oldFont = selectObject(dc, m_linkFont);
    setBkMode(dc, TRANSPARENT);
    intersectClipRect(dc, fr.left, fr.top, fr.right, fr.bottom);
    // Only the characters between the corners of the visible area are searched, so the list is
    // rebuilt for what is on screen.
    int first = loWord(std::uintptr_t(editCharFromPos(m_hWnd, {fr.left, fr.top})));
    int last = loWord(std::uintptr_t(editCharFromPos(m_hWnd, {fr.right, fr.bottom})));
    BuildLinkList(first, last);
    const std::wstring text = windowText(m_hWnd);
    POINT pointer = getMessagePos();
    screenToClient(m_hWnd, pointer);
    // Must follow BuildLinkList, because the lookup reads the list just rebuilt.
    const std::wstring hover = GetLinkAtPoint(pointer);
    const bool below = BelowLastLine(pointer);
    int selStart = 0, selEnd = 0;
    editGetSel(m_hWnd, selStart, selEnd);
    for (const HyperlinkRange& r : m_linkList) {
        // Links are compared by their text, so two links with the same address light up together.
        bool hot = !hover.empty() && !below && text.compare(r.start, r.length, hover) == 0;
        setTextColor(dc, hot ? m_hoverColor : m_linkColor);
        // Drawing one character at a time lets selected ones be skipped and places each where the
        // control put it, even when a link wraps onto another line.
        for (int k = r.start; k < r.start + r.length; ++k) {
            // Selected characters keep the selection's look.
            if (selStart != selEnd && k >= selStart && k < selEnd) continue;
            POINT at;
            if (editPosFromChar(m_hWnd, k, at)) textOut(dc, at.x, at.y, text.substr(k, 1));
        }
    }
    selectObject(dc, oldFont);
    releaseDC(m_hWnd, dc);
}

LRESULT CHyperEdit::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    const POINT point{xOfLParam(l), yOfLParam(l)};
    switch (msg) {
        case WM_PAINT:
            // The control paints first; the other way round its output would cover the links.
            Default(msg, w, l);
            DrawHyperlinks();
            return 1;
        case WM_SETTEXT: {
            // The text changed: the next painting finds the links again.
            LRESULT r = Default(msg, w, l);
            invalidateRect(m_hWnd, nullptr, true);
            return r;
        }
        case WM_MOUSEMOVE:
            Default(msg, w, l);
            OnMouseMove(point);
            return 0;
        case WM_LBUTTONDOWN:
            // Remembered until the button is released, when OnLButtonUp compares it with the link
            // under the pointer.
            m_pressedLink = GetLinkAtPoint(point);
            return Default(msg, w, l);
        case WM_LBUTTONUP:
            // The control finishes its own handling first, so that OnLButtonUp reads the final
            // selection.
            Default(msg, w, l);
            OnLButtonUp(point);
            return 0;
        case WM_TIMER:
            if (w == kTimerId) OnTimer();
            return Default(msg, w, l);
        case WM_DESTROY: {
            LRESULT r = Default(msg, w, l);
            // The id is cleared after the timer is stopped, so it is not stopped twice.
            if (m_timerId) killTimer(m_hWnd, m_timerId);
            m_timerId = 0;
            return r;
        }
        default:
            return Default(msg, w, l);
    }
}

void CHyperEdit::OnMouseMove(POINT point) {
    if (!GetLinkAtPoint(point).empty() && !BelowLastLine(point) && m_handCursor)
        setCursor(m_handCursor);
    // The hover colour follows the pointer at the next painting.
    invalidateRect(m_hWnd, nullptr, false);
}

// A link opens only when the button went down and up on the same address without selecting text.
// Pressing on one link and releasing on a different address, or beside it, does nothing.
void CHyperEdit::OnLButtonUp(POINT point) {
    int start = 0, end = 0;
    editGetSel(m_hWnd, start, end);
    if (start != end) return;  // a selection was made
    if (BelowLastLine(point)) return;
    std::wstring link = GetLinkAtPoint(point);
    if (!link.empty() && link == m_pressedLink) GotoURL(link, SW_SHOW);
}

// A new selection needs a repaint because DrawHyperlinks leaves selected characters alone and must
// colour them again once they are released.
void CHyperEdit::OnTimer() {
    int start = 0, end = 0;
    editGetSel(m_hWnd, start, end);
    if (std::pair(start, end) != g_lastSelection) invalidateRect(m_hWnd, nullptr, false);
    g_lastSelection = {start, end};
}

// The status returned is that of opening the key. If the key opens but its value cannot be read,
// out keeps what the caller had in it and the status is still 0.
std::uint32_t CHyperEdit::GetRegKey(plat::HKEY root, const std::wstring& subKey,
                                    std::wstring& out) {
    plat::HKEY key = nullptr;
    std::uint32_t status = plat::RegOpenKeyEx(root, subKey.c_str(), plat::KEY_QUERY_VALUE, &key);
    if (status != 0) return status;
    // The value is UTF-16LE text of at most 260 bytes; it ends at its first NUL.
    char data[260] = {};
    std::uint32_t size = sizeof(data);
    std::uint32_t type = 0;
    if (plat::RegQueryValueEx(key, L"", &type, data, &size) == 0) {
        std::wstring text = plat::fromUtf16le(std::string_view(data, size));
        out = text.substr(0, text.find(L'\0'));
    }
    plat::RegCloseKey(key);
    return status;
}

// Keeps what stands before the placeholder: "C:\Web\view.exe" -n "%1" gives the program and -n.
// The quoted form is looked for first, as cutting at the bare %1 would leave its opening quote
// behind. Without a placeholder the whole command is split.
std::vector<std::wstring> CHyperEdit::OpenCommandArguments(const std::wstring& command) {
    std::size_t cut = command.find(L"\"%1\"");
    if (cut == std::wstring::npos) cut = command.find(L"%1");
    return plat::splitCommandLine(cut == std::wstring::npos ? command : command.substr(0, cut));
}

int CHyperEdit::GotoURL(const std::wstring& link, int showCommand) {
    TRACE_SCOPE(L"CHyperEdit::GotoURL");
    const int shell =
        int(plat::shellExecute(getParent(m_hWnd), L"open", link, L"", L"", showCommand));
    // By the shell's convention, values above 32 mean success and lower ones are error codes.
    if (shell > 32) return shell;
    // Unless a program start is tried below, the shell's own code remains the result and is the
    // one explained to the user.
    int result = shell;
    std::wstring fileClass, command;
    // Two steps: .htm names a file class, and that class names its open command.
    if (GetRegKey(plat::HKEY_CLASSES_ROOT, L".htm", fileClass) == 0 &&
        GetRegKey(plat::HKEY_CLASSES_ROOT, fileClass + L"\\shell\\open\\command", command) == 0) {
        std::vector<std::wstring> argv = OpenCommandArguments(command);
        // Only a program on a drive of the node, never a name looked up on the host.
        const bool onDrive = !argv.empty() && argv[0].size() > 2 && argv[0][1] == L':';
        if (onDrive) {
            argv.push_back(link);  // the link is one argument of its own, never a command
            plat::Process program;
            std::uint32_t status = program.start(argv);
            // A successful start is reported as the shell would report it, so callers see one
            // convention for both ways.
            result = status == 0 ? int(plat::kShellOpened) : int(status);
            MIREL_LOG(kDbgInfo, L"Open command of [%s]: status %u.\n", fileClass.c_str(), status);
        } else {
            MIREL_LOG(kDbgInfo, L"Open command of [%s] names no program on a drive.\n",
                      fileClass.c_str());
        }
    }
    if (result <= 32)
        messageBox(getParent(m_hWnd), OpenErrorText(result), FormatResourceMessage(0x4001009A),
                   MB_OK | MB_ICONWARNING);
    return result;
}

// Takes codes from the shell as well as from a failed program start. A code not listed is shown by
// number: 7 gives "Unknown Error (7) occurred."
std::wstring CHyperEdit::OpenErrorText(int code) {
    std::wstring reason;
    switch (code) {
        case 0:
            reason = L"The operating system is out\nof memory or resources.";
            break;
        case 2:
            reason = L"The specified file was not found.";
            break;
        case 3:
            reason = L"The specified path was not found.";
            break;
        case 5:
            reason = L"The operating system denied\naccess to the specified file.";
            break;
        case 8:
            reason = L"There was not enough memory to complete the operation.";
            break;
        case 11:
            reason = L"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
            break;
        case 26:
            reason = L"A sharing violation occurred. ";
            break;
        case 27:
            reason = L"The filename association is\nincomplete or invalid.";
            break;
        case 28:
            reason = L"The DDE transaction could not\nbe completed because the request timed out.";
            break;
        case 29:
            reason = L"The DDE transaction failed.";
            break;
        case 30:
            reason =
                L"The DDE transaction could not\nbe completed because other DDE "
                L"transactions\nwere being processed.";
            break;
        case 31:
            reason = L"There is no application associated\nwith the given filename extension.";
            break;
        case 32:
            reason = L"The specified dynamic-link library was not found.";
            break;
        default:
            reason = L"Unknown Error (" + std::to_wstring(code) + L") occurred.";
            break;
    }
    return L"Unable to open hyperlink:\n\n" + reason;
}
