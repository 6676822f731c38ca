/*
 * Turns the words of an unattended command line into choices in the process-wide repository
 * MirelDb, and builds the usage texts from what that repository holds. Fixed tables translate
 * words into mode numbers and ids, which are then looked up in MirelDb; the choices themselves are
 * kept there. The repository therefore has to be loaded before anything is selected: without it
 * the selecting functions return kRunBadRepository, the solution usage is empty and the general
 * usage is shortened. The functions that take CommandLineParams just read the parsed line and
 * leave the repository alone.
 */
#include "engine/silent_params.h"

#include <cstring>
#include <string_view>

#include "engine/run_start.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/format.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

// Pairs a word from the command line with a repository id; it serves both solutions and options.
struct Word {
    const wchar_t* word;
    const wchar_t* id;
};

// Words are compared exactly. A word listed here may still name a solution that the loaded
// repository does not hold, which selectSolutions reports as a bad solution.
constexpr Word kSolutionWords[] = {
    {L"VODServer", L"zelt.soln.vod.server"},     {L"VODClient", L"zelt.soln.dm.gui"},
    {L"ZIZODServer", L"zelt.soln.zizod.server"}, {L"ZIZODClient", L"zelt.soln.zizod.gui"},
    {L"RuloServer", L"zelt.soln.rulo.server"},   {L"RuloClient", L"zelt.soln.rulo.gui"},
};

struct ModeWord {
    const wchar_t* word;
    int mode;
    const wchar_t* logLine;
};

// The numbers are stored as they are by setInstallMode. The usage text offers 1 and 5, and
// IsInstallModeValid accepts just these two, so REPAIR, ADD_REMOVE and UPGRADE pass selectMode but
// not that check.
constexpr ModeWord kModeWords[] = {
    {L"INSTALL", 1, L"Selecting FRESH_INSTALL"}, {L"UNINSTALL", 5, L"Selecting UNINSTALL"},
    {L"REPAIR", 4, L"Selecting REPAIR"},         {L"ADD_REMOVE", 2, L"Selecting ADD_REMOVE"},
    {L"UPGRADE", 3, L"Selecting UPGRADE"},
};

// An option whose id has no row here is left out of the solution usage text. The listing follows
// the order of the solution's options, not the order of this table.
constexpr Word kShortNames[] = {
    {L"NRP", L"zelt.soln.opt.nrp"},
    {L"MPL", L"zelt.soln.opt.mpl"},
    {L"MSCS", L"zelt.soln.opt.mscs"},
    {L"FLO", L"zelt.soln.opt.flo.nrp"},
    {L"NTAP", L"zelt.soln.opt.ntap.agent"},
    {L"BLINKCOPY", L"zelt.soln.opt.blinkcopy"},
    {L"SQL", L"zelt.soln.opt.sql.agent"},
    {L"EXCHANGE", L"zelt.soln.opt.xchg.agent"},
    {L"ZRCACHE", L"zelt.soln.opt.zrcache"},
    {L"SRDF", L"zelt.soln.opt.flo.srdf"},
    {L"MPIO", L"zelt.soln.opt.mpio.dsm"},
    {L"TRUECOPY", L"zelt.soln.opt.hitachi.truecopy.agent"},
    {L"PPRC", L"zelt.soln.opt.ibm.pprc.agent"},
    {L"ORACLE", L"zelt.soln.opt.oracle.agent"},
};

// Strips blanks and tabs from both ends and keeps those inside. For two blanks, "a b" and a tab,
// first is 2 and last is 4, so 4 - 2 + 1 = 3 characters remain.
std::wstring trimBlanks(std::wstring_view text) {
    const std::size_t first = text.find_first_not_of(L" \t");
    // Text made up of blanks has no first character to start from; substr with npos would throw.
    if (first == std::wstring_view::npos) return {};
    const std::size_t last = text.find_last_not_of(L" \t");
    return std::wstring(text.substr(first, last - first + 1));
}

// The command-line header up to the node placeholder.
constexpr const wchar_t* kUsageHeader =
    L"Usage: \nSetup.exe /s solution=<Solution> install_mode=<Install_mode> "
    L"installdir=<\"Installdir\"> reboot=<Reboot> node=<\"target\">";
