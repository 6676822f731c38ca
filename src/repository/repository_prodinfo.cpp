// Loading the product description of the media into the repository.
#include <memory>

#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "repository/component.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

// Passed to MIREL_LOG_IN by the messages of the loader below.
constexpr const wchar_t* kLoader = L"_initFromProdInfoXML";

// Makes each child of source a T and attaches it under the root's list key (created on first
// use); a namesake that differs only in case merges into the first.
template <class T>
void attachTyped(DbKey& root, const wchar_t* listName, const DbKey& source) {
    // The source keys are only read; what gets attached is a new T built from each of them.
    for (const DbKey* child : source.children()) {
        auto typed = std::make_unique<T>(*child);
        // Ownership passes to the tree only when addKeyAt accepts the key. After a merge into a
        // namesake the copy still belongs to the unique_ptr and is deleted at the end of the pass.
        if (root.addKeyAt(listName, typed.get())) typed.release();
    }
}

}  // namespace

// The 64BitOS property and the UserInput key are set before the file is read, so they exist even
// when loading fails. The version step and the log dump also run after a failure, and the loader's
// status is returned unchanged.
int MirelRepository::initFromProdInfoXML(const wchar_t* fileName, const wchar_t* folder,
                                         const wchar_t* versionModule) {
    TRACE_SCOPE(L"MirelRepository::initFromProdInfoXML");
    setIntProperty(L"64BitOS", isWow64() ? 1 : 0);
    (void)addChild(new UserInput(L"UserInput"));

    int status = _initFromProdInfoXML(fileName, folder);
    _setMirelVersion(versionModule);

    MIREL_LOG(kDbgInfo, L"XML Formatted repository key after init = %s\n",
              KeyConverter().convertDbKeyToXML(this));
    return status;
}

// Takes the sections over one by one and stops at the first that is missing, keeping what was
// attached before. The status is 9 when the file gives no tree, and kErrMissingRepositoryKey when
// a section is absent.
int MirelRepository::_initFromProdInfoXML(const wchar_t* fileName, const wchar_t* folder) {
    std::wstring file = fileName && *fileName ? fileName : L"productInformation.xml";
    std::wstring dir = folder && *folder ? folder : L"";  // empty: the program's folder

    // The parsed tree dies with this function, so each section must be copied or cloned into the
    // repository, never attached directly.
    std::unique_ptr<DbKey> tree(KeyConverter().loadDbKeyFromXMLFile(file, dir));
    if (!tree) {
        MIREL_LOG_IN(kLoader, kDbgInfo, L"Could not read %s from folder '%s'", file, dir);
        return 9;
    }

    DbKey* mirel = tree->getKey(L"Mirel");
    if (!mirel) {
        MIREL_LOG_IN(kLoader, kDbgInfo, L"Could not find mirelkey in prodinfoxml");
        return kErrMissingRepositoryKey;
    }
    MIREL_LOG_IN(kLoader, kDbgInfo, L"Added mirelkey merge to global repository");
    // Merges into the repository itself: the root takes the name and properties of the Mirel key,
    // while the UserInput key added earlier stays.
    copyFrom(*mirel);

    DbKey* components = tree->getKey(L"Components");
    if (!components) {
        MIREL_LOG_IN(kLoader, kDbgInfo, L"Could not find components key in prodinfoxml");
        return kErrMissingRepositoryKey;
    }
    attachTyped<Component>(*this, L"Components", *components);

    DbKey* solutions = tree->getKey(L"Solutions");
    if (!solutions) {
        MIREL_LOG_IN(kLoader, kDbgInfo, L"Could not find solutionsKey key in prodinfoxml");
        return kErrMissingRepositoryKey;
    }
    attachTyped<Solution>(*this, L"Solutions", *solutions);

    DbKey* sequence = tree->getKey(L"InstallSequence");
    if (!sequence) {
        MIREL_LOG_IN(kLoader, kDbgInfo, L"Could not find instSeqKey key in prodinfoxml");
        return kErrMissingRepositoryKey;
    }
    (void)addChild(sequence->clone());

    DbKey* platforms = tree->getKey(L"Platforms");
    if (!platforms) {
        MIREL_LOG_IN(kLoader, kDbgInfo, L"Could not find platformDepKey key in prodinfoxml");
        return kErrMissingRepositoryKey;
    }
    (void)addChild(platforms->clone());
    return 0;
}
