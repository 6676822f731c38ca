// The staged sample media: every package, every file beside one and every plug-in that the product
// description names is there, each package names the product code of a component that uses it,
// each component's ARPEntry is an uninstall entry a package makes, and each says whether it can be
// repaired in the form the node half reads.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/files.h"
#include "platform/installer.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace {

std::wstring staged(const std::wstring& relative) {
    return plat::fromUtf8(MIREL_TEST_MEDIA_DIR) + L"\\" + relative;
}

std::wstring text(const DbKey* key, const wchar_t* name) {
    std::wstring v;
    (void)key->getStringProperty(name, v);
    return v;
}

}  // namespace

TEST(SampleMedia, EveryFileTheProductDescriptionNamesIsStaged) {
    plat::SimDomainBuilder sim;  // the package reader answers as a node
    sim.node(L"MASTER").local();
    DbKeyPtr info(KeyConverter().loadDbKeyFromXMLFile(L"productInformation.xml",
                                                      plat::fromUtf8(MIREL_TEST_MEDIA_DIR)));
    ASSERT_TRUE(info);
    const DbKey* components = info->getKey(L"Components");
    ASSERT_TRUE(components);
    std::map<std::wstring, std::set<std::wstring>> codesOfPackage;  // the components' Guids
    std::set<std::wstring> entries;  // the uninstall entries the packages make: product codes
    std::map<std::wstring, std::wstring> arpEntries;  // component, ARPEntry
    int packages = 0;
    for (const DbKey* c : components->getChildren()) {
        const std::wstring folder = text(c, L"SourcePath"), file = text(c, L"PackageName");
        if (file.empty()) continue;
        SCOPED_TRACE(plat::toUtf8(c->getName()));
        const std::wstring path = staged(folder + L"\\" + file);
        std::uint32_t attrs = 0;
        EXPECT_EQ(plat::getAttributes(path, attrs), 0u) << plat::toUtf8(path);
        ++packages;
        // The plug-in it names is staged where the plug-in host looks for it.
        if (const std::wstring plugin = text(c, L"PlugInDllName"); !plugin.empty()) {
            EXPECT_EQ(plat::getAttributes(staged(plugin + L"\\" + plugin + L".so"), attrs), 0u)
                << plat::toUtf8(plugin);
        }
        if (const DbKey* deps = c->getKey(L"DependentFiles")) {
            for (const DbKey* d : deps->getChildren())
                EXPECT_EQ(plat::getAttributes(staged(folder + L"\\" + text(d, L"Name")), attrs), 0u)
                    << plat::toUtf8(text(d, L"Name"));
        }
        int type = 1;
        (void)c->getIntProperty(L"PackageType", type);
        if (type != 2) codesOfPackage[path].insert(text(c, L"Guid"));
        if (type == 2) entries.insert(text(c, L"Guid"));  // a program records its own code
        arpEntries[c->getName()] = text(c, L"ARPEntry");
        // The node half repairs only on "YES": any other spelling of "repairable" is skipped.
        const std::wstring repairable = text(c, L"Repairable");
        EXPECT_TRUE(repairable == L"YES" || repairable == L"No")
            << "Repairable=\"" << plat::toUtf8(repairable) << "\"";
        // A program package's command line names the program.
        if (type == 2) {
            EXPECT_NE(text(c, L"CommandLine").find(L"%MIRELCACHEDIR%\\" + file),
                      std::wstring::npos);
        }
    }
    EXPECT_GT(packages, 20);
    for (const auto& [path, codes] : codesOfPackage) {
        std::wstring code;
        EXPECT_EQ(plat::packageProductCode(path, code), 0u) << plat::toUtf8(path);
        EXPECT_TRUE(codes.count(code)) << plat::toUtf8(path) << " names " << plat::toUtf8(code);
        if (path.size() > 4 && path.substr(path.size() - 4) == L".msi") entries.insert(code);
    }
    // An earlier release's package that an install removes first is never installed from the
    // media, so it has no entry to hide.
    std::set<std::wstring> removedFirst;
    if (const DbKey* solutions = info->getKey(L"Solutions"))
        for (const DbKey* s : solutions->getChildren())
            if (const DbKey* list = s->getKey(L"UnInstallComponents"))
                for (const DbKey* e : list->getChildren())
                    if (text(e, L"Mode") == L"1") removedFirst.insert(e->getName());
    // Each component's ARPEntry is an uninstall entry one of the packages makes, so the node half
    // finds the entry it hides.
    for (const auto& [name, entry] : arpEntries) {
        if (entry.empty() && removedFirst.count(name)) continue;
        EXPECT_TRUE(entries.count(entry)) << plat::toUtf8(name) << ": " << plat::toUtf8(entry);
    }
}