// Kept apart from the header because a solution without options leaves it out.
constexpr const wchar_t* kOptionsPlaceholder = L" options=<\"options\">";
constexpr const wchar_t* kValuesIntro = L"The possible values of the parameters are as follows\n\n";

// The solution, install-mode and install-folder sections.
void appendCommonSections(std::wstring& out) {
    out += L"Solution:\n";
    // Filter 3 yields all solutions, while 2 yields the selected ones. MirelDb is used without a
    // check here, so callers must have made sure that it exists.
    for (DbKey* key : MirelDb->getSolutions(3)) {
        if (!key) continue;
        SolutionView s = asSolution(key);
        out += fmt::format(L" {}:\t{}\n", s.getCmdLnID(), s.getDisplayTitle());
    }
    out += L"\n";
    out += L"Install_mode:\n 1:\tInstallation\n 5:\tUninstallation\n\n";
    out +=
        L"Installdir(Optional):\n %ProgramFiles%\\Calvory. (Defualt)\n"
        L" Specifiy directory within quotes\n\n";
}

// The text in optional goes between the name and the colon, giving "Reboot(Optional):". The two
// callers pass different capitals.
void appendRebootAndTarget(std::wstring& out, const wchar_t* optional) {
    out += fmt::format(L"Reboot{}:\n", optional);
    out +=
        L" 0:\tNo reboot after operation.(Default)\n"
        L" 1:\tReboot after operation is complete.\n\n";
    out += fmt::format(L"target{}:\n", optional);
    out += L" localnode (Default)\n Specify machine name within quotes\n\n";
}

// The option, or null with the log line of the caller's kind of failure.
DbKey* findOption(const std::wstring& optionId) {
    // A missing repository and an unknown id both give null, so callers answer both with
    // kRunBadRepository.
    return MirelDb ? MirelDb->getSolutionOption(optionId, L"") : nullptr;
}

// The repository can exist without its UserInput section, so both are tested, in this order
// because the second test goes through the pointer.
bool haveUserInput() { return MirelDb && MirelDb->getUserInput(); }

}  // namespace

std::wstring generalUsageText() {
    std::wstring out = kUsageHeader;
    out += kOptionsPlaceholder;
    out += L"\n";
    out += kValuesIntro;
    // Without a repository the install mode and folder sections drop out together with the
    // solution list, as one function writes all three.
    if (MirelDb) appendCommonSections(out);
    appendRebootAndTarget(out, L"(Optional)");
    out +=
        L"options(Optional):\n Specify options within quotes.\n"
        L" Multiple options can be entered, use ',' as separator\n\n\n\n";
    return out;
}

void ShowGeneralUsage() { printLine(generalUsageText()); }

std::wstring solutionUsageText() {
    if (!MirelDb) return {};
    const std::vector<DbKey*> selected = MirelDb->getSolutions(2);
    // The empty string is the signal for "nothing selected" that ShowUsage tests for. With several
    // solutions selected, the first one is described.
    if (selected.empty() || !selected.front()) return {};
    SolutionView solution = asSolution(selected.front());
    // This list also holds unavailable options. The placeholder and the section heading depend on
    // it, so they appear even when no option line follows.
    const std::vector<DbKey*> options = solution.getSolutionOptions(3);

    std::wstring out = kUsageHeader;
    if (!options.empty()) out += kOptionsPlaceholder;
    out += L"\n";
    out += kValuesIntro;
    appendCommonSections(out);
    appendRebootAndTarget(out, L"(optional)");
    if (!options.empty()) {
        out += L"options(Optional):\n";
        const std::vector<OptionShortName>& names = optionShortNames();
        for (DbKey* key : options) {
            SolutionOptionView option = asSolutionOption(key);
            if (!option.isAvailable()) continue;
            const std::wstring& id = key->getName();
            // The loop goes on after a match, so an id with two short names would get a line for
            // each.
            for (const OptionShortName& row : names) {
                if (row.optionId != id) continue;
                // Short names up to six characters take a second tab to line the titles up.
                out += L" " + row.shortName + (row.shortName.size() <= 6 ? L":\t\t" : L":\t") +
                       option.getDisplayTitle() + L"\n";
            }
        }
    }
    return out;
}

