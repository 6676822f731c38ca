// The check framework in one module: the manager's table and getters, the list, and the check base
// class's summary protocol and result convention, over test checks of this binary's own table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "platform/text.h"
#include "probes/common/check.h"
#include "probes/common/check_list.h"
#include "probes/common/check_manager.h"
#include "repository/repository.h"

namespace {

// Counts runs of the test checks, and g_destroyed their destructions. SetUp zeroes both, so a test
// can compare with absolute numbers.
int g_runs = 0;
int g_destroyed = 0;

// Plain style: the summary is the option's Value; every run is counted.
class CountingCheck : public CCheck {
public:
    using CCheck::CCheck;
    ~CountingCheck() override { ++g_destroyed; }
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t*) override {
        // Has to come first, since beginRun empties the summary and writes "Failed"; a summary or
        // status set earlier would be lost.
        beginRun(status, capacity, node);
        ++g_runs;
        std::wstring value;
        (void)option()->getStringProperty(L"Value", value);
        setSummary(value);
        setStatusText(status, capacity, kCheckPassedText);
        return kCheckOk;
    }
    // The check frees itself, so it must have been made with new and be released exactly once,
    // which the list that holds it does.
    void Release() override { delete this; }
};

// Report style: the status is the option's Value, written on the node's option.
class ReportCheck : public CountingCheck {
public:
    using CountingCheck::CountingCheck;
    // Uses the same counters and Release as its base but leaves the summary empty, as its outcome
    // goes to the node's option.
    CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                const wchar_t*) override {
        beginRun(status, capacity, node);
        ++g_runs;
        DbKey* opt = hostOption(node);
        // The status buffer already says "Failed" from beginRun, so returning early leaves a
        // consistent answer.
        if (!opt) return kCheckFail;
        int value = 0;
        (void)option()->getIntProperty(L"Value", value);
        // Nothing here writes "Passed" into the status buffer, so it says "Failed" even when the
        // report passes.
        return writeReport(opt, value, L"the reason");
    }
};

// A class whose construction fails.
class BrokenCheck : public CountingCheck {
public:
    // The throw comes after the CountingCheck part is built. The language then destroys that part,
    // so g_destroyed grows although no check was ever handed out.
    explicit BrokenCheck(DbKey* option) : CountingCheck(option) { throw std::bad_alloc(); }
};

// Maps a CheckID to the function that creates its check. 12 and 17 share a class, so tests tell
// their checks apart by id alone; 22 is left out because a test uses it as the unknown id.
const CheckClass kTable[] = {
    {12, &createCheck<CountingCheck>},
    {17, &createCheck<CountingCheck>},
    {40, &createCheck<ReportCheck>},
    {41, &createCheck<BrokenCheck>},
};

}  // namespace

// Stands between the two unnamed namespaces because it needs external linkage: the framework calls
// it to learn which classes this binary offers.
std::span<const CheckClass> checkPluginTable() { return kTable; }

namespace {

// In this XML the names of keys and properties stand between underscores, so <_G_ _CheckID_="12">
// is a key G with a property CheckID. The key returned has no parent: the caller attaches it to
// one or holds it in a DbKeyPtr.
DbKey* readKey(const std::wstring& xml) { return KeyConverter().convertXMLToDbKey(xml); }

// A group of options given as (CheckID or -1 for none, IsSelected) pairs, named O0, O1, ...
std::wstring groupXml(const std::vector<std::pair<int, int>>& options) {
    std::wstring xml =
        LR"(<_System_ _DisplayTitle_="Node readiness" _TechnotesURL_="http://t">)"
        L"<_ChecksOptions_>";
    // For {{12, 1}, {-1, 0}} this gives O0 with IsSelected 1 and CheckID 12, then O1 with
    // IsSelected 0 and no CheckID at all. The index in the name keeps options with the same
    // CheckID apart.
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::wstring name = L"O" + std::to_wstring(i);
        xml += L"<_" + name + L"_ _IsSelected_=\"" + std::to_wstring(options[i].second) + L"\"";
        if (options[i].first >= 0)
            xml += L" _CheckID_=\"" + std::to_wstring(options[i].first) + L"\"";
        xml += L"></_" + name + L"_>";
    }
    return xml + L"</_ChecksOptions_></_System_>";
}

