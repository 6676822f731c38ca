// Dialog templates ("dialogs/<id>.dlg" of a language module) as the window model reads them: the
// text parsed, and a template that parses made into a dialog on this thread (controls placed in
// dialog units, its font, the tab order walked, painted), then destroyed. A parse that fails says
// on which line; a dialog that is made has a control for each of the template's ids, and
// destroying it leaves no window behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

using namespace plat::ui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DialogTemplate t;
    std::string error;
    if (!parseDialogTemplate(text, t, &error)) {
        FUZZ_CHECK(error.starts_with("line "));
        return 0;
    }
    HWND dlg =
        createDialogIndirect(t, nullptr, [](HWND, UINT, WPARAM, LPARAM) { return INT_PTR(0); });
    if (!dlg) return 0;
    std::vector<HWND> windows{dlg};
    for (const ControlTemplate& c : t.controls) {
        if (c.id == -1) continue;
        HWND control = getDlgItem(dlg, c.id);
        FUZZ_CHECK(control);
        windows.push_back(control);
        (void)getDlgItemText(dlg, c.id);
        RECT r;
        FUZZ_CHECK(getWindowRect(control, r));
    }
    // Once round the tab order.
    HWND first = getNextDlgTabItem(dlg, nullptr, false);
    HWND at = first;
    for (std::size_t i = 0; at && i <= t.controls.size(); ++i)
        at = getNextDlgTabItem(dlg, at, false);
    (void)updateWindow(dlg);
    RECT units{t.x, t.y, t.cx, t.cy};
    FUZZ_CHECK(mapDialogRect(dlg, units));
    destroyWindow(dlg);
    for (HWND w : windows) FUZZ_CHECK(!isWindow(w));
    return 0;
}