int ShowUsage() {
    TRACE_SCOPE(L"ShowUsage");
    const std::wstring text = solutionUsageText();
    // A text for a selected solution holds at least the header, so an empty one can only mean that
    // there is no repository or no selection.
    if (text.empty()) {
        MIREL_LOG(kDbgError, L"Please select a solution to install");
        printLine(L"\n\n");
        return kRunBadSolution;
    }
    printLine(text + L"\n\n");
    return 0;
}

void printOperationSummary(const std::wstring& solutionTitle, int installMode,
                           const std::wstring& node) {
    // Modes other than 1 and 5 are worded as a modification, for example 4 for a repair.
    const wchar_t* action = installMode == 1   ? L"installed"
                            : installMode == 5 ? L"un-installed"
                                               : L"modified";
    printLine(
        fmt::format(L"The solution \"{}\" will be {} on node \"{}\"", solutionTitle, action, node));
}

const std::vector<OptionShortName>& optionShortNames() {
    // The initializer of a local static runs once, even when several threads make the first call.
    // The returned reference stays valid afterwards and the rows do not change.
    static const std::vector<OptionShortName> table = [] {
        std::vector<OptionShortName> rows;
        rows.reserve(std::size(kShortNames));
        for (const Word& w : kShortNames) rows.push_back({w.word, w.id});
        return rows;
    }();
    return table;
}

int initOptionShortNames() {
    (void)optionShortNames();
    return 0;
}

// The items come back as typed: they are neither checked against the short names nor translated
// into option ids, which selectOption expects.
int getOptions(const CommandLineParams& params, std::vector<std::wstring>& options) {
    TRACE_SCOPE(L"getOptions");
    // Emptied before anything can fail, so a caller does not find old items beside an error code.
    options.clear();
    std::wstring text;
    if (int rc = params.getStringValue(L"OPTIONS", text)) {
        MIREL_LOG(kDbgInfo, L"options are not provided");
        return rc;
    }
    MIREL_LOG(kDbgInfo, L"options are provided");
    if (splitList(trimBlanks(text), options, L',') != 0) {
        MIREL_LOG(kDbgError, L"failed to parse options");
        return kCmdGetFailed;
    }
    return 0;
}

// The folder itself is not handed back; the trimmed copy serves the check and the log, and a
// caller that needs the folder reads INSTALLDIR itself.
int isInstallDirectoryProvided(const CommandLineParams& params) {
    TRACE_SCOPE(L"isInstallDirectoryProvided");
    std::wstring folder;
    int rc = params.getStringValue(L"INSTALLDIR", folder);
    folder = trimBlanks(folder);
    // A blank folder would install nowhere: it counts as not given, so the default applies.
    if (rc == 0 && folder.empty()) rc = kCmdGetFailed;
    if (rc != 0) {
        MIREL_LOG(kDbgInfo, L"InstallationDirectory is not provided");
        return rc;
    }
    MIREL_LOG(kDbgInfo, L"InstallationDirectory is provided");
    MIREL_LOG(kDbgInfo, L"User entered installation directory is '%s'.", folder);
    return 0;
}

// The mode is written after a word has matched, so an unknown word leaves the stored mode as it
// was.
int selectMode(const std::wstring& mode) {
    TRACE_SCOPE(L"selectMode");
    if (!haveUserInput()) return kRunBadRepository;
    for (const ModeWord& w : kModeWords) {
        if (mode != w.word) continue;
        MIREL_LOG_TEXT(kDbgInfo, w.logLine);
        if (int rc = MirelDb->getUserInput().setInstallMode(w.mode)) {
            MIREL_LOG(kDbgError, L"setInstallMode() failed, %d", rc);
            return rc;
        }
        MIREL_LOG(kDbgInfo, L"Set install mode [%d] to Repository", w.mode);
        return 0;
    }
    MIREL_LOG(kDbgError, L"The selected install mode is invalid");
    return kRunBadInstallMode;
}

bool IsInstallModeValid(int mode) { return mode == 1 || mode == 5; }