class CheckFramework : public ::testing::Test {
protected:
    // Loaded once for the whole suite, because the report tests compare against the texts of this
    // library.
    static void SetUpTestSuite() {
        ASSERT_EQ(
            loadMessageLibrary(L"lexicon.dll", plat::fromUtf8(MIREL_TEST_MEDIA_DIR) + L"/enu"), 0u);
    }
    void SetUp() override {
        g_runs = g_destroyed = 0;
        // The check base class reaches results through the global MirelDb, so each test points it
        // at its own repository and keeps the old pointer for TearDown.
        saved_ = MirelDb;
        MirelDb = &repo_;
    }
    // Runs before the fixture's destructor, so MirelDb is already back when the final reset
    // happens; reset works on repo_ directly and does not depend on it.
    void TearDown() override { MirelDb = saved_; }

    // The group attached to the repository under Checks; the repository owns it.
    DbKey* group(const std::vector<std::pair<int, int>>& options) {
        // Attached under Checks, so the key is destroyed through the repository or by the test's
        // own destroy, not by the manager.
        DbKey* g = readKey(groupXml(options));
        return repo_.addKey(L"Checks")->addChild(g);
    }
    // One check over an option given as its attributes.
    ICheck* check(const std::wstring& attributes, int id = 12) {
        // Makes a group G with a single selected option O. The check comes from a real manager and
        // list and not from its constructor, so these tests also pass through the class table.
        DbKey* g =
            readKey(L"<_G_><_ChecksOptions_><_O_ _CheckID_=\"" + std::to_wstring(id) +
                    L"\" _IsSelected_=\"1\" " + attributes + L"></_O_></_ChecksOptions_></_G_>");
        // Kept so that report tests can clone the group into a node's result tree.
        group_ = repo_.addKey(L"Checks")->addChild(g);
        manager_ = new CCheckManager(group_);
        std::vector<std::int32_t> ids = {id};
        EXPECT_EQ(manager_->CreateChecks(&list_, &ids), kCheckOk);
        ICheck* c = nullptr;
        EXPECT_EQ(list_->GetAt(0, &c), kCheckOk);
        // Belongs to list_ and is valid until reset; tests must not release it themselves.
        return c;
    }
    // Releases the check's list and manager and forgets the repository's checks and results.
    void reset() {
        // The order matters: checks point at their options without owning them, so the list and
        // the manager go before the keys are destroyed. Clearing the pointers makes a second call
        // harmless, which happens when a test resets at the end of its loop and the destructor
        // does it again.
        if (list_) list_->Release();
        if (manager_) manager_->Release();
        list_ = nullptr;
        manager_ = nullptr;
        for (const wchar_t* name : {L"Checks", L"Results"})
            if (DbKey* k = repo_.getKey(name)) k->destroy();
    }
    // Covers tests that leave early through a failed ASSERT or never call reset.
    ~CheckFramework() override { reset(); }

    MirelRepository repo_{L"Mirel"};
    DbKey* group_ = nullptr;
    ICheckManager* manager_ = nullptr;
    ICheckList* list_ = nullptr;

private:
    MirelRepository* saved_ = nullptr;
};

// Creates the checks and returns their CheckIDs in list order. The ids are copied as text because
// the checks end with the list released here. The property is asked for in lower case, so this
// also depends on names matching regardless of case.
std::vector<std::wstring> createdIds(ICheckManager& manager, std::vector<std::int32_t> ids) {
    ICheckList* list = nullptr;
    EXPECT_EQ(manager.CreateChecks(&list, &ids), kCheckOk);
    std::vector<std::wstring> out;
    // Starts at -1 so that a GetCount that fails to write makes the loop run zero times.
    int count = -1;
    EXPECT_EQ(list->GetCount(&count), kCheckOk);
    for (int i = 0; i < count; ++i) {
        ICheck* c = nullptr;
        wchar_t id[16] = L"?";
        EXPECT_EQ(list->GetAt(i, &c), kCheckOk);
        EXPECT_EQ(c->GetProperty(L"checkid", id, 16), kCheckOk);
        out.push_back(id);
    }
    list->Release();
    return out;
}

}  // namespace

