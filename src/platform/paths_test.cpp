#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// MIREL_PROGRAM_DIR set for a scope.
struct ScopedProgramDir {
    explicit ScopedProgramDir(const fs::path& dir) {
        if (const char* v = std::getenv(kEnvProgramDir)) old = v;
        ::setenv(kEnvProgramDir, dir.c_str(), 1);
    }
    ~ScopedProgramDir() {
        if (old)
            ::setenv(kEnvProgramDir, old->c_str(), 1);
        else
            ::unsetenv(kEnvProgramDir);
    }
    std::optional<std::string> old;
};

class PathsTest : public ::testing::Test {
protected:
    PathsTest() {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local().x64();
        sim.node(L"NODE1").drive(L'D', 100_GB, 50_GB).file(L"C:\\A\\b.txt", "x");
        sim.node(L"OFF").offline();
        sim.node(L"GUARDED").refuseUser(L"corp\\administrator");
    }
    fs::path drive(const char* node, const char* letter) {
        return sim.root() / "nodes" / node / "drives" / letter;
    }
    SimDomainBuilder sim;
};

TEST_F(PathsTest, MapsWindowsPathsToNodeDrives) {
    struct Case {
        const wchar_t* current;
        const wchar_t* path;
        std::uint32_t rc;
        const char* node;  // expected host = nodes/<node>/drives/<rel>
        const char* rel;
    };
    const Case cases[] = {
        {L"NODE1", L"C:\\A\\b.txt", 0, "NODE1", "C/A/b.txt"},
        {L"MASTER", L"\\\\node1\\c$\\A\\b.txt", 0, "NODE1", "C/A/b.txt"},
        {L"MASTER", L"\\\\NODE1\\C$\\a\\B.TXT", 0, "NODE1", "C/A/b.txt"},
        {L"MASTER", L"\\\\NODE1\\C$\\a\\New\\File.TXT", 0, "NODE1", "C/A/New/File.TXT"},
        {L"NODE1", L"c:/a/./x/../b.txt", 0, "NODE1", "C/A/b.txt"},
        {L"MASTER", L"\\\\NODE1\\D$", 0, "NODE1", "D"},
        {L"MASTER", L"\\\\?\\UNC\\NODE1\\C$\\A", 0, "NODE1", "C/A"},
        {L"MASTER", L"\\\\node1.CORP.example.test\\C$\\A", 0, "NODE1", "C/A"},
        {L"MASTER", L"\\\\127.0.1.2\\C$\\A", 0, "NODE1", "C/A"},
        {L"NODE1", L"\\\\localhost\\C$\\A", 0, "NODE1", "C/A"},
        {L"MASTER", L"\\\\NODE1.other.test\\C$\\A", kErrBadNetPath, nullptr, nullptr},
        {L"MASTER", L"\\\\127.0.1.99\\C$\\A", kErrBadNetPath, nullptr, nullptr},
        {L"MASTER", L"C:\\A\\b.txt", 0, "MASTER", "C/A/b.txt"},
        {L"MASTER", L"\\\\OFF\\C$\\x", kErrBadNetPath, nullptr, nullptr},
        {L"MASTER", L"\\\\NOBODY\\C$\\x", kErrBadNetPath, nullptr, nullptr},
        {L"MASTER", L"\\\\NODE1\\share\\x", kErrBadNetName, nullptr, nullptr},
        {L"MASTER", L"\\\\NODE1\\E$\\x", kErrBadNetName, nullptr, nullptr},
        {L"MASTER", L"\\\\NODE1\\ADMIN$", kErrBadNetName, nullptr, nullptr},
        {L"MASTER", L"\\\\NODE1", kErrBadNetName, nullptr, nullptr},
        {L"MASTER", L"\\\\GUARDED\\C$\\x", kErrAccessDenied, nullptr, nullptr},
        {L"NODE1", L"C:\\..\\x", kErrPathNotFound, nullptr, nullptr},
        {L"MASTER", L"\\\\NODE1\\C$\\A\\..\\..\\x", kErrPathNotFound, nullptr, nullptr},
        {L"NODE1", L"E:\\x", kErrPathNotFound, nullptr, nullptr},
        {L"NODE1", L"C:\\a|b", kErrInvalidName, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.path));
        sim.currentNode(c.current);
        MappedPath m;
        ASSERT_EQ(mapPath(c.path, m), c.rc);
        if (c.rc) {
            EXPECT_TRUE(hostPath(c.path).empty());
            continue;
        }
        EXPECT_EQ(m.host, sim.root() / "nodes" / c.node / "drives" / c.rel);
        EXPECT_TRUE(iequals(m.node, fromUtf8(c.node)));
        EXPECT_NE(m.drive, 0);
    }
}

