/*
 * Answers account, group, SID and privilege queries for a simulated network out of configuration
 * files. Queries that need accounts build a View through viewOf, which reaches the node, loads its
 * local accounts and grants, then loads the domain accounts; no View is kept between calls. Names
 * become domain-and-name keys, and membership is worked out in two steps: first the domain groups
 * that hold the user, then the node's local groups that hold the user or one of those. The state
 * that lasts between calls is the set of enabled privileges, shared by the whole process and
 * guarded by one mutex.
 */
#include "platform/security.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// Privileges the layer knows, with the identifiers the system gives them.
struct PrivilegeDef {
    const wchar_t* name;
    // LookupPrivilegeValue hands this out with a zero high half, and the calls that take a Luid
    // back match it only when the high half is zero.
    std::uint32_t low;
};
constexpr PrivilegeDef kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},   {L"SeAssignPrimaryTokenPrivilege", 3},
    {L"SeIncreaseQuotaPrivilege", 5}, {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8},      {L"SeTakeOwnershipPrivilege", 9},
    {L"SeLoadDriverPrivilege", 10},   {L"SeSystemtimePrivilege", 12},
    {L"SeBackupPrivilege", 17},       {L"SeRestorePrivilege", 18},
    {L"SeShutdownPrivilege", 19},     {L"SeDebugPrivilege", 20},
    {L"SeChangeNotifyPrivilege", 23}, {L"SeRemoteShutdownPrivilege", 24},
};

struct Account {
    std::wstring domain;  // NetBIOS domain, or the node name for a local account
    std::wstring name;
    bool group = false;
    std::wstring fullName;
    // Empty when no SID is configured or its text does not parse; such an account can never be
    // matched by SID.
    std::optional<Sid> sid;
    std::vector<std::wstring> members;  // as written; resolved in the owner's context
};

// Identity of an account. Equality ignores case in both parts, and every std::find over key lists
// relies on that: D\Ann and d\ann are one account.
struct Key {
    std::wstring domain, name;
    bool operator==(const Key& o) const {
        return iequals(domain, o.domain) && iequals(name, o.name);
    }
};

// "DOM\name" → (DOM, name); "name" → ("", name).
std::pair<std::wstring, std::wstring> splitAccount(std::wstring_view a) {
    // Only the first backslash splits, so D\a\b gives (D, a\b), and \ann gives an empty domain
    // just as a bare ann does.
    std::size_t bs = a.find(L'\\');
    if (bs == std::wstring_view::npos) return {L"", std::wstring(a)};
    return {std::wstring(a.substr(0, bs)), std::wstring(a.substr(bs + 1))};
}

// Reads user and group sections and skips other kinds as well as entries without a name. A bare
// name takes localDomain: with PC1, ann becomes PC1\ann, while D\ann keeps its own domain. File
// order is kept, so of two entries with the same key View::find returns the earlier.
std::vector<Account> parseAccounts(const Conf& c, const std::wstring& localDomain) {
    std::vector<Account> out;
    for (const ConfSection& s : c.all()) {
        bool user = iequals(s.name, "user"), group = iequals(s.name, "group");
        if (!user && !group) continue;
        Account a;
        auto [dom, name] = splitAccount(fromUtf8(s.value("name")));
        if (name.empty()) continue;
        a.domain = dom.empty() ? localDomain : dom;
        a.name = name;
        a.group = group;
        a.fullName = fromUtf8(s.value("full_name"));
        if (const std::string* sid = s.get("sid")) a.sid = Sid::parse(fromUtf8(*sid));
        if (const std::string* m = s.get("members")) a.members = splitConfList(*m);
        out.push_back(std::move(a));
    }
    return out;
}

// A domain exists when the domains directory has a .conf file for it: CORP.conf gives CORP. With
// the error code passed in, a directory that cannot be opened gives an empty list instead of an
// exception.
std::vector<std::wstring> domainNames() {
    std::vector<std::wstring> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(simRoot() / "domains", ec))
        if (e.path().extension() == ".conf") out.push_back(fromUtf8(e.path().stem().string()));
    return out;
}

