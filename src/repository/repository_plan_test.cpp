/*
 * Writes install plans to a temporary folder, loads them into a repository and checks what was
 * merged, then does the reverse with the repository dump. Loading must rebuild each key as the
 * class its KeyType calls for, keep what the plan does not mention, and change nothing when the
 * plan is unreadable or cut. Dumping must write the whole tree as UTF-16LE with passwords masked,
 * and leave the previous dump whole on failure. The fixture points the program folder at the
 * temporary one, so calls that name no folder end up there too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>

#include "foundation/keyconverter.h"
#include "foundation/system.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "repository/cluster_dr.h"
#include "repository/component.h"
#include "repository/message_key.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as written, including the zero bytes of UTF-16 and the line ends. A
// file that cannot be opened gives an empty string.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The class a key was built as.
std::string classOf(const DbKey* k) {
    if (!k) return "null";
    if (dynamic_cast<const Solution*>(k)) return "Solution";
    if (dynamic_cast<const SolutionOption*>(k)) return "SolutionOption";
    if (dynamic_cast<const Component*>(k)) return "Component";
    if (dynamic_cast<const UserInput*>(k)) return "UserInput";
    if (dynamic_cast<const RepositoryInitParams*>(k)) return "RepositoryInitParams";
    // An exact type comparison, because a cast to the base class would succeed for any key and
    // hide a class missing from the list above. Such a class is reported by its runtime type name
    // in the failure message.
    if (typeid(*k) == typeid(DbKey)) return "DbKey";
    return typeid(*k).name();
}

// A key without KeyType gives 0, which is what the table expects for plain containers such as
// Solutions.
int keyType(const DbKey* k) {
    int type = 0;
    k->getIntProperty(L"KeyType", type);
    return type;
}

std::wstring text(const DbKey* k, const wchar_t* name) {
    std::wstring v;
    k->getStringProperty(name, v);
    return v;
}

// Gives each test an empty folder of its own, which also serves as the program folder while the
// test runs.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() needs the six trailing X characters and overwrites them in this buffer, so the
        // folder's name may be read only after the call.
        std::string pattern = (fs::temp_directory_path() / "plan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        wdir_ = plat::fromUtf8(dir_.string());
        ::setenv(plat::kEnvProgramDir, dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(plat::kEnvProgramDir);
        // Removes plans and dumps together with the folder, so tests need not delete their files.
        fs::remove_all(dir_);
    }
    // Writes the tree as the plan writer does: key-tree text, UTF-16LE.
    void writePlan(const DbKey& plan, const wchar_t* name = L"install.xml") {
        // A failed assertion here leaves only this helper; the calling test goes on and fails at
        // its load.
        ASSERT_EQ(KeyConverter().saveDbKeyToXMLFile(&plan, name, wdir_), 0u);
    }

    // The same folder twice: as a path for the test's own file access and as wide text for the
    // repository's functions.
    fs::path dir_;
    std::wstring wdir_;
};

}  // namespace

// One plan with each typed class goes through the file and comes back into a repository that
// already has content, so both the rebuilding of classes and the merge are seen.
TEST_F(PlanTest, WrittenPlanLoadsBackWithClassesByKeyType) {
    DbKey plan(L"InstallPlan");
    plan.setIntProperty(L"KeyType", 6);
    plan.setStringProperty(L"Foo", L"plan");
    auto* solution = new Solution(std::wstring_view(L"S1"));
    solution->setStringProperty(L"SolutionID", L"soln.1");
    (void)solution->addKeyAt(L"SolutionOptions", new SolutionOption(std::wstring_view(L"O1")));
    // A plain key with a KeyType of 9 must come back as a plain key with the number kept: having a
    // KeyType is not enough to get a class of its own.
    solution->addKey(L"SystemChecks\\C1")->setIntProperty(L"KeyType", 9);
    (void)plan.addKeyAt(L"Solutions", solution);
    (void)plan.addKeyAt(L"Components", new Component(std::wstring_view(L"comp.1")));
    (void)plan.addChild(new UserInput(std::wstring_view(L"UserInput")));
    (void)plan.addChild(new RepositoryInitParams());
    plan.addKey(L"Globals")->setStringProperty(L"MasterHost", L"NODE1");
    writePlan(plan);

    MirelRepository repo{L"MirelRepository"};
    // Foo is also in the plan and gets overwritten; Keep and the Discovery key are not, and must
    // survive the load.
    repo.setStringProperty(L"Foo", L"old");
    repo.setStringProperty(L"Keep", L"1");
    repo.addKey(L"Discovery\\WORKGROUP");
    ASSERT_EQ(repo.initFromInstallXML(L"install.xml", wdir_.c_str()), 0);

    EXPECT_EQ(repo.getName(), L"InstallPlan");
    EXPECT_EQ(text(&repo, L"Foo"), L"plan");
    EXPECT_EQ(text(&repo, L"Keep"), L"1");
    // The plan built here sets no version; the load itself stamps the repository with the running
    // build's.
    EXPECT_EQ(repo.getVersion(), mirelBuildVersion());
    EXPECT_TRUE(repo.getKey(L"Discovery\\WORKGROUP"));

    // The typed keys were given no KeyType above, apart from C1, so the numbers expected here come
    // from their classes.
    struct Case {
        const wchar_t* path;
        const char* cls;
        int keyType;
    } cases[] = {
        {L"Solutions", "DbKey", 0},
        {L"Solutions\\S1", "Solution", 2},
        {L"Solutions\\S1\\SolutionOptions\\O1", "SolutionOption", 3},
        {L"Solutions\\S1\\SystemChecks\\C1", "DbKey", 9},
        {L"Components\\comp.1", "Component", 1},
        {L"UserInput", "UserInput", 5},
        {L"RepositoryInitParams", "RepositoryInitParams", 7},
        {L"Globals", "DbKey", 0},
    };
    for (const auto& c : cases) {
        DbKey* k = repo.getKey(c.path);
        // Stops at a missing key, because keyType() dereferences the pointer.
        ASSERT_TRUE(k) << c.path;
        EXPECT_EQ(classOf(k), c.cls) << c.path;
        EXPECT_EQ(keyType(k), c.keyType) << c.path;
    }
    EXPECT_EQ(text(repo.getKey(L"Globals"), L"MasterHost"), L"NODE1");

    // The rebuild on its own gives the caller a new tree of the same shape.
    std::unique_ptr<DbKey> copy(repo._initFromInstallXML(repo.getKey(L"Solutions")));
    ASSERT_TRUE(copy);
    // The copy starts at an untyped container, and the classes below it are still rebuilt.
    EXPECT_EQ(classOf(copy->getKey(L"S1")), "Solution");
    EXPECT_EQ(repo._initFromInstallXML(nullptr), nullptr);
}

TEST_F(PlanTest, LoadingAgainMergesIntoTheSameKeys) {
    DbKey first(L"Plan");
    DbKey* s1 = first.addKeyAt(L"Solutions", new Solution(std::wstring_view(L"S1")));
    s1->setStringProperty(L"P", L"1");
    s1->setStringProperty(L"Q", L"a");
    (void)s1->addKeyAt(L"SolutionOptions", new SolutionOption(std::wstring_view(L"O1")));
    writePlan(first, L"first.xml");

    DbKey second(L"Plan");
    // "SOLUTIONS" and "s1" differ from the first plan in case only, so they must merge into
    // Solutions and S1 and not become second keys.
    DbKey* again = second.addKeyAt(L"SOLUTIONS", new Solution(std::wstring_view(L"s1")));
    again->setStringProperty(L"P", L"2");
    (void)again->addKeyAt(L"SolutionOptions", new SolutionOption(std::wstring_view(L"O2")));
    writePlan(second, L"second.xml");

    MirelRepository repo{L"Mirel"};
    ASSERT_EQ(repo.initFromInstallXML(L"first.xml", wdir_.c_str()), 0);
    // The same plan loaded twice must add nothing: the counts below would show any duplicate.
    ASSERT_EQ(repo.initFromInstallXML(L"first.xml", wdir_.c_str()), 0);
    ASSERT_EQ(repo.initFromInstallXML(L"second.xml", wdir_.c_str()), 0);

    ASSERT_EQ(repo.childCount(), 1u);
    DbKey* solutions = repo.getKey(L"Solutions");
    ASSERT_EQ(solutions->childCount(), 1u);
    DbKey* s = solutions->children()[0];
    EXPECT_EQ(classOf(s), "Solution");
    // P is in both plans and takes the later value, 2; Q is only in the first and stays "a".
    EXPECT_EQ(text(s, L"P"), L"2");
    EXPECT_EQ(text(s, L"Q"), L"a");
    const DbKey* options = s->getKey(L"SolutionOptions");
    ASSERT_EQ(options->childCount(), 2u);
    // O2 arrived through a merge into an existing solution and must still have its class.
    EXPECT_EQ(classOf(options->children()[1]), "SolutionOption");
}

TEST_F(PlanTest, UnreadablePlanLeavesTheRepositoryAlone) {
    MirelRepository repo{L"Mirel"};
    // An old version makes it visible if a refused load stamps the build version before the plan
    // has been accepted.
    repo.setStringProperty(L"Version", L"old");
    repo.addKey(L"UserInput\\Hosts\\N1");
    const std::wstring before = KeyConverter().convertDbKeyToXML(&repo);

    // Plain eight-bit text where the loader expects UTF-16LE. The temporary stream closes at the
    // end of the statement, so the file is complete before it is read.
    std::ofstream(dir_ / "eight-bit.xml", std::ios::binary) << "<_Plan_>\r\n</_Plan_>";
    for (const wchar_t* name : {L"missing.xml", L"eight-bit.xml"}) {
        EXPECT_EQ(repo.initFromInstallXML(name, wdir_.c_str()), 9) << name;
        EXPECT_EQ(KeyConverter().convertDbKeyToXML(&repo), before) << name;
    }
    // A plan cut anywhere before the root's closing tag is refused whole.
    DbKey whole(L"Plan");
    whole.addKey(L"onAction\\Components\\C1")->setIntProperty(L"SequenceNumber", 1);
    whole.addKey(L"PostAction");
    const std::string text = KeyConverter().convertDbKeyToUtf16le(&whole);
    // Lengths are in bytes and a character here takes two, so the last two cuts drop two
    // characters and one. Missing just the final character is already enough for kPlanCut.
    for (std::size_t keep : {text.size() / 2, text.size() - 4, text.size() - 2}) {
        std::ofstream(dir_ / "cut.xml", std::ios::binary) << text.substr(0, keep);
        EXPECT_EQ(repo.initFromInstallXML(L"cut.xml", wdir_.c_str()), MirelRepository::kPlanCut)
            << keep;
        // Compared after each cut, since a later load could otherwise hide which one had changed
        // the repository.
        EXPECT_EQ(KeyConverter().convertDbKeyToXML(&repo), before) << keep;
    }
    // Null and empty arguments mean install.xml in the program's folder.
    EXPECT_EQ(repo.initFromInstallXML(nullptr, nullptr), 9);
    DbKey plan(L"Plan");
    writePlan(plan);
    EXPECT_EQ(repo.initFromInstallXML(nullptr, L""), 0);
    EXPECT_EQ(repo.getName(), L"Plan");
    EXPECT_EQ(repo.getVersion(), mirelBuildVersion());
}

TEST_F(PlanTest, DumpWritesTheWholeRepositoryAsUtf16) {
    MirelRepository repo{L"Mirel"};
    repo.setStringProperty(L"Guid", L"{G}");
    (void)repo.addKeyAt(L"Solutions", new Solution(std::wstring_view(L"S1")));
    EXPECT_EQ(repo.dumpRepository(), 0);
    const std::string bytes = readBytes(dir_ / "repositoryDump.xml");
    // Searching from position 0 and expecting 0 tests that the file starts with this text, so
    // there is no byte order mark in front of the root.
    EXPECT_EQ(bytes.rfind(plat::toUtf16le(L"<_Mirel_\r\n\t_Guid_=\"{G}\""), 0), 0u);
    // The plain converter does not mask passwords, so its text can equal the dump only while the
    // repository holds none.
    EXPECT_EQ(plat::fromUtf16le(bytes), KeyConverter().convertDbKeyToXML(&repo));

    // A later dump replaces the file.
    repo.addKey(L"Report");
    EXPECT_EQ(repo.dumpRepository(), 0);
    EXPECT_EQ(plat::fromUtf16le(readBytes(dir_ / "repositoryDump.xml")),
              KeyConverter().convertDbKeyToXML(&repo));

    // The cluster account's password is written masked and kept in the repository.
    asClusterDR(repo.addKey(L"Clusters\\CLUSA")).setPassword(L"s3cret");
    EXPECT_EQ(repo.dumpRepository(), 0);
    const std::wstring dumped = plat::fromUtf16le(readBytes(dir_ / "repositoryDump.xml"));
    EXPECT_NE(dumped.find(L"_Password_=\"********\""), std::wstring::npos);
    EXPECT_EQ(dumped.find(L"s3cret"), std::wstring::npos);
    // Masking applies to the written text alone; the key in memory still gives the real password.
    EXPECT_EQ(asClusterDR(repo.getKey(L"Clusters\\CLUSA")).getPassword(), L"s3cret");

    // A dump that cannot replace the last one leaves that one whole and says why; nothing of
    // the attempt stays behind.
    const std::string last = readBytes(dir_ / "repositoryDump.xml");
    repo.addKey(L"Later");
    // The folder stays writable, so the read-only file alone makes the dump fail, with Windows'
    // access denied code, 5.
    fs::permissions(dir_ / "repositoryDump.xml", fs::perms::owner_write, fs::perm_options::remove);
    std::uint32_t error = 0;
    std::wstring path;
    // The return value is 0 even on failure. A caller that needs to know must pass the error
    // pointer, and the path is filled in either way.
    EXPECT_EQ(repo.dumpRepository(&error, &path), 0);
    EXPECT_EQ(error, 5u);
    EXPECT_EQ(path, folderFilePath(wdir_, L"repositoryDump.xml"));
    EXPECT_EQ(readBytes(dir_ / "repositoryDump.xml"), last);
    // The old dump must be the only entry left, which proves that the file written beside it was
    // removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // No folder to write to: still 0, and no file.
    ::setenv(plat::kEnvProgramDir, (dir_ / "gone").c_str(), 1);
    EXPECT_EQ(repo.dumpRepository(&error), 0);
    // Windows' code for a path not found. The dump does not create the missing folder.
    EXPECT_EQ(error, 3u);
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
}
