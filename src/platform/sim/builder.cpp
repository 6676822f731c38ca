/*
 * Builds a simulated domain as a folder of text files and points MIREL_SIM_ROOT at it, so that
 * platform code in this process reads it as its world. SimDomainBuilder owns the root folder and
 * its NodeBuilders; each setter changes a field and at once rewrites the affected file from the
 * fields. A node's save writes only its own node.conf, while the domain's save writes sim.conf and
 * the files that list each domain's members. A node change that affects membership therefore has
 * to refresh those lists as well. The destructor restores the environment and, unless told to keep
 * it, removes the folder.
 */
#include "platform/sim/builder.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/sim/changes.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// Copies the value, since a later setenv may invalidate the pointer, and keeps an unset variable
// apart from an empty one.
std::optional<std::string> getEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

std::string u8(std::wstring_view s) { return toUtf8(s); }

// Gives "A, B" for two items and an empty text for none. Nothing is escaped, so an item must not
// contain a comma itself.
std::string joinList(const std::vector<std::wstring>& items) {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += ", ";
        out += toUtf8(i);
    }
    return out;
}

}  // namespace

// ---- NodeBuilder

NodeBuilder::NodeBuilder(SimDomainBuilder* sim, std::wstring name, fs::path dir, int index)
    : sim_(sim), name_(std::move(name)), dir_(std::move(dir)) {
    address_ = L"127.0.1." + std::to_wstring(index + 1);
    drives_.push_back(Drive{L'C', 40_GB, 20_GB, L"", L"NTFS", L"fixed"});
    // Only the folders are made here. node.conf follows when SimDomainBuilder::node calls save
    // after registering the node.
    if (!makeNodeFolders(dir_))
        throw std::runtime_error("cannot make the folders of " + dir_.string());
}

// Maps a drive letter to its host folder and creates it if needed, so repeated calls do no harm.
// The letter is upper-cased, so c and C share one folder.
fs::path NodeBuilder::driveDir(wchar_t letter) {
    fs::path d = dir_ / "drives" / std::string(1, char(upperAscii(letter)));
    fs::create_directories(d);
    return d;
}

// Lets a chain of calls move on to another node without going back to the domain builder.
NodeBuilder& NodeBuilder::node(std::wstring_view name) { return sim_->node(name); }

// Overrides the default by which the first node made is the local one. The choice is kept in
// sim.conf, so the domain builder saves and node.conf stays as it is.
NodeBuilder& NodeBuilder::local() {
    sim_->local_ = name_;
    sim_->save();
    return *this;
}

