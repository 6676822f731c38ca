// Loading the product description: the sample media and small hand-made files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "repository/component.h"
#include "repository/message_key.h"
#include "repository/prodinfo_testing.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

using namespace prodinfo_testing;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::wstring>;

// Gives each test a private folder for its hand-made files and puts the global MirelDb back
// afterwards, so tests can point it at a repository of their own.
class ProdInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadMessages(); }

    void SetUp() override {
        // The process id keeps parallel test processes apart, and the counter separates the tests
        // within one process.
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("prodinfo-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        saved_ = MirelDb;
    }
    void TearDown() override {
        // Some tests set MirelDb to a repository on their own stack. Without this step the global
        // would still point at it after the test had ended.
        MirelDb = saved_;
        // With an error code remove_all reports a failed deletion there and does not throw a
        // filesystem error out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void writeBytes(const std::string& name, const std::string& bytes) {
        // Binary mode keeps the UTF-16 bytes free of newline translation. The stream is a
        // temporary, so the file is flushed and closed before the loader opens it.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::wstring folder() const { return dir_.wstring(); }

    fs::path dir_;
    MirelRepository* saved_ = nullptr;
};

// The constants from here on are one section each of a description file. Tests combine them, or
// leave one out to make the loader stop at a known point.
const wchar_t* const kMirel = LR"(<_Mirel_ _Guid_="{G-1}" _ReleaseMode_="1"></_Mirel_>)";
const wchar_t* const kComponents =
    LR"(<_Components_><_Vm_ _KeyType_="9" _PackageName_="vm.msi"></_Vm_></_Components_>)";
const wchar_t* const kSolutions =
    LR"(<_Solutions_><_S1_ _SolutionID_="S1"><_SolutionOptions_><_O1_ _OptionID_="O1"></_O1_>)"
    LR"(</_SolutionOptions_></_S1_></_Solutions_>)";
const wchar_t* const kSequence = LR"(<_InstallSequence_ _Vm_="1"></_InstallSequence_>)";
const wchar_t* const kPlatforms = LR"(<_Platforms_><_W2K3_></_W2K3_></_Platforms_>)";

// Puts the sections inside the root element in the order given; a section left out of the list is
// simply absent from the text.
std::wstring file(std::initializer_list<const wchar_t*> parts) {
    std::wstring text = L"<_ProductInformation_>";
    for (const wchar_t* p : parts) text += p;
    return text + L"</_ProductInformation_>";
}

}  // namespace

// Checks the shape of the loaded tree: the order of the root's children, and which keys become
// typed objects and which stay plain.
TEST_F(ProdInfoTest, SampleMediaLoadsIntoTheRoot) {
    MirelRepository repo(L"MirelRepository");
    ASSERT_EQ(repo.initFromProdInfoXML(L"productInformation.xml", mediaDir().c_str(), nullptr), 0);

    EXPECT_EQ(repo.getName(), L"Mirel");
    // UserInput first, then the Mirel key's own children, then the four lists.
    EXPECT_EQ(namesOf(repo.getChildren()), (Names{L"UserInput", L"Languages", L"Components",
                                                  L"Solutions", L"InstallSequence", L"Platforms"}));
    // A GUID in its usual text form has 36 characters, and the two braces make 38.
    EXPECT_EQ(repo.getGuid().size(), 38u);
    EXPECT_EQ(repo.getReleaseArch(), 2);
    EXPECT_GT(repo.getMirelCacheSpaceRequired(), 0);
    EXPECT_TRUE(repo.hasProperty(L"64BitOS"));
    EXPECT_NE(dynamic_cast<UserInput*>(repo.getKey(L"UserInput")), nullptr);

    for (DbKey* c : repo.getKey(L"Components")->children()) {
        // Looks at the real class of the key, since attachTyped should have replaced the reader's
        // plain key by a Component. The KeyType of 1 goes with that class, as 2 does with Solution
        // below.
        EXPECT_NE(dynamic_cast<Component*>(c), nullptr) << c->getName();
        EXPECT_EQ(keyacc::readInt(*c, L"KeyType", 0), 1);
    }
    for (DbKey* s : repo.getKey(L"Solutions")->children()) {
        EXPECT_NE(dynamic_cast<Solution*>(s), nullptr) << s->getName();
        EXPECT_EQ(keyacc::readInt(*s, L"KeyType", 0), 2);
        // Keys below a solution stay as the reader made them.
        for (DbKey* o : asSolution(s).getSolutionOptions(3)) {
            EXPECT_EQ(dynamic_cast<SolutionOption*>(o), nullptr);
            EXPECT_FALSE(o->hasProperty(L"KeyType"));
        }
    }
}

