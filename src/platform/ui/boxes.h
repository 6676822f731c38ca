// Message boxes and the common dialogs (open and save file, folder browser, print) of the window
// model. They are answered by a provider: the front end shows them to a person, the test harness
// answers them from a script. Every box and dialog is logged on standard error, with its answer.
// Without a provider a box answers its default button and a common dialog is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace plat::ui {

struct BoxRequest {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = MB_OK;
};
// The buttons of a box type in order ("OK", "Cancel", "Yes", "No", ...) and their answers.
std::vector<std::pair<std::wstring, int>> boxButtons(UINT type);
// The answer of the box's default button.
int boxDefaultAnswer(UINT type);
// The answer Escape gives, as a dialog manager closes a box: Cancel where the box has one, OK
// for a box of OK alone; 0 for a box Escape leaves open (Yes and No, Abort, Retry and Ignore).
int boxEscapeAnswer(UINT type);

struct CommonDialogRequest {
    enum class Kind { OpenFile, SaveFile, Folder, Print };
    Kind kind = Kind::OpenFile;
    HWND owner = nullptr;
    std::wstring title;
    std::wstring filter;       // pairs "Text files (*.txt)|*.txt|" as the platform writes them
    std::wstring initialPath;  // the file or folder to start from
    std::wstring defaultExt;
    std::uint32_t flags = 0;
    // A web view's print: the page header and footer the browser prints with the document.
    std::wstring header;
    std::wstring footer;
    // A folder browser's test of the selected folder: OK is enabled only while the selection
    // passes it (unset: any folder). Called on any thread.
    std::function<bool(const std::wstring&)> canChoose;
};
struct CommonDialogAnswer {
    bool ok = false;
    std::wstring path;  // the chosen file or folder
    int copies = 1;     // print
};

// A web address or a file handed to the front end to show (the shell's "open").
struct DocumentRequest {
    enum class Kind { Address, Html, Text };
    HWND owner = nullptr;
    std::wstring target;  // an http or https address, or a Windows path
    Kind kind = Kind::Address;
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // Called on the GUI thread of the box; it may pump that thread's queue while it waits.
    virtual int messageBox(const BoxRequest& request) = 0;
    virtual CommonDialogAnswer commonDialog(const CommonDialogRequest& request) = 0;
    // Shows a document beside the program (the web front end: a new browser tab); no answer.
    virtual void openDocument(const DocumentRequest&) {}
};
// The process's provider (the front end's, or the harness's while it lives); the old one.
std::shared_ptr<DialogProvider> setDialogProvider(std::shared_ptr<DialogProvider> provider);
std::shared_ptr<DialogProvider> dialogProvider();

// Shows a message box owned by the window; the button pressed (IDOK, IDYES, ...).
int messageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type);
// A warning sound (kept as an event of the log).
bool messageBeep(UINT type);
// Hands a document to the provider (logged as "document: <target>").
void openDocument(const DocumentRequest& request);
bool getOpenFileName(CommonDialogRequest& request, CommonDialogAnswer& answer);
bool getSaveFileName(CommonDialogRequest& request, CommonDialogAnswer& answer);
// The chosen folder, empty when cancelled. With canChoose, OK is disabled for a selection that
// does not pass it.
std::wstring browseForFolder(HWND owner, std::wstring_view title, std::wstring_view initial,
                             std::function<bool(const std::wstring&)> canChoose = {});
bool printDialog(HWND owner, CommonDialogAnswer& answer);
// The print dialog for a document (the request's header, footer and initial path kept).
bool printDocumentDialog(CommonDialogRequest& request, CommonDialogAnswer& answer);

// Boxes, dialogs and beeps of the process so far, as logged ("box: <caption>: <text> -> 6").
std::vector<std::wstring> uiEventLog();
void clearUiEventLog();
// Adds a line to that log (and standard error).
void recordUiEvent(const std::wstring& line);

}  // namespace plat::ui
