/*
 * Answers Windows-style domain queries (finding controllers, browsing computers, validating names,
 * translating directory names, reading the security authority's domain information) from the
 * simulated domain's text files. Domain files become SimDomain values through allDomains, over a
 * cache of parsed files shared by the threads of the process, while node facts looked up at call
 * time decide who is running and who has left. Calls that take a computer resolve it through
 * callingNode, then choose a domain and a running controller. Directory names pass through
 * DirObject, which parseDn and parseCanonical build and which writes either spelling back. Handles
 * hold names, not pointers, so a handle has to be bound or opened first and later calls look its
 * domain or node up again.
 */
#include "platform/directory.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>

#include "platform/errors.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// Stands in for a domain file that names no site, so sites holds at least one entry after
// parseDomain and DsGetDcName may take sites.front().
constexpr std::wstring_view kDefaultSite = L"Default-First-Site-Name";
// containerOf and containersOf both use these two names; they have to agree, or lookupObject would
// find the container but none of its computers.
constexpr std::wstring_view kControllersOu = L"Domain Controllers";
constexpr std::wstring_view kComputersCn = L"Computers";

// Strips blanks and tabs only. parseDn uses it around each part, type and value, so "CN = PC1 , DC
// = corp" reads like "CN=PC1,DC=corp".
std::wstring trimW(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
    return std::wstring(s);
}

bool contains(const std::vector<std::wstring>& list, std::wstring_view name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& n) { return iequals(n, name); });
}

// The first spelling wins and order is kept: with "DC1" in the list, adding "dc1" changes nothing.
void addUnique(std::vector<std::wstring>& list, std::wstring_view name) {
    if (!contains(list, name)) list.emplace_back(name);
}

// Fills the defaults while reading, and the order counts: the forest falls back on the DNS name,
// the PDC and the global catalogs on the controllers, so those must be set first.
SimDomain parseDomain(const Conf& conf, std::wstring_view fileStem) {
    const ConfSection& top = conf.top();
    SimDomain d;
    // Without a name key the file's stem is the NetBIOS name: CORP.conf is the domain CORP.
    d.name = fromUtf8(top.value("name", toUtf8(fileStem)));
    d.dnsName = fromUtf8(top.value("dns_name"));
    d.forest = fromUtf8(top.value("forest"));
    if (d.forest.empty()) d.forest = d.dnsName;
    d.controllers = splitConfList(top.value("controllers"));
    d.listed = splitConfList(top.value("computers"));
    // Controllers left out of "computers" are listed too, since membership, browsing and directory
    // lookups go through listed.
    for (const auto& c : d.controllers) addUnique(d.listed, c);
    d.sites = splitConfList(top.value("site"));
    if (d.sites.empty()) d.sites.emplace_back(kDefaultSite);
    d.pdc = fromUtf8(top.value("pdc"));
    // With "controllers = DC1, DC2" and no pdc, DC1 is the PDC. A pdc that is named is kept even
    // when it is no controller; the calls that need a PDC test that with isController.
    if (d.pdc.empty() && !d.controllers.empty()) d.pdc = d.controllers.front();
    d.browse = confSwitchOn(top.value("browse", "1"));
    // Distinguished and canonical names are built from the DNS name, so a domain without one has
    // no directory, whatever its switch says.
    d.directory = confSwitchOn(top.value("directory", "1")) && !d.dnsName.empty();
    if (d.directory) {
        // get() tells an absent key from an empty one: "global_catalogs =" means no catalog, while
        // no such key makes each controller a catalog.
        if (const std::string* gc = top.get("global_catalogs"))
            d.globalCatalogs = splitConfList(*gc);
        else
            d.globalCatalogs = d.controllers;
    } else {
        // Clears the forest defaulted above, so a domain without a directory reports an empty
        // forest name.
        d.forest.clear();
    }
    // "ou.Sales = PC1, PC2" becomes the unit Sales with two members. The size test drops a bare
    // "ou." that names no unit. File order is kept, which containerOf relies on.
    for (const auto& [k, v] : top.entries) {
        if (k.size() > 3 && iequals(std::string_view(k).substr(0, 3), "ou."))
            d.units.emplace_back(fromUtf8(std::string_view(k).substr(3)), splitConfList(v));
    }
    return d;
}

// The domain files: every "<NAME>.conf" entry of domains/, whatever stands there (what cannot be
// read as a file is found unreadable when it is read, never passed over). No domains/ folder is no
// domain; one that cannot be listed gives why and false.
bool domainFiles(std::vector<std::pair<fs::path, std::wstring>>& files, std::string& why) {
    files.clear();
    if (!haveSim()) return true;
    const fs::path dir = simRoot() / "domains";
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
        // Only an entry that truly does not exist counts as "no domains". A dangling link or a
        // folder that may not be read gives another code and falls through to the error, so it is
        // not taken for an empty domain list.
        if (const std::uint32_t code = unreachedCode(dir, ec.value());
            code == kErrFileNotFound || code == kErrPathNotFound)
            return true;
        why = dir.string() + ": cannot be listed: " + ec.message();
        return false;
    }
    // A failed increment leaves the iterator at the end, so the loop simply stops; the test of ec
    // after it tells a listing that broke off from one that finished.
    for (; it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // The extension test also passes over a write in flight: CORP.conf.tmp123.1 has the
        // extension ".1".
        if (p.extension() == ".conf" && !p.filename().string().starts_with("."))
            files.emplace_back(p, fromUtf8(p.stem().string()));
    }
    if (ec) {
        why = dir.string() + ": cannot be listed: " + ec.message();
        return false;
    }
    // A folder is listed in no fixed order. Sorting by path keeps the order of domains the same
    // between runs, and that order decides which file wins when two claim one name.
    std::sort(files.begin(), files.end());
    return true;
}

// The node a computer of a domain list stands for, when it exists and is running.
std::shared_ptr<const NodeInfo> runningNode(std::wstring_view name) {
    // Null covers both an unknown computer and one that is offline, so callers answer alike for
    // the two.
    auto info = nodeInfo(name);
    return info && info->online ? info : nullptr;
}

std::wstring dnsHostName(std::wstring_view computer, const SimDomain& d) {
    return toLowerAscii(computer) + L"." + d.dnsName;
}

// The computer a call runs on: "" for this one, else a node of the domain by any of its names.
std::uint32_t callingNode(const wchar_t* server, std::shared_ptr<const NodeInfo>& out) {
    if (!haveSim()) return kErrBadNetPath;
    std::wstring name;
    if (server && *server) {
        // The order of the tests decides the code: an unknown or offline computer is a bad path,
        // and only a running one gets as far as refusing the user with access denied.
        name = resolveNodeName(server);
        if (name.empty()) return kErrBadNetPath;
        if (!isNodeOnline(name)) return kErrBadNetPath;
        if (userRefused(name)) return kErrAccessDenied;
    } else {
        // The process's own node is taken as it is, without the online and refusal tests made for
        // a named server.
        name = currentNode();
    }
    out = nodeInfo(name);
    return out ? kOk : kErrBadNetPath;
}

