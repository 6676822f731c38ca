/*
 * Keeps a tree of named keys in which each key owns its children and stores its properties as
 * text, while links and listeners are bare pointers beside the tree. Lookups walk
 * backslash-separated paths one child at a time, by scanning the child list or, in larger lists,
 * through a hash index that has to follow the list and the children's names. Adding a key under a
 * name that is already there merges it into the resident key and deletes it, so callers go on with
 * the returned pointer. Edits clear change marks up the parent chain, and markUnchanged sets them
 * again for a whole subtree.
 */
#include "foundation/dbkey.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "foundation/strings.h"
#include "platform/text.h"

namespace {

// Below this many entries a linear scan is as fast as a hash lookup and costs no memory.
constexpr std::size_t kIndexThreshold = 16;

// Xor and multiply per folded character, in the manner of FNV-1a. Two names that plat::iequals
// accepts as equal must hash alike, or slotOf would probe from the wrong slot and miss the stored
// one.
std::uint64_t foldHash(std::wstring_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (wchar_t c : s) {
        h ^= static_cast<std::uint32_t>(plat::foldAscii(c));
        h *= 1099511628211ull;
    }
    return h ^ (h >> 29);  // the low bits pick the slot: mix the high ones in
}

// The linear scans compare with this, the index with foldHash and plat::iequals. Both must accept
// the same names, or a lookup could change its answer once a parent gets its 17th child and an
// index.
bool sameName(std::wstring_view a, std::wstring_view b) { return compareStrings(a, b, true); }

}  // namespace

// Folded child name -> first child of that name in list order: open addressing with linear
// probing, each slot keeping the name's hash, so a probe compares names only when the hashes
// agree and never hashes a stored name again. A rename of a child drops its parent's index.
struct DbKey::ChildIndex {
    struct Slot {
        std::uint64_t hash = 0;
        DbKey* key = nullptr;  // null: free
    };
    std::vector<Slot> slots;
    std::size_t count = 0;

    // The slot count stays a power of two, as mask() needs, and at least twice the number of keys:
    // 17 children give 64 slots, since 32 is less than 34.
    explicit ChildIndex(std::size_t keys) {
        std::size_t n = 32;
        while (n < keys * 2) n *= 2;
        slots.resize(n);
    }
    std::size_t mask() const { return slots.size() - 1; }
    // The slot holding name, or the free slot that ends its probe.
    std::size_t slotOf(std::wstring_view name, std::uint64_t h) const {
        // Ends because add keeps at least half of the slots free, so a probe meets either the name
        // or a free slot. The mask wraps it from the last slot to slot 0.
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            const Slot& s = slots[i];
            if (!s.key || (s.hash == h && plat::iequals(s.key->name_, name))) return i;
        }
    }
    DbKey* find(std::wstring_view name) const { return slots[slotOf(name, foldHash(name))].key; }
    // Keeps a namesake already there, as a scan in list order finds the first.
    void add(DbKey* key) {
        // Growing comes before the slot is looked up, because grow moves the entries. With 32
        // slots, 16 entries still fit; the next add makes 34 > 32 and doubles the table to 64.
        if ((count + 1) * 2 > slots.size()) grow();
        const std::uint64_t h = foldHash(key->name_);
        Slot& s = slots[slotOf(key->name_, h)];
        if (s.key) return;
        s = {h, key};
        ++count;
    }
    // Removes key when it is the one indexed under its name; true when it was.
    bool remove(const DbKey* key) {
        // The key must still carry the name it was indexed under. The slot found may be free or
        // hold an earlier namesake, and then nothing is removed.
        std::size_t i = slotOf(key->name_, foldHash(key->name_));
        if (slots[i].key != key) return false;
        // Backward shift: pull later entries of the probe run into the hole.
        for (std::size_t j = (i + 1) & mask();; j = (j + 1) & mask()) {
            Slot& s = slots[j];
            if (!s.key) break;
            // Example: the hole is at 5, with entries at 6 (home 6) and 7 (home 5). For the first,
            // 0 >= 1 fails and it stays; for the second, 2 >= 2 holds, so it moves to 5 and the
            // hole becomes 7. Left in place, the entry at 7 would be lost to lookups, which stop
            // at a free slot. Masking the differences keeps them right across the wrap.
            const std::size_t home = s.hash & mask();
            // s may move to i when i lies on its probe path from home to j.
            if (((j - home) & mask()) >= ((j - i) & mask())) {
                slots[i] = s;
                i = j;
            }
        }
        // Here i is the last hole, which is the original slot only if nothing was moved.
        slots[i] = {};
        --count;
        return true;
    }
    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        // After the swap, slots is the empty table of double size and old holds the entries, so
        // mask() below already uses the new size. Indexed names are distinct, so placing them
        // needs only the stored hash and no name comparison.
        old.swap(slots);
        for (const Slot& s : old) {
            if (!s.key) continue;
            std::size_t i = s.hash & mask();
            while (slots[i].key) i = (i + 1) & mask();
            slots[i] = s;
        }
    }
};

