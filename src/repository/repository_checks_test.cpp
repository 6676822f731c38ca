// Check groups and check options: their accessors, loading Checks.xml into the repository, and the
// look-ups and sub-options the check plug-ins use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <typeinfo>

#include "foundation/keyconverter.h"
#include "platform/sim/context.h"
#include "repository/check.h"
#include "repository/component.h"
#include "repository/prodinfo_testing.h"

namespace fs = std::filesystem;
using namespace prodinfo_testing;

namespace {

// A key's dynamic type: typeid of a reference, so no call is evaluated inside typeid.
const std::type_info& typeOf(const DbKey& key) { return typeid(key); }

using Names = std::vector<std::wstring>;

// Reads a string property, with an empty string as the fallback. A null key gives the same empty
// result as an empty value, and the status of getStringProperty is dropped, so a comparison with a
// non-empty text is the stronger check.
std::wstring prop(const DbKey* k, const wchar_t* name) {
    std::wstring v;
    if (k) k->getStringProperty(name, v);
    return v;
}

class CheckKeysTest : public RepositoryTest {};

}  // namespace

// The numeric message id takes precedence over the literal text, but only when it is non-zero and
// resolves to a message. Otherwise the literal text is used, and with neither the result is empty.
TEST_F(CheckKeysTest, TitlesAndDescriptions) {
    struct Case {
        const char* label;
        const wchar_t* props;
        const wchar_t* title;
    } cases[] = {
        {"id 0 falls back", LR"(_DisplayTitleMsgID_="0" _DisplayTitle_="Plain")", L"Plain"},
        {"id without a text falls back", LR"(_DisplayTitleMsgID_="12345" _DisplayTitle_="Plain")",
         L"Plain"},
        {"neither", LR"(_Other_="x")", L""},
        {"id with a text wins", LR"(_DisplayTitleMsgID_="1073807429" _DisplayTitle_="Plain")",
         L"Status"},
        {"id above 2^31 in unsigned form", LR"(_DisplayTitleMsgID_="3221618691")",
         L"Bad Parameter value."},
        {"the same id in signed form", LR"(_DisplayTitleMsgID_=" -1073348605")",
         L"Bad Parameter value."},
    };
    // 3221618691 and -1073348605 are the same 32 bits, 0xC0060003: 3221618691 - 4294967296 =
    // -1073348605. Both spellings must therefore find the same message. The signed case also has a
    // space before the minus sign, which the number parsing has to accept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto k = parseTree(std::wstring(L"<_K_ ") + c.props + L"></_K_>");
        // Both views wrap the same key and must agree, since groups and options store their titles
        // under the same property names.
        EXPECT_EQ(asCheckOption(k.get()).getDisplayTitle(), c.title);
        EXPECT_EQ(asCheck(k.get()).getDisplayTitle(), c.title);
    }

    auto k = parseTree(LR"(<_K_ _DescriptionMsgID_="1073807429" _Description_="Plain"></_K_>)");
    EXPECT_EQ(asCheck(k.get()).getDescription(), L"Status");
    // With the id at 0 the stored text shows again, so the same key now answers "Plain" where it
    // answered "Status" before.
    k->setStringProperty(L"DescriptionMsgID", L"0");
    EXPECT_EQ(asCheckOption(k.get()).getDescription(), L"Plain");
    // The view writes through to the key it wraps, which is why the new text can be read back from
    // k itself.
    asCheckOption(k.get()).setDescription(L"New");
    EXPECT_EQ(prop(k.get(), L"Description"), L"New");
}