// A control character in a server name would cut the host path short (at a NUL) and reach
// another folder: such a name is no node, and nothing is listed through it.
TEST_F(PathsTest, ServerNamesWithControlCharactersAreNoNode) {
    using namespace std::string_literals;
    sim.currentNode(L"MASTER");
    const std::wstring names[] = {
        L"MASTER\0x"s, L"\0"s, L"NODE1\0"s, L"NODE1\x01"s, L"NO\nDE1"s, L"NODE1\x7f"s, L"NODE1\t"s,
    };
    for (const std::wstring& name : names) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_FALSE(findNodeDir(name));
        for (const std::wstring& path :
             {L"\\\\" + name + L"\\C$\\", L"\\\\?\\UNC\\" + name + L"\\C$"}) {
            MappedPath m;
            EXPECT_EQ(mapPath(path, m), kErrBadNetPath);
            std::vector<DirEntry> entries;
            EXPECT_NE(listDirectory(path, entries), 0u);
            EXPECT_TRUE(entries.empty());
        }
    }
}

// On a node a path that is no drive or share path resolves on the node: a rooted one on the
// working folder's drive, a relative one below the working folder. A host path is taken only
// within the program's folder (a program run from the build tree) or when the user handed it on
// the command line.
TEST_F(PathsTest, PathsWithoutADriveResolveOnTheNode) {
    const fs::path program = sim.root() / "program";  // a host folder, on no drive
    fs::create_directories(program / "enu");
    fs::create_directories(drive("NODE1", "C") / "Work");
    fs::create_directories(drive("NODE1", "D") / "Setup");
    ScopedProgramDir programDir(program);
    const fs::path outside = fs::temp_directory_path();
    struct Case {
        const wchar_t* current;
        fs::path cwd;
        std::wstring path;
        std::uint32_t rc;
        fs::path host;  // expected
    };
    const Case cases[] = {
        {L"NODE1", drive("NODE1", "C") / "Work", L"\\Temp\\x", 0, drive("NODE1", "C") / "Temp/x"},
        {L"NODE1", drive("NODE1", "C") / "Work", L"/etc/hostname", 0,
         drive("NODE1", "C") / "etc/hostname"},
        {L"NODE1", drive("NODE1", "C") / "Work", L"rel\\f.txt", 0,
         drive("NODE1", "C") / "Work/rel/f.txt"},
        {L"NODE1", drive("NODE1", "C") / "Work", L"..\\..\\x", kErrPathNotFound, {}},
        {L"NODE1", drive("NODE1", "D") / "Setup", L"\\x", 0, drive("NODE1", "D") / "x"},
        // Another node's drive as working folder: its share.
        {L"MASTER", drive("NODE1", "D") / "Setup", L"\\x", 0, drive("NODE1", "D") / "x"},
        {L"MASTER", drive("NODE1", "D") / "Setup", L"y", 0, drive("NODE1", "D") / "Setup/y"},
        // The program's folder on the host, by its host path.
        {L"NODE1", drive("NODE1", "C") / "Work", fromUtf8((program / "enu/x.so").string()), 0,
         program / "enu/x.so"},
        {L"NODE1", drive("NODE1", "C") / "Work", fromUtf8((program / "../program2/x").string()), 0,
         drive("NODE1", "C") / (sim.root() / "program2/x").relative_path()},
        // Started in a host folder outside the program's: the program's folder is the working
        // folder, the system drive the drive.
        {L"NODE1", outside, L"enu\\x.so", 0, program / "enu/x.so"},
        {L"NODE1", outside, L"..\\x", kErrPathNotFound, {}},
        {L"NODE1", outside, L"\\Temp\\x", 0, drive("NODE1", "C") / "Temp/x"},
        {L"NODE1", outside, fromUtf8((outside / "x").string()), 0,
         drive("NODE1", "C") / (outside / "x").relative_path()},
        {L"NODE1", program / "enu", L"x.so", 0, program / "enu/x.so"},
    };
    const fs::path old = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.current) + " in " + c.cwd.string() + ": " + toUtf8(c.path));
        sim.currentNode(c.current);
        fs::current_path(c.cwd);
        MappedPath m;
        EXPECT_EQ(mapPath(c.path, m), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(m.host, c.host);
        }
    }
    fs::current_path(old);
}

// The working folder as the platform's calls read it, in each of the cases above.
TEST_F(PathsTest, TheWorkingFolderIsOnTheNodeOrTheProgramsFolder) {
    const fs::path program = sim.root() / "program";
    fs::create_directories(program / "enu");
    fs::create_directories(drive("NODE1", "D") / "Setup");
    ScopedProgramDir programDir(program);
    sim.currentNode(L"NODE1");
    const fs::path old = fs::current_path();
    for (const auto& [cwd, expected] :
         {std::pair{drive("NODE1", "D") / "Setup", std::wstring(L"D:\\Setup")},
          std::pair{program / "enu", fromUtf8((program / "enu").string())},
          std::pair{fs::temp_directory_path(), fromUtf8(program.string())}}) {
        fs::current_path(cwd);
        std::wstring out;
        EXPECT_EQ(GetCurrentDirectory(out), 0u);
        EXPECT_EQ(out, expected) << cwd;
        EXPECT_EQ(currentFolder(), expected);
    }
    fs::current_path(old);
}

