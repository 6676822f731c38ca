/*
 * Checks the key tree through its public calls, with each test building its own small trees. Roots
 * sit in an owning pointer that ends with destroy(), while child keys are handed over as raw
 * pointers and then belong to their parent. The tests keep those raw pointers and compare them
 * with what later lookups return, so they prove identity and not just equal names. A derived key
 * that counts its destructions and records events shows when keys are freed, whether clones keep
 * their class and which listeners are called. Keys that are merely linked, or were removed from a
 * parent, have no owning key, so the test must free them or attach them again.
 */
#include "foundation/dbkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Uses destroy() so that a key still attached somewhere leaves its parent and link owner before it
// is freed. unique_ptr skips the call for null, so k needs no check.
struct Destroy {
    void operator()(DbKey* k) const { k->destroy(); }
};
using KeyPtr = std::unique_ptr<DbKey, Destroy>;

// For keys the test itself owns. A key meant for addChild comes straight from createDbKey, because
// the parent takes it over and a second owner would free it twice.
KeyPtr make(const wchar_t* name) { return KeyPtr(createDbKey(name)); }

// A failed read leaves v alone, so a missing property shows as "<missing>" and can be told from
// one that holds the empty text.
std::wstring str(const DbKey* k, const wchar_t* prop) {
    std::wstring v = L"<missing>";
    k->getStringProperty(prop, v);
    return v;
}

// Keeps the order of the list, so comparing the result checks the order of the keys as well as
// their names.
std::vector<std::wstring> names(const DbKeyVector& keys) {
    std::vector<std::wstring> out;
    for (const DbKey* k : keys) out.push_back(k->getName());
    return out;
}

// Counts its own destructions and the events it hears.
struct Probe : DbKey {
    // The counter belongs to the caller and must outlive the key, since the destructor writes to
    // it. Null turns counting off.
    explicit Probe(const wchar_t* name, int* deaths = nullptr) : DbKey(name), deaths_(deaths) {}
    ~Probe() override {
        if (deaths_) ++*deaths_;
    }
    // Builds a Probe so the copy keeps its class, then fills in properties and children. The copy
    // shares the counter, so deaths of clones are added to those of the originals, but it starts
    // with no recorded events.
    DbKey* clone() const override {
        auto* copy = new Probe(getName().c_str(), deaths_);
        copy->setProperties(properties());
        cloneChildrenInto(copy);
        return copy;
    }
    int onKeyEvent(int event, DbKey* source) override {
        heard.push_back(event);
        lastSource = source;
        return 0;
    }
    int* deaths_;
    std::vector<int> heard;
    DbKey* lastSource = nullptr;
};

}  // namespace

