/*
 * Appends time-stamped lines to a log in the Windows folder, with no file kept open between calls
 * and failures shown in a message box.
 */
#include "frame/frame_log.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"

namespace {

// The reason in a box, as the frame shows a log it cannot open.
int cannotOpen(std::uint32_t error) {
    plat::ui::messageBox(nullptr, plat::errorText(error), L"Error",
                         plat::ui::MB_OK | plat::ui::MB_ICONINFORMATION);
    plat::outputDebugString(L"Unable to open log file");
    return -1;
}

}  // namespace

std::wstring FrameLogPath() { return plat::windowsFolder() + L"\\hkinst.log"; }

int OpenFrameLog() {
    // Local to this call: WriteFrameLog does not depend on it having run.
    plat::File f;
    std::uint32_t rc = f.open(FrameLogPath(), plat::kAccessAppend,
                              plat::kShareRead | plat::kShareWrite, plat::Disposition::OpenAlways);
    if (rc != 0) return cannotOpen(rc);
    return 0;
}

void WriteFrameLog(const std::wstring& text) {
    std::tm t = plat::localNow();
    // tm counts months from 0 and years from 1900, so 0 and 100 print as 01 and 2000.
    std::string line = fmt::format("{:02}-{:02}-{:04},{:02}:{:02}:{:02} :  ", t.tm_mon + 1,
                                   t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    plat::appendUtf8(line, text);
    line += "\r\n";
    // The caller gets no result; each failing line brings up the box.
    if (std::uint32_t rc = plat::appendFile(FrameLogPath(), line)) cannotOpen(rc);
}