// Null when there is no memory for the key object, which the callers here test for. Allocating the
// name inside the constructor can still throw.
DbKey* createDbKey(std::wstring_view name) { return new (std::nothrow) DbKey(name); }

DbKey::DbKey(std::wstring_view name) : name_(name) {}

// Brings over the name, the properties and deep copies of the children. The parent, the links and
// the listeners of other are not copied.
DbKey::DbKey(const DbKey& other) { copyFrom(other); }

DbKey::~DbKey() {
    if (parent_) {
        // An ordinary object ending its life while still attached.
        auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
        if (it != parent_->children_.end())
            parent_->eraseChildAt(std::size_t(it - parent_->children_.begin()));
    }
    // The list is edited directly, as the owner would otherwise keep a pointer to a dead key.
    if (linkOwner_ && linkOwner_->links_) {
        auto& list = linkOwner_->links_->linked;
        auto it = std::find(list.begin(), list.end(), this);
        if (it != list.end()) list.erase(it);
    }
    // Linked keys are not owned and live on. They only lose their back pointer, which their own
    // destructors would otherwise follow into this dead key.
    for (DbKey* k : linked())
        if (k->linkOwner_ == this) k->linkOwner_ = nullptr;
    // Free the subtree without recursion, so a deep tree cannot exhaust the stack: each key's
    // children are taken over before it is deleted, so its own destructor finds none.
    childIndex_.reset();
    DbKeyVector work;
    work.swap(children_);
    while (!work.empty()) {
        DbKey* c = work.back();
        work.pop_back();
        c->childIndex_.reset();
        work.insert(work.end(), c->children_.begin(), c->children_.end());
        c->children_.clear();
        // The parent of c may already be deleted at this point, since parents leave the work list
        // before their children. With the pointer cleared, the destructor of c does not look for
        // itself there.
        c->parent_ = nullptr;
        delete c;
    }
}

// For keys made with new. Each detach must succeed before the delete, so a key that its parent or
// link owner does not list stays alive. A key with neither is deleted at once.
void DbKey::destroy() {
    if (parent_ && parent_->removeChild(this) != kOk) return;
    if (linkOwner_ && linkOwner_->removeLinkedKey(this) != kOk) return;
    delete this;
}

// ---- copying ----

DbKey* DbKey::clone() const { return cloneSubtree(this); }

// Links, listeners and the parent are left out as well; the copy is a detached key that the caller
// owns.
DbKey* DbKey::cloneWithoutChildren() const {
    DbKey* copy = createDbKey(name_);
    if (!copy) return nullptr;
    copy->props_ = props_;
    return copy;
}

DbKey* DbKey::cloneSubtree(const DbKey* source) const {
    if (!source) return nullptr;
    DbKey* copy = source->cloneWithoutChildren();
    if (copy) cloneChildrenInto(copy);
    return copy;
}

// Recurses through clone for each child. Because the copies go in through addChild, siblings that
// share a name, which assignName allows, end up as one merged key.
void DbKey::cloneChildrenInto(DbKey* copy) const {
    for (const DbKey* c : children_) {
        DbKey* cc = c->clone();
        if (cc) (void)copy->addChild(cc);
    }
}

// Adds to what this key already has: properties and children not named in other stay. If a sibling
// holds the name, setName refuses it and the rest is copied all the same.
int DbKey::copyFrom(const DbKey& other) {
    (void)setName(other.name_);
    setProperties(other.props_);
    // Walk a copy of the list: copying a key into itself or its parent changes other's children.
    DbKeyVector kids = other.children_;
    for (const DbKey* c : kids) {
        DbKey* cc = c->clone();
        if (cc) (void)addChild(cc);
    }
    return 0;
}

// ---- name and place ----