TEST(DbKey, AddChildMergesNamesakeRecursivelyAndFreesTheAddedKey) {
    KeyPtr root = make(L"Root");
    DbKey* disk = root->addChild(createDbKey(L"Disk"));
    disk->setStringProperty(L"Size", L"10");
    disk->setStringProperty(L"Label", L"sys");
    DbKey* part = disk->addChild(createDbKey(L"Part"));
    part->setStringProperty(L"Kind", L"old");

    // Only the Probe named "disk" reports here. The plain keys below it are not counted, so the
    // expected total is 1.
    int deaths = 0;
    auto* other = new Probe(L"disk", &deaths);
    other->setStringProperty(L"size", L"20");
    other->setStringProperty(L"Free", L"5");
    DbKey* otherPart = other->addChild(createDbKey(L"PART"));
    otherPart->setStringProperty(L"Kind", L"new");
    (void)otherPart->addChild(createDbKey(L"Deep"));
    (void)other->addChild(createDbKey(L"Extra"));

    // "disk" matches "Disk", so the two merge: size 20 overwrites 10 under the stored name Size,
    // Free is added and Label stays. PART merges into Part in the same way, and Extra, which has
    // no namesake, is appended.
    DbKey* got = root->addChild(other);
    EXPECT_EQ(got, disk);
    EXPECT_EQ(deaths, 1);  // the merged key went, its children live on in Disk
    EXPECT_EQ(root->childCount(), 1u);
    EXPECT_EQ(disk->getPropertyNames(), (std::vector<std::wstring>{L"Free", L"Label", L"Size"}));
    EXPECT_EQ(str(disk, L"Size"), L"20");
    EXPECT_EQ(names(disk->getChildren()), (std::vector<std::wstring>{L"Part", L"Extra"}));
    EXPECT_EQ(str(part, L"kind"), L"new");
    // Deep hung below PART, which was merged away, so its parent link must now name the surviving
    // Part.
    ASSERT_NE(part->getKey(L"Deep"), nullptr);
    EXPECT_EQ(part->getKey(L"Deep")->getParent(), part);

    // The same key added twice stays once, at the end.
    DbKey* second = root->addChild(createDbKey(L"Second"));
    // Adding a key that is already a child must not merge it into itself and free it. It moves to
    // the end instead: [disk, second] becomes [second, disk].
    EXPECT_EQ(root->addChild(disk), disk);
    EXPECT_EQ(root->getChildren(), (DbKeyVector{second, disk}));
    EXPECT_EQ(root->addChild(nullptr), nullptr);

    // A key attached elsewhere moves: it leaves its old parent.
    KeyPtr elsewhere = make(L"Elsewhere");
    EXPECT_EQ(elsewhere->addChild(second), second);
    EXPECT_EQ(root->getChildren(), (DbKeyVector{disk}));
    EXPECT_EQ(second->getParent(), elsewhere.get());
}

TEST(DbKey, PathLookupAndCreation) {
    KeyPtr root = make(L"Root");
    EXPECT_EQ(root->addKey(L""), nullptr);
    DbKey* z = root->addKey(L"X\\Y\\Z");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(root->addKey(L"x\\y\\z"), z);
    EXPECT_EQ(z->getPath(), L"Root\\X\\Y\\Z");
    EXPECT_EQ(root->getKey(L"X\\Y\\Z"), z);
    EXPECT_EQ(root->getKey(L"x\\Y\\z"), z);
    EXPECT_EQ(root->getKey(L"X\\Q"), nullptr);
    // The path splits into X, Y, Z and an empty name, and Z has no child with an empty name.
    EXPECT_EQ(root->getKey(L"X\\Y\\Z\\"), nullptr);  // a trailing "\" asks for an empty name
    EXPECT_EQ(root->getKey(L"\\X"), nullptr);        // a leading "\" too
    // An empty middle part creates what comes before it and fails.
    EXPECT_EQ(root->addKey(L"P\\\\Q"), nullptr);
    EXPECT_NE(root->getKey(L"P"), nullptr);
    EXPECT_EQ(root->getKey(L"P")->childCount(), 0u);

    // An empty name is legal for a child. From here on an empty path part can match, so "\In"
    // means the unnamed child and then In, while "\" asks for an unnamed key below the unnamed one
    // and finds none.
    DbKey* unnamed = root->addChild(createDbKey(L""));
    EXPECT_EQ(root->getKey(L"\\"), nullptr);
    EXPECT_EQ(root->getKey(L""), unnamed);
    DbKey* in = unnamed->addChild(createDbKey(L"In"));
    EXPECT_EQ(root->getKey(L"\\In"), in);

    DbKey* leaf = createDbKey(L"Leaf");
    // X exists and New does not, so just New is created before leaf is attached to it.
    EXPECT_EQ(root->addKeyAt(L"X\\New", leaf), leaf);
    EXPECT_EQ(leaf->getPath(), L"Root\\X\\New\\Leaf");
    DbKey* lost = createDbKey(L"Lost");
    EXPECT_EQ(root->addKeyAt(L"", lost), nullptr);
    // addKeyAt returned null and did not take the key, so it still belongs to the caller.
    lost->destroy();
    KeyPtr never = make(L"Never");
    // The null stops the loop after A was attached. The third key is not reached, so its owning
    // pointer stays its one owner.
    EXPECT_EQ(root->addChildren({createDbKey(L"A"), nullptr, never.get()}), DbKey::kUnknownError);
    EXPECT_NE(root->getKey(L"A"), nullptr);
    EXPECT_EQ(never->getParent(), nullptr);
}

