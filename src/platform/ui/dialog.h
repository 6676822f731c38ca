// Dialog templates as data and the dialogs made from them: controls placed in dialog units,
// converted to pixels with the base units of the template's font; modeless creation, the modal
// run with its end code, and the dialog keys (Tab, Enter, Escape).
//
// Template text: the "dialogs/<id>.dlg" resources, a line-based form documented (with every kind
// and word) in src/lexicon/README.md:
//   dialog <x> <y> <cx> <cy> / style ... / exstyle ... / caption "<text>" / font <pt> "<face>"
//   control <kind> <id> <x> <y> <cx> <cy> ["<text>"] [<word> ...]
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"
#include "platform/ui/window.h"

namespace plat::ui {

struct ControlTemplate {
    std::wstring className;  // a built-in class or a registered one
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::wstring text;
    std::uint32_t style = 0;  // WS_CHILD is always added
    std::uint32_t exStyle = 0;
    bool operator==(const ControlTemplate&) const = default;
};

struct DialogTemplate {
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; cx and cy are the client size
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::wstring caption;
    int pointSize = 8;
    std::wstring fontFace = L"MS Sans Serif";
    bool bold = false;
    bool italic = false;
    std::vector<ControlTemplate> controls;
    std::uint32_t resourceId = 0;  // its id in the module it came from; 0 for one made in code
    bool operator==(const DialogTemplate&) const = default;
};

// Parses template text (UTF-8). False with the line number and reason in error.
bool parseDialogTemplate(std::string_view text, DialogTemplate& out, std::string* error = nullptr);

// Base units of a font: ((width of "A".."Z" "a".."z") / 26 + 1) / 2 and the font's height.
SIZE dialogBaseUnits(const LOGFONT& font);
// Base units of the system font (no dialog).
long getDialogBaseUnits();
// Dialog units to pixels with the dialog's base units: x * bx / 4, y * by / 8, rounded.
bool mapDialogRect(HWND dialog, RECT& r);
RECT dialogUnitsToPixels(SIZE baseUnits, int x, int y, int cx, int cy);

// Creates a dialog from a template on the calling thread: the window (class "#32770" with the
// given procedure answering first), its font, its controls; then WM_INITDIALOG (wParam: the first
// tab-stop control, lParam: param), the focus on that control when the procedure answers
// non-zero, and the window shown when the template's style has WS_VISIBLE. Null on failure.
HWND createDialogIndirect(const DialogTemplate& tmpl, HWND parent, DlgProc proc, LPARAM param = 0);
// Runs a dialog modally: its owner (the top-level window of parent) disabled, the thread's queue
// pumped until endDialog; the owner enabled again and the dialog destroyed. The end code, or -1
// when the dialog could not be made or WM_QUIT ended the loop. A dialog that ends while it
// initialises is never shown and gives its code at once.
INT_PTR dialogBoxIndirect(const DialogTemplate& tmpl, HWND parent, DlgProc proc, LPARAM param = 0);
// The resource id of the template a dialog was made from (0: none, or not a dialog).
std::uint32_t dialogTemplateId(HWND dialog);
// Runs an existing dialog window modally (made with createDialogIndirect without WS_VISIBLE):
// shows it, pumps until endDialog, then hides it. Each time the queue runs empty the dialog gets
// WM_KICKIDLE once before the loop waits. The end code, or -1.
INT_PTR runModal(HWND dialog);
// Ends a modal dialog with the code (the dialog is hidden at once); a modeless one keeps the code.
bool endDialog(HWND dialog, INT_PTR code);
bool isDialogEnded(HWND dialog);
// The default handling of dialog messages after the dialog procedure said no: WM_CLOSE becomes
// IDCANCEL, DM_GETDEFID/DM_SETDEFID, the dialog background, ...
LRESULT defDlgProc(HWND dialog, UINT msg, WPARAM w, LPARAM l);
// The answer of a dialog procedure for messages whose result is not the return value (WM_NOTIFY).
void setDialogMsgResult(HWND dialog, LRESULT result);
// Handles the dialog keys of a message meant for the dialog or one of its controls: Tab and
// Shift+Tab move the focus among tab stops (into child dialogs too; an edit's text selected),
// Enter presses the focused push button or the default one, Escape sends IDCANCEL. Translates and
// dispatches every other message of the dialog (Space reaches a focused button, which it
// presses). False when the message is not the dialog's.
//
// A child dialog (a page, WS_EX_CONTROLPARENT) shown while the focus of its thread is on a
// window of the same top-level window that is not shown (on the page that was left), or nowhere
// while that window is active (the focused window was disabled), takes the focus at its first tab
// stop; a page that set its own focus as it was shown keeps it.
bool isDialogMessage(HWND dialog, MSG& msg);
// The next or previous tab stop after a control (null: the first).
HWND getNextDlgTabItem(HWND dialog, HWND control, bool previous);
// Gives a control the focus as the dialog keys and a dialog's first focus do: an edit that takes
// a selection gets its whole text selected, so typing replaces it.
void setDialogFocus(HWND control);
bool setDlgItemText(HWND dialog, int id, std::wstring_view text);
std::wstring getDlgItemText(HWND dialog, int id);
bool setDlgItemInt(HWND dialog, int id, int value);
int getDlgItemInt(HWND dialog, int id, bool* ok);
LRESULT sendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM w, LPARAM l);

}  // namespace plat::ui
