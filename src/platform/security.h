// Accounts, groups and privileges of the simulated domain: the current user, each node's local
// groups (the Administrators group among them, which may hold domain groups that nest further
// groups), the well-known group identifiers, and the privileges of this process's token.
//
// Data (format in docs/sim.md): <sim>/security.conf holds the domain accounts and groups,
// nodes/<NODE>/security.conf a node's local accounts, groups and privilege grants. Without the
// file the usual defaults hold: every domain has DOMAIN\Administrator in "Domain Admins"; every
// node has a local Administrator and an Administrators group (S-1-5-32-544) holding it and, on a
// domain member, DOMAIN\Domain Admins; Administrators hold every privilege.
//
// Calls that name another node answer 53 for an unknown or offline node and 5 for a node that
// refuses the current user, like the rest of the layer.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum : std::uint32_t {
    kErrNotAllAssigned = 1300,  // a privilege the token does not hold was not enabled
    kErrNoSuchPrivilege = 1313,
    kErrNoneMapped = 1332,  // no account has that identifier
    kNerrGroupNotFound = 2220,
    kNerrUserNotFound = 2221,
};

// A security identifier: authority and sub-authorities (S-1-5-32-544 is NT authority 5 with the
// sub-authorities 32 and 544).
struct Sid {
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> sub;

    std::wstring text() const;
    static std::optional<Sid> parse(std::wstring_view text);
    bool operator==(const Sid&) const = default;
};

inline constexpr std::uint64_t kSecurityNtAuthority = 5;
inline constexpr std::uint32_t kSecurityBuiltinDomainRid = 32;
inline constexpr std::uint32_t kDomainAliasRidAdmins = 544;
inline constexpr std::uint32_t kDomainAliasRidUsers = 545;

inline Sid administratorsSid() {
    return Sid{kSecurityNtAuthority, {kSecurityBuiltinDomainRid, kDomainAliasRidAdmins}};
}

enum class SidNameUse : std::uint32_t { User = 1, Group = 2, Domain = 3, Alias = 4 };

// The current user as DOMAIN\user into a buffer of *chars characters: 0, or 122 with *chars set
// to the characters needed (terminator included).
[[nodiscard]] std::uint32_t GetUserNameSam(wchar_t* buffer, std::uint32_t* chars);
// The current user's descriptive name (its full_name, else its account name).
std::wstring currentUserDisplayName();

// The account name of a group identifier on a node (system null or "" for this node; "\\NAME"
// or "NAME" for another). 1332 when the node has no such group; 122 when a buffer is too small
// (both sizes then set to what is needed, terminators included).
[[nodiscard]] std::uint32_t LookupAccountSid(const wchar_t* system, const Sid& sid, wchar_t* name,
                                             std::uint32_t* nameChars, wchar_t* domain,
                                             std::uint32_t* domainChars, SidNameUse* use);

inline constexpr std::uint32_t LG_INCLUDE_INDIRECT = 1;

// The local groups of a node that hold the user ("DOMAIN\user" or "user"; a name without domain
// is a local account of the node first, then an account of the node's domain). With
// LG_INCLUDE_INDIRECT also the groups that hold it through domain groups, nested at any depth.
// 2221 when the user does not exist.
[[nodiscard]] std::uint32_t NetUserGetLocalGroups(const wchar_t* server, const wchar_t* user,
                                                  std::uint32_t flags,
                                                  std::vector<std::wstring>& groups);

// Whether this process's token (the current user on the current node) holds the group.
[[nodiscard]] std::uint32_t CheckTokenMembership(const Sid& sid, bool* isMember);

// ---- privileges

struct Luid {
    std::uint32_t low = 0;
    std::int32_t high = 0;
    bool operator==(const Luid&) const = default;
};

// The identifier of a privilege on a node ("SeShutdownPrivilege", ...); 1313 for an unknown name.
[[nodiscard]] std::uint32_t LookupPrivilegeValue(const wchar_t* system, const wchar_t* name,
                                                 Luid* out);

inline constexpr std::uint32_t TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr std::uint32_t TOKEN_QUERY = 0x0008;

// This process's token, opened with an access mask.
struct ProcessToken {
    std::uint32_t access = 0;
    bool open = false;
};
[[nodiscard]] std::uint32_t OpenProcessToken(std::uint32_t access, ProcessToken* out);
// Enables or disables one privilege. 0 when done; 1300 when the current user does not hold the
// privilege on this node (nothing changes); 5 without TOKEN_ADJUST_PRIVILEGES; 6 for a token
// that is not open.
[[nodiscard]] std::uint32_t AdjustTokenPrivilege(const ProcessToken& token, const Luid& privilege,
                                                 bool enable);
// Whether the privilege is enabled in this process.
bool isPrivilegeEnabled(const Luid& privilege);

}  // namespace plat
