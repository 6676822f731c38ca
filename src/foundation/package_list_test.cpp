/*
 * Runs GetPkgs and ReadFiles against real packages.xml files. The fixture gives each test a
 * temporary folder and points the program folder variable at it, which is where GetPkgs then finds
 * the list. Two tests use the small list below or no list at all; the last copies the sample
 * media's list there and compares the results with the product description.
 */
#include "foundation/package_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// A DbKey is released through its own destroy(), so the smart pointer needs this deleter in place
// of plain delete.
struct Destroy {
    void operator()(DbKey* k) const { k->destroy(); }
};
using KeyPtr = std::unique_ptr<DbKey, Destroy>;

// A program folder of its own, holding the package list the test writes.
class PackageListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the string must be writable, and
        // afterwards it holds the name of the created folder.
        std::string pattern = (fs::temp_directory_path() / "pkglist-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv(plat::kEnvProgramDir, dir_.c_str(), 1);
    }
    // The variable belongs to the whole process; left set, it would point later tests at a folder
    // that no longer exists.
    void TearDown() override {
        ::unsetenv(plat::kEnvProgramDir);
        fs::remove_all(dir_);
    }
    // Writes UTF-16LE, the form GetPkgs reads. The temporary stream closes at the end of the
    // statement, so the file is complete before the next call.
    void writeList(std::wstring_view text) {
        std::ofstream(dir_ / "packages.xml", std::ios::binary) << plat::toUtf16le(text);
    }

    fs::path dir_;
};

// A file that cannot be opened gives an empty string, not an error, so callers have to check the
// result.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names are wrapped in underscores here but looked up bare: _soln.a_ is found as soln.a. The list
// carries its edge cases on purpose: an empty src under 32-bit W2K3, an x64 section placed between
// two files, and a solution that has only a 32-bit section, without Common.
constexpr const wchar_t* kList =
    LR"(<_Packages_>
	<_soln.a_>
		<_32_>
			<_Common_>
				<_f1_ _src_="c1.msi"></_f1_>
				<_f2_ _src_="sub\c2.cab"></_f2_>
			</_Common_>
			<_W2K3_>
				<_f1_ _src_="os.msi"></_f1_>
				<_f2_ _src_=""></_f2_>
			</_W2K3_>
		</_32_>
		<_64_>
			<_Common_>
				<_f1_ _src_="c64.msi"></_f1_>
			</_Common_>
			<_W2K3_>
				<_f1_ _src_="os64.msi"></_f1_>
				<_x64_>
					<_f1_ _src_="x.msi"></_f1_>
				</_x64_>
				<_f2_ _src_="os64b.msi"></_f2_>
			</_W2K3_>
		</_64_>
	</_soln.a_>
	<_soln.noarch_>
		<_32_>
			<_W2K3_>
				<_f1_ _src_="os.msi"></_f1_>
			</_W2K3_>
		</_32_>
	</_soln.noarch_>
</_Packages_>)";

}  // namespace

TEST_F(PackageListTest, SectionsByOperatingSystemAndProcessor) {
    writeList(kList);
    struct Case {
        const wchar_t* solution;
        int osType;
        int arch;
        int rc;
        // The paths expected after the entry already in the list; empty for each failing case,
        // even where common files were appended before the error.
        std::vector<std::wstring> added;
    } cases[] = {
        {L"soln.a",
         10,
         0,
         0,
         {L"pkgs\\32\\Common\\c1.msi", L"pkgs\\32\\Common\\sub\\c2.cab",
          L"pkgs\\32\\W2K3\\os.msi"}},
        // The processor section sits inside the OS section and is read after it.
        {L"soln.a",
         10,
         3,
         0,
         {L"pkgs\\64\\Common\\c64.msi", L"pkgs\\64\\W2K3\\os64.msi", L"pkgs\\64\\W2K3\\os64b.msi",
          L"pkgs\\64\\W2K3\\x64\\x.msi"}},
        {L"soln.a",
         12,
         2,
         0,
         {L"pkgs\\64\\Common\\c64.msi", L"pkgs\\64\\W2K3\\os64.msi", L"pkgs\\64\\W2K3\\os64b.msi"}},
        // Missing OS section (Vista; unknown architecture 4 reads as 32-bit): the common files
        // only.
        {L"SOLN.A", 13, 4, 0, {L"pkgs\\32\\Common\\c1.msi", L"pkgs\\32\\Common\\sub\\c2.cab"}},
        {L"soln.a", 15, 0, kPkgOsNotSupported, {}},
        {L"soln.a", 23, 3, kPkgOsNotSupported, {}},
        {L"soln.a", 2, 0, kPkgOsNotSupported, {}},
        {L"soln.missing", 10, 0, kPkgIncorrectState, {}},
        {L"soln.a\\32", 10, 0, kPkgIncorrectState, {}},
        {L"soln.noarch", 10, 3, kPkgArchNotSupported, {}},
        {L"soln.noarch", 10, 0, kPkgIncorrectState, {}},  // no Common section
    };
    for (const auto& c : cases) {
        // Starting with one entry shows both that success appends and that failure leaves the
        // caller's entries alone.
        std::vector<std::wstring> files{L"kept"};
        EXPECT_EQ(GetPkgs(c.solution, c.osType, c.arch, files), c.rc)
            << c.solution << " " << c.osType;
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(files, expected) << c.solution << " " << c.osType << " " << c.arch;
    }
}