std::uint32_t DbKey::setName(std::wstring_view name) {
    // The lookup finds this key too, so asking for the name it already has under its parent also
    // gives kNameTaken.
    if (parent_ && parent_->getKey(name)) return kNameTaken;
    assignName(name);
    return kOk;
}

void DbKey::assignName(std::wstring_view name) {
    // No check for a namesake here, unlike setName, so siblings may come to share a name. Lookups
    // then give the first in list order.
    name_.assign(name);
    markChanged();
    // The parent's index holds a view of the old name.
    if (parent_ && parent_->childIndex_) parent_->buildChildIndex();
}

std::wstring DbKey::getPath() const {
    // The walk goes from this key up to the root and is then read backwards. For C below B below
    // root A this gives A\B\C, with the root's own name, whereas getKey called on A expects B\C.
    std::vector<const DbKey*> chain;
    for (const DbKey* k = this; k; k = k->parent_) chain.push_back(k);
    std::wstring path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) path += L'\\';
        path += (*it)->name_;
    }
    return path;
}

// Sets only the back pointer, after leaving the old parent's list. The caller must follow with
// appendChild, as addChild does; otherwise a later removeChild on the new parent gives kNotInList
// and destroy() does not delete the key.
std::uint32_t DbKey::setParent(DbKey* parent) {
    if (!parent) return kBadParameter;
    if (parent_) {
        std::uint32_t rc = parent_->removeChild(this);
        if (rc != kOk) return rc;
    }
    parent_ = parent;
    return kOk;
}

bool DbKey::hasSameName(const DbKey* other) const { return other && sameName(name_, other->name_); }

// ---- children ----

void DbKey::buildChildIndex() {
    // Adding in list order makes the first of several namesakes the one indexed, which matches the
    // scan in findChild.
    auto idx = std::make_unique<ChildIndex>(children_.size());
    for (DbKey* c : children_) idx->add(c);
    childIndex_ = std::move(idx);
}

DbKey* DbKey::findChild(std::wstring_view name) const {
    if (childIndex_) return childIndex_->find(name);
    for (DbKey* c : children_)
        if (sameName(c->name_, name)) return c;
    return nullptr;
}

void DbKey::appendChild(DbKey* key) {
    // The key is in the list before the index is built, so buildChildIndex picks it up itself;
    // only an index that already exists needs the separate add. Once built, an index stays in use
    // even if the list shrinks below the threshold.
    children_.push_back(key);
    markChanged();
    if (childIndex_)
        childIndex_->add(key);
    else if (children_.size() > kIndexThreshold)
        buildChildIndex();
}

void DbKey::eraseChildAt(std::size_t i) {
    DbKey* key = children_[i];
    children_.erase(children_.begin() + std::ptrdiff_t(i));
    markChanged();
    // False from remove means that key was a later namesake that was never indexed, so the index
    // is still right.
    if (!childIndex_ || !childIndex_->remove(key)) return;
    // A later sibling of the same name (possible after assignName) takes its place.
    for (DbKey* c : children_)
        if (sameName(c->name_, key->name_)) {
            childIndex_->add(c);
            break;
        }
}

// An empty path, or an empty part from a doubled backslash, looks for a child with an empty name.
// The first part that is not found ends the walk with null.
DbKey* DbKey::getKey(std::wstring_view path) const {
    const DbKey* cur = this;
    for (;;) {
        std::size_t sep = path.find(L'\\');
        DbKey* found = cur->findChild(path.substr(0, sep));
        if (!found || sep == std::wstring_view::npos) return found;
        cur = found;
        path.remove_prefix(sep + 1);
    }
}

// Takes ownership of key. Without a namesake the key itself is appended; with one, its properties
// and children go into the existing key and key is deleted. If both have a child X and only key
// has a child Y, the two X are merged the same way and Y moves over whole.
DbKey* DbKey::addChild(DbKey* key) {
    if (!key) return nullptr;
    DbKey* existing = getKey(key->name_);
    if (!existing || existing == key) {
        // Detaches it from its parent first (this one too: a key added twice moves to the end).
        (void)key->setParent(this);
        appendChild(key);
        return key;
    }
    existing->setProperties(key->props_);
    // Take the children over as a whole before the merged key goes: nothing below it is freed.
    DbKeyVector moving;
    moving.swap(key->children_);
    key->childIndex_.reset();
    for (DbKey* c : moving) {
        // The moved children are no longer in key's list. With the old pointer still set,
        // setParent would ask key to remove them, get kNotInList and return before setting the new
        // parent.
        c->parent_ = nullptr;
        (void)existing->addChild(c);
    }
    key->destroy();
    return existing;
}