// Accounts of every domain: <sim>/security.conf, or the defaults when it is not there; 1392 when
// it cannot be read (nobody's membership is known then).
std::uint32_t domainAccounts(std::vector<Account>& out) {
    out.clear();
    Conf c;
    std::string why;
    switch (Conf::read(simRoot() / "security.conf", c, &why)) {
        case FileRead::Whole:
            // There is no domain to lend here, so an entry written without one keeps an empty
            // domain part.
            out = parseAccounts(c, L"");
            return kOk;
        case FileRead::Unreadable:
            std::fprintf(stderr, "accounts: %s\n", why.c_str());
            return kErrFileCorrupt;
        case FileRead::Missing:
            break;
    }
    for (const auto& d : domainNames()) {
        out.push_back(Account{d, L"Administrator", false, L"Administrator", {}, {}});
        out.push_back(Account{d, L"Domain Admins", true, L"", {}, {d + L"\\Administrator"}});
    }
    // The current user of the domain exists wherever its domain part names a domain.
    auto [dom, name] = splitAccount(simUser());
    // Administrator is left out because the loop above has already added it to each domain. The
    // new entry takes the domain's spelling from its file name, not from the user name.
    if (!dom.empty() && !name.empty() && !iequals(name, L"Administrator"))
        for (const auto& d : domainNames())
            if (iequals(d, dom)) out.push_back(Account{d, name, false, L"", {}, {}});
    return kOk;
}

struct NodeSecurity {
    std::vector<Account> accounts;
    // privilege name → holders as written
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> grants;
};

// The node's accounts, groups and grants: its security.conf, or the defaults when it is not there;
// 1392 when it cannot be read (its membership is not known then).
std::uint32_t nodeSecurity(const NodeInfo& n, NodeSecurity& s) {
    // Starts from empty, so a failed read leaves nothing behind from an earlier use of the same
    // object.
    s = NodeSecurity{};
    Conf c;
    std::string why;
    const FileRead read = Conf::read(n.dir / "security.conf", c, &why);
    if (read == FileRead::Unreadable) {
        std::fprintf(stderr, "accounts: %s\n", why.c_str());
        return kErrFileCorrupt;
    }
    if (read == FileRead::Whole) {
        s.accounts = parseAccounts(c, n.name);
        // Holders stay as written; AdjustTokenPrivilege resolves them against the node when a
        // privilege is asked for.
        for (const ConfSection* p : c.sections("privilege"))
            s.grants.emplace_back(fromUtf8(p->value("name")), splitConfList(p->value("holders")));
    } else {
        s.accounts.push_back(Account{n.name, L"Administrator", false, L"Administrator", {}, {}});
        auto [dom, name] = splitAccount(simUser());
        // The simulated user becomes a local account only when its domain part is this node's
        // name; a domain user comes from domainAccounts instead.
        if (iequals(dom, n.name) && !name.empty() && !iequals(name, L"Administrator"))
            s.accounts.push_back(Account{n.name, name, false, L"", {}, {}});
        Account admins{n.name, L"Administrators",   true,
                       L"",    administratorsSid(), {L"Administrator"}};
        // On a node in a domain, that domain's administrators get in by nesting: with the defaults
        // D\Administrator is in D\Domain Admins, which is in the local Administrators.
        if (!n.workgroup && !n.domain.empty())
            admins.members.push_back(n.domain + L"\\Domain Admins");
        s.accounts.push_back(std::move(admins));
        s.accounts.push_back(
            Account{n.name,
                    L"Users",
                    true,
                    L"",
                    Sid{kSecurityNtAuthority, {kSecurityBuiltinDomainRid, kDomainAliasRidUsers}},
                    {}});
    }
    // Applies to a security.conf without privilege sections too, where Administrators then hold
    // every known privilege. A single privilege section turns this off, and privileges the file
    // does not list have no holders at all.
    if (s.grants.empty())
        for (const auto& p : kPrivileges)
            s.grants.emplace_back(p.name, std::vector<std::wstring>{L"Administrators"});
    return kOk;
}

