// CGUIUtil: the small queries the wizard's pages and entry share (local names, install mode,
// the selected solution's titles). Stateless: callers make one on the stack, ask and drop it.
// Everything it reads lives in the process repository (MirelDb) and the system.
#pragma once

#include <string>

#include "platform/ui/types.h"

class CGUIUtil {
public:
    // The local domain (discovery's local domain name up to its first ".") and the local
    // computer's name (likewise cut); either is empty when discovery gives none. Always 0.
    int GetLocalSystemName(std::wstring& domain, std::wstring& computer);
    // The InstallMode of UserInput; 1 (logged) when the repository has no UserInput. Always 0.
    int GetInstallMode(int& mode);
    // DisplayTitle and DisplaySubTitle of the first selected solution, each empty when it cannot
    // be read: the title's failure when it fails, else the sub-title's status (0 with both).
    int GetDisplayTitles(std::wstring& title, std::wstring& subTitle);
    // The installer's GUI language: InstallerLanguage of the product key as a decimal number
    // (leading digits; none gives 0), 1033 when the key cannot be opened with full access or the
    // value is missing or no string. The result means nothing; callers read the id.
    int MirelGetClientGUILangId(int& languageId);
    // The prerequisite messages of mode 1 of the first selected solution (each followed by two
    // line breaks): 0, or 4 with an empty text when no solution is selected.
    int GetPreReqOSText(std::wstring& text);
    // The operation's result on a host from OverAllInstallStatus of Hosts\<host>: 0 for 1 (or a
    // key without the value), 1 for 0 or no key, 2 for any other value or an empty name.
    int GetHostInstallStatus(std::wstring host);
    // The language folder beside the installer library (conductor.dll): its folder + "enu" for
    // 1033 or + "jpn" for 1041, empty for any other language. 0, or 15 (folder empty) when the
    // library is not loaded under that name.
    int GetCurrentLanguagePath(std::wstring& folder);
    // Whether the user's choices add or remove an option on the node: true unless the add and
    // remove lists both come back without a first name (true too when they cannot be made).
    bool IsAnyOptionChanged();
    // Whether Add or Remove has a run to do on the node: an option changed, or a selected
    // solution that the node does not record whole (a killed install's record in progress, a
    // failed install's packages without a record), which the change completes or the validation
    // refuses, as the silent runner's change does. Without it the wizard skips to its end.
    bool HasChangeToRun();
    // Whether the computer-selection page shows the folder discovery found for installed
    // solutions instead of the default one: never (a computer that has this release of the
    // solution shows its recorded folder through InstallFolderFor, whatever this says).
    bool UseDiscoveredInstallPath();
};

// The folder a computer's run takes for the one asked (the repository's rule,
// MirelRepository::chooseInstallFolder: a computer that has this release of the solution keeps
// its recorded folder, one that has what an unfinished install left of it keeps that folder),
// with one trailing "\". note gets the text that tells the user when the
// asked folder is not taken, else it is emptied. Without a repository, the asked folder.
std::wstring InstallFolderFor(const std::wstring& domain, const std::wstring& computer,
                              const std::wstring& asked, std::wstring& note);

// The wait cursor for as long as the object lives (a page's long synchronous work).
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    plat::ui::HCURSOR m_previous;
};
