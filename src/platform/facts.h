// Management facts of the simulated nodes: class instances (operating system, computer system,
// processors, logical disks, network adapters and their configurations, installed products) read
// through a small query interface shaped like the management service the system calls.
//
// A connection names a node and the namespace root\cimv2; enumerations and queries read the
// node's facts afresh each time, so a change to the node (a product installed, the node taken
// offline) shows at once. Values are typed: text, integer, boolean, text array, or null. A
// property the instance does not have is absent (get gives kWbemNotFound), which is not the same
// as a property that is present with a null value.
//
// Where the facts come from (format in docs/sim.md): nodes/<NODE>/facts.conf, one section per
// instance named after its class; a class that file does not list is made from node.conf (OS,
// computer system, processor, disks, one adapter on the node's address); Win32_Product is the
// node's state/products.conf.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Result codes (HRESULT-shaped, as the management service gives them).
enum : std::uint32_t {
    kWbemOk = 0,
    kWbemFalse = 1,              // no more objects
    kWbemTimedOut = 0x00040004,  // the step took longer than its time-out
    kWbemFailed = 0x80041001,
    kWbemNotFound = 0x80041002,  // no such property or object
    kWbemInvalidNamespace = 0x8004100E,
    kWbemInvalidClass = 0x80041010,
    kWbemInvalidQuery = 0x80041017,
    kWbemAccessDenied = 0x80070005,    // E_ACCESSDENIED
    kWbemBadNetPath = 0x80070035,      // HRESULT of error 53
    kWbemRpcUnavailable = 0x800706BA,  // HRESULT of error 1722: node or service not answering
};

// The HRESULT that carries a Win32 error number (0 stays 0).
constexpr std::uint32_t hresultFromWin32(std::uint32_t err) {
    return err == 0 || (err & 0x80000000u) ? err : ((err & 0xFFFFu) | 0x80070000u);
}

enum class FactType { Null, Text, Int, Bool, TextArray };

struct FactValue {
    FactType type = FactType::Null;
    std::wstring text;
    std::int32_t integer = 0;
    bool boolean = false;
    std::vector<std::wstring> texts;

    static FactValue null() { return {}; }
    static FactValue ofText(std::wstring t);
    static FactValue ofInt(std::int32_t v);
    static FactValue ofBool(bool v);
    static FactValue ofTexts(std::vector<std::wstring> v);
    bool isNull() const { return type == FactType::Null; }
};

// One class instance. Property names compare ignoring ASCII case; the system properties
// __CLASS, __RELPATH, __PATH, __SERVER and __NAMESPACE are texts.
class FactObject {
public:
    const std::wstring& className() const { return class_; }
    const std::wstring& relPath() const { return relPath_; }  // Class.Key="value"
    const std::wstring& path() const { return path_; }        // \\SERVER\root\cimv2:relPath

    // 0 with the value, or kWbemNotFound when the instance has no such property.
    [[nodiscard]] std::uint32_t get(std::wstring_view name, FactValue& out) const;
    // The value, or nullopt when absent.
    std::optional<FactValue> value(std::wstring_view name) const;
    bool has(std::wstring_view name) const;

    // For the facts store only.
    struct Prop {
        std::wstring name;
        FactValue value;
    };
    FactObject(std::wstring cls, std::vector<Prop> props, std::wstring_view server);

private:
    std::wstring class_, relPath_, path_, server_;
    std::vector<Prop> props_;
};

// A forward-only enumeration of objects, stepped one object at a time.
class FactEnum {
public:
    FactEnum() = default;
    // 0 with an object, kWbemFalse when there are no more, kWbemTimedOut when the node answers
    // slower than timeoutMs (the fault switch facts_slow_ms), or a failure. After anything but
    // 0 or kWbemTimedOut the enumeration is over.
    [[nodiscard]] std::uint32_t next(std::uint32_t timeoutMs,
                                     std::shared_ptr<const FactObject>& out);
    std::size_t remaining() const { return objects_.size() - pos_; }

private:
    friend class FactsConnection;
    std::vector<std::shared_ptr<const FactObject>> objects_;
    std::size_t pos_ = 0;
    std::uint32_t slowMs_ = 0;
};