std::optional<SimDomain> ownDomain(const NodeInfo& node) {
    // A workgroup member has no domain even when a domain file bears the workgroup's name. A
    // domain that has no file gives nullopt as well.
    if (node.workgroup || node.domain.empty()) return std::nullopt;
    return findDomain(node.domain);
}

// A workgroup of that name with its members, from node.conf files.
std::optional<SimDomain> findWorkgroup(std::wstring_view name) {
    if (!haveSim()) return std::nullopt;
    SimDomain wg;
    // A workgroup has no file of its own, so it is put together from the nodes that claim it. Its
    // controller list stays empty, which makes NetGetAnyDCName answer "not found" for it.
    wg.workgroup = true;
    wg.directory = false;
    wg.name = std::wstring(name);
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(simRoot() / "nodes", ec))
        if (e.is_directory(ec)) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    for (const auto& dir : dirs) {
        auto info = nodeInfoAt(dir);
        // Offline members are listed as well; NetServerEnum leaves them out later. With no member
        // at all the workgroup does not exist.
        if (info && info->workgroup && iequals(info->domain, name)) wg.listed.push_back(info->name);
    }
    if (wg.listed.empty()) return std::nullopt;
    return wg;
}

// The browser's fault switch of the calling computer: fault.browser_error = <code>, and when
// fault.browser_error_count is set, only that many calls fail (the count in node.conf goes down).
std::optional<std::uint32_t> browserFault(const NodeInfo& node) {
    std::string value = node.fault("browser_error");
    if (!confSwitchOn(value)) return std::nullopt;
    // A switch that is on but is no number, such as "on", gives the default code.
    std::uint32_t code = parseConfNumber32(value).value_or(kErrRemNotList);
    // Without a count the fault is permanent, and nothing has to be locked or written.
    if (node.fault("browser_error_count").empty()) return code;

    // The facts in node were read before the lock was taken, so the count is read again from the
    // file under it. Otherwise two processes could both take the same count and one decrement
    // would be lost.
    FolderLock lock(node.dir);
    std::optional<std::uint32_t> result;
    fs::path file = node.dir / "node.conf";
    if (auto conf = Conf::load(file)) {
        ConfSection* sec = nullptr;
        std::string key;
        // The count may stand at the top as "fault.browser_error_count" or under [faults] as
        // "browser_error_count"; section and key are remembered so that it is written back where
        // it was found.
        if (conf->top().get("fault.browser_error_count")) {
            sec = &conf->top();
            key = "fault.browser_error_count";
        } else if (ConfSection* f = conf->section("faults"); f && f->get("browser_error_count")) {
            sec = f;
            key = "browser_error_count";
        }
        if (sec) {
            // A count of 2 is saved as 1 and this call fails, the next saves 0 and fails, and the
            // one after finds 0 and goes through. Text that is no number counts as 0.
            std::uint32_t left = parseConfNumber32(sec->value(key)).value_or(0);
            if (left > 0) {
                sec->set(key, std::to_string(left - 1));
                // A count not saved repeats the fault once more: still the fault asked for.
                (void)conf->save(file);
                result = code;
            }
        }
    }
    return result;
}

// Fifteen characters is the NetBIOS limit, since the sixteenth byte of such a name holds the
// service type.
bool netbiosNameValid(std::wstring_view name, bool allowDot) {
    if (name.empty() || name.size() > 15) return false;
    // Blanks and dots are allowed characters one by one (dots when allowDot is set), but a name
    // made of nothing else is refused.
    if (name.find_first_not_of(L" .") == std::wstring_view::npos) return false;
    for (wchar_t c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::wstring_view(L"\\/:*?\"<>|,").find(c) != std::wstring_view::npos) return false;
        if (c == L'.' && !allowDot) return false;
    }
    return true;
}

bool dnsNameValid(std::wstring_view name) {
    // One trailing dot is the DNS root and is dropped before the length is measured:
    // "corp.example." is valid, while "corp.." leaves an empty last label and is not.
    if (!name.empty() && name.back() == L'.') name.remove_suffix(1);
    if (name.empty() || name.size() > 255) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = name.find(L'.', start);
        // On the last label dot is npos; the count is then larger than what is left, and substr
        // cuts it to the end. The other splitting loops below rely on the same thing.
        std::wstring_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == L'-' || label.back() == L'-')
            return false;
        for (wchar_t c : label) {
            bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                      (c >= L'0' && c <= L'9') || c == L'-' || c == L'_';
            if (!ok) return false;
        }
        if (dot == std::wstring_view::npos) return true;
        start = dot + 1;
    }
}

// The dot chooses the rules: "corp.example" is held to the DNS form, "CORP" to the NetBIOS one
// with its 15 characters.
bool domainNameValid(std::wstring_view name) {
    return name.find(L'.') != std::wstring_view::npos ? dnsNameValid(name)
                                                      : netbiosNameValid(name, false);
}

// The first running controller among the names, in list order.
std::shared_ptr<const NodeInfo> firstRunning(const std::vector<std::wstring>& names,
                                             const std::vector<std::wstring>& within) {
    // The second list is a filter: a global catalog that is not also a controller of the domain is
    // skipped. Callers with nothing to filter pass the same list twice.
    for (const auto& n : names) {
        if (!contains(within, n)) continue;
        if (auto info = runningNode(n)) return info;
    }
    return nullptr;
}

// --- directory objects -------------------------------------------------------------------------

struct Rdn {
    bool unit = false;  // OU= rather than CN=
    std::wstring name;
};

// An object of the directory: a domain, one of its containers, or a computer in a container.
struct DirObject {
    // A copy, so the object stays usable after the list from allDomains that it came from is gone.
    SimDomain domain;
    std::vector<Rdn> path;  // from the domain down

    // The path runs from the top down and a distinguished name from the leaf up, hence the reverse
    // walk: Sales then PC1 in corp.example gives "CN=PC1,OU=Sales,DC=corp,DC=example".
    std::wstring dn() const {
        std::wstring out;
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            out += (it->unit ? L"OU=" : L"CN=") + it->name + L",";
        return out + dnsNameToDn(domain.dnsName);
    }
    // The same object reads "corp.example/Sales/PC1". The domain itself keeps its slash,
    // "corp.example/", a form parseCanonical takes back.
    std::wstring canonical() const {
        std::wstring out = domain.dnsName + L"/";
        for (std::size_t i = 0; i < path.size(); ++i) out += (i ? L"/" : L"") + path[i].name;
        return out;
    }
};

// The containers of a domain with their kinds, in the order the directory shows them.
std::vector<Rdn> containersOf(const SimDomain& d) {
    // Computers is a CN and the controllers' container an OU, so a distinguished name with
    // "CN=Domain Controllers" matches nothing.
    std::vector<Rdn> out{{false, std::wstring(kComputersCn)}, {true, std::wstring(kControllersOu)}};
    for (const auto& [unit, members] : d.units) out.push_back({true, unit});
    return out;
}

