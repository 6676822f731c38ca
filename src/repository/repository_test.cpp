/*
 * Checks the repository root's typed properties, the reading of a version from module files and
 * the creation of the log folder. The version tests write module files into a temporary directory
 * and compare both the result code and the Version left in the repository. The log folder tests
 * share one simulated domain and freeze the clock, then check the returned text, the LogPath value
 * in the simulated registry and the host directory behind the simulated drive. Since that domain
 * outlives a test, so do the registry values and folders it holds.
 */
#include "repository/repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/registry_access.h"
#include "platform/clock.h"
#include "platform/sim/builder.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

TEST(Repository, RootPropertiesAndDefaults) {
    MirelRepository repo(L"MirelRepository");
    int keyType = 0;
    repo.getIntProperty(L"KeyType", keyType);
    EXPECT_EQ(keyType, 6);
    EXPECT_TRUE(repo.getValidation());
    EXPECT_FALSE(repo.isMultipleHostsSelect());
    EXPECT_FALSE(repo.is64());
    EXPECT_EQ(repo.getReleaseMode(), 0);
    EXPECT_EQ(repo.getGuid(), L"");
    EXPECT_FALSE(repo.getUserInput());

    repo.setValidation(false);
    EXPECT_FALSE(repo.getValidation());
    repo.setStringProperty(L"MultipleHostsSelect", L"2");
    EXPECT_FALSE(repo.isMultipleHostsSelect());
    repo.setMultipleHostsSelect(true);
    EXPECT_TRUE(repo.isMultipleHostsSelect());
    repo.setStringProperty(L"64BitOS", L"1");
    EXPECT_TRUE(repo.is64());
    repo.setReleaseArch(3);
    EXPECT_EQ(repo.getReleaseArch(), 3);

    (void)repo.addChild(new UserInput(L"UserInput"));
    repo.getUserInput().setInstallMode(5);
    std::unique_ptr<DbKey> copy(repo.clone());
    // The clone has to keep the class of the root and of its children, not just their properties:
    // the static_cast below is valid only if this cast succeeds.
    EXPECT_NE(dynamic_cast<MirelRepository*>(copy.get()), nullptr);
    EXPECT_NE(dynamic_cast<UserInput*>(copy->getKey(L"UserInput")), nullptr);
    EXPECT_EQ(static_cast<MirelRepository*>(copy.get())->getUserInput().getInstallMode(), 5);
}

class VersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mirel_version_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::wstring module(const char* file, const std::string& bytes) {
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // written and closed before its path is returned.
        std::ofstream(dir_ / file, std::ios::binary) << bytes;
        return (dir_ / file).wstring();
    }
    fs::path dir_;
};

TEST_F(VersionTest, RunningProgramGetsTheBuildConstant) {
    MirelRepository repo(L"R");
    EXPECT_EQ(repo._setMirelVersion(nullptr), 0);
    EXPECT_EQ(repo.getVersion(), MIREL_VERSION_W);
    EXPECT_EQ(std::wstring(mirelBuildVersion()), MIREL_VERSION_W);
}

TEST_F(VersionTest, NamedModules) {
    // The literal is cut after \x01 because a hex escape takes in all hex digits that follow:
    // joined to the 7 of the version it would be read as \x017.
    const std::string info = std::string("\x01MirelVersionInfo\x01") +
                             "040904e4\x01"
                             "7.2.1.9\x01";
    const std::string other = std::string("\x01MirelVersionInfo\x01") +
                              "040704b0\x01"
                              "7.2.1.9\x01";
    // Put the version information past the first read chunk boundary too, also a record of the
    // longest version that starts in the last bytes of the first chunk.
    const std::string padding((1 << 20) - 10, '\0');
    const std::string longVersion(39, '9');
    const std::string longInfo =
        std::string("\x01MirelVersionInfo\x01") + "040904e4\x01" + longVersion + "\x01";
    // longInfo is 67 bytes (18 for the marker with its two delimiters, 9 for the table, 39 and 1
    // for the version), so it starts at byte 1048510 and only its closing delimiter falls past the
    // first 1048576 bytes.
    const std::string longPadding((1 << 20) - longInfo.size() + 1, '\0');
    struct Case {
        // The name on disk. It ends in .so while the name passed ends in .dll, so the reader has
        // to map one to the other; the last row creates a file that the name passed does not lead
        // to.
        const char* file;
        std::string bytes;
        const wchar_t* name;  // the module name passed, relative to dir_
        int result;
        const wchar_t* version;
    } cases[] = {
        {"withver.so", "ELF" + info, L"withver.dll", 0, L"7.2.1.9"},
        {"straddle.so", padding + info, L"straddle.dll", 0, L"7.2.1.9"},
        {"longstraddle.so", longPadding + longInfo, L"longstraddle.dll", 0,
         L"999999999999999999999999999999999999999"},
        {"nover.so", "ELF no version here", L"nover.dll", 1813, L"old"},
        {"othertable.so", "ELF" + other, L"othertable.dll", 10000, L"old"},
        {"x.so", "", L"missing.dll", 126, L"old"},
    };
    for (const auto& c : cases) {
        module(c.file, c.bytes);
        MirelRepository repo(L"R");
        // A failed read must leave this value alone, which the rows with a result other than 0
        // check.
        repo.setStringProperty(L"Version", L"old");
        std::wstring path = (dir_ / c.name).wstring();
        EXPECT_EQ(repo._setMirelVersion(path.c_str()), c.result) << c.file;
        EXPECT_EQ(repo.getVersion(), c.version) << c.file;
    }
}

