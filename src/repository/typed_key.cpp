/*
 * Reads and writes properties, lists and message IDs of DbKey trees, and turns a plain tree back
 * into typed classes. For the latter, rebuildTypedKey looks up each key's KeyType in one table of
 * factories shared by the whole program, and copyTypedKey stores that number when a typed key is
 * filled from another. A factory has to be registered before the keys that need it are rebuilt,
 * because a type without one becomes a plain DbKey.
 */
#include "repository/typed_key.h"

#include <array>
#include <cwctype>
#include <memory>

#include "foundation/messages.h"
#include "platform/text.h"
#include "repository/message_key.h"
#include "repository/user_input.h"

// The product-description classes live in this library too; naming them here keeps their
// factories linked into every program that rebuilds keys, whatever else it references.
#if __has_include("repository/component.h")
#include "repository/component.h"
// Without the header this stays undefined, the table slot is not filled, and such keys are rebuilt
// as plain DbKey unless a factory is registered.
#define MIREL_HAVE_COMPONENT 1
#endif
#if __has_include("repository/solution.h")
#include "repository/solution.h"
#define MIREL_HAVE_SOLUTION 1
#endif
#if __has_include("repository/solution_option.h")
#include "repository/solution_option.h"
#define MIREL_HAVE_SOLUTION_OPTION 1
#endif

namespace keyacc {

int readInt(const DbKey& key, std::wstring_view name, int def) {
    int value = def;
    key.getIntProperty(name, value);  // leaves value untouched when the property is missing
    return value;
}

bool readFlag(const DbKey& key, std::wstring_view name, FlagTest test, int def) {
    // Integer flags only: the texts "Yes"/"No" belong to their own accessors (Component), and a
    // word here reads as 0 like any other text without digits.
    int value = readInt(key, name, def);
    // The default passes through the same test as a stored value. A stored 3 is false under
    // EqualsOne and true otherwise.
    return test == FlagTest::EqualsOne ? value == 1 : value != 0;
}

// A missing property and an empty one both give empty text; hasProp tells them apart.
std::wstring readText(const DbKey& key, std::wstring_view name) {
    auto it = key.findProperty(name);
    return it == key.propertiesEnd() ? std::wstring() : it->second;
}

bool hasProp(const DbKey& key, std::wstring_view name) { return key.hasProperty(name); }

int writeInt(DbKey& key, std::wstring_view name, int value) {
    key.setIntProperty(name, value);
    return 0;
}

int writeFlag(DbKey& key, std::wstring_view name, bool value) {
    key.setIntProperty(name, value ? 1 : 0);
    return 0;
}

int writeText(DbKey& key, std::wstring_view name, std::wstring_view value) {
    key.setStringProperty(name, value);
    return 0;
}

DbKey* subKey(const DbKey& key, std::wstring_view path) { return key.getKey(path); }

// The pointers still belong to the tree, and a missing list gives an empty vector.
std::vector<DbKey*> entryList(const DbKey& key, std::wstring_view listName) {
    DbKey* list = key.getKey(listName);
    return list ? list->getChildren() : std::vector<DbKey*>();
}

std::vector<DbKey*> entryList(const DbKey& key, std::wstring_view listName,
                              std::wstring_view filterName, int value) {
    DbKey* list = key.getKey(listName);
    return list ? list->getKeysByIntProperty(filterName, DbKey::kEqual, value)
                : std::vector<DbKey*>();
}

// Returns the property values, not their names: 1="R" 2="Q" gives R and Q. Empty values are kept.
std::vector<std::wstring> nameList(const DbKey& key, std::wstring_view listName) {
    std::vector<std::wstring> items;
    if (DbKey* list = key.getKey(listName)) {
        const auto& props = list->properties();
        items.reserve(props.size());
        for (const auto& [name, value] : props) items.push_back(value);
    }
    return items;
}

// Takes IDs written signed or unsigned and stops at the first character that is no digit, so a
// text without leading digits gives 0.
std::uint32_t parseMsgId(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    std::uint32_t value = 0;  // unsigned arithmetic keeps the low 32 bits of any length
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - L'0');
    // Negating modulo 2^32 makes both spellings equal: -1073675946 gives 3221291350, which is
    // 0xC0010156.
    return negative ? 0u - value : value;
}

