/*
 * Keeps a text database of clusters, their nodes and the nodes' agents, and edits it while holding
 * the file open exclusively. The parsers and formatters turn text into records and back, and two
 * further parsers read the transport files. LockClusDB opens and loads the file into clusDB_,
 * which the queries then read. Add and Remove methods copy clusDB_, edit the copy and hand it to
 * CommitClusDB, which writes the whole file and adopts the copy only on success. UnlockClusDB
 * drops everything. Work on the loaded data throws when the lock is not held.
 */
#include "ncim/cluster_db.h"

#include <atomic>
#include <optional>

#include "foundation/strings.h"
#include "ncim/domain.h"
#include "ncim/ncim_object.h"
#include "ncim/ncim_utils.h"
#include "ncim/node.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// The RecordFits checks measure against the same limit, so a record they accept is not cut when it
// is read back.
constexpr std::size_t kMaxLine = 1023;  // bytes of a line the reader keeps

// ---- records -----------------------------------------------------------------------------------

template <class T, class Pred>
T* findIn(std::vector<T>& list, Pred pred) {
    // The first match wins, so a later duplicate stays hidden. The pointer leads into the vector
    // and is invalid once that vector grows or an element before it is erased.
    for (auto& item : list)
        if (pred(item)) return &item;
    return nullptr;
}

// ---- reading -----------------------------------------------------------------------------------

// Decimal as the file's ids are read: optional blanks and sign, digits up to the first other
// character, 0 without digits; clamped to the 32-bit range.
std::int32_t readDecimal(std::string_view s) { return wideToInt(plat::fromUtf8(s)); }

// The colon separates like a blank, so "NODE: n1 ID: 3" gives the four tokens NODE, n1, ID and 3.
bool isLineSeparator(char c) { return c == ' ' || c == '\t' || c == ':'; }

struct LineToken {
    // A view into the caller's line, usable only as long as that line is.
    std::string_view text;
    std::size_t end;  // offset just past the token in the line
};

// Runs of separators give no empty tokens, so a line of blanks yields an empty list.
std::vector<LineToken> splitLine(std::string_view line) {
    std::vector<LineToken> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isLineSeparator(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !isLineSeparator(line[i])) ++i;
        if (i > start) out.push_back({line.substr(start, i - start), i});
    }
    return out;
}

// Calls f with each line: a line ends at LF, CR is dropped, only the first 1023 bytes count.
template <class F>
int forEachLine(std::string_view text, F f) {
    // One buffer serves all lines, so a view kept from one call of f is stale in the next.
    std::string line;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        // Text after the last LF still counts as a line, while an LF at the very end adds no empty
        // one.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        line.clear();
        for (char c : raw)
            if (c != '\r') line += c;
        // The limit applies after the CRs are gone, in bytes and not in characters.
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        // The first non-zero result stops the walk and is returned; whatever f stored for earlier
        // lines stays.
        if (int rc = f(std::string_view(line))) return rc;
    }
    return 0;
}

// Unlike splitLine, this leaves colons inside a token, which keeps a colon-separated hardware
// address in one piece.
std::vector<std::string_view> blankTokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// ASCII only: the bytes of any other UTF-8 character fail the test, so isPlainWord sends names
// that contain them to the quoted form.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The lexer of the rest of an agent line: words, quoted texts and single characters, with one
// token of push-back. A quoted empty text is a token; only the end of the text is "no token".
class ValueLexer {
public:
    enum Kind { End, Word, Quoted, Char };
    struct Token {
        Kind kind = End;
        std::string text;
        // The kind is tested too, so a quoted ":" or "=" counts as a text and not as punctuation.
        bool is(char c) const { return kind == Char && text.size() == 1 && text[0] == c; }
    };

    explicit ValueLexer(std::string_view text) : s_(text) {}

