// The key tree: a named key with text properties, an ordered list of owned child keys, a parent
// link, a list of linked (not owned) keys and listener keys per event number.
//
// Names of children, properties and linked keys are looked up ignoring ASCII case. Properties
// iterate in code-unit order of their names (case-sensitive), and a key never holds two property
// names that differ only in case: every write replaces such a namesake and keeps its stored name.
// Integers are stored as decimal text. Attaching a child whose name a sibling already has merges it
// into that sibling, so callers must use the key addChild returns.
//
// A key owns its children: destroy() (or deleting a key derived from DbKey that lives as an
// ordinary object) frees the whole subtree below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/key_properties.h"

class DbKey;
using DbKeyVector = std::vector<DbKey*>;

class DbKey {
public:
    // Iterates (name, value) pairs of PropertyText in name order.
    using PropertyMap = KeyProperties;

    // Result codes of the key tree.
    enum : std::uint32_t {
        kOk = 0,
        kNotInList = 9,
        kNoSuchProperty = 10,
        kNameTaken = 11,
        kUnknownError = 0xC0060001,
        kBadParameter = 0xC0060003,
    };
    // Operators of the property queries.
    enum : int {
        kEqual = 0,
        kNotEqual = 1,
        kGreater = 2,
        kGreaterEqual = 3,
        kLess = 4,
        kLessEqual = 5
    };

    explicit DbKey(std::wstring_view name = {});
    // Empty key, then copyFrom(other): the copy has no parent, links or listeners.
    DbKey(const DbKey& other);
    DbKey& operator=(const DbKey&) = delete;
    // Frees the children; detaches from a parent and a link owner that still hold this key.
    virtual ~DbKey();

    // Detaches from the parent and the link owner, then frees this key and everything below it.
    // When a detach fails (the lists disagree), nothing is freed.
    void destroy();

    // Deep copy (typed keys return their own class).
    virtual DbKey* clone() const;
    // Name and properties only.
    virtual DbKey* cloneWithoutChildren() const;
    // source's cloneWithoutChildren, then a clone of each child of this key.
    DbKey* cloneSubtree(const DbKey* source) const;
    // Sets other's name (result ignored) and properties, then attaches a clone of each of its
    // children (same-named ones merge). Existing properties and children stay. Returns 0.
    int copyFrom(const DbKey& other);

    // Name and place.
    const std::wstring& getName() const { return name_; }
    // 11 when the parent already finds a key by the new name (this one included), else 0.
    std::uint32_t setName(std::wstring_view name);
    void assignName(std::wstring_view name);
    std::wstring getPath() const;
    DbKey* getParent() const { return parent_; }
    // Detaches from the current parent (its error is returned) and sets the parent field; the new
    // parent's child list is not touched. Null: 0xC0060003.
    std::uint32_t setParent(DbKey* parent);
    bool hasSameName(const DbKey* other) const;

    // Children.
    // Appends key, or merges it into a child of the same name (the merged key is freed and the
    // namesake returned). Null for null.
    [[nodiscard]] DbKey* addChild(DbKey* key);
    // addChild of each in order; 0xC0060001 at the first null element (earlier ones stay added).
    std::uint32_t addChildren(const DbKeyVector& keys);
    // Creates every missing key along a "\"-separated path and returns the last; null for an empty
    // path or an empty part that finds no child (keys created before stay).
    DbKey* addKey(std::wstring_view path);
    // addKey(path), then addChild(key) on it; null (key not added) when the path yields nothing.
    [[nodiscard]] DbKey* addKeyAt(std::wstring_view path, DbKey* key);
    // addKey(path), then addChildren(keys) on it. Returns 0.
    std::uint32_t addKeysAt(std::wstring_view path, const DbKeyVector& keys);
    // Removes the first occurrence and clears its parent field (the key is not freed).
    // 0, 9 when not a child, 0xC0060003 for null.
    std::uint32_t removeChild(DbKey* key);
    DbKeyVector getChildren() const { return children_; }
    // The child list itself, for walks that do not change the tree.
    const DbKeyVector& children() const { return children_; }
    std::size_t childCount() const { return children_.size(); }
    // Child by name, or by a "\"-separated path through several levels; null when missing.
    DbKey* getKey(std::wstring_view path) const;

    // Queries over the children; children without the property are skipped.
    DbKeyVector getKeysByIntProperty(std::wstring_view name, int op, int value) const;
    DbKeyVector getKeysByStringProperty(std::wstring_view name, int op,
                                        std::wstring_view value) const;
    // op 0 =, 1 !=, 2 >, 3 >=, 4 <, 5 <=; any other operator is false.
    static bool compareValues(std::int64_t a, int op, std::int64_t b);