// Where an account name written in a node's or a domain's context points.
Key resolveIn(std::wstring_view written, const std::wstring& contextDomain) {
    // In the context of PC1, Administrator and BUILTIN\Administrator both give PC1\Administrator,
    // while D\ann stays D\ann. Nothing is looked up, so the key may name an account that does not
    // exist.
    auto [dom, name] = splitAccount(written);
    if (dom.empty() || iequals(dom, L"BUILTIN")) return {contextDomain, name};
    return {dom, name};
}

// The view of one node: its local accounts and the domains' accounts.
struct View {
    std::shared_ptr<const NodeInfo> node;
    NodeSecurity local;
    std::vector<Account> domain;

    const Account* find(const Key& k) const {
        // Local accounts come first and win when both lists hold the key. The pointer refers into
        // this View's vectors, so it must not outlive the View.
        for (const auto& a : local.accounts)
            if (Key{a.domain, a.name} == k) return &a;
        for (const auto& a : domain)
            if (Key{a.domain, a.name} == k) return &a;
        return nullptr;
    }
    // Empty for a workgroup node even when a domain is set in its NodeInfo; callers take empty to
    // mean that there is no domain to fall back on.
    std::wstring nodeDomain() const { return node->workgroup ? std::wstring() : node->domain; }

    // A user name as the caller gives it: a bare name is a local account first, then one of the
    // node's domain.
    std::optional<Key> user(std::wstring_view written) const {
        // On PC1 in domain D, ann tries PC1\ann and then D\ann, but D\ann tries only itself. Order
        // matters: a local account hides a domain account of the same name.
        auto [dom, name] = splitAccount(written);
        std::vector<Key> tries;
        if (dom.empty()) {
            tries.push_back({node->name, name});
            if (!nodeDomain().empty()) tries.push_back({nodeDomain(), name});
        } else {
            tries.push_back({iequals(dom, node->name) ? node->name : dom, name});
        }
        // A group with the wanted name does not count, and the search goes on to the next key. The
        // result carries the spelling of the stored account, not the caller's.
        for (const auto& k : tries)
            if (const Account* a = find(k); a && !a->group) return Key{a->domain, a->name};
        return std::nullopt;
    }

    // The user and every domain group that holds it, directly or through nested groups.
    std::vector<Key> domainClosure(const Key& user) const {
        std::vector<Key> set{user};
        // Repeats until a pass adds nothing, because a group may be listed before the group it
        // contains. If Admins holds Ops and Ops holds ann, with Admins listed first, pass one adds
        // Ops, pass two adds Admins and pass three ends the loop. A group enters the set once at
        // most, so groups that contain each other still come to an end.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& g : domain) {
                if (!g.group) continue;
                Key gk{g.domain, g.name};
                if (std::find(set.begin(), set.end(), gk) != set.end()) continue;
                for (const auto& m : g.members)
                    if (std::find(set.begin(), set.end(), resolveIn(m, g.domain)) != set.end()) {
                        set.push_back(gk);
                        grew = true;
                        break;
                    }
            }
        }
        return set;
    }

    // The node's local groups that hold the user (through domain groups when indirect).
    std::vector<const Account*> localGroups(const Key& user, bool indirect) const {
        // Without indirect only the user's own key can match. Either way local groups are not
        // expanded inside one another: a member that is itself a local group brings in nobody.
        std::vector<Key> holders = indirect ? domainClosure(user) : std::vector<Key>{user};
        std::vector<const Account*> out;
        for (const auto& g : local.accounts) {
            if (!g.group) continue;
            for (const auto& m : g.members) {
                // On PC1 in domain D, a member written ann first means PC1\ann and turns into
                // D\ann only if PC1 has no such account.
                Key mk = resolveIn(m, node->name);
                // A bare member name that is no local account names an account of the domain.
                if (splitAccount(m).first.empty() && !find(mk) && !nodeDomain().empty())
                    mk = Key{nodeDomain(), mk.name};
                if (std::find(holders.begin(), holders.end(), mk) != holders.end()) {
                    out.push_back(&g);
                    // One matching member is enough; stopping here keeps a group from being listed
                    // twice.
                    break;
                }
            }
        }
        return out;
    }
};

