// Install folders on the node, the setup command line of an installed solution and the text
// operations of the plan writer.
#include "analysis/plan_testing.h"

using namespace plan_testing;

namespace {

// Holds the tests that need a node or the repository. The text operations are static and depend on
// neither, so they run as plain tests without this set-up.
class PlanFoldersTest : public PlanTest {
protected:
    // A fresh installation of the volume manager on FRESH1 (x64: Program Files and
    // Program Files (x86) differ), the writer bound to it.
    void SetUp() override {
        PlanTest::SetUp();
        mode(1);
        solutions(L"FRESH1", {L"zelt.soln.vod.server"});
        discover(L"FRESH1");
        // A fatal failure here keeps the test body from running, so no test works with a writer
        // that failed to bind.
        ASSERT_EQ(writer_.BindNode(kDomain, L"FRESH1"), 0);
    }

    // Stores chosen as FRESH1's install folder, then asks the given writer for the resulting one.
    // The writer is a parameter so that a bound and an unbound one can be compared on the same
    // plan data. The checks are EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    std::wstring installDir(const std::wstring& chosen, bool is64, bool common,
                            const PlanWriter& writer) {
        folder(L"FRESH1", chosen);
        // A call that reports success without writing its output would show up as "unset".
        std::wstring out = L"unset";
        EXPECT_EQ(writer.GetInstallDir(kDomain, L"FRESH1", L"zelt.soln.vod.server", is64, common,
                                       out, false),
                  0);
        return out;
    }

    PlanWriter writer_;
};

TEST_F(PlanFoldersTest, InstallDir) {
    const std::wstring p64 = L"C:\\Program Files\\Calvory\\";
    const std::wstring p32 = L"C:\\Program Files (x86)\\Calvory\\";
    struct Case {
        std::wstring chosen;
        bool is64, common;
        std::wstring expected;
    } cases[] = {
        // A default folder, in any letter case, follows the component's bitness in the node's
        // own spelling.
        {L"c:\\program files (x86)\\CALVORY\\", true, false, p64},
        {L"C:\\PROGRAM FILES\\calvory\\", false, false, p32},
        {p64, true, false, p64},
        {p32, false, false, p32},
        // Any other folder is the user's own, for either bitness.
        {L"C:\\Program Files\\Calvory", true, false, L"C:\\Program Files\\Calvory"},
        {L"C:\\Program Files\\Calvory", false, false, L"C:\\Program Files\\Calvory"},
        {L"D:\\Apps\\", false, false, L"D:\\Apps\\"},
        // A common component goes to Common Files of its bitness, whatever was chosen.
        {L"D:\\Apps\\", true, true, L"C:\\Program Files\\Common Files\\Calvory\\"},
        {L"D:\\Apps\\", false, true, L"C:\\Program Files (x86)\\Common Files\\Calvory\\"},
    };
    // The comparison covers the whole string, closing backslash included. "c:\program files
    // (x86)\CALVORY\" equals the x86 default apart from case and becomes p64 for a 64-bit
    // component, while "C:\Program Files\Calvory" equals neither default and comes back unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(installDir(c.chosen, c.is64, c.common, writer_), c.expected)
            << plat::toUtf8(c.chosen) << " 64-bit " << c.is64 << " common " << c.common;

    // Without the node's folder values both defaults shrink to "\Calvory\".
    PlanWriter unbound;
    // With empty folder values "\CALVORY\" matches the shrunken default and is returned in the
    // default's spelling. The usual p64 path matches nothing any more, so it passes through as a
    // user's own folder.
    const struct {
        std::wstring chosen;
        bool common;
        std::wstring expected;
    } missing[] = {
        {L"D:\\Apps\\", true, L"\\Calvory\\"},
        {L"\\CALVORY\\", false, L"\\Calvory\\"},
        {p64, false, p64},
    };
    for (const auto& c : missing)
        EXPECT_EQ(installDir(c.chosen, true, c.common, unbound), c.expected)
            << plat::toUtf8(c.chosen);
}

