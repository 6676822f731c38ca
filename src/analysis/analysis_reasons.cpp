// Reason texts: the blocks of text that explain a rejection or a warning.
#include <algorithm>
#include <cstdint>

#include "analysis/analysis.h"
#include "foundation/dbkey.h"
#include "foundation/messages.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/typed_key.h"

namespace {

// Builds the multi-line texts that explain a verdict: message lines, looked up by id through text,
// are joined with line breaks, TABs and the caller's values and returned as one string. No
// function here writes to a member or to the repository. The OS texts share osBody, whose platform
// list comes either from a key or from a solution id looked up in MirelDb; the uninstall,
// previous-version and newer-version texts share itemBlock. The closing line breaks differ from
// text to text, so code that joins two of them has to look at how the first one ends.
constexpr const wchar_t* kNl = L"\r\n";
constexpr const wchar_t* kTab = L"\t";

enum : std::uint32_t {
    kMsgDriverSigningError = 0x40090002,
    kMsgDriverSigningText = 0x40090003,
    kMsgOsError = 0x40090004,
    kMsgOsInstalled = 0x40090005,
    kMsgOsRequired = 0x40090006,
    kMsgOsNotSupported = 0x40090007,
    kMsgDiskAvailable = 0x40090009,
    kMsgDiskRequired = 0x4009000A,
    kMsgDiskDestination = 0x4009000B,
    kMsgDiskSystem = 0x4009000C,
    kMsgNotEnoughNics = 0x4009000E,
    kMsgNicsRequired = 0x4009000F,
    kMsgNicsAvailable = 0x40090010,
    kMsgMb = 0x40090023,
    kMsgUninstallMissing = 0x40090024,
    kMsgPreviousVersion = 0x40090027,
    kMsgInvalidPath = 0x4009002B,
    kMsgNoSuchDrive = 0x4009002D,
    kMsgClusterExists = 0x4009002F,
    kMsgClusterExistsText = 0x40090030,
    kMsgClusterMissing = 0x40090032,
    kMsgClusterMissingText = 0x40090033,
    kMsgNewerVersion = 0x40090034,
    kMsgMsiServiceError = 0x40090036,
    kMsgMsiServiceText = 0x40090037,
    kMsgNodeServiceError = 0x40090038,
    kMsgNodeServiceText = 0x40090039,
    kMsgOptionError = 0x4009003E,
    kMsgOptionText = 0x4009003F,
    kMsgWarning = 0x40090040,
    kMsgConsoleWarning = 0x40090043,
    kMsgUpgradeFrom = 0x4009004B,
    kMsgOr = 0x4009004C,
    kMsgClusterUpgradeTogether = 0x40090055,
    kMsgRunOnceError = 0x4009005D,
    kMsgRunOncePrograms = 0x4009005E,
    kMsgRunOnceProgram = 0x4009005F,
    kMsgNrpConfiguration = 0x40090065,
    kMsgArchitectureError = 0x40090078,
    kMsgArchitectureText = 0x40090079,
    kMsgArchitectureComputer = 0x4009007A,
    kMsgArchitectureProducts = 0x4009007B,
    kMsgBits32 = 0x4009007C,
    kMsgBits64 = 0x4009007D,
    kMsgServiceUnread = 0x400900A0,
};

// The two run-once programs of the suite, named whatever program the caller gives.
constexpr const wchar_t* kRunOnceFirst = L"DARiderAr1";
constexpr const wchar_t* kRunOnceSecond = L"Mirel";

// Passes the inserts on in the order given, so they must follow the order the message expects. The
// result is a std::wstring, which is what lets the plain pointers kNl and kTab be added to it with
// +.
template <typename... Inserts>
std::wstring text(std::uint32_t id, const Inserts&... inserts) {
    return FormatMessageLine(id, inserts...);
}

// A heading, NL, then TAB item NL for each item that is not empty.
std::wstring itemBlock(std::uint32_t heading, const std::vector<std::wstring>& items) {
    std::wstring out = text(heading) + kNl;
    // Skipping empty items avoids lines that hold only a TAB. If no item is left, the heading line
    // stands alone; order and duplicates are kept.
    for (const auto& item : items)
        if (!item.empty()) out += kTab + item + kNl;
    return out;
}

// The platform list and the rest of an OS reason, after the option's title when there is one.
std::wstring osBody(const std::wstring& platforms, int osLevel, int servicePack, int serverCore) {
    // The heading comes first without indentation, because FormatOSMessageForKey may put an
    // option's title, a line break and a TAB right before it. With an empty platform list the
    // "required" line is followed by an empty line, and the installed system is still named.
    std::wstring out = text(kMsgOsError);
    out += kNl;
    out += kTab + text(kMsgOsNotSupported) + kNl + kNl;
    out += kTab + text(kMsgOsRequired) + kNl;
    out += platforms + kNl;
    out += kTab + text(kMsgOsInstalled) + kNl;
    out += kTab +
           CAnalysis::FormatCheckMessage(CAnalysis::GetCheckMessageIndex(osLevel), servicePack,
                                         serverCore) +
           kNl + kNl;
    return out;
}

// Gives each entry a leading TAB only; the line break after the list as a whole is added by
// osBody.
std::wstring platformList(const std::vector<DbKey*>& entries) {
    std::wstring out;
    for (DbKey* p : entries) {
        auto entry = asPlatformRequirement(p);
        out += kTab + CAnalysis::FormatCheckMessage(entry.getOSLevel(), entry.getServicePack(),
                                                    entry.getServerCore());
    }
    return out;
}

// Gives null when there is no repository, so callers test the result before they wrap it with
// asSolution.
DbKey* solutionOf(const std::wstring& solutionId) {
    return MirelDb ? MirelDb->getSolution(solutionId) : nullptr;
}

}  // namespace