std::uint32_t readMsgId(const DbKey& key, std::wstring_view name) {
    auto it = key.findProperty(name);
    return it == key.propertiesEnd() ? 0u : parseMsgId(it->second.str());
}

std::wstring messageTextOfId(std::uint32_t id, const std::vector<std::wstring>& inserts) {
    std::wstring out;
    // Zero means no message, so the table is not asked.
    if (id == 0) return out;
    plat::MessageArgs args;
    args.reserve(inserts.size());
    for (const auto& s : inserts) args.emplace_back(s);
    getMessageTextV(out, id, args);
    return out;
}

std::wstring messageText(const DbKey& key, std::wstring_view name,
                         const std::vector<std::wstring>& inserts) {
    return messageTextOfId(readMsgId(key, name), inserts);
}

}  // namespace keyacc

void copyTypedKey(DbKey& dst, const DbKey& src, int keyType) {
    dst.assignName(src.getName());
    dst.setProperties(src.properties());
    // The children stay with src, so dst gets clones. Children that dst already has are not
    // removed.
    for (DbKey* child : src.children()) (void)dst.addChild(child->clone());
    // Stored under exactly that name: a copied "keytype" would otherwise keep its spelling.
    while (dst.removeProperty(kKeyTypeProperty) == DbKey::kOk) {
    }
    // The number of the class being filled replaces the one copied from src.
    dst.setIntProperty(kKeyTypeProperty, keyType);
}

namespace {

// Usable types run from 1 to 63; both table functions turn away the rest.
constexpr int kMaxKeyType = 64;

struct FactoryTable {
    std::array<TypedKeyFactory, kMaxKeyType> make{};
    FactoryTable() {
        make[kKeyTypeUserInput] = &makeTypedKey<UserInput>;
        make[kKeyTypeRepositoryInitParams] = &makeTypedKey<RepositoryInitParams>;
#ifdef MIREL_HAVE_COMPONENT
        make[kKeyTypeComponent] = &makeTypedKey<Component>;
#endif
#ifdef MIREL_HAVE_SOLUTION
        make[kKeyTypeSolution] = &makeTypedKey<Solution>;
#endif
#ifdef MIREL_HAVE_SOLUTION_OPTION
        make[kKeyTypeSolutionOption] = &makeTypedKey<SolutionOption>;
#endif
    }
};

// The table is built on the first call, so registering from another file's static initialiser
// works in any order.
FactoryTable& factories() {
    static FactoryTable table;
    return table;
}

}  // namespace

// A second registration replaces the first, and a type out of range is ignored without notice.
void registerTypedKeyFactory(int keyType, TypedKeyFactory make) {
    if (keyType > 0 && keyType < kMaxKeyType) factories().make[keyType] = make;
}

TypedKeyFactory findTypedKeyFactory(int keyType) {
    return keyType > 0 && keyType < kMaxKeyType ? factories().make[keyType] : nullptr;
}

// The caller owns the returned tree; src is left as it was.
DbKey* rebuildTypedKey(const DbKey& src) {
    DbKey* out = nullptr;
    int keyType = 0;
    TypedKeyFactory make = nullptr;
    if (src.getIntProperty(kKeyTypeProperty, keyType) == 0) make = findTypedKeyFactory(keyType);
    if (make) {
        // The factory is given name and properties only. The children are added once, by the loop
        // below, each rebuilt by its own KeyType.
        DbKey bare(src.getName());
        bare.setProperties(src.properties());
        out = make(bare);
    } else {
        out = new DbKey(src.getName());
        out->setProperties(src.properties());
    }
    for (DbKey* child : src.children()) (void)out->addChild(rebuildTypedKey(*child));
    return out;
}