TEST_F(PlanFoldersTest, InstallString) {
    // The closing quote belongs to this shared tail, and each expected string below supplies the
    // opening one.
    const std::wstring cache = L"\\Calvory Shared\\Mirel\\" + repo_.getGuid() + L"\\{" +
                               repo_.getVersion() + L"}\\Setup.exe\"";
    // The folder ends in two backslashes on purpose: both have to go before the cache path is
    // joined on, or the command would hold a doubled separator.
    folder(L"FRESH1", L"D:\\Apps\\Calvory\\\\");
    std::wstring out;
    // The empty release makes RELEASE fall back to the repository's own GUID.
    ASSERT_EQ(writer_.GenerateInstallString(out, L"zelt.soln.zizod.server", 5, L""), 0);
    EXPECT_EQ(out, L"\"D:\\Apps\\Calvory" + cache + L" RELEASE=" + repo_.getGuid() +
                       L" SOLUTION=2 INSTALL_MODE=5");

    // An explicit release changes the RELEASE argument only; the path to Setup.exe still runs
    // through the repository's GUID.
    ASSERT_EQ(writer_.GenerateInstallString(out, L"zelt.soln.vod.server", 2, L"{R}"), 0);
    EXPECT_EQ(out, L"\"D:\\Apps\\Calvory" + cache + L" RELEASE={R} SOLUTION=1 INSTALL_MODE=2");

    // The add-on solutions keep their cache in their type's folder.
    ASSERT_EQ(writer_.GenerateInstallString(out, L"zelt.soln.mail.server", 5, L""), 0);
    // Only the AddOns level between the release GUID and the braced version is checked, as the
    // rest of the string is covered above.
    EXPECT_NE(out.find(L"\\" + repo_.getGuid() + L"\\AddOns\\{"), std::wstring::npos);

    // The unknown id is rejected before the output is assigned, so a caller's earlier text must
    // survive the failure.
    out = L"kept";
    EXPECT_EQ(writer_.GenerateInstallString(out, L"zelt.soln.unknown", 5, L""),
              static_cast<int>(0xC0060001));
    EXPECT_EQ(out, L"kept");
}

// Each operation's result as one text: the in/out text, then "|" and each output.
std::wstring textOperation(const std::string& op, std::wstring text, const std::wstring& value) {
    // A dash marks an output the operation never wrote, which keeps it apart from one set to
    // empty. Split without braces clears both and gives "||", whereas pop without a comma leaves
    // its item as "-".
    std::wstring out1 = L"-", out2 = L"-";
    // Any name other than setup, braced or split runs as pop, so a new operation needs its own
    // branch here.
    if (op == "setup")
        CAnalysisInstall::ReplaceSetupFolder(text, value);
    else if (op == "braced")
        CAnalysisInstall::ReplaceBracedText(text, value);
    else if (op == "split")
        EXPECT_EQ(CAnalysisInstall::SplitBracedSuffix(text, out1, out2), 0);
    else
        CAnalysisInstall::PopListItem(text, out1);
    return text + L"|" + out1 + L"|" + out2;
}

