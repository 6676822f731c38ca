/*
 * Builds the key either fresh with its KeyType stored, or through copyTypedKey.
 */
#include "repository/message_key.h"

RepositoryInitParams::RepositoryInitParams() : DbKey(L"RepositoryInitParams") {
    setIntProperty(kKeyTypeProperty, kKeyType);
}

RepositoryInitParams::RepositoryInitParams(const DbKey& src) : DbKey() {
    copyTypedKey(*this, src, kKeyType);
}
