/*
 * Answers WMI-style questions about simulated nodes: a caller connects to a node's root\cimv2
 * namespace, then lists a class or runs a small subset of WQL, and gets read-only fact objects
 * back. Both kinds of request recheck the node and go through loadFacts, which reads the node's
 * facts.conf afresh, derives from the node's own settings the classes the file does not list, and
 * freezes the result into shared FactObjects. The schema table decides property types and key
 * order, and so the relative paths by which association queries match objects. Faults set on a
 * node can refuse a connection, make the service unreachable or slow down enumeration. The last
 * two functions report server and domain role information from the same node data.
 */
#include "platform/facts.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/clock.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/security.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

using Props = std::vector<FactObject::Prop>;

// ---- schema: the classes the system reads, their key properties and the types of the
// properties whose type is not text.

struct ClassDef {
    const wchar_t* name;
    // The order here is the order in which the keys appear in an object's relative path. Changing
    // it changes every such path and breaks references written out as text.
    std::vector<const wchar_t*> keys;
    // Only properties that are not text need an entry; factPropertyType falls back to Text for the
    // rest.
    std::vector<std::pair<const wchar_t*, FactType>> typed;
    bool association = false;  // its key properties are references to the objects it links
};

const std::vector<ClassDef>& schema() {
    // Never destroyed: a method thread let go by its caller may still read it while the process
    // exits.
    static const auto* defs = new std::vector<ClassDef>{
        {L"Win32_OperatingSystem",
         {L"Name"},
         {{L"ServicePackMajorVersion", FactType::Int},
          {L"ServicePackMinorVersion", FactType::Int},
          {L"OSProductSuite", FactType::Int},
          {L"ProductType", FactType::Int},
          {L"OperatingSystemSKU", FactType::Int},
          {L"OSLanguage", FactType::Int},
          {L"Primary", FactType::Bool}}},
        {L"Win32_ComputerSystem",
         {L"Name"},
         {{L"NumberOfProcessors", FactType::Int},
          {L"DomainRole", FactType::Int},
          {L"PartOfDomain", FactType::Bool}}},
        {L"Win32_Processor",
         {L"DeviceID"},
         {{L"Architecture", FactType::Int},
          {L"Family", FactType::Int},
          {L"AddressWidth", FactType::Int},
          {L"DataWidth", FactType::Int},
          {L"MaxClockSpeed", FactType::Int},
          {L"NumberOfCores", FactType::Int}}},
        {L"Win32_LogicalDisk",
         {L"DeviceID"},
         {{L"DriveType", FactType::Int}, {L"MediaType", FactType::Int}}},
        {L"Win32_NetworkAdapter",
         {L"DeviceID"},
         {{L"Index", FactType::Int}, {L"NetConnectionStatus", FactType::Int}}},
        {L"Win32_NetworkAdapterConfiguration",
         {L"Index"},
         {{L"Index", FactType::Int},
          {L"IPAddress", FactType::TextArray},
          {L"IPSubnet", FactType::TextArray},
          {L"DefaultIPGateway", FactType::TextArray},
          {L"DNSServerSearchOrder", FactType::TextArray},
          {L"DHCPEnabled", FactType::Bool},
          {L"IPEnabled", FactType::Bool}}},
        {L"Win32_NetworkAdapterSetting", {L"Element", L"Setting"}, {}, true},
        {L"Win32_Product", {L"IdentifyingNumber", L"Name", L"Version"}, {}},
    };
    return *defs;
}

