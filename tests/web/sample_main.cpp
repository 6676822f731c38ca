// A small program of the window model for the browser tests: a dialog with an edit, a list, an
// "Add" button that adds the edit's text as a row, a disabled button and an OK button that asks a
// message box, a "Child" button that starts the program again as a child with a dialog of its
// own (served by the child's front end, shown as a link), and a "Help" button that opens a web
// address through the shell. Run with MIREL_UI=web it prints its
// start address and, at the end, its result.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/web/web.h"

using namespace plat::ui;

namespace {

constexpr const char* kDialog =
    "dialog 0 0 220 165\n"
    "style popup caption sysmenu visible\n"
    "caption \"Sample dialog\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control static 1000 10 8 200 10 \"&Computer name:\"\n"
    "control edit 1001 10 20 140 12\n"
    "control button 1003 160 19 50 14 \"&Add\"\n"
    "control listview 1002 10 40 200 70 report\n"
    "control button 1004 10 125 60 14 \"&Later\" disabled\n"
    "control defbutton 1 100 125 50 14 \"OK\"\n"
    "control button 2 160 125 50 14 \"Cancel\"\n"
    "control button 1005 10 145 60 14 \"C&hild\"\n"
    "control button 1006 80 145 60 14 \"H&elp\"\n";

constexpr const char* kChildDialog =
    "dialog 0 0 160 60\n"
    "style popup caption sysmenu visible\n"
    "caption \"Child dialog\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control static 1000 10 8 140 10 \"A program the sample started\"\n"
    "control defbutton 1 55 35 50 14 \"OK\"\n";

std::vector<std::unique_ptr<plat::Process>> children;
INT_PTR proc(HWND d, UINT m, WPARAM w, LPARAM) {
    HWND list = getDlgItem(d, 1002);
    if (m == WM_INITDIALOG) {
        listInsertColumn(list, 0, L"Name", 150);
        listInsertColumn(list, 1, L"System", 140);
        listInsertItem(list, 0, L"<script>x</script>");
        listSetItemText(list, 0, 1, L"<b>not bold</b>");
        listInsertItem(list, 1, L"NODE1");
        listSetItemText(list, 1, 1, L"Windows Server");
        return 1;
    }
    if (m != WM_COMMAND || hiWord(w) != BN_CLICKED) return 0;
    switch (loWord(w)) {
        case 1003: {
            std::wstring name = getDlgItemText(d, 1001);
            if (!name.empty()) listInsertItem(list, listGetItemCount(list), name);
            setDlgItemText(d, 1001, L"");
            return 1;
        }
        case IDOK:
            if (messageBox(d, L"Finish the sample?", L"Sample dialog",
                           MB_YESNO | MB_ICONQUESTION) == IDYES)
                endDialog(d, IDOK);
            return 1;
        case IDCANCEL:
            endDialog(d, IDCANCEL);
            return 1;
        case 1006:
            plat::shellExecute(d, L"open", L"https://www.calvory.example/help", L"", L"",
                               SW_SHOWNORMAL);
            return 1;
        case 1005: {
            auto child = std::make_unique<plat::Process>();
            if (child->start({plat::programFile(), L"--child"}) == 0)
                children.push_back(std::move(child));
            return 1;
        }
    }
    return 0;
}

INT_PTR childProc(HWND d, UINT m, WPARAM w, LPARAM) {
    if (m == WM_COMMAND && loWord(w) == IDOK) endDialog(d, IDOK);
    return m == WM_INITDIALOG ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool child = argc > 1 && std::strcmp(argv[1], "--child") == 0;
    std::string address = web::processStartAddress();
    if (address.empty()) {
        std::fprintf(stderr, "mirel-ui-sample: run with MIREL_UI=web\n");
        return 2;
    }
    std::printf("address %s\n", address.c_str());
    std::fflush(stdout);
    DialogTemplate t;
    std::string error;
    if (!parseDialogTemplate(child ? kChildDialog : kDialog, t, &error)) {
        std::fprintf(stderr, "mirel-ui-sample: %s\n", error.c_str());
        return 2;
    }
    INT_PTR result = dialogBoxIndirect(t, nullptr, child ? childProc : proc);
    int code = result == IDOK ? 0 : 1;
    std::printf("result %d\n", code);
    std::fflush(stdout);
    // Stop serving before exit: the HTTP library's own statics go at exit, possibly before an
    // at-exit stop runs, while a worker may still be reading a request.
    web::stopProcessFrontEnd();
    return code;
}