// Stops at the first null entry; the keys before it have already been added.
std::uint32_t DbKey::addChildren(const DbKeyVector& keys) {
    for (DbKey* k : keys)
        if (!addChild(k)) return kUnknownError;
    return kOk;
}

// Walks the path and creates what is missing: for A\B\C with only A present, it adds B and C and
// returns C. When it fails part of the way, the keys created so far stay in the tree.
DbKey* DbKey::addKey(std::wstring_view path) {
    if (path.empty()) return nullptr;
    std::vector<std::wstring> parts;
    splitString(path, L"\\", parts);
    DbKey* cur = this;
    for (const std::wstring& part : parts) {
        DbKey* found = cur->getKey(part);
        if (found) {
            cur = found;
            continue;
        }
        if (part.empty()) return nullptr;
        DbKey* k = createDbKey(part);
        if (!k) return nullptr;
        cur = cur->addChild(k);
        if (!cur) return nullptr;
    }
    return cur;
}

// If the path cannot be made, the result is null and key still belongs to the caller. Otherwise
// the result may be an existing key that took key's contents.
DbKey* DbKey::addKeyAt(std::wstring_view path, DbKey* key) {
    DbKey* at = addKey(path);
    return at ? at->addChild(key) : nullptr;
}

std::uint32_t DbKey::addKeysAt(std::wstring_view path, const DbKeyVector& keys) {
    if (DbKey* at = addKey(path)) (void)at->addChildren(keys);
    return kOk;
}

// The key is not deleted; ownership passes to the caller.
std::uint32_t DbKey::removeChild(DbKey* key) {
    if (!key) return kBadParameter;
    auto it = std::find(children_.begin(), children_.end(), key);
    if (it == children_.end()) return kNotInList;
    eraseChildAt(std::size_t(it - children_.begin()));
    key->parent_ = nullptr;
    return kOk;
}

bool DbKey::compareValues(std::int64_t a, int op, std::int64_t b) {
    switch (op) {
        case kEqual:
            return a == b;
        case kNotEqual:
            return a != b;
        case kGreater:
            return a > b;
        case kGreaterEqual:
            return a >= b;
        case kLess:
            return a < b;
        case kLessEqual:
            return a <= b;
        default:
            return false;
    }
}

// Looks at direct children only. A child without the property is left out for every operator,
// kNotEqual included.
DbKeyVector DbKey::getKeysByIntProperty(std::wstring_view name, int op, int value) const {
    DbKeyVector out;
    for (DbKey* c : children_) {
        int v = 0;
        // Compared directly: the difference of two 32-bit values may not fit 32 bits.
        if (c->getIntProperty(name, v) == kOk && compareValues(v, op, value)) out.push_back(c);
    }
    return out;
}

DbKeyVector DbKey::getKeysByStringProperty(std::wstring_view name, int op,
                                           std::wstring_view value) const {
    DbKeyVector out;
    for (DbKey* c : children_) {
        auto it = c->findProperty(name);
        if (it == c->props_.end()) continue;
        int cmp = it->second.compare(value);
        // The comparison result is cut down to -1, 0 or 1 and then tested against 0 with the same
        // operator. A value that sorts before the wanted one gives -1, which satisfies kLess,
        // kLessEqual and kNotEqual.
        int sign = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
        if (compareValues(sign, op, 0)) out.push_back(c);
    }
    return out;
}

// ---- properties ----

DbKey::PropertyMap::const_iterator DbKey::findProperty(std::wstring_view name) const {
    if (name.empty()) return props_.end();
    const std::size_t i = props_.findIgnoringCase(name);
    return i == PropertyMap::npos ? props_.end() : PropertyMap::const_iterator(&props_, i);
}

void DbKey::storeProperty(std::wstring_view name, std::wstring_view value) {
    markChanged();
    props_.setProperty(name, value);
}

// When the property is missing, out keeps its old content; getIntProperty does the same.
std::uint32_t DbKey::getStringProperty(std::wstring_view name, std::wstring& out) const {
    auto it = findProperty(name);
    if (it == props_.end()) return kBadParameter;
    out.clear();
    it->second.appendTo(out);
    return kOk;
}

std::uint32_t DbKey::getIntProperty(std::wstring_view name, int& out) const {
    auto it = findProperty(name);
    if (it == props_.end()) return kBadParameter;
    out = textToInt(it->second);
    return kOk;
}

