/*
 * Joins the arguments with single blanks, adding quotes only where one holds a blank or tab and no
 * quote.
 */
#include "hosts/setup/setup_command_line.h"

std::wstring setupCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const std::wstring& a : args) {
        if (!line.empty()) line += L' ';
        bool blank = a.find_first_of(L" \t") != std::wstring::npos;
        bool quote = a.find(L'"') != std::wstring::npos;
        if (!blank || quote) {
            line += a;  // a quote means the caller quoted it the parser's way already
            continue;
        }
        std::size_t eq = a.find(L'=');
        // DIR=C:\My App becomes DIR="C:\My App"; in "my dir=x" the blank precedes the sign, so the
        // whole is quoted.
        if (eq != std::wstring::npos && a.find_first_of(L" \t") > eq)
            line += a.substr(0, eq + 1) + L'"' + a.substr(eq + 1) + L'"';
        else
            line += L'"' + a + L'"';
    }
    return line;
}