// A name held in one case is written and read through any other case; a key never holds two
// properties whose names differ only in case, so no later write is hidden by an earlier spelling.
TEST(DbKey, PropertyNamesIgnoreCaseAndKeepTheirStoredSpelling) {
    using Write = void (*)(DbKey&);
    // Each write uses another spelling of KeyType and must land in the same entry. The expected
    // text is what that entry holds afterwards.
    struct Case {
        const char* what;
        Write write;
        const wchar_t* expect;
    } cases[] = {
        {"setStringProperty", [](DbKey& k) { k.setStringProperty(L"keytype", L"7"); }, L"7"},
        {"setIntProperty", [](DbKey& k) { k.setIntProperty(L"keytype", 7); }, L"7"},
        {"addProperty", [](DbKey& k) { k.addProperty(L"KEYTYPE"); }, L""},
        {"setProperties",
         [](DbKey& k) {
             k.setProperties({{L"keyType", L"8"}});
         },
         L"8"},
    };
    for (const Case& c : cases) {
        DbKey k(L"K");
        // A fresh key holding 2 for every case, so the result of one kind of write cannot hide a
        // failure of the next.
        k.setIntProperty(L"KeyType", 2);
        c.write(k);
        EXPECT_EQ(k.getPropertyNames(), std::vector<std::wstring>{L"KeyType"}) << c.what;
        EXPECT_EQ(str(&k, L"kEYtYPE"), c.expect) << c.what;
    }

    DbKey k(L"K");
    EXPECT_EQ(k.setStringProperty(L"", L"x"), DbKey::kBadParameter);
    EXPECT_EQ(k.setIntProperty(L"", 1), DbKey::kBadParameter);
    EXPECT_EQ(k.addProperty(L""), DbKey::kBadParameter);
    EXPECT_EQ(k.removeProperty(L""), DbKey::kBadParameter);
    // Writes and removals reject an empty name with an error code, but the query just answers
    // false.
    EXPECT_FALSE(k.hasProperty(L""));
    k.setStringProperty(L"Name", L"v");
    EXPECT_TRUE(k.hasProperty(L"NAME"));
    EXPECT_EQ(k.removeProperty(L"nAME"), DbKey::kOk);
    EXPECT_EQ(k.removeProperty(L"Name"), DbKey::kNoSuchProperty);
    // Only ASCII letters fold.
    k.setStringProperty(L"\u00e9t\u00e9", L"1");
    // T and t alone would match. The accented letters lie outside ASCII and differ in code unit,
    // which keeps the two names apart.
    k.setStringProperty(L"\u00c9T\u00c9", L"2");
    EXPECT_EQ(k.getPropertyNames().size(), 2u);
}