// Finds the object below a domain whose path components are given top-down; the kinds of the
// components are checked only when given (a distinguished name gives them, a canonical one not).
std::optional<DirObject> lookupObject(const SimDomain& d, const std::vector<Rdn>& path,
                                      bool kindsGiven) {
    DirObject obj{d, {}};
    if (path.empty()) return obj;
    // The tree is two levels deep, container then computer; units do not nest.
    if (path.size() > 2) return std::nullopt;
    const Rdn* container = nullptr;
    std::vector<Rdn> containers = containersOf(d);
    // container points into the local vector, which must not change until the entry has been
    // copied into the result.
    for (const auto& c : containers)
        if (iequals(c.name, path[0].name) && (!kindsGiven || c.unit == path[0].unit))
            container = &c;
    if (!container) return std::nullopt;
    // Copied from the domain's own list, so the answer carries that spelling and kind rather than
    // the asker's.
    obj.path.push_back(*container);
    if (path.size() == 1) return obj;
    // A leaf is a computer and therefore a CN; "OU=PC1,OU=Sales,..." is refused.
    if (kindsGiven && path[1].unit) return std::nullopt;
    for (const auto& computer : d.listed) {
        // Being listed is not enough: the computer has to sit in the container asked for, so PC1
        // of unit Sales is not found under Computers.
        if (iequals(computer, path[1].name) && iequals(d.containerOf(computer), container->name)) {
            // A computer whose own facts now name another domain or a workgroup is gone from this
            // directory, although the domain file still lists it.
            if (d.hasLeft(computer)) continue;
            obj.path.push_back({false, computer});
            return obj;
        }
    }
    return std::nullopt;
}

std::optional<DirObject> parseDn(std::wstring_view dn) {
    std::vector<Rdn> rdns;  // leaf first
    std::vector<std::wstring> dcs;
    std::size_t start = 0;
    // The bound includes the end on purpose: an empty name or a trailing comma yields one empty
    // part, which fails below for want of "=".
    while (start <= dn.size()) {
        std::size_t comma = dn.find(L',', start);
        std::wstring part = trimW(dn.substr(start, comma - start));
        std::size_t eq = part.find(L'=');
        if (eq == std::wstring::npos) return std::nullopt;
        std::wstring type = trimW(std::wstring_view(part).substr(0, eq));
        std::wstring value = trimW(std::wstring_view(part).substr(eq + 1));
        if (value.empty()) return std::nullopt;
        if (iequals(type, L"DC")) {
            dcs.push_back(value);
        } else {
            if (!dcs.empty()) return std::nullopt;  // a CN or OU above the domain
            if (iequals(type, L"CN"))
                rdns.push_back({false, value});
            else if (iequals(type, L"OU"))
                rdns.push_back({true, value});
            else
                return std::nullopt;
        }
        if (comma == std::wstring_view::npos) break;
        start = comma + 1;
    }
    if (dcs.empty()) return std::nullopt;
    std::wstring dns;
    // "DC=corp,DC=example" becomes "corp.example", the form findDomain looks up.
    for (const auto& dc : dcs) dns += (dns.empty() ? L"" : L".") + dc;
    auto d = findDomain(dns);
    // findDomain also accepts NetBIOS names, so "DC=CORP" could find the domain CORP; comparing
    // with the DNS name rules that out.
    if (!d || !d->directory || !iequals(d->dnsName, dns)) return std::nullopt;
    // lookupObject takes the path from the domain down, while the parts were collected leaf first.
    std::reverse(rdns.begin(), rdns.end());
    return lookupObject(*d, rdns, true);
}

std::optional<DirObject> parseCanonical(std::wstring_view name) {
    std::size_t slash = name.find(L'/');
    // Without a slash the whole text is the domain, so "corp.example" and "corp.example/" name the
    // same object.
    std::wstring dns(name.substr(0, slash));
    auto d = findDomain(dns);
    if (!d || !d->directory || !iequals(d->dnsName, dns)) return std::nullopt;
    std::vector<Rdn> path;
    if (slash != std::wstring_view::npos) {
        std::wstring_view rest = name.substr(slash + 1);
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t s = rest.find(L'/', start);
            std::wstring_view part = rest.substr(start, s - start);
            // An empty part in the middle, as in "corp.example//PC1", is refused; a trailing slash
            // ends the loop before it gets here.
            if (part.empty()) return std::nullopt;
            // A canonical name does not say CN or OU. The false is only a filler, which
            // lookupObject ignores because kindsGiven is false below.
            path.push_back({false, std::wstring(part)});
            if (s == std::wstring_view::npos) break;
            start = s + 1;
        }
    }
    return lookupObject(*d, path, false);
}

// The running controller of a directory domain that serves requests for it.
std::shared_ptr<const NodeInfo> directoryServer(const SimDomain& d) {
    // Null means either no directory or no controller running; DsBind, Init and ADsOpenContainer
    // treat both as a failure to reach the domain.
    if (!d.directory) return nullptr;
    return firstRunning(d.controllers, d.controllers);
}

}  // namespace

bool SimDomain::isController(std::wstring_view computer) const {
    return contains(controllers, computer);
}

bool SimDomain::hasLeft(std::wstring_view computer) const {
    // Controllers belong to their domain by its file, whatever their own facts say, and a
    // workgroup's list was just built from the nodes' facts, so neither needs asking.
    if (workgroup || isController(computer)) return false;
    auto info = nodeInfo(computer);
    // A listed computer without node facts counts as still there, since nothing contradicts the
    // domain file.
    return info && (info->workgroup || !iequals(info->domain, name));
}

bool SimDomain::isMember(std::wstring_view computer) const {
    return contains(listed, computer) && !hasLeft(computer);
}

std::vector<std::wstring> SimDomain::members() const {
    std::vector<std::wstring> out;
    for (const auto& c : listed)
        if (!hasLeft(c)) out.push_back(c);
    return out;
}

// Gives each computer one container: the controllers' one comes first even if a unit lists the
// controller, then the first unit in file order, then Computers. It does not test membership: an
// unlisted name also gets Computers, so callers start from listed or members().
std::wstring SimDomain::containerOf(std::wstring_view computer) const {
    if (isController(computer)) return std::wstring(kControllersOu);
    for (const auto& [unit, members] : units)
        if (contains(members, computer)) return unit;
    return std::wstring(kComputersCn);
}