// Like the other setters it writes the file at once, so a test can switch a node off and on while
// handles to it are open.
NodeBuilder& NodeBuilder::online(bool on) {
    online_ = on;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::os(std::wstring_view name, std::uint32_t major, std::uint32_t minor,
                             std::uint32_t build) {
    osName_ = name;
    major_ = major;
    minor_ = minor;
    build_ = build;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::servicePack(std::uint32_t major, std::uint32_t minor) {
    spMajor_ = major;
    spMinor_ = minor;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::edition(std::wstring_view edition) {
    edition_ = edition;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::productType(std::uint32_t type) {
    productType_ = type;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::suiteMask(std::uint32_t mask) {
    suiteMask_ = mask;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::language(std::uint32_t langId) {
    language_ = langId;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::x64() {
    arch_ = "x64";
    save();
    return *this;
}

NodeBuilder& NodeBuilder::x86() {
    arch_ = "x86";
    save();
    return *this;
}

NodeBuilder& NodeBuilder::ia64() {
    arch_ = "ia64";
    save();
    return *this;
}

// Adds a drive or redefines the one with the same letter. Files already put in its folder stay
// when it is redefined.
NodeBuilder& NodeBuilder::drive(wchar_t letter, std::uint64_t size, std::uint64_t free,
                                std::wstring_view label, std::wstring_view fileSystem,
                                std::wstring_view type) {
    // Upper-cased before the search, so that d replaces an existing D instead of adding a second
    // entry.
    letter = upperAscii(letter);
    Drive d{letter, size, free, std::wstring(label), std::wstring(fileSystem), std::wstring(type)};
    bool replaced = false;
    for (auto& e : drives_)
        if (e.letter == letter) {
            e = d;
            replaced = true;
        }
    if (!replaced) drives_.push_back(d);
    driveDir(letter);
    save();
    return *this;
}

NodeBuilder& NodeBuilder::address(std::wstring_view ip) {
    address_ = ip;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::domain(std::wstring_view netbiosName) {
    domain_ = std::wstring(netbiosName);
    workgroup_ = false;
    save();
    // The node may have moved from one domain to another, so the member lists are rebuilt too;
    // save alone covers only node.conf.
    sim_->saveDomainFiles();
    return *this;
}

NodeBuilder& NodeBuilder::workgroup(std::wstring_view name) {
    // domain_ holds the workgroup's name here, and the flag tells the two meanings apart. Code
    // that reads domain_ has to check workgroup_ first.
    domain_ = std::wstring(name);
    workgroup_ = true;
    save();
    sim_->saveDomainFiles();  // a node that leaves its domain leaves the domain's computer list
    return *this;
}

NodeBuilder& NodeBuilder::controller() {
    controller_ = true;
    // Product type 2 is the Windows value for a domain controller. The role written to node.conf
    // follows controller_ first, so a later productType call does not change it.
    productType_ = 2;
    save();
    sim_->saveDomainFiles();
    return *this;
}

NodeBuilder& NodeBuilder::refuseUser(std::wstring_view user) {
    // Users add up over several calls, whereas listeningPorts replaces its whole list.
    refused_.emplace_back(user);
    save();
    return *this;
}

NodeBuilder& NodeBuilder::remoteSession(std::uint32_t session) {
    session_ = session;
    save();
    return *this;
}

NodeBuilder& NodeBuilder::listeningPorts(std::vector<std::uint16_t> ports) {
    listening_ = std::move(ports);
    save();
    return *this;
}

NodeBuilder& NodeBuilder::fault(std::string_view key, std::string_view value) {
    // The key is kept without its prefix and save puts it back, so "scm_open" and "fault.scm_open"
    // name the same fault.
    if (key.starts_with("fault.")) key.remove_prefix(6);
    // Removing the old entry first keeps one value per key.
    clearFault(key);
    faults_.emplace_back(std::string(key), std::string(value));
    save();
    return *this;
}

NodeBuilder& NodeBuilder::clearFault(std::string_view key) {
    if (key.starts_with("fault.")) key.remove_prefix(6);
    // Keys match without regard to case. A key that is not set changes nothing, and the file is
    // simply written again.
    std::erase_if(faults_, [&](const auto& f) { return iequals(f.first, key); });
    save();
    return *this;
}

// Puts a file on a simulated drive: C:\Docs\a.txt ends up as drives/C/Docs/a.txt below the node's
// folder. Missing folders are made, and a path without a drive letter and colon is refused.
NodeBuilder& NodeBuilder::file(std::wstring_view path, std::string_view bytes) {
    if (path.size() < 2 || path[1] != L':')
        throw std::invalid_argument("NodeBuilder::file needs a path with a drive: " + u8(path));
    std::wstring rest(path.substr(2));
    for (auto& c : rest)
        if (c == L'\\') c = L'/';
    while (!rest.empty() && rest.front() == L'/') rest.erase(0, 1);
    // Normalising folds inner steps back, so ".." can remain only at the front, where it means
    // that the path leaves the drive. C:\a\..\b becomes b and passes, C:\a\..\..\x becomes ../x
    // and is refused.
    fs::path relative = fs::path(toUtf8(rest)).lexically_normal();
    if (relative.empty() || *relative.begin() == "..")
        throw std::invalid_argument("NodeBuilder::file path leaves its drive: " + u8(path));
    fs::path host = driveDir(path[0]) / relative;
    fs::create_directories(host.parent_path());
    if (!writeFileAtomic(host, bytes)) throw std::runtime_error("cannot write " + host.string());
    return *this;
}

NodeBuilder& NodeBuilder::stageMedia(const fs::path& media, wchar_t drive) {
    std::string why;
    // The qualifier is needed, since the member of the same name would otherwise hide the free
    // function.
    if (!plat::stageMedia(dir_, media, &why, drive)) throw std::runtime_error(why);
    return *this;
}

// Writes the whole of node.conf afresh from the fields, so nothing else may keep settings in that
// file. Optional keys are left out while they hold their defaults.
void NodeBuilder::save() {
    Conf c;
    ConfSection& top = c.top();
    top.set("name", u8(name_));
    top.set("online", online_ ? "1" : "0");
    top.set("address", u8(address_));
    // A node is in a workgroup if it was told so, or if neither it nor the simulation names a
    // domain; the name then falls back to WORKGROUP. saveDomainFiles applies the same rule, and
    // the two have to agree.
    bool wg = workgroup_ || (!domain_ && sim_->domain_.empty());
    std::wstring dom = domain_ ? *domain_ : (sim_->domain_.empty() ? L"WORKGROUP" : sim_->domain_);
    top.set("domain", u8(dom));
    if (wg) {
        top.set("workgroup", "1");
    } else {
        // The simulation's DNS name applies only to its own domain. A node in another domain, say
        // LAB, gets lab.example.test.
        std::wstring dns = iequals(dom, sim_->domain_) && !sim_->dns_.empty()
                               ? sim_->dns_
                               : toLowerAscii(dom) + L".example.test";
        top.set("dns_domain", u8(dns));
    }
    top.set("role", controller_ ? "controller" : (productType_ == 1 ? "workstation" : "server"));
    if (!refused_.empty()) top.set("refused_users", joinList(refused_));
    if (session_ != 0) top.set("session", std::to_string(session_));
    if (!listening_.empty()) {
        std::string ports;
        for (std::uint16_t p : listening_) ports += (ports.empty() ? "" : ",") + std::to_string(p);
        top.set("listening_ports", ports);
    }
    for (const auto& [k, v] : faults_) top.set("fault." + k, v);

    ConfSection& os = c.add("os");
    os.set("name", u8(osName_));
    os.set("edition", u8(edition_));
    os.set("major", std::to_string(major_));
    os.set("minor", std::to_string(minor_));
    os.set("build", std::to_string(build_));
    os.set("service_pack", std::to_string(spMajor_));
    os.set("service_pack_minor", std::to_string(spMinor_));
    os.set("product_type", std::to_string(productType_));
    os.set("suite_mask", std::to_string(suiteMask_));
    os.set("language", std::to_string(language_));
    os.set("architecture", arch_);
    os.set("windows_folder", "C:\\WINDOWS");

    for (const auto& d : drives_) {
        ConfSection& s = c.add("drive");
        s.set("letter", std::string(1, char(d.letter)));
        s.set("type", u8(d.type));
        s.set("size", std::to_string(d.size));
        s.set("free", std::to_string(d.free));
        s.set("label", u8(d.label));
        s.set("file_system", u8(d.fileSystem));
    }
    if (!c.save(dir_ / "node.conf"))
        throw std::runtime_error("cannot write " + (dir_ / "node.conf").string());
}

// ---- SimDomainBuilder

SimDomainBuilder::SimDomainBuilder() {
    // Both variables have to be read before they are overwritten below, as the destructor restores
    // these values.
    oldRoot_ = getEnv("MIREL_SIM_ROOT");
    oldNode_ = getEnv("MIREL_SIM_NODE");
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the template is a writable string and
    // holds the real folder name afterwards. An empty TMPDIR counts as unset.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirel-sim-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot make a temporary folder from " + tmpl);
    root_ = tmpl;
    fs::create_directories(root_ / "nodes");
    fs::create_directories(root_ / "domains");
    ::setenv("MIREL_SIM_ROOT", root_.c_str(), 1);
    ::unsetenv("MIREL_SIM_NODE");
    // Leaves a valid sim.conf even before the first node is made.
    save();
}

SimDomainBuilder::~SimDomainBuilder() {
    // The environment is restored even when the folder is kept.
    restoreEnv("MIREL_SIM_ROOT", oldRoot_);
    restoreEnv("MIREL_SIM_NODE", oldNode_);
    if (!keep_) {
        std::error_code ec;
        forgetSimChanges(root_);
        // The error code form is used so that a folder that cannot be removed does not throw from
        // the destructor.
        fs::remove_all(root_, ec);
    }
}

SimDomainBuilder& SimDomainBuilder::keep() {
    keep_ = true;
    return *this;
}

SimDomainBuilder& SimDomainBuilder::domain(std::wstring_view netbiosName,
                                           std::wstring_view dnsName) {
    domain_ = toUpperAscii(netbiosName);
    dns_ = dnsName.empty() ? toLowerAscii(netbiosName) + L".example.test" : std::wstring(dnsName);
    save();
    // Each node.conf contains the domain and DNS names, so nodes made before this call have to be
    // written again.
    for (auto& [n, nb] : nodes_) nb->save();
    return *this;
}

SimDomainBuilder& SimDomainBuilder::user(std::wstring_view domainUser) {
    user_ = domainUser;
    save();
    return *this;
}

// Returns the node of that name, making it on first use, so tests can call it again later to
// change a node. The refused characters would break the folder path or turn the name into a
// qualified one.
NodeBuilder& SimDomainBuilder::node(std::wstring_view name) {
    auto it = nodes_.find(name);
    if (it != nodes_.end()) return *it->second;
    if (name.empty() || name.find_first_of(L"\\/.: ") != std::wstring_view::npos)
        throw std::invalid_argument("not a node name: " + u8(name));
    std::wstring n(name);
    auto nb = std::unique_ptr<NodeBuilder>(
        new NodeBuilder(this, n, root_ / "nodes" / toUtf8(n), int(nodes_.size())));
    // The node lives on the heap, so this reference stays valid when its owner moves into the map.
    NodeBuilder& ref = *nb;
    nodes_.emplace(n, std::move(nb));
    // The node must be in both containers before save below, because saveDomainFiles walks order_
    // and looks each name up in nodes_.
    order_.push_back(n);
    ref.save();
    if (local_.empty()) local_ = n;
    save();
    return ref;
}

bool SimDomainBuilder::hasNode(std::wstring_view name) const { return nodes_.count(name) != 0; }

SimDomainBuilder& SimDomainBuilder::currentNode(std::wstring_view name) {
    // Only the environment variable changes, no file. An empty name removes it.
    if (name.empty())
        ::unsetenv("MIREL_SIM_NODE");
    else
        ::setenv("MIREL_SIM_NODE", toUtf8(name).c_str(), 1);
    return *this;
}

void SimDomainBuilder::saveDomainFiles() {
    // One file per domain that a node belongs to, listing its controllers and computers.
    std::map<std::wstring, std::pair<std::vector<std::wstring>, std::vector<std::wstring>>, ILess>
        domains;
    // Creates the entry even if no node belongs to it, so the simulation's own domain has a file
    // from the start.
    if (!domain_.empty()) domains[domain_];
    // Walking order_ lists the computers in the order in which they were made.
    for (const auto& n : order_) {
        const NodeBuilder& nb = *nodes_.at(n);
        if (nb.workgroup_ || (!nb.domain_ && domain_.empty())) continue;
        std::wstring d = nb.domain_ ? *nb.domain_ : domain_;
        auto& entry = domains[d];
        entry.second.push_back(nb.name_);
        // A controller appears in both lists, as it is also a computer of the domain.
        if (nb.controller_) entry.first.push_back(nb.name_);
    }
    for (const auto& [name, lists] : domains) {
        Conf c;
        std::wstring dns = iequals(name, domain_) ? dns_ : toLowerAscii(name) + L".example.test";
        c.top().set("name", u8(name));
        c.top().set("dns_name", u8(dns));
        c.top().set("forest", u8(dns));
        c.top().set("controllers", joinList(lists.first));
        c.top().set("computers", joinList(lists.second));
        c.top().set("site", "Default-First-Site-Name");
        c.top().set("browse", "1");
        if (!c.save(root_ / "domains" / (toUtf8(name) + ".conf")))
            throw std::runtime_error("cannot write the domain file of " + u8(name));
    }
}

SimDomainBuilder& SimDomainBuilder::processBits(int bits) {
    // Any value other than 32 counts as 64, and only 32 is written to the file.
    processBits_ = bits == 32 ? 32 : 64;
    save();
    return *this;
}

SimDomainBuilder& SimDomainBuilder::userLocale(std::uint32_t lcid) {
    locale_ = lcid;
    save();
    return *this;
}

SimDomainBuilder& SimDomainBuilder::uiLanguage(std::uint16_t langId) {
    uiLanguage_ = langId;
    save();
    return *this;
}

SimDomainBuilder& SimDomainBuilder::highContrast(bool on) {
    highContrast_ = on;
    save();
    return *this;
}

SimDomainBuilder& SimDomainBuilder::userTemp(std::wstring_view folder) {
    userTemp_ = folder;
    save();
    return *this;
}

void SimDomainBuilder::save() {
    Conf c;
    c.top().set("local_node", u8(local_));
    std::wstring user = user_;
    // Without a chosen user this gives CORP\Administrator in a domain, MASTER\Administrator with
    // only a local node, and WORKGROUP\Administrator with neither. user_ itself stays empty, so
    // the default follows later calls of domain or local.
    if (user.empty())
        user = (domain_.empty() ? (local_.empty() ? L"WORKGROUP" : local_) : domain_) +
               std::wstring(L"\\Administrator");
    c.top().set("user", u8(user));
    if (locale_) c.top().set("user_locale", std::to_string(*locale_));
    if (uiLanguage_) c.top().set("ui_language", std::to_string(*uiLanguage_));
    if (highContrast_) c.top().set("high_contrast", "1");
    if (!userTemp_.empty()) c.top().set("user_temp", u8(userTemp_));
    if (processBits_ == 32) c.top().set("process_bits", "32");
    if (!c.save(root_ / "sim.conf")) throw std::runtime_error("cannot write sim.conf");
    // Comes last so that a change of the domain, or a new node, also reaches the member lists.
    saveDomainFiles();
}

}  // namespace plat