TEST(DbKey, PropertiesIterateInCodeUnitOrderAndIntegersAreText) {
    DbKey k(L"K");
    for (const wchar_t* n : {L"b", L"_u", L"Zed", L"a", L"B2"}) k.addProperty(n);
    // The first code units decide: B is 0x42, Z 0x5A, _ 0x5F, a 0x61 and b 0x62. Upper case
    // therefore comes before the underscore, and the underscore before lower case.
    EXPECT_EQ(k.getPropertyNames(), (std::vector<std::wstring>{L"B2", L"Zed", L"_u", L"a", L"b"}));

    k.setIntProperty(L"Count", -5);
    EXPECT_EQ(str(&k, L"count"), L"-5");
    // Covers where reading stops and clamps: "0x10" ends at the x and gives 0, " \t42xyz" gives
    // 42, and eleven nines exceed the 32-bit range and give INT_MAX.
    struct Case {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"-5", -5},
        {L"abc", 0},
        {L"", 0},
        {L" \t42xyz", 42},
        {L"+7", 7},
        {L"0x10", 0},
        {L"2147483647", INT_MAX},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        k.setStringProperty(L"Count", c.text);
        // A start value that no case expects, so a result of 0 proves that 0 was written.
        int v = 12345;
        EXPECT_EQ(k.getIntProperty(L"COUNT", v), DbKey::kOk) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int untouched = 99;
    std::wstring text = L"keep";
    // Reading a missing property reports kBadParameter, unlike removeProperty, which reports
    // kNoSuchProperty. The output keeps its old value, so callers can preset a default.
    EXPECT_EQ(k.getIntProperty(L"Missing", untouched), DbKey::kBadParameter);
    EXPECT_EQ(k.getStringProperty(L"Missing", text), DbKey::kBadParameter);
    EXPECT_EQ(untouched, 99);
    EXPECT_EQ(text, L"keep");
}

TEST(DbKey, QueriesOverChildren) {
    KeyPtr root = make(L"Root");
    // The null leaves N without a Status, so N must be absent from every result, even for "not
    // equal".
    const wchar_t* vals[] = {L"-3", L"0", L"5", L"ok", nullptr};
    const wchar_t* kids[] = {L"M", L"Z", L"P", L"T", L"N"};
    for (int i = 0; i < 5; ++i) {
        DbKey* c = root->addChild(createDbKey(kids[i]));
        if (vals[i]) c->setStringProperty(L"Status", vals[i]);
    }
    using V = std::vector<std::wstring>;
    // Results come in child order. Operators outside 0 to 5, here 6 and -1, match nothing.
    struct Case {
        int op;
        int value;
        V expect;
    } ints[] = {
        {0, 0, {L"Z", L"T"}},  // "ok" reads as 0
        {1, 0, {L"M", L"P"}}, {2, 0, {L"P"}},  {3, 0, {L"Z", L"P", L"T"}},
        {4, 0, {L"M"}},       {5, -3, {L"M"}}, {6, 0, {}},
        {-1, 0, {}},
    };
    for (const Case& c : ints)
        EXPECT_EQ(names(root->getKeysByIntProperty(L"status", c.op, c.value)), c.expect) << c.op;
    // The extreme limits catch a comparison done by 32-bit subtraction: -3 - 2147483647 would not
    // fit in an int. All four children with a Status must match.
    EXPECT_EQ(names(root->getKeysByIntProperty(L"Status", DbKey::kLess, INT_MAX)),
              (V{L"M", L"Z", L"P", L"T"}));
    EXPECT_EQ(names(root->getKeysByIntProperty(L"Status", DbKey::kGreater, INT_MIN)),
              (V{L"M", L"Z", L"P", L"T"}));

    // Unlike the queries on linked keys, this one compares values with case, so "OK" does not find
    // "ok".
    EXPECT_EQ(names(root->getKeysByStringProperty(L"Status", 0, L"OK")), V{});
    EXPECT_EQ(names(root->getKeysByStringProperty(L"Status", 0, L"ok")), V{L"T"});
    // String queries order by text, not by number: "-3" and "0" sort before "5", and "ok" after
    // it. The value "5" itself matches neither < nor >.
    EXPECT_EQ(names(root->getKeysByStringProperty(L"Status", 4, L"5")), (V{L"M", L"Z"}));
    EXPECT_EQ(names(root->getKeysByStringProperty(L"Status", 2, L"5")), V{L"T"});
}