std::uint32_t DbKey::setStringProperty(std::wstring_view name, std::wstring_view value) {
    if (name.empty()) return kBadParameter;
    storeProperty(name, value);
    return kOk;
}

std::uint32_t DbKey::setIntProperty(std::wstring_view name, int value) {
    if (name.empty()) return kBadParameter;
    // The longest int, -2147483648, takes 11 characters and a terminator, so 16 is enough.
    wchar_t buf[16];
    const int n = std::swprintf(buf, 16, L"%d", value);
    storeProperty(name, std::wstring_view(buf, std::size_t(n)));
    return kOk;
}

std::uint32_t DbKey::addProperty(std::wstring_view name) {
    if (name.empty()) return kBadParameter;
    storeProperty(name, {});
    return kOk;
}

// The change mark is cleared only when something was really removed.
std::uint32_t DbKey::removeProperty(std::wstring_view name) {
    if (name.empty()) return kBadParameter;
    const std::size_t i = props_.findIgnoringCase(name);
    if (i == PropertyMap::npos) return kNoSuchProperty;
    props_.erase(i);
    markChanged();
    return kOk;
}

bool DbKey::hasProperty(std::wstring_view name) const { return findProperty(name) != props_.end(); }

std::vector<std::wstring> DbKey::getPropertyNames() const {
    std::vector<std::wstring> names;
    names.reserve(props_.size());
    for (const auto& p : props_) names.push_back(p.first.str());
    return names;
}

std::uint32_t DbKey::setProperties(const PropertyMap& props) {
    // Merging a map into itself would change it while the loop below reads it, so that case ends
    // here, as does an empty map, for which name(0) would have no entry.
    if (&props == &props_ || props.empty()) return kOk;
    markChanged();
    // The whole block is copied only into an empty map. If the first name is empty, the loop is
    // used instead, because it leaves out empty names.
    if (props_.empty() && !props.name(0).empty()) {
        props_ = props;  // a copy of the whole block
        return kOk;
    }
    for (const auto& [n, v] : props)
        if (!n.empty()) props_.setProperty(n, v);
    return kOk;
}

int DbKey::textToInt(const PropertyText& text) {
    return text.visit([](auto v) {
        // The digits of an int, with white space and a sign: a short copy.
        wchar_t buf[64];
        // Up to 64 characters are widened on the stack. For longer text, say 70 characters with
        // many leading blanks, the copy is not used and the whole text is converted, so no digit
        // is cut off.
        const std::size_t n = std::min<std::size_t>(v.size(), 64);
        std::size_t k = 0;
        for (; k < n; ++k) buf[k] = wchar_t(v[k]);
        if (v.size() <= 64) return wideToInt(std::wstring_view(buf, k));
        std::wstring all(v.begin(), v.end());
        return wideToInt(all);
    });
}

int DbKey::textToInt(std::wstring_view text) { return wideToInt(text); }

// ---- linked keys ----

const DbKeyVector DbKey::kNoKeys;

// Created on first use, so keys without links or listeners carry only a null pointer. Code that
// just reads tests links_ instead of calling this.
DbKey::Links& DbKey::links() {
    if (!links_) links_ = std::make_unique<Links>();
    return *links_;
}

// Returns a copy, so the caller may link or unlink keys while walking it.
DbKeyVector DbKey::getLinkedKeys() const { return linked(); }

// A key has one link owner at a time: setLinkOwner first takes it off the previous owner's list.
// Linking it again to the same owner moves it to the end. The key stays in its tree and is not
// owned through the link.
DbKey* DbKey::addLinkedKey(DbKey* key) {
    if (!key) return nullptr;
    (void)key->setLinkOwner(this);
    links().linked.push_back(key);
    return key;
}

// Like setParent, this sets only the back pointer; addLinkedKey puts the key into the list.
std::uint32_t DbKey::setLinkOwner(DbKey* owner) {
    if (!owner) return kBadParameter;
    if (linkOwner_) {
        std::uint32_t rc = linkOwner_->removeLinkedKey(this);
        if (rc != kOk) return rc;
    }
    linkOwner_ = owner;
    return kOk;
}

std::uint32_t DbKey::removeLinkedKey(DbKey* key) {
    if (!key) return kBadParameter;
    if (!links_) return kNotInList;
    DbKeyVector& list = links_->linked;
    auto it = std::find(list.begin(), list.end(), key);
    if (it == list.end()) return kNotInList;
    list.erase(it);
    // A stale owner would make the key's later destroy() or re-link fail and leak it.
    if (key->linkOwner_ == this) key->linkOwner_ = nullptr;
    return kOk;
}

