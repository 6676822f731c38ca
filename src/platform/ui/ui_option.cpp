/*
 * Strips the options from the argument list in one pass, keeping the last mode, and only then
 * checks that mode and writes it to the environment, so a mode that a later option replaces is
 * never validated.
 */
#include "platform/ui/ui_option.h"

#include "platform/system.h"
#include "platform/text.h"

namespace plat::ui {

std::uint32_t takeUiOption(std::vector<std::wstring>& args, std::wstring_view defaultMode,
                           std::wstring* error) {
    std::wstring mode;
    bool given = false;
    for (std::size_t i = 0; i < args.size();) {
        const std::wstring& a = args[i];
        if (a == L"--ui") {
            if (i + 1 >= args.size()) {
                if (error) *error = L"--ui needs a mode: web, dump or none";
                return 87;
            }
            mode = args[i + 1];
            // The erase moves the next argument into slot i, so i advances only past arguments
            // that are kept.
            args.erase(args.begin() + i, args.begin() + i + 2);
            given = true;
        } else if (a.rfind(L"--ui=", 0) == 0) {
            mode = a.substr(5);
            args.erase(args.begin() + i);
            given = true;
        } else {
            ++i;
        }
    }
    if (given) {
        // Matching ignores case but the listed spelling is stored: WEB sets web.
        for (const wchar_t* known : {L"web", L"dump", L"none"})
            if (iequals(mode, known)) return setEnvironmentVariable(L"MIREL_UI", known);
        if (error) *error = L"--ui " + mode + L": the mode is web, dump or none";
        return 87;
    }
    if (environmentVariable(L"MIREL_UI").empty() && !defaultMode.empty())
        return setEnvironmentVariable(L"MIREL_UI", defaultMode);
    return 0;
}

}  // namespace plat::ui