// The view of a node given as a server name; 53 or 5 when it cannot be reached.
// fault.accounts_unreadable = <code> on a node: every look-up of its accounts and groups made
// from a computer that names it (a remote look-up) fails with that code (1 or on: 1722).
std::uint32_t viewOf(const wchar_t* system, View& v) {
    // Reachability is settled before any account file is read, so an offline or refusing node
    // reports that error and not a corrupt file.
    if (std::uint32_t rc = reachNode(system, v.node)) return rc;
    // The fault depends on a name being passed, not on which node it is: a null or empty name
    // skips it, and the node's own name does not.
    if (system && *system)
        if (const std::string f = v.node->fault("accounts_unreadable"); confSwitchOn(f)) {
            const std::uint32_t code = parseConfNumber32(f).value_or(kErrRpcServerUnavailable);
            return code == 1 ? std::uint32_t(kErrRpcServerUnavailable) : code;
        }
    if (std::uint32_t rc = nodeSecurity(*v.node, v.local)) return rc;
    return domainAccounts(v.domain);
}

// The count means two things: on failure it is the size needed with the terminator, on success the
// length without it. D\ann needs 6, so a count of 5 fails and comes back as 6, while 6 succeeds
// and comes back as 5. A null buffer serves as a size query; the chars pointer itself must not be
// null.
std::uint32_t copyOut(std::wstring_view text, wchar_t* buf, std::uint32_t* chars) {
    std::uint32_t need = static_cast<std::uint32_t>(text.size() + 1);
    if (!buf || *chars < need) {
        *chars = need;
        return kErrInsufficientBuffer;
    }
    std::copy(text.begin(), text.end(), buf);
    buf[text.size()] = L'\0';
    *chars = need - 1;
    return kOk;
}

// Allocated once and never freed, so it can still be locked by code that runs while static objects
// are destroyed at exit. The set below is kept the same way.
std::mutex& tokenMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
// Low halves of the privileges now enabled. There is one set for the process, not one per
// ProcessToken, and tokenMutex must be held while using it.
std::set<std::uint32_t>& enabledPrivileges() {
    static std::set<std::uint32_t>* s = new std::set<std::uint32_t>;
    return *s;
}

}  // namespace

// A null or empty server means the current node. On failure out is null, so callers must check the
// code before using it.
std::uint32_t reachNode(const wchar_t* server, std::shared_ptr<const NodeInfo>& out) {
    out.reset();
    if (!haveSim()) return kErrBadNetPath;
    std::wstring self = currentNode();
    std::wstring node = (!server || !*server) ? self : resolveNodeName(server);
    if (node.empty()) return kErrBadNetPath;
    auto info = nodeInfo(node);
    if (!info) return kErrBadNetPath;
    // The online and refusal checks apply to other nodes only; the current node can be viewed even
    // when it is marked offline.
    if (!iequals(node, self)) {
        if (!info->online) return kErrBadNetPath;
        if (userRefused(node)) return kErrAccessDenied;
    }
    out = std::move(info);
    return kOk;
}

std::uint32_t NetGroupGetInfo(const wchar_t* server, const wchar_t* group, std::uint32_t level,
                              std::wstring& groupName) {
    groupName.clear();
    if (level != 0) return kErrInvalidLevel;
    if (!group || !*group) return kErrInvalidParameter;
    View v;
    if (std::uint32_t rc = viewOf(server, v)) return rc;
    // A controller answers for its domain; a computer outside a domain for its own groups.
    const std::wstring owner = v.nodeDomain().empty() ? v.node->name : v.nodeDomain();
    // The group name is used whole, without splitting off a domain, so it has to be given bare.
    // The name returned is the stored spelling.
    const Account* a = v.find(Key{owner, group});
    if (!a || !a->group) return kNerrGroupNotFound;
    groupName = a->name;
    return kOk;
}

