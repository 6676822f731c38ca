#include "platform/library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/resource.h"
#include "platform/sim/builder.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// A folder holding copies of a real module under the names the loader maps to.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mirel-lib-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::path module = fs::path(MIREL_TEST_MEDIA_DIR) / "enu" / "lexicon.so";
        ASSERT_TRUE(fs::exists(module)) << module;
        fs::create_directories(dir_ / "enu");
        fs::copy_file(module, dir_ / "Probe.so");
        fs::copy_file(module, dir_ / "enu" / "lexicon.so");
        fs::copy_file(module, dir_ / "Tool");
        std::ofstream(dir_ / "bad.so") << "not a library";
        // Cut copies: inside the segments, inside the program headers, after the ELF header.
        const auto whole = fs::file_size(module);
        for (auto [name, size] :
             {std::pair{"half.so", whole / 2},
              std::pair{"headers.so", whole > 100 ? std::uintmax_t(100) : whole},
              std::pair{"ident.so", std::uintmax_t(16)}}) {
            fs::copy_file(module, dir_ / name);
            fs::resize_file(dir_ / name, size);
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::wstring in(std::wstring_view name) const {
        return fromUtf8(dir_.string()) + L"\\" + std::wstring(name);
    }
    fs::path dir_;
};

}  // namespace

TEST(LibraryNames, WindowsNamesMapToBuiltFiles) {
    struct Case {
        const wchar_t* name;
        const wchar_t* built;
    } cases[] = {
        {L"lexicon.dll", L"lexicon.so"}, {L"Conductor.DLL", L"Conductor.so"},
        {L"Manager.exe", L"Manager"},    {L"SETUP.EXE", L"SETUP"},
        {L"probecore", L"probecore.so"}, {L"plain.", L"plain"},
        {L"lexicon.so", L"lexicon.so"},
    };
    for (const auto& c : cases) EXPECT_EQ(builtModuleName(c.name), c.built) << c.name;
}

TEST_F(LibraryTest, LoadsByMappedNameIgnoringCase) {
    struct Case {
        std::wstring name;
        std::uint32_t rc;
        const char* file;
    } cases[] = {
        {L"Probe.dll", 0, "Probe.so"},  {L"PROBE.DLL", 0, "Probe.so"},
        {L"probe", 0, "Probe.so"},      {L"Tool.exe", 0, "Tool"},
        {L"tool.EXE", 0, "Tool"},       {L"ENU\\Lexicon.dll", 0, "enu/lexicon.so"},
        {L"Missing.dll", 126, nullptr}, {L"nofolder\\Probe.dll", 126, nullptr},
        {L"bad.dll", 193, nullptr},     {L"enu", 126, nullptr},
        {L"half.dll", 193, nullptr},    {L"headers.dll", 193, nullptr},
        {L"ident.dll", 193, nullptr},
    };
    for (const auto& c : cases) {
        HMODULE m = nullptr;
        EXPECT_EQ(loadLibrary(in(c.name), m), c.rc) << toUtf8(c.name);
        if (c.rc != 0) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(moduleFile(m), dir_ / c.file);
        EXPECT_TRUE(freeLibrary(m));
    }
}

TEST_F(LibraryTest, BareNameIsLookedForInTheProgramFolderFirst) {
    const char* old = std::getenv("MIREL_PROGRAM_DIR");
    std::string saved = old ? old : "";
    ::setenv("MIREL_PROGRAM_DIR", dir_.c_str(), 1);
    HMODULE m = nullptr;
    EXPECT_EQ(loadLibrary(L"PROBE.dll", m), 0u);
    EXPECT_EQ(moduleFile(m), dir_ / "Probe.so");
    EXPECT_TRUE(freeLibrary(m));
    // A name with a folder part is not looked for there.
    EXPECT_EQ(loadLibrary(L"enu\\lexicon.dll", m), 126u);
    if (old)
        ::setenv("MIREL_PROGRAM_DIR", saved.c_str(), 1);
    else
        ::unsetenv("MIREL_PROGRAM_DIR");
}

TEST_F(LibraryTest, ProceduresReferencesAndResources) {
    HMODULE a = nullptr, b = nullptr;
    ASSERT_EQ(loadLibrary(in(L"Probe.dll"), a), 0u);
    ASSERT_EQ(loadLibrary(in(L"probe.DLL"), b), 0u);
    EXPECT_EQ(a, b);

    void* proc = nullptr;
    EXPECT_EQ(getProcAddress(a, kResourceAccessor, proc), 0u);
    EXPECT_NE(proc, nullptr);
    EXPECT_EQ(getProcAddress(a, "NoSuchExport", proc), 127u);
    EXPECT_EQ(proc, nullptr);
    // What the libraries it links define is not the module's: no host call through its handle.
    for (const char* linked : {"open", "getenv", "malloc", "_ZSt4cout"}) {
        proc = &proc;
        EXPECT_EQ(getProcAddress(a, linked, proc), 127u) << linked;
        EXPECT_EQ(proc, nullptr) << linked;
    }
    EXPECT_EQ(getProcAddress(nullptr, kResourceAccessor, proc), 6u);

    std::wstring text;
    EXPECT_TRUE(findMessageText(a, 0xC006000E, text));
    EXPECT_EQ(text, L"Could not retrieve the GUID for package %1!s!. \r\n%2!s!");
    EXPECT_TRUE(loadStringText(a, 92, text));
    EXPECT_EQ(text, L"&Next");
    EXPECT_FALSE(loadStringText(a, 0xC006000E, text));
    std::string_view bytes;
    EXPECT_TRUE(resourceSection(a, "strings.tsv", bytes));
    EXPECT_FALSE(resourceSection(a, "nosuch", bytes));

    // One reference stays after the first free: the tables are still there.
    EXPECT_TRUE(freeLibrary(a));
    EXPECT_TRUE(findMessageText(b, 0xC0060003, text));
    EXPECT_EQ(text, L"Bad Parameter value.");
    EXPECT_TRUE(freeLibrary(b));
    EXPECT_FALSE(freeLibrary(nullptr));

    // Loaded anew after the last free, with its tables read again.
    ASSERT_EQ(loadLibrary(in(L"Probe.dll"), a), 0u);
    EXPECT_TRUE(findMessageText(a, 0xC0060003, text));
    EXPECT_TRUE(freeLibrary(a));
}

