/*
 * Checks the account, group and privilege calls against a simulated domain built afresh for each
 * test. The group tests share a fixture that writes one domain-wide security.conf and one for a
 * single node, so the same query can be compared between explicit membership and the built-in
 * defaults. The privilege test starts on defaults alone, then changes the current user and finally
 * the node's file, using one token throughout. Expected results are the Win32 numbers the calls
 * return, and output values are checked beside them.
 */
#include "platform/security.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

using namespace plat;

namespace {

void writeConf(const std::filesystem::path& file, std::string_view text) {
    // ASSERT_TRUE needs a function returning void. A failed write leaves only this helper, but
    // gtest still skips the test body because the fatal failure happened during SetUp.
    ASSERT_TRUE(writeFileAtomic(file, text));
}

// CORP\alice is in Ops, Ops in Deploy, and N1's Administrators hold Deploy: alice administers N1
// only through two nested domain groups.
struct NestedGroups : ::testing::Test {
    SimDomainBuilder sim;
    void SetUp() override {
        sim.domain(L"CORP").user(L"CORP\\alice");
        sim.node(L"MASTER");
        sim.node(L"N1");
        // N2, like MASTER, gets no security.conf, so its local groups are the defaults. OFF and
        // SHUT exist only to produce errors 53 and 5.
        sim.node(L"N2");
        sim.node(L"OFF").offline();
        sim.node(L"SHUT").refuseUser(L"CORP\\alice");
        writeConf(sim.root() / "security.conf",
                  "[user]\nname = CORP\\Administrator\n"
                  "[user]\nname = CORP\\alice\nfull_name = Alice Operator\n"
                  "[user]\nname = CORP\\bob\n"
                  "[group]\nname = CORP\\Domain Admins\nmembers = Administrator\n"
                  "[group]\nname = CORP\\Ops\nmembers = alice\n"
                  "[group]\nname = CORP\\Deploy\nmembers = CORP\\Ops\n");
        // The SID marks the administrators group, not its name, which is deliberately not
        // "Administrators" here. Operators lists alice directly, so a query without the indirect
        // flag still has one group to find.
        writeConf(sim.node(L"N1").dir() / "security.conf",
                  "[user]\nname = Administrator\n"
                  "[group]\nname = Administratoren\nsid = S-1-5-32-544\n"
                  "members = Administrator, CORP\\Domain Admins, CORP\\Deploy\n"
                  "[group]\nname = Operators\nmembers = CORP\\alice\n");
    }
};

}  // namespace

TEST(SidText, RoundTripsAndRefusesMalformedText) {
    EXPECT_EQ(administratorsSid().text(), L"S-1-5-32-544");
    for (const wchar_t* good : {L"S-1-5-32-544", L"S-1-5-21-1-2-3-500", L"s-1-0"}) {
        auto sid = Sid::parse(good);
        ASSERT_TRUE(sid) << toUtf8(good);
        // The comparison ignores case because a lower-case "s" prefix is accepted on input.
        // "s-1-0" also covers an identifier with an authority and no sub-authorities.
        EXPECT_TRUE(iequals(sid->text(), good)) << toUtf8(good);
    }
    // 4294967296 is 2^32, one more than a 32-bit sub-authority can hold, so it must be refused
    // rather than wrap to 0.
    for (const wchar_t* bad : {L"", L"S-1-", L"S-1-5-", L"S-1-5-x", L"X-1-5", L"S-1-5-4294967296"})
        EXPECT_FALSE(Sid::parse(bad)) << toUtf8(bad);
}