TEST(DbKey, RenameRemoveAndParentCodes) {
    KeyPtr root = make(L"Root");
    DbKey* a = root->addChild(createDbKey(L"A"));
    (void)root->addChild(createDbKey(L"other"));
    // The sibling "other" already answers to this name. A refused rename must leave the old name
    // in place, as the check of getName() shows.
    EXPECT_EQ(a->setName(L"Other"), DbKey::kNameTaken);
    EXPECT_EQ(a->setName(L"a"), DbKey::kNameTaken);  // its own name in another case
    EXPECT_EQ(a->getName(), L"A");
    EXPECT_EQ(a->setName(L"B"), DbKey::kOk);
    EXPECT_EQ(root->getKey(L"b"), a);
    EXPECT_EQ(root->getKey(L"A"), nullptr);
    EXPECT_TRUE(a->hasSameName(root->getKey(L"B")));

    DbKey stranger(L"S");
    EXPECT_EQ(root->removeChild(&stranger), DbKey::kNotInList);
    EXPECT_EQ(root->removeChild(nullptr), DbKey::kBadParameter);
    // A null parent is refused, so removeChild is the call that detaches a key.
    EXPECT_EQ(a->setParent(nullptr), DbKey::kBadParameter);
    EXPECT_EQ(root->removeChild(a), DbKey::kOk);
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(a->getPath(), L"B");
    // removeChild handed the key back without freeing it, so the test has to.
    a->destroy();
}

// Wide keys switch to a name index; it must answer as the linear scan does through renames,
// removals and names repeated by assignName.
TEST(DbKey, WideKeysFindChildrenAndPropertiesThroughChanges) {
    KeyPtr root = make(L"Root");
    std::vector<DbKey*> kids;
    for (int i = 0; i < 40; ++i) {
        kids.push_back(root->addChild(createDbKey((L"Child" + std::to_wstring(i)).c_str())));
        root->setIntProperty(L"P" + std::to_wstring(i), i);
    }
    EXPECT_EQ(root->getKey(L"CHILD7"), kids[7]);
    // The index must drop the old name and learn the new one, or child7 would still be found.
    EXPECT_EQ(kids[7]->setName(L"Renamed"), DbKey::kOk);
    EXPECT_EQ(root->getKey(L"child7"), nullptr);
    EXPECT_EQ(root->getKey(L"RENAMED"), kids[7]);
    // assignName skips the check for a taken name that setName makes, which is how two siblings
    // can share a name.
    kids[9]->assignName(L"Child8");  // two children now answer to Child8
    // Among namesakes the earlier one in the list wins. Once kids[8] is removed, the lookup must
    // fall through to kids[9].
    EXPECT_EQ(root->getKey(L"child8"), kids[8]);
    EXPECT_EQ(root->removeChild(kids[8]), DbKey::kOk);
    EXPECT_EQ(root->getKey(L"child8"), kids[9]);
    kids[8]->destroy();
    DbKey* merged = root->addChild(createDbKey(L"CHILD30"));
    EXPECT_EQ(merged, kids[30]);
    // 40 children less the removed kids[8] gives 39. The added CHILD30 merged into kids[30] and
    // does not count.
    EXPECT_EQ(root->childCount(), 39u);

    int v = -1;
    EXPECT_EQ(root->getIntProperty(L"p25", v), DbKey::kOk);
    EXPECT_EQ(v, 25);
    root->setIntProperty(L"p25", 250);
    EXPECT_EQ(root->getPropertyNames().size(), 40u);
    EXPECT_EQ(str(root.get(), L"P25"), L"250");
    EXPECT_EQ(root->removeProperty(L"P25"), DbKey::kOk);
    EXPECT_FALSE(root->hasProperty(L"p25"));
    // The removal left 39 properties, so this inserts a new entry and brings the count back to 40.
    root->setStringProperty(L"p25", L"back");
    EXPECT_EQ(root->getPropertyNames().size(), 40u);
    EXPECT_EQ(str(root.get(), L"P25"), L"back");
}

