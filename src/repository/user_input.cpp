/*
 * Keeps the hosts, solutions and options chosen for an installation as a subtree of the key passed
 * in: Hosts\host carries Domain, PrimaryHost and InstallPath, with
 * Solutions\id\SolutionOptions\option below it. The functions hold no state of their own. They
 * check names first, then reach a host through makeHost, which creates it, or findHost, which does
 * not. Adding a single solution or option needs its parent to exist already, while the list forms
 * create the whole path.
 */
#include "repository/user_input.h"

#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/utils.h"

namespace userinput {
namespace {

// Puts a separator before a part once the path has text, so Hosts, N1 and Solutions give
// Hosts\N1\Solutions. An empty last part leaves a trailing separator, which is why callers test
// ids for being empty before a lookup.
std::wstring join(std::initializer_list<std::wstring_view> parts) {
    std::wstring path;
    for (auto p : parts) {
        if (!path.empty()) path += L'\\';
        path += p;
    }
    return path;
}

// Names become parts of tree paths: one holding "\" would reach another host's keys
// ("NODE1\Solutions"), so it is no name.
bool isName(const std::wstring& name) { return name.find(L'\\') == std::wstring::npos; }

// An empty name would make the path name its parent ("Hosts\" finds Hosts itself), so the writes
// that create a host refuse it.
DbKey* makeHost(DbKey& ui, const std::wstring& host) {
    return host.empty() || !isName(host) ? nullptr : ui.addKey(join({L"Hosts", host}));
}

// Null stands for a refused name as well as for a host that is not there. Callers that report the
// two differently test isName first.
DbKey* findHost(const DbKey& ui, const std::wstring& host) {
    return host.empty() || !isName(host) ? nullptr : ui.getKey(join({L"Hosts", host}));
}

// The key itself stays. After a clear, getHostSolutionIds therefore finds an empty list and
// returns 0, not kErrMissingRepositoryKey.
void destroyChildren(DbKey* key) {
    for (DbKey* child : key->getChildren()) child->destroy();
}

// Appends to out without clearing it, so names the caller already had there are kept.
void appendChildNames(const DbKey* key, std::vector<std::wstring>& out) {
    for (DbKey* child : key->children()) out.push_back(child->getName());
}

// One child per name, in order; a name holding "\" is skipped and makes the result 0xC0060003.
int addChildren(DbKey& parent, const std::vector<std::wstring>& names) {
    int rc = 0;
    // A bad name does not stop the loop or undo anything: S1, a\b, S2 adds S1 and S2 and still
    // returns the error.
    for (const auto& name : names) {
        if (isName(name))
            parent.addKey(name);
        else
            rc = kErrBadParameter;
    }
    return rc;
}

}  // namespace

// Domain and host are both tested before the key is made, so a refused call leaves the tree as it
// was.
int addHost(DbKey& ui, const std::wstring& host, const std::wstring& domain, bool primary) {
    if (!isName(domain)) return kErrBadParameter;
    DbKey* key = makeHost(ui, host);
    if (!key) return kErrBadParameter;
    key->setStringProperty(L"Domain", domain);
    // Written just for a primary host; a missing PrimaryHost reads as 0 in getPrimaryHost.
    if (primary) key->setIntProperty(L"PrimaryHost", 1);
    return 0;
}

// The hosts that are names are added; 0xC0060003 when a host or the domain is not.
int addHosts(DbKey& ui, const std::vector<std::wstring>& hosts, const std::wstring& domain) {
    // A bad domain refuses the whole list, since each host would get it. A bad host costs only
    // itself.
    if (!isName(domain)) return kErrBadParameter;
    int rc = 0;
    for (const auto& host : hosts) {
        // An empty host takes the other branch, where makeHost gives null, and is passed over
        // without an error. N1, an empty name and a\b add N1 and return 0xC0060003 because of the
        // last one.
        if (!isName(host)) {
            rc = kErrBadParameter;
        } else if (DbKey* key = makeHost(ui, host)) {
            key->setStringProperty(L"Domain", domain);
        }
    }
    return rc;
}

// Takes the hosts as one comma-separated text. The result is 0 in each case, so refused names can
// be seen in the log and nowhere else.
int addHostList(DbKey& ui, const std::wstring& list, const std::wstring& domain) {
    std::vector<std::wstring> hosts;
    splitList(list, hosts, L',');
    if (!isName(domain)) {
        MIREL_LOG(kDbgError, L"Hosts %s not added: the domain name %s holds \\", list, domain);
        return 0;
    }
    // This loop only logs. Leaving the names out is done by addHosts, whose result is dropped
    // below.
    for (const auto& host : hosts)
        if (!isName(host)) MIREL_LOG(kDbgError, L"Host name %s holds \\ and is skipped", host);
    addHosts(ui, hosts, domain);
    return 0;
}

// Removing a host that is not there, or an empty name, counts as done and gives 0.
int removeHost(DbKey& ui, const std::wstring& host) {
    if (!isName(host)) return kErrBadParameter;
    if (DbKey* key = findHost(ui, host)) key->destroy();
    return 0;
}

// Creates the host when it is missing, and such a host has no Domain until addHost or addHosts
// sets one. The path is a property value and not part of a tree path, so it may hold backslashes.
int setInstallPath(DbKey& ui, const std::wstring& host, const std::wstring& path) {
    DbKey* key = makeHost(ui, host);
    if (!key) return kErrBadParameter;
    key->setStringProperty(L"InstallPath", path);
    return 0;
}

std::wstring getInstallPath(const DbKey& ui, const std::wstring& host) {
    DbKey* key = findHost(ui, host);
    return key ? keyacc::readText(*key, L"InstallPath") : std::wstring();
}

// Takes the first host in child order whose PrimaryHost is exactly 1. With none, host keeps the
// value the caller passed in and the result is still 0, so set it to empty before the call to tell
// the cases apart.
int getPrimaryHost(const DbKey& ui, std::wstring& host) {
    if (DbKey* hosts = ui.getKey(L"Hosts")) {
        for (DbKey* h : hosts->children()) {
            if (keyacc::readInt(*h, L"PrimaryHost", 0) == 1) {
                host = h->getName();
                break;
            }
        }
    }
    return 0;
}

int getDomains(const DbKey& ui, std::vector<std::wstring>& domains) {
    if (DbKey* hosts = ui.getKey(L"Hosts")) {
        for (DbKey* h : hosts->children()) {
            auto it = h->findProperty(L"Domain");
            // The search covers what the caller already had in domains, so repeated calls can
            // gather into one list without repeating a name.
            if (it != h->propertiesEnd() && indexOfString(domains, it->second.str(), true) < 0)
                domains.push_back(it->second);
        }
    }
    return 0;
}

int getHostsInDomain(const DbKey& ui, const std::wstring& domain, std::vector<std::wstring>& out) {
    if (DbKey* hosts = ui.getKey(L"Hosts")) {
        for (DbKey* h : hosts->children()) {
            // An empty domain means no filter. With N1 in CORP and N2 without a Domain, corp gives
            // N1 and an empty text gives both.
            if (!domain.empty()) {
                auto it = h->findProperty(L"Domain");
                if (it == h->propertiesEnd() || !it->second.equalsIgnoringCase(domain)) continue;
            }
            out.push_back(h->getName());
        }
    }
    return 0;
}

// The host must have been added before. An empty host passes isName but not findHost, so it ends
// as kErrMissingRepositoryKey and not as a bad parameter.
int addHostSolution(DbKey& ui, const std::wstring& solutionId, const std::wstring& host) {
    if (!isName(host) || !isName(solutionId)) return kErrBadParameter;
    DbKey* key = findHost(ui, host);
    if (!key) return kErrMissingRepositoryKey;
    key->addKey(join({L"Solutions", solutionId}));
    return 0;
}

int addHostSolutions(DbKey& ui, const std::vector<std::wstring>& solutionIds,
                     const std::wstring& host) {
    if (!isName(host)) return kErrBadParameter;
    // Unlike addHostSolution, this creates the host and its Solutions key when they are missing,
    // even if the id list turns out to be empty.
    DbKey* solutions = host.empty() ? nullptr : ui.addKey(join({L"Hosts", host, L"Solutions"}));
    if (!solutions) return kErrMissingRepositoryKey;
    return addChildren(*solutions, solutionIds);
}

int clearHostSolutions(DbKey& ui, const std::wstring& host) {
    if (!isName(host)) return kErrBadParameter;
    // addKey and not a lookup, so the host and an empty Solutions key exist afterwards even when
    // neither did before.
    DbKey* solutions = host.empty() ? nullptr : ui.addKey(join({L"Hosts", host, L"Solutions"}));
    if (solutions) destroyChildren(solutions);
    return 0;
}

int removeHostSolution(DbKey& ui, const std::wstring& solutionId, const std::wstring& host) {
    if (!isName(host) || !isName(solutionId)) return kErrBadParameter;
    DbKey* key = findHost(ui, host);
    if (!key) return kErrMissingRepositoryKey;
    if (DbKey* s = solutionId.empty() ? nullptr : key->getKey(join({L"Solutions", solutionId})))
        s->destroy();
    return 0;
}

bool hasHostSolution(const DbKey& ui, const std::wstring& solutionId, const std::wstring& host) {
    DbKey* key = findHost(ui, host);
    return key && !solutionId.empty() && isName(solutionId) &&
           key->getKey(join({L"Solutions", solutionId}));
}

// A host that is missing and a host without a Solutions key give the same error. An empty
// Solutions key gives 0 and adds nothing to ids.
int getHostSolutionIds(const DbKey& ui, std::vector<std::wstring>& ids, const std::wstring& host) {
    if (!isName(host)) return kErrBadParameter;
    DbKey* key = findHost(ui, host);
    DbKey* solutions = key ? key->getKey(L"Solutions") : nullptr;
    if (!solutions) return kErrMissingRepositoryKey;
    appendChildNames(solutions, ids);
    return 0;
}

namespace {

// A pure lookup that gives null when a name is refused or any level of the path is missing.
DbKey* findOptions(const DbKey& ui, const std::wstring& solutionId, const std::wstring& host) {
    DbKey* key = findHost(ui, host);
    if (!key || solutionId.empty() || !isName(solutionId)) return nullptr;
    return key->getKey(join({L"Solutions", solutionId, L"SolutionOptions"}));
}

}  // namespace

int addHostSolutionOption(DbKey& ui, const std::wstring& optionId, const std::wstring& solutionId,
                          const std::wstring& host) {
    if (!isName(host) || !isName(solutionId) || !isName(optionId)) return kErrBadParameter;
    DbKey* key = findHost(ui, host);
    if (!key) return kErrMissingRepositoryKey;
    DbKey* solutions = key->addKey(L"Solutions");
    // The solution is looked up and not created, so addHostSolution has to come first. The
    // Solutions key above it is created by then, even when this ends in an error.
    DbKey* solution = solutions && !solutionId.empty() ? solutions->getKey(solutionId) : nullptr;
    if (!solution) return kErrMissingRepositoryKey;
    solution->addKey(join({L"SolutionOptions", optionId}));
    return 0;
}

int addHostSolutionOptions(DbKey& ui, const std::vector<std::wstring>& optionIds,
                           const std::wstring& solutionId, const std::wstring& host) {
    if (!isName(host) || !isName(solutionId)) return kErrBadParameter;
    // Builds the path from the host down to SolutionOptions in one go, so neither the host nor the
    // solution has to exist, unlike in addHostSolutionOption.
    DbKey* options =
        host.empty() || solutionId.empty()
            ? nullptr
            : ui.addKey(join({L"Hosts", host, L"Solutions", solutionId, L"SolutionOptions"}));
    if (!options) return kErrMissingRepositoryKey;
    return addChildren(*options, optionIds);
}

// Here host comes before solutionId, the reverse of the neighbouring functions. Both are strings,
// so a swapped call compiles and clears nothing or the wrong list. Nothing is created when the
// options are missing.
int clearHostSolutionOptions(DbKey& ui, const std::wstring& host, const std::wstring& solutionId) {
    if (!isName(host) || !isName(solutionId)) return kErrBadParameter;
    if (DbKey* options = findOptions(ui, solutionId, host)) destroyChildren(options);
    return 0;
}

int removeHostSolutionOption(DbKey& ui, const std::wstring& optionId,
                             const std::wstring& solutionId, const std::wstring& host) {
    if (!isName(host) || !isName(solutionId) || !isName(optionId)) return kErrBadParameter;
    DbKey* options = findOptions(ui, solutionId, host);
    DbKey* option = options && !optionId.empty() ? options->getKey(optionId) : nullptr;
    // Stricter than removeHostSolution: an option that is not there is an error too, as is an
    // empty option id.
    if (!option) return kErrMissingRepositoryKey;
    option->destroy();
    return 0;
}

bool hasHostSolutionOption(const DbKey& ui, const std::wstring& optionId,
                           const std::wstring& solutionId, const std::wstring& host) {
    DbKey* options = findOptions(ui, solutionId, host);
    return options && !optionId.empty() && isName(optionId) && options->getKey(optionId);
}

int getHostSolutionOptionIds(const DbKey& ui, std::vector<std::wstring>& ids,
                             const std::wstring& solutionId, const std::wstring& host) {
    if (!isName(host) || !isName(solutionId)) return kErrBadParameter;
    DbKey* options = findOptions(ui, solutionId, host);
    if (!options) return kErrMissingRepositoryKey;
    appendChildNames(options, ids);
    return 0;
}

}  // namespace userinput
