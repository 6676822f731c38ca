// The HTML report over a hand-made repository with discovered nodes, and its rendering in a
// headless browser.
#include "repository/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "repository/prodinfo_testing.h"

using namespace prodinfo_testing;
namespace fs = std::filesystem;

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that the
// started program sees the environment of the test process.
extern char** environ;

namespace {

using Texts = std::vector<std::wstring>;

// Runs a program of the host (found on PATH) with its standard input and error on the null device
// and its standard output in output when capture: its exit code, -1 when it did not start or was
// ended by a signal.
int runHostProgram(const std::vector<std::string>& argv, bool capture, std::string& output) {
    output.clear();
    int out[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the started program. The dup2 action below makes
    // descriptor 1 without that flag, so standard output is the one write end the child keeps, and
    // the pipe ends when the output is closed.
    if (capture && ::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (capture)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> cargv;
    // posix_spawnp wants char* const[]. The pointers refer to the strings in argv, which outlive
    // the call, and the null pushed afterwards ends the list.
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // The result is an error number, not -1 with errno. It is looked at only after the pipe has
    // been closed, so a failed start leaks no descriptor.
    const int rc = ::posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's own write end must be closed before reading, or read would never return 0 and
    // the loop would hang. After a failed start no writer is left, so the loop ends at once with
    // empty output.
    if (capture) {
        ::close(out[1]);
        char buf[4096];
        // The pipe is read to its end before waitpid. The other way round, a child that fills the
        // pipe would block on its write while the parent waits for it to exit. An interrupted read
        // is repeated; another error ends the loop with what has been read so far.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n > 0)
                output.append(buf, std::size_t(n));
            else if (errno != EINTR)
                break;
        }
        ::close(out[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    // A signal may interrupt the wait, which is then repeated; otherwise the child would stay
    // unreaped and its exit code would be lost.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test starts from this tree. S.off is unselected but has a selected option, which must not
// be listed. N1 names the domain CORP but is discovered below WORKGROUP, N2 has an empty domain
// and no discovery record, and N3 has no domain property at all. Old.sol gets its title in SetUp,
// and c.other has none, so its key name has to serve.
constexpr const wchar_t* kRepository =
    LR"(<_R_>
<_Solutions_>
  <_S.vod_ _SolutionID_="S.vod" _DisplayTitle_="Volume Manager" _Selected_="1">
    <_SolutionOptions_>
      <_O.mpl_ _OptionID_="O.mpl" _DisplayTitle_="Multi-path" _Selected_="1"></_O.mpl_>
      <_O.snap_ _OptionID_="O.snap" _DisplayTitle_="Snapshots" _Selected_="0"></_O.snap_>
    </_SolutionOptions_>
  </_S.vod_>
  <_S.off_ _SolutionID_="S.off" _DisplayTitle_="Not chosen" _Selected_="0">
    <_SolutionOptions_>
      <_O.off_ _OptionID_="O.off" _DisplayTitle_="Option of an unchosen product" _Selected_="1"></_O.off_>
    </_SolutionOptions_>
  </_S.off_>
  <_zelt.soln.vod.server.lp_ _SolutionID_="zelt.soln.vod.server.lp" _DisplayTitle_="Language pack A" _Selected_="0"></_zelt.soln.vod.server.lp_>
  <_zelt.soln.dm.gui.lp_ _SolutionID_="zelt.soln.dm.gui.lp" _DisplayTitle_="Language pack B" _Selected_="0"></_zelt.soln.dm.gui.lp_>
</_Solutions_>
<_Components_><_C.known_ _DisplayTitle_="Known Component"></_C.known_></_Components_>
<_UserInput_ _InstallMode_="1"><_Hosts_>
  <_N1_ _Domain_="CORP" _InstallPath_="D:\Apps"></_N1_>
  <_N2_ _Domain_=""></_N2_>
  <_N3_></_N3_>
</_Hosts_></_UserInput_>
<_Discovery_><_WORKGROUP_>
  <_N1_ _Cached_="1" _OSDrive_="C:">
    <_OS_ _Value_="9" _ServicePackMajorVersion_="2"></_OS_>
    <_Disks_>
      <_C:_ _DiskSpaceAvail_="3221225472"></_C:_>
      <_D:_ _DiskSpaceAvail_="1536"></_D:_>
    </_Disks_>
    <_Software_><_Calvory_><_Mirel_><_G_>
      <_Solutions_><_S.vod_></_S.vod_><_Old.sol_></_Old.sol_></_Solutions_>
      <_SolutionOptions_><_O.mpl_></_O.mpl_><_O.gone_ _DisplayTitle_="Gone option"></_O.gone_></_SolutionOptions_>
      <_Components_><_C.known_></_C.known_><_c.other_></_c.other_></_Components_>
    </_G_></_Mirel_></_Calvory_></_Software_>
  </_N1_>
  <_N3_ _Cached_="1" _OSDrive_="C:">
    <_OS_ _Value_="18" _ServicePackMajorVersion_="1"></_OS_>
  </_N3_>
</_WORKGROUP_></_Discovery_>
</_R_>)";

// A title from a remote node's registry that must stay text.
constexpr const wchar_t* kHostileTitle = L"<script>alert(1)</script>";

// A null key gives an empty string, so callers may pass a missing parent or child unchecked. The
// result of the read is dropped: a failed read is not told apart from an empty value.
std::wstring prop(const DbKey* k, const wchar_t* name) {
    std::wstring v;
    if (k) k->getStringProperty(name, v);
    return v;
}

// Every text of the subtree in document order.
void collectTexts(const DbKey* k, Texts& out) {
    // An element's own text comes before that of its children. Empty texts are left out, so a
    // joined string has no empty piece between two bars.
    if (!prop(k, L"VAL").empty()) out.push_back(prop(k, L"VAL"));
    for (const DbKey* c : k->children()) collectTexts(c, out);
}
// The texts a and b give "a|b". No texts, or a null key, give an empty string.
std::wstring joined(const DbKey* k) {
    Texts t;
    if (k) collectTexts(k, t);
    std::wstring s;
    for (const auto& x : t) s += (s.empty() ? L"" : L"|") + x;
    return s;
}

// The elements of that TAG in document order.
void findAll(const DbKey* k, const wchar_t* tag, std::vector<const DbKey*>& out) {
    // The starting element counts too, and the search goes on below a match, so nested tables are
    // found as well. As a parent comes before its children, the first match is never one nested
    // inside another.
    if (prop(k, L"TAG") == tag) out.push_back(k);
    for (const DbKey* c : k->children()) findAll(c, tag, out);
}
std::vector<const DbKey*> findAll(const DbKey* k, const wchar_t* tag) {
    std::vector<const DbKey*> out;
    findAll(k, tag, out);
    return out;
}

// The rows of a label table as "label=value", the value's texts joined with "|".
Texts rows(const DbKey* table) {
    // A null table gives no rows, just as an empty one does; a test that must tell them apart
    // checks the pointer first.
    Texts out;
    if (!table) return out;
    for (const DbKey* tr : table->children()) {
        // Children that are not a label cell with a value cell are skipped silently, so an
        // expected row that was built wrongly shows up as missing. The label keeps its own
        // punctuation: "Platform : " with the value "Windows 7" reads "Platform : =Windows 7".
        if (prop(tr, L"TAG") != L"TR" || tr->childCount() != 2) continue;
        out.push_back(joined(tr->children()[0]) + L"=" + joined(tr->children()[1]));
    }
    return out;
}

// The computers as listed: the host name of each LI's B element, with its table.
std::vector<std::pair<std::wstring, const DbKey*>> hosts(const DbKey& report) {
    std::vector<std::pair<std::wstring, const DbKey*>> out;
    for (const DbKey* b : findAll(&report, L"B")) {
        const DbKey* parent = b->getParent();
        // Only a B directly in an LI with at least three children is taken for a computer; bold
        // text elsewhere is passed over. Its first child carries the name.
        if (prop(parent, L"TAG") != L"LI" || b->childCount() < 3) continue;
        const auto tables = findAll(b, L"TABLE");
        // The first table in document order is the computer's own. The tables with failure reasons
        // are nested inside it and so come later.
        out.emplace_back(prop(b->children()[0], L"VAL"), tables.empty() ? nullptr : tables[0]);
    }
    return out;
}

// Names are compared exactly here, unlike in the report's own lookup. Null means either that the
// computer is not listed or that it has no table.
const DbKey* hostTable(const DbKey& report, const std::wstring& host) {
    for (const auto& [name, table] : hosts(report))
        if (name == host) return table;
    return nullptr;
}

// The headings of the body with their texts.
Texts headings(const DbKey& report) {
    Texts out;
    const auto bodies = findAll(&report, L"BODY");
    if (bodies.empty()) return out;
    for (const DbKey* c : bodies[0]->children())
        if (prop(c, L"TAG").starts_with(L"H")) out.push_back(prop(c, L"TAG") + L" " + joined(c));
    return out;
}

class ReportTest : public RepositoryTest {
protected:
    // This hides the base function of the same name, so the base set-up must be called explicitly.
    // The simulated domain is built once and shared by the tests of the suite. Its LogPath value
    // is the text expected in the log location row.
    static void SetUpTestSuite() {
        RepositoryTest::SetUpTestSuite();
        sim_ = new plat::SimDomainBuilder;
        sim_->node(L"MASTER").local().drive(L'C', 40_GB, 10_GB);
        sim_->node(L"MASTER").regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath",
                                        L"C:\\ProgramData\\Calvory\\Mirel\\log\\run");
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    // The repository is filled anew before each test, so a test may remove or change keys without
    // affecting the next. The four root properties are not in the literal; StartTime is required
    // for a full page, while EndTime may be missing.
    void SetUp() override {
        RepositoryTest::SetUp();
        load(kRepository);
        repo_.setStringProperty(L"Guid", L"G");
        repo_.setStringProperty(L"Version", L"7.0.1");
        repo_.setStringProperty(L"StartTime", L"07/04/2009 14:05:09");
        repo_.setStringProperty(L"EndTime", L"07/04/2009 14:35:00");
        // The title is set as a property because its angle brackets would stand among the tags of
        // the literal.
        key(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\G\\Solutions\\Old.sol")
            ->setStringProperty(L"DisplayTitle", kHostileTitle);
    }
    // The mode chooses the wording of the page: 1 and 3 give an install report, 2 and 4 an update
    // report, 5 an uninstall report.
    void mode(int m) { key(L"UserInput")->setIntProperty(L"InstallMode", m); }
    void select(const wchar_t* solution) {
        key(std::wstring(L"Solutions\\") + solution)->setIntProperty(L"Selected", 1);
    }
    // The whole tree as the text that is written to the page. Special characters are escaped in
    // this step, so the tree itself holds the raw texts. Comparing two results shows whether a
    // call changed anything.
    std::wstring markup() const { return KeyConverter().convertDbKeyToMarkup(&report_); }

    // It is constructed with the fixture, before SetUp loads the repository, and read no data by
    // then. Tests that generate a page more than once make a fresh local report for each further
    // page.
    MirelReport report_;
    // A pointer, so that the builder is made in the suite's set-up and not during static
    // initialisation.
    static inline plat::SimDomainBuilder* sim_ = nullptr;
};

}  // namespace

TEST_F(ReportTest, PreOperationPage) {
    // A fatal check, as the lines below index into the children and lists of the generated tree.
    ASSERT_EQ(report_.generatePreOpReport(), 0);

    // Root children in order: HEAD (META, TITLE), STYLE, BODY.
    ASSERT_EQ(report_.childCount(), 3u);
    EXPECT_EQ(report_.getName(), L"Report");
    EXPECT_EQ(prop(&report_, L"TAG"), L"Report");
    EXPECT_EQ(prop(report_.children()[0], L"TAG"), L"HEAD");
    EXPECT_EQ(findAll(report_.children()[0], L"META").size(), 1u);
    EXPECT_EQ(findAll(report_.children()[0], L"TITLE").size(), 1u);
    EXPECT_EQ(prop(report_.children()[1], L"TAG"), L"STYLE");
    EXPECT_TRUE(joined(report_.children()[1]).starts_with(L"LI{font-size:12}"));

    // Selected products come from the root's Solutions; only options of selected products count.
    EXPECT_EQ(headings(report_),
              (Texts{L"H3 Install Report", L"H4 Selected products : ",
                     L"H3 Selected product options : ", L"H3 Selected computers : "}));
    const auto lists = findAll(report_.children()[2], L"UL");
    ASSERT_GE(lists.size(), 2u);
    // S.off is not selected, so neither it nor its option may appear. O.snap is missing from the
    // second list because it is itself unselected.
    EXPECT_EQ(joined(lists[0]), L"Volume Manager");
    EXPECT_EQ(joined(lists[1]), L"Multi-path");

    // The table of times and log location stands before the computers, so it is the first in
    // document order.
    const auto tables = findAll(&report_, L"TABLE");
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(rows(tables[0]),
              (Texts{L"Mirel version : =7.0.1", L"Start time : =07/04/2009 14:05:09",
                     L"End time : =07/04/2009 14:35:00",
                     L"Log File Location : =C:\\ProgramData\\Calvory\\Mirel\\log\\run"}));

    // Hosts in domain order, those without a domain once; N1 is found where discovery put it
    // (WORKGROUP) although its domain is CORP; N2 was never discovered and keeps an empty table.
    const auto listed = hosts(report_);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].first, L"N1");
    EXPECT_EQ(listed[1].first, L"N2");
    EXPECT_EQ(listed[2].first, L"N3");
    // 3221225472 bytes are 3 x 1024 x 1024 x 1024, hence 3.00 GB, and 1536 / 1024 gives 1.50 KB.
    // The selected drive D: comes from the install path. S.vod has no title on the node and takes
    // it from the root's Solutions, while Old.sol and O.gone bring their own. The components are
    // not listed, since installed solutions were found.
    EXPECT_EQ(
        rows(hostTable(report_, L"N1")),
        (Texts{L"Platform : =Windows 2003 Server with Service Pack 2",
               L"Free space in system drive  (C: ):=3.00 GB",
               L"Free space in selected drive  (D:):=1.50 KB",
               L"Previously installed products : =Volume Manager|" + std::wstring(kHostileTitle),
               L"Previously installed product options : =Multi-path|Gone option",
               L"Selected install path : =D:\\Apps"}));
    // An empty table and a missing one both give no rows, so the pointer is checked before the
    // child count.
    ASSERT_NE(hostTable(report_, L"N2"), nullptr);
    EXPECT_EQ(hostTable(report_, L"N2")->childCount(), 0u);
    EXPECT_EQ(rows(hostTable(report_, L"N3")),
              (Texts{L"Platform : =Windows 7 with Service Pack 1"}));

    // The discovered title is text in the written page, never markup.
    const std::wstring text = markup();
    EXPECT_NE(text.find(L"&lt;script&gt;alert(1)&lt;/script&gt;"), std::wstring::npos);
    // The search text has no closing bracket, so a script tag with attributes would be found too.
    EXPECT_EQ(text.find(L"<script"), std::wstring::npos);
    // This pins the layout of the written page: tabs by depth, CRLF line ends, each attribute on a
    // line of its own and the text unindented.
    EXPECT_NE(text.find(L"\t\t<H3\r\n\t\t\tALIGN=center\r\n\t\t>\r\nInstall Report\r\n\t\t</H3>"),
              std::wstring::npos);
}

TEST_F(ReportTest, KindsOfOperation) {
    // The field platform says whether the platform row is expected, which an uninstall report
    // leaves out. A null detailed means that the last row is not compared, although it must still
    // be there for the row count to fit.
    struct Case {
        int mode;
        const wchar_t* title;
        bool platform;
        const wchar_t* overall;
        const wchar_t* detailed;
    } cases[] = {
        {1, L"Install Report", true, L"Current overall install status : =In progress",
         L"Detailed install status : =Pre-install operations|Install operations|Post-install "
         L"operations"},
        {3, L"Install Report", true, L"Current overall install status : =In progress", nullptr},
        {2, L"Update Report", true, L"Current overall update status : =In progress",
         L"Detailed update status : =Pre-update operations|Update operations|Post-update "
         L"operations"},
        {4, L"Update Report", true, L"Current overall update status : =In progress", nullptr},
        {5, L"Uninstall Report", false, L"Current overall uninstall status : =In progress",
         L"Detailed uninstall status : =Pre-uninstall operations|Uninstall operations|"
         L"Post-uninstall operations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        mode(c.mode);
        // Each mode needs its own report, because the tree of the round before would still hold
        // that round's title and rows.
        MirelReport report;
        ASSERT_EQ(report.generatePreOpReport(), 0);
        ASSERT_EQ(report.setHostStatusInfo(), 0);
        EXPECT_EQ(headings(report)[0], std::wstring(L"H3 ") + c.title);
        const Texts n3 = rows(hostTable(report, L"N3"));
        // N3 has no disks, software or install path, so its table holds the platform row, if any,
        // and the two status rows. The overall status is therefore the last row but one.
        ASSERT_EQ(n3.size(), c.platform ? 3u : 2u);
        EXPECT_EQ(n3[0].starts_with(L"Platform : ="), c.platform);
        EXPECT_EQ(n3[n3.size() - 2], c.overall);
        if (c.detailed) {
            EXPECT_EQ(n3.back(), c.detailed);
        }
    }
}

// Both packs are selected and both are installed, yet each list shows one: the first it meets. The
// root has the vod pack first, giving Language pack A; on the node the dm pack is added first,
// giving Language pack B.
TEST_F(ReportTest, LanguagePacksListedOnce) {
    select(L"zelt.soln.vod.server.lp");
    select(L"zelt.soln.dm.gui.lp");
    DbKey* installed = key(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\G\\Solutions");
    installed->addKey(L"zelt.soln.dm.gui.lp");
    installed->addKey(L"zelt.soln.vod.server.lp");
    ASSERT_EQ(report_.generatePreOpReport(), 0);
    const auto lists = findAll(report_.children()[2], L"UL");
    EXPECT_EQ(joined(lists[0]), L"Volume Manager|Language pack A");
    const Texts n1 = rows(hostTable(report_, L"N1"));
    // Index 3 follows the platform row and the two free-space rows. The row for drive D: thus
    // stays even though the install path row is dropped.
    EXPECT_EQ(n1[3], L"Previously installed products : =Volume Manager|" +
                         std::wstring(kHostileTitle) + L"|Language pack B");
    // A selected language pack leaves the install path out.
    EXPECT_FALSE(n1.back().starts_with(L"Selected install path"));
}

// An add-on solution keeps its record below its type's folder; a parent's dependents' list left
// there by an older plan is no product.
TEST_F(ReportTest, AddOnSolutionsListed) {
    // A path given to addKey creates the levels between and returns the last key, here Solutions.
    DbKey* addOns =
        key(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\G")->addKey(L"AddOns\\Solutions");
    addOns->addKey(L"Mail.addon")->setStringProperty(L"DisplayTitle", L"Mail add-on");
    // This S.vod key exists only to hold the list of dependents. It must neither add a second
    // Volume Manager nor list the add-on twice.
    addOns->addKey(L"S.vod\\DependentSolutions\\Mail.addon");
    ASSERT_EQ(report_.generatePreOpReport(), 0);
    const Texts n1 = rows(hostTable(report_, L"N1"));
    EXPECT_EQ(n1[3], L"Previously installed products : =Volume Manager|" +
                         std::wstring(kHostileTitle) + L"|Mail add-on");
}

TEST_F(ReportTest, DrivesAndInstalledSoftware) {
    // The unit is chosen from the byte count before rounding. 1073741823 is one byte short of 1
    // GB, so it stays in MB and is then rounded to 1024.00. In the same way 1023 is still counted
    // in whole bytes, and 1536 is the first case here with decimals.
    for (auto [n, text] : {std::pair<std::uint64_t, const wchar_t*>{1536, L"1.50 KB"},
                           {3221225472ull, L"3.00 GB"},
                           {512, L"512 Bytes"},
                           {0, L"0 Bytes"},
                           {1023, L"1023 Bytes"},
                           {1048576, L"1.00 MB"},
                           {1073741823, L"1024.00 MB"}})
        EXPECT_EQ(MirelReport::formatFreeSpace(n), text) << n;

    // The install folder on the system drive (another letter case) gives one free-space row; a
    // node without installed solutions lists its components; a drive with no free space or not
    // discovered gives no row.
    key(L"UserInput\\Hosts\\N1")->setStringProperty(L"InstallPath", L"c:\\Apps");
    // E: is not among the discovered disks of N3. Only the free-space row depends on discovery;
    // the install path itself is still shown.
    key(L"UserInput\\Hosts\\N3")->setStringProperty(L"InstallPath", L"E:\\Apps");
    // Without solutions the components take their place, and the row of installed options
    // disappears too, although the options key is still there. C.known finds its title in the
    // root's Components; c.other falls back to its key name.
    key(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\G\\Solutions")->destroy();
    key(L"Discovery\\WORKGROUP\\N3")
        ->addKey(L"Disks\\C:")
        ->setStringProperty(L"DiskSpaceAvail", L"0");
    ASSERT_EQ(report_.generatePreOpReport(), 0);
    EXPECT_EQ(rows(hostTable(report_, L"N1")),
              (Texts{L"Platform : =Windows 2003 Server with Service Pack 2",
                     L"Free space in system drive  (C: ):=3.00 GB",
                     L"Previously installed components : =Known Component|c.other",
                     L"Selected install path : =c:\\Apps"}));
    EXPECT_EQ(rows(hostTable(report_, L"N3")), (Texts{L"Platform : =Windows 7 with Service Pack 1",
                                                      L"Selected install path : =E:\\Apps"}));
}

TEST_F(ReportTest, StatusAndTasks) {
    ASSERT_EQ(report_.generatePreOpReport(), 0);
    // Before the status rows there is nothing to change.
    EXPECT_EQ(report_.addOnOpTask(L"N1", L"Copy", true, L""), MirelReport::kErrBadParameter);
    EXPECT_EQ(report_.setHostCurrentOverallInstallStatus(L"N1", L"x"),
              MirelReport::kErrBadParameter);

    ASSERT_EQ(report_.setHostStatusInfo(), 0);
    ASSERT_EQ(report_.setHostStatusInfo(), 0);  // a second call adds nothing
    // N2 was never discovered and had an empty table, but it can still be installed on and so gets
    // both status rows.
    EXPECT_EQ(rows(hostTable(report_, L"N2")).size(), 2u);
    // The page is compared as a whole, so a refused call for the unknown N9 must leave no partial
    // entry behind for any computer.
    const std::wstring before = markup();
    EXPECT_EQ(report_.setHostCurrentOverallInstallStatus(L"N9", L"Done"),
              MirelReport::kErrBadParameter);
    EXPECT_EQ(report_.addPreOpTask(L"N9", L"Stop", true, L""), MirelReport::kErrBadParameter);
    EXPECT_EQ(markup(), before);

    // The lower-case n2 must reach the entry listed as N2.
    EXPECT_EQ(report_.setHostCurrentOverallInstallStatus(L"n2", L"Completed"), 0);
    EXPECT_EQ(rows(hostTable(report_, L"N2"))[0], L"Current overall install status : =Completed");

    // Three cases of the reason: a failure with one gets a reason table, a success drops the text
    // it was given, and a failure with an empty reason gets no table.
    EXPECT_EQ(report_.addPreOpTask(L"n2", L"Stop service", false, L"Access <denied>"), 0);
    EXPECT_EQ(report_.addOnOpTask(L"N2", L"Install runtime", true, L"ignored"), 0);
    EXPECT_EQ(report_.addPostOpTask(L"N2", L"Reboot", false, L""), 0);
    // The three items are pre-operation, operation and post-operation, in that order. A task is
    // added inside its item as an H5 and not as a further LI, so the count stays at three.
    const auto items = findAll(hostTable(report_, L"N2"), L"LI");
    ASSERT_EQ(items.size(), 3u);
    struct Case {
        const DbKey* item;
        const wchar_t* src;
        const wchar_t* texts;
        std::size_t reasonTables;
    } cases[] = {
        {items[0], L"uncheck.gif",
         L"Pre-install operations|Stop service|Reason for failure : |Access <denied>", 1},
        {items[1], L"check.gif", L"Install operations|Install runtime", 0},
        {items[2], L"uncheck.gif", L"Post-install operations|Reboot", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts);
        EXPECT_EQ(joined(c.item), c.texts);
        const auto h5 = findAll(c.item, L"H5");
        ASSERT_EQ(h5.size(), 1u);
        // Three attributes are checked at once: "left", "50%" and "3" joined without a separator.
        EXPECT_EQ(prop(h5[0], L"ALIGN") + prop(h5[0], L"WIDTH") + prop(h5[0], L"ROWSPAN"),
                  L"left50%3");
        const auto img = findAll(h5[0], L"IMG");
        ASSERT_EQ(img.size(), 1u);
        EXPECT_EQ(prop(img[0], L"SRC"), c.src);
        EXPECT_EQ(prop(img[0], L"WIDTH") + L"x" + prop(img[0], L"HEIGHT"), L"10x10");
        // The reason table is a child of the IMG element, so it is searched for there and not
        // beside it.
        EXPECT_EQ(findAll(img[0], L"TABLE").size(), c.reasonTables);
    }
    // The tree held the raw brackets in the joined text above; they are escaped only when the page
    // is written.
    EXPECT_NE(markup().find(L"Access &lt;denied&gt;"), std::wstring::npos);
}

TEST_F(ReportTest, IncompleteRepository) {
    // Without StartTime the page stops after the version row and reports the failed read.
    repo_.removeProperty(L"StartTime");
    EXPECT_EQ(report_.generatePreOpReport(), MirelReport::kErrBadParameter);
    // The products, options and computers come after the times, so none of their headings may be
    // there once the read of StartTime has failed.
    EXPECT_EQ(headings(report_), Texts{L"H3 Install Report"});
    EXPECT_EQ(rows(findAll(&report_, L"TABLE")[0]), Texts{L"Mirel version : =7.0.1"});

    // A missing EndTime only leaves its row out.
    repo_.setStringProperty(L"StartTime", L"now");
    repo_.removeProperty(L"EndTime");
    // A new report, since report_ still holds the half-built page.
    MirelReport noEnd;
    EXPECT_EQ(noEnd.generatePreOpReport(), 0);
    EXPECT_EQ(rows(findAll(&noEnd, L"TABLE")[0]),
              (Texts{L"Mirel version : =7.0.1", L"Start time : =now",
                     L"Log File Location : =C:\\ProgramData\\Calvory\\Mirel\\log\\run"}));
    EXPECT_EQ(hosts(noEnd).size(), 3u);

    // Without UserInput: the title only.
    key(L"UserInput")->destroy();
    MirelReport noInput;
    EXPECT_EQ(noInput.generatePreOpReport(), MirelReport::kErrNotInitialized);
    EXPECT_EQ(headings(noInput), Texts{L"H3 Install Report"});
    EXPECT_TRUE(findAll(&noInput, L"TABLE").empty());
    // The status rows check for UserInput on their own account and do not rely on an earlier
    // failed generation.
    EXPECT_EQ(noInput.setHostStatusInfo(), MirelReport::kErrNotInitialized);

    // Without a repository at all.
    MirelDb = nullptr;
    MirelReport none;
    EXPECT_EQ(none.generatePreOpReport(), MirelReport::kErrNotInitialized);
    EXPECT_EQ(none.setSelectedSolutions(), MirelReport::kErrNotInitialized);
    // With no table and no registry key there is nothing to add, which counts as success even
    // without a repository.
    EXPECT_EQ(none.setExistingSolInfo(nullptr, nullptr), 0);
}

// The written page of two computers opened in a headless browser: it must load, render, and show
// the discovered title as text. The browser is the host's (MIREL_CHROMIUM, else Debian's), as the
// browser tests find it, not a program of the simulated domain; without it the test is skipped,
// except in CI (CI=true), where that is a failure.
TEST_F(ReportTest, RendersInBrowser) {
    const char* named = std::getenv("MIREL_CHROMIUM");
    // A variable that is set but empty counts as not set.
    const fs::path browser = named && *named ? named : "/usr/bin/chromium";
    if (::access(browser.c_str(), X_OK) != 0) {
        const char* ci = std::getenv("CI");
        // FAIL returns from the test, so the skip below is not reached in CI.
        if (ci && std::string(ci) == "true") FAIL() << "no chromium at " << browser;
        GTEST_SKIP() << "no chromium at " << browser;
    }

    // Two computers remain: N1 with its discovered facts and N2 with status rows only.
    key(L"UserInput\\Hosts\\N3")->destroy();
    ASSERT_EQ(report_.generatePreOpReport(), 0);
    ASSERT_EQ(report_.setHostStatusInfo(), 0);
    report_.addOnOpTask(L"N1", L"Install Volume Manager", true, L"");
    report_.addPostOpTask(L"N1", L"Register", false, L"The service did not answer");
    report_.setHostCurrentOverallInstallStatus(L"N1", L"Failed");

    const fs::path out = fs::path(MIREL_TEST_BINARY_ROOT) / "test-output" / "report";
    // The process id keeps test processes that run at the same time from sharing a browser
    // profile.
    const fs::path profile =
        fs::temp_directory_path() / ("mirel-browser-" + std::to_string(::getpid()));
    fs::create_directories(out);
    // The destructor removes the profile on every return, including that of a failed ASSERT. The
    // page and the picture lie outside it and stay in the output folder.
    struct RemoveProfile {
        fs::path dir;
        ~RemoveProfile() { fs::remove_all(dir); }
    } removeProfile{profile};
    ASSERT_EQ(
        KeyConverter().saveMarkupFile(&report_, L"mirelReport.htm", plat::fromUtf8(out.string())),
        0u);
    const fs::path page = out / "mirelReport.htm";
    const fs::path shot = out / "mirelReport.png";
    // A picture from an earlier run would satisfy the check for existence below. Removing a file
    // that does not exist is no error.
    fs::remove(shot);

    const auto run = [&](const std::string& action, bool capture, std::string& output) {
        // timeout ends the browser after 120 seconds and kills it 10 seconds later if it is still
        // running. Its exit code is then not 0, so a hanging browser fails the test;
        // runHostProgram itself waits without limit.
        std::vector<std::string> argv = {"timeout", "-k", "10", "120", browser.string()};
        for (const char* flag : {"--headless", "--no-sandbox", "--disable-gpu",
                                 "--disable-background-networking", "--disable-component-update",
                                 "--disable-sync", "--no-first-run", "--window-size=1024,1400"})
            argv.push_back(flag);
        // Each action gets a profile of its own. The screenshot action contains a path, but as it
        // begins with dashes it counts as relative, so the folders still lie below profile and are
        // removed with it.
        argv.push_back("--user-data-dir=" + (profile / action).string());
        argv.push_back(action);
        argv.push_back("file://" + page.string());
        return runHostProgram(argv, capture, output);  // the time-out above bounds it
    };
    std::string output;
    ASSERT_EQ(run("--screenshot=" + shot.string(), false, output), 0);
    ASSERT_TRUE(fs::exists(shot));
    std::ifstream png(shot, std::ios::binary);
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    // The eight bytes with which every PNG file begins. The length is given so that exactly these
    // are compared, and substr also copes with an empty file.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(bytes.size(), 10000u) << "a blank page";

    // The browser read the UTF-16 page and kept the discovered title as text.
    ASSERT_EQ(run("--dump-dom", true, output), 0);
    EXPECT_NE(output.find("Install Report"), std::string::npos);
    EXPECT_NE(output.find("Windows 2003 Server with Service Pack 2"), std::string::npos);
    EXPECT_NE(output.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(output.find("<script"), std::string::npos);
    // The image name belongs to the failed Register task. The text check.gif would prove nothing
    // about the successful one, as it is also part of uncheck.gif.
    EXPECT_NE(output.find("uncheck.gif"), std::string::npos);
}