TEST(PlanTextOperations, MarkersPresentAndAbsent) {
    // The value field is used by setup and braced only. In the split case "A\B\{5.1}" the last "{"
    // is at index 4, so the prefix is the first 3 characters, "A\B", without the separator. For
    // "{5.1}" the brace is at index 0 and the prefix is empty.
    struct Case {
        const char* op;
        std::wstring text, value, expected;
    } cases[] = {
        {"setup", L"X\\Mirel\\old\\Setup.exe /s", L"new", L"X\\Mirel\\new\\Setup.exe /s|-|-"},
        {"setup", L"\"C:\\P\\Mirel\\{G}\\{5.0}\\Setup.exe\" X=1", L"{G}\\{5.1}",
         L"\"C:\\P\\Mirel\\{G}\\{5.1}\\Setup.exe\" X=1|-|-"},
        // Markers are case-sensitive; a missing one leaves the text alone.
        {"setup", L"X\\Mirel\\old\\setup.exe", L"new", L"X\\Mirel\\old\\setup.exe|-|-"},
        {"setup", L"X\\old\\Setup.exe", L"new", L"X\\old\\Setup.exe|-|-"},
        {"setup", L"X\\Setup.exe\\Mirel\\old", L"new", L"X\\Setup.exe\\Mirel\\old|-|-"},
        {"setup", L"", L"new", L"|-|-"},
        {"braced", L"Mirel\\{5.0}\\x", L"5.1", L"Mirel\\{5.1}\\x|-|-"},
        {"braced", L"a{b}c{d}", L"Z", L"a{Z}c{d}|-|-"},
        {"braced", L"no braces", L"Z", L"no braces|-|-"},
        {"braced", L"a}b{c", L"Z", L"a}b{c|-|-"},
        {"split", L"A\\B\\{5.1}", L"", L"A\\B\\{5.1}|5.1|A\\B"},
        {"split", L"A\\{x}\\{5.1}", L"", L"A\\{x}\\{5.1}|5.1|A\\{x}"},
        {"split", L"{5.1}", L"", L"{5.1}|5.1|"},
        {"split", L"", L"", L"||"},
        {"split", L"A\\B", L"", L"A\\B||"},
        {"split", L"A}\\{B", L"", L"A}\\{B||"},
        {"pop", L"a,b,c", L"", L"b,c|a|-"},
        {"pop", L"c", L"", L"c|-|-"},
        {"pop", L"", L"", L"|-|-"},
        {"pop", L",b", L"", L"b||-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOperation(c.op, c.text, c.value), c.expected)
            << c.op << " " << plat::toUtf8(c.text);
}

// Architectures 2 and 3 select pkgs\64 and any other value pkgs\32. The common flag wins over the
// version, and versions outside 5.0 to 5.2 and 6.x get no version folder. An architecture folder
// exists below w2k3 only, so 5.1 with architecture 3 stops at pkgs\64\w2k.
TEST(PlanTextOperations, PackageFolder) {
    struct Case {
        int major, minor, arch;
        bool common, noArch;
        const wchar_t* expected;
    } cases[] = {
        {6, 0, 3, false, false, L"pkgs\\64\\w2k3\\x64"},
        {6, 0, 3, false, true, L"pkgs\\64\\w2k3"},
        {5, 2, 2, false, false, L"pkgs\\64\\w2k3\\IA64"},
        {6, 1, 1, false, false, L"pkgs\\32\\w2k3"},
        {5, 0, 1, false, false, L"pkgs\\32\\w2k"},
        {5, 1, 3, false, false, L"pkgs\\64\\w2k"},
        {5, 0, 1, true, false, L"pkgs\\32\\common"},
        {6, 0, 3, true, false, L"pkgs\\64\\common"},
        {7, 0, 3, false, false, L"pkgs\\64"},
        {4, 0, 4, false, false, L"pkgs\\32"},
    };
    for (const Case& c : cases) {
        // Starting from "old" proves that the folder is replaced, not appended to.
        std::wstring folder = L"old";
        EXPECT_EQ(CAnalysisInstall::GetPackageFolder(c.major, c.minor, c.arch, c.common, c.noArch,
                                                     folder),
                  0);
        EXPECT_EQ(folder, c.expected) << c.major << "." << c.minor << " arch " << c.arch;
    }
}

TEST_F(PlanFoldersTest, TargetAndTypeFolder) {
    EXPECT_EQ(writer_.GetTargetHost(), L"FRESH1");
    EXPECT_EQ(writer_.GetTargetHostDomain(), L"WORKGROUP");
    // Only the value spelt as the plan spells it is the domain.
    PlanWriter other;
    other.setStringProperty(L"TargetHostDomain", L"CORP");
    EXPECT_EQ(other.GetTargetHostDomain(), L"");
    // The getter reads this exact property name, so the spelling has to change in the writer, the
    // reader and this test together or not at all.
    other.setStringProperty(L"TargetHostDoamin", L"CORP");
    EXPECT_EQ(other.GetTargetHostDomain(), L"CORP");

    // The starting text shows whether the call wrote anything: the mail solution's type replaces
    // it, the plain server's type leaves it alone. It is set again before the second call because
    // the first has overwritten it.
    std::wstring f = L"X\\";
    CAnalysisInstall::GetTypeFolder(f, solution(L"zelt.soln.mail.server"));
    EXPECT_EQ(f, L"AddOns\\");
    f = L"X\\";
    CAnalysisInstall::GetTypeFolder(f, solution(L"zelt.soln.vod.server"));
    EXPECT_EQ(f, L"X\\");
}

}  // namespace