TEST(MessageFormat, ModuleAndSystemTables) {
    HMODULE m = nullptr;
    ASSERT_EQ(loadLibrary(fromUtf8(MIREL_TEST_MEDIA_DIR) + L"\\enu\\lexicon.dll", m), 0u);
    std::wstring out = L"stale";
    EXPECT_EQ(formatMessage(kFormatFromModule, m, 0xC00A001D, 0x400, {4}, out), 0u);
    EXPECT_EQ(out, L"The computer has 4 processor(s).");
    EXPECT_EQ(formatMessage(kFormatFromModule, m, 5, 0x400, {}, out), kErrMessageNotFound);
    EXPECT_EQ(out, L"");
    EXPECT_EQ(formatMessage(kFormatFromModule | kFormatFromSystem, m, 5, 0x400, {}, out), 0u);
    EXPECT_EQ(out, L"Access is denied.\r\n");
    EXPECT_EQ(formatMessage(kFormatFromSystem, nullptr, 0xC0060003, 0x400, {}, out),
              kErrMessageNotFound);
    EXPECT_TRUE(freeLibrary(m));
}

// Windows-form paths on a node's drive and through its administrative share reach the same file.
TEST(LibraryOnNode, NodePathsAndShares) {
    SimDomainBuilder sim;
    sim.node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
    sim.node(L"N1").drive(L'C', 40_GB, 10_GB).offline();
    fs::path installer = sim.node(L"MASTER").driveDir(L'C') / "Media" / "Installer" / "enu";
    fs::create_directories(installer);
    fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "enu" / "lexicon.so", installer / "lexicon.so");
    struct Case {
        const wchar_t* path;
        std::uint32_t rc;
    } cases[] = {
        {L"C:\\media\\INSTALLER\\enu\\Lexicon.DLL", 0},
        {L"\\\\master\\c$\\Media\\Installer\\enu\\lexicon.dll", 0},
        {L"C:\\Media\\Installer\\jpn\\lexicon.dll", 126},
        {L"D:\\Media\\Installer\\enu\\lexicon.dll", 126},
        {L"\\\\N1\\C$\\Media\\Installer\\enu\\lexicon.dll", 53},
        {L"\\\\MASTER\\Media\\Installer\\enu\\lexicon.dll", 67},
    };
    for (const auto& c : cases) {
        HMODULE m = nullptr;
        EXPECT_EQ(loadLibrary(c.path, m), c.rc) << toUtf8(c.path);
        if (m) {
            EXPECT_EQ(moduleFile(m), installer / "lexicon.so");
            EXPECT_TRUE(freeLibrary(m));
        }
    }
}

TEST_F(LibraryTest, ALoadedModuleIsFoundByItsNameOrPath) {
    EXPECT_EQ(getModuleHandle(L"Probe.dll"), nullptr);
    HMODULE m = nullptr;
    ASSERT_EQ(loadLibrary(in(L"Probe.dll"), m), 0u);
    EXPECT_EQ(getModuleHandle(L"PROBE.DLL"), m);  // a bare name: the file name, ignoring case
    EXPECT_EQ(getModuleHandle(in(L"probe.dll")), m);
    EXPECT_EQ(getModuleHandle(in(L"enu\\Probe.dll")), nullptr);
    EXPECT_EQ(getModuleHandle(L"Tool.exe"), nullptr);
    EXPECT_TRUE(freeLibrary(m));
    EXPECT_EQ(getModuleHandle(L"Probe.dll"), nullptr);
}

// The platform's own library loaded as a module: none of its functions is found by name, the
// backend's own (a host file read or written by its host path, a host folder opened) least of all.
// The copy this process runs on is asked, which holds every one of them: a second copy would be
// a second platform in the process.
TEST(PlatformModule, NoFunctionOfThePlatformIsFoundByName) {
    HMODULE m = nullptr;
    ASSERT_EQ(loadLibrary(fromUtf8(MIREL_TEST_BINARY_ROOT) + L"/lib/plat.so", m), 0u);
    for (const char* name : {"_ZN4plat22openHostFolderForTestsERKNSt10filesystem7__cxx114pathE",
                             "_ZN4plat13readFileBytesERKNSt10filesystem7__cxx114pathE",
                             "_ZN4plat15writeFileAtomicERKNSt10filesystem7__cxx114pathESt17basic_"
                             "string_viewIcSt11char_traitsIcEE"}) {
        void* proc = nullptr;
        EXPECT_EQ(getProcAddress(m, name, proc), 127u) << name;
        EXPECT_EQ(proc, nullptr);
    }
    EXPECT_TRUE(freeLibrary(m));
}