TEST_F(CheckKeysTest, SelectionTypesAndLists) {
    // A and C share CheckID 12, B lacks both Type and IsSelected, and C holds IsSelected 2. These
    // gaps and odd values are what tell the filters below apart.
    auto group = parseTree(
        LR"(<_G_ _IsSelected_="1"><_ChecksOptions_>)"
        LR"(<_A_ _CheckID_="12" _Type_="0" _IsSelected_="1"></_A_>)"
        LR"(<_B_ _CheckID_="17"></_B_>)"
        LR"(<_C_ _CheckID_="12" _Type_="2" _IsSelected_="2"></_C_>)"
        LR"(</_ChecksOptions_>)"
        LR"(<_MustExistProducts_><_P1_ _ProductID_="p"></_P1_></_MustExistProducts_>)"
        LR"(<_Include_ _1_="inc"></_Include_><_Exclude_ _1_="ex1" _2_="" _3_="ex3"></_Exclude_>)"
        LR"(</_G_>)");
    CheckView g(group.get());
    // Type 6 acts as a wildcard: it returns B as well, which has no Type and is left out when a
    // particular type is asked for.
    EXPECT_EQ(namesOf(g.getCheckOptionsByType(6)), (Names{L"A", L"B", L"C"}));
    EXPECT_EQ(namesOf(g.getCheckOptionsByType(0)), Names{L"A"});  // B has no Type
    EXPECT_EQ(namesOf(g.getCheckOptionsByType(2)), Names{L"C"});
    EXPECT_EQ(namesOf(g.getCheckOptionsByID(12)), (Names{L"A", L"C"}));
    EXPECT_TRUE(g.getCheckOptionsByID(0).empty());  // a missing CheckID is no id
    // Filter 2 wants IsSelected to be exactly 1, so C with its 2 is left out, as is B without the
    // property. Filter 3 returns the options whatever their selection, and filter 1 yields an
    // empty list.
    EXPECT_EQ(namesOf(g.getCheckOptions(2)), Names{L"A"});
    EXPECT_EQ(namesOf(g.getCheckOptions(3)), (Names{L"A", L"B", L"C"}));
    EXPECT_TRUE(g.getCheckOptions(1).empty());
    EXPECT_EQ(namesOf(g.getProducts(3)), Names{L"P1"});
    EXPECT_TRUE(g.getProducts(5).empty());
    EXPECT_TRUE(g.getProducts(1).empty());
    EXPECT_EQ(g.getIncludeExclude(1), Names{L"inc"});
    // The argument picks the list: 1 reads Include, 0 reads Exclude. The blank second entry of
    // Exclude is skipped without ending the list, so ex3 still follows ex1.
    EXPECT_EQ(g.getIncludeExclude(0), (Names{L"ex1", L"ex3"}));

    CheckOptionView b(group->getKey(L"ChecksOptions\\B"));
    EXPECT_FALSE(b.isSelected());
    // Only 1 counts as selected. Other values are stored as 0 rather than kept, so 2 and -1 read
    // back as 0.
    struct {
        int given, stored;
    } selections[] = {{1, 1}, {2, 0}, {0, 0}, {-1, 0}};
    for (const auto& s : selections) {
        // B starts without IsSelected, so the first pass also shows that the setter creates the
        // property.
        b.setSelected(s.given);
        EXPECT_EQ(prop(b.get(), L"IsSelected"), std::to_wstring(s.stored)) << s.given;
        g.setSelected(s.given);
        EXPECT_EQ(g.isSelected(), s.stored == 1) << s.given;
    }
}

// Sub-options are matched by name ignoring case. A second one with a known name adds its
// properties to the copy already there instead of becoming a sibling.
TEST_F(CheckKeysTest, SubOptionsMergeOnTheSameName) {
    CheckOption option(L"Ports");
    DbKey first(L"Port7420");
    first.setStringProperty(L"Value", L"7420");
    DbKey second(L"PORT7420");
    second.setStringProperty(L"IsSelected", L"1");

    DbKey* added = option.addSubOption(&first);
    ASSERT_NE(added, nullptr);
    EXPECT_NE(added, &first);  // a copy; the caller keeps its key
    // The same pointer comes back for the second key, so a caller holding the first result sees
    // the merged properties through it.
    EXPECT_EQ(option.addSubOption(&second), added);
    ASSERT_EQ(option.getSubOptions(3).size(), 1u);
    EXPECT_EQ(prop(added, L"Value"), L"7420");
    EXPECT_EQ(prop(added, L"IsSelected"), L"1");
    EXPECT_EQ(option.getSubOptions(2), std::vector<DbKey*>{added});
    EXPECT_TRUE(option.getSubOptions(4).empty());

    CheckOption empty(L"Empty");
    EXPECT_EQ(empty.addSubOption(nullptr), nullptr);
    // A null sub-option adds nothing, yet the SubOptions container is created all the same. Code
    // that must leave an option untouched has to test for null before it calls addSubOption.
    EXPECT_NE(empty.getKey(L"SubOptions"), nullptr);
}