// The name index of a wide key stays right while children leave in any order and come back.
TEST(DbKey, WideKeyIndexThroughRemovals) {
    KeyPtr root = make(L"Root");
    std::vector<DbKey*> kids;
    for (int i = 0; i < 300; ++i)
        kids.push_back(root->addChild(createDbKey((L"K" + std::to_wstring(i)).c_str())));
    std::vector<bool> gone(kids.size());
    // Step 7 removes indexes 6, 13, 20 and so on, then 3 and 2 thin out the rest. This takes keys
    // from the front, middle and end of an ever shorter list, and 86 of the 300 remain.
    for (std::size_t step : {7u, 3u, 2u}) {
        for (std::size_t i = step - 1; i < kids.size(); i += step) {
            // Index 13 goes with step 7 and comes up again with step 2. Removing it twice would
            // return kNotInList.
            if (gone[i]) continue;
            EXPECT_EQ(root->removeChild(kids[i]), DbKey::kOk);
            gone[i] = true;
        }
        // Checks every name after each pass, found or not, because a removal shifts the positions
        // of the keys behind it.
        for (std::size_t i = 0; i < kids.size(); ++i)
            EXPECT_EQ(root->getKey(L"k" + std::to_wstring(i)), gone[i] ? nullptr : kids[i]) << i;
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
        // Removed keys belong to nobody until they are added back here. They return at the end of
        // the list, so their positions differ from the first time and lookups must follow.
        if (gone[i]) {
            EXPECT_EQ(root->addChild(kids[i]), kids[i]);
        }
    }
    for (std::size_t i = 0; i < kids.size(); ++i)
        EXPECT_EQ(root->getKey(L"K" + std::to_wstring(i)), kids[i]) << i;
    EXPECT_EQ(root->childCount(), kids.size());
}

// Several threads may read one tree at once (the GUI and the validation threads do): a lookup
// must not change the key, also on a wide key just built or copied.
TEST(DbKey, ThreadsReadOneWideKeyAtOnce) {
    constexpr int kReaders = 4, kRounds = 100;
    KeyPtr root, copy;
    // round starts at -1, so the readers wait until the first tree is complete.
    std::atomic<int> round{-1}, done{0}, found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            const std::wstring n = std::to_wstring(t);
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r) std::this_thread::yield();
                found += root->getKey(L"c" + n) != nullptr;
                found += root->hasProperty(L"p" + n);
                found += copy->hasProperty(L"p" + n);
                // Counted last, as the sign that this reader is finished with both keys. The main
                // thread replaces them only after all readers have reported.
                ++done;
            }
        });
    for (int r = 0; r < kRounds; ++r) {
        // A new tree each round matters: a lookup that built its index on first use would change
        // the key only once, and later rounds on the same tree would miss the race.
        root = make(L"Root");
        for (int i = 0; i < 17; ++i) {
            (void)root->addChild(createDbKey((L"C" + std::to_wstring(i)).c_str()));
            root->setIntProperty(L"P" + std::to_wstring(i), i);
        }
        copy.reset(root->cloneWithoutChildren());
        // Must come before round is raised. Otherwise a fast reader could count itself first, the
        // reset would erase that, and the wait below would not end.
        done = 0;
        round = r;  // the readers start together
        while (done.load() < kReaders) std::this_thread::yield();
    }
    for (auto& t : readers) t.join();
    // Three hits per reader and round: 3 * 4 * 100 = 1200. The names asked for end in 0 to 3, and
    // all of them exist among the 17.
    EXPECT_EQ(found.load(), 3 * kReaders * kRounds);
}