// Class names compare without regard to case. The pointer stays valid for the life of the process,
// because schema() keeps its table for good. A null result means the class is not in the schema,
// yet facts.conf may still define instances of it.
const ClassDef* findClass(std::wstring_view name) {
    for (const auto& d : schema())
        if (iequals(d.name, name)) return &d;
    return nullptr;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::wstring_view wtrim(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
    return s;
}

// Accepts decimal or 0x-prefixed hex with an optional minus and requires the whole text to be
// consumed, so "12a", "+5" and a bare "0x" fail. On failure out is left untouched, and callers
// rely on that to keep the default they put there. Examples: "-0x10" gives -16 and "4294967295"
// gives -1.
bool parseInt32(std::string_view s, std::int32_t& out) {
    bool neg = !s.empty() && s.front() == '-';
    if (neg) s.remove_prefix(1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    std::uint32_t v = 0;
    // Parsing into an unsigned value lets the full 32-bit range through and refuses a second minus
    // sign, so "--5" fails here; a number too large for 32 bits fails by its error code.
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    if (neg) {
        // The magnitude may be one more than the largest positive value: -2147483648 has magnitude
        // 0x80000000, and subtracting it from 0u yields the same bits, which convert to the
        // smallest int32.
        if (v > 0x80000000u) return false;
        out = static_cast<std::int32_t>(0u - v);
    } else {
        out = static_cast<std::int32_t>(v);  // unsigned 32-bit values travel as signed, like VT_I4
    }
    return true;
}

// Relative path text of a key value: strings quoted with \ and " escaped, integers bare.
std::wstring keyText(const FactValue& v) {
    if (v.type == FactType::Int) return std::to_wstring(v.integer);
    std::wstring out = L"\"";
    for (wchar_t c : v.text) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

// Returns the first match, so when a name occurs twice the earlier entry wins. The pointer refers
// into props and is invalid once that vector grows or loses elements.
const FactValue* findProp(const Props& props, std::wstring_view name) {
    for (const auto& p : props)
        if (iequals(p.name, name)) return &p.value;
    return nullptr;
}

// ---- derived facts of a node without its own instances of a class

std::wstring hex2(unsigned v) {
    static const wchar_t* digits = L"0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Splits a dotted address into numbers and pads with zeros to at least four, so callers may index
// 0 to 3 unchecked: "10.1" gives 10, 1, 0, 0. A part that is not a number counts as 0, because
// from_chars then leaves v alone, and larger numbers keep their low eight bits.
std::vector<unsigned> addressOctets(const std::wstring& address) {
    std::vector<unsigned> out;
    std::string a = toUtf8(address);
    std::string_view s = a;
    while (!s.empty()) {
        std::size_t dot = s.find('.');
        unsigned v = 0;
        std::from_chars(s.data(), s.data() + (dot == std::string_view::npos ? s.size() : dot), v);
        out.push_back(v & 0xFF);
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    while (out.size() < 4) out.push_back(0);
    return out;
}

// Appends without looking for an earlier property of the same name. Since findProp takes the first
// match, code that replaces a value must erase the old one first.
void add(Props& p, const wchar_t* name, FactValue v) { p.push_back({name, std::move(v)}); }
FactValue text(std::wstring t) { return FactValue::ofText(std::move(t)); }
// Keeps the low 32 bits, so an unsigned setting above 2147483647 comes out negative, the same
// convention parseInt32 follows.
FactValue integer(std::int64_t v) { return FactValue::ofInt(static_cast<std::int32_t>(v)); }

constexpr std::uint64_t kDefaultMemory = 4294434816ull;  // a 4 GB machine as the OS reports it
constexpr int kDefaultProcessors = 2;

// The editable form of an object while facts are being gathered. Properties may still be replaced
// at this stage; once loadFacts turns it into a FactObject, its paths are computed and it is
// shared as const.
struct Instance {
    std::wstring cls;
    Props props;
};

std::wstring systemType(const NodeInfo& n) {
    if (n.architecture == 9) return L"x64-based PC";
    if (n.architecture == 6) return L"Itanium (TM) -based System";
    return L"X86-based PC";
}

// Builds the single operating system instance from the node's settings. Free memory and last start
// are not set here: freeMemory and lastBoot add them afterwards, for derived and listed instances
// alike.
void deriveOs(const NodeInfo& n, std::vector<Instance>& out) {
    Props p;
    std::wstring caption = L"Microsoft " + n.osName;
    if (!n.osEdition.empty()) caption += L", " + n.osEdition;
    // Name is the key property of this class, so this text also ends up in the object's path,
    // where keyText doubles its backslashes.
    add(p, L"Name", text(caption + L"|" + n.windowsFolder + L"|\\Device\\Harddisk0\\Partition1"));
    add(p, L"Caption", text(caption));
    add(p, L"CSName", text(n.name));
    add(p, L"Version",
        text(std::to_wstring(n.osMajor) + L"." + std::to_wstring(n.osMinor) + L"." +
             std::to_wstring(n.osBuild)));
    add(p, L"BuildNumber", text(std::to_wstring(n.osBuild)));
    // Without a service pack the property is present but null, rather than missing: a lookup
    // succeeds and yields a null value.
    add(p, L"CSDVersion",
        n.servicePack ? text(L"Service Pack " + std::to_wstring(n.servicePack))
                      : FactValue::null());
    add(p, L"ServicePackMajorVersion", integer(n.servicePack));
    add(p, L"ServicePackMinorVersion", integer(n.servicePackMinor));
    add(p, L"OSProductSuite", integer(n.suiteMask));
    add(p, L"ProductType", integer(n.productType));
    add(p, L"OSLanguage", integer(n.language));
    // "R2" marks the second release of version 5.2 only (Server 2003 R2); the 6.1 system named
    // R2 is a version of its own and carries no such mark.
    add(p, L"OtherTypeDescription",
        n.osMajor == 5 && n.osMinor == 2 && n.osName.find(L"R2") != std::wstring::npos
            ? text(L"R2")
            : FactValue::null());
    if (n.osMajor >= 6) {
        // Only systems from version 6 on carry these two properties.
        int sku = 0;
        // The first edition word found decides, without regard to case; an edition with none of
        // the three words keeps 0.
        if (ifind(n.osEdition, L"Datacenter") != std::wstring::npos)
            sku = 8;
        else if (ifind(n.osEdition, L"Enterprise") != std::wstring::npos)
            sku = 10;
        else if (ifind(n.osEdition, L"Standard") != std::wstring::npos)
            sku = 7;
        add(p, L"OperatingSystemSKU", integer(sku));
        add(p, L"OSArchitecture", text(n.x64 || n.architecture == 6 ? L"64-bit" : L"32-bit"));
    }
    add(p, L"WindowsDirectory", text(n.windowsFolder));
    add(p, L"SystemDirectory", text(n.windowsFolder + L"\\system32"));
    // The first two characters of the Windows folder are the drive, so C:\Windows gives C:.
    add(p, L"SystemDrive", text(n.windowsFolder.substr(0, 2)));
    // Given in kilobytes, 4294434816 / 1024 = 4193784, whereas the computer's TotalPhysicalMemory
    // is in bytes. Memory and disk sizes are carried as text because an Int fact holds only 32
    // signed bits.
    add(p, L"TotalVisibleMemorySize", text(std::to_wstring(kDefaultMemory / 1024)));
    add(p, L"Primary", FactValue::ofBool(true));
    out.push_back({L"Win32_OperatingSystem", std::move(p)});
}

void deriveComputer(const NodeInfo& n, std::vector<Instance>& out) {
    Props p;
    add(p, L"Name", text(n.name));
    // A workgroup machine, or a domain without a DNS name, reports the flat name; otherwise the
    // DNS name is preferred.
    add(p, L"Domain", text(n.workgroup || n.dnsDomain.empty() ? n.domain : n.dnsDomain));
    add(p, L"PartOfDomain", FactValue::ofBool(!n.workgroup));
    if (n.workgroup) add(p, L"Workgroup", text(n.domain));
    int role = n.role == L"controller" ? 5 : (n.productType == 1 ? 1 : 3);
    // This comes after the domain case and overrides it: a workgroup machine gets 0 (workstation)
    // or 2 (server) whatever its role setting says.
    if (n.workgroup) role = n.productType == 1 ? 0 : 2;
    add(p, L"DomainRole", integer(role));
    add(p, L"Manufacturer", text(L"Mirel Simulation"));
    add(p, L"Model", text(L"Simulated Computer"));
    add(p, L"SystemType", text(systemType(n)));
    add(p, L"NumberOfProcessors", integer(kDefaultProcessors));
    add(p, L"TotalPhysicalMemory", text(std::to_wstring(kDefaultMemory)));
    out.push_back({L"Win32_ComputerSystem", std::move(p)});
}

// Makes as many instances as deriveComputer reports in NumberOfProcessors; both use
// kDefaultProcessors, so the two stay in step. The instances differ only in DeviceID, CPU0 and
// CPU1.
void deriveProcessors(const NodeInfo& n, std::vector<Instance>& out) {
    int width = (n.x64 || n.architecture == 6) ? 64 : 32;
    for (int i = 0; i < kDefaultProcessors; ++i) {
        Props p;
        add(p, L"DeviceID", text(L"CPU" + std::to_wstring(i)));
        add(p, L"Name", text(L"Simulated Processor 3.00GHz"));
        add(p, L"Manufacturer", text(L"Mirel Simulation"));
        add(p, L"Architecture", integer(n.architecture));
        add(p, L"Family", integer(2));
        add(p, L"AddressWidth", integer(width));
        add(p, L"DataWidth", integer(width));
        add(p, L"MaxClockSpeed", integer(3000));
        add(p, L"NumberOfCores", integer(1));
        out.push_back({L"Win32_Processor", std::move(p)});
    }
}

void deriveDisks(const NodeInfo& n, std::vector<Instance>& out) {
    for (const auto& d : n.drives) {
        Props p;
        // The braces matter: they build a string of two characters such as "C:". With parentheses
        // the letter would be taken as a repeat count for the colon.
        std::wstring id{d.letter, L':'};
        // The values set here describe a fixed disk and stand for any drive type the chain below
        // does not name.
        int type = 3;
        const wchar_t* description = L"Local Fixed Disk";
        FactValue media = integer(12);  // fixed hard disk media
        if (d.type == L"removable") {
            type = 2, description = L"Removable Disk", media = integer(11);
        } else if (d.type == L"network") {
            type = 4, description = L"Network Connection", media = FactValue::null();
        } else if (d.type == L"cdrom") {
            type = 5, description = L"CD-ROM Disc", media = integer(11);
        } else if (d.type == L"ram") {
            type = 6, description = L"RAM Disk", media = FactValue::null();
        }
        add(p, L"DeviceID", text(id));
        add(p, L"DriveType", integer(type));
        add(p, L"MediaType", media);
        add(p, L"Description", text(description));
        add(p, L"VolumeName", text(d.label));
        add(p, L"FileSystem", text(d.fileSystem));
        // A stable serial number per node and drive.
        std::uint32_t h = 2166136261u;
        // Hashes the upper-cased node name and drive, so the serial is the same in every run and
        // does not depend on the case in which the name is written. Two drives of one node feed
        // different text into it.
        for (wchar_t c : n.name + id) h = (h ^ std::uint32_t(upperAscii(c))) * 16777619u;
        std::wstring serial;
        // Writes the highest byte first, so a hash of 0x1A2B3C4D becomes the text "1A2B3C4D".
        for (int i = 3; i >= 0; --i) serial += hex2((h >> (8 * i)) & 0xFF);
        add(p, L"VolumeSerialNumber", text(serial));
        add(p, L"Size", text(std::to_wstring(d.size)));
        add(p, L"FreeSpace", text(std::to_wstring(d.free)));
        out.push_back({L"Win32_LogicalDisk", std::move(p)});
    }
}

// One Ethernet adapter on the node's address, with its configuration and the association.
void deriveAdapters(const NodeInfo& n, std::vector<Instance>& out, bool wantAdapter,
                    bool wantConfig, bool wantSetting) {
    // A node without an address gets no adapter objects at all, which leaves these classes empty
    // rather than failing the load.
    if (n.address.empty()) return;
    auto o = addressOctets(n.address);
    std::wstring mac =
        L"02:00:" + hex2(o[0]) + L":" + hex2(o[1]) + L":" + hex2(o[2]) + L":" + hex2(o[3]);
    std::wstring guid =
        L"{5A1D0000-0000-4000-8000-0000" + hex2(o[0]) + hex2(o[1]) + hex2(o[2]) + hex2(o[3]) + L"}";
    if (wantAdapter) {
        Props p;
        add(p, L"DeviceID", text(L"1"));
        add(p, L"Index", integer(1));
        add(p, L"Name", text(L"Simulated Ethernet Adapter"));
        add(p, L"AdapterType", text(L"Ethernet 802.3"));
        add(p, L"Manufacturer", text(L"Mirel Simulation"));
        add(p, L"MACAddress", text(mac));
        add(p, L"ServiceName", text(L"simnet"));
        add(p, L"PNPDeviceID", text(L"PCI\\VEN_0000&DEV_0001\\1"));
        add(p, L"NetConnectionID", text(L"Local Area Connection"));
        add(p, L"GUID", text(guid));
        out.push_back({L"Win32_NetworkAdapter", std::move(p)});
    }
    if (wantConfig) {
        Props p;
        add(p, L"Index", integer(1));
        add(p, L"Description", text(L"Simulated Ethernet Adapter"));
        add(p, L"SettingID", text(guid));
        add(p, L"MACAddress", text(mac));
        add(p, L"IPAddress", FactValue::ofTexts({n.address}));
        add(p, L"IPSubnet", FactValue::ofTexts({L"255.0.0.0"}));
        add(p, L"DHCPEnabled", FactValue::ofBool(false));
        add(p, L"IPEnabled", FactValue::ofBool(true));
        if (!n.dnsDomain.empty()) add(p, L"DNSDomain", text(n.dnsDomain));
        out.push_back({L"Win32_NetworkAdapterConfiguration", std::move(p)});
    }
    if (wantSetting) {
        Props p;
        // These two texts must equal, apart from case, the relative paths that FactObject builds
        // for the adapter and its configuration, because ASSOCIATORS OF finds objects by comparing
        // them. DeviceID is text and therefore quoted; Index is an integer in the schema and
        // therefore bare.
        add(p, L"Element", text(L"Win32_NetworkAdapter.DeviceID=\"1\""));
        add(p, L"Setting", text(L"Win32_NetworkAdapterConfiguration.Index=1"));
        out.push_back({L"Win32_NetworkAdapterSetting", std::move(p)});
    }
}

// The free memory figures of node.conf's [memory] replace those of facts.conf, each on its own.
void freeMemory(const NodeInfo& n, std::vector<Instance>& inst) {
    for (Instance& i : inst) {
        if (!iequals(i.cls, L"Win32_OperatingSystem")) continue;
        for (const auto& figure : {std::pair{L"FreePhysicalMemory", &n.freePhysicalMemory},
                                   std::pair{L"FreeVirtualMemory", &n.freeVirtualMemory}}) {
            // Named, not a structured binding: the lambda below captures it (clang 14).
            const wchar_t* name = figure.first;
            const auto* value = figure.second;
            // A figure node.conf does not give leaves whatever facts.conf said, so one can be
            // replaced while the other stays.
            if (!*value) continue;
            // The old value has to go before the new one is appended, as otherwise findProp would
            // keep returning the old one.
            std::erase_if(i.props,
                          [&](const FactObject::Prop& p) { return iequals(p.name, name); });
            add(i.props, name, text(**value));
        }
    }
}

// node.conf's last start (a restart's return writes it) replaces the one of facts.conf; a node
// that says neither has run since the start of 2000, so every node has one to compare with.
void lastBoot(const NodeInfo& n, std::vector<Instance>& inst) {
    constexpr const wchar_t* kEver = L"20000101000000.000000+000";
    for (Instance& i : inst) {
        if (!iequals(i.cls, L"Win32_OperatingSystem")) continue;
        auto given = [](const FactObject::Prop& p) { return iequals(p.name, L"LastBootUpTime"); };
        // With no start time in node.conf, a value already present in the instance is kept. In the
        // other cases the property is erased and written once: from node.conf if it has one, else
        // the fixed fallback.
        if (n.lastBoot.empty() && std::any_of(i.props.begin(), i.props.end(), given)) continue;
        std::erase_if(i.props, given);
        add(i.props, L"LastBootUpTime", text(n.lastBoot.empty() ? kEver : n.lastBoot));
    }
}

// The node's installed products, through the product store's one reader (which undoes a change
// an installer left half-way first, and never waits on a file that is not a regular one): false
// when the store cannot be read whole.
bool productsOf(const fs::path& nodeDir, std::vector<Instance>& out) {
    std::vector<ConfSection> records;
    if (!pkgstore::readProducts(nodeDir, records)) return false;
    static const std::pair<const char*, const wchar_t*> map[] = {
        {"code", L"IdentifyingNumber"},
        {"name", L"Name"},
        {"version", L"Version"},
        {"vendor", L"Vendor"},
        {"install_location", L"InstallLocation"},
        {"install_date", L"InstallDate"},
        {"package", L"PackageName"}};
    for (const ConfSection& s : records) {
        Props p;
        // A key missing from the record gives no property at all. As IdentifyingNumber, Name and
        // Version are the class's keys, a missing one also drops out of the object's path.
        for (const auto& [key, prop] : map)
            if (const std::string* v = s.get(key)) add(p, prop, text(fromUtf8(*v)));
        // Passing *name makes a copy before add grows the vector, which matters because name
        // points into that same vector.
        if (const FactValue* name = findProp(p, L"Name")) add(p, L"Caption", *name);
        out.push_back({L"Win32_Product", std::move(p)});
    }
    return true;
}

// ---- the "access denied" fault counts its refusals in the node's state folder so that "once"
// means once for the whole domain, whichever process connects.

bool takeAccessDenied(const NodeInfo& n) {
    std::string v = n.fault("facts_access_denied");
    if (!confSwitchOn(v)) return false;
    if (iequals(v, "always")) return true;
    std::int32_t limit = 1;
    if (!iequals(v, "once") && (!parseInt32(v, limit) || limit < 0)) limit = 1;
    // Counted across processes: the state folder's lock covers reading and writing the count.
    FolderLock lock(n.dir / "state");
    fs::path file = n.dir / "state" / "facts_faults.conf";
    Conf c;
    // A count that cannot be read is not begun again: the connection is refused.
    if (Conf::read(file, c) == FileRead::Unreadable) return true;
    std::int32_t done = 0;
    // The result is ignored on purpose of the default: a stored text that is not a number leaves
    // done at 0.
    parseInt32(c.top().value("access_denied_given", "0"), done);
    if (done >= limit) return false;
    c.top().set("access_denied_given", std::to_string(done + 1));
    // A count not saved repeats the refusal once more: still the fault asked for.
    (void)c.save(file);
    return true;
}

// The delay in milliseconds that FactEnum::next applies to each object; 0, for a missing,
// malformed or non-positive setting, means no delay.
std::uint32_t slowMsOf(const NodeInfo& n) {
    std::int32_t v = 0;
    std::string s = n.fault("facts_slow_ms");
    if (!s.empty() && parseInt32(s, v) && v > 0) return static_cast<std::uint32_t>(v);
    return 0;
}

// ---- WQL

struct Lexer {
    std::wstring_view s;
    std::size_t i = 0;
    void skip() {
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t' || s[i] == L'\r' || s[i] == L'\n'))
            ++i;
    }
    bool atEnd() {
        skip();
        return i >= s.size();
    }
    // A word, a quoted text, a {braced} path, or a one-character symbol.
    std::wstring_view token() {
        skip();
        if (i >= s.size()) return {};
        std::size_t b = i;
        wchar_t c = s[i];
        if (c == L'{') {
            std::size_t e = s.find(L'}', i);
            if (e == std::wstring_view::npos) return {};
            i = e + 1;
            return s.substr(b, i - b);
        }
        if (c == L'\'' || c == L'"') {
            std::size_t e = s.find(c, i + 1);
            if (e == std::wstring_view::npos) return {};
            i = e + 1;
            return s.substr(b, i - b);
        }
        if (c == L'=' || c == L',' || c == L'*') {
            ++i;
            return s.substr(b, 1);
        }
        // The characters handled above cannot start a word, so at least one character is consumed
        // and the loops in execQuery make progress. Equals signs and commas end a word even
        // without spaces: DriveType=3 yields DriveType, = and 3.
        while (i < s.size() && s[i] != L' ' && s[i] != L'\t' && s[i] != L'=' && s[i] != L',' &&
               s[i] != L'{' && s[i] != L'\r' && s[i] != L'\n')
            ++i;
        return s.substr(b, i - b);
    }
};

// Accepts a plain identifier of ASCII letters, digits and underscores, so a quoted text, a symbol
// or the empty token of a truncated query is refused where a name is required.
bool isName(std::wstring_view t) {
    if (t.empty()) return false;
    for (wchar_t c : t)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'_'))
            return false;
    return true;
}

// The literal's form picks the types it can match. A quoted one matches text only, ignoring case;
// an unquoted one must be an integer and matches Int, or Bool as 1 or 0. So DriveType = 3 matches
// an Int 3, while DriveType = '3' does not. Null values and text arrays match nothing.
bool valueMatches(const FactValue& v, std::wstring_view literal) {
    if (literal.size() >= 2 && (literal.front() == L'\'' || literal.front() == L'"'))
        return v.type == FactType::Text && iequals(v.text, literal.substr(1, literal.size() - 2));
    std::int32_t n = 0;
    if (!parseInt32(toUtf8(literal), n)) return false;
    if (v.type == FactType::Int) return v.integer == n;
    if (v.type == FactType::Bool) return (v.boolean ? 1 : 0) == n;
    return false;
}

// The node's facts; its installed products only with products (a store that cannot be read whole
// then fails the load), so no other class waits on the store or depends on it.
std::uint32_t loadFacts(const std::wstring& node, const std::wstring& server,
                        std::vector<std::shared_ptr<const FactObject>>& all,
                        bool products = false) {
    auto info = nodeInfo(node);
    if (!info) return kWbemRpcUnavailable;
    std::vector<Instance> inst;
    // Only a file that is not there leaves the facts to node.conf: one that cannot be read (a
    // folder, a link to nothing, denied, damaged) gives no facts.
    Conf conf;
    const FileRead read = Conf::read(info->dir / "facts.conf", conf);
    if (read == FileRead::Unreadable) return kWbemFailed;
    if (read == FileRead::Whole) {
        for (const ConfSection& s : conf.all()) {
            // Entries outside any named section belong to no class and are skipped.
            if (s.name.empty()) continue;
            std::wstring cls = fromUtf8(s.name);
            Props p;
            for (const auto& [k, v] : s.entries) {
                std::wstring name = fromUtf8(k);
                p.push_back({name, parseFactValue(v, factPropertyType(cls, name))});
            }
            // The class name is moved away here, after the loop, because each property's type
            // lookup above still needs it.
            inst.push_back({std::move(cls), std::move(p)});
        }
    }
    // One section for a class is enough to switch off derivation for that whole class: listing
    // only drive D: in facts.conf means no derived disks are added.
    auto listed = [&](std::wstring_view cls) {
        for (const auto& i : inst)
            if (iequals(i.cls, cls)) return true;
        return false;
    };
    if (!listed(L"Win32_OperatingSystem")) deriveOs(*info, inst);
    if (!listed(L"Win32_ComputerSystem")) deriveComputer(*info, inst);
    // These two must follow deriveOs, so that a derived operating system instance receives the
    // figures too, and precede the creation of FactObjects, after which nothing can be changed.
    freeMemory(*info, inst);
    lastBoot(*info, inst);
    if (!listed(L"Win32_Processor")) deriveProcessors(*info, inst);
    if (!listed(L"Win32_LogicalDisk")) deriveDisks(*info, inst);
    bool a = listed(L"Win32_NetworkAdapter"), c = listed(L"Win32_NetworkAdapterConfiguration"),
         s = listed(L"Win32_NetworkAdapterSetting");
    // The three network classes are derived together or not at all. Adding a derived association
    // next to adapters listed in the file could link it to objects that do not exist.
    if (!a && !c && !s) deriveAdapters(*info, inst, true, true, true);
    // Product sections in facts.conf are dropped, which leaves the product store as the only
    // source for this class.
    std::erase_if(inst, [](const Instance& i) { return iequals(i.cls, L"Win32_Product"); });
    if (products && !productsOf(info->dir, inst)) return kWbemFailed;

    all.clear();
    all.reserve(inst.size());
    for (auto& i : inst)
        all.push_back(std::make_shared<FactObject>(std::move(i.cls), std::move(i.props), server));
    return kWbemOk;
}

}  // namespace

// ---- values and objects

FactValue FactValue::ofText(std::wstring t) {
    FactValue v;
    v.type = FactType::Text;
    v.text = std::move(t);
    return v;
}
FactValue FactValue::ofInt(std::int32_t i) {
    FactValue v;
    v.type = FactType::Int;
    v.integer = i;
    return v;
}
FactValue FactValue::ofBool(bool b) {
    FactValue v;
    v.type = FactType::Bool;
    v.boolean = b;
    return v;
}
// Stores a list of texts. An empty list is still a TextArray, not a null value.
FactValue FactValue::ofTexts(std::vector<std::wstring> t) {
    FactValue v;
    v.type = FactType::TextArray;
    v.texts = std::move(t);
    return v;
}

// Gives the type to which a facts.conf value is converted; a class or property unknown to the
// schema yields Text.
FactType factPropertyType(std::wstring_view className, std::wstring_view property) {
    if (const ClassDef* d = findClass(className))
        for (const auto& [name, type] : d->typed)
            if (iequals(name, property)) return type;
    return FactType::Text;
}

// Converts a raw facts.conf value to the wanted type. A number or switch that does not parse is
// kept as text instead of being rejected, so a property typed Int can still hold a Text value and
// consumers check the type they receive. The marker <null> gives a null value for every type.
FactValue parseFactValue(std::string_view raw, FactType type) {
    std::string_view s = trim(raw);
    if (s == "<null>") return FactValue::null();
    switch (type) {
        case FactType::Int: {
            std::int32_t v = 0;
            if (parseInt32(s, v)) return FactValue::ofInt(v);
            break;
        }
        case FactType::Bool:
            if (iequals(s, "true") || s == "1" || iequals(s, "yes")) return FactValue::ofBool(true);
            if (iequals(s, "false") || s == "0" || iequals(s, "no"))
                return FactValue::ofBool(false);
            break;
        case FactType::TextArray: {
            std::vector<std::wstring> items;
            while (!s.empty()) {
                std::size_t comma = s.find(',');
                items.push_back(fromUtf8(trim(s.substr(0, comma))));
                if (comma == std::string_view::npos) break;
                s.remove_prefix(comma + 1);
            }
            return FactValue::ofTexts(std::move(items));
        }
        default:
            break;
    }
    return FactValue::ofText(fromUtf8(s));
}

// Fixes the object's identity at construction. Its relative path lists the non-null keys in schema
// order, for example Win32_LogicalDisk.DeviceID="C:", and the full path puts the server and
// namespace in front. The paths are not recomputed, so they hold only because the properties stay
// constant.
FactObject::FactObject(std::wstring cls, std::vector<Prop> props, std::wstring_view server)
    : class_(std::move(cls)), server_(server), props_(std::move(props)) {
    if (const ClassDef* d = findClass(class_)) class_ = d->name;  // the schema's spelling
    std::wstring keys;
    if (const ClassDef* d = findClass(class_))
        for (const wchar_t* k : d->keys)
            if (const FactValue* v = findProp(props_, k); v && !v->isNull()) {
                keys += keys.empty() ? L"" : L",";
                keys += std::wstring(k) + L"=" + keyText(*v);
            }
    // An object without usable keys, including one of a class outside the schema, gets the =@
    // form. Several such objects of one class share the same path.
    relPath_ = keys.empty() ? class_ + L"=@" : class_ + L"." + keys;
    path_ = L"\\\\" + server_ + L"\\root\\cimv2:" + relPath_;
}

// System names starting with two underscores are answered from the object's identity, ahead of any
// stored property of that name; other such names go through the ordinary lookup. When nothing is
// found, out is left as it was.
std::uint32_t FactObject::get(std::wstring_view name, FactValue& out) const {
    if (name.starts_with(L"__")) {
        if (iequals(name, L"__CLASS")) return out = FactValue::ofText(class_), kWbemOk;
        if (iequals(name, L"__RELPATH")) return out = FactValue::ofText(relPath_), kWbemOk;
        if (iequals(name, L"__PATH")) return out = FactValue::ofText(path_), kWbemOk;
        if (iequals(name, L"__SERVER")) return out = FactValue::ofText(server_), kWbemOk;
        if (iequals(name, L"__NAMESPACE")) return out = FactValue::ofText(L"root\\cimv2"), kWbemOk;
    }
    if (const FactValue* v = findProp(props_, name)) {
        out = *v;
        return kWbemOk;
    }
    return kWbemNotFound;
}

std::optional<FactValue> FactObject::value(std::wstring_view name) const {
    FactValue v;
    if (get(name, v) != kWbemOk) return std::nullopt;
    return v;
}

// True for a property stored with a null value as well, since get succeeds for it; only an absent
// property gives false.
bool FactObject::has(std::wstring_view name) const {
    FactValue v;
    return get(name, v) == kWbemOk;
}

// Hands out the next object, first waiting the node's configured delay. A null out comes with
// every result other than kWbemOk.
std::uint32_t FactEnum::next(std::uint32_t timeoutMs, std::shared_ptr<const FactObject>& out) {
    out.reset();
    // Checked before any delay, so the end of the list is reported at once.
    if (pos_ >= objects_.size()) return kWbemFalse;
    if (slowMs_) {
        // The position does not move on a timeout and the wait is not credited to the next call.
        // With a delay of 500 and a timeout of 200, each call sleeps 200 ms and times out; a
        // timeout of 500 or more gets the object.
        if (slowMs_ > timeoutMs) {
            sleepMs(timeoutMs);
            return kWbemTimedOut;
        }
        sleepMs(slowMs_);
    }
    out = objects_[pos_++];
    return kWbemOk;
}

// ---- connection

FactsConnection::FactsConnection(std::wstring node, std::wstring server)
    : node_(std::move(node)), server_(std::move(server)) {}

// Takes root\cimv2 alone or behind \\server\, with slashes of either kind: //HOST/root/cimv2
// splits into HOST and root/cimv2, which is then normalised. Without a server part the current
// node is meant. The namespace is checked first, so a malformed path fails the same way whether or
// not the node is reachable.
std::uint32_t FactsConnection::connect(std::wstring_view nsPath,
                                       std::shared_ptr<FactsConnection>& out) {
    out.reset();
    std::wstring_view server;
    std::wstring_view ns = nsPath;
    if (ns.starts_with(L"\\\\") || ns.starts_with(L"//")) {
        ns.remove_prefix(2);
        std::size_t sep = ns.find_first_of(L"\\/");
        if (sep == std::wstring_view::npos) return kWbemInvalidNamespace;
        server = ns.substr(0, sep);
        ns.remove_prefix(sep + 1);
    }
    std::wstring nsNorm(ns);
    for (auto& c : nsNorm)
        if (c == L'/') c = L'\\';
    if (!iequals(nsNorm, L"root\\cimv2")) return kWbemInvalidNamespace;

    std::wstring self = currentNode();
    std::wstring node = server.empty() ? self : resolveNodeName(server);
    if (node.empty()) return kWbemRpcUnavailable;
    auto info = nodeInfo(node);
    if (!info) return kWbemRpcUnavailable;
    bool remote = !iequals(node, self);
    // Being online, user access and the offline countdown concern remote connections only; a node
    // connecting to itself skips them.
    if (remote) {
        if (!info->online) return kWbemRpcUnavailable;
        if (userRefused(node)) return kWbemAccessDenied;
        if (takeOfflineCountdown(info->dir, "offline_after_facts")) return kWbemRpcUnavailable;
    }
    if (info->faultOn("facts_down")) return kWbemRpcUnavailable;
    // Last on purpose, because a counted refusal is written to disk: attempts that already failed
    // for another reason do not use one up.
    if (takeAccessDenied(*info)) return kWbemAccessDenied;
    out = std::make_shared<FactsConnection>(node, info->name.empty() ? node : info->name);
    return kWbemOk;
}

// Run before each request, since a node may go offline or have its service fault switched on after
// the connection was made. The access check and the counted refusals belong to connect and are not
// repeated.
std::uint32_t FactsConnection::check() const {
    auto info = nodeInfo(node_);
    if (!info) return kWbemRpcUnavailable;
    if (!iequals(node_, currentNode()) && !info->online) return kWbemRpcUnavailable;
    if (info->faultOn("facts_down")) return kWbemRpcUnavailable;
    return kWbemOk;
}

// Lists all objects of one class. The product store is consulted only when that class is
// Win32_Product, so trouble in the store cannot fail a request for another class.
std::uint32_t FactsConnection::instances(std::wstring_view className, FactEnum& out) const {
    out = FactEnum();
    if (std::uint32_t rc = check()) return rc;
    std::vector<std::shared_ptr<const FactObject>> all;
    if (std::uint32_t rc = loadFacts(node_, server_, all, iequals(className, L"Win32_Product")))
        return rc;
    // A class counts as known if the schema has it or if facts.conf defines an instance of it. A
    // schema class without instances therefore gives success with an empty list, while an unknown
    // name is an error.
    bool known = findClass(className) != nullptr;
    for (auto& o : all)
        if (iequals(o->className(), className)) {
            known = true;
            out.objects_.push_back(o);
        }
    if (!known) return kWbemInvalidClass;
    if (auto info = nodeInfo(node_)) out.slowMs_ = slowMsOf(*info);
    return kWbemOk;
}

// Parses two query forms: SELECT with at most one equality condition, and ASSOCIATORS OF with
// optional class filters. Anything left over after the recognised parts makes the query invalid,
// so a second condition joined by AND is refused, not ignored. Syntax is checked before the node
// is contacted.
std::uint32_t FactsConnection::execQuery(std::wstring_view wql, FactEnum& out) const {
    out = FactEnum();
    Lexer lx{wql};
    std::wstring_view first = lx.token();
    if (iequals(first, L"SELECT")) {
        // SELECT * | a, b FROM class [WHERE prop = literal]
        std::wstring_view t = lx.token();
        while (!t.empty() && !iequals(t, L"FROM")) t = lx.token();
        // The select list has only been skipped, not checked. Each result is the whole object,
        // whichever columns were named.
        if (!iequals(t, L"FROM")) return kWbemInvalidQuery;
        std::wstring_view cls = lx.token();
        if (!isName(cls)) return kWbemInvalidQuery;
        std::wstring_view prop, literal;
        if (!lx.atEnd()) {
            if (!iequals(lx.token(), L"WHERE")) return kWbemInvalidQuery;
            prop = lx.token();
            if (!isName(prop) || lx.token() != L"=") return kWbemInvalidQuery;
            literal = lx.token();
            if (literal.empty() || !lx.atEnd()) return kWbemInvalidQuery;
        }
        FactEnum all;
        if (std::uint32_t rc = instances(cls, all)) return rc;
        out.slowMs_ = all.slowMs_;
        for (auto& o : all.objects_) {
            if (!prop.empty()) {
                auto v = o->value(prop);
                // An object lacking the property is left out instead of failing the query.
                if (!v || !valueMatches(*v, literal)) continue;
            }
            out.objects_.push_back(o);
        }
        return kWbemOk;
    }
    if (!iequals(first, L"ASSOCIATORS") || !iequals(lx.token(), L"OF")) return kWbemInvalidQuery;
    std::wstring_view braced = lx.token();
    // The token's first character tells a braced path from a bare word; a brace that is never
    // closed came back as an empty token and fails here too.
    if (braced.size() < 2 || braced.front() != L'{') return kWbemInvalidQuery;
    std::wstring_view source = wtrim(braced.substr(1, braced.size() - 2));
    std::wstring_view assocClass, resultClass;
    if (!lx.atEnd()) {
        if (!iequals(lx.token(), L"WHERE")) return kWbemInvalidQuery;
        while (!lx.atEnd()) {
            std::wstring_view key = lx.token();
            if (lx.token() != L"=") return kWbemInvalidQuery;
            std::wstring_view val = lx.token();
            if (!isName(val)) return kWbemInvalidQuery;
            if (iequals(key, L"AssocClass"))
                assocClass = val;
            else if (iequals(key, L"ResultClass"))
                resultClass = val;
            else
                return kWbemInvalidQuery;
        }
    }
    if (std::uint32_t rc = check()) return rc;
    std::vector<std::shared_ptr<const FactObject>> all;
    const bool ofProduct = istartsWith(source, L"Win32_Product.");
    if (std::uint32_t rc = loadFacts(node_, server_, all, ofProduct)) return rc;
    bool found = false;
    // The source text must equal an object's relative path apart from case, including key order,
    // quoting and doubled backslashes. It has to exist even if no association would mention it, so
    // a wrong path gives an error and not an empty result.
    for (const auto& o : all)
        if (iequals(o->relPath(), source)) found = true;
    if (!found) return kWbemNotFound;
    // An association instance links the objects its reference properties name.
    std::vector<std::wstring> targets;
    // For the source Win32_NetworkAdapter.DeviceID="1", the derived association matches through
    // Element, and its other key, Setting, adds Win32_NetworkAdapterConfiguration.Index=1 to the
    // targets. It works from either end, as both keys are tried.
    for (const auto& a : all) {
        const ClassDef* d = findClass(a->className());
        if (!d || !d->association) continue;
        if (!assocClass.empty() && !iequals(a->className(), assocClass)) continue;
        bool links = false;
        for (const wchar_t* k : d->keys)
            if (auto v = a->value(k); v && v->type == FactType::Text && iequals(v->text, source))
                links = true;
        if (!links) continue;
        for (const wchar_t* k : d->keys)
            if (auto v = a->value(k); v && v->type == FactType::Text && !iequals(v->text, source))
                targets.push_back(v->text);
    }
    // Walking the objects rather than the targets returns each object once even if several
    // associations name it, and silently passes over a target that no loaded object has.
    for (const auto& o : all) {
        if (!resultClass.empty() && !iequals(o->className(), resultClass)) continue;
        for (const auto& t : targets)
            if (iequals(o->relPath(), t)) {
                out.objects_.push_back(o);
                break;
            }
    }
    if (auto info = nodeInfo(node_)) out.slowMs_ = slowMsOf(*info);
    return kWbemOk;
}

// ---- network server information and domain role

std::uint32_t NetServerGetInfo(const wchar_t* server, std::uint32_t level, ServerInfo101& out) {
    out = ServerInfo101();
    if (level != 100 && level != 101) return kErrInvalidLevel;
    std::shared_ptr<const NodeInfo> n;
    if (std::uint32_t rc = reachNode(server, n)) return rc;
    // A product change whose process died is put back when the node is reached, before a caller
    // reads its uninstall entries from the registry: record and entry are seen together, as the
    // store's readers see them.
    pkgstore::recover(n->dir);
    out.name = n->name;
    if (level == 100) return kOk;
    out.versionMajor = n->osMajor;
    out.versionMinor = n->osMinor;
    out.type = 0x1 | 0x2 | 0x1000;  // workstation, server, NT
    if (n->role == L"controller") {
        auto d = findDomain(n->domain);
        // Only the controller that its domain names as primary gets 0x8. Any other controller,
        // including one whose domain cannot be found, gets 0x10.
        out.type |= d && iequals(d->pdc, n->name) ? 0x8 : 0x10;
    } else if (n->productType != 1) {
        out.type |= 0x8000;  // a server that is no controller
    }
    std::vector<std::shared_ptr<const FactObject>> all;
    std::wstring folder = fromUtf8(n->dir.filename().string());
    // The comment comes from the Description of the first operating system instance. It is
    // optional: if the facts cannot be loaded or have no such text, the call still succeeds with
    // the comment left at its default.
    if (loadFacts(folder, n->name, all) == kWbemOk)
        for (const auto& o : all)
            if (iequals(o->className(), L"Win32_OperatingSystem")) {
                if (auto v = o->value(L"Description"); v && v->type == FactType::Text)
                    out.comment = v->text;
                break;
            }
    return kOk;
}

// Reports the machine's role in its domain or workgroup. For a workgroup machine the flat name
// holds the workgroup's name and the DNS and forest names stay at their defaults, because the
// function returns before setting them.
std::uint32_t DsRoleGetPrimaryDomainInformation(const wchar_t* server, PrimaryDomainInfo& out) {
    out = PrimaryDomainInfo();
    std::shared_ptr<const NodeInfo> n;
    if (std::uint32_t rc = reachNode(server, n)) return rc;
    bool workstation = n->productType == 1;
    out.domainNameFlat = n->domain;
    if (n->workgroup) {
        out.machineRole =
            workstation ? DsRole_RoleStandaloneWorkstation : DsRole_RoleStandaloneServer;
        return kOk;
    }
    out.domainNameDns = n->dnsDomain;
    auto d = findDomain(n->domain);
    // An unknown domain is not an error: the forest name stays unset, and a controller is then
    // reported as a backup, as the primary cannot be confirmed.
    if (d) out.domainForestName = d->forest;
    if (n->role == L"controller")
        out.machineRole = d && iequals(d->pdc, n->name) ? DsRole_RolePrimaryDomainController
                                                        : DsRole_RoleBackupDomainController;
    else
        out.machineRole = workstation ? DsRole_RoleMemberWorkstation : DsRole_RoleMemberServer;
    return kOk;
}

}  // namespace plat
