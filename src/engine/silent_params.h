// The unattended command line: its usage texts, the option short names the usage text lists, and
// the small operations that turn command-line words (install modes, solutions, option ids) into
// choices in the process repository (MirelDb). The silent runner is built on these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/command_line.h"

// Prints the general usage text (every solution of the product description).
void ShowGeneralUsage();
// Prints the usage text of the first selected solution and three line feeds; 0, or 0xC0030001
// (only the line feeds printed) when no solution is selected.
int ShowUsage();
// The two texts as ShowGeneralUsage and ShowUsage print them (without printLine's final line
// feed); the second is empty when no solution is selected.
std::wstring generalUsageText();
std::wstring solutionUsageText();

// One line: The solution "<title>" will be installed/un-installed/modified on node "<node>".
void printOperationSummary(const std::wstring& solutionTitle, int installMode,
                           const std::wstring& node);

// An option's short name on the command line and the option id it stands for.
struct OptionShortName {
    std::wstring shortName;
    std::wstring optionId;
};
// The process-wide short-name table, filled on first use.
const std::vector<OptionShortName>& optionShortNames();
// Fills the table when it is still empty. Always 0.
int initOptionShortNames();

// The items of OPTIONS (one pair of enclosing quotes removed, items trimmed, empty ones dropped)
// into options, which is emptied first. 0; E_FAIL when OPTIONS is unset or blank.
int getOptions(const CommandLineParams& params, std::vector<std::wstring>& options);
// 0 when INSTALLDIR holds a folder; E_FAIL when it is unset or blank.
int isInstallDirectoryProvided(const CommandLineParams& params);
// Stores the install mode of the word (INSTALL, UNINSTALL, REPAIR, ADD_REMOVE, UPGRADE; case
// counts). 0; 0xC0030002 for another word; 0xC003000B without UserInput.
int selectMode(const std::wstring& mode);
// True for install (1) and uninstall (5).
bool IsInstallModeValid(int mode);
// Selects the solutions the words name (VODServer, VODClient, ZIZODServer, ZIZODClient,
// RuloServer, RuloClient; case counts). Every word is checked first, so a bad one selects nothing:
// 0xC0030001 for an unknown word or a solution this media does not hold; 0xC003000B without
// UserInput.
int selectSolutions(const std::vector<std::wstring>& solutions);
// Selects (select non-zero) or deselects the option of that id, the first match over all
// solutions. 0; 0xC0030011 for an option that is not available (it stays unselected); 0xC003000B
// without UserInput or the option.
int selectOption(const std::wstring& optionId, int select);
// Deselects the option. 0; 0xC003000B when there is no such option.
int unselectOption(const std::wstring& optionId);
// available: 1 when the option exists and is available, else 0. 0; 0xC003000B for no option.
int isFeatureAvailable(const std::wstring& optionId, int& available);
// The text as UTF-8 in a zero-filled buffer of (characters + 1) bytes: at most (characters) bytes
// are written, a text that needs more is cut before the first character that does not fit.
std::unique_ptr<char[]> CStringToCharBuffer(const std::wstring& text);