std::wstring Sid::text() const {
    std::wstring out = L"S-1-" + std::to_wstring(authority);
    for (auto s : sub) out += L"-" + std::to_wstring(s);
    return out;
}

// Turns S-1-5-32-544 into authority 5 and sub-authorities 32 and 544; text() is the reverse. An
// empty part, as in S-1-5--32 or after a trailing dash, fails, and so does a part with anything
// but digits.
std::optional<Sid> Sid::parse(std::wstring_view text) {
    if (text.size() < 4 || !iequals(text.substr(0, 4), L"S-1-")) return std::nullopt;
    std::string s = toUtf8(text.substr(4));
    std::vector<std::uint64_t> parts;
    std::string_view v = s;
    while (true) {
        std::size_t dash = v.find('-');
        std::string_view p = v.substr(0, dash);
        std::uint64_t n = 0;
        auto r = std::from_chars(p.data(), p.data() + p.size(), n);
        // The end pointer check is what rejects 32x: from_chars would stop after 32 and report
        // success.
        if (p.empty() || r.ec != std::errc() || r.ptr != p.data() + p.size()) return std::nullopt;
        parts.push_back(n);
        if (dash == std::string_view::npos) break;
        v.remove_prefix(dash + 1);
    }
    Sid sid;
    sid.authority = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Parts are read as 64 bits so that a sub-authority above 4294967295 is refused here
        // instead of being cut short by the cast. The authority keeps the wider range.
        if (parts[i] > 0xFFFFFFFFull) return std::nullopt;
        sid.sub.push_back(static_cast<std::uint32_t>(parts[i]));
    }
    return sid;
}

std::uint32_t GetUserNameSam(wchar_t* buffer, std::uint32_t* chars) {
    if (!chars) return kErrInvalidParameter;
    return copyOut(currentUser(), buffer, chars);
}

std::wstring currentUserDisplayName() {
    std::wstring user = currentUser();
    auto [dom, name] = splitAccount(user);
    // The bare account name is the fallback throughout: without a simulation, when the accounts
    // cannot be read, when the user is unknown, or when no full name is set.
    if (!haveSim()) return name;
    View v;
    if (viewOf(nullptr, v) == kOk)
        if (auto k = v.user(user))
            if (const Account* a = v.find(*k); a && !a->fullName.empty()) return a->fullName;
    return name;
}

std::uint32_t LookupAccountSid(const wchar_t* system, const Sid& sid, wchar_t* name,
                               std::uint32_t* nameChars, wchar_t* domain,
                               std::uint32_t* domainChars, SidNameUse* use) {
    if (!nameChars || !domainChars) return kErrInvalidParameter;
    View v;
    if (std::uint32_t rc = viewOf(system, v)) return rc;
    // Only the node's own accounts are searched; a SID configured for a domain account gives
    // kErrNoneMapped.
    for (const auto& a : v.local.accounts) {
        if (!a.sid || !(*a.sid == sid)) continue;
        // A SID of the form S-1-5-32-x is reported under BUILTIN instead of the node name, which
        // resolveIn maps back to the node.
        bool builtin = sid.authority == kSecurityNtAuthority && !sid.sub.empty() &&
                       sid.sub[0] == kSecurityBuiltinDomainRid;
        std::wstring dom = builtin ? L"BUILTIN" : a.domain;
        std::uint32_t needName = static_cast<std::uint32_t>(a.name.size() + 1);
        std::uint32_t needDom = static_cast<std::uint32_t>(dom.size() + 1);
        // Both buffers are checked before either is written, so a short one leaves both untouched
        // and the caller learns both sizes from one call. It also means that the two copies below
        // cannot fail.
        if (!name || !domain || *nameChars < needName || *domainChars < needDom) {
            *nameChars = needName;
            *domainChars = needDom;
            return kErrInsufficientBuffer;
        }
        copyOut(a.name, name, nameChars);
        copyOut(dom, domain, domainChars);
        if (use) *use = builtin ? SidNameUse::Alias : SidNameUse::Group;
        return kOk;
    }
    return kErrNoneMapped;
}