// The sample is what every later stage reads: its names must resolve and its ids must have texts.
TEST_F(ProdInfoTest, SampleMediaIsConsistent) {
    MirelRepository repo(L"MirelRepository");
    // A null file name makes the loader fall back to productInformation.xml, so this load also
    // covers the default.
    ASSERT_EQ(repo.initFromProdInfoXML(nullptr, mediaDir().c_str(), nullptr), 0);
    // From here on the global refers to this local repository; TearDown restores the former value.
    MirelDb = &repo;

    // Uses EXPECT, so one broken reference does not hide the others; the second argument tells
    // which key holds the bad name.
    auto expectComponent = [&](const std::wstring& name, const std::wstring& where) {
        EXPECT_NE(repo.getComponent(name), nullptr) << name << " named by " << where;
    };
    const DbKey* sequence = repo.getKey(L"InstallSequence");
    for (DbKey* c : repo.getKey(L"Components")->children()) {
        // Sequence numbers are properties of the InstallSequence key, each named after its
        // component.
        EXPECT_TRUE(sequence->hasProperty(c->getName()))
            << c->getName() << " has no sequence number";
        std::wstring parent;
        // Only a component that is an option of another one has a parent to resolve; getOptionOf
        // returns false for the rest.
        if (asComponent(c).getOptionOf(parent)) expectComponent(parent, c->getName());
        for (DbKey* pre : asComponent(c).getPreRequisiteSw(3))
            expectComponent(keyacc::readText(*pre, L"ProductID"), c->getName());
        EXPECT_FALSE(asComponent(c).getPackageName().empty()) << c->getName();
    }
    std::set<int> cmdIds;
    for (DbKey* s : repo.getSolutions(3)) {
        SolutionView sol = asSolution(s);
        EXPECT_EQ(sol.getSolutionID(), s->getName());
        // The insert reports false for an id already in the set, so two solutions sharing a
        // command line id fail at the second one.
        EXPECT_TRUE(cmdIds.insert(sol.getCmdLnID()).second) << s->getName();
        for (const auto& name : keyacc::nameList(*s, L"Components"))
            expectComponent(name, s->getName());
        // Compares the components that were resolved with the names listed, so a name lost on the
        // way shows up as a smaller count.
        EXPECT_EQ(sol.getComponents().size(), keyacc::nameList(*s, L"Components").size());
        for (const auto& id : sol.getIncludeExclude(1, 0))
            EXPECT_NE(repo.getSolution(id), nullptr) << id;
        // The warning text is demanded only where a reboot is; a solution without one may leave it
        // empty.
        if (sol.isRebootRequired()) {
            EXPECT_FALSE(sol.getRebootWarning().empty()) << s->getName();
        }
        for (DbKey* check : sol.getSystemChecks()) {
            // A check whose message id is 0 has no text to look up and is passed over.
            if (keyacc::readMsgId(*check)) {
                EXPECT_FALSE(asMessage(check).getMsgText().empty()) << check->getName();
            }
        }
        for (DbKey* o : sol.getSolutionOptions(3)) {
            SolutionOptionView opt = asSolutionOption(o);
            EXPECT_FALSE(opt.getCmdLnID().empty()) << opt.getOptionID();
            for (const auto& name : keyacc::nameList(*o, L"Components"))
                expectComponent(name, opt.getOptionID());
            // The two calls differ only in their second argument and must return lists of equal
            // length. The next check repeats this for the other value of the first argument.
            EXPECT_EQ(opt.getIncludeExcludeList(1, 1).size(),
                      opt.getIncludeExcludeList(1, 0).size());
            EXPECT_EQ(opt.getIncludeExcludeList(0, 1).size(),
                      opt.getIncludeExcludeList(0, 0).size());
        }
    }
}

