// Typed keys: keys of the repository tree that play one fixed role and carry the integer property
// KeyType naming that role. A typed class adds accessors and no data, so everything it holds
// survives the key-tree text form and the class can be given back from KeyType.
//
// Accessor pattern. The accessors of a role are written once, in a CRTP mixin over a DbKey&:
//
//   template <class D> class SolutionAccess : public KeyAccess<D> {
//   public:
//       int getInstallMode() const { return keyacc::readInt(this->key(), L"InstallMode", 0); }
//   };
//   class Solution : public TypedKey<Solution, kKeyTypeSolution>, public SolutionAccess<Solution> {
//   public:
//       using TypedKey::TypedKey;
//   };
//   using SolutionView = KeyView<SolutionAccess>;
//   inline SolutionView asSolution(DbKey* key) { return SolutionView(key); }
//
// The owning class and the view over any key (plain or typed) run the same accessor code, so a
// result never depends on the class a key was created with. Views hold a pointer and never cast a
// plain key to a typed class. When an accessor name collides with a DbKey member (Message's
// getName/setName read the Name property), the typed class adds a using-declaration for the
// accessor; the key's own name stays reachable as DbKey::getName.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dbkey.h"

// KeyType numbers of the whole system.
enum KeyTypeNumber : int {
    kKeyTypeComponent = 1,
    kKeyTypeSolution = 2,
    kKeyTypeSolutionOption = 3,
    kKeyTypeNode = 4,
    kKeyTypeUserInput = 5,
    kKeyTypeRepository = 6,
    kKeyTypeRepositoryInitParams = 7,
    kKeyTypeMessage = 9,
    kKeyTypeProduct = 12,
    kKeyTypePlatformRequirement = 13,
    kKeyTypeCheckOption = 15,
    kKeyTypeCheck = 16,
    kKeyTypeClusterDR = 17,
    kKeyTypeVolumeInfo = 18,
};

inline constexpr const wchar_t* kKeyTypeProperty = L"KeyType";

// Result codes the typed keys and the repository return.
inline constexpr int kErrBadParameter = static_cast<int>(0xC0060003u);
inline constexpr int kErrLogInit = static_cast<int>(0xC006000Au);
inline constexpr int kErrMissingRepositoryKey = static_cast<int>(0xC006000Bu);

// Accessor-kind helpers over any key. None of them fails: a missing property gives the default
// passed in, a missing sub-key null or an empty list. Writes return 0.
namespace keyacc {

// How a flag is tested after its integer read: =1 is true only for 1, ≠0 for every value but 0.
enum class FlagTest { EqualsOne, NonZero };

// Integer property; def when the property is missing.
int readInt(const DbKey& key, std::wstring_view name, int def);
// Flag property: the integer read with def as the default, then the test.
bool readFlag(const DbKey& key, std::wstring_view name, FlagTest test, int def = 0);
// Text property; empty when missing.
std::wstring readText(const DbKey& key, std::wstring_view name);
// Whether the property exists (name ignoring case).
bool hasProp(const DbKey& key, std::wstring_view name);

int writeInt(DbKey& key, std::wstring_view name, int value);
int writeFlag(DbKey& key, std::wstring_view name, bool value);
int writeText(DbKey& key, std::wstring_view name, std::wstring_view value);

// Child (or "\"-path) of the key; null when missing.
DbKey* subKey(const DbKey& key, std::wstring_view path);
// Children of the named child, in order; empty when it is missing.
std::vector<DbKey*> entryList(const DbKey& key, std::wstring_view listName);
// Only the children whose integer property filterName equals value; children without it are left
// out.
std::vector<DbKey*> entryList(const DbKey& key, std::wstring_view listName,
                              std::wstring_view filterName, int value);
// Property values of the named child in property-name order; empty when it is missing.
std::vector<std::wstring> nameList(const DbKey& key, std::wstring_view listName);

// A message id written as decimal text: leading white space and one sign accepted, digits up to
// the first non-digit, low 32 bits kept; 0 (no message) for a text without leading digits.
std::uint32_t parseMsgId(std::wstring_view text);
// The message id held by a property (normally MsgID); 0 when missing.
std::uint32_t readMsgId(const DbKey& key, std::wstring_view name = L"MsgID");
// The message-table text of the id held by the property, with the inserts given; empty for a
// missing property or id 0.
std::wstring messageText(const DbKey& key, std::wstring_view name = L"MsgID",
                         const std::vector<std::wstring>& inserts = {});
std::wstring messageTextOfId(std::uint32_t id, const std::vector<std::wstring>& inserts = {});

}  // namespace keyacc

// Copies src's name, properties and (each by its own clone, so they keep their classes) children
// into dst, then stores keyType as KeyType. The typed constructor from a key.
void copyTypedKey(DbKey& dst, const DbKey& src, int keyType);

// Base of the accessor mixins: D provides `DbKey& accessKey() const`.
template <class D>
class KeyAccess {
protected:
    DbKey& key() const { return static_cast<const D*>(this)->accessKey(); }
};

// A light view that applies the accessors of one role to any key. The key is not owned.
template <template <class> class Access>
class KeyView : public Access<KeyView<Access>> {
public:
    explicit KeyView(DbKey* key) : key_(key) {}
    DbKey& accessKey() const { return *key_; }
    DbKey* get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    DbKey* key_;
};

// Base of the typed classes: constructors from a name and from a key, and clone keeping the class.
template <class Self, int N>
class TypedKey : public DbKey {
public:
    static constexpr int kKeyType = N;

    explicit TypedKey(std::wstring_view name) : DbKey(name) {
        keyacc::writeInt(*this, kKeyTypeProperty, N);
    }
    // Name, properties and children (cloned as their own classes) of src; KeyType set to N.
    explicit TypedKey(const DbKey& src) : DbKey() { copyTypedKey(*this, src, N); }

    DbKey* clone() const override { return new Self(static_cast<const DbKey&>(*this)); }

    DbKey& accessKey() const { return const_cast<TypedKey&>(*this); }
};

// Rebuilding keys read from an install plan by their KeyType: 1, 2, 3, 5 and 7 get their classes
// back through the registered factory; any other value, or none, gives a plain key with the same
// name and properties. The factory gets a copy of the read key without its children. The factories
// of this library's own classes are built in (so a program that only loads plans still links
// them); registration is for classes of other libraries.
using TypedKeyFactory = DbKey* (*)(const DbKey& src);
void registerTypedKeyFactory(int keyType, TypedKeyFactory make);
// The factory registered for the number, or null.
TypedKeyFactory findTypedKeyFactory(int keyType);
// A new key (and subtree) rebuilt from src by the rule above; src is not changed.
DbKey* rebuildTypedKey(const DbKey& src);

// Registers a class from a static object in the class's .cpp:
//   static const TypedKeyRegistrar reg(kKeyTypeSolution, &makeTypedKey<Solution>);
template <class T>
DbKey* makeTypedKey(const DbKey& src) {
    return new T(src);
}
struct TypedKeyRegistrar {
    TypedKeyRegistrar(int keyType, TypedKeyFactory make) { registerTypedKeyFactory(keyType, make); }
};
