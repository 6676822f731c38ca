/*
 * Turns the node folders of a simulated domain into facts about its computers, and changes those
 * folders for setup and for tests. A lookup by name finds the folder first and then goes through
 * nodeInfoAt, which parses node.conf and caches the result under the file's stamp, so an edit made
 * by another process shows at the next call. The same cache holds the user facts from sim.conf.
 * The test switches are different: they are counters inside node.conf, reread and rewritten under
 * a folder lock so that several processes can count together.
 */
#include "platform/sim/node.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/directory.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The stamp belongs to the file as it was before info was read from it. Replacing an entry does
// not disturb callers that still hold the old info through their shared_ptr.
struct NodeCacheEntry {
    FileStamp stamp;
    std::shared_ptr<const NodeInfo> info;
};

// The mutex guards the other fields. Files are read and parsed outside it, so a slow read does not
// hold up other lookups.
struct Cache {
    std::mutex mu;
    std::map<std::string, NodeCacheEntry> nodes;  // by node.conf host path
    std::map<std::string, FileStamp> reported;    // node.conf files said unreadable, as they were
    std::string userFile;
    FileStamp userStamp;
    SimUserFacts user;
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: used from threads that may outlive main
    return *c;
}

// A missing or malformed number becomes the fallback without an error, so it does not make a
// node.conf unreadable by itself.
std::uint32_t toU32(std::string_view s, std::uint32_t fallback) {
    return parseConfNumber32(s).value_or(fallback);
}

}  // namespace

// Reads a count such as 512, 30GB or 30 GB, with units in powers of 1024. On failure out keeps its
// old value.
bool parseByteSize(std::string_view text, std::uint64_t& out) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::uint64_t mult = 1;
    auto suffix = [&](std::string_view suf, std::uint64_t m) {
        // The text must be longer than the suffix, so a bare GB keeps its letters and fails below
        // as a number.
        if (text.size() > suf.size() && iequals(text.substr(text.size() - suf.size()), suf)) {
            text.remove_suffix(suf.size());
            mult = m;
            return true;
        }
        return false;
    };
    // The chain stops at the first match. Plain B has to come last, since the other units end in B
    // too.
    suffix("TB", 1ull << 40) || suffix("GB", 1ull << 30) || suffix("MB", 1ull << 20) ||
        suffix("KB", 1ull << 10) || suffix("B", 1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::uint64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must use up the whole text, which refuses 12x, 1.5GB and a minus sign.
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // Dividing first avoids the overflow it looks for. For TB the quotient is 16777215, so
    // 16777215TB passes and 16777216TB is refused.
    if (v > UINT64_MAX / mult) return false;
    out = v * mult;
    return true;
}

// Folders that already exist are no error, so this can run again on a finished node. It stops at
// the first failure and leaves what it made so far.
bool makeNodeFolders(const fs::path& nodeDir) {
    std::error_code ec;
    fs::path c = nodeDir / "drives" / "C";
    for (const fs::path& p : {nodeDir / "registry", nodeDir / "state", c / "WINDOWS" / "Temp",
                              c / "WINDOWS" / "system32", c / "ProgramData", c / "Program Files"}) {
        fs::create_directories(p, ec);
        if (ec) return false;
    }
    return true;
}

fs::path stagedMediaDir(const fs::path& nodeDir) {
    return nodeDir / "drives" / "C" / "Media" / "Installer";
}