TEST_F(CheckKeysTest, ClassesAndKeyTypes) {
    auto plain =
        parseTree(LR"(<_G_ _KeyType_="9"><_ChecksOptions_><_A_></_A_></_ChecksOptions_></_G_>)");
    // Building a Check from a plain key replaces the KeyType it brought along: the 9 in the source
    // becomes 16. An option gets 15.
    Check group(*plain);
    EXPECT_EQ(prop(&group, L"KeyType"), L"16");
    std::unique_ptr<DbKey> copy(group.clone());
    // clone must keep the dynamic type; a copy sliced to DbKey would still carry the number 16 but
    // fail here.
    EXPECT_EQ(typeOf(*copy), typeid(Check));
    CheckOption option(L"O");
    EXPECT_EQ(prop(&option, L"KeyType"), L"15");
    // An install plan gives check keys back as plain keys that keep their number.
    std::unique_ptr<DbKey> rebuilt(rebuildTypedKey(group));
    EXPECT_EQ(typeOf(*rebuilt), typeid(DbKey));
    EXPECT_EQ(prop(rebuilt.get(), L"KeyType"), L"16");
}

// The check keys know platform names up to W2K8 only; on every list the component keys also
// read, they answer as a component does except for a later system named by a non-empty list.
TEST_F(CheckKeysTest, PlatformSupportFollowsComponents) {
    const wchar_t* lists[][2] = {
        // SupportedPlatforms, SupportedArchs
        {L"", L""},
        {L"W2K3", L""},
        {L"w2k, W2K3,Vista", L"x86"},
        {L"W2K8,Windows7,W2K8R2", L"X64, ia64"},
        {L"", L"IA64"},
        {L"\"\"", L""},  // splits into no items
        {L"W2K", L"\"\""},
        {L"Vista", L"x64"},
    };
    for (const auto& l : lists) {
        DbKey k(L"K");
        // An empty entry leaves the property unset, so those rows cover a missing list, not one
        // that is present but blank.
        if (*l[0]) k.setStringProperty(L"SupportedPlatforms", l[0]);
        if (*l[1]) k.setStringProperty(L"SupportedArchs", l[1]);
        // Eight lists, 25 system numbers and 6 architecture numbers make 1200 combinations, each
        // asked of both views. The component's own answer is the expected value outside the band
        // handled below.
        for (int os = 0; os <= 24; ++os)
            for (int arch = 0; arch <= 5; ++arch) {
                // The test is on the raw text, not on its items. A list holding just a pair of
                // quotes splits into nothing but is not empty text, so systems 15 to 22 are still
                // refused; with no list at all they follow the component.
                bool later = os >= 15 && os <= 22 && *l[0];
                bool expected = later ? false : component::isSupported(k, os, arch, 0);
                EXPECT_EQ(asCheckOption(&k).isSupported(os, arch), expected)
                    << plat::toUtf8(l[0]) << " / " << plat::toUtf8(l[1]) << " os " << os << " arch "
                    << arch;
                EXPECT_EQ(asCheck(&k).isSupported(os, arch), expected);
            }
    }
    DbKey k(L"K");
    k.setStringProperty(L"SupportedPlatforms", L"Windows7,W2K8R2");
    // Here the two rules part: the component accepts 18 and 19 by this list, while the check
    // option refuses them because they fall within 15 to 22.
    for (int os : {18, 19}) {
        EXPECT_TRUE(component::isSupported(k, os, 3, 0)) << os;
        EXPECT_FALSE(asCheckOption(&k).isSupported(os, 3)) << os;
    }
    // 23 lies past that band, so the same list does not exclude it.
    EXPECT_TRUE(asCheckOption(&k).isSupported(23, 3));
    // The server-core flag of a component plays no part.
    k.setStringProperty(L"SupportServerCore", L"0");
    k.setStringProperty(L"SupportedPlatforms", L"W2K8");
    EXPECT_TRUE(asCheckOption(&k).isSupported(14, 1));
}