// The two sizes come in different units: availableBytes is in bytes and is converted here, while
// requiredMb is printed as it is. A flag of 1 picks the destination-drive heading, any other value
// the system-drive one.
std::wstring CAnalysis::FormatDiskSpaceMessage(int flag, std::uint64_t availableBytes,
                                               std::int64_t requiredMb, std::wstring drive) {
    std::wstring out = flag == 1 ? text(kMsgDiskDestination, drive) : text(kMsgDiskSystem, drive);
    out += kNl;
    out += kNl;
    out += kTab + text(kMsgDiskRequired) + std::to_wstring(requiredMb) + text(kMsgMb) + kNl;
    // The integer division drops the fraction: 5767168 bytes are 5.5 times 0x100000 and show as 5
    // MB.
    out += kTab + text(kMsgDiskAvailable) + std::to_wstring(availableBytes / 0x100000) + L" MB";
    out += kNl;
    out += kNl;
    return out;
}

std::wstring CAnalysis::FormatPathMessage(std::wstring path) {
    return text(kMsgInvalidPath, path) + kNl + kNl;
}

// The drive is not an insert of the message; it gets an indented line of its own below it.
std::wstring CAnalysis::FormatDriveMessage(std::wstring drive) {
    return text(kMsgNoSuchDrive) + kNl + kTab + drive + kNl;
}

std::wstring CAnalysis::FormatOptionMessage(std::vector<std::wstring> optionTitles,
                                            const DiscoveryInfo*) {
    std::wstring out = text(kMsgOptionError) + kNl + kNl + text(kMsgOptionText) + kNl + kNl;
    // Without a title that is not empty, the two message lines still come out with nothing listed
    // below them.
    for (const auto& title : optionTitles)
        if (!title.empty()) out += kTab + title + kNl;
    return out;
}

std::wstring CAnalysis::FormatMSIServiceMessage() {
    return text(kMsgMsiServiceError) + kNl + kTab + text(kMsgMsiServiceText) + kNl;
}

std::wstring CAnalysis::FormatServiceUnreadMessage(std::wstring service) {
    return text(kMsgServiceUnread, service) + kNl;
}