namespace {

// Copies a folder's tree into target (made), following links so the node holds the files
// themselves.
bool copyTree(const fs::path& from, const fs::path& target, std::string& why) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
        why = "cannot make " + target.string() + ": " + ec.message();
        return false;
    }
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path to = target / fs::relative(it->path(), from, ec);
        if (ec) break;
        // The walk reaches a folder before its contents, so a file's folder already exists when
        // the file is copied.
        if (it->is_directory(ec)) {
            fs::create_directories(to, ec);
        } else if (it->is_regular_file(ec)) {
            const fs::path file = fs::canonical(it->path(), ec);
            if (ec) break;
            // A copy, not a link: the file's share-mode locks must not reach the build's file
            // and the other domains staged from it.
            fs::copy_file(file, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) {
            why = "cannot stage " + it->path().string() + ": " + ec.message();
            return false;
        }
    }
    // Errors of the walk itself and of working out a path end up here; a failed copy has already
    // returned above with the entry's name.
    if (ec) {
        why = "cannot read " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// Takes either a bare installer folder or a media root that holds one as Installer. A drive of 0
// means C:\Media, a letter means that drive's root. The media, node and drive letter are checked
// before anything is removed, but a failure during the copying leaves the entries done so far in
// their new state.
bool stageMedia(const fs::path& nodeDir, const fs::path& media, std::string* why, wchar_t drive) {
    auto failed = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    std::error_code ec;
    const bool installerOnly = fs::is_regular_file(media / "productInformation.xml", ec);
    if (!installerOnly && !fs::is_regular_file(media / "Installer" / "productInformation.xml", ec))
        return failed(media.string() +
                      " is no staged installer folder or media root (no productInformation.xml)");
    // C: must be there even when another drive is the target.
    if (!fs::is_directory(nodeDir / "drives" / "C", ec))
        return failed(nodeDir.string() + " has no C: drive");
    fs::path root = nodeDir / "drives" / "C" / "Media";
    if (drive) {
        if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')))
            return failed("no drive letter: " + toUtf8(std::wstring(1, drive)));
        fs::path drives = nodeDir / "drives", found;
        std::string letter(1, char(upperAscii(drive)));
        // A drive folder already there as d is used as it is, where the host would otherwise get a
        // second one named D. If there is none, the copying below creates it in upper case.
        root = findEntryIgnoringCase(drives, letter, found) ? found : drives / letter;
    }
    // What an earlier staging left goes first, entry by entry: a drive root holds other things.
    std::vector<std::pair<fs::path, fs::path>> parts;
    // Each pair is a source and its destination. A bare folder gives a single pair ending in
    // Installer; a media root gives one per top entry, such as license to the root's license.
    // Names that the media lacks are therefore never touched.
    if (installerOnly) {
        parts.emplace_back(media, root / "Installer");
    } else {
        for (const auto& e : fs::directory_iterator(media, ec))
            parts.emplace_back(e.path(), root / e.path().filename());
        if (ec) return failed("cannot read " + media.string() + ": " + ec.message());
    }
    for (const auto& [from, to] : parts) {
        // A destination that does not exist is no error here, and one that is a link loses the
        // link, not what it points to.
        fs::remove_all(to, ec);
        if (ec) return failed("cannot clear " + to.string() + ": " + ec.message());
        std::string text;
        // The test follows links, so an Installer that is a link to a folder goes through copyTree
        // and arrives as a real folder.
        if (fs::is_directory(from, ec)) {
            if (!copyTree(from, to, text)) return failed(text);
        } else {
            // The first entry may be a plain file, and then no copyTree has made the root yet.
            fs::create_directories(root, ec);
            if (!ec) fs::copy_file(fs::canonical(from, ec), to, ec);
            if (ec) return failed("cannot stage " + from.string() + ": " + ec.message());
        }
    }
    return true;
}

// Takes a letter in either case, as parseNodeConf stores them in upper case. The pointer leads
// into this object's drives and is null when there is no such drive.
const DriveInfo* NodeInfo::drive(wchar_t letter) const {
    letter = upperAscii(letter);
    for (const auto& d : drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

// Accepts the key with or without its fault. prefix. The first match wins, and since parseNodeConf
// adds the top entries first, they outrank [faults]. An empty result means unset.
std::string NodeInfo::fault(std::string_view key) const {
    if (key.size() > 6 && iequals(key.substr(0, 6), "fault.")) key.remove_prefix(6);
    for (const auto& [k, v] : faults)
        if (iequals(k, key)) return v;
    return {};
}

bool NodeInfo::faultOn(std::string_view key) const { return confSwitchOn(fault(key)); }

bool NodeInfo::refuses(std::wstring_view user) const {
    for (const auto& u : refusedUsers)
        if (u == L"*" || iequals(u, user)) return true;
    return false;
}

// Returns null and sets error for broken syntax, a bad port or a bad drive; other odd values fall
// back to defaults. The name argument counts only when the file gives none. The dir field is left
// for nodeInfoAt to fill.
std::shared_ptr<NodeInfo> parseNodeConf(std::string_view text, std::wstring_view name,
                                        std::string* error) {
    auto conf = Conf::parse(text, error);
    if (!conf) return nullptr;
    auto info = std::make_shared<NodeInfo>();
    const ConfSection& top = conf->top();
    info->name = fromUtf8(top.value("name", toUtf8(name)));
    info->online = confSwitchOn(top.value("online", "1"));
    info->address = fromUtf8(top.value("address"));
    info->domain = fromUtf8(top.value("domain"));
    info->dnsDomain = fromUtf8(top.value("dns_domain"));
    info->workgroup = confSwitchOn(top.value("workgroup", "0"));
    info->role = fromUtf8(top.value("role", "server"));
    info->refusedUsers = splitConfList(top.value("refused_users"));
    info->session = toU32(top.value("session"), 0);
    info->lastBoot = fromUtf8(top.value("last_boot"));
    for (const std::wstring& port : splitConfList(top.value("listening_ports"))) {
        const std::uint32_t n = toU32(toUtf8(port), 0);
        // Text that is no number has become 0 by now, so it is refused together with a real 0.
        if (n == 0 || n > 65535) {
            if (error) *error = "listening_ports: '" + toUtf8(port) + "' is not a port";
            return nullptr;
        }
        info->listeningPorts.push_back(std::uint16_t(n));
    }
    // The prefix is cut off here, so fault.network_enum at the top and network_enum in [faults]
    // end up as the same key.
    for (const auto& [k, v] : top.entries)
        if (k.size() > 6 && iequals(std::string_view(k).substr(0, 6), "fault."))
            info->faults.emplace_back(k.substr(6), v);
    if (const ConfSection* f = conf->section("faults"))
        for (const auto& [k, v] : f->entries) info->faults.emplace_back(k, v);

    // Without this section the defaults of NodeInfo stand. Within it, a missing version or product
    // number keeps its default too.
    if (const ConfSection* os = conf->section("os")) {
        info->osName = fromUtf8(os->value("name"));
        info->osEdition = fromUtf8(os->value("edition"));
        info->osMajor = toU32(os->value("major"), info->osMajor);
        info->osMinor = toU32(os->value("minor"), info->osMinor);
        info->osBuild = toU32(os->value("build"), info->osBuild);
        info->servicePack = toU32(os->value("service_pack"), 0);
        info->servicePackMinor = toU32(os->value("service_pack_minor"), 0);
        if (auto w = os->get("windows_folder"); w && !w->empty())
            info->windowsFolder = fromUtf8(*w);
        info->productType = toU32(os->value("product_type"), info->productType);
        info->suiteMask = toU32(os->value("suite_mask"), 0);
        info->language = toU32(os->value("language"), 1033);
        std::string arch = os->value("architecture", "x86");
        // The x64 flag is set for ia64 as well, so it tells a 64-bit node and architecture tells
        // which kind. Any text not known here counts like x86.
        if (iequals(arch, "x64") || iequals(arch, "amd64")) {
            info->x64 = true;
            info->architecture = 9;
        } else if (iequals(arch, "ia64")) {
            info->x64 = true;
            info->architecture = 6;
        } else {
            info->architecture = 0;
        }
    }
    if (const ConfSection* m = conf->section("memory")) {
        if (const std::string* v = m->get("free_physical")) info->freePhysicalMemory = fromUtf8(*v);
        if (const std::string* v = m->get("free_virtual")) info->freeVirtualMemory = fromUtf8(*v);
    }
    for (const ConfSection* d : conf->sections("drive")) {
        DriveInfo di;
        std::string letter = d->value("letter");
        // One bad drive refuses the whole node rather than leaving a computer that silently lacks
        // it.
        if (letter.size() != 1 ||
            !((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z'))) {
            if (error) *error = "a [drive] section needs 'letter = X'";
            return nullptr;
        }
        di.letter = upperAscii(wchar_t(letter[0]));
        di.type = fromUtf8(d->value("type", "fixed"));
        if (!parseByteSize(d->value("size", "0"), di.size) ||
            !parseByteSize(d->value("free", "0"), di.free)) {
            if (error) *error = "drive " + letter + ": size and free are byte counts";
            return nullptr;
        }
        di.label = fromUtf8(d->value("label"));
        di.fileSystem = fromUtf8(d->value("file_system", "NTFS"));
        info->drives.push_back(std::move(di));
    }
    return info;
}

std::shared_ptr<const NodeInfo> nodeInfo(std::wstring_view node) {
    auto dir = findNodeDir(node);
    if (!dir) return nullptr;
    return nodeInfoAt(*dir);
}

std::shared_ptr<const NodeInfo> nodeInfoAt(const fs::path& nodeDir) {
    const fs::path* dir = &nodeDir;
    fs::path file = *dir / "node.conf";
    FileStamp st;
    // The stamp is taken before the read. If the file changes in between, the newer content is
    // cached under the older stamp and the next call reads it again; the other order could keep
    // stale content.
    if (!fileStamp(file, st)) return nullptr;
    Cache& c = cache();
    {
        std::lock_guard lock(c.mu);
        auto it = c.nodes.find(file.string());
        // Two threads may both miss and parse the same file. That costs time but does no harm, as
        // the later one just replaces the entry.
        if (it != c.nodes.end() && it->second.stamp == st) return it->second.info;
    }
    std::string bytes, why;
    std::shared_ptr<NodeInfo> parsed;
    if (readRegularFile(file, bytes, &why) == FileRead::Whole) {
        std::string error;
        parsed = parseNodeConf(bytes, fromUtf8(dir->filename().string()), &error);
        if (!parsed) why = file.string() + ": " + error;
    }
    if (!parsed) {
        // No node: said once per version of what stands there, naming the file, so a run that
        // finds no such computer tells which file made it so.
        std::lock_guard lock(c.mu);
        if (auto [it, added] = c.reported.try_emplace(file.string(), st);
            added || !(it->second == st)) {
            it->second = st;
            std::fprintf(stderr, "node.conf: %s\n", why.c_str());
        }
        return nullptr;
    }
    // Must be set before the object becomes const and is shared through the cache.
    parsed->dir = *dir;
    std::shared_ptr<const NodeInfo> info = std::move(parsed);
    std::lock_guard lock(c.mu);
    c.nodes[file.string()] = NodeCacheEntry{st, info};
    return info;
}

// Tells why a node.conf cannot be used, reading it afresh instead of through the cache. Empty
// means that it parses or that there is no such file.
std::string nodeConfUnreadable(const fs::path& nodeDir) {
    const fs::path file = nodeDir / "node.conf";
    std::string bytes, why;
    switch (readRegularFile(file, bytes, &why)) {
        case FileRead::Missing:
            return {};
        case FileRead::Unreadable:
            return why;
        case FileRead::Whole:
            break;
    }
    std::string error;
    return parseNodeConf(bytes, fromUtf8(nodeDir.filename().string()), &error)
               ? std::string()
               : file.string() + ": " + error;
}

namespace {

// A domain's DNS name answers with its controllers' addresses: the first running one is reached.
std::wstring domainControllerNode(std::wstring_view dnsName) {
    auto domain = findDomain(dnsName);
    if (!domain || domain->dnsName.empty()) return {};
    for (const auto& controller : domain->controllers) {
        auto dir = findNodeDir(controller);
        auto info = dir ? nodeInfoAt(*dir) : nullptr;
        // The folder's name is returned, not the name inside node.conf, because findNodeDir must
        // find it again.
        if (info && info->online) return fromUtf8(dir->filename().string());
    }
    return {};
}

}  // namespace

// Tries the forms of a server name in turn: the local names, an address, a computer's short or
// full DNS name, and last a domain's DNS name. Leading slashes are dropped, so \\NODE1 and NODE1
// are the same.
std::optional<fs::path> resolveNodeDir(std::wstring_view server) {
    while (!server.empty() && (server.front() == L'\\' || server.front() == L'/'))
        server.remove_prefix(1);
    if (server.empty()) return std::nullopt;
    if (iequals(server, L"localhost") || server == L".") return findNodeDir(currentNode());
    // Digits and dots alone make it an address, so a computer named only with digits is not looked
    // up by name.
    bool address = server.find_first_not_of(L"0123456789.") == std::wstring_view::npos;
    if (address) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(simRoot() / "nodes", ec)) {
            std::wstring name = fromUtf8(e.path().filename().string());
            auto info = nodeInfo(name);
            // Addresses are compared as text, and a node whose node.conf cannot be read is passed
            // over.
            if (info && info->address == server) return info->dir;
        }
        return std::nullopt;
    }
    std::size_t dot = server.find(L'.');
    // With no dot the whole text is the name; otherwise the part before the first dot is tried as
    // a computer.
    auto dir = findNodeDir(server.substr(0, dot));
    if (!dir) {
        if (dot == std::wstring_view::npos) return std::nullopt;
        std::wstring controller = domainControllerNode(server);
        if (controller.empty()) return std::nullopt;
        return findNodeDir(controller);
    }
    // The rest of a full name must be the node's DNS domain. With a dnsDomain of
    // corp.example.test, NODE1.other.test finds nothing, though NODE1 alone would. A short name
    // skips this check and does not read node.conf at all.
    if (dot != std::wstring_view::npos) {
        auto info = nodeInfoAt(*dir);
        if (!info || info->dnsDomain.empty() || !iequals(server.substr(dot + 1), info->dnsDomain))
            return std::nullopt;
    }
    return dir;
}

// The local names return currentNode() without looking for its folder. Other names return the
// folder's name, or an empty text when nothing matches.
std::wstring resolveNodeName(std::wstring_view server) {
    std::wstring_view s = server;
    while (!s.empty() && (s.front() == L'\\' || s.front() == L'/')) s.remove_prefix(1);
    if (iequals(s, L"localhost") || s == L".") return currentNode();
    auto dir = resolveNodeDir(server);
    return dir ? fromUtf8(dir->filename().string()) : std::wstring();
}

std::shared_ptr<const NodeInfo> currentNodeInfo() { return nodeInfo(currentNode()); }

SimUserFacts simUserFacts() {
    // One stat: a missing sim.conf is no domain, as haveSim() says.
    const char* root = std::getenv(kEnvSimRoot);
    if (!root || !*root) return {};
    fs::path file = fs::path(root) / "sim.conf";
    FileStamp st;
    if (!fileStamp(file, st)) return {};
    Cache& c = cache();
    {
        std::lock_guard lock(c.mu);
        // There is one slot, so the path is compared as well as the stamp: a changed simulation
        // root must not get the old root's user.
        if (c.userFile == file.string() && c.userStamp == st) return c.user;
    }
    SimUserFacts facts;
    // A sim.conf that fails to load gives the default facts, and these are cached as well until
    // its stamp changes.
    if (auto conf = Conf::load(file)) {
        const auto& top = conf->top();
        facts.user = fromUtf8(top.value("user"));
        facts.locale = toU32(top.value("user_locale"), facts.locale);
        facts.uiLanguage = std::uint16_t(toU32(top.value("ui_language"), facts.uiLanguage));
        facts.highContrast = confSwitchOn(top.value("high_contrast"));
        facts.tempFolder = fromUtf8(top.value("user_temp"));
        facts.processBits = top.value("process_bits") == "32" ? 32 : 64;
    }
    std::lock_guard lock(c.mu);
    c.userFile = file.string();
    c.userStamp = st;
    c.user = facts;
    return facts;
}

std::wstring simUser() { return simUserFacts().user; }

bool isNodeOnline(std::wstring_view node) {
    auto info = nodeInfo(node);
    return info && info->online;
}

// An unknown or unreadable node refuses nobody; callers that care must check for it separately.
bool userRefused(std::wstring_view node) {
    auto info = nodeInfo(node);
    return info && info->refuses(simUser());
}

FileRead readNodeStateFile(std::wstring_view node, std::string_view name, std::string& bytes,
                           std::string* why) {
    const std::filesystem::path file(name);
    auto dir = findNodeDir(node);
    // The name must be a plain file name. One with a folder part, or . or .., is answered as
    // Missing, the same as an unknown node.
    if (!dir || file.empty() || file.has_parent_path() || file == "." || file == "..") {
        if (why) *why = "no state file " + std::string(name) + " of " + toUtf8(node);
        return FileRead::Missing;
    }
    return readRegularFile(*dir / "state" / file, bytes, why);
}

namespace {

// Where node.conf holds a fault switch: the top's fault.<key>, or <key> of [faults]; a null
// section when it holds neither.
std::pair<ConfSection*, std::string> switchEntry(Conf& conf, const std::string& key) {
    std::string name = "fault." + key;
    if (conf.top().get(name)) return {&conf.top(), name};
    ConfSection* faults = conf.section("faults");
    return {faults && faults->get(key) ? faults : nullptr, key};
}

}  // namespace

// Lets a number of calls pass and then takes the node offline, returning true for the call that
// does it. With a value of 2 the first call leaves 1, the second leaves 0, and the third removes
// the switch and sets online to 0.
bool takeOfflineCountdown(const fs::path& dir, const std::string& key) {
    // A cheap look through the cache, so nodes without the switch take no lock. It decides nothing
    // more: the value is read again under the lock.
    auto info = nodeInfoAt(dir);
    if (!info || info->fault(key).empty()) return false;
    FolderLock lock(dir);
    const fs::path file = dir / "node.conf";
    auto conf = Conf::load(file);
    if (!conf) return false;
    auto [sec, name] = switchEntry(*conf, key);
    if (!sec) return false;
    // A value that is no number counts as 0 and takes the node offline at once.
    const std::uint32_t left = parseConfNumber32(sec->value(name)).value_or(0);
    if (left > 0) {
        sec->set(name, std::to_string(left - 1));
        (void)conf->save(file);  // a count not saved counts this call again: a test's switch
        return false;
    }
    sec->erase(name);
    conf->top().set("online", "0");
    // True needs the change to reach the file; if the save fails, the node is still online for
    // other readers.
    return conf->save(file);
}

// Stops the process at a chosen point. It writes a mark named after the node, holding the entries
// and its process id, and waits until the mark is gone or 60 seconds have passed. If the mark
// cannot be written, it does not wait.
void holdForTest(std::wstring_view node,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
    std::error_code ec;
    const fs::path dir = simRoot() / ".package_hold";
    fs::create_directories(dir, ec);
    const fs::path mark = dir / toUtf8(node);
    Conf c;
    for (const auto& [key, value] : entries) c.top().set(key, value);
    c.top().set("pid", std::to_string(::getpid()));
    if (!c.save(mark)) return;
    // Real time: a test kills the process here or lets it go on by removing the mark.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(mark, ec) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After a timeout the mark is still there and must go; if the test has removed it, this does
    // nothing.
    fs::remove(mark, ec);
}

// Says whether this match is the one to hold at. With a count of 3 the first two calls leave 2 and
// 1 and return false, the third finds 1, leaves 0 and returns true, and later ones return false.
bool holdCountReached(const NodeInfo& info, std::string_view key) {
    // Counted in node.conf, so the processes of a run (the node half, a package's program) count
    // their matches together, in the order they make them.
    FolderLock lock(info.dir);
    const fs::path file = info.dir / "node.conf";
    auto conf = Conf::load(file);
    // The switch as it stands now: a test may have taken it away since the caller looked.
    if (!conf || !switchEntry(*conf, std::string(key)).first) return false;
    const std::string count = std::string(key) + "_count";
    auto [sec, name] = switchEntry(*conf, count);
    // No count entry means 1, so the first match holds. An entry that is no number means 0, so
    // none does.
    const std::uint32_t left = sec ? parseConfNumber32(sec->value(name)).value_or(0) : 1;
    if (left == 0) return false;
    // Without a count the first match holds, and it leaves 0 behind: no later one does.
    if (sec)
        sec->set(name, std::to_string(left - 1));
    else
        conf->top().set("fault." + count, "0");
    // A count not saved holds again at the next match: a test's switch, never a node's state.
    (void)conf->save(file);
    // The comparison uses the value from before the decrement, so the last counted match is the
    // one that holds.
    return left == 1;
}

}  // namespace plat