namespace {

// Checks.xml is read from the program's folder, a temporary one here.
class LoadChecksTest : public RepositoryTest {
protected:
    // Makes a folder per test and points the program folder variable at it, so loadChecks, which
    // passes no folder of its own, reads the file written there. The variable belongs to the whole
    // process, hence the unset in TearDown.
    void SetUp() override {
        RepositoryTest::SetUp();
        std::string pattern = (fs::temp_directory_path() / "checks-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real folder name only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv(plat::kEnvProgramDir, dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(plat::kEnvProgramDir);
        // Removal goes by dir_, not by the environment variable: the sample media test points the
        // variable at the media folder, which must not be deleted.
        fs::remove_all(dir_);
        RepositoryTest::TearDown();
    }
    // Saves a tree as Checks.xml in the temporary folder. A failed ASSERT in here returns from
    // this helper only; the calling test is marked failed but carries on.
    void writeChecks(std::wstring_view text) {
        auto tree = parseTree(text);
        ASSERT_TRUE(tree);
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(tree.get(), L"Checks.xml",
                                                    plat::fromUtf8(dir_.string())),
                  0u);
    }
    fs::path dir_;
};

// Two groups share CheckID 40; G1 holds it twice.
const wchar_t* const kGroups =
    LR"(<_Checks_>)"
    LR"(<_G1_ _IsSelected_="1"><_ChecksOptions_>)"
    LR"(<_NoId_ _Type_="1"></_NoId_>)"
    LR"(<_Health_ _CheckID_="40" _Type_="3"></_Health_>)"
    LR"(<_Health2_ _CheckID_="40"></_Health2_>)"
    LR"(</_ChecksOptions_></_G1_>)"
    LR"(<_G2_><_ChecksOptions_><_Other_ _CheckID_="40"></_Other_><_Ports_ _CheckID_="18"></_Ports_>)"
    LR"(</_ChecksOptions_></_G2_>)"
    LR"(<_G3_ _IsSelected_="2"></_G3_>)"
    LR"(</_Checks_>)";

}  // namespace

TEST_F(LoadChecksTest, LoadReplacesTheChecksKey) {
    load(LR"(<_R_><_Checks_><_Old_></_Old_></_Checks_></_R_>)");
    writeChecks(kGroups);
    // Old must not appear beside the new groups: loadChecks destroys the existing Checks key
    // before it attaches the tree from the file.
    EXPECT_EQ(repo_.loadChecks(), 0);
    EXPECT_EQ(namesOf(repo_.getChecks(3)), (Names{L"G1", L"G2", L"G3"}));
    EXPECT_EQ(namesOf(repo_.getChecks(2)), Names{L"G1"});  // G2 has no IsSelected, G3 has 2
    EXPECT_TRUE(repo_.getChecks(1).empty());

    // A file that cannot be read leaves no definitions.
    fs::remove(dir_ / "Checks.xml");
    // The return value is 0 even when the file is missing, so it cannot tell success from failure.
    // The groups of the first load are gone because the old key is destroyed before the file is
    // read.
    EXPECT_EQ(repo_.loadChecks(), 0);
    EXPECT_EQ(key(L"Checks"), nullptr);
    EXPECT_TRUE(repo_.getChecks(3).empty());
    EXPECT_EQ(repo_.getCheckOption(40), nullptr);

    // The root's name is compared ignoring case.
    writeChecks(LR"(<_CHECKS_><_G_></_G_></_CHECKS_>)");
    EXPECT_EQ(repo_.loadChecks(), 0);
    EXPECT_EQ(namesOf(repo_.getChecks(3)), Names{L"G"});
}