std::wstring CAnalysis::FormatNodeServiceMessage() {
    return text(kMsgNodeServiceError) + kNl + kTab + text(kMsgNodeServiceText) + kNl;
}

std::wstring CAnalysis::FormatProductList(std::vector<std::wstring> products) {
    // An item is listed where it occurs last: keep those that do not occur again further on.
    std::wstring out = std::wstring(kNl) + kTab;
    // For A, B, A the first A is dropped because it occurs again, leaving B, A. For the last item
    // the search range is empty, so that item is always listed. The parentheses around kTab + *it
    // are needed: kNl + kTab alone would add two pointers and not compile.
    for (auto it = products.begin(); it != products.end(); ++it)
        if (std::find(it + 1, products.end(), *it) == products.end()) out += kNl + (kTab + *it);
    out += kNl;
    return out;
}

std::wstring CAnalysis::FormatDriverSigningMessage() {
    return text(kMsgDriverSigningError) + kNl + kTab + text(kMsgDriverSigningText) + kNl + kNl;
}

// One flag sets both lines, so they always name opposite widths: nonzero gives a 32-bit computer
// with 64-bit products, zero a 64-bit computer with 32-bit products.
std::wstring CAnalysis::FormatArchitectureMessage(int flag) {
    std::wstring out = text(kMsgArchitectureError) + kNl + kNl + kTab + text(kMsgArchitectureText);
    out += kNl;
    out += kNl;
    out += kTab + text(kMsgArchitectureComputer) + text(flag ? kMsgBits32 : kMsgBits64) + kNl;
    out += kTab + text(kMsgArchitectureProducts) + text(flag ? kMsgBits64 : kMsgBits32) + kNl;
    return out;
}

std::wstring CAnalysis::FormatRunOnceMessage(int count, std::wstring program) {
    // No line break first: the reason's first line is what a verdict shows, and it was empty.
    std::wstring out = text(kMsgRunOnceError) + kNl + kNl + kTab;
    // Any count below 2, zero included, names the caller's program. From 2 on the program argument
    // is ignored and the two fixed names are the inserts.
    out += count < 2 ? text(kMsgRunOnceProgram, program)
                     : text(kMsgRunOncePrograms, std::wstring(kRunOnceFirst),
                            std::wstring(kRunOnceSecond));
    return out;
}

// A null key still gives a full reason, only with an empty platform list. The key's own
// SupportedPlatforms entries are listed, with no lookup by solution id.
std::wstring CAnalysis::FormatOSMessageForKey(const DbKey* key, int osLevel, int servicePack,
                                              int serverCore) {
    if (!key) return osBody({}, osLevel, servicePack, serverCore);
    std::wstring out;
    // Only a solution option is named in the text: its title makes the first line, and the TAB
    // after it indents the heading that osBody begins with.
    if (keyacc::readInt(*key, kKeyTypeProperty, kKeyTypeSolution) == kKeyTypeSolutionOption)
        out = solution_option::getDisplayTitle(*key) + kNl + kTab;
    return out + osBody(FormatPlatformListForKey(key), osLevel, servicePack, serverCore);
}

// An id that finds no solution leaves the platform list empty; the headings and the installed
// system are still written.
std::wstring CAnalysis::FormatOSMessage(std::wstring solutionId, int osLevel, int servicePack,
                                        int serverCore) {
    return osBody(FormatPlatformList(solutionId), osLevel, servicePack, serverCore);
}

std::wstring CAnalysis::FormatPlatformListForKey(const DbKey* key) {
    return key ? platformList(keyacc::entryList(*key, L"SupportedPlatforms")) : std::wstring();
}

// Same list as FormatPlatformListForKey, but starting from an id, so it needs MirelDb to be set to
// find any platform.
std::wstring CAnalysis::FormatPlatformList(std::wstring solutionId) {
    DbKey* solution = solutionOf(solutionId);
    return solution ? platformList(asSolution(solution).getSupportedPlatforms()) : std::wstring();
}

