// StartMirelSequence: the one entry of the installer library. Setup loads the library and calls it
// with its command line; it sets up the language library, the administrator test, the trace log
// and the repository from the command line, picks the page table of the install mode and runs the
// skinned wizard modally on the calling thread. Its result is the wizard's.
#include "wizard/installer_entry.h"

#include <cstdint>
#include <string>

#include "engine/node_half_state.h"
#include "engine/run_start.h"
#include "foundation/command_line.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/library.h"
#include "platform/security.h"
#include "platform/ui/boxes.h"
#include "repository/repository.h"
#include "wizard/gui_util.h"
#include "wizard/page_tables.h"

namespace {

constexpr std::uint32_t kMsgNotAdministrator = 0xC0080010, kMsgProductName = 0x4001009A,
                        kMsgLogFailed = 0xC006000A, kMsgTitle = 0x400100DC,
                        kMsgUninstallWord = 0x40010107, kMsgInstallationWord = 0x40010132,
                        kMsgCheckerTitle = 0xC00A0005, kMsgCancelQuestion = 0x4001002C;
constexpr int kResultNotAdministrator = 0x400201;
constexpr int kResultNoUserInput = static_cast<int>(0xC0010001u);
constexpr int kResultNoSettings = 1603;

std::wstring messageText(std::uint32_t id) {
    std::wstring text;
    getMessageText(text, id);
    return text;
}

// The library's message boxes: the application's title as caption (the product name).
int appMessageBox(const std::wstring& text, unsigned type) {
    return plat::ui::messageBox(nullptr, text, messageText(kMsgTitle), type);
}

// The option table of the sequence's own parser: "/TS:" and the empty entry that ends it.
CmdLineParamEntry g_SequenceOptions[] = {{L"/TS:", L""}, {}};

}  // namespace

CConductorApp theApp;

bool IsUserAdministrator() {
    bool member = false;
    return plat::CheckTokenMembership(plat::administratorsSid(), &member) == 0 && member;
}

int StartMirelSequence(int /*unused*/, const wchar_t* commandLine) {
    return RunMirelSequence(commandLine, initRepository);
}

int MirelNodeHalvesState(int ask) {
    // Asked by the host as it is interrupted: no node half starts after this.
    closeNodeHalfStarts(ask != 0 ? kNodeHalfQueryLimitMs : 0);
    return static_cast<int>(ask != 0 ? startedNodeHalves() : startedNodeHalvesUnasked());
}

int RunMirelSequence(const wchar_t* commandLine, int (*initialise)(const CommandLineParams&)) {
    std::wstring languageFolder, libraryName = L"lexicon.dll", libraryPath, operationWord;
    // The library's own module by its Windows name; under another name the program's folder.
    plat::HMODULE self = plat::getModuleHandle(L"conductor.dll");
    CGUIUtil util;
    std::wstring moduleFile = plat::moduleFileName(self);
    std::wstring libraryFolder = moduleFile.substr(0, moduleFile.find_last_of(L'\\') + 1);
    int language = 1033;
    util.MirelGetClientGUILangId(language);
    if (language == 1033) languageFolder = libraryFolder + L"enu";
    if (language == 1041) languageFolder = libraryFolder + L"jpn";
    libraryPath = languageFolder + L"\\" + libraryName;
    SetLanguageResourceName(libraryPath);
    // Ends the process when it cannot load. Another language has no folder: the path names the
    // drive's root, which the loader never loads from.
    LoadLanguageResources(libraryPath);
    (void)loadMessageLibrary(libraryName, languageFolder);

    if (!IsUserAdministrator()) {
        plat::ui::messageBox(nullptr, messageText(kMsgNotAdministrator),
                             messageText(kMsgProductName), plat::ui::MB_ICONERROR);
        return kResultNotAdministrator;
    }
    std::wstring startTime;
    if (setupLogFolder(L"MirelTrace.log", startTime) != 0) {
        appMessageBox(messageText(kMsgLogFailed), plat::ui::MB_ICONERROR);
        return static_cast<int>(kMsgLogFailed);
    }
    TRACE_SCOPE(L"StartMirelSequence");
    MIREL_LOG(kDbgInfo, L"Logger has been initialised");

    CommandLineParams params;
    params.defineParameters();
    std::wstring unknown;
    if (params.parseArgument(commandLine ? commandLine : L"", unknown) == kCmdControlCharacter) {
        // Refused before any page shows the value.
        const std::wstring text =
            FormatResourceMessage(std::uint32_t(kCmdControlCharacter), unknown);
        MIREL_LOG(kDbgError, L"%s", text);
        appMessageBox(text, plat::ui::MB_ICONERROR);
        return kCmdControlCharacter;
    }
    if (int status = initialise(params)) return status;
    MirelDb->setStringProperty(L"StartTime", startTime);
    MIREL_LOG(kDbgInfo, L"Initialized Repository");
    std::wstring dumpPath;
    (void)moduleLogger().dumpKeyToFile(MirelDb, dumpPath, L"");

    UserInputView userInput = MirelDb->getUserInput();
    if (!userInput) {
        MIREL_LOG(kDbgInfo, L"getKey(K_UINPUT) failed. return without doing anything.\n");
        return kResultNoUserInput;
    }
    MIREL_LOG(kDbgInfo, L"Starting dialog creation.\n");
    const int mode = userInput.getInstallMode();
    const bool options = MirelDb->hasSolutionOptions();
    PageSequence sequence = PageSequenceForMode(mode, options);
    MIREL_LOG(kDbgInfo, L"Created sequence.\n");

    std::wstring settingsPath = libraryFolder;
    while (!settingsPath.empty() && settingsPath.back() == L'\\') settingsPath.pop_back();
    settingsPath += L"\\";
    if (language == 1033) settingsPath += L"settings.xml";
    if (language == 1041) settingsPath += L"settings_ja.xml";
    CInstSkinnedMainDlg dialog(nullptr, nullptr, settingsPath, sequence.frameStyle);
    if (dialog.InitFailed()) {
        appMessageBox(L"Could not load the xml settings file. The program will now exit",
                      plat::ui::MB_OK);
        return kResultNoSettings;
    }
    const plat::ui::DialogTemplate* tmpl = CInstSkinnedMainDlg::GetDialogTemplate();

    std::wstring title = messageText(kMsgTitle);
    operationWord = messageText(mode == 5 ? kMsgUninstallWord : kMsgInstallationWord);
    if (mode == 9) title = messageText(kMsgCheckerTitle);
    dialog.SetCancelText(FormatResourceMessage(kMsgCancelQuestion, title, operationWord));
    dialog.SetDefaultTitle(title);
    dialog.InitModalIndirect(tmpl);
    theApp.m_pMainWnd = &dialog;
    SetMainDialog(&dialog);

    CMsiInstDlgSequence run(sequence.table, g_SequenceOptions, &dialog);
    dialog.SetSequence(&run);
    MIREL_LOG(kDbgInfo, L"About to execute the sequence.\n");
    int result = static_cast<int>(run.Run());
    if (result == 1) result = 0;
    if (run.GetResult() == 0) run.SetResult(result);
    theApp.m_pMainWnd = nullptr;
    SetMainDialog(nullptr);
    FreeFrameDialogTemplate(tmpl);
    FreeLanguageResources();
    return run.GetResult();
}