    Token next() {
        if (pushed_) {
            Token t = std::move(*pushed_);
            pushed_.reset();
            return t;
        }
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n'))
            ++pos_;
        if (pos_ >= s_.size()) return {};
        char c = s_[pos_];
        if (!isWordChar(c) && c != '"') {
            ++pos_;
            return {Char, std::string(1, c)};
        }
        // A word and a quoted part that touch become one token: ab"c d"e gives the quoted text abc
        // d, followed by the word e.
        Token t{Word, {}};
        while (pos_ < s_.size()) {
            c = s_[pos_];
            if (isWordChar(c)) {
                t.text += c;
                ++pos_;
            } else if (c == '"') {
                // A quote, also one met inside a word, runs to the closing quote and ends the
                // token.
                ++pos_;
                readQuoted(t.text);
                t.kind = Quoted;
                break;
            } else {
                break;
            }
        }
        return t;
    }

    // There is room for one token; a second push before the next read would replace the first.
    void pushBack(Token t) { pushed_ = std::move(t); }

private:
    // Starts just past the opening quote. Without a closing quote it takes everything up to the
    // end of the text.
    void readQuoted(std::string& out) {
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return;
            // Undoes the escapes of appendQuoted. Both bytes are consumed here, so an escaped
            // quote does not end the text.
            if (c == '\\' && pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\\')) {
                out += s_[pos_++];
                continue;
            }
            out += c;  // a backslash before any other character stays with it
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::optional<Token> pushed_;
};

bool parseAgent(std::string_view rest, AGENT_INFO& agent) {
    ValueLexer lex(rest);
    ValueLexer::Token name = lex.next();
    // A name written as "" is a token with no text, so the kind alone would not refuse it.
    if (name.kind == ValueLexer::End || name.text.empty()) return false;
    agent.name = plat::fromUtf8(name.text);
    // The colon after the name is optional: any other token goes back and is read as the first
    // key.
    ValueLexer::Token t = lex.next();
    if (!t.is(':')) lex.pushBack(std::move(t));
    while (true) {
        ValueLexer::Token key = lex.next();
        ValueLexer::Token eq = lex.next();
        // A key without "=" or without a value ends the list quietly. The fields read so far are
        // kept and the line is still accepted.
        if (!eq.is('=')) break;
        ValueLexer::Token value = lex.next();
        if (value.kind == ValueLexer::End) break;
        // Keys match in any case and any order. An unknown key is passed over together with its
        // value, and a repeated one overwrites the earlier value.
        std::wstring k = plat::fromUtf8(key.text);
        if (plat::iequals(k, L"Version"))
            agent.version = plat::fromUtf8(value.text);
        else if (plat::iequals(k, L"BuildNumber"))
            agent.buildNumber = plat::fromUtf8(value.text);
        else if (plat::iequals(k, L"ProductID"))
            agent.productId = plat::fromUtf8(value.text);
        else if (plat::iequals(k, L"Vendor"))
            agent.vendor = plat::fromUtf8(value.text);
        else if (plat::iequals(k, L"InstallDate"))
            agent.installDate = readDecimal(value.text);
    }
    return true;
}

// ---- writing -----------------------------------------------------------------------------------

void appendQuoted(std::string& out, std::wstring_view value) {
    out += '"';
    // Working on UTF-8 bytes is enough: the bytes of a multi-byte character are all 0x80 or above,
    // so none of them equals a quote or a backslash.
    for (char c : plat::toUtf8(value)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// An empty text is no plain word; it has to be written as "" to leave a token behind.
bool isPlainWord(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isWordChar(c)) return false;
    return true;
}

std::string clusterLine(const CLUSTER_INFO& c) {
    return "ClusterName " + plat::toUtf8(c.name) + " " + std::to_string(c.id);
}

// The reader demands exactly four tokens here, which is why plainName bars blanks and colons from
// the name.
std::string nodeLine(const NODE_INFO& n) {
    return "NODE: " + plat::toUtf8(n.name) + " ID: " + std::to_string(n.id);
}

// Values are quoted even when empty, so each "=" is followed by a token and the reader does not
// stop early. An agent a1 starts as: AGENT a1: Version="1.0".
std::string agentLine(const AGENT_INFO& a) {
    std::string out = "  AGENT ";
    std::string name = plat::toUtf8(a.name);
    if (isPlainWord(name))
        out += name;
    else
        appendQuoted(out, a.name);
    out += ": Version=";
    appendQuoted(out, a.version);
    out += " BuildNumber=";
    appendQuoted(out, a.buildNumber);
    out += " ProductID=";
    appendQuoted(out, a.productId);
    out += " Vendor=";
    appendQuoted(out, a.vendor);
    out += " InstallDate=" + std::to_string(a.installDate);
    return out;
}

// Cluster and node names are written without quotes, so a blank, a colon or a line end inside one
// would break it up on reading.
bool plainName(std::wstring_view name) {
    return !name.empty() && name.find_first_of(L" \t:\r\n") == std::wstring_view::npos;
}

// Quotes do not protect line ends: forEachLine cuts at LF and drops CR before the lexer sees any
// quote.
bool noLineEnds(std::wstring_view text) {
    return text.find_first_of(L"\r\n") == std::wstring_view::npos;
}

}  // namespace

AGENT_INFO* NODE_INFO::FindAgent(std::wstring_view agentName) {
    return findIn(agents, [&](const AGENT_INFO& a) { return plat::iequals(a.name, agentName); });
}

const AGENT_INFO* NODE_INFO::FindAgent(std::wstring_view agentName) const {
    // The cast only borrows the search of the non-const overload, which changes nothing; the
    // result is const again on return.
    return const_cast<NODE_INFO*>(this)->FindAgent(agentName);
}

NODE_INFO* CLUSTER_INFO::FindNode(std::int32_t nodeId) {
    return findIn(nodes, [&](const NODE_INFO& n) { return n.id == nodeId; });
}

NODE_INFO* CLUSTER_INFO::FindNode(std::wstring_view nodeName) {
    // Names match regardless of case, so "Node1" and "NODE1" are one node within a cluster.
    return findIn(nodes, [&](const NODE_INFO& n) { return plat::iequals(n.name, nodeName); });
}

const NODE_INFO* CLUSTER_INFO::FindNode(std::wstring_view nodeName) const {
    return const_cast<CLUSTER_INFO*>(this)->FindNode(nodeName);
}

CLUSTER_INFO* CLUSTER_DB::FindCluster(std::int32_t clusterId) {
    return findIn(clusters, [&](const CLUSTER_INFO& c) { return c.id == clusterId; });
}

const CLUSTER_INFO* CLUSTER_DB::FindCluster(std::int32_t clusterId) const {
    return const_cast<CLUSTER_DB*>(this)->FindCluster(clusterId);
}

// An empty database gives an empty text, and LoadFromClusDB takes a file of zero length as an
// empty database in turn.
std::string FormatClusterDB(const CLUSTER_DB& db) {
    std::string out;
    for (const auto& c : db.clusters) {
        out += clusterLine(c) + "\r\n";
        for (const auto& n : c.nodes) {
            out += nodeLine(n) + "\r\n";
            for (const auto& a : n.agents) out += agentLine(a) + "\r\n";
        }
        // The blank line only sets clusters apart for a human eye; ParseClusterDB skips it.
        out += "\r\n";
    }
    return out;
}

// The two pointers remember the record opened last, so a NODE line belongs to the ClusterName
// above it and an AGENT line to the NODE above it. Records are added to what db already holds, and
// those read before a bad line stay in it.
int ParseClusterDB(std::string_view text, CLUSTER_DB& db) {
    CLUSTER_INFO* cluster = nullptr;
    NODE_INFO* node = nullptr;
    return forEachLine(text, [&](std::string_view line) {
        std::vector<LineToken> tokens = splitLine(line);
        if (tokens.empty()) return 0;
        std::string_view keyword = tokens[0].text;
        if (keyword == "ClusterName") {
            // Tokens after the id are ignored here, whereas a NODE line has to have exactly four.
            if (tokens.size() < 3) return int(NCIM_E_CLUSDB_SYNTAX);
            CLUSTER_INFO c;
            c.name = plat::fromUtf8(tokens[1].text);
            c.id = readDecimal(tokens[2].text);
            db.clusters.push_back(std::move(c));
            // Adding a cluster may move the earlier ones, so the pointer is taken afresh after
            // each push. Resetting node keeps an AGENT line from landing in the previous cluster.
            cluster = &db.clusters.back();
            node = nullptr;
        } else if (keyword == "NODE") {
            if (!cluster || tokens.size() != 4 || tokens[2].text != "ID")
                return int(NCIM_E_CLUSDB_SYNTAX);
            NODE_INFO n;
            n.name = plat::fromUtf8(tokens[1].text);
            n.id = readDecimal(tokens[3].text);
            cluster->nodes.push_back(std::move(n));
            node = &cluster->nodes.back();
        } else if (keyword == "AGENT") {
            if (!node) return int(NCIM_E_CLUSDB_SYNTAX);
            // The rest of the line after the keyword and its separator.
            std::size_t restAt = std::min(tokens[0].end + 1, line.size());
            // The line is lexed again from its text instead of using the tokens, because a quoted
            // value may hold blanks and colons that splitLine has cut at.
            AGENT_INFO a;
            if (!parseAgent(line.substr(restAt), a)) return int(NCIM_E_CLUSDB_SYNTAX);
            node->agents.push_back(std::move(a));
        }
        // A line with any other keyword also ends up here without an error. It is not stored, so
        // the next commit writes the file without it.
        return 0;
    });
}

bool AgentRecordFits(const AGENT_INFO& agent) {
    if (agent.name.empty()) return false;
    for (const std::wstring* t :
         {&agent.name, &agent.version, &agent.buildNumber, &agent.productId, &agent.vendor})
        if (!noLineEnds(*t)) return false;
    // The finished line is measured, because quoting, escapes and UTF-8 can make it longer than
    // the sum of the characters in its fields.
    return agentLine(agent).size() <= kMaxLine;
}

// One agent that does not fit refuses the whole node, so a node is never written with part of its
// agents.
bool NodeRecordFits(const NODE_INFO& node) {
    if (!plainName(node.name) || nodeLine(node).size() > kMaxLine) return false;
    for (const auto& a : node.agents)
        if (!AgentRecordFits(a)) return false;
    return true;
}

// Walks the whole tree below the cluster, which lets callers refuse it before anything reaches the
// file.
bool ClusterRecordFits(const CLUSTER_INFO& cluster) {
    if (!plainName(cluster.name) || clusterLine(cluster).size() > kMaxLine) return false;
    for (const auto& n : cluster.nodes)
        if (!NodeRecordFits(n)) return false;
    return true;
}

// ---- transport files ---------------------------------------------------------------------------

int ParseTLKHosts(std::string_view text, std::vector<NODE_INFO>& hosts) {
    // Old entries go even when parsing then fails; in that case the list holds the hosts above the
    // bad line.
    hosts.clear();
    return forEachLine(text, [&](std::string_view line) {
        auto tokens = blankTokens(line);
        // Tokens are never empty, so front() has a character to look at. Only a "#" at the start
        // of the first token makes a comment.
        if (tokens.empty() || tokens[0].front() == '#') return 0;
        if (tokens.size() < 2) return int(NCIM_E_HOSTS_SYNTAX);
        // The id comes first: "3 n3" gives id 3 and name n3. Further tokens on the line are
        // ignored.
        NODE_INFO n;
        n.id = readDecimal(tokens[0]);
        n.name = plat::fromUtf8(tokens[1]);
        hosts.push_back(std::move(n));
        return 0;
    });
}

int ParseTLKTab(std::string_view text, TLK_TAB_INFO& tab) {
    tab.Clear();
    return forEachLine(text, [&](std::string_view line) {
        auto tokens = blankTokens(line);
        if (tokens.empty() || tokens[0].front() == '#') return 0;
        std::string_view keyword = tokens[0];
        // Keywords match in any case here, unlike in ParseClusterDB, and unknown ones are passed
        // over. A repeated set-node or set-cluster replaces the earlier value, while link lines
        // add up.
        if (plat::iequals(keyword, "set-node")) {
            if (tokens.size() < 2) return int(NCIM_E_TRANSPORT_SYNTAX);
            tab.nodeName = plat::fromUtf8(tokens[1]);
        } else if (plat::iequals(keyword, "set-cluster")) {
            if (tokens.size() < 2) return int(NCIM_E_TRANSPORT_SYNTAX);
            tab.clusterId = readDecimal(tokens[1]);
        } else if (plat::iequals(keyword, "link")) {
            if (tokens.size() < 3) return int(NCIM_E_TRANSPORT_SYNTAX);
            // The second token has to be present but is not stored; the third becomes the address.
            NODE_NIC_INFO link;
            link.macAddress = plat::fromUtf8(tokens[2]);
            tab.links.push_back(std::move(link));
        }
        return 0;
    });
}

// ---- the domain's database file and its lock ----------------------------------------------------

namespace {

// Read afresh by each GetClusDBFolder call. It is atomic so that one thread may switch it while
// another reads it.
std::atomic<bool> gLocalClusDB{false};

// Starts with "$" because GetClusDBFolder puts the drive letter in front, which forms the name of
// the drive's administrative share.
constexpr const wchar_t* kPdcFolder = L"$\\Program Files\\CALVORY\\rulo_pdc";

// Calls made in the wrong order are reported by exception, whereas trouble with files or the
// network comes back as a result code.
[[noreturn]] void throwDomain(const wchar_t* operation, const wchar_t* reason) {
    throw CNCIMException(std::wstring(L"[NCIMDomain::") + operation + L"] " + reason);
}

// Takes codes from GetClusDBFolder as well as from the platform; anything other than access denied
// becomes "unreachable".
int folderError(int rc) {
    return rc == int(plat::kErrAccessDenied) ? int(NCIM_E_CLUSDB_ACCESS)
                                             : int(NCIM_E_CLUSDB_UNREACHABLE);
}

}  // namespace

void NCIMSetLocalClusDB(bool local) { gLocalClusDB = local; }
bool NCIMGetLocalClusDB() { return gLocalClusDB; }

int NCIMDomain::GetClusDBFolder(std::wstring& folder) {
    folder.clear();
    if (NCIMGetLocalClusDB()) {
        // In local mode no domain controller is asked, so this branch works without a network.
        folder = NCIMGetDocumentsFolder();
        // Without a documents folder the database lies at the root of the system drive.
        if (folder.empty()) folder = plat::windowsFolder().substr(0, 2);
        return 0;
    }
    std::wstring pdc = GetNameOfPDC();
    if (pdc.empty()) return int(NCIM_E_CLUSDB_UNREACHABLE);
    NCIMNode node;
    int rc = node.Connect(pdc);
    // A name with a dot gets a second try in its short form. The path below keeps the name as it
    // was first given, whichever try succeeded.
    if (rc != 0 && !NCIMHasNoDot(pdc)) rc = node.Connect(NCIMGetShortDomainName(pdc));
    if (rc != 0) return rc;
    std::wstring drive = node.GetOSDrive();
    if (drive.empty()) return int(NCIM_E_CLUSDB_UNREACHABLE);
    // For the controller "dc1" and the drive "C:" the path begins \\dc1\C$\Program Files.
    folder = L"\\\\" + pdc + L"\\" + drive.substr(0, 1) + kPdcFolder;
    return 0;
}

void NCIMDomain::RequireClusDBLock(const wchar_t* operation) const {
    if (!IsClusDBLocked()) throwDomain(operation, L"ClusDB not locked");
}

int NCIMDomain::LockClusDB() {
    if (!IsConnected()) throwDomain(L"LockClusDB", L"domain not connected");
    if (IsClusDBLocked()) throwDomain(L"LockClusDB", L"ClusDB already locked");
    std::wstring folder;
    if (int rc = GetClusDBFolder(folder)) return folderError(rc);
    // Creating the folder here, together with OpenAlways below, lets the first lock start from an
    // empty database instead of failing.
    if (std::uint32_t rc = NCIMCreateDirectoryPath(folder)) return folderError(int(rc));
    // Sharing nothing is the lock itself: as long as this handle is open, another attempt to open
    // the file gets the sharing violation tested below.
    std::uint32_t rc =
        lockFile_.open(folder + L"\\" + kClusDBFileName, plat::kAccessRead | plat::kAccessWrite,
                       plat::kShareNone, plat::Disposition::OpenAlways);
    if (rc == plat::kErrSharingViolation) return int(NCIM_E_CLUSDB_LOCKED);
    if (rc != 0) return int(NCIM_E_CLUSDB_ACCESS);
    // Remembered so that UnlockClusDB deletes the owner record where it was written, even if the
    // local switch has changed since.
    clusDBFolder_ = folder;
    // Loading needs the lock, so it can only follow the open. A file that cannot be read or parsed
    // gives the lock up again, and the caller gets the reason.
    if (int load = LoadFromClusDB(clusDB_)) {
        lockFile_.close();
        clusDBFolder_.clear();
        return load;
    }
    LOCK_INFO holder;
    holder.Fill();
    // Only shows who holds the lock: the lock file's own lock decides.
    (void)holder.WriteToFile(folder + L"\\" + kClusDBLockFileName);
    return 0;
}

int NCIMDomain::UnlockClusDB() {
    if (!IsConnected()) throwDomain(L"UnlockClusDB", L"domain not connected");
    RequireClusDBLock(L"UnlockClusDB");
    // The owner record goes while the lock is still held, so it never names a later holder.
    // A record left behind is written over by the next holder.
    (void)plat::deleteFile(clusDBFolder_ + L"\\" + kClusDBLockFileName);
    lockFile_.close();
    clusDB_.Clear();
    clusDBFolder_.clear();
    return 0;
}

bool NCIMDomain::DoesClusDBExists() {
    if (!IsConnected()) throwDomain(L"DoesClusDBExists", L"domain not connected");
    std::wstring folder;
    // A folder that cannot be determined counts as "no", so false does not prove that the file is
    // absent.
    if (GetClusDBFolder(folder) != 0) return false;
    std::uint32_t attrs = 0;
    return plat::getAttributes(folder + L"\\" + kClusDBFileName, attrs) == 0 &&
           !(attrs & plat::kAttrDirectory);
}

// Needs no lock, so a caller turned away with NCIM_E_CLUSDB_LOCKED can still ask who holds it. An
// empty record means that no holder could be read.
LOCK_INFO NCIMDomain::GetClusDBLockInfo() {
    LOCK_INFO holder;
    std::wstring folder;
    if (GetClusDBFolder(folder) == 0 &&
        holder.ReadFromFile(folder + L"\\" + kClusDBLockFileName) != 0)
        holder.Clear();
    return holder;
}

int NCIMDomain::LoadFromClusDB(CLUSTER_DB& db) {
    RequireClusDBLock(L"LoadFromClusDB");
    db.Clear();
    // Loading into the caller's copy leaves the object's own copy as the file has it: the next
    // change writes the object's copy, so an emptied one would drop every cluster in the file.
    CLUSTER_DB read;
    std::uint64_t size = lockFile_.size();
    std::string text(size, '\0');
    std::size_t got = 0;
    int rc = 0;
    if (size > 0) {
        if (std::uint32_t e = lockFile_.seek(0)) return int(e);
        if (std::uint32_t e = lockFile_.read(text.data(), text.size(), got)) return int(e);
        // Cuts the buffer to what was really read; otherwise the zero bytes it was filled with
        // would be parsed as text.
        text.resize(got);
        rc = ParseClusterDB(text, read);
    }
    // After a syntax error the target decides. Loading into clusDB_ leaves it with the records
    // above the bad line; loading into another object gives that one the partial records and
    // leaves clusDB_ alone.
    if (rc == 0 || &db == &clusDB_) clusDB_ = read;
    if (&db != &clusDB_) db = std::move(read);
    return rc;
}

int NCIMDomain::ReloadClusDB() { return LoadFromClusDB(clusDB_); }

// Expects the lock to be held and the records to be checked already. Taking db by value lets
// callers move their edited copy in.
int NCIMDomain::CommitClusDB(CLUSTER_DB db) {
    std::string text = FormatClusterDB(db);
    std::uint32_t rc = lockFile_.seek(0);
    if (rc == 0) rc = lockFile_.write(text.data(), text.size());
    // The file is overwritten from the start and then cut at the position after the write, so a
    // shorter text leaves no tail of the old one behind.
    if (rc == 0) rc = lockFile_.setEndOfFile();
    // A change that did not reach the file is not kept: the object and the file still agree.
    if (rc != 0) return int(rc);
    clusDB_ = std::move(db);
    return 0;
}

int NCIMDomain::SaveToClusDB(const CLUSTER_DB& db) {
    RequireClusDBLock(L"SaveToClusDB");
    // All clusters are checked before the first byte is written, so a refused database leaves the
    // file as it was.
    for (const auto& c : db.clusters)
        if (!ClusterRecordFits(c)) return int(NCIM_E_INVALID_RECORD);
    return CommitClusDB(db);
}

int NCIMDomain::AddClusterInfoToClusDB(const CLUSTER_INFO& cluster) {
    RequireClusDBLock(L"AddClusterInfoToClusDB");
    if (!cluster.IsValid() || !ClusterRecordFits(cluster)) return int(NCIM_E_INVALID_RECORD);
    // Only the id has to be new; a second cluster may carry the same name.
    if (clusDB_.FindCluster(cluster.id)) return int(NCIM_S_ALREADY_EXISTS);
    CLUSTER_DB db = clusDB_;
    db.clusters.push_back(cluster);
    return CommitClusDB(std::move(db));
}

int NCIMDomain::RemoveClusterInfoFromClusDB(std::int32_t clusterId) {
    RequireClusDBLock(L"RemoveClusterInfoFromClusDB");
    CLUSTER_DB db = clusDB_;
    CLUSTER_INFO* c = db.FindCluster(clusterId);
    if (!c) return int(NCIM_S_NOT_FOUND);
    // The search ran on the copy, so the pointer belongs to db. Subtracting data() turns it into
    // the index that erase needs.
    db.clusters.erase(db.clusters.begin() + (c - db.clusters.data()));
    return CommitClusDB(std::move(db));
}

int NCIMDomain::AddNodeInfoToClusDB(std::int32_t clusterId, const NODE_INFO& node) {
    RequireClusDBLock(L"AddNodeInfoToClusDB");
    if (!node.IsValid() || !NodeRecordFits(node)) return int(NCIM_E_INVALID_RECORD);
    CLUSTER_DB db = clusDB_;
    CLUSTER_INFO* c = db.FindCluster(clusterId);
    if (!c) return int(NCIM_S_NOT_FOUND);
    // Id and name must both be unused, but only within this cluster: another cluster may list the
    // same node.
    if (c->FindNode(node.id) || c->FindNode(std::wstring_view(node.name)))
        return int(NCIM_S_ALREADY_EXISTS);
    c->nodes.push_back(node);
    return CommitClusDB(std::move(db));
}

int NCIMDomain::RemoveNodeInfoFromClusDB(std::int32_t clusterId, const std::wstring& nodeName) {
    RequireClusDBLock(L"RemoveNodeInfoFromClusDB");
    CLUSTER_DB db = clusDB_;
    CLUSTER_INFO* c = db.FindCluster(clusterId);
    NODE_INFO* n = c ? c->FindNode(std::wstring_view(nodeName)) : nullptr;
    // An unknown cluster and an unknown node give the same result, so callers cannot tell which
    // was missing.
    if (!n) return int(NCIM_S_NOT_FOUND);
    c->nodes.erase(c->nodes.begin() + (n - c->nodes.data()));
    return CommitClusDB(std::move(db));
}

int NCIMDomain::AddAgentInfoToClusDB(std::int32_t clusterId, const std::wstring& nodeName,
                                     const AGENT_INFO& agent) {
    RequireClusDBLock(L"AddAgentInfoToClusDB");
    if (!agent.IsValid() || !AgentRecordFits(agent)) return int(NCIM_E_INVALID_RECORD);
    CLUSTER_DB db = clusDB_;
    CLUSTER_INFO* c = db.FindCluster(clusterId);
    NODE_INFO* n = c ? c->FindNode(std::wstring_view(nodeName)) : nullptr;
    if (!n) return int(NCIM_S_NOT_FOUND);
    // The comparison ignores case, so "Agent1" is refused when "agent1" is listed. To change an
    // agent's record, remove it first and then add it.
    if (n->FindAgent(agent.name)) return int(NCIM_S_ALREADY_EXISTS);
    n->agents.push_back(agent);
    return CommitClusDB(std::move(db));
}

int NCIMDomain::RemoveAgentInfoFromClusDB(std::int32_t clusterId, const std::wstring& nodeName,
                                          const std::wstring& agentName) {
    RequireClusDBLock(L"RemoveAgentInfoFromClusDB");
    CLUSTER_DB db = clusDB_;
    CLUSTER_INFO* c = db.FindCluster(clusterId);
    NODE_INFO* n = c ? c->FindNode(std::wstring_view(nodeName)) : nullptr;
    AGENT_INFO* a = n ? n->FindAgent(agentName) : nullptr;
    if (!a) return int(NCIM_S_NOT_FOUND);
    n->agents.erase(n->agents.begin() + (a - n->agents.data()));
    return CommitClusDB(std::move(db));
}

int NCIMDomain::RemoveAllAgentsFromClusDB(std::int32_t clusterId, const std::wstring& nodeName) {
    RequireClusDBLock(L"RemoveAllAgentsFromClusDB");
    NODE_INFO* n = FindNodeInClusDB(clusterId, nodeName);
    if (!n) return int(NCIM_S_NOT_FOUND);
    // Looking in clusDB_ first saves both the copy and a rewrite of the file when there is nothing
    // to remove.
    if (n->agents.empty()) return 0;
    CLUSTER_DB db = clusDB_;
    // Neither search can give null here: the same lookup has just succeeded in clusDB_, of which
    // db is a copy.
    db.FindCluster(clusterId)->FindNode(std::wstring_view(nodeName))->agents.clear();
    return CommitClusDB(std::move(db));
}

// Like the other public queries below, this returns copies, which stay usable after UnlockClusDB.
std::vector<std::int32_t> NCIMDomain::GetClusterIDsFromClusDB() {
    RequireClusDBLock(L"GetClusterIDsFromClusDB");
    std::vector<std::int32_t> ids;
    for (const auto& c : clusDB_.clusters) ids.push_back(c.id);
    return ids;
}

std::vector<std::wstring> NCIMDomain::GetClusterNamesFromClusDB() {
    RequireClusDBLock(L"GetClusterNamesFromClusDB");
    std::vector<std::wstring> names;
    for (const auto& c : clusDB_.clusters) names.push_back(c.name);
    return names;
}

std::wstring NCIMDomain::FindClusterNameFromClusDB(std::int32_t clusterId) {
    RequireClusDBLock(L"FindClusterNameFromClusDB");
    const CLUSTER_INFO* c = clusDB_.FindCluster(clusterId);
    // An empty name stands for an unknown id.
    return c ? c->name : std::wstring();
}

CLUSTER_INFO NCIMDomain::GetClusterInfoFromClusDB(std::int32_t clusterId) {
    RequireClusDBLock(L"GetClusterInfoFromClusDB");
    const CLUSTER_INFO* c = clusDB_.FindCluster(clusterId);
    return c ? *c : CLUSTER_INFO();
}

std::vector<std::wstring> NCIMDomain::GetNodeNamesFromClusDB(std::int32_t clusterId) {
    RequireClusDBLock(L"GetNodeNamesFromClusDB");
    std::vector<std::wstring> names;
    // An unknown cluster and one without nodes both give an empty list.
    if (const CLUSTER_INFO* c = clusDB_.FindCluster(clusterId))
        for (const auto& n : c->nodes) names.push_back(n.name);
    return names;
}

std::vector<AGENT_INFO> NCIMDomain::GetAgentsFromClusDB(std::int32_t clusterId,
                                                        const std::wstring& nodeName) {
    RequireClusDBLock(L"GetAgentsFromClusDB");
    const NODE_INFO* n = FindNodeInClusDB(clusterId, nodeName);
    return n ? n->agents : std::vector<AGENT_INFO>();
}

// The pointer leads into clusDB_ and is stale after the next commit, reload or unlock. The lock is
// not tested here; that is left to the callers.
NODE_INFO* NCIMDomain::FindNodeInClusDB(std::int32_t clusterId, const std::wstring& nodeName) {
    CLUSTER_INFO* c = clusDB_.FindCluster(clusterId);
    return c ? c->FindNode(std::wstring_view(nodeName)) : nullptr;
}

NODE_INFO* NCIMDomain::FindNodeInClusDB(std::int32_t clusterId, std::int32_t nodeId) {
    CLUSTER_INFO* c = clusDB_.FindCluster(clusterId);
    return c ? c->FindNode(nodeId) : nullptr;
}