// A file with a different root is rejected after the old Checks key has been destroyed, so the
// repository ends up without definitions. UserInput, which an attached tree would have merged
// into, must keep its InstallMode 1 and gain no child.
TEST_F(LoadChecksTest, AnotherRootAttachesNothing) {
    load(
        LR"(<_R_><_Checks_><_Old_></_Old_></_Checks_>)"
        LR"(<_UserInput_ _InstallMode_="1"></_UserInput_></_R_>)");
    writeChecks(LR"(<_UserInput_ _InstallMode_="5"><_G_></_G_></_UserInput_>)");
    EXPECT_EQ(repo_.loadChecks(), 0);
    EXPECT_EQ(prop(key(L"UserInput"), L"InstallMode"), L"1");
    EXPECT_EQ(key(L"UserInput\\G"), nullptr);
    EXPECT_EQ(repo_.childCount(), 1u);  // the old Checks is gone, nothing came in
    EXPECT_TRUE(repo_.getChecks(3).empty());
}

TEST_F(LoadChecksTest, OptionsByCheckId) {
    load(std::wstring(L"<_R_>") + kGroups + L"</_R_>");
    // Three options carry id 40, and the first in document order wins: G1 is searched before G2,
    // and Health comes before Health2.
    EXPECT_EQ(repo_.getCheckOption(40), key(L"Checks\\G1\\ChecksOptions\\Health"));
    EXPECT_EQ(repo_.getCheckOption(18), key(L"Checks\\G2\\ChecksOptions\\Ports"));
    // The id variable in getCheckOption starts at 0, so its status test is what keeps an option
    // without a CheckID from matching a search for 0.
    EXPECT_EQ(repo_.getCheckOption(0), nullptr);  // NoId has no CheckID
    EXPECT_EQ(repo_.getCheckOption(99), nullptr);

    // A key of the caller's stands for Checks: the per-host results tree of the plug-ins.
    load(
        LR"(<_R_><_Results_><_Hosts_><_N1_><_G_><_ChecksOptions_><_Mine_ _CheckID_="40">)"
        LR"(</_Mine_></_ChecksOptions_></_G_></_N1_></_Hosts_></_Results_></_R_>)");
    const DbKey* host = key(L"Results\\Hosts\\N1");
    EXPECT_EQ(repo_.getCheckOption(40, host), key(L"Results\\Hosts\\N1\\G\\ChecksOptions\\Mine"));
    // A given key replaces the root's Checks completely. Its children are taken as the groups and
    // there is no fallback, so an id absent below the host is simply not found.
    EXPECT_EQ(repo_.getCheckOption(18, host), nullptr);
    EXPECT_EQ(namesOf(repo_.getChecks(3, host)), Names{L"G"});
}