namespace {

// The domain files as last parsed, each with the stamp of the file it came from: one stat tells
// whether another process replaced or edited it since. Membership is still decided by the facts
// of the computer asked about, when asked.
struct ParsedDomain {
    FileStamp stamp;
    SimDomain domain;
};

// A domain file as parsed (Whole), gone meanwhile (Missing), or why it could not be read whole.
FileRead loadDomain(const fs::path& file, std::wstring_view stem, SimDomain& out,
                    std::string& why) {
    static std::mutex mu;
    static auto* parsed = new std::map<std::string, ParsedDomain>;  // threads may outlive main
    FileStamp st;
    // Failing to take the stamp decides nothing; the read below tells a missing file from an
    // unreadable one.
    if (fileStamp(file, st)) {
        std::lock_guard lock(mu);
        auto it = parsed->find(file.string());
        // An equal stamp is trusted only once it has settled, because two quick edits can leave
        // the same time and size. Until then the file is parsed on each call.
        if (it != parsed->end() && it->second.stamp == st && stampSettled(st)) {
            out = it->second.domain;
            return FileRead::Whole;
        }
    }
    Conf conf;
    const FileRead read = Conf::read(file, conf, &why);
    if (read != FileRead::Whole) return read;
    // Stamped before it was read: a change in between is parsed again on the next call.
    out = parseDomain(conf, stem);
    // The lock is not held while the file is read and parsed, so threads do not wait on each
    // other's reads. Two may parse the same file at once; the later one replaces the entry.
    std::lock_guard lock(mu);
    (*parsed)[file.string()] = ParsedDomain{st, out};
    return FileRead::Whole;
}

// Every domain; false with why when the domains folder or a domain file cannot be read whole.
bool readDomains(std::vector<SimDomain>& out, std::string& why) {
    out.clear();
    std::vector<std::pair<fs::path, std::wstring>> files;
    if (!domainFiles(files, why)) return false;
    for (const auto& [file, stem] : files) {
        SimDomain d;
        switch (loadDomain(file, stem, d, why)) {
            case FileRead::Whole:
                out.push_back(std::move(d));
                break;
            case FileRead::Missing:
                break;  // removed meanwhile: no domain
            case FileRead::Unreadable:
                // One unreadable file fails the whole read. out then holds the domains read before
                // it, and both callers drop them.
                return false;
        }
    }
    return true;
}

}  // namespace

// A domain file that is there is read whole or the run goes no further: a domain nobody could
// read is never "no such domain", which would make its accounts local ones.
std::vector<SimDomain> allDomains() {
    std::vector<SimDomain> out;
    // refuseRun does not return, so an empty list from here means that there are no domains, never
    // that reading them failed.
    if (std::string why; !readDomains(out, why)) refuseRun(why);
    return out;
}

std::string simFilesUnreadable() {
    if (!haveSim()) return {};
    std::vector<SimDomain> domains;
    if (std::string why; !readDomains(domains, why)) return why;
    // A current node without a folder is not reported here; currentNodeDir raises that error.
    if (auto dir = findNodeDir(currentNode())) return nodeConfUnreadable(*dir);
    return {};
}

std::optional<SimDomain> findDomain(std::wstring_view name) {
    if (name.empty()) return std::nullopt;
    while (!name.empty() && name.back() == L'.') name.remove_suffix(1);
    // Both name forms match, and the first domain in file order wins. The test for an empty DNS
    // name keeps a domain without one out of the second comparison.
    for (auto& d : allDomains())
        if (iequals(d.name, name) || (!d.dnsName.empty() && iequals(d.dnsName, name))) return d;
    return std::nullopt;
}

// Takes NetBIOS names only. A domain file is tried before the nodes, so a domain hides a workgroup
// of the same name.
std::optional<SimDomain> findDomainOrWorkgroup(std::wstring_view netbiosName) {
    if (netbiosName.empty()) return std::nullopt;
    for (auto& d : allDomains())
        if (iequals(d.name, netbiosName)) return d;
    return findWorkgroup(netbiosName);
}

