/*
 * Builds small key trees in memory and checks how typed keys are constructed, cloned and rebuilt
 * from KeyType, and what the keyacc readers give for present, missing and malformed values. Exact
 * plain keys are recognised by typeid, typed ones by dynamic_cast, while the reader tests walk
 * tables of stored texts and expected results. Two pieces of process-wide state matter here: the
 * factory registry, which one test changes and puts back, and the message library, which stays
 * loaded once a test has loaded it.
 */
#include "repository/typed_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "foundation/messages.h"
#include "platform/text.h"
#include "repository/check.h"
#include "repository/check_option.h"
#include "repository/message_key.h"
#include "repository/product.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/user_input.h"

namespace {

// A key's dynamic type: typeid of a reference, so no call is evaluated inside typeid.
const std::type_info& typeOf(const DbKey& key) { return typeid(key); }

using KeyPtr = DbKeyPtr;

// Asks the key itself rather than keyacc::readInt, so the class checks do not lean on the helpers
// tested further down. The start value -1 is no number of KeyTypeNumber.
int keyTypeOf(const DbKey& k) {
    int v = -1;
    k.getIntProperty(L"KeyType", v);
    return v;
}

// A plain key with KeyType 9, one property, a plain child and a typed (Product) child.
KeyPtr sourceTree() {
    KeyPtr src(new DbKey(L"Src"));
    src->setIntProperty(L"KeyType", 9);
    src->setStringProperty(L"Name", L"DiskSpace");
    (void)src->addChild(new DbKey(L"Plain"));
    (void)src->addChild(new Product(std::wstring_view(L"Prod")));
    return src;
}

TEST(TypedKey, ConstructedFromKeyReadsOwnTypeAndKeepsChildClasses) {
    KeyPtr src = sourceTree();
    // The argument is a const DbKey&, which selects the constructor that copies a whole key
    // through copyTypedKey, not the one that takes a name.
    std::unique_ptr<Message> msg(new Message(static_cast<const DbKey&>(*src)));
    EXPECT_EQ(msg->DbKey::getName(), L"Src");
    EXPECT_EQ(keyTypeOf(*msg), kKeyTypeMessage);
    EXPECT_EQ(keyTypeOf(*src), 9) << "the source is not changed";
    // The same object answers with two names: the qualified call above gives the key's own name,
    // Src, while this one runs the Message accessor and reads the Name property.
    EXPECT_EQ(msg->getName(), L"DiskSpace");
    // An ASSERT, because the lines below dereference the children and must not run when one is
    // missing.
    ASSERT_EQ(msg->childCount(), 2u);
    EXPECT_EQ(typeOf(*msg->getKey(L"Plain")), typeid(DbKey));
    EXPECT_NE(dynamic_cast<Product*>(msg->getKey(L"Prod")), nullptr);

    // A UserInput built from a key with another KeyType reads 5, whatever the source said.
    src->setIntProperty(L"KeyType", 2);
    // The source now says 2. copyTypedKey copies that value with the other properties and stores 5
    // afterwards, so the order inside it decides what is read here.
    UserInput ui(static_cast<const DbKey&>(*src));
    EXPECT_EQ(keyTypeOf(ui), kKeyTypeUserInput);
}

TEST(TypedKey, CloneKeepsClassPlainCloneStaysPlain) {
    KeyPtr src = sourceTree();
    std::unique_ptr<DbKey> plain(src->clone());
    // Cloning goes by the object's class and not by KeyType: the root carries 9, the number of
    // Message, yet stays a plain DbKey. Its Product child is copied by its own clone and so
    // remains a Product. Turning numbers into classes is the work of rebuildTypedKey.
    EXPECT_EQ(typeOf(*plain), typeid(DbKey));
    EXPECT_EQ(keyTypeOf(*plain), 9);
    EXPECT_NE(dynamic_cast<Product*>(plain->getKey(L"Prod")), nullptr);

    Product prod(std::wstring_view(L"P"));
    (void)prod.addChild(new Message(std::wstring_view(L"M")));
    std::unique_ptr<DbKey> copy(prod.clone());
    EXPECT_NE(dynamic_cast<Product*>(copy.get()), nullptr);
    EXPECT_NE(dynamic_cast<Message*>(copy->getKey(L"M")), nullptr);
    // The copy is a root of its own, so the unique_ptr can own it apart from prod.
    EXPECT_EQ(copy->getParent(), nullptr);

    // RepositoryInitParams keeps the key tree's clone: a plain key that still reads 7.
    RepositoryInitParams rip;
    rip.setMasterPort(1024);
    rip.setMasterHost(L"MASTER");
    std::unique_ptr<DbKey> ripCopy(rip.clone());
    EXPECT_EQ(typeOf(*ripCopy), typeid(DbKey));
    EXPECT_EQ(keyTypeOf(*ripCopy), kKeyTypeRepositoryInitParams);
    // The copy is no RepositoryInitParams, so a cast to that class would fail. The view needs just
    // a DbKey and reads the same properties.
    EXPECT_EQ(asRepositoryInitParams(ripCopy.get()).getMasterPort(), 1024);
    EXPECT_EQ(asRepositoryInitParams(ripCopy.get()).getMasterHost(), L"MASTER");
}

TEST(TypedKey, RebuildByKeyType) {
    KeyPtr plan(new DbKey(L"Plan"));
    DbKey* ui = plan->addKey(L"UserInput");
    ui->setIntProperty(L"KeyType", 5);
    // The path creates Hosts and N1 below it and returns N1, so Domain lands on the host key.
    ui->addKey(L"Hosts\\N1")->setStringProperty(L"Domain", L"CORP");
    DbKey* rip = plan->addKey(L"RepositoryInitParams");
    // A different case in the name and a number held as text: the rebuild must still recognise 7
    // and choose RepositoryInitParams.
    rip->setStringProperty(L"keytype", L"7");
    rip->setIntProperty(L"MasterPort", 8000);
    // 9 is a number of the system but not one that is rebuilt into a class, and 999 is no number
    // of the system. Both must come out plain with their value kept.
    plan->addKey(L"Check")->setIntProperty(L"KeyType", 9);
    plan->addKey(L"Odd")->setIntProperty(L"KeyType", 999);
    // Solutions and SolutionOptions carry no KeyType, so they stay plain. The typed keys below
    // them show that the rebuild goes on through plain levels.
    DbKey* sol = plan->addKey(L"Solutions\\S1");
    sol->setIntProperty(L"KeyType", 2);
    sol->addKey(L"SolutionOptions\\O1")->setIntProperty(L"KeyType", 3);

    KeyPtr out(rebuildTypedKey(*plan));
    EXPECT_EQ(typeOf(*out), typeid(DbKey));
    EXPECT_NE(dynamic_cast<UserInput*>(out->getKey(L"UserInput")), nullptr);
    EXPECT_EQ(typeOf(*out->getKey(L"UserInput\\Hosts\\N1")), typeid(DbKey));
    // N1 has no InstallPath, so the accessor gives an empty text. The call also shows that the
    // rebuilt key works through the view.
    EXPECT_EQ(asUserInput(out->getKey(L"UserInput")).getInstallPath(L"N1"), L"");
    std::vector<std::wstring> hosts;
    // The domain was stored as CORP and is asked for as corp, since domains are compared ignoring
    // case.
    asUserInput(out->getKey(L"UserInput")).getHostsInDomain(L"corp", hosts);
    EXPECT_EQ(hosts, std::vector<std::wstring>{L"N1"});
    auto* rebuiltRip = dynamic_cast<RepositoryInitParams*>(out->getKey(L"RepositoryInitParams"));
    ASSERT_NE(rebuiltRip, nullptr);
    EXPECT_EQ(rebuiltRip->getMasterPort(), 8000);
    // Copied from "keytype", stored as "KeyType" exactly.
    EXPECT_EQ(rebuiltRip->properties().count(L"KeyType"), 1u);
    EXPECT_EQ(rebuiltRip->properties().count(L"keytype"), 0u);
    EXPECT_EQ(typeOf(*out->getKey(L"Check")), typeid(DbKey));
    EXPECT_EQ(keyTypeOf(*out->getKey(L"Check")), 9);
    EXPECT_EQ(typeOf(*out->getKey(L"Odd")), typeid(DbKey));
    EXPECT_NE(dynamic_cast<Solution*>(out->getKey(L"Solutions\\S1")), nullptr);
    EXPECT_EQ(typeOf(*out->getKey(L"Solutions\\S1\\SolutionOptions")), typeid(DbKey));
    EXPECT_NE(dynamic_cast<SolutionOption*>(out->getKey(L"Solutions\\S1\\SolutionOptions\\O1")),
              nullptr);
    EXPECT_EQ(plan->getKey(L"UserInput")->childCount(), 1u) << "the source keeps its children";
}

TEST(TypedKey, RegisteredFactoryIsUsed) {
    // The registry outlives this test, so the present entry is kept and put back below. Otherwise
    // later tests in the same process would see the factory registered here.
    TypedKeyFactory before = findTypedKeyFactory(kKeyTypeProduct);
    // 12 is not among the numbers rebuilt by default, so a Product in the result can be traced to
    // this registration.
    registerTypedKeyFactory(kKeyTypeProduct, &makeTypedKey<Product>);
    DbKey src(L"P");
    src.setIntProperty(L"KeyType", kKeyTypeProduct);
    std::unique_ptr<DbKey> out(rebuildTypedKey(src));
    EXPECT_NE(dynamic_cast<Product*>(out.get()), nullptr);
    registerTypedKeyFactory(kKeyTypeProduct, before);
    registerTypedKeyFactory(-1, &makeTypedKey<Product>);  // out of range: ignored, no crash
    registerTypedKeyFactory(100000, &makeTypedKey<Product>);
    EXPECT_EQ(findTypedKeyFactory(100000), nullptr);
}

TEST(KeyAccessors, FlagTable) {
    // The default stands in for a missing property and for nothing else. A missing flag with
    // default 5 reads 5, which fails the test for 1 but passes the one for non-zero. A stored
    // empty text or word reads 0 even when the default is 1, so both tests are false.
    struct Case {
        const wchar_t* stored;  // null: property missing
        int def;
        bool equalsOne, nonZero;
    } cases[] = {
        {nullptr, 0, false, false},
        {nullptr, 1, true, true},
        {nullptr, 5, false, true},
        {L"1", 0, true, true},
        {L"2", 0, false, true},
        {L"0", 1, false, false},
        // Words are no integers: they read as 0 (the Yes/No texts have accessors of their own).
        {L"-1", 0, false, true},
        {L"Yes", 1, false, false},
        {L"yES", 0, false, false},
        {L"No", 1, false, false},
        {L"NO", 1, false, false},
        {L"abc", 1, false, false},
        {L"", 1, false, false},
        {L" 1", 0, true, true},
        {L"Yess", 0, false, false},
    };
    for (const auto& c : cases) {
        DbKey k(L"K");
        // A null row stores nothing, which is not the same as storing an empty text: the first
        // takes the default, the second reads 0.
        if (c.stored) k.setStringProperty(L"Flag", c.stored);
        // The rows share the same two EXPECT lines, so the trace names the stored text of the row
        // that failed.
        SCOPED_TRACE(c.stored ? c.stored : L"(missing)");
        // The property is stored as Flag and read as flag and FLAG, so each row with a value also
        // checks that the name's case does not matter.
        EXPECT_EQ(keyacc::readFlag(k, L"flag", keyacc::FlagTest::EqualsOne, c.def), c.equalsOne);
        EXPECT_EQ(keyacc::readFlag(k, L"FLAG", keyacc::FlagTest::NonZero, c.def), c.nonZero);
    }
}

TEST(KeyAccessors, MissingPropertiesAndSubKeysGiveDefaults) {
    DbKey k(L"Empty");
    Product prod(std::wstring_view(L"P"));
    EXPECT_EQ(keyacc::readInt(k, L"Count", 42), 42);
    EXPECT_EQ(keyacc::readText(k, L"Text"), L"");
    EXPECT_EQ(keyacc::subKey(k, L"A\\B"), nullptr);
    EXPECT_TRUE(keyacc::entryList(k, L"List").empty());
    EXPECT_TRUE(keyacc::entryList(k, L"List", L"Mode", 1).empty());
    EXPECT_TRUE(keyacc::nameList(k, L"Names").empty());
    EXPECT_EQ(keyacc::messageText(k), L"");
    EXPECT_EQ(keyacc::readMsgId(k), 0u);
}

TEST(KeyAccessors, EntryAndNameLists) {
    DbKey k(L"Solution");
    DbKey* list = k.addKey(L"SystemChecks");
    list->addKey(L"A")->setIntProperty(L"Mode", 1);
    list->addKey(L"B");  // no Mode: left out by the filter
    // Lower-case name and text value: the filter must match this entry just as it matches A, while
    // D holds 5 and drops out.
    list->addKey(L"C")->setStringProperty(L"mode", L"1");
    list->addKey(L"D")->setIntProperty(L"Mode", 5);
    auto names = [](const std::vector<DbKey*>& keys) {
        std::vector<std::wstring> out;
        for (auto* key : keys) out.push_back(key->getName());
        return out;
    };
    EXPECT_EQ(names(keyacc::entryList(k, L"systemchecks")),
              (std::vector<std::wstring>{L"A", L"B", L"C", L"D"}));
    EXPECT_EQ(names(keyacc::entryList(k, L"SystemChecks", L"Mode", 1)),
              (std::vector<std::wstring>{L"A", L"C"}));

    // The values come back in the order of the property names by character code, not in the order
    // they were added: A is 0x41, _ is 0x5F and b is 0x62, which gives first, middle, second.
    // Folding the case in either direction would move _x to one end.
    DbKey* include = k.addKey(L"Include");
    include->setStringProperty(L"b", L"second");
    include->setStringProperty(L"A", L"first");
    include->setStringProperty(L"_x", L"middle");
    EXPECT_EQ(keyacc::nameList(k, L"Include"),
              (std::vector<std::wstring>{L"first", L"middle", L"second"}));
}

TEST(KeyAccessors, MsgIdParsing) {
    // The signed and unsigned spellings of an id must meet: -1073348605 plus 2^32 is 3221618691,
    // which is 0xC0060003. Keeping the low 32 bits also turns 4294967297, which is 2^32 + 1, into
    // 1.
    struct Case {
        const wchar_t* text;
        std::uint32_t id;
    } cases[] = {
        {L"3221618691", 0xC0060003u},
        {L"-1073348605", 0xC0060003u},
        {L"  +42", 42u},
        {L"0", 0u},
        {L"", 0u},
        {L"abc", 0u},
        {L"12abc", 12u},
        {L"-", 0u},
        {L"4294967297", 1u},
        {L"1073807361", 0x40010001u},
    };
    for (const auto& c : cases) EXPECT_EQ(keyacc::parseMsgId(c.text), c.id) << c.text;
}

TEST(KeyAccessors, MessageTextFromTheLexicon) {
    // The lookups below need the library, so the test stops here when it cannot be loaded.
    ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", MIREL_TEST_MEDIA_DIR L"/enu"), 0u);
    const std::wstring bad = L"Bad Parameter value.";
    struct Case {
        const wchar_t* msgId;
        std::wstring text;
    } cases[] = {
        {L"3221618691", bad}, {L"-1073348605", bad}, {L"0", L""}, {L"", L""}, {L"x1", L""},
    };
    for (const auto& c : cases) {
        Message m(std::wstring_view(L"M"));
        m.setStringProperty(L"MsgID", c.msgId);
        EXPECT_EQ(m.getMsgText(), c.text) << c.msgId;
    }
    // Inserts the accessor passes are filled; an entry without inserts keeps them as written.
    DbKey k(L"K");
    // The id has to be written in decimal, here 3221618702. The parser stops at the first
    // non-digit, so a text starting with 0x would read as 0 and give no message.
    k.setStringProperty(L"MsgID", std::to_wstring(0xC006000Eu));
    std::wstring withInserts = keyacc::messageText(k, L"MsgID", {L"P1", L"E"});
    EXPECT_NE(withInserts.find(L"P1"), std::wstring::npos);
    EXPECT_NE(withInserts.find(L"\r\nE"), std::wstring::npos);
    // getMsgText passes no inserts, so the marker %1 is still in the text. The view also works on
    // this key, which has no KeyType at all.
    EXPECT_NE(asMessage(&k).getMsgText().find(L"%1"), std::wstring::npos);
}

// Titles of options and checks, with and without the message library: the id's text when the
// library has one, else the key's plain text, never a made-up line. Mismatches as text.
std::string titleMismatches(bool loaded) {
    // Ids above 0 as signed numbers: an option looks up no other.
    const std::wstring text = L"Computer";
    // Both ids have the top bit clear and stay positive as signed numbers. An id such as
    // 0xC0060003 would be negative there.
    const wchar_t* known = L"1073807457";    // 0x40010061
    const wchar_t* unknown = L"1073872895";  // 0x4001FFFF: no text
    // The lambdas capture nothing and so convert to plain function pointers, which lets each row
    // apply the view of another role to the same kind of key.
    struct Row {
        const char* what;
        const wchar_t* idName;
        const wchar_t* id;
        std::wstring (*title)(DbKey*);
        const wchar_t* plain;  // the text the fallback gives
        bool fromLibrary;      // with the library, the id's text
    } rows[] = {
        {"option title", L"DisplayTitleMsgID", known,
         [](DbKey* k) { return asSolutionOption(k).getDisplayTitle(); }, L"Plain title", true},
        {"option title, unknown id", L"DisplayTitleMsgID", unknown,
         [](DbKey* k) { return asSolutionOption(k).getDisplayTitle(); }, L"Plain title", false},
        {"option description", L"DescriptionMsgID", known,
         [](DbKey* k) { return asSolutionOption(k).getDescription(); }, L"Plain title", true},
        {"check option title", L"DisplayTitleMsgID", known,
         [](DbKey* k) { return asCheckOption(k).getDisplayTitle(); }, L"Plain title", true},
        {"check option description", L"DescriptionMsgID", known,
         [](DbKey* k) { return asCheckOption(k).getDescription(); }, L"Plain description", true},
        {"check title", L"DisplayTitleMsgID", known,
         [](DbKey* k) { return asCheck(k).getDisplayTitle(); }, L"Plain title", true},
        {"check description", L"DescriptionMsgID", known,
         [](DbKey* k) { return asCheck(k).getDescription(); }, L"Plain description", true},
        {"check description, unknown id", L"DescriptionMsgID", unknown,
         [](DbKey* k) { return asCheck(k).getDescription(); }, L"Plain description", false},
    };
    std::string out;
    for (const Row& r : rows) {
        // A new key for each row, so that it holds one message id and no leftover from the row
        // before.
        DbKey k(L"K");
        k.setStringProperty(r.idName, r.id);
        // Both plain texts are set each time, so a fallback that reads the wrong property shows
        // up. An option's description is expected to fall back to DisplayTitle even though
        // Description is present, while checks and check options use Description.
        k.setStringProperty(L"DisplayTitle", L"Plain title");
        k.setStringProperty(L"Description", L"Plain description");
        // The id's text is expected when the library is loaded and knows the id. The rows with the
        // unknown id therefore expect the plain text in both runs.
        const std::wstring want = loaded && r.fromLibrary ? text : std::wstring(r.plain);
        const std::wstring got = r.title(&k);
        if (got != want)
            out += std::string(r.what) + ": '" + plat::toUtf8(got) + "', not '" +
                   plat::toUtf8(want) + "'\n";
    }
    // The message texts themselves are empty without the library, with or without inserts.
    if (!loaded && !(FormatResourceMessage(0xC006000Eu, L"P1", L"E").empty() &&
                     keyacc::messageTextOfId(0xC0060003u).empty()))
        out += "a message text without the library is not empty\n";
    // Empty means that the rows matched. The result is a text and not a set of EXPECTs because one
    // caller runs in a child process and can report through stderr and its exit code.
    return out;
}

}  // namespace

// The library's handle lives for the process: the rows without it run in a child of their own.
TEST(KeyAccessors, TitlesFallBackToPlainTextWithoutTheLibrary) {
    // In this style the child starts the test program afresh and runs just this test, so it does
    // not inherit a library that an earlier test loaded. A bare fork would carry the handle over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must come before the load below: the child runs the test body from its start up to this
    // statement. Mismatches go to stderr, which is shown when the exit code is not 0.
    EXPECT_EXIT(
        {
            const std::string failed = titleMismatches(false);
            std::fputs(failed.c_str(), stderr);
            std::exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", MIREL_TEST_MEDIA_DIR L"/enu"), 0u);
    EXPECT_EQ(titleMismatches(true), "");
}