TEST_F(LoadChecksTest, SubOptionsReachEveryMatch) {
    // Without definitions nothing changes.
    DbKey port(L"Port7420");
    port.setStringProperty(L"Value", L"7420");
    // No match is not an error: the result is 0, and no empty Checks key is created along the way.
    EXPECT_EQ(repo_.addCheckSubOption(&port, 40), 0);
    EXPECT_EQ(repo_.childCount(), 0u);

    load(std::wstring(L"<_R_>") + kGroups + L"</_R_>");
    // One source key serves all three options with id 40, each of which receives its own copy.
    EXPECT_EQ(repo_.addCheckSubOption(&port, 40), 0);
    DbKey again(L"PORT7420");
    again.setStringProperty(L"IsSelected", L"1");
    EXPECT_EQ(repo_.addCheckSubOption(&again, 40), 0);
    for (const wchar_t* option : {L"G1\\ChecksOptions\\Health", L"G1\\ChecksOptions\\Health2",
                                  L"G2\\ChecksOptions\\Other"}) {
        SCOPED_TRACE(plat::toUtf8(option));
        DbKey* o = key(std::wstring(L"Checks\\") + option);
        std::vector<DbKey*> subs = asCheckOption(o).getSubOptions(3);
        // The second call differs only in the case of the name, so it merges: one sub-option
        // remains, under the name first given, with Value from the first key and IsSelected from
        // the second.
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_EQ(subs[0]->getName(), L"Port7420");
        EXPECT_EQ(prop(subs[0], L"Value"), L"7420");
        EXPECT_EQ(prop(subs[0], L"IsSelected"), L"1");
    }
    EXPECT_EQ(key(L"Checks\\G2\\ChecksOptions\\Ports\\SubOptions"), nullptr);
    EXPECT_EQ(port.getParent(), nullptr);  // the caller's keys stay the caller's

    // 0xC0060003 does not fit a positive int, so the cast gives the negative value that the int
    // return carries. The null test comes before the search; otherwise addSubOption would leave an
    // empty SubOptions key on Ports.
    EXPECT_EQ(repo_.addCheckSubOption(nullptr, 18), static_cast<int>(0xC0060003u));
    EXPECT_EQ(key(L"Checks\\G2\\ChecksOptions\\Ports\\SubOptions"), nullptr);
}

// The staged sample: every group names its plug-in, and every option's CheckID is one that
// plug-in runs.
TEST_F(LoadChecksTest, SampleMediaDefinitions) {
    ::setenv(plat::kEnvProgramDir, MIREL_TEST_MEDIA_DIR, 1);
    ASSERT_EQ(repo_.loadChecks(), 0);
    // The three id sets do not overlap, so an option placed in a group of the wrong plug-in fails
    // the count below. A new check in the sample needs its id added here.
    const std::map<std::wstring, std::set<int>> idsOf = {
        {L"probecore.dll", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 28, 29, 30,
                            31, 32, 33, 34, 35, 36, 37, 40, 41, 43, 48, 49, 50, 51, 54}},
        {L"probemail.dll", {22, 23, 24, 25, 26, 27, 47}},
        {L"probedb.dll", {44, 46, 52}},
    };
    std::vector<DbKey*> groups = repo_.getChecks(3);
    // This is the real proof that the sample was read, since loadChecks returns 0 for an
    // unreadable file too.
    ASSERT_FALSE(groups.empty());
    EXPECT_FALSE(repo_.getChecks(2).empty());
    for (DbKey* g : groups) {
        SCOPED_TRACE(plat::toUtf8(g->getName()));
        // The map look-up is exact, so the plug-in name in the sample has to match in case as
        // well.
        auto ids = idsOf.find(asCheck(g).getRptDllName());
        ASSERT_NE(ids, idsOf.end());
        EXPECT_FALSE(asCheck(g).getDisplayTitle().empty());
        std::vector<DbKey*> options = asCheck(g).getCheckOptionsByType(6);
        EXPECT_FALSE(options.empty());
        for (DbKey* o : options) {
            SCOPED_TRACE(plat::toUtf8(o->getName()));
            EXPECT_TRUE(o->hasProperty(L"CheckID"));
            EXPECT_EQ(ids->second.count(asCheckOption(o).getCheckID()), 1u);
            EXPECT_FALSE(asCheckOption(o).getDisplayTitle().empty());
        }
    }
    EXPECT_EQ(asCheckOption(repo_.getCheckOption(40)).getDiscoveryDLL(), L"volscout.dll");
    EXPECT_FALSE(asCheckOption(repo_.getCheckOption(18)).getSubOptions(2).empty());
}