// The manager goes through the group's options, not through the requested ids. Options 17, 12
// requested as 12, 12, 17 therefore give 17, 12: order and repeats in the request do not matter,
// while an option that appears twice gives two checks.
TEST_F(CheckFramework, CreateChecksTakesSelectedRequestedKnownOptionsInGroupOrder) {
    using Options = std::vector<std::pair<int, int>>;
    using Ids = std::vector<std::int32_t>;
    using Names = std::vector<std::wstring>;
    // options holds (CheckID, IsSelected) pairs as groupXml takes them, with -1 for an option
    // without a CheckID. Such an option reads as id 0, and the request for 0 yields nothing
    // because the table has no class 0.
    struct Case {
        const char* label;
        Options options;
        Ids requested;
        Names created;
    } cases[] = {
        {"12 selected, 17 not, both requested", {{12, 1}, {17, 0}}, {17, 12}, {L"12"}},
        {"nothing requested", {{12, 1}, {17, 1}}, {}, {}},
        {"an id of no class here", {{22, 1}, {12, 1}}, {22, 12}, {L"12"}},
        {"no CheckID reads as 0", {{-1, 1}}, {0, 12}, {}},
        {"a duplicated option", {{12, 1}, {12, 1}}, {12}, {L"12", L"12"}},
        {"requests repeat and come in any order", {{17, 1}, {12, 1}}, {12, 12, 17}, {L"17", L"12"}},
        {"IsSelected other than 0 counts", {{17, 2}}, {17}, {L"17"}},
        {"a check that cannot be made is left out", {{41, 1}, {12, 1}}, {41, 12}, {L"12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DbKey* g = group(c.options);
        auto* manager = new CCheckManager(g);
        EXPECT_EQ(createdIds(*manager, c.requested), c.created);
        // The manager goes first, as it refers to the group; the group is then destroyed so that
        // the next row starts with an empty Checks key.
        manager->Release();
        g->destroy();
    }
}

TEST_F(CheckFramework, CreateChecksOnAGroupWithoutOptionsGivesAnEmptyList) {
    // Not attached to the repository, so the DbKeyPtr owns the key and must outlive the manager.
    DbKeyPtr bareGroup(readKey(L"<_G_ _DisplayTitle_=\"x\"></_G_>"));
    auto* manager = new CCheckManager(bareGroup.get());
    EXPECT_EQ(createdIds(*manager, {12}), std::vector<std::wstring>{});
    manager->Release();
}

TEST_F(CheckFramework, ListReleasesItsChecksAndRejectsIndexesOutsideIt) {
    DbKey* g = group({{12, 1}, {12, 1}, {17, 1}});
    auto* manager = new CCheckManager(g);
    ICheckList* list = nullptr;
    std::vector<std::int32_t> ids = {12, 17};
    ASSERT_EQ(manager->CreateChecks(&list, &ids), kCheckOk);
    int count = 0;
    ASSERT_EQ(list->GetCount(&count), kCheckOk);
    ASSERT_EQ(count, 3);
    // With three checks these are 3, -1 and 8: the first index past the end, one below the start
    // and one far outside.
    for (int index : {count, -1, count + 5}) {
        // A marker that is never dereferenced. Finding it unchanged shows that a refused index
        // does not write to the caller's pointer, not even null.
        ICheck* untouched = reinterpret_cast<ICheck*>(0x1);
        EXPECT_EQ(list->GetAt(index, &untouched), kCheckInvalidArg) << index;
        EXPECT_EQ(untouched, reinterpret_cast<ICheck*>(0x1));
    }
    // Each call makes a list of its own.
    ICheckList* second = nullptr;
    ASSERT_EQ(manager->CreateChecks(&second, &ids), kCheckOk);
    second->Release();
    // Only the second list's three checks are gone. Had both lists shared their checks, the first
    // list would now hold dead pointers and the count would not reach 6 below.
    EXPECT_EQ(g_destroyed, 3);
    list->Release();
    EXPECT_EQ(g_destroyed, 6);
    manager->Release();
    // The group is the host's and outlives the manager.
    EXPECT_EQ(repo_.getKey(L"Checks\\System\\ChecksOptions")->childCount(), 3u);
}

TEST_F(CheckFramework, ManagerGettersCopyGroupPropertiesWithinTheCapacity) {
    auto* manager = new CCheckManager(group({}));
    wchar_t buf[32];
    // Filling with "#" tells a buffer that was left alone from one that was set to an empty
    // string, which would start with a terminator.
    std::fill(std::begin(buf), std::end(buf), L'#');
    // "Node readiness" is 14 characters: 15 fit, 14 do not.
    EXPECT_EQ(manager->GetDisplayTitle(buf, 14), kCheckFail);
    EXPECT_EQ(buf[0], L'#');
    EXPECT_EQ(manager->GetDisplayTitle(buf, 15), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"Node readiness");
    // The property is written TechnotesURL in the group; the lower case name must find it as well.
    EXPECT_EQ(manager->GetProperty(L"technotesurl", buf, 32), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"http://t");

    // Missing properties answer E_FAIL and leave the buffer as it was.
    using Getter = CheckResult (ICheckManager::*)(wchar_t*, int);
    // The three getters have the same signature, so one loop calls them through member pointers.
    // groupXml sets none of their properties.
    for (Getter get :
         {&ICheckManager::GetChkIcon, &ICheckManager::GetSCLURL, &ICheckManager::GetHCLURL}) {
        std::fill(std::begin(buf), std::end(buf), L'#');
        EXPECT_EQ((manager->*get)(buf, 32), kCheckFail);
        EXPECT_EQ(buf[0], L'#');
    }
    EXPECT_EQ(manager->GetProperty(L"NoSuch", buf, 32), kCheckFail);
    EXPECT_EQ(buf[0], L'#');
    // The property exists here, so the missing buffer alone causes the failure.
    EXPECT_EQ(manager->GetTechnotesURL(nullptr, 32), kCheckFail);
    manager->Release();

    DbKeyPtr bareGroup(readKey(L"<_G_></_G_>"));
    auto* bare = new CCheckManager(bareGroup.get());
    EXPECT_EQ(bare->GetTechnotesURL(buf, 32), kCheckFail);
    // The "#" is still the one from the loop above, since no call in between succeeded.
    EXPECT_EQ(buf[0], L'#');
    bare->Release();
}

TEST_F(CheckFramework, CheckGettersReadTheOption) {
    ICheck* c = check(LR"(_DisplayTitle_="Processor speed" _ChkIcon_="cpu.ico")");
    wchar_t buf[16];
    EXPECT_EQ(c->GetDisplayTitle(buf, 16), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"Processor speed");
    // "Processor speed" is 15 characters, so it needs 16 with its terminator.
    EXPECT_EQ(c->GetDisplayTitle(buf, 15), kCheckFail);  // one short
    EXPECT_EQ(c->GetChkIcon(buf, 16), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"cpu.ico");
    EXPECT_EQ(c->GetProperty(L"DISPLAYTITLE", buf, 16), kCheckOk);
    // Marks the buffer again, as the calls above filled it with text.
    buf[0] = L'#';
    EXPECT_EQ(c->GetProperty(L"Description", buf, 16), kCheckFail);
    EXPECT_EQ(buf[0], L'#');
}

TEST_F(CheckFramework, FailOnErrorReadsAFlag) {
    struct Case {
        const wchar_t* attributes;
        bool flag;
        CheckResult rc;
    } cases[] = {
        {LR"(_FailOnError_="0")", false, kCheckOk},
        {LR"(_FailOnError_="5")", true, kCheckOk},
        {L"", true, kCheckFail},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(plat::toUtf8(k.attributes));
        ICheck* c = check(k.attributes);
        // Starts as the opposite of what is expected, so a getter that never wrote the flag would
        // fail, also in the row where the property is missing.
        bool flag = !k.flag;
        EXPECT_EQ(c->GetFailOnError(&flag), k.rc);
        EXPECT_EQ(flag, k.flag);
        // check overwrites list_ and manager_, so the previous pair must be released before the
        // next row calls it.
        reset();
    }
}

// The second call differs in the case of the node and in the domain, and neither counts as a new
// node. The run counter shows that the summary came from the first run.
TEST_F(CheckFramework, GetSummaryRunsOncePerNodeIgnoringCase) {
    ICheck* c = check(LR"(_Value_="four")");
    wchar_t buf[64];
    int length = 64;
    EXPECT_EQ(c->GetSummary(buf, L"FRESH1", L"CORP", &length), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"four");
    // length is read as the capacity, so it is set back to the buffer's real size before each
    // call.
    length = 64;
    EXPECT_EQ(c->GetSummary(buf, L"fresh1", L"OTHER", &length), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"four");
    EXPECT_EQ(g_runs, 1);
    length = 64;
    EXPECT_EQ(c->GetSummary(buf, L"NODE1", L"CORP", &length), kCheckOk);
    EXPECT_EQ(g_runs, 2);
}

TEST_F(CheckFramework, GetSummaryAsksForTheLengthItNeeds) {
    ICheck* c = check(LR"(_Value_="four")");
    wchar_t buf[8];
    std::fill(std::begin(buf), std::end(buf), L'#');
    // With a capacity of 4 neither "Failed" nor "Passed" fits, so the run leaves the buffer alone,
    // and GetSummary itself then turns it into an empty string.
    int length = 4;  // the summary's own length: no room for the terminator
    EXPECT_EQ(c->GetSummary(buf, L"FRESH1", L"CORP", &length), kCheckMoreData);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(buf[0], L'\0');
    // Passes on the 5 that the previous call reported. The stored summary is delivered without
    // another run, as g_runs shows.
    EXPECT_EQ(c->GetSummary(buf, L"FRESH1", L"CORP", &length), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"four");
    EXPECT_EQ(g_runs, 1);
    // No room at all: nothing is written, the length is still given.
    length = 0;
    EXPECT_EQ(c->GetSummary(buf, L"FRESH1", L"CORP", &length), kCheckMoreData);
    EXPECT_EQ(length, 5);
    // Without a length there is neither a capacity nor a place for the answer, so the call is
    // refused before anything else.
    EXPECT_EQ(c->GetSummary(buf, L"FRESH1", L"CORP", nullptr), kCheckInvalidArg);
}

// A check that never ran has an empty last node, which equals the empty name given here.
// GetSummary therefore skips the run and succeeds with the empty summary.
TEST_F(CheckFramework, GetSummaryForAnEmptyNodeOnANewCheckDoesNotRun) {
    ICheck* c = check(LR"(_Value_="four")");
    wchar_t buf[8] = L"#######";
    int length = 8;
    EXPECT_EQ(c->GetSummary(buf, L"", L"CORP", &length), kCheckOk);
    EXPECT_EQ(std::wstring(buf), L"");
    EXPECT_EQ(g_runs, 0);
}

TEST_F(CheckFramework, ReportStyleWritesStatusAndTextOnTheNodesOption) {
    // Ends inside the open Value attribute; the loop adds the status number and the closing quote.
    const std::wstring attributes = LR"(_DisplayTitle_="Volume health" _Value_=")";
    struct Case {
        int status;
        CheckResult rc;
        std::wstring text;
    } cases[] = {
        {1, kCheckOk, L"Volume health\r\n\r\nStatus: Passed"},
        {3, kCheckOk, L"Volume health\r\n\r\nStatus: Passed"},
        {2, kCheckFail, L"Volume health\r\n\r\nStatus: Failed\r\n\r\nReason: the reason"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        ICheck* c = check(attributes + std::to_wstring(k.status) + L"\"", 40);
        // The node's result tree holds a copy of the group.
        DbKey* host = repo_.addKey(L"Results\\Hosts\\FRESH1");
        (void)host->addChild(group_->clone());
        wchar_t status[8];
        EXPECT_EQ(c->GetCheckSummary(status, 8, L"FRESH1", L"CORP"), k.rc);
        // Expected for a passing status too: beginRun wrote it and ReportCheck never replaces it.
        // The outcome lies in the return value and on the node's option.
        EXPECT_EQ(std::wstring(status), L"Failed");
        // The path through the cloned group G. The result is written on this copy and not on the
        // option the check was made from.
        const DbKey* opt = repo_.getKey(L"Results\\Hosts\\FRESH1\\G\\ChecksOptions\\O");
        std::wstring text, written;
        ASSERT_EQ(opt->getStringProperty(L"Status", written), 0u);
        EXPECT_EQ(written, std::to_wstring(k.status));
        ASSERT_EQ(opt->getStringProperty(L"ErrorMsg", text), 0u);
        EXPECT_EQ(text, k.text);
        reset();
    }
}

TEST_F(CheckFramework, ReportStyleWithoutTheNodesOptionWritesNothing) {
    ICheck* c = check(LR"(_DisplayTitle_="Volume health" _Value_="1")", 40);
    wchar_t status[8];
    // No result key for the node at all.
    EXPECT_EQ(c->GetCheckSummary(status, 8, L"FRESH1", L"CORP"), kCheckFail);
    EXPECT_EQ(std::wstring(status), L"Failed");
    // A result key holding no option of this CheckID, and a name that would walk elsewhere.
    repo_.addKey(L"Results\\Hosts\\FRESH1\\G\\ChecksOptions\\Other")
        ->setIntProperty(L"CheckID", 12);
    EXPECT_EQ(c->GetCheckSummary(status, 8, L"FRESH1", L"CORP"), kCheckFail);
    // Taken as a path, this name would lead to the group below the node's key. hostOption refuses
    // any name with a backslash before looking it up.
    EXPECT_EQ(c->GetCheckSummary(status, 8, L"FRESH1\\G", L"CORP"), kCheckFail);
    const DbKey* other = repo_.getKey(L"Results\\Hosts\\FRESH1\\G\\ChecksOptions\\Other");
    // The option with CheckID 12 belongs to another check, since the one under test has 40.
    // Neither that option nor the check's own source option may receive a Status.
    EXPECT_FALSE(other->hasProperty(L"Status"));
    EXPECT_FALSE(group_->getKey(L"ChecksOptions\\O")->hasProperty(L"Status"));
}

TEST_F(CheckFramework, ReportTitleComesFromTheMessageTableFirst) {
    // 3221880852 is 0xC00A0014, the id that the check base class uses for "Passed". The title
    // therefore becomes "Passed", and the plain DisplayTitle goes unused although it is present.
    ICheck* c =
        check(LR"(_DisplayTitle_="Plain" _DisplayTitleMsgID_="3221880852" _Value_="1")", 40);
    (void)repo_.addKey(L"Results\\Hosts\\N1")->addChild(group_->clone());
    wchar_t status[8];
    // The node is given as "n1" while its key is N1, so the lookup of the result key must ignore
    // case as well.
    EXPECT_EQ(c->GetCheckSummary(status, 8, L"n1", L""), kCheckOk);
    std::wstring text;
    repo_.getKey(L"Results\\Hosts\\N1\\G\\ChecksOptions\\O")->getStringProperty(L"ErrorMsg", text);
    EXPECT_EQ(text, L"Passed\r\n\r\nStatus: Passed");
}
