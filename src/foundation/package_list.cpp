/*
 * Turns a solution name, an operating system code and a processor code into relative package paths
 * by walking packages.xml down from solution to word size, then to the common, system and
 * processor sections. GetPkgs is the entry point: it runs collectPkgs, which appends section by
 * section through ReadFiles and may stop partway, and then cuts the list back on an error. The
 * file is loaded again on each call, so no parsed list is kept between calls.
 */
#include "foundation/package_list.h"

#include <memory>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/text.h"

namespace {

// A direct child by name (ignoring case). A solution name holding "\" names no path.
const DbKey* childNamed(const DbKey& parent, std::wstring_view name) {
    // With duplicate names the first child in file order wins.
    for (const DbKey* child : parent.children())
        if (plat::iequals(child->getName(), name)) return child;
    return nullptr;
}

// Null means a code outside 3 to 14, such as 2 or 15; collectPkgs uses it to tell an unsupported
// system from a section the list merely lacks.
const wchar_t* osSectionName(int osType) {
    if (osType >= 3 && osType <= 8) return L"w2k";
    if (osType >= 9 && osType <= 12) return L"W2K3";
    if (osType == 13) return L"Vista";
    if (osType == 14) return L"W2K8";
    return nullptr;
}

int collectPkgs(const std::wstring& solution, int osType, int processorArchitecture,
                std::vector<std::wstring>& files) {
    TRACE_SCOPE(L"GetPkgs");
    DbKeyPtr root(KeyConverter().loadDbKeyFromXMLFile(L"packages.xml", L""));
    if (!root) {
        MIREL_LOG(
            kDbgError,
            L"Could not fetch package information. please check package.xml file is present.");
        return kPkgIncorrectState;
    }
    // A name holding "\" names no section (an element read from text may carry one).
    const DbKey* solutionSection =
        solution.find(L'\\') == std::wstring::npos ? childNamed(*root, solution) : nullptr;
    if (!solutionSection) {
        MIREL_LOG(kDbgError, L"Could not read solution section for solution '%s'", solution);
        return kPkgIncorrectState;
    }
    // Any code other than 2 or 3 is taken as 32-bit, so an unknown 4 reads the "32" section
    // instead of failing.
    const bool is64 = processorArchitecture == 2 || processorArchitecture == 3;
    const std::wstring archName = is64 ? L"64" : L"32";
    const DbKey* archSection = childNamed(*solutionSection, archName);
    if (!archSection) {
        MIREL_LOG(kDbgError, L"Could not read architecture section for solution '%s'", solution);
        return kPkgArchNotSupported;
    }
    const std::wstring archFolder = L"pkgs\\" + archName;

    // Common is required even when it would hold nothing: without it the call fails, whereas a
    // missing system section does not.
    const DbKey* common = childNamed(*archSection, L"Common");
    if (!common) {
        MIREL_LOG(kDbgError, L"Could not read solution section for solution '%s'", solution);
        return kPkgIncorrectState;
    }
    if (int rc = ReadFiles(common, archFolder + L"\\Common", files)) {
        MIREL_LOG(kDbgError, L"Could not read files from common file section '%0x'", rc);
        return rc;
    }

    const wchar_t* osName = osSectionName(osType);
    const DbKey* osSection = osName ? childNamed(*archSection, osName) : nullptr;
    if (!osSection) {
        MIREL_LOG(kDbgError, L"Could not read os specific files from package.xml section ");
        // Type 13 without a Vista section succeeds with the common files alone; type 15 has no
        // section name and fails, and GetPkgs then drops the common files already appended.
        return osName ? 0 : kPkgOsNotSupported;
    }
    const std::wstring osFolder = archFolder + L"\\" + osName;
    if (int rc = ReadFiles(osSection, osFolder, files)) {
        MIREL_LOG(kDbgError, L"Could not read os specific files from package.xml section '%x'", rc);
        MIREL_LOG(kDbgError, L"Reason: '%s'",
                  FormatResourceMessage(static_cast<std::uint32_t>(rc)));
        return rc;
    }

    if (!is64) {
        MIREL_LOG(kDbgError, L"Always default to x86.");
        return 0;
    }
    const wchar_t* procName = processorArchitecture == 2 ? L"IA64" : L"x64";
    const DbKey* procSection = childNamed(*osSection, procName);
    if (!procSection) {
        MIREL_LOG(
            kDbgError,
            L"Could not read processor architecture specific files from package.xml section.");
        return 0;
    }
    if (int rc = ReadFiles(procSection, osFolder + L"\\" + procName, files)) {
        MIREL_LOG(
            kDbgError,
            L"Could not read processor architecture specific files from package.xml section '%x'",
            rc);
        MIREL_LOG(kDbgError, L"Reason: '%s'",
                  FormatResourceMessage(static_cast<std::uint32_t>(rc)));
        return rc;
    }
    return 0;
}

}  // namespace

int GetPkgs(const std::wstring& solution, int osType, int processorArchitecture,
            std::vector<std::wstring>& files) {
    // The length is enough to undo a failure because collectPkgs only appends: one entry plus two
    // common files makes 3, cut back to 1.
    const std::size_t before = files.size();
    const int rc = collectPkgs(solution, osType, processorArchitecture, files);
    // A failed call adds nothing; what the caller had in the list stays.
    if (rc != 0) files.resize(before);
    return rc;
}

int ReadFiles(const DbKey* section, const std::wstring& folder, std::vector<std::wstring>& files) {
    TRACE_SCOPE(L"ReadFiles");
    if (!section) return 87;
    int index = 0;
    for (const DbKey* child : section->children()) {
        std::wstring src;
        // A processor section such as x64 is also a child of the system section; having no src it
        // is skipped here, and collectPkgs reads it afterwards.
        if (child->getStringProperty(L"src", src) != 0 || src.empty()) {
            MIREL_LOG(kDbgError, L"Could not read package at location '%d'", index);
            MIREL_LOG(kDbgError, L"May be this is a directory.");
        } else {
            files.push_back(folder + L"\\" + src);
        }
        // Skipped children count too, so the logged number is the zero-based place in the section.
        ++index;
    }
    return 0;
}