TEST(DbKey, DestroyFreesTheSubtreeAndDetaches) {
    int deaths = 0;
    KeyPtr root = make(L"Root");
    auto* mid = new Probe(L"Mid", &deaths);
    (void)root->addChild(mid);
    (void)mid->addChild(new Probe(L"Leaf1", &deaths));
    (void)mid->addKey(L"Sub")->addChild(new Probe(L"Leaf2", &deaths));
    DbKey* owner = root->addChild(createDbKey(L"Owner"));
    // Leaf1 now has both a parent and a link owner outside the subtree that is about to be freed.
    owner->addLinkedKey(mid->getKey(L"Leaf1"));

    mid->destroy();
    // Mid, Leaf1 and Leaf2 are Probes. Sub is a plain key and is not counted.
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(root->getKey(L"Mid"), nullptr);
    EXPECT_TRUE(owner->getLinkedKeys().empty());  // the freed link is gone from its owner

    // A key derived from DbKey living as an ordinary object frees its children when it ends.
    deaths = 0;
    {
        // Has no counter of its own, so the two deaths expected below are those of Heap and
        // Deeper, the latter three levels down.
        Probe local(L"Local");
        (void)local.addChild(new Probe(L"Heap", &deaths));
        (void)local.addKey(L"A\\B")->addChild(new Probe(L"Deeper", &deaths));
    }
    EXPECT_EQ(deaths, 2);

    // A very deep tree is freed without running out of stack.
    DbKey* deep = root->addChild(createDbKey(L"Deep"));
    DbKey* cur = deep;
    // Builds a chain 100000 levels deep. Freeing it with one nested call per level could exhaust
    // the stack.
    for (int i = 0; i < 100000; ++i) cur = cur->addChild(createDbKey(L"d"));
    deep->destroy();
    EXPECT_EQ(root->getKey(L"Deep"), nullptr);
}

TEST(DbKey, CloneAndCopyKeepClassesAndLeaveLinksBehind) {
    // Declared before root, so it still exists when root's owner frees the Probes at the end of
    // the test and they write to it.
    int deaths = 0;
    KeyPtr root = make(L"Root");
    root->setStringProperty(L"P", L"1");
    auto* typed = new Probe(L"Typed", &deaths);
    typed->setStringProperty(L"KeyType", L"2");
    (void)root->addChild(typed);
    (void)typed->addChild(new Probe(L"Inner", &deaths));
    // A link does not own its key, so the test keeps the pointer and frees the key itself at the
    // end.
    root->addLinkedKey(createDbKey(L"Linked"));
    DbKey* linked = root->getLinkedKeys().front();

    KeyPtr copy(root->clone());
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_TRUE(copy->getLinkedKeys().empty());
    EXPECT_EQ(str(copy.get(), L"p"), L"1");
    DbKey* typedCopy = copy->getKey(L"Typed");
    ASSERT_NE(typedCopy, typed);
    // The class survives at both levels because cloning goes through the virtual clone() of each
    // key.
    EXPECT_NE(dynamic_cast<Probe*>(typedCopy), nullptr);
    EXPECT_NE(dynamic_cast<Probe*>(copy->getKey(L"Typed\\Inner")), nullptr);
    EXPECT_EQ(typedCopy->getParent(), copy.get());

    KeyPtr bare(typed->cloneWithoutChildren());
    EXPECT_EQ(bare->childCount(), 0u);
    EXPECT_EQ(str(bare.get(), L"KeyType"), L"2");

    // The copy constructor merges into what is there.
    DbKey target(L"Target");
    target.setStringProperty(L"Q", L"q");
    (void)target.addChild(createDbKey(L"typed"));
    DbKey merged(target);
    EXPECT_EQ(merged.getName(), L"Target");
    // The name is replaced and P joins Q. The clone of Typed merges into the child "typed", which
    // keeps its spelling and gains Inner.
    EXPECT_EQ(merged.copyFrom(*root), 0);
    EXPECT_EQ(merged.getName(), L"Root");
    EXPECT_EQ(merged.getPropertyNames(), (std::vector<std::wstring>{L"P", L"Q"}));
    EXPECT_EQ(names(merged.getChildren()), std::vector<std::wstring>{L"typed"});
    EXPECT_NE(merged.getKey(L"typed\\inner"), nullptr);

    root->removeLinkedKey(linked);
    linked->destroy();
}