TEST_F(NestedGroups, LocalGroupsOfAUserDirectAndThroughDomainGroups) {
    struct Case {
        const wchar_t* server;
        const wchar_t* user;
        std::uint32_t flags;
        std::uint32_t rc;
        // Compared as a vector, so order counts as well as content. Rows that expect an error also
        // expect no groups.
        std::vector<std::wstring> groups;
    } cases[] = {
        {L"\\\\N1", L"CORP\\alice", LG_INCLUDE_INDIRECT, 0, {L"Administratoren", L"Operators"}},
        {L"\\\\N1", L"CORP\\alice", 0, 0, {L"Operators"}},
        {L"\\\\N1", L"alice", LG_INCLUDE_INDIRECT, 0, {L"Administratoren", L"Operators"}},
        {L"\\\\N1", L"CORP\\bob", LG_INCLUDE_INDIRECT, 0, {}},
        {L"\\\\N1", L"Administrator", 0, 0, {L"Administratoren"}},  // the local account
        {L"\\\\N1", L"N1\\Administrator", 0, 0, {L"Administratoren"}},
        {L"\\\\N1", L"CORP\\nobody", LG_INCLUDE_INDIRECT, kNerrUserNotFound, {}},
        {L"\\\\N2", L"CORP\\Administrator", LG_INCLUDE_INDIRECT, 0, {L"Administrators"}},
        {L"\\\\N2", L"CORP\\alice", LG_INCLUDE_INDIRECT, 0, {}},
        {L"\\\\OFF", L"CORP\\alice", 0, kErrBadNetPath, {}},
        {L"\\\\NOWHERE", L"CORP\\alice", 0, kErrBadNetPath, {}},
        {L"\\\\SHUT", L"CORP\\alice", 0, kErrAccessDenied, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> groups;
        EXPECT_EQ(NetUserGetLocalGroups(c.server, c.user, c.flags, groups), c.rc)
            << toUtf8(c.server) << " " << toUtf8(c.user);
        EXPECT_EQ(groups, c.groups) << toUtf8(c.server) << " " << toUtf8(c.user);
    }
}

TEST_F(NestedGroups, AdministratorsGroupNameAndTokenMembership) {
    wchar_t name[32], domain[32];
    std::uint32_t nameChars = 32, domainChars = 32;
    SidNameUse use{};
    ASSERT_EQ(LookupAccountSid(L"\\\\N1", administratorsSid(), name, &nameChars, domain,
                               &domainChars, &use),
              0u);
    EXPECT_EQ(std::wstring(name), L"Administratoren");
    EXPECT_EQ(std::wstring(domain), L"BUILTIN");
    EXPECT_EQ(use, SidNameUse::Alias);

    // "Administratoren" has 15 characters, so with the terminator 16 are needed and 5 are too few.
    nameChars = 5;
    EXPECT_EQ(LookupAccountSid(L"\\\\N1", administratorsSid(), name, &nameChars, domain,
                               &domainChars, &use),
              kErrInsufficientBuffer);
    EXPECT_EQ(nameChars, 16u);
    // The sizes are both input and output: the failed call replaced them with the needed counts,
    // so the capacities are set again before the next lookup.
    nameChars = domainChars = 32;
    EXPECT_EQ(LookupAccountSid(L"\\\\N1", Sid{5, {32, 999}}, name, &nameChars, domain, &domainChars,
                               &use),
              kErrNoneMapped);
    EXPECT_EQ(LookupAccountSid(L"\\\\OFF", administratorsSid(), name, &nameChars, domain,
                               &domainChars, &use),
              kErrBadNetPath);

    // The token is the current user's on the node the process runs as.
    bool member = true;
    // member starts out true, so the false below shows that the call wrote its result.
    EXPECT_EQ(CheckTokenMembership(administratorsSid(), &member), 0u);
    EXPECT_FALSE(member);  // MASTER keeps the default group: Administrator and Domain Admins
    // On N1 the same user is a member, through Ops and then Deploy, so the answer depends on the
    // current node as well as the user.
    sim.currentNode(L"N1");
    EXPECT_EQ(CheckTokenMembership(administratorsSid(), &member), 0u);
    EXPECT_TRUE(member);
    sim.currentNode(L"");

    wchar_t user[8];
    std::uint32_t chars = 8;
    EXPECT_EQ(GetUserNameSam(user, &chars), kErrInsufficientBuffer);
    // CORP\alice is 4 + 1 + 5 = 10 characters, 11 with the terminator.
    EXPECT_EQ(chars, 11u);
    wchar_t full[64];
    chars = 64;
    ASSERT_EQ(GetUserNameSam(full, &chars), 0u);
    EXPECT_EQ(std::wstring(full), L"CORP\\alice");
    EXPECT_EQ(currentUserDisplayName(), L"Alice Operator");
}

TEST(Privileges, EnabledOnlyForAUserThatHoldsThem) {
    SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER");
    Luid shutdown, remote;
    ASSERT_EQ(LookupPrivilegeValue(nullptr, L"SeShutdownPrivilege", &shutdown), 0u);
    // The lower-case spelling must resolve too: privilege names are matched without regard to
    // case.
    ASSERT_EQ(LookupPrivilegeValue(L"\\\\MASTER", L"seremoteshutdownprivilege", &remote), 0u);
    EXPECT_NE(shutdown, remote);
    Luid none;
    EXPECT_EQ(LookupPrivilegeValue(nullptr, L"SeFlyPrivilege", &none), kErrNoSuchPrivilege);
    EXPECT_EQ(LookupPrivilegeValue(L"\\\\NOWHERE", L"SeShutdownPrivilege", &none), kErrBadNetPath);

    ProcessToken queryOnly, adjust;
    ASSERT_EQ(OpenProcessToken(TOKEN_QUERY, &queryOnly), 0u);
    ASSERT_EQ(OpenProcessToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &adjust), 0u);
    // The two refusals differ: an open token lacking the adjust right gives 5, while a
    // default-constructed token, which is not open, gives 6.
    EXPECT_EQ(AdjustTokenPrivilege(queryOnly, shutdown, true), kErrAccessDenied);
    EXPECT_EQ(AdjustTokenPrivilege(ProcessToken{}, shutdown, true), kErrInvalidHandle);

    // The default administrator holds every privilege; a plain domain user holds none.
    ASSERT_EQ(AdjustTokenPrivilege(adjust, shutdown, true), 0u);
    EXPECT_TRUE(isPrivilegeEnabled(shutdown));
    // Switched off before the user changes, so the check after bob's refused call starts from a
    // disabled privilege.
    ASSERT_EQ(AdjustTokenPrivilege(adjust, shutdown, false), 0u);
    EXPECT_FALSE(isPrivilegeEnabled(shutdown));

    sim.user(L"CORP\\bob");
    // The token was opened before the switch to bob, yet the call is refused: what the user holds
    // is decided at the adjustment, not when the token is opened.
    EXPECT_EQ(AdjustTokenPrivilege(adjust, shutdown, true), kErrNotAllAssigned);
    EXPECT_FALSE(isPrivilegeEnabled(shutdown));

    // A grant to a group bob is in gives it to him.
    ASSERT_TRUE(
        writeFileAtomic(sim.node(L"MASTER").dir() / "security.conf",
                        "[user]\nname = Administrator\n"
                        "[group]\nname = Administrators\nsid = S-1-5-32-544\n"
                        "members = Administrator\n"
                        "[group]\nname = Power Users\nmembers = CORP\\bob\n"
                        "[privilege]\nname = SeShutdownPrivilege\nholders = Power Users\n"));
    // The same token succeeds once the file has changed, without being reopened.
    EXPECT_EQ(AdjustTokenPrivilege(adjust, shutdown, true), 0u);
    EXPECT_TRUE(isPrivilegeEnabled(shutdown));
    // The file grants only the shutdown privilege, so the remote one is still refused to bob.
    EXPECT_EQ(AdjustTokenPrivilege(adjust, remote, true), kErrNotAllAssigned);
    EXPECT_EQ(AdjustTokenPrivilege(adjust, shutdown, false), 0u);
}