int selectSolutions(const std::vector<std::wstring>& solutions) {
    TRACE_SCOPE(L"selectSolutions");
    if (!haveUserInput()) return kRunBadRepository;
    // Keys are collected first and selected in a second loop. With {VODServer, vodserver} the
    // first word may resolve, but the second has no match and the function returns before anything
    // is selected.
    std::vector<DbKey*> keys;
    keys.reserve(solutions.size());
    for (const std::wstring& word : solutions) {
        const Word* match = nullptr;
        for (const Word& w : kSolutionWords)
            if (word == w.word) match = &w;
        DbKey* key = match ? MirelDb->getSolution(match->id) : nullptr;
        if (!key) {
            MIREL_LOG(kDbgError, L"The selected solution '%s' is invalid", word);
            return kRunBadSolution;
        }
        keys.push_back(key);
    }
    for (DbKey* key : keys) {
        SolutionView solution = asSolution(key);
        // The all-or-nothing rule covers the lookups. An error from setSelected ends the loop
        // here, and solutions selected earlier in it stay selected.
        if (int rc = solution.setSelected(true)) {
            MIREL_LOG(kDbgError, L"addSolution failed for %s. hResult=%d", solution.getSolutionID(),
                      rc);
            return rc;
        }
        MIREL_LOG(kDbgInfo, L"Added solution [%s] to repository", solution.getSolutionID());
    }
    return 0;
}

int selectOption(const std::wstring& optionId, int select) {
    TRACE_SCOPE(L"selectOption");
    MIREL_LOG(kDbgInfo, L"selectOption: %s\n", optionId);
    if (!haveUserInput()) {
        MIREL_LOG(kDbgError, L"Failed to get userinput section from Repository.\n");
        return kRunBadRepository;
    }
    DbKey* key = findOption(optionId);
    if (!key) {
        MIREL_LOG(kDbgError, L"Failed to create solution option object from Repository.\n");
        return kRunBadRepository;
    }
    SolutionOptionView option = asSolutionOption(key);
    // Deselecting is handled before the availability check, so an option that has become
    // unavailable can still be switched off. An error there is returned as kRunBadRepository,
    // while an error on selecting is passed on unchanged.
    if (!select) {
        MIREL_LOG(kDbgInfo, L"De-Selecting the feature '%s'", optionId);
        if (int rc = option.setSelected(false)) {
            MIREL_LOG(kDbgError, L"Failed to de-select the feature. '%0x'", rc);
            return kRunBadRepository;
        }
        return 0;
    }
    if (!option.isAvailable()) {
        MIREL_LOG(kDbgError, L"feature is not available for selection, ec=%d.\n",
                  kRunFeatureUnavailable);
        return kRunFeatureUnavailable;
    }
    if (int rc = option.setSelected(true)) {
        MIREL_LOG(kDbgError, L"setSelected for feature option Failed, ec=%d.\n", rc);
        return rc;
    }
    return 0;
}

// Needs the option but not the UserInput section, unlike selectOption with 0.
int unselectOption(const std::wstring& optionId) {
    TRACE_SCOPE(L"unselectOption");
    DbKey* key = findOption(optionId);
    if (!key) {
        MIREL_LOG(kDbgError, L"Failed to create solution option object from Repository.\n");
        return kRunBadRepository;
    }
    asSolutionOption(key).setSelected(false);
    return 0;
}

int isFeatureAvailable(const std::wstring& optionId, int& available) {
    TRACE_SCOPE(L"isFeatureAvailable");
    // Set before the lookup, so a missing option reads as unavailable even if the caller ignores
    // the return code.
    available = 0;
    DbKey* key = findOption(optionId);
    if (!key) {
        MIREL_LOG(kDbgError, L"Failed to create %s option object from Repository.\n", optionId);
        return kRunBadRepository;
    }
    available = asSolutionOption(key).isAvailable() ? 1 : 0;
    return 0;
}

// The room is counted in characters, not in UTF-8 bytes. For "äb" the limit is 2 in a buffer of 3
// bytes: ä takes 2, and b would make it 3, so the loop stops. The last byte is not written and
// stays the terminating zero. The caller owns the buffer.
std::unique_ptr<char[]> CStringToCharBuffer(const std::wstring& text) {
    const std::size_t limit = text.size();
    auto buffer = std::make_unique<char[]>(limit + 1);  // zero-filled
    std::size_t used = 0;
    std::string bytes;
    for (wchar_t c : text) {
        bytes.clear();
        plat::appendUtf8(bytes, std::wstring_view(&c, 1));
        // Whole characters only: a text that needs more room is cut at a character boundary.
        if (used + bytes.size() > limit) break;
        std::memcpy(buffer.get() + used, bytes.data(), bytes.size());
        used += bytes.size();
    }
    return buffer;
}