TEST_F(PackageListTest, MissingOrUnreadableListFile) {
    std::vector<std::wstring> files;
    // Nothing has been written to the folder yet, so this is the case of a missing file.
    EXPECT_EQ(GetPkgs(L"soln.a", 10, 0, files), kPkgIncorrectState);
    // A UTF-8 file is not the system's form: read as UTF-16LE it holds no element.
    std::ofstream(dir_ / "packages.xml", std::ios::binary) << plat::toUtf8(kList);
    EXPECT_EQ(GetPkgs(L"soln.a", 10, 0, files), kPkgIncorrectState);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(ReadFiles(nullptr, L"pkgs", files), 87);
}

// The sample media's list names solutions of the sample product description and only packages it
// ships, and gives a full list for a typical 64-bit server.
TEST_F(PackageListTest, SampleMediaMatchesTheProductDescription) {
    const fs::path media = fs::path(MIREL_TEST_SOURCE_ROOT) / "media";
    const std::string listText = readBytes(media / "packages.xml");
    ASSERT_FALSE(listText.empty());
    // The media's list is UTF-8, so it is converted on its way into the test folder; a plain copy
    // would be read as holding no element.
    writeList(plat::fromUtf8(listText));

    KeyConverter conv;
    KeyPtr product(
        conv.convertXMLToDbKey(plat::fromUtf8(readBytes(media / "productInformation.xml"))));
    ASSERT_TRUE(product);
    const DbKey* solutions = product->getKey(L"Solutions");
    const DbKey* components = product->getKey(L"Components");
    ASSERT_TRUE(solutions && components);
    auto baseName = [](const std::wstring& path) {
        // Without a backslash find_last_of gives npos, and adding 1 wraps to 0, so a bare file
        // name comes back whole.
        return path.substr(path.find_last_of(L'\\') + 1);
    };
    // Only file names are compared, since the paths GetPkgs builds start with its own pkgs
    // folders.
    std::set<std::wstring> shipped;
    for (const DbKey* comp : components->children()) {
        std::wstring name;
        if (comp->getStringProperty(L"PackageName", name) == 0) shipped.insert(baseName(name));
        if (const DbKey* deps = comp->getKey(L"DependentFiles"))
            for (const DbKey* dep : deps->children())
                if (dep->getStringProperty(L"Name", name) == 0) shipped.insert(baseName(name));
    }

    KeyPtr list(conv.convertXMLToDbKey(plat::fromUtf8(listText)));
    ASSERT_TRUE(list);
    // Without this an empty list would pass, as the loop below would check nothing.
    ASSERT_GT(list->childCount(), 0u);
    for (const DbKey* solution : list->children()) {
        EXPECT_TRUE(solutions->getKey(solution->getName())) << solution->getName();
        for (int arch : {0, 2, 3}) {
            // One code for each system section: 3 is w2k, 10 W2K3, 13 Vista and 14 W2K8. With
            // three processor codes that makes 12 calls per solution, and a result of 0 for all of
            // them requires both a 32 and a 64 section, each with Common.
            for (int os : {3, 10, 13, 14}) {
                std::vector<std::wstring> files;
                EXPECT_EQ(GetPkgs(solution->getName(), os, arch, files), 0) << solution->getName();
                for (const auto& f : files) EXPECT_TRUE(shipped.count(baseName(f))) << f;
            }
        }
    }

    std::vector<std::wstring> files;
    ASSERT_EQ(GetPkgs(L"zelt.soln.vod.server", 14, 3, files), 0);
    ASSERT_FALSE(files.empty());
    // rfind with position 0 can match only at the start, so this tests the prefix: common files
    // come first.
    EXPECT_EQ(files.front().rfind(L"pkgs\\64\\Common\\", 0), 0u);
    // This path is reached only through the x64 section inside W2K8, so finding it shows that the
    // walk went all the way down.
    EXPECT_NE(std::find(files.begin(), files.end(), L"pkgs\\64\\W2K8\\x64\\vmbase_x64_hf1.msp"),
              files.end());
}