// Which packages of the sample a node gets, by its OS type code and architecture.
TEST_F(ProdInfoTest, SampleMediaComponentsFollowThePlatform) {
    MirelRepository repo(L"MirelRepository");
    ASSERT_EQ(repo.initFromProdInfoXML(nullptr, mediaDir().c_str(), nullptr), 0);
    MirelDb = &repo;

    // Each row names a solution, a platform to test it against and the component names that should
    // remain.
    struct Case {
        const wchar_t* solution;
        int os, arch, serverCore;
        Names expected;
    } cases[] = {
        {L"zelt.soln.zizod.server",
         16,
         3,
         0,
         {L"zelt.comp.runtime.x64", L"zelt.comp.vm.x64", L"zelt.comp.rulo.x64",
          L"zelt.comp.vmfix.x64", L"zelt.comp.console"}},
        // Server core takes no console; Windows Server 2003 no hotfix.
        {L"zelt.soln.vod.server", 14, 2, 1, {L"zelt.comp.runtime.ia64", L"zelt.comp.vm.ia64"}},
        {L"zelt.soln.vod.server",
         9,
         3,
         0,
         {L"zelt.comp.runtime.x64", L"zelt.comp.vm.x64", L"zelt.comp.console"}},
        {L"zelt.soln.dm.gui", 18, 1, 0, {L"zelt.comp.runtime.x86", L"zelt.comp.console"}},
        // The mail agent has no build for Windows Server 2008 R2 on x86.
        {L"zelt.soln.mail.server", 19, 1, 0, {}},
    };
    for (const auto& c : cases) {
        Names got;
        // Filters the solution's components by platform and keeps their order. The comparison
        // below is between vectors, so a right set in the wrong order fails too.
        for (DbKey* k : asSolution(repo.getSolution(c.solution)).getComponents())
            if (asComponent(k).isSupported(c.os, c.arch, c.serverCore)) got.push_back(k->getName());
        EXPECT_EQ(got, c.expected) << c.solution << " os " << c.os << " arch " << c.arch;
    }
}

