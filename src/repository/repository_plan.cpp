// Install plans read back into the repository, and the repository dump.
#include <memory>

#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/system.h"
#include "repository/repository.h"

int MirelRepository::initFromInstallXML(const wchar_t* fileName, const wchar_t* folder) {
    TRACE_SCOPE(L"MirelRepository::initFromInstallXML");
    const std::wstring file =
        fileName && *fileName ? std::wstring(fileName) : std::wstring(L"install.xml");
    const std::wstring dir = folder && *folder ? std::wstring(folder) : getModuleFolder();
    MIREL_LOG(kDbgError, L"Reading file %s from directory %s.", file, dir);

    DbKeyPtr plan(KeyConverter().loadDbKeyFromXMLFile(file, dir));
    if (!plan) {
        MIREL_LOG(kDbgError, L"Could not read the install plan %s\\%s.", dir, file);
        return 9;
    }
    _setMirelVersion(nullptr);

    // The plan's root is merged as the key tree's copy would merge it, but each top-level key is
    // rebuilt straight into the repository rather than rebuilt and then cloned once more.
    setName(plan->getName());
    setProperties(plan->properties());
    for (const DbKey* child : plan->children()) (void)addChild(rebuildTypedKey(*child));
    return 0;
}

DbKey* MirelRepository::_initFromInstallXML(const DbKey* key) const {
    return key ? rebuildTypedKey(*key) : nullptr;
}

int MirelRepository::dumpRepository() const {
    TRACE_SCOPE(L"MirelRepository::dumpRepository");
    KeyConverter converter;
    converter.setMaskPasswords(true);
    if (converter.saveDbKeyToXMLFile(this, L"repositoryDump.xml", L"") != 0)
        MIREL_LOG(kDbgError, L"Could not write repositoryDump.xml in the program's folder.");
    return 0;
}