    // Properties.
    std::uint32_t getStringProperty(std::wstring_view name, std::wstring& out) const;
    // Non-numeric text reads as 0 and still succeeds.
    std::uint32_t getIntProperty(std::wstring_view name, int& out) const;
    std::uint32_t setStringProperty(std::wstring_view name, std::wstring_view value);
    std::uint32_t setIntProperty(std::wstring_view name, int value);
    // Sets the property to the empty text (inserting it or clearing its value).
    std::uint32_t addProperty(std::wstring_view name);
    // 0, 10 when missing, 0xC0060003 for an empty name.
    std::uint32_t removeProperty(std::wstring_view name);
    bool hasProperty(std::wstring_view name) const;
    PropertyMap::const_iterator findProperty(std::wstring_view name) const;
    PropertyMap::const_iterator propertiesEnd() const { return props_.end(); }
    std::vector<std::wstring> getPropertyNames() const;
    PropertyMap getProperties() const { return props_; }
    const PropertyMap& properties() const { return props_; }
    // Stores each entry (replacing a namesake that differs only in case); removes nothing.
    std::uint32_t setProperties(const PropertyMap& props);
    // Gives back the room kept for growth of the properties and the child list, once a key was
    // filled in bulk (views of its properties end; nothing changes).
    void shrinkToFit();

    // Linked keys: references to keys elsewhere; a key has at most one link owner.
    virtual DbKey* addLinkedKey(DbKey* key);
    std::uint32_t setLinkOwner(DbKey* owner);
    // Removes the first occurrence and clears the key's owner field when it names this key.
    std::uint32_t removeLinkedKey(DbKey* key);
    DbKey* getLinkOwner() const { return linkOwner_; }
    DbKeyVector getLinkedKeys() const;
    DbKeyVector getLinkedKeysByName(std::wstring_view name) const;
    // Equality only: the operator is not used.
    DbKeyVector getLinkedKeysByIntProperty(std::wstring_view name, int op, int value) const;
    // Equality ignoring ASCII case: the operator is not used.
    DbKeyVector getLinkedKeysByStringProperty(std::wstring_view name, int op,
                                              std::wstring_view value) const;
    DbKeyVector getKeysWithLinkedName(std::wstring_view name) const;
    DbKeyVector getKeysWithLinkedIntProperty(std::wstring_view name, int op, int value) const;
    DbKeyVector getKeysWithLinkedStringProperty(std::wstring_view name, int op,
                                                std::wstring_view value) const;

    // Key events.
    virtual int onKeyEvent(int event, DbKey* source);
    std::uint32_t addKeyListener(int event, DbKey* listener);
    std::uint32_t removeKeyListener(int event, DbKey* listener);
    int notifyKeyListeners(int event);

    // Change marks for writers that keep the text of unchanged subtrees: markUnchanged(owner)
    // marks this key and everything below it with the writer's number (not 0); every change of a
    // key's name, properties or child list clears the mark of that key and of its ancestors, and a
    // new key has none. So unchangedSince(owner) holds only while nothing below the key changed
    // since that writer marked it.
    bool unchangedSince(std::uint32_t owner) const {
        return owner != 0 && mark_.load(std::memory_order_relaxed) == owner;
    }
    void markUnchanged(std::uint32_t owner) const;

    // The integer a property text reads as: leading white space skipped, optional sign, digits up
    // to the first non-digit (0 when none), clamped to the 32-bit range.
    static int textToInt(std::wstring_view text);
    static int textToInt(const PropertyText& text);

protected:
    // Attaches a clone of each child of this key to copy; for clone() overrides of derived keys.
    void cloneChildrenInto(DbKey* copy) const;

private:
    struct ChildIndex;

    // Replaces the value of a case-insensitive namesake, or inserts under name as given.
    void storeProperty(std::wstring_view name, std::wstring_view value);
    DbKey* findChild(std::wstring_view name) const;
    void eraseChildAt(std::size_t i);
    void appendChild(DbKey* key);
    void buildChildIndex();
    void markChanged();

    std::wstring name_;
    PropertyMap props_;
    DbKeyVector children_;
    // Linked keys and listeners, which few keys have: made on first use.
    struct Links {
        DbKeyVector linked;
        std::map<int, DbKeyVector> listeners;
    };
    std::unique_ptr<Links> links_;
    Links& links();
    static const DbKeyVector kNoKeys;
    const DbKeyVector& linked() const { return links_ ? links_->linked : kNoKeys; }
    DbKey* parent_ = nullptr;
    DbKey* linkOwner_ = nullptr;
    // Case-folded name index, built once a key has many children (the properties keep their own);
    // it keeps the reader and bulk writers linear on wide keys. Only changes of the key build or
    // update it, never a lookup, so threads may read one tree at the same time.
    std::unique_ptr<ChildIndex> childIndex_;
    // Cleared on every change up to the first ancestor already cleared, so a change costs O(1)
    // when the ancestors are cleared already. Atomic: threads may change separate branches of one
    // tree.
    mutable std::atomic<std::uint32_t> mark_{0};
};

// A new key with that name, or null when allocation fails.
DbKey* createDbKey(std::wstring_view name);

// Owns a key tree that nothing else holds (a tree read from text, a temporary key) and frees it
// with destroy().
struct DbKeyDestroy {
    void operator()(DbKey* key) const { key->destroy(); }
};
using DbKeyPtr = std::unique_ptr<DbKey, DbKeyDestroy>;