// Each row makes the loader stop at a different point or for a different reason, and checks the
// status together with what the root holds by then. In the row without Solutions the file does
// contain InstallSequence and Platforms, yet neither is loaded, because the loader returns before
// it reaches them.
TEST_F(ProdInfoTest, FailedLoadsKeepWhatWasRead) {
    // Used three times: as a UTF-16 file that fails only at the last section, as an 8-bit file
    // that cannot be read at all, and for the partial load at the end.
    const std::wstring noPlatforms = file({kMirel, kComponents, kSolutions, kSequence});
    struct Case {
        const char* label;
        std::string bytes;  // empty: no file at all
        // The value 0xC006000B is too large for a 32-bit int, so the rows cast it; it becomes a
        // negative number, as the loader's int result does.
        int status;
        // The root is renamed only when the Mirel section is merged. Rows that fail before that
        // keep the name given to the constructor.
        const wchar_t* rootName;
        Names children;
    } cases[] = {
        {"no Platforms",
         plat::toUtf16le(noPlatforms),
         static_cast<int>(0xC006000B),
         L"Mirel",
         {L"UserInput", L"Components", L"Solutions", L"InstallSequence"}},
        {"no Solutions",
         plat::toUtf16le(file({kMirel, kComponents, kSequence, kPlatforms})),
         static_cast<int>(0xC006000B),
         L"Mirel",
         {L"UserInput", L"Components"}},
        {"empty root",
         plat::toUtf16le(L"<_ProductInformation_></_ProductInformation_>"),
         static_cast<int>(0xC006000B),
         L"MirelRepository",
         {L"UserInput"}},
        {"missing file", "", 9, L"MirelRepository", {L"UserInput"}},
        {"8-bit file", plat::toUtf8(noPlatforms), 9, L"MirelRepository", {L"UserInput"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The index is the distance of c from the start of the array, which works because c is a
        // reference to the element and not a copy. The row for the missing file gets case3.xml,
        // which is never written.
        std::string name = "case" + std::to_string(&c - cases) + ".xml";
        if (!c.bytes.empty()) writeBytes(name, c.bytes);
        // A new repository for each row, so nothing kept from one failed load can show up in the
        // next.
        MirelRepository repo(L"MirelRepository");
        EXPECT_EQ(repo.initFromProdInfoXML(plat::fromUtf8(name).c_str(), folder().c_str(), nullptr),
                  c.status);
        EXPECT_EQ(repo.getName(), c.rootName);
        EXPECT_EQ(namesOf(repo.getChildren()), c.children);
        // Holds in every row, since the property is set before the file is opened.
        EXPECT_TRUE(repo.hasProperty(L"64BitOS"));
    }

    // What a load that fails late keeps is usable as it stands.
    writeBytes("partial.xml", plat::toUtf16le(noPlatforms));
    MirelRepository repo(L"MirelRepository");
    // The status is not looked at here, because the same content has already been checked in the
    // table above.
    repo.initFromProdInfoXML(L"partial.xml", folder().c_str(), nullptr);
    EXPECT_EQ(repo.getGuid(), L"{G-1}");
    EXPECT_EQ(repo.getReleaseMode(), 1);
    // The file spells the key Vm, so finding it as vm also shows that the lookup ignores case.
    EXPECT_NE(dynamic_cast<Component*>(repo.getComponent(L"vm")), nullptr);
    EXPECT_NE(dynamic_cast<Solution*>(repo.getSolution(L"S1")), nullptr);
}

TEST_F(ProdInfoTest, ComponentsAreTypedAndMergeByName) {
    // The second entry differs only in letter case: it merges into the first, its values winning.
    writeBytes("case.xml",
               plat::toUtf16le(file(
                   {kMirel,
                    LR"(<_Components_><_Vm_ _KeyType_="9" _PackageName_="vm.msi" _Version_="1">)"
                    LR"(<_DependentFiles_><_F1_ _Name_="vm.cab"></_F1_></_DependentFiles_></_Vm_>)"
                    LR"(<_VM_ _Version_="2" _Guid_="{C}"></_VM_></_Components_>)",
                    kSolutions, kSequence, kPlatforms})));
    // The file holds Vm and then VM, each becoming a Component of its own before the second is
    // merged into the first.
    MirelRepository repo(L"MirelRepository");
    ASSERT_EQ(repo.initFromProdInfoXML(L"case.xml", folder().c_str(), nullptr), 0);

    DbKey* components = repo.getKey(L"Components");
    ASSERT_EQ(components->childCount(), 1u);
    DbKey* vm = components->children()[0];
    // The merge keeps the spelling of the entry that came first.
    EXPECT_EQ(vm->getName(), L"Vm");
    ASSERT_NE(dynamic_cast<Component*>(vm), nullptr);
    // The file says 9, so a 1 here shows that the typed key sets its own KeyType over the one it
    // was built from.
    EXPECT_EQ(keyacc::readInt(*vm, L"KeyType", 0), 1);
    ComponentView c = asComponent(vm);
    // Version is in both entries and the later 2 replaces 1. PackageName is only in the first and
    // survives, and Guid is only in the second and is added.
    EXPECT_EQ(c.getVersion(), L"2");
    EXPECT_EQ(c.getPackageName(), L"vm.msi");
    EXPECT_EQ(c.getGuid(), L"{C}");
    // The child keys of the first entry outlast the merge as well, although the second entry has
    // none.
    EXPECT_EQ(c.getDependentFiles(), Names{L"vm.cab"});
}
