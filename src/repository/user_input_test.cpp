/*
 * Pins down how the user's choices are stored and read back, using trees built in memory. The
 * tests go from the plain flags to hosts and domains, then to the solutions and options below a
 * host, and then to names that are refused. The last one repeats a few calls through a view over a
 * plain key and checks the class of copies. Within a test the steps build on one tree, so their
 * order matters: a call added in the middle changes the counts and lists expected further down.
 */
#include "repository/user_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "foundation/keyconverter.h"

namespace {

// A key's dynamic type: typeid of a reference, so no call is evaluated inside typeid.
const std::type_info& typeOf(const DbKey& key) { return typeid(key); }

using Strings = std::vector<std::wstring>;
// The status for a host, solution or option key that is not in the tree, as opposed to 0xC0060003
// for a refused name or a missing property.
constexpr int kMissingKey = static_cast<int>(0xC006000Bu);

TEST(UserInput, ModeAndFlags) {
    UserInput ui(L"UserInput");
    EXPECT_EQ(ui.getInstallMode(), 0);
    EXPECT_EQ(ui.setInstallMode(5), 0);
    EXPECT_EQ(ui.getInstallMode(), 5);
    EXPECT_FALSE(ui.isReboot());
    ui.setReboot(true);
    EXPECT_TRUE(ui.isReboot());
    // Read as raw text, because other readers of the tree depend on the stored form and not only
    // on isReboot.
    std::wstring stored;
    ui.getStringProperty(L"Reboot", stored);
    EXPECT_EQ(stored, L"1");

    // 77 is a value no call here stores, so finding it afterwards proves that both failed reads
    // left the variable alone.
    int value = 77;
    EXPECT_EQ(ui.getIgnoreOnFailure(value), static_cast<int>(0xC0060003u));
    EXPECT_EQ(ui.getRemoteAutoReboot(value), static_cast<int>(0xC0060003u));
    EXPECT_EQ(value, 77);
    // A stored 0 must be told apart from a missing property: the status is now 0 and the value
    // changes from 77 to 0.
    ui.setIgnoreOnFailure(0);
    EXPECT_EQ(ui.getIgnoreOnFailure(value), 0);
    EXPECT_EQ(value, 0);
}

TEST(UserInput, HostsDomainsAndPrimary) {
    UserInput ui(L"UserInput");
    std::wstring primary = L"none";
    ui.getPrimaryHost(primary);
    EXPECT_EQ(primary, L"none") << "no Hosts key: unchanged";
    std::vector<std::wstring> out;
    // Neither query has a Hosts key to read yet; both must leave the array empty.
    ui.getDomains(out);
    ui.getHostsInDomain(L"", out);
    EXPECT_TRUE(out.empty());

    ui.addHost(L"A", L"corp.example", false);
    ui.addHost(L"A", L"Corp.Example", true);   // second domain wins, one key
    ui.addHost(L"A", L"CORP.EXAMPLE", false);  // false leaves PrimaryHost
    ui.addHost(L"B", L"corp.EXAMPLE", false);
    ui.addHost(L"D", L"", false);
    ui.addHostList(L"\"C, , E ,,F,\"", L"lab");
    ui.getKey(L"Hosts\\C")->removeProperty(L"Domain");  // a host without Domain

    // A, B and D were added one by one and C, E and F by the list. The three calls for A made one
    // key and the empty list entries none.
    EXPECT_EQ(ui.getKey(L"Hosts")->childCount(), 6u);
    EXPECT_EQ(ui.addHost(L"", L"x", true), static_cast<int>(0xC0060003u));
    // An empty host name must not be taken as the Hosts key itself, which would then receive the
    // Domain.
    EXPECT_FALSE(ui.getKey(L"Hosts")->hasProperty(L"Domain"));
    ui.getPrimaryHost(primary);
    EXPECT_EQ(primary, L"A");

    // LAB is there beforehand, so the lab of E and F is a duplicate and is not added. A and B
    // share one domain in different case, and the spelling on A, which comes first, is the one
    // returned.
    Strings domains{L"LAB"};
    ui.getDomains(domains);
    EXPECT_EQ(domains, (Strings{L"LAB", L"CORP.EXAMPLE", L""}));

    // C lost its Domain above, so it is expected under the empty domain but not under lab.
    struct Case {
        const wchar_t* domain;
        Strings hosts;
    } cases[] = {
        {L"Corp.example", {L"A", L"B"}},
        {L"", {L"A", L"B", L"D", L"C", L"E", L"F"}},
        {L"lab", {L"E", L"F"}},
        {L"nowhere", {}},
    };
    for (const auto& c : cases) {
        Strings hosts;
        ui.getHostsInDomain(c.domain, hosts);
        EXPECT_EQ(hosts, c.hosts) << c.domain;
    }

    // Written as a and read as A: both must reach the same key.
    ui.setInstallPath(L"a", L"D:\\Apps");
    EXPECT_EQ(ui.getInstallPath(L"A"), L"D:\\Apps");
    EXPECT_EQ(ui.getInstallPath(L"nohost"), L"");
    ui.removeHost(L"b");
    ui.removeHost(L"missing");
    EXPECT_EQ(ui.getKey(L"Hosts\\B"), nullptr);
}

TEST(UserInput, SolutionsAndOptionsOfAHost) {
    UserInput ui(L"UserInput");
    Strings ids{L"keep"};
    EXPECT_EQ(ui.addHostSolution(L"S1", L"N1"), kMissingKey);
    EXPECT_EQ(ui.getHostSolutionIds(ids, L"N1"), kMissingKey);
    ui.addHost(L"N1", L"D", false);
    // The host exists now but has no Solutions key, which gives the same status as a missing host.
    EXPECT_EQ(ui.getHostSolutionIds(ids, L"N1"), kMissingKey);
    EXPECT_EQ(ids, Strings{L"keep"});

    EXPECT_EQ(ui.addHostSolution(L"S1", L"N1"), 0);
    // s1 repeats S1 in another case, so the list read next holds two new ids and not three.
    EXPECT_EQ(ui.addHostSolutions({L"S2", L"s1"}, L"N1"), 0);
    EXPECT_EQ(ui.getHostSolutionIds(ids, L"n1"), 0);
    EXPECT_EQ(ids, (Strings{L"keep", L"S1", L"S2"}));
    EXPECT_TRUE(ui.hasHostSolution(L"s2", L"N1"));

    // An option for a solution the host lacks: the error, and no option created.
    EXPECT_EQ(ui.addHostSolutionOption(L"O1", L"S9", L"N1"), kMissingKey);
    EXPECT_FALSE(ui.hasHostSolutionOption(L"O1", L"S9", L"N1"));
    // The failed call must not leave a half-built S9 behind.
    EXPECT_EQ(ui.getKey(L"Hosts\\N1\\Solutions\\S9"), nullptr);
    EXPECT_EQ(ui.addHostSolutionOption(L"O1", L"S1", L"NX"), kMissingKey);
    EXPECT_EQ(ui.addHostSolutionOption(L"O1", L"S1", L"N1"), 0);
    EXPECT_EQ(ui.addHostSolutionOptions({L"O2", L"O3"}, L"S1", L"N1"), 0);
    Strings options;
    EXPECT_EQ(ui.getHostSolutionOptionIds(options, L"S1", L"N1"), 0);
    EXPECT_EQ(options, (Strings{L"O1", L"O2", L"O3"}));
    // S2 is chosen but never had an option, so its option list is missing and not merely empty.
    EXPECT_EQ(ui.getHostSolutionOptionIds(options, L"S2", L"N1"), kMissingKey);

    EXPECT_EQ(ui.removeHostSolutionOption(L"O2", L"S1", L"N1"), 0);
    // The second removal of O2 fails, while a second removal of solution S2 further down gives 0.
    EXPECT_EQ(ui.removeHostSolutionOption(L"O2", L"S1", L"N1"), kMissingKey);
    EXPECT_EQ(ui.removeHostSolutionOption(L"O1", L"S2", L"N1"), kMissingKey);
    EXPECT_TRUE(ui.hasHostSolutionOption(L"o3", L"S1", L"N1"));
    EXPECT_EQ(ui.clearHostSolutionOptions(L"N1", L"S1"), 0);
    EXPECT_EQ(ui.clearHostSolutionOptions(L"N1", L"S2"), 0);
    options.clear();
    // After the clear the list key is still there, so the status is 0 where S2 gave an error
    // before.
    EXPECT_EQ(ui.getHostSolutionOptionIds(options, L"S1", L"N1"), 0);
    EXPECT_TRUE(options.empty());

    EXPECT_EQ(ui.removeHostSolution(L"S2", L"N1"), 0);
    EXPECT_FALSE(ui.hasHostSolution(L"S2", L"N1"));
    EXPECT_EQ(ui.removeHostSolution(L"S2", L"N1"), 0);
    EXPECT_EQ(ui.removeHostSolution(L"S2", L"NX"), kMissingKey);

    EXPECT_EQ(ui.clearHostSolutions(L"N1"), 0);
    EXPECT_EQ(ui.getKey(L"Hosts\\N1\\Solutions")->childCount(), 0u);
    EXPECT_EQ(ui.clearHostSolutions(L"N2"), 0);  // creates the host and an empty Solutions key
    ids.clear();
    EXPECT_EQ(ui.getHostSolutionIds(ids, L"N2"), 0);
    EXPECT_TRUE(ids.empty());
}

// A name holding "\" is never a tree path: it cannot reach or destroy another host's choices.
TEST(UserInput, NamesHoldingABackslashAreRefused) {
    constexpr int kBad = static_cast<int>(0xC0060003u);
    UserInput ui(L"UserInput");
    ui.addHost(L"NODE1", L"CORP", false);
    ui.addHostSolutionOptions({L"O1"}, L"S1", L"NODE1");
    // The whole tree as text: comparing it shows any key or property that a refused call added,
    // changed or removed, wherever it is.
    const std::wstring before = KeyConverter().convertDbKeyToXML(&ui);
    // Shared by the two list queries in the table, and must still be empty when all cases have
    // run.
    Strings out;
    struct Case {
        const char* call;
        std::function<int()> run;
        int rc;
    } cases[] = {
        {"addHost", [&] { return ui.addHost(L"NODE1\\Solutions", L"CORP", true); }, kBad},
        {"addHost, domain", [&] { return ui.addHost(L"N2", L"CORP\\x", false); }, kBad},
        {"addHosts", [&] { return ui.addHosts({L"NODE1\\Solutions"}, L"CORP"); }, kBad},
        {"addHosts, domain", [&] { return ui.addHosts({L"N2"}, L"a\\b"); }, kBad},
        {"addHostList", [&] { return ui.addHostList(L"NODE1\\Solutions", L"CORP"); }, 0},
        {"addHostList, domain", [&] { return ui.addHostList(L"N2", L"a\\b"); }, 0},
        {"removeHost", [&] { return ui.removeHost(L"NODE1\\Solutions"); }, kBad},
        {"setInstallPath", [&] { return ui.setInstallPath(L"NODE1\\Solutions", L"C:\\"); }, kBad},
        {"addHostSolution", [&] { return ui.addHostSolution(L"S1\\SolutionOptions", L"NODE1"); },
         kBad},
        {"addHostSolutions", [&] { return ui.addHostSolutions({L"S1\\x"}, L"NODE1"); }, kBad},
        {"clearHostSolutions", [&] { return ui.clearHostSolutions(L"NODE1\\Solutions"); }, kBad},
        {"removeHostSolution",
         [&] { return ui.removeHostSolution(L"S1\\SolutionOptions", L"NODE1"); }, kBad},
        {"getHostSolutionIds", [&] { return ui.getHostSolutionIds(out, L"NODE1\\x"); }, kBad},
        {"addHostSolutionOption",
         [&] { return ui.addHostSolutionOption(L"O1\\x", L"S1", L"NODE1"); }, kBad},
        {"addHostSolutionOptions",
         [&] { return ui.addHostSolutionOptions({L"O2\\x"}, L"S1", L"NODE1"); }, kBad},
        {"clearHostSolutionOptions",
         [&] { return ui.clearHostSolutionOptions(L"NODE1", L"S1\\x"); }, kBad},
        {"removeHostSolutionOption",
         [&] { return ui.removeHostSolutionOption(L"O1", L"S1\\..", L"NODE1"); }, kBad},
        {"getHostSolutionOptionIds",
         [&] { return ui.getHostSolutionOptionIds(out, L"S1\\x", L"NODE1"); }, kBad},
    };
    // All cases run against one tree and one snapshot. A case that changes the tree makes the
    // later ones fail too, so the first failure reported is the one to look at.
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), c.rc) << c.call;
        EXPECT_EQ(KeyConverter().convertDbKeyToXML(&ui), before) << c.call;
    }
    EXPECT_TRUE(out.empty());
    // These queries return no status, so a refusal shows only as false or as the empty text.
    EXPECT_FALSE(ui.hasHostSolution(L"SolutionOptions", L"NODE1\\Solutions\\S1"));
    EXPECT_FALSE(ui.hasHostSolutionOption(L"O1", L"S1", L"Hosts\\NODE1"));
    EXPECT_EQ(ui.getInstallPath(L"NODE1\\Solutions"), L"");
    // The good names of a list are still added.
    EXPECT_EQ(ui.addHostList(L"N2, bad\\name, N3", L"CORP"), 0);
    // N2 was turned down above only for its domain, so with a good one it is added here. The order
    // is that of adding.
    Strings hosts;
    ui.getHostsInDomain(L"CORP", hosts);
    EXPECT_EQ(hosts, (Strings{L"NODE1", L"N2", L"N3"}));
}

TEST(UserInput, ViewOverPlainKeyAndCloneClasses) {
    DbKey plain(L"UserInput");
    UserInputView view = asUserInput(&plain);
    view.addHost(L"N1", L"D", true);
    view.addHostSolutions({L"S1"}, L"N1");
    std::wstring primary;
    view.getPrimaryHost(primary);
    EXPECT_EQ(primary, L"N1");
    EXPECT_TRUE(view.hasHostSolution(L"S1", L"N1"));

    // Builds a typed key with the content of the plain one; its clone is then checked for class
    // and content.
    UserInput typed(static_cast<const DbKey&>(plain));
    std::unique_ptr<DbKey> copy(typed.clone());
    EXPECT_NE(dynamic_cast<UserInput*>(copy.get()), nullptr);
    // Only the root has the typed class: a host key below it stays a plain DbKey, so code that
    // walks the tree must use views there.
    EXPECT_EQ(typeOf(*copy->getKey(L"Hosts\\N1")), typeid(DbKey));
    EXPECT_TRUE(asUserInput(copy.get()).hasHostSolution(L"S1", L"N1"));
}

}  // namespace
