// The cluster files other processes rewrite, and the lock's owner record. The same bytes are read
// as the domain's cluster database, a transport host table, a transport configuration and (as
// UTF-16LE) a lock owner file. Each reader gives its records or its one syntax error; the records
// of the database that the writer can hold are written and read back the same, and an owner
// record, formatted and read again (and through its file when it fits the reader's 1024 bytes),
// is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_domain.h"
#include "ncim/cluster_db.h"
#include "ncim/ncim_object.h"
#include "ncim/ncim_records.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kOwnerFile = L"C:\\rulo_pdc\\clusdb.lck";

// Names the readers give are single tokens: not empty, no blank, tab, ':' or line end.
bool token(const std::wstring& name, bool colonToo) {
    return !name.empty() &&
           name.find_first_of(colonToo ? L" \t:\r\n" : L" \t\r\n") == std::wstring::npos;
}

bool sameAgent(const AGENT_INFO& a, const AGENT_INFO& b) {
    return a.name == b.name && a.version == b.version && a.buildNumber == b.buildNumber &&
           a.productId == b.productId && a.vendor == b.vendor && a.installDate == b.installDate;
}

bool sameDb(const CLUSTER_DB& a, const CLUSTER_DB& b) {
    if (a.clusters.size() != b.clusters.size()) return false;
    for (std::size_t c = 0; c < a.clusters.size(); ++c) {
        const CLUSTER_INFO &x = a.clusters[c], &y = b.clusters[c];
        if (x.name != y.name || x.id != y.id || x.nodes.size() != y.nodes.size()) return false;
        for (std::size_t n = 0; n < x.nodes.size(); ++n) {
            const NODE_INFO &p = x.nodes[n], &q = y.nodes[n];
            if (p.name != q.name || p.id != q.id || p.agents.size() != q.agents.size())
                return false;
            for (std::size_t i = 0; i < p.agents.size(); ++i)
                if (!sameAgent(p.agents[i], q.agents[i])) return false;
        }
    }
    return true;
}

void clusterDatabase(std::string_view text) {
    CLUSTER_DB db;
    const int rc = ParseClusterDB(text, db);
    FUZZ_CHECK(rc == 0 || rc == int(NCIM_E_CLUSDB_SYNTAX));
    CLUSTER_DB fits;
    for (const CLUSTER_INFO& c : db.clusters) {
        FUZZ_CHECK(token(c.name, true));
        for (const NODE_INFO& n : c.nodes) {
            FUZZ_CHECK(token(n.name, true));
            for (const AGENT_INFO& a : n.agents) FUZZ_CHECK(a.IsValid());
        }
        if (ClusterRecordFits(c)) fits.clusters.push_back(c);
    }
    const std::string written = FormatClusterDB(fits);
    CLUSTER_DB back;
    FUZZ_CHECK(ParseClusterDB(written, back) == 0);
    if (!sameDb(fits, back)) {
        std::fprintf(stderr, "the database read back differs; written:\n%s\n", written.c_str());
        std::abort();
    }
    FUZZ_CHECK(FormatClusterDB(back) == written);
}

void transportFiles(std::string_view text) {
    std::vector<NODE_INFO> hosts(1);  // replaced, not appended to
    int rc = ParseTLKHosts(text, hosts);
    FUZZ_CHECK(rc == 0 || rc == int(NCIM_E_HOSTS_SYNTAX));
    for (const NODE_INFO& h : hosts) FUZZ_CHECK(token(h.name, false));

    TLK_TAB_INFO tab;
    tab.links.resize(1);
    rc = ParseTLKTab(text, tab);
    FUZZ_CHECK(rc == 0 || rc == int(NCIM_E_TRANSPORT_SYNTAX));
    FUZZ_CHECK(tab.nodeName.empty() || token(tab.nodeName, false));
    for (const NODE_NIC_INFO& link : tab.links) FUZZ_CHECK(token(link.macAddress, false));
}

bool sameOwner(const LOCK_INFO& a, const LOCK_INFO& b) {
    return a.dateTime == b.dateTime && a.node == b.node && a.userName == b.userName &&
           a.userDesc == b.userDesc && a.taskName == b.taskName;
}

void ownerRecord(std::string_view bytes, const FuzzDomain& domain) {
    LOCK_INFO read;
    read.Parse(plat::fromUtf16le(bytes));
    (void)read.ToString();
    LOCK_INFO again;
    again.Parse(read.Format());
    FUZZ_CHECK(sameOwner(read, again));

    // The file as another process left it, read as the lock's owner is shown.
    FUZZ_CHECK(plat::writeFileAtomic(domain.file, std::string(bytes)));
    LOCK_INFO fromFile;
    FUZZ_CHECK(fromFile.ReadFromFile(kOwnerFile) == 0);
    if (bytes.size() <= 1024) FUZZ_CHECK(sameOwner(read, fromFile));
    // Written by this process and read back.
    FUZZ_CHECK(read.WriteToFile(kOwnerFile) == 0);
    LOCK_INFO written;
    FUZZ_CHECK(written.ReadFromFile(kOwnerFile) == 0);
    if (plat::toUtf16le(read.Format()).size() <= 1024) FUZZ_CHECK(sameOwner(read, written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDomain domain("rulo_pdc", "clusdb.lck");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    clusterDatabase(text);
    transportFiles(text);
    ownerRecord(text, domain);
    return 0;
}