// setupLogFolder leaves the process's logger open on the node's drive, so the domain lives until
// the test program ends: later tests that log must still find it.
class LogFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once in the process: a repeated run of the suite gets the same domain back instead
        // of adding the nodes again.
        static plat::SimDomainBuilder* sim = [] {
            static plat::SimDomainBuilder builder;
            builder.node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
            builder.node(L"BLOCKED").drive(L'C', 40_GB, 10_GB);
            return &builder;
        }();
        sim_ = sim;
    }
    // The fixed time and the chosen node last beyond a test, so both are put back here, also when
    // a test stopped at a failed ASSERT.
    void TearDown() override {
        plat::setFixedLocalTime(std::nullopt);
        sim_->currentNode(L"");
    }

    static std::tm at(int year, int mon, int day, int h, int m, int s) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0: July 2009 becomes 109 and 6.
        t.tm_year = year - 1900;
        t.tm_mon = mon - 1;
        t.tm_mday = day;
        t.tm_hour = h;
        t.tm_min = m;
        t.tm_sec = s;
        return t;
    }
    static std::wstring registryText(const wchar_t* name) {
        RegistryAccess reg;
        wchar_t buf[260] = {};
        if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", name, buf,
                                   plat::KEY_ALL_ACCESS) != 0)
            return L"(unreadable)";
        return buf;
    }

    static inline plat::SimDomainBuilder* sim_ = nullptr;
};

TEST_F(LogFolderTest, FolderFollowsStartTimeAndLanguage) {
    struct Case {
        const wchar_t* language;  // null: no InstallerLanguage value
        // No two rows share a time, because a second run in the same second would get a folder
        // with _2 appended.
        std::tm time;
        const wchar_t* folder;
        const wchar_t* startTime;
    } cases[] = {
        {nullptr, at(2009, 7, 4, 14, 5, 9), L"07_04_2009 14.05.09", L"07_04_2009 14.05.09"},
        {L"1041", at(2010, 12, 31, 23, 59, 58), L"12_31_2010 23.59.58", L"2010/12/31 23:59:58"},
        {L"1033", at(2011, 1, 2, 3, 4, 5), L"01_02_2011 03.04.05", L"01/02/2011 03:04:05"},
        {L"2052", at(2011, 1, 2, 3, 4, 6), L"01_02_2011 03.04.06", L"01/02/2011 03:04:06"},
    };
    // The first row needs the value absent, and the later rows set it without removing it, so the
    // delete comes first and the row with a null language has to stay at the top.
    RegistryAccess().Reg_DeleteItem(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                    L"InstallerLanguage");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.language)
            sim_->node(L"MASTER").regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"InstallerLanguage",
                                            c.language);
        plat::setFixedLocalTime(c.time);
        std::wstring startTime = L"unset";
        ASSERT_EQ(setupLogFolder(L"MirelTrace.log", startTime), 0);
        // The language changes only the returned text: 1041 puts the year first, and with no value
        // the text equals the folder name.
        EXPECT_EQ(startTime, c.startTime);
        const std::wstring folder =
            std::wstring(L"C:\\ProgramData\\Calvory\\Mirel\\log\\") + c.folder;
        EXPECT_EQ(registryText(L"LogPath"), folder);
        fs::path host = sim_->node(L"MASTER").driveDir(L'C') / "ProgramData" / "Calvory" / "Mirel" /
                        "log" / plat::toUtf8(c.folder);
        EXPECT_TRUE(fs::is_directory(host));
        EXPECT_TRUE(fs::exists(host / "MirelTrace.log"));
    }
}

TEST_F(LogFolderTest, RunsInOneSecondGetFoldersOfTheirOwn) {
    plat::setFixedLocalTime(at(2012, 3, 4, 5, 6, 7));
    const std::wstring base = L"C:\\ProgramData\\Calvory\\Mirel\\log\\03_04_2012 05.06.07";
    // With the clock standing still, the second and third call find the name taken and get _2 and
    // _3; LogPath follows the latest folder each time.
    for (const std::wstring& expected : {base, base + L"_2", base + L"_3"}) {
        std::wstring startTime, folder;
        ASSERT_EQ(setupLogFolder(L"MirelTrace.log", startTime, &folder), 0);
        EXPECT_EQ(folder, expected);
        EXPECT_EQ(registryText(L"LogPath"), expected);
    }
}

TEST_F(LogFolderTest, BlockedFolderFails) {
    // A file where the product folder belongs: the next level cannot be made.
    sim_->node(L"BLOCKED").file(L"C:\\ProgramData\\Calvory", "not a folder");
    sim_->currentNode(L"BLOCKED");
    plat::setFixedLocalTime(at(2009, 7, 4, 14, 5, 9));
    std::wstring startTime = L"unset";
    EXPECT_NE(setupLogFolder(L"MirelTrace.log", startTime), 0);
    // On failure neither the out text nor LogPath is written, so nothing points at a folder that
    // was not made.
    EXPECT_EQ(startTime, L"unset");
    EXPECT_EQ(registryText(L"LogPath"), L"(unreadable)");
}

}  // namespace
