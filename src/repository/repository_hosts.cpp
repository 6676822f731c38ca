// The user's host choices as repository queries, and the Clusters and CustomRepository keys.
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

// Returned before anything is read or written when getUserInput() gives no view, so callers can
// tell a repository without UserInput from a host without a key, which gives
// kErrMissingRepositoryKey.
constexpr int kNoUserInput = 9;

}  // namespace

// Clears before adding, so a call replaces the host's earlier choice instead of merging with it:
// {a, b} followed by {b} leaves only b. An empty list leaves an empty Solutions key. The result is
// that of the add.
int MirelRepository::setHostSolutions(const std::wstring& host,
                                      const std::vector<std::wstring>& solutionIds) {
    UserInputView ui = getUserInput();
    if (!ui) return kNoUserInput;
    ui.clearHostSolutions(host);
    return ui.addHostSolutions(solutionIds, host);
}

int MirelRepository::setHostSolutionOptions(const std::wstring& host,
                                            const std::wstring& solutionId,
                                            const std::vector<std::wstring>& optionIds) {
    UserInputView ui = getUserInput();
    if (!ui) return kNoUserInput;
    // Only this solution's options are replaced; those recorded for the host's other solutions
    // stay. Mind the argument order: the clear takes the host first, the add takes it last, and
    // both are strings, so a swap would still compile.
    ui.clearHostSolutionOptions(host, solutionId);
    return ui.addHostSolutionOptions(optionIds, solutionId, host);
}

int MirelRepository::getHostSolutionIds(const std::wstring& host,
                                        std::vector<std::wstring>& ids) const {
    UserInputView ui = getUserInput();
    if (!ui) return kNoUserInput;
    // Ids are appended to what the caller's vector already holds, and an error leaves the vector
    // as it was.
    return ui.getHostSolutionIds(ids, host);
}

int MirelRepository::getHostSolutionOptionIds(const std::wstring& host,
                                              const std::wstring& solutionId,
                                              std::vector<std::wstring>& ids) const {
    UserInputView ui = getUserInput();
    if (!ui) return kNoUserInput;
    return ui.getHostSolutionOptionIds(ids, solutionId, host);
}

int MirelRepository::getHosts(std::vector<std::wstring>& hosts) const {
    UserInputView ui = getUserInput();
    if (!ui) return kNoUserInput;
    return ui.getHostsInDomain(L"", hosts);
}

int MirelRepository::setHostsDomain(const std::vector<std::wstring>& hosts,
                                    const std::wstring& domain) {
    UserInputView ui = getUserInput();
    if (!ui) return kNoUserInput;
    return ui.addHosts(hosts, domain);
}

// The result runs parallel to the recorded ids. An id that the product description lacks gives a
// null entry: a, gone, b becomes SA, null, SB, so callers must check each pointer. A failed read
// gives an empty list, the same as no choice.
std::vector<DbKey*> MirelRepository::getHostSolutions(const std::wstring& host) const {
    std::vector<DbKey*> solutions;
    std::vector<std::wstring> ids;
    if (getHostSolutionIds(host, ids) != 0) return solutions;
    solutions.reserve(ids.size());
    for (const auto& id : ids) solutions.push_back(getSolution(id));
    return solutions;
}

std::vector<DbKey*> MirelRepository::getHostSolutionOptions(const std::wstring& host,
                                                            const std::wstring& solutionId) const {
    std::vector<DbKey*> options;
    std::vector<std::wstring> solutionIds;
    if (!solutionId.empty())
        solutionIds.push_back(solutionId);
    else if (getHostSolutionIds(host, solutionIds) != 0)
        return options;
    // Each option is looked up in the solution it was chosen for: two solutions may offer options
    // with the same id, and the first solution's option is not the one the host gets.
    for (const auto& id : solutionIds) {
        std::vector<std::wstring> optionIds;
        // A solution without recorded options is passed over, so the remaining solutions still
        // give theirs.
        if (getHostSolutionOptionIds(host, id, optionIds) != 0) continue;
        for (const auto& optionId : optionIds) options.push_back(getSolutionOption(optionId, id));
    }
    return options;
}

// A key whose name is already under Clusters, ignoring case, is merged into the existing one.
// Fetch the cluster again through getClusters() instead of relying on the pointer passed in.
int MirelRepository::addCluster(DbKey* key) {
    if (!key) return 9;
    (void)addKey(L"Clusters")->addChild(key);
    return 0;
}

std::vector<DbKey*> MirelRepository::getClusters() const {
    const DbKey* clusters = getKey(L"Clusters");
    return clusters ? clusters->getChildren() : std::vector<DbKey*>{};
}

int MirelRepository::addCustomRepositoryKey(DbKey* key) {
    if (!key) return 9;
    (void)addKey(L"CustomRepository")->addChild(key);
    return 0;
}

int MirelRepository::addCustomRepositoryPath(const std::wstring& path) {
    if (path.empty()) return 9;
    // A path with an empty part between separators names no key.
    return addKey(L"CustomRepository")->addKey(path) ? 0 : 9;
}

// Reads without creating CustomRepository or any part of the path, in contrast to
// addCustomRepositoryPath().
DbKey* MirelRepository::getCustomRepositoryKey(const std::wstring& path) const {
    const DbKey* custom = getKey(L"CustomRepository");
    return custom && !path.empty() ? custom->getKey(path) : nullptr;
}

std::wstring MirelRepository::getLogPath() const { return keyacc::readText(*this, L"LogPath"); }

DbKey* MirelRepository::getRepositoryInitParams() const { return getKey(L"RepositoryInitParams"); }

DbKey* MirelRepository::getCustomRepository() const { return getKey(L"CustomRepository"); }