std::uint32_t NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user, std::uint32_t flags,
                                    std::vector<std::wstring>& groups) {
    groups.clear();
    if (!user || !*user) return kErrInvalidParameter;
    View v;
    if (std::uint32_t rc = viewOf(server, v)) return rc;
    // A bare name may resolve to a domain user here, whose local groups on this node are then
    // listed.
    auto k = v.user(user);
    if (!k) return kNerrUserNotFound;
    for (const Account* g : v.localGroups(*k, (flags & LG_INCLUDE_INDIRECT) != 0))
        groups.push_back(g->name);
    return kOk;
}

std::uint32_t CheckTokenMembership(const Sid& sid, bool* isMember) {
    if (!isMember) return kErrInvalidParameter;
    *isMember = false;
    View v;
    // The answer is already false at this point, so a failed look-up never leaves the caller with
    // a stale true.
    if (std::uint32_t rc = viewOf(nullptr, v)) return rc;
    auto k = v.user(currentUser());
    // A user without an account is a member of nothing, which is an answer and not an error.
    if (!k) return kOk;
    for (const Account* g : v.localGroups(*k, true))
        if (g->sid && *g->sid == sid) *isMember = true;
    return kOk;
}

std::uint32_t LookupPrivilegeValue(const wchar_t* system, const wchar_t* name, Luid* out) {
    if (!name || !out) return kErrInvalidParameter;
    // The system name only decides whether the call can fail; the values come from the one table
    // and are the same for every node.
    if (system && *system) {
        View v;
        if (std::uint32_t rc = viewOf(system, v)) return rc;
    }
    for (const auto& p : kPrivileges)
        if (iequals(p.name, name)) {
            *out = Luid{p.low, 0};
            return kOk;
        }
    return kErrNoSuchPrivilege;
}

std::uint32_t OpenProcessToken(std::uint32_t access, ProcessToken* out) {
    if (!out) return kErrInvalidParameter;
    *out = ProcessToken{access, true};
    return kOk;
}

// Checks run from the token to the privilege to the user, and the shared set changes only after
// all have passed. Disabling needs no grant, and without a simulation neither does enabling.
std::uint32_t AdjustTokenPrivilege(const ProcessToken& token, const Luid& privilege, bool enable) {
    if (!token.open) return kErrInvalidHandle;
    if (!(token.access & TOKEN_ADJUST_PRIVILEGES)) return kErrAccessDenied;
    const PrivilegeDef* def = nullptr;
    for (const auto& p : kPrivileges)
        if (p.low == privilege.low && privilege.high == 0) def = &p;
    if (!def) return kErrNoSuchPrivilege;
    if (enable && haveSim()) {
        View v;
        if (std::uint32_t rc = viewOf(nullptr, v)) return rc;
        auto k = v.user(currentUser());
        bool held = false;
        if (k) {
            // Everything the user can hold a privilege through: the user, its domain groups and
            // the node's local groups.
            std::vector<Key> mine = v.domainClosure(*k);
            for (const Account* g : v.localGroups(*k, true)) mine.push_back({g->domain, g->name});
            for (const auto& [priv, holders] : v.local.grants) {
                if (!iequals(priv, def->name)) continue;
                for (const auto& h : holders) {
                    Key hk = resolveIn(h, v.node->name);
                    // The same fallback as in localGroups: a bare holder that is no local account
                    // is taken from the node's domain.
                    if (splitAccount(h).first.empty() && !v.find(hk) && !v.nodeDomain().empty())
                        hk = Key{v.nodeDomain(), hk.name};
                    if (std::find(mine.begin(), mine.end(), hk) != mine.end()) held = true;
                }
            }
        }
        if (!held) return kErrNotAllAssigned;
    }
    std::lock_guard lk(tokenMutex());
    if (enable)
        enabledPrivileges().insert(privilege.low);
    else
        enabledPrivileges().erase(privilege.low);
    return kOk;
}

bool isPrivilegeEnabled(const Luid& privilege) {
    std::lock_guard lk(tokenMutex());
    return privilege.high == 0 && enabledPrivileges().count(privilege.low) != 0;
}

}  // namespace plat