// "corp.example" gives "DC=corp,DC=example". Empty labels are skipped, so a trailing dot adds
// nothing.
std::wstring dnsNameToDn(std::wstring_view dnsName) {
    std::wstring out;
    std::size_t start = 0;
    while (start < dnsName.size()) {
        std::size_t dot = dnsName.find(L'.', start);
        std::wstring_view label = dnsName.substr(start, dot - start);
        if (!label.empty()) out += (out.empty() ? L"DC=" : L",DC=") + std::wstring(label);
        if (dot == std::wstring_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::uint32_t NetWkstaGetInfo(const wchar_t* server, WkstaInfo100& out) {
    out = WkstaInfo100{};
    // The one call here that also answers without a simulated domain, but only for this computer:
    // its name and a fixed workgroup.
    if (!haveSim()) {
        if (server && *server) return kErrBadNetPath;
        out.computerName = computerName();
        out.langroup = L"WORKGROUP";
        return kOk;
    }
    std::shared_ptr<const NodeInfo> node;
    if (std::uint32_t rc = callingNode(server, node)) return rc;
    constexpr std::uint32_t kNerrWkstaNotStarted = 2138;
    // Tested after callingNode, so a computer that cannot be reached gives the path error and not
    // this one.
    if (node->faultOn("workstation_down")) return kNerrWkstaNotStarted;
    out.computerName = toUpperAscii(node->name);
    out.langroup = node->domain.empty() ? std::wstring(L"WORKGROUP") : toUpperAscii(node->domain);
    out.verMajor = node->osMajor;
    out.verMinor = node->osMinor;
    return kOk;
}

std::uint32_t NetGetDCName(const wchar_t* server, const wchar_t* domain, std::wstring& dcName) {
    dcName.clear();
    std::shared_ptr<const NodeInfo> node;
    if (std::uint32_t rc = callingNode(server, node)) return rc;
    if (node->faultOn("netbios_down")) return kNerrDcNotFound;
    std::optional<SimDomain> d;
    if (domain && *domain) {
        // A named domain is matched by its NetBIOS name alone. Moving the match out of the list is
        // fine because the list is this loop's own temporary.
        for (auto& cand : allDomains())
            if (iequals(cand.name, domain)) d = std::move(cand);
    } else {
        d = ownDomain(*node);
    }
    // Only the PDC will do: it has to be one of the controllers and running, with no falling back
    // on another controller. NetGetAnyDCName is the call that takes any.
    if (!d || d->pdc.empty() || !d->isController(d->pdc)) return kNerrDcNotFound;
    auto pdc = runningNode(d->pdc);
    if (!pdc) return kNerrDcNotFound;
    dcName = L"\\\\" + toUpperAscii(pdc->name);
    return kOk;
}

std::uint32_t NetGetAnyDCName(const wchar_t* server, const wchar_t* domain, std::wstring& dcName) {
    dcName.clear();
    std::shared_ptr<const NodeInfo> node;
    if (std::uint32_t rc = callingNode(server, node)) return rc;
    const std::optional<SimDomain> d =
        domain && *domain ? findDomainOrWorkgroup(domain) : ownDomain(*node);
    if (!d) return kNerrDcNotFound;
    // List order decides, so with DC1 offline and DC2 running the answer is "\\DC2". A workgroup
    // has no controllers and falls through to "not found".
    for (const std::wstring& dc : d->controllers)
        if (auto running = runningNode(dc)) {
            dcName = L"\\\\" + toUpperAscii(running->name);
            return kOk;
        }
    return kNerrDcNotFound;
}

std::uint32_t DsGetDcName(const wchar_t* computer, const wchar_t* domain, std::uint32_t flags,
                          DomainControllerInfo& out) {
    out = DomainControllerInfo{};
    // Each pair asks for two opposite forms at once, of the answer here and of the given name
    // below.
    if ((flags & DS_RETURN_DNS_NAME) && (flags & DS_RETURN_FLAT_NAME)) return kErrInvalidParameter;
    if ((flags & DS_IS_DNS_NAME) && (flags & DS_IS_FLAT_NAME)) return kErrInvalidParameter;
    std::shared_ptr<const NodeInfo> node;
    if (std::uint32_t rc = callingNode(computer, node)) return rc;

    std::wstring want = domain ? std::wstring(domain) : std::wstring();
    while (!want.empty() && want.back() == L'.') want.pop_back();
    // target, order and chosenDomain point into this vector, so it must stay alive and unchanged
    // until the answer is filled in.
    std::vector<SimDomain> domains = allDomains();
    // Each flag switches the other form off: with DS_IS_DNS_NAME, "CORP" no longer matches by its
    // NetBIOS name. With neither flag both forms match.
    auto matches = [&](const SimDomain& d) {
        if (!(flags & DS_IS_DNS_NAME) && iequals(d.name, want)) return true;
        return !(flags & DS_IS_FLAT_NAME) && !d.dnsName.empty() && iequals(d.dnsName, want);
    };
    const SimDomain* target = nullptr;
    std::optional<SimDomain> own;
    // No name, or one of only dots, means the calling computer's own domain. own lives beside
    // target because target points into it.
    if (want.empty()) {
        own = ownDomain(*node);
        target = own ? &*own : nullptr;
    } else {
        for (const auto& d : domains)
            if (matches(d)) {
                target = &d;
                break;
            }
    }

    const SimDomain* chosenDomain = nullptr;
    std::shared_ptr<const NodeInfo> dc;
    if (flags & DS_GC_SERVER_REQUIRED) {
        // The name is a forest (or a domain of one): any global catalog of the forest, the root
        // domain's first.
        std::wstring forest = target ? target->forest : want;
        // A name that matched no domain was taken as a forest name itself, so this stops only when
        // there is neither a domain nor a name.
        if (forest.empty()) return kErrNoSuchDomain;
        // Two passes put the forest's root domain first: for the forest corp.example, the catalogs
        // of corp.example are tried before those of sub.corp.example.
        std::vector<const SimDomain*> order;
        for (const auto& d : domains)
            if (d.directory && iequals(d.forest, forest) && iequals(d.dnsName, forest))
                order.push_back(&d);
        for (const auto& d : domains)
            if (d.directory && iequals(d.forest, forest) && !iequals(d.dnsName, forest))
                order.push_back(&d);
        for (const SimDomain* d : order) {
            // A catalog serves only if it is also a controller of that domain and running;
            // otherwise the next domain of the forest is tried.
            if ((dc = firstRunning(d->globalCatalogs, d->controllers))) {
                chosenDomain = d;
                break;
            }
        }
    } else {
        if (!target) return kErrNoSuchDomain;
        if ((flags & DS_DIRECTORY_SERVICE_REQUIRED) && !target->directory) return kErrNoSuchDomain;
        chosenDomain = target;
        // A PDC that is down is not replaced by another controller: dc stays null and the call
        // ends in kErrNoSuchDomain.
        if (flags & DS_PDC_REQUIRED) {
            if (target->isController(target->pdc)) dc = runningNode(target->pdc);
        } else {
            dc = firstRunning(target->controllers, target->controllers);
        }
    }
    if (!dc || !chosenDomain) return kErrNoSuchDomain;

    const SimDomain& d = *chosenDomain;
    // The flat form gives "\\DC1" and "CORP", the DNS form "\\dc1.corp.example" and
    // "corp.example". A domain without a directory answers in the flat form whatever form was
    // asked for.
    bool dnsForm = d.directory && !(flags & DS_RETURN_FLAT_NAME);
    out.DomainControllerName =
        L"\\\\" + (dnsForm ? dnsHostName(dc->name, d) : toUpperAscii(dc->name));
    out.DomainControllerAddress = L"\\\\" + dc->address;
    out.DomainName = dnsForm ? d.dnsName : toUpperAscii(d.name);
    out.DnsForestName = d.forest;
    out.DcSiteName = d.sites.front();
    // own is set only when the call named no domain; otherwise the chosen domain's first site is
    // given for the client too.
    out.ClientSiteName = own ? own->sites.front() : d.sites.front();
    if (iequals(dc->name, d.pdc)) out.Flags |= DS_PDC_FLAG;
    if (d.directory) {
        out.Flags |= DS_DS_FLAG | DS_DNS_CONTROLLER_FLAG | DS_DNS_DOMAIN_FLAG | DS_DNS_FOREST_FLAG;
        if (contains(d.globalCatalogs, dc->name)) out.Flags |= DS_GC_FLAG;
    }
    return kOk;
}

std::uint32_t NetServerEnum(const wchar_t* server, std::uint32_t serverType, const wchar_t* domain,
                            std::vector<std::wstring>& names) {
    names.clear();
    std::shared_ptr<const NodeInfo> node;
    if (std::uint32_t rc = callingNode(server, node)) return rc;
    // Asked before the kind of listing is looked at, so listing domains uses up a counted fault
    // just as listing computers does.
    if (auto code = browserFault(*node)) return *code;

    // An exact comparison, not a bit test: combined with other bits this flag does not list
    // domains.
    if (serverType == SV_TYPE_DOMAIN_ENUM) {
        for (const auto& d : allDomains())
            if (d.browse) addUnique(names, toUpperAscii(d.name));
        // Collected apart so that the domains stay first, in file order, and the workgroups follow
        // sorted. addUnique folds a workgroup into a domain of the same name. A group shows only
        // while a member of it is online.
        std::vector<std::wstring> groups;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(simRoot() / "nodes", ec)) {
            auto info = e.is_directory(ec) ? nodeInfoAt(e.path()) : nullptr;
            if (info && info->workgroup && info->online && !info->domain.empty())
                addUnique(groups, toUpperAscii(info->domain));
        }
        std::sort(groups.begin(), groups.end());
        for (const auto& g : groups) addUnique(names, g);
        return kOk;
    }

    std::wstring want = domain && *domain ? std::wstring(domain) : node->domain;
    auto d = findDomainOrWorkgroup(want);
    if (!d || !d->browse) return kErrNoBrowserServersFound;
    // The check below is stricter than membership, so the listed computers will do.
    for (const auto& computer : d->listed) {
        auto info = runningNode(computer);
        if (!info) continue;
        // The node's own facts must name this domain or workgroup and the same kind of group.
        // Unlike hasLeft, this holds controllers to it as well.
        if (d->workgroup ? !(info->workgroup && iequals(info->domain, d->name))
                         : (info->workgroup || !iequals(info->domain, d->name)))
            continue;
        std::uint32_t kind = SV_TYPE_WORKSTATION | SV_TYPE_SERVER | SV_TYPE_NT;
        // The PDC and the other controllers get different bits. Of the rest, a role other than
        // workstation counts as a plain server.
        if (d->isController(computer))
            kind |= iequals(computer, d->pdc) ? SV_TYPE_DOMAIN_CTRL : SV_TYPE_DOMAIN_BAKCTRL;
        else if (!iequals(info->role, L"workstation"))
            kind |= SV_TYPE_SERVER_NT;
        // One shared bit is enough: asking for SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL
        // returns the PDC and the other controllers, but no workstation.
        if (kind & serverType) names.push_back(toUpperAscii(info->name));
    }
    return kOk;
}

std::uint32_t NetValidateName(const wchar_t* server, const wchar_t* name, NetSetupNameType type) {
    std::shared_ptr<const NodeInfo> node;
    if (std::uint32_t rc = callingNode(server, node)) return rc;
    // The fault replaces the whole check. A number is returned as the code itself; "on" gives
    // kErrRpcServerUnavailable.
    if (std::string f = node->fault("name_validation"); confSwitchOn(f))
        return parseConfNumber32(f).value_or(kErrRpcServerUnavailable);
    // A null name becomes an empty one, which the form checks below refuse, each with its own
    // code.
    std::wstring_view n = name ? std::wstring_view(name) : std::wstring_view();
    switch (type) {
        case NetSetupMachine:
            if (!netbiosNameValid(n, false)) return kErrInvalidComputerName;
            // The form was checked first, so a malformed name is called invalid and not looked up;
            // a well-formed one is a duplicate when a node has it.
            return nodeInfo(n) ? std::uint32_t(kErrDupName) : std::uint32_t(kOk);
        case NetSetupDnsMachine:
            if (!dnsNameValid(n)) return kErrInvalidName;
            return resolveNodeName(n).empty() ? std::uint32_t(kOk) : std::uint32_t(kErrDupName);
        case NetSetupWorkgroup:
            return netbiosNameValid(n, false) ? kOk : kErrInvalidName;
        case NetSetupDomain: {
            if (!domainNameValid(n)) return kErrInvalidName;
            // A domain none of whose controllers answers is not said to be no domain; a name
            // that is no domain is said so only by a controller of the calling computer's own
            // domain (or, in a workgroup, by nobody being there).
            if (auto d = findDomain(n))
                return firstRunning(d->controllers, d->controllers) ? kOk : kErrDcNotFound;
            if (auto own = ownDomain(*node);
                own && !firstRunning(own->controllers, own->controllers))
                return kErrDcNotFound;
            return kErrNoSuchDomain;
        }
        case NetSetupNonExistentDomain:
            // The reverse of NetSetupDomain: here finding the domain is the failure.
            if (!domainNameValid(n)) return kErrInvalidName;
            return findDomain(n) ? std::uint32_t(kErrDupName) : std::uint32_t(kOk);
        default:
            return kErrInvalidParameter;
    }
}

// A computer without a node folder gives an empty text too, so an empty answer does not show that
// the computer exists.
std::string computerUnreadable(std::wstring_view name) {
    if (!haveSim()) return {};
    auto dir = findNodeDir(name);
    return dir ? nodeConfUnreadable(*dir) : std::string();
}

std::uint32_t DsBind(const wchar_t* dc, const wchar_t* dnsDomain, DsHandle& out) {
    out = DsHandle{};
    std::shared_ptr<const NodeInfo> node;
    // A bind has a single failure code, so the cause callingNode gives is not passed on.
    if (callingNode(nullptr, node) != kOk) return kErrNoSuchDomain;
    std::optional<SimDomain> d;
    std::shared_ptr<const NodeInfo> server;
    // A named controller decides the domain by itself, and dnsDomain is then not looked at. It
    // must be a controller of a domain with a directory, and running.
    if (dc && *dc) {
        std::wstring n = resolveNodeName(dc);
        for (auto& cand : allDomains())
            if (!n.empty() && cand.directory && cand.isController(n)) d = std::move(cand);
        if (d) server = runningNode(n);
    } else {
        d = dnsDomain && *dnsDomain ? findDomain(dnsDomain) : ownDomain(*node);
        if (d) server = directoryServer(*d);
    }
    if (!d || !d->directory || !server) return kErrNoSuchDomain;
    out.domain = d->name;
    out.controller = server->name;
    return kOk;
}

std::uint32_t DsUnBind(DsHandle& handle) {
    // An empty domain marks a handle that is not bound. Unbinding resets it to that, so a second
    // unbind is refused.
    if (handle.domain.empty()) return kErrInvalidHandle;
    handle = DsHandle{};
    return kOk;
}

std::uint32_t DsListSites(const DsHandle& handle, std::vector<std::wstring>& sites) {
    sites.clear();
    // The handle holds only a name, so a domain whose file was removed after the bind makes the
    // handle invalid here.
    auto bound = findDomain(handle.domain);
    if (handle.domain.empty() || !bound) return kErrInvalidHandle;
    std::vector<SimDomain> domains = allDomains();
    // Moves the forest's root domain to the front and keeps the others in file order, so its sites
    // lead the list.
    std::stable_partition(domains.begin(), domains.end(),
                          [&](const SimDomain& d) { return iequals(d.dnsName, bound->forest); });
    std::vector<std::wstring> names;
    for (const auto& d : domains)
        if (d.directory && iequals(d.forest, bound->forest))
            for (const auto& s : d.sites) addUnique(names, s);
    // Sites hang below the forest root's configuration: HQ gives
    // "CN=HQ,CN=Sites,CN=Configuration,DC=corp,DC=example".
    for (const auto& s : names)
        sites.push_back(L"CN=" + s + L",CN=Sites,CN=Configuration," + dnsNameToDn(bound->forest));
    return kOk;
}

std::uint32_t DsListDomainsInSite(const DsHandle& handle, std::wstring_view site,
                                  std::vector<std::wstring>& domains) {
    domains.clear();
    auto bound = findDomain(handle.domain);
    if (handle.domain.empty() || !bound) return kErrInvalidHandle;
    // A site is given by its distinguished name; its name is the value of the first part.
    std::wstring_view siteName = site;
    // "CN=HQ,CN=Sites,..." is cut down to "HQ"; a name without the prefix is used as it stands.
    if (istartsWith(siteName, L"CN=")) {
        siteName.remove_prefix(3);
        siteName = siteName.substr(0, siteName.find(L','));
    }
    for (const auto& d : allDomains())
        if (d.directory && iequals(d.forest, bound->forest) && contains(d.sites, siteName))
            domains.push_back(dnsNameToDn(d.dnsName));
    return kOk;
}

std::uint32_t DsCrackNames(const DsHandle& handle, std::uint32_t formatOffered,
                           std::uint32_t formatDesired, const std::vector<std::wstring>& names,
                           std::vector<DsNameResult>& results) {
    results.clear();
    // The handle only has to be bound: each name is looked up in the domain it spells. Failures go
    // into the result of their name, so the call returns kOk with one result per name, in order.
    if (handle.domain.empty()) return kErrInvalidHandle;
    for (const auto& n : names) {
        DsNameResult r;
        std::optional<DirObject> obj;
        if (formatOffered == DS_FQDN_1779_NAME)
            obj = parseDn(n);
        else if (formatOffered == DS_CANONICAL_NAME)
            obj = parseCanonical(n);
        else
            r.status = DS_NAME_ERROR_RESOLVING;
        // Keeps the status of an unsupported offered format, which also leaves obj empty, from
        // being overwritten with "not found".
        if (r.status == DS_NAME_NO_ERROR && !obj) r.status = DS_NAME_ERROR_NOT_FOUND;
        if (obj) {
            // Filled in for any object found, even when the desired format has no mapping and
            // r.name stays unset.
            r.domain = obj->domain.dnsName;
            if (formatDesired == DS_FQDN_1779_NAME)
                r.name = obj->dn();
            else if (formatDesired == DS_CANONICAL_NAME)
                r.name = obj->canonical();
            else
                r.status = DS_NAME_ERROR_NO_MAPPING;
        }
        results.push_back(std::move(r));
    }
    return kOk;
}

std::uint32_t NameTranslate::Init(std::uint32_t initType, std::wstring_view name) {
    // Cleared first, so a failed Init leaves the object unusable: Set refuses an empty domain_ and
    // Get an empty dn_.
    domain_.clear();
    dn_.clear();
    std::optional<SimDomain> d;
    if (!haveSim()) return kHrNoSuchDomain;
    if (initType == ADS_NAME_INITTYPE_DOMAIN) {
        d = findDomain(name);
        // A domain that exists but has no running controller cannot serve the translation and is
        // answered like an unknown one.
        if (d && !directoryServer(*d)) d.reset();
    } else if (initType == ADS_NAME_INITTYPE_SERVER) {
        std::wstring n = resolveNodeName(name);
        for (auto& cand : allDomains())
            if (!n.empty() && cand.directory && cand.isController(n) && runningNode(n))
                d = std::move(cand);
    } else if (initType == ADS_NAME_INITTYPE_GC) {
        // With no domain named, DsGetDcName looks in the forest of this computer's own domain. It
        // gives the domain's DNS or flat name, and findDomain takes either.
        DomainControllerInfo info;
        if (DsGetDcName(nullptr, nullptr, DS_GC_SERVER_REQUIRED, info) == kOk)
            d = findDomain(info.DomainName);
    } else {
        return kHrInvalidArg;
    }
    if (!d || !d->directory) return kHrNoSuchDomain;
    domain_ = d->name;
    return kOk;
}

std::uint32_t NameTranslate::Set(std::uint32_t nameType, std::wstring_view name) {
    if (domain_.empty()) return kHrUnexpected;
    // Dropped before parsing, so after a failed Set, Get reports an error instead of the previous
    // name.
    dn_.clear();
    std::optional<DirObject> obj;
    if (nameType == ADS_NAME_TYPE_1779)
        obj = parseDn(name);
    else if (nameType == ADS_NAME_TYPE_CANONICAL)
        obj = parseCanonical(name);
    else
        return kHrInvalidArg;
    if (!obj) return kHrDsNameNotFound;
    // Only the distinguished name is kept, rebuilt from the object found and therefore in the
    // domain file's spelling; Get derives the canonical form from it.
    dn_ = obj->dn();
    return kOk;
}

std::uint32_t NameTranslate::Get(std::uint32_t nameType, std::wstring& out) const {
    if (dn_.empty()) return kHrUnexpected;
    if (nameType == ADS_NAME_TYPE_1779) {
        out = dn_;
        return kOk;
    }
    if (nameType == ADS_NAME_TYPE_CANONICAL) {
        // Looked up again in the present files, so an object removed since Set is "not found"
        // here, while the distinguished name above is returned as stored.
        auto obj = parseDn(dn_);
        if (!obj) return kHrDsNameNotFound;
        out = obj->canonical();
        return kOk;
    }
    return kHrInvalidArg;
}

std::uint32_t ADsOpenContainer(std::wstring_view adsPath, std::vector<DirectoryObject>& children) {
    children.clear();
    if (!istartsWith(adsPath, L"LDAP://")) return kHrInvalidArg;
    std::wstring_view rest = adsPath.substr(7);
    std::wstring_view server, dn = rest;
    if (std::size_t slash = rest.find(L'/'); slash != std::wstring_view::npos) {
        server = rest.substr(0, slash);
        dn = rest.substr(slash + 1);
    }
    if (!haveSim()) return kHrDsServerDown;

    // The controller that answers: one of the named domain, the named controller itself, or one
    // of this computer's domain.
    std::optional<SimDomain> served;
    std::shared_ptr<const NodeInfo> dc;
    if (!server.empty()) {
        // A domain's name is tried before a computer's, so a name borne by both means the domain
        // and any running controller of it.
        served = findDomain(server);
        if (served) {
            dc = directoryServer(*served);
        } else {
            std::wstring n = resolveNodeName(server);
            for (auto& cand : allDomains())
                if (!n.empty() && cand.directory && cand.isController(n)) served = std::move(cand);
            if (served) dc = runningNode(n);
        }
    } else if (auto self = currentNodeInfo()) {
        served = ownDomain(*self);
        if (served) dc = directoryServer(*served);
    }
    if (!served || !dc) return kHrDsServerDown;

    auto obj = parseDn(dn);
    // The object has to lie in the domain being served, and only the domain or a container can be
    // opened: a computer has a path of two parts and is refused.
    if (!obj || !iequals(obj->domain.name, served->name) || obj->path.size() > 1)
        return kHrDsNoSuchObject;

    if (obj->path.empty()) {
        for (const auto& c : containersOf(obj->domain)) {
            DirObject child{obj->domain, {c}};
            children.push_back(
                {c.name, c.unit ? L"organizationalUnit" : L"container", child.dn(), {}});
        }
        return kOk;
    }
    const std::wstring& container = obj->path.front().name;
    // The switch belongs to the controller that answers, so another controller of the same domain
    // may still read the container. "*" closes each container, though the domain itself can still
    // be listed.
    std::string unreadable = dc->fault("directory_unreadable");
    for (const auto& n : splitConfList(unreadable))
        if (n == L"*" || iequals(n, container)) return kHrAccessDenied;
    // members() has already dropped the computers that left, matching what lookupObject would find
    // by name.
    for (const auto& computer : obj->domain.members()) {
        if (!iequals(obj->domain.containerOf(computer), container)) continue;
        auto info = nodeInfo(computer);
        // The node's own spelling goes before the domain file's; a listed computer without node
        // facts is still shown.
        std::wstring cn = info ? info->name : computer;
        DirObject child{obj->domain, {obj->path.front(), {false, cn}}};
        children.push_back({cn, L"computer", child.dn(), dnsHostName(cn, obj->domain)});
    }
    return kOk;
}

// --- the local security authority --------------------------------------------------------------

struct LsaPolicy {
    // The name and not the node's facts, so a query sees the computer as it is then. access is
    // kept as asked for at the open and tested by the query.
    std::wstring node;
    std::uint32_t access = 0;
};

namespace {

// Copies text behind the answer at *tail and points the counted string at it.
void countedText(LSA_UNICODE_STRING& out, const std::wstring& text, wchar_t*& tail) {
    // Lengths count two bytes per character, as Windows does, whatever the size of wchar_t here:
    // "CORP" gives 8, and 10 with its terminator. Readers divide by 2, as LsaOpenPolicy does.
    out.Length = static_cast<std::uint16_t>(text.size() * 2);
    out.MaximumLength = static_cast<std::uint16_t>(out.Length + 2);
    // An empty text has no buffer, yet its terminator is still written below and takes a place,
    // which the caller's size has to include.
    out.Buffer = text.empty() ? nullptr : tail;
    std::copy(text.begin(), text.end(), tail);
    tail += text.size();
    *tail++ = L'\0';
}

// A status fault of the node: nullopt when off; "1" or "on" give the fallback.
std::optional<NTSTATUS> statusFault(const NodeInfo& node, std::string_view key,
                                    std::uint32_t fallback) {
    const std::string value = node.fault(key);
    if (!confSwitchOn(value)) return std::nullopt;
    // A number is returned as that status; text such as "on" is no number and takes the fallback,
    // as the plain switch 1 does on the next line.
    std::uint32_t status = parseConfNumber32(value).value_or(fallback);
    if (status == 1) status = fallback;
    return static_cast<NTSTATUS>(status);
}

}  // namespace

NTSTATUS LsaOpenPolicy(const LSA_UNICODE_STRING* systemName, const LSA_OBJECT_ATTRIBUTES*,
                       std::uint32_t desiredAccess, LSA_HANDLE* policy) {
    if (!policy) return static_cast<NTSTATUS>(STATUS_INVALID_PARAMETER);
    *policy = nullptr;
    std::wstring server;
    // Length is in bytes and the text need not end in a NUL, so exactly Length / 2 characters are
    // taken.
    if (systemName && systemName->Buffer) server.assign(systemName->Buffer, systemName->Length / 2);
    std::shared_ptr<const NodeInfo> node;
    // No system name leaves server empty, which callingNode reads as this computer.
    switch (callingNode(server.c_str(), node)) {
        case kOk:
            break;
        case kErrAccessDenied:
            return static_cast<NTSTATUS>(STATUS_ACCESS_DENIED);
        default:
            return static_cast<NTSTATUS>(RPC_NT_SERVER_UNAVAILABLE);
    }
    // Tested before the handle is allocated, so a failed open leaves *policy null and nothing to
    // close.
    if (auto fault = statusFault(*node, "lsa_open", STATUS_ACCESS_DENIED)) return *fault;
    *policy = new LsaPolicy{node->name, desiredAccess};
    return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE policy, POLICY_INFORMATION_CLASS infoClass,
                                   void** buffer) {
    if (!policy) return static_cast<NTSTATUS>(STATUS_INVALID_HANDLE);
    if (!buffer) return static_cast<NTSTATUS>(STATUS_INVALID_PARAMETER);
    *buffer = nullptr;
    if (infoClass != PolicyDnsDomainInformation)
        return static_cast<NTSTATUS>(STATUS_NOT_IMPLEMENTED);
    if (!(policy->access & POLICY_VIEW_LOCAL_INFORMATION))
        return static_cast<NTSTATUS>(STATUS_ACCESS_DENIED);
    // Looked up again on each query: a computer that stopped after the open no longer answers,
    // though the handle is still valid.
    auto node = nodeInfo(policy->node);
    if (!node || !node->online) return static_cast<NTSTATUS>(RPC_NT_SERVER_UNAVAILABLE);
    if (auto fault = statusFault(*node, "lsa_query", STATUS_UNSUCCESSFUL)) return *fault;
    std::wstring name = node->domain, dnsName, forest;
    // A workgroup member reports its group's name with empty DNS and forest names.
    if (!node->workgroup) {
        dnsName = node->dnsDomain;
        auto domain = ownDomain(*node);
        // The node's own DNS domain stands in when the domain has no file or, having no directory,
        // no forest.
        forest = domain && !domain->forest.empty() ? domain->forest : node->dnsDomain;
    }
    // One block, as the system hands it out: the answer, then its texts.
    const std::size_t chars = name.size() + dnsName.size() + forest.size() + 3;
    // The 3 in chars is for the terminators: "CORP" and twice "corp.example" need 4 + 12 + 12 + 3
    // = 31 characters. Being one block, it is released by a single LsaFreeMemory.
    void* block = ::operator new(sizeof(POLICY_DNS_DOMAIN_INFO) + chars * sizeof(wchar_t));
    auto* info = new (block) POLICY_DNS_DOMAIN_INFO{};
    // The texts begin right behind the struct. countedText moves tail on past each text and its
    // terminator, so the three calls fill the space without gaps.
    auto* tail = reinterpret_cast<wchar_t*>(static_cast<char*>(block) + sizeof *info);
    countedText(info->Name, name, tail);
    countedText(info->DnsDomainName, dnsName, tail);
    countedText(info->DnsForestName, forest, tail);
    *buffer = info;
    return STATUS_SUCCESS;
}

// Matches the ::operator new of the query and runs no destructor, so it is for those blocks and
// not for policy handles, which LsaClose deletes. Null is accepted.
NTSTATUS LsaFreeMemory(void* buffer) {
    ::operator delete(buffer);
    return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE policy) {
    if (!policy) return static_cast<NTSTATUS>(STATUS_INVALID_HANDLE);
    // The handle is gone after this, but answers already queried are separate blocks and still
    // need LsaFreeMemory.
    delete policy;
    return STATUS_SUCCESS;
}

std::uint32_t LsaNtStatusToWinError(NTSTATUS status) {
    // NTSTATUS is signed and failure codes have the top bit set, so the value is compared as
    // unsigned to match the constants.
    switch (static_cast<std::uint32_t>(status)) {
        case STATUS_SUCCESS:
            return 0;
        case STATUS_UNSUCCESSFUL:
            return 31;  // a device attached to the system is not functioning
        case STATUS_NOT_IMPLEMENTED:
            return 1;
        case STATUS_INVALID_HANDLE:
            return 6;
        case STATUS_INVALID_PARAMETER:
            return 87;
        case STATUS_ACCESS_DENIED:
            return 5;
        case RPC_NT_SERVER_UNAVAILABLE:
            return 1722;
        default:
            // Reached by a status without an entry above, for instance one that a fault switch
            // gave by number.
            return 317;
    }
}

}  // namespace plat
