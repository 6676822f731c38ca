// Install plans read back into the repository, and the repository dump.
#include <memory>

#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/system.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/system.h"
#include "repository/repository.h"

int MirelRepository::initFromInstallXML(const wchar_t* fileName, const wchar_t* folder) {
    TRACE_SCOPE(L"MirelRepository::initFromInstallXML");
    const std::wstring file =
        fileName && *fileName ? std::wstring(fileName) : std::wstring(L"install.xml");
    const std::wstring dir = folder && *folder ? std::wstring(folder) : getModuleFolder();
    MIREL_LOG(kDbgError, L"Reading file %s from directory %s.", file, dir);

    bool whole = false;
    DbKeyPtr plan(KeyConverter().loadDbKeyFromXMLFile(file, dir, &whole));
    if (!plan) {
        MIREL_LOG(kDbgError, L"Could not read the install plan %s\\%s.", dir, file);
        return 9;
    }
    // A plan cut short still reads as far as it goes; run, it would do part of the work and
    // leave out the rest without a word.
    if (!whole) {
        MIREL_LOG(kDbgError, L"The install plan %s\\%s ends before its root is closed: it is cut.",
                  dir, file);
        return kPlanCut;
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

int MirelRepository::dumpRepository(std::uint32_t* error, std::wstring* path) const {
    TRACE_SCOPE(L"MirelRepository::dumpRepository");
    KeyConverter converter;
    converter.setMaskPasswords(true);
    const std::wstring folder = getModuleFolder();
    const std::wstring file = folderFilePath(folder, L"repositoryDump.xml");
    // Written whole beside it first, so a disk that fills never leaves a cut or empty dump in
    // place; runs at once from one folder each write a file of their own.
    const std::uint32_t rc = plat::writeFileReplacing(file, converter.convertDbKeyToUtf16le(this));
    if (rc != 0) MIREL_LOG(kDbgError, L"Could not write %s: error %d.", file, int(rc));
    if (error) *error = rc;
    if (path) *path = file;
    return 0;
}