// A connection to root\cimv2 of one node.
class FactsConnection {
public:
    // Connects to a namespace path: "root\cimv2" on the current node, "\\SERVER\root\cimv2" on
    // another (SERVER as the registry and the path mapper accept it; "." and "localhost" are
    // this node). kWbemInvalidNamespace for another namespace; kWbemRpcUnavailable for an
    // unknown or offline node or one whose facts service is down (fault facts_down);
    // kWbemAccessDenied for a node that refuses the current user, or while the fault
    // facts_access_denied is counting ("once", "always" or a number of refusals).
    [[nodiscard]] static std::uint32_t connect(std::wstring_view namespacePath,
                                               std::shared_ptr<FactsConnection>& out);

    const std::wstring& node() const { return node_; }

    // Every instance of a class (class names compare ignoring ASCII case): kWbemInvalidClass for
    // a class the node does not know; kWbemRpcUnavailable when the node stopped answering.
    [[nodiscard]] std::uint32_t instances(std::wstring_view className, FactEnum& out) const;
    // WQL: "SELECT * FROM <class> [WHERE <property> = '<text>' | <number>]" and
    // "ASSOCIATORS OF {<relpath>} WHERE AssocClass = <class> ResultClass = <class>" (keywords
    // and names ignoring case). kWbemInvalidQuery for anything else; kWbemNotFound when the
    // object of an ASSOCIATORS query does not exist.
    [[nodiscard]] std::uint32_t execQuery(std::wstring_view wql, FactEnum& out) const;

    FactsConnection(std::wstring node, std::wstring server);

private:
    [[nodiscard]] std::uint32_t check() const;
    std::wstring node_;    // folder name of the node
    std::wstring server_;  // __SERVER of its objects
};

// ---- network server information and domain role of a node (the network management calls)

enum : std::uint32_t { kErrInvalidLevel = 124 };

// NetServerGetInfo levels 100 (platform and name) and 101 (also version, type bits, comment).
struct ServerInfo101 {
    std::uint32_t platformId = 500;
    std::wstring name;
    std::uint32_t versionMajor = 0, versionMinor = 0;
    std::uint32_t type = 0;  // SV_TYPE_* bits: workstation, server, NT, and a server's or a
                             // controller's bit
    std::wstring comment;    // the description of the node's operating system
};
// server null or "" is this node, else "\\NAME" (or a full name or address). 53 for an unknown or
// offline node, 5 when it refuses the current user, 124 for another level.
[[nodiscard]] std::uint32_t NetServerGetInfo(const wchar_t* server, std::uint32_t level,
                                             ServerInfo101& out);

// DsRoleGetPrimaryDomainInformation, basic level.
enum : std::uint32_t {
    DsRole_RoleStandaloneWorkstation = 0,
    DsRole_RoleMemberWorkstation = 1,
    DsRole_RoleStandaloneServer = 2,
    DsRole_RoleMemberServer = 3,
    DsRole_RoleBackupDomainController = 4,
    DsRole_RolePrimaryDomainController = 5,
};
struct PrimaryDomainInfo {
    std::uint32_t machineRole = 0;
    std::wstring domainNameFlat;  // NetBIOS domain, or the workgroup
    std::wstring domainNameDns;   // empty in a workgroup
    std::wstring domainForestName;
};
[[nodiscard]] std::uint32_t DsRoleGetPrimaryDomainInformation(const wchar_t* server,
                                                              PrimaryDomainInfo& out);

// Parses one value of facts.conf for a property of the given type ("<null>" is null; a value
// that does not read as the type stays a text). Exposed for tests and tools.
FactValue parseFactValue(std::string_view text, FactType type);
// The declared type of a property of a known class (Text for anything undeclared).
FactType factPropertyType(std::wstring_view className, std::wstring_view property);

}  // namespace plat