// Only an argument of this process's own command line is taken as the user's host path.
TEST_F(PathsTest, AHostPathNotOnTheCommandLineIsNotTheUsers) {
    const std::wstring host = fromUtf8((fs::temp_directory_path() / "w" / "results.xml").string());
    std::wstring out;
    EXPECT_EQ(commandLinePath(host, out), kErrInvalidParameter);
    EXPECT_EQ(commandLinePath(L"", out), kErrInvalidParameter);
    MappedPath m;
    ASSERT_EQ(mapPath(host, m), 0u);
    EXPECT_FALSE(m.node.empty()) << m.host;  // on the node, not the host's file
    // A drive path stays a node path.
    EXPECT_EQ(commandLinePath(L"C:\\results.xml", out), 0u);
    EXPECT_EQ(out, L"C:\\results.xml");
}

TEST_F(PathsTest, ChangedNodeFactsApplyAtOnce) {
    EXPECT_EQ(hostPath(L"\\\\OFF\\C$").empty(), true);
    sim.node(L"OFF").online();
    EXPECT_EQ(hostPath(L"\\\\OFF\\C$"), drive("OFF", "C"));
}

TEST_F(PathsTest, WindowsFormOfHostPaths) {
    fs::path file = drive("NODE1", "C") / "A" / "b.txt";
    sim.currentNode(L"NODE1");
    EXPECT_EQ(toWindowsPath(file), L"C:\\A\\b.txt");
    EXPECT_EQ(toWindowsPath(drive("NODE1", "D")), L"D:\\");
    sim.currentNode(L"MASTER");
    EXPECT_EQ(toWindowsPath(file), L"\\\\NODE1\\C$\\A\\b.txt");
    EXPECT_EQ(toWindowsPath(fs::path("/usr/lib")), L"/usr/lib");
    // Every Windows form maps back to the same file.
    EXPECT_EQ(hostPath(toWindowsPath(file)), file);
}

TEST_F(PathsTest, ProgramFolderInWindowsForm) {
    fs::path media = drive("MASTER", "C") / "Media";
    fs::create_directories(media);
    ::setenv(kEnvProgramDir, media.c_str(), 1);
    EXPECT_EQ(programFolder(), L"C:\\Media");
    ::unsetenv(kEnvProgramDir);
    EXPECT_EQ(programFolder(), fromUtf8(programDirHost().string()));
}

TEST(PathsNoDomain, DrivePathsNeedADomain) {
    const char* old = std::getenv(kEnvSimRoot);
    std::string saved = old ? old : "";
    ::unsetenv(kEnvSimRoot);
    MappedPath m;
    EXPECT_EQ(mapPath(L"C:\\x", m), kErrPathNotFound);
    EXPECT_EQ(mapPath(L"\\\\NODE1\\C$\\x", m), kErrBadNetPath);
    // Without a domain programs run from the build tree: every other path is the host's.
    ASSERT_EQ(mapPath(L"/tmp/some\\file", m), 0u);
    EXPECT_EQ(m.host, fs::path("/tmp/some/file"));
    EXPECT_TRUE(m.node.empty());
    EXPECT_EQ(m.drive, 0);
    EXPECT_EQ(hostPath(L"rel\\dir\\f.txt"), fs::path("rel/dir/f.txt"));
    std::wstring out;
    EXPECT_EQ(commandLinePath(L"/x/y", out), 0u);
    EXPECT_EQ(out, L"/x/y");
    if (old) ::setenv(kEnvSimRoot, saved.c_str(), 1);
}

}  // namespace

// The working folder as the logic sees it: at a drive's root the root with its backslash.
TEST(CurrentDirectory, InWindowsFormOnTheCurrentNode) {
    plat::SimDomainBuilder sim;
    auto& master = sim.node(L"MASTER").local().drive(L'D', 1_GB, 0);
    std::filesystem::path d = master.driveDir(L'D');
    std::filesystem::create_directories(d / "Setup");
    const auto old = std::filesystem::current_path();
    for (const auto& [dir, expected] : {std::pair{d, std::wstring(L"D:\\")},
                                        std::pair{d / "Setup", std::wstring(L"D:\\Setup")}}) {
        std::filesystem::current_path(dir);
        std::wstring out;
        EXPECT_EQ(plat::GetCurrentDirectory(out), 0u);
        EXPECT_EQ(out, expected);
    }
    std::filesystem::current_path(old);
}
