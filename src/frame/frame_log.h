// The frame's own log, hkinst.log in the Windows folder of the node the process runs on: one line
// per message, "mm-dd-yyyy,hh:mm:ss :  " and the message, CR LF. Every line opens, writes and
// closes the file, so the log is never held open.
#pragma once

#include <string>

std::wstring FrameLogPath();
// Opens the log for appending: 0, or -1 when it cannot be opened (a message box with the
// system's text for the error says why).
int OpenFrameLog();
// Writes one time-stamped line; a line that cannot be written is dropped.
void WriteFrameLog(const std::wstring& text);