DbKeyVector DbKey::getLinkedKeysByName(std::wstring_view name) const {
    DbKeyVector out;
    for (DbKey* k : linked())
        if (sameName(k->name_, name)) out.push_back(k);
    return out;
}

DbKeyVector DbKey::getLinkedKeysByIntProperty(std::wstring_view name, int, int value) const {
    DbKeyVector out;
    for (DbKey* k : linked()) {
        int v = 0;
        if (k->getIntProperty(name, v) == kOk && v == value) out.push_back(k);
    }
    return out;
}

DbKeyVector DbKey::getLinkedKeysByStringProperty(std::wstring_view name, int,
                                                 std::wstring_view value) const {
    DbKeyVector out;
    for (DbKey* k : linked()) {
        auto it = k->findProperty(name);
        if (it != k->props_.end() && it->second.equalsIgnoringCase(value)) out.push_back(k);
    }
    return out;
}

// Gives the children whose links match, not the linked keys, and each child once however many of
// its links match.
DbKeyVector DbKey::getKeysWithLinkedName(std::wstring_view name) const {
    DbKeyVector out;
    for (DbKey* c : children_)
        if (!c->getLinkedKeysByName(name).empty()) out.push_back(c);
    return out;
}

DbKeyVector DbKey::getKeysWithLinkedIntProperty(std::wstring_view name, int op, int value) const {
    DbKeyVector out;
    for (DbKey* c : children_)
        if (!c->getLinkedKeysByIntProperty(name, op, value).empty()) out.push_back(c);
    return out;
}

DbKeyVector DbKey::getKeysWithLinkedStringProperty(std::wstring_view name, int op,
                                                   std::wstring_view value) const {
    DbKeyVector out;
    for (DbKey* c : children_)
        if (!c->getLinkedKeysByStringProperty(name, op, value).empty()) out.push_back(c);
    return out;
}

// ---- key events ----

int DbKey::onKeyEvent(int, DbKey*) { return 0; }

// A listener is registered once per event, and a repeat changes nothing. The list keeps a bare
// pointer, so the listener has to be taken off with removeKeyListener before it is deleted.
std::uint32_t DbKey::addKeyListener(int event, DbKey* listener) {
    if (!listener) return kBadParameter;
    DbKeyVector& list = links().listeners[event];
    if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
    return kOk;
}

// Removing a listener that was not registered still counts as success.
std::uint32_t DbKey::removeKeyListener(int event, DbKey* listener) {
    if (!listener) return kBadParameter;
    if (!links_) return kOk;
    auto f = links_->listeners.find(event);
    if (f != links_->listeners.end()) {
        auto it = std::find(f->second.begin(), f->second.end(), listener);
        if (it != f->second.end()) f->second.erase(it);
    }
    return kOk;
}

int DbKey::notifyKeyListeners(int event) {
    if (!links_) return 0;
    auto f = links_->listeners.find(event);
    if (f == links_->listeners.end()) return 0;
    // Works on a copy, because a handler may add or remove listeners during the round. One removed
    // by an earlier handler is still called this time.
    DbKeyVector list = f->second;
    for (DbKey* l : list) (void)l->onKeyEvent(event, this);
    return 0;
}

// ---- change marks ----

void DbKey::markChanged() {
    // Relies on a key with mark 0 having only ancestors with mark 0, so the walk can stop there.
    // With A\B\C all marked 7, a change to C clears C, B and A; the next change to C stops at
    // once.
    for (DbKey* k = this; k && k->mark_.load(std::memory_order_relaxed) != 0; k = k->parent_)
        k->mark_.store(0, std::memory_order_relaxed);
}

void DbKey::markUnchanged(std::uint32_t owner) const {
    // Uses a work list instead of recursion, so the depth of the tree does not matter. The relaxed
    // stores make each mark atomic but put no order on other data.
    std::vector<const DbKey*> work{this};
    while (!work.empty()) {
        const DbKey* k = work.back();
        work.pop_back();
        k->mark_.store(owner, std::memory_order_relaxed);
        work.insert(work.end(), k->children_.begin(), k->children_.end());
    }
}

// Covers this key alone; its children keep their spare capacity.
void DbKey::shrinkToFit() {
    props_.shrinkToFit();
    children_.shrink_to_fit();
}