// The required number is the fixed text 2 and not a parameter, so a change of the rule in the
// check that calls this has to be made here too.
std::wstring CAnalysis::FormatNICMessage(int available) {
    std::wstring out = text(kMsgNotEnoughNics) + kNl;
    out += kTab + text(kMsgNicsRequired) + L"2" + kNl;
    out += kTab + text(kMsgNicsAvailable) + std::to_wstring(available) + kNl + kNl;
    return out;
}

std::wstring CAnalysis::FormatClusterExistsMessage() {
    return text(kMsgClusterExists) + kNl + kTab + text(kMsgClusterExistsText) + kNl;
}

std::wstring CAnalysis::FormatClusterMissingMessage() {
    return text(kMsgClusterMissing) + kNl + kTab + text(kMsgClusterMissingText) + kNl;
}

std::wstring CAnalysis::FormatConsoleWarningMessage() {
    return text(kMsgConsoleWarning) + kNl + kTab + text(kMsgConsoleWarning) + kNl;
}

// Kind 1 gives the upgrade-together text, kind 2 the NRP text and kind 3 both, in that order. Any
// other kind leaves only the warning heading and an indented empty line.
std::wstring CAnalysis::FormatClusterWarningMessage(int kind) {
    std::wstring out = text(kMsgWarning) + kNl + kNl + kTab;
    if (kind == 1 || kind == 3) out += text(kMsgClusterUpgradeTogether);
    // Separates the two texts of kind 3 by an empty line and indents the second like the first.
    if (kind == 3) out += std::wstring(kNl) + kNl + kTab;
    if (kind == 2 || kind == 3) out += text(kMsgNrpConfiguration);
    return out + kNl;
}

std::wstring CAnalysis::FormatUninstallMissingMessage(std::vector<std::wstring> items) {
    return itemBlock(kMsgUninstallMissing, items);
}

std::wstring CAnalysis::FormatPreviousVersionMessage(std::vector<std::wstring> items) {
    return itemBlock(kMsgPreviousVersion, items);
}

std::wstring CAnalysis::FormatNewerVersionMessage(std::vector<std::wstring> items) {
    return itemBlock(kMsgNewerVersion, items);
}

// Lists the items found, then the "upgrade from" heading, then the solution's products as
// alternatives. When the solution is not found the text ends after the heading.
std::wstring CAnalysis::FormatUpgradeFromMessage(std::wstring solutionId,
                                                 std::vector<std::wstring> items) {
    std::wstring out = kNl;
    for (const auto& item : items) out += kNl + (kTab + item);
    out += std::wstring(kNl) + kNl + kTab + text(kMsgUpgradeFrom) + kNl;
    DbKey* solution = solutionOf(solutionId);
    bool first = true;
    // The conditional yields a vector of its own, which the loop keeps alive until it ends; an
    // unknown solution gives an empty one and no pass.
    for (DbKey* p : solution ? asSolution(solution).getProducts(2, 10) : std::vector<DbKey*>{}) {
        // The separator goes before every product but the first, so two products read P1, or, P2,
        // with no "or" left hanging at the end.
        if (!first) out += std::wstring(kNl) + kNl + kTab + text(kMsgOr) + kNl;
        first = false;
        out += kNl + (kTab + asProduct(p).getDisplayTitle());
    }
    return out + kNl;
}

// The line break comes before the text and none follows, so calls can be chained to add line after
// line.
std::wstring CAnalysis::FormatTextLine(std::wstring line) { return kNl + (kTab + line); }

// Unlike itemBlock this keeps empty items, each as a line with only a TAB. An empty list still
// gives two line breaks with a TAB between them.
std::wstring CAnalysis::FormatTextList(std::vector<std::wstring> items) {
    std::wstring out = std::wstring(kNl) + kTab;
    for (const auto& item : items) out += kNl + (kTab + item);
    return out + kNl;
}