TEST(DbKey, LinkedKeysAndListeners) {
    KeyPtr a = make(L"A");
    KeyPtr b = make(L"B");
    KeyPtr item = make(L"Item");
    item->setStringProperty(L"Mode", L"Fast");
    item->setIntProperty(L"Level", 3);
    EXPECT_EQ(a->addLinkedKey(item.get()), item.get());
    EXPECT_EQ(a->addLinkedKey(nullptr), nullptr);
    EXPECT_EQ(item->getLinkOwner(), a.get());
    EXPECT_EQ(a->getLinkedKeysByName(L"ITEM").size(), 1u);
    // Operator 1 means "not equal" in the child queries, yet the equal value matches here because
    // linked queries ignore the operator. The same holds for operator 2 in the next check.
    EXPECT_EQ(a->getLinkedKeysByStringProperty(L"mode", 1, L"FAST").size(), 1u);
    EXPECT_EQ(a->getLinkedKeysByIntProperty(L"level", 2, 3).size(), 1u);
    EXPECT_EQ(a->getLinkedKeysByIntProperty(L"level", 0, 4).size(), 0u);

    b->addLinkedKey(item.get());  // moves: one owner at a time
    EXPECT_TRUE(a->getLinkedKeys().empty());
    EXPECT_EQ(item->getLinkOwner(), b.get());
    EXPECT_EQ(a->removeLinkedKey(item.get()), DbKey::kNotInList);
    EXPECT_EQ(a->removeLinkedKey(nullptr), DbKey::kBadParameter);
    EXPECT_EQ(item->setLinkOwner(nullptr), DbKey::kBadParameter);

    DbKey* holder = a->addChild(createDbKey(L"Holder"));
    (void)a->addChild(createDbKey(L"Empty"));
    holder->addLinkedKey(createDbKey(L"Ref"));
    holder->getLinkedKeys().front()->setStringProperty(L"Id", L"x1");
    // The result names children of a that hold a matching link, not the linked keys themselves.
    // Empty has no links and is left out.
    EXPECT_EQ(names(a->getKeysWithLinkedName(L"ref")), std::vector<std::wstring>{L"Holder"});
    EXPECT_EQ(names(a->getKeysWithLinkedStringProperty(L"ID", 0, L"X1")),
              std::vector<std::wstring>{L"Holder"});
    // "x1" starts with a non-digit and reads as 0, which does not equal 1.
    EXPECT_TRUE(a->getKeysWithLinkedIntProperty(L"Id", 0, 1).empty());
    holder->getLinkedKeys().front()->destroy();  // leaves its owner's list

    Probe listener(L"L");
    EXPECT_EQ(a->addKeyListener(5, nullptr), DbKey::kBadParameter);
    a->addKeyListener(5, &listener);
    // Registering the same listener twice for one event has no further effect: a single
    // notification below is heard once.
    a->addKeyListener(5, &listener);
    a->addKeyListener(6, &listener);
    EXPECT_EQ(a->notifyKeyListeners(5), 0);
    EXPECT_EQ(a->notifyKeyListeners(7), 0);
    EXPECT_EQ(listener.heard, std::vector<int>{5});
    EXPECT_EQ(listener.lastSource, a.get());
    // Removal is per event, so the listener stays registered for 6 and just that event is heard
    // afterwards.
    a->removeKeyListener(5, &listener);
    a->notifyKeyListeners(5);
    a->notifyKeyListeners(6);
    EXPECT_EQ(listener.heard, (std::vector<int>{5, 6}));

    // Unlinked, the key is free again: it can be linked elsewhere and destroyed.
    EXPECT_EQ(b->removeLinkedKey(item.get()), DbKey::kOk);
    EXPECT_EQ(item->getLinkOwner(), nullptr);
}
