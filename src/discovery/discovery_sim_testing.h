// Setting up a simulated node that discovery can read end to end, and the task list discovery.xml
// in a program folder: shared by the discovery tests and the discovery benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace discovery_sim {

// A task list that looks for one component, App, under SOFTWARE\Vendor\App.
inline constexpr const wchar_t* kOneComponentTaskList =
    L"<_T_><_Components_><_App_ _ID_=\"zelt.comp.app\" _DiscoverRegKey_=\"SOFTWARE\\Vendor\\App\" "
    L"_DisplayVersionProp_=\"Version\" _InstallLocationProp_=\"Dir\" _ProductCodeProp_=\"Code\" "
    L"_DisplayName_=\"App\"></_App_></_Components_></_T_>";

// Writes key-tree text as discovery.xml into a program folder, as the media stages it
// (UTF-16LE): 0, or 87 for text that is no key tree, or the save's error.
inline std::uint32_t writeTaskList(const std::filesystem::path& programDir,
                                   std::wstring_view text) {
    std::unique_ptr<DbKey> tree(KeyConverter().convertXMLToDbKey(text));
    if (!tree) return 87;
    return KeyConverter().saveDbKeyToXMLFile(tree.get(), L"discovery.xml",
                                             plat::fromUtf8(programDir.string()));
}

// Gives a node the registry values every discovery reads (folders, language, driver signing,
// product name) and a C: drive.
inline plat::NodeBuilder& makeDiscoverable(plat::NodeBuilder& n) {
    const std::wstring cv = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    n.regString(cv, L"ProgramFilesDir", L"C:\\Program Files")
        .regString(cv, L"CommonFilesDir", L"C:\\Program Files\\Common Files")
        .regString(cv + L"\\Explorer\\Shell Folders", L"Common AppData", L"C:\\ProgramData")
        .regDword(L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy", 1)
        .regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName",
                   L"Windows Server 2003")
        .regString(L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot",
                   L"C:\\WINDOWS")
        .regString(L"HKCU\\Control Panel\\International", L"sLanguage", L"ENU")
        .regString(L"HKCU\\Control Panel\\International", L"Locale", L"00000409")
        .drive(L'C', 40_GB, 10_GB);
    return n;
}

}  // namespace discovery_sim
