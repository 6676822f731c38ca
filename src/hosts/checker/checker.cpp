#include "hosts/checker/checker.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/utils.h"
#include "platform/cluster/cluster_description.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "probes/common/check_interfaces.h"
#include "repository/check.h"
#include "repository/check_option.h"
#include "repository/cluster_dr.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

constexpr const wchar_t* kUsage =
    L"usage: checkhost --nodes N1,N2 [--primary N1] [--groups System,Cluster] [--ids 10,21] "
    L"[--out results.xml] [--solution S1,S2] [--options O1,O2] "
    L"[--clusters C1,C2 [--primary-cluster C1]]";
constexpr const wchar_t* kWorkgroup = L"WORKGROUP";
constexpr const wchar_t* kResultsFile = L"results.xml";
constexpr int kInstallation = 1;
constexpr int kConfigurationCheck = 9;
constexpr int kDiskSpaceCheckId = 16;
constexpr int kEnvironmentCheckId = 36;
constexpr int kAnalysisCheckId = 21;
constexpr std::uint32_t kMsgInternalError = 0xC00A004A;
constexpr std::uint32_t kMsgReason = 0xC00A00AC;
constexpr int kStatusFailed = 2;

bool isNumber(const std::wstring& text) {
    std::size_t i = text[0] == L'-' || text[0] == L'+' ? 1 : 0;
    if (i == text.size() || text.size() - i > 9) return false;
    for (; i < text.size(); ++i)
        if (text[i] < L'0' || text[i] > L'9') return false;
    return true;
}

// The domain a computer belongs to: what the computer says, else the directory's member lists,
// else the workgroup.
std::wstring domainOf(const std::wstring& node) {
    plat::WkstaInfo100 info;
    if (plat::NetWkstaGetInfo(node.c_str(), info) == 0 && !info.langroup.empty())
        return info.langroup;
    for (const plat::SimDomain& domain : plat::allDomains())
        if (indexOfString(domain.listed, node, true) >= 0 && !domain.hasLeft(node))
            return domain.name;
    return kWorkgroup;
}

// Why the failed items of an option failed, for a report whose own reason is empty (the
// service-group and resource-type checks keep theirs on the items): each distinct reason once,
// in the items' order, followed by the titles of the items that gave it unless it names them.
std::wstring failedItemReasons(DbKey* option) {
    const std::wstring label = FormatResourceMessage(kMsgReason);
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> reasons;
    for (DbKey* item : asCheckOption(option).getSubOptions(2)) {
        const auto view = asCheckOption(item);
        if (view.getStatus() != kStatusFailed) continue;
        const std::wstring text = view.getErrorMsg();
        const std::size_t at = text.rfind(label);
        if (at == std::wstring::npos || at + label.size() == text.size()) continue;
        std::wstring reason = text.substr(at + label.size());
        auto found = std::find_if(reasons.begin(), reasons.end(),
                                  [&](const auto& r) { return r.first == reason; });
        if (found == reasons.end()) found = reasons.insert(reasons.end(), {std::move(reason), {}});
        const std::wstring title = view.getDisplayTitle();
        if (found->first.find(title) == std::wstring::npos) found->second.push_back(title);
    }
    std::wstring out;
    for (const auto& [reason, titles] : reasons) {
        if (!out.empty()) out += L"; ";
        out += reason;
        for (std::size_t i = 0; i < titles.size(); ++i)
            out += (i == 0 ? L" (" : L", ") + titles[i] + (i + 1 == titles.size() ? L")" : L"");
    }
    return out;
}

// A module name a check group gives must stay inside the installer folder.
bool isBareFileName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == std::wstring::npos;
}

// A text of the check whose length is not known beforehand.
template <typename Get>
std::wstring readText(Get get) {
    for (int capacity : {256, 4096, 65536}) {
        std::wstring buffer(std::size_t(capacity), L'\0');
        if (get(buffer.data(), capacity) == kCheckOk) return buffer.c_str();
    }
    return {};
}

// Every text of a row or a note is shown by the platform's one rule (plat::foldLine).
std::wstring foldLines(const std::wstring& text) { return plat::foldLine(text); }

std::wstring padded(const std::wstring& text, std::size_t width) {
    return text + std::wstring(width > text.size() ? width - text.size() : 0, L' ');
}

std::uint32_t writeTo(int handle, const std::wstring& text) {
    const std::string bytes = plat::toUtf8(text);
    return plat::writeHandle(handle, bytes.data(), bytes.size());
}

void writeOut(int which, const std::wstring& text) {
    (void)writeTo(plat::GetStdHandle(which), text);
}

}  // namespace

CheckerRun::CheckerRun(const CheckerOptions& options) : options_(options) {}

// The plug-ins are never unloaded: keys they made carry their code, and their module state (the
// logger, built once and kept to the end of the process) lives as long as the process.
CheckerRun::~CheckerRun() {
    MirelDb = nullptr;
    repository_.reset();
}

int CheckerRun::run() {
    // Texts of discovery and of the reports come from the language module beside the program.
    (void)loadMessageLibrary(L"enu\\lexicon.dll", L"");
    if (int rc = resolveNodes()) return rc;
    if (int rc = buildRepository()) return rc;
    if (int rc = chooseGroups()) return rc;
    if (int rc = chooseSolutions()) return rc;
    if (int rc = describeClusters()) return rc;
    for (const Node& node : nodes_) prepareNode(node);
    // The nodes are discovered as for a configuration check, which gathers every fact the checks
    // read; solutions to install make the run an installation of them, which the analysis
    // check judges.
    if (!options_.solutions.empty()) repository_->getUserInput().setInstallMode(kInstallation);
    bool failed = false;
    for (DbKey* group : groups_) {
        int rc = runGroup(group, failed);
        if (rc != 0) return rc;
    }
    if (int rc = writeResults()) return rc;
    // An id asked for that no check answered is no pass: it names no selected check of the
    // chosen groups' plug-ins.
    std::vector<std::int32_t> unanswered;
    for (std::int32_t id : options_.ids) {
        const bool ran = std::any_of(rows_.begin(), rows_.end(),
                                     [&](const CheckRow& r) { return r.checkId == id; });
        if (!ran && std::find(unanswered.begin(), unanswered.end(), id) == unanswered.end())
            unanswered.push_back(id);
    }
    if (!unanswered.empty()) {
        std::wstring list;
        for (std::int32_t id : unanswered)
            list += (list.empty() ? L"" : L", ") + std::to_wstring(id);
        return bad(L"No check ran for the CheckID(s) " + list +
                   L": none is a selected check of the chosen groups that their plug-in makes.");
    }
    return failed ? kCheckerSomeFailed : kCheckerAllPassed;
}

// A reason names values as given: folded like a row, so none prints a line of its own.
int CheckerRun::bad(std::wstring reason) {
    error_ = foldLines(reason);
    return kCheckerBadInput;
}

int CheckerRun::resolveNodes() {
    for (const std::wstring& given : options_.nodes) {
        const std::wstring name = toUpper(given);
        if (plat::NetValidateName(nullptr, name.c_str(), plat::NetSetupMachine) !=
            plat::kErrDupName)
            return bad(L"'" + given + L"' is not a computer of the network.");
        nodes_.push_back({name, domainOf(name)});
    }
    primary_ = options_.primary.empty() ? nodes_.front().name : toUpper(options_.primary);
    for (const Node& n : nodes_)
        if (n.name == primary_) return 0;
    return bad(L"The primary host '" + options_.primary + L"' is not among the nodes.");
}

int CheckerRun::buildRepository() {
    repository_ = std::make_unique<MirelRepository>(L"MirelRepository");
    MirelDb = repository_.get();
    if (repository_->initFromProdInfoXML(nullptr, nullptr, nullptr) != 0)
        return bad(L"The product description productInformation.xml in " + getModuleFolder() +
                   L" could not be read.");
    (void)repository_->loadChecks();
    if (!repository_->getKey(L"Checks"))
        return bad(L"The check definitions Checks.xml in " + getModuleFolder() +
                   L" could not be read.");
    // The run's log folder, as the installer's own runs have one: the engine takes the node's log
    // folder name from it when a check runs a task on a node.
    std::wstring started;
    if (setupLogFolder(L"checkhost.log", started) == 0) {
        std::wstring key;
        plat::REGSAM sam = 0;
        getRegistryAccessCode(isWow64(), sam);
        wchar_t folder[kProductPathChars] = {};
        if (getProductRegistryPath(nullptr, key, 1, 0, 0) == 0 &&
            RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, key, L"LogPath", folder,
                                                sam) == 0)
            (void)repository_->setLogPath(folder);
    }
    UserInputView ui = repository_->getUserInput();
    ui.setInstallMode(kConfigurationCheck);
    for (const Node& n : nodes_) ui.addHost(n.name, n.domain, n.name == primary_);
    return 0;
}

int CheckerRun::chooseGroups() {
    const std::vector<DbKey*> all = repository_->getChecks(3);
    if (options_.groups.empty()) {
        groups_ = repository_->getChecks(2);
    } else {
        for (const std::wstring& name : options_.groups) {
            DbKey* found = nullptr;
            for (DbKey* g : all)
                if (compareStrings(g->getName(), name, true)) found = g;
            if (!found) return bad(L"Checks.xml has no check group '" + name + L"'.");
            groups_.push_back(found);
        }
    }
    ids_ = options_.ids;
    if (ids_.empty())
        for (DbKey* g : groups_)
            for (DbKey* option : asCheck(g).getCheckOptions(3))
                ids_.push_back(asCheckOption(option).getCheckID());
    return 0;
}

// The analysis's package check finds the packages below the media folder the product's registry
// key records, as the stager leaves it; a run from the media itself names its own folder when no
// folder is recorded.
static void recordMediaFolder() {
    std::wstring key, folder;
    plat::REGSAM sam = 0;
    getRegistryAccessCode(isWow64(), sam);
    if (getProductRegistryPath(nullptr, key, 1, 0, 0) != 0) return;
    RegistryAccess reg;
    if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, key, L"SourcePath", folder, sam) == 0 &&
        !folder.empty())
        return;
    (void)reg.Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, plat::REG_SZ, key, L"SourcePath",
                            getModuleFolder(), sam);
}

// The named solutions selected (with their components), and the disk space check's Value set in
// the definitions the nodes' copies are made from: megabytes of the selected components and the
// solutions' caches. The check adds the installer's own files itself.
int CheckerRun::chooseSolutions() {
    if (!options_.options.empty()) {
        DbKey* selected = repository_->addKey(L"UserInput\\Solutions\\SolutionOptions");
        for (const std::wstring& id : options_.options) (void)selected->setStringProperty(id, L"1");
    }
    if (options_.solutions.empty()) return 0;
    // Solutions to install: the run is judged as their installation on every node, so the
    // analysis check answers the install question for each of them.
    UserInputView ui = repository_->getUserInput();
    recordMediaFolder();
    std::int64_t megabytes = 0;
    DbKey* selected = repository_->addKey(L"UserInput\\Solutions");
    for (const std::wstring& id : options_.solutions) {
        DbKey* solution = repository_->getSolution(id);
        if (!solution) return bad(L"The product description has no solution '" + id + L"'.");
        auto view = asSolution(solution);
        (void)view.setSelected(true);
        (void)selected->setStringProperty(id, L"1");
        megabytes += view.getCacheSpaceRequired();
        for (const Node& n : nodes_) {
            (void)ui.addHostSolution(id, n.name);
            for (const std::wstring& option : options_.options)
                if (view.getSolutionOption(option))
                    (void)ui.addHostSolutionOption(option, id, n.name);
        }
    }
    for (DbKey* component : repository_->getComponents(2))
        megabytes += asComponent(component).getDiskSpaceRequired();
    const std::wstring value = std::to_wstring(megabytes);
    for (DbKey* group : repository_->getChecks(3))
        for (DbKey* option : asCheck(group).getCheckOptions(3))
            if (asCheckOption(option).getCheckID() == kDiskSpaceCheckId)
                (void)asCheckOption(option).setValue(value);
    return 0;
}

// One ClusterDR per named cluster under Clusters, read from the cluster server's description of it.
// No account is recorded: the checks reach the nodes with the program's own.
int CheckerRun::describeClusters() {
    if (options_.clusters.empty()) return 0;
    const std::wstring& primary =
        options_.primaryCluster.empty() ? options_.clusters.front() : options_.primaryCluster;
    DbKey* list = repository_->addKey(L"Clusters");
    for (const std::wstring& name : options_.clusters) {
        plat::ClusterDescription cluster;
        std::wstring why;
        if (plat::describeCluster(name, cluster, &why) != 0)
            return bad(L"The cluster '" + name + L"' could not be read: " + why);
        if (!list->addChild(makeClusterDR(cluster, compareStrings(name, primary, true))))
            return bad(L"The cluster '" + name + L"' could not be recorded.");
    }
    return 0;
}

// The node's values of the environment variables the check compares (an unset one is empty).
static void fillEnvironmentItems(DbKey* host, const DiscoveryInfo& info) {
    DbKey* option = host ? MirelDb->getCheckOption(kEnvironmentCheckId, host) : nullptr;
    if (!option) return;
    const std::vector<EnvironmentEntry> envs = info.GetEnvironmentEntries();
    for (DbKey* item : asCheckOption(option).getSubOptions(3)) {
        auto view = asCheckOption(item);
        const std::wstring name = view.getDisplayTitle();
        std::wstring value;
        for (const EnvironmentEntry& e : envs)
            if (compareStrings(e.Name, name, true)) value = e.Value;
        (void)view.setValue(value);
    }
}

// The node's engine object, its fresh facts and its copy of the chosen groups.
void CheckerRun::prepareNode(const Node& node) {
    auto* object = new zrNode(node.name, node.domain);
    object->SetSelected(1);
    (void)repository_->addKey(L"Hosts")->addChild(object);

    // Under WORKGROUP, as the installer's own validation does: a look-up under the node's
    // domain falls back to it, and so does one under the fixed domain some checks name.
    DiscoveryInfo info;
    const int discovered = Discovery().Discover(kWorkgroup, node.name, &info, kPhaseAll, true);
    if (discovered != 0)
        notes_.push_back(plat::wsprintf(L"Discovery of %s failed (0x%08X): %s", node.name,
                                        std::uint32_t(discovered), info.GetLastError()));
    // An installation is judged into the folder the installer offers by default.
    if (discovered == 0 && !options_.solutions.empty())
        (void)repository_->getUserInput().setInstallPath(
            node.name, info.GetProgramFilesFolder(0) + L"\\Calvory\\");

    DbKey* host = repository_->addKey(L"Results\\Hosts\\" + node.name);
    for (DbKey* g : groups_) (void)host->addChild(g->clone());
    // A node whose facts were never read has no values to record: empty ones would pass as
    // matching an unset variable.
    if (discovered == 0) fillEnvironmentItems(host, info);
}

int CheckerRun::loadPlugin(const std::wstring& name, Plugin*& out) {
    for (Plugin& p : plugins_)
        if (compareStrings(p.name, name, true)) {
            out = &p;
            return 0;
        }
    if (!isBareFileName(name))
        return bad(L"The check plug-in name '" + name + L"' is not a file name.");
    Plugin p{name};
    const std::wstring path = folderFilePath(L"", name);
    if (std::uint32_t rc = plat::loadLibrary(path, p.module); rc != 0)
        return bad(plat::wsprintf(L"The check plug-in %s could not be loaded (%u).", path, rc));
    plugins_.push_back(p);
    out = &plugins_.back();
    if (plat::getProcAddress(out->module, kGetCheckManagerSymbol, out->entry) != 0 || !out->entry)
        return bad(L"The check plug-in " + path + L" does not export GetCheckManager.");
    return 0;
}

int CheckerRun::runGroup(DbKey* group, bool& failed) {
    Plugin* plugin = nullptr;
    if (int rc = loadPlugin(asCheck(group).getRptDllName(), plugin)) return rc;
    ICheckManager* manager = plugin->entry(group, repository_.get());
    if (!manager) return bad(L"The check plug-in " + plugin->name + L" made no check manager.");
    ICheckList* list = nullptr;
    (void)manager->CreateChecks(&list, &ids_);
    int count = 0;
    if (list) (void)list->GetCount(&count);
    for (const Node& node : nodes_)
        for (int i = 0; i < count; ++i) {
            ICheck* check = nullptr;
            if (list->GetAt(i, &check) != kCheckOk || !check) continue;
            rows_.push_back(runCheck(*check, node));
            failed = failed || !rows_.back().passed;
        }
    if (list) list->Release();
    manager->Release();
    return 0;
}

CheckRow CheckerRun::runCheck(ICheck& check, const Node& node) {
    CheckRow row;
    row.node = node.name;
    row.checkId =
        wideToInt(readText([&](wchar_t* b, int c) { return check.GetProperty(L"CheckID", b, c); }));
    row.title = readText([&](wchar_t* b, int c) { return check.GetDisplayTitle(b, c); });
    try {
        wchar_t status[16] = {};
        row.passed =
            check.GetCheckSummary(status, 16, node.name.c_str(), node.domain.c_str()) == kCheckOk;
        // The check ran for this node: the summary comes without running it again.
        std::wstring buffer(256, L'\0');
        int length = int(buffer.size());
        CheckResult rc =
            check.GetSummary(buffer.data(), node.name.c_str(), node.domain.c_str(), &length);
        if (rc == kCheckMoreData && length > 0) {
            buffer.assign(std::size_t(length), L'\0');
            rc = check.GetSummary(buffer.data(), node.name.c_str(), node.domain.c_str(), &length);
        }
        if (rc == kCheckOk) row.text = buffer.c_str();
    } catch (const std::exception& e) {
        row.passed = false;
        row.text = foldLines(L"The check stopped: " + toWideString(e.what()));
        return row;
    }
    if (row.text.empty()) row.text = reportOf(row.checkId, node.name, row.passed);
    row.title = foldLines(row.title);
    row.text = foldLines(row.text);
    // A row that could not tell says why on standard error: which read failed on the node.
    if (!row.passed) {
        std::wstring cause = causeOf(row.checkId, node.name);
        if (cause.empty() &&
            row.text.find(FormatResourceMessage(kMsgInternalError)) != std::wstring::npos)
            cause = L"the check kept no cause.";
        if (!cause.empty())
            notes_.push_back(foldLines(plat::wsprintf(L"Check %d on %s could not tell: %s",
                                                      row.checkId, node.name, cause)));
    }
    return row;
}

std::wstring CheckerRun::causeOf(std::int32_t checkId, const std::wstring& node) const {
    const DbKey* host = repository_->getKey(L"Results\\Hosts\\" + node);
    const DbKey* option = host ? repository_->getCheckOption(checkId, host) : nullptr;
    std::wstring cause;
    if (option) (void)option->getStringProperty(L"Cause", cause);
    return cause;
}

// The report a report-style check left for the node, or why there is none.
std::wstring CheckerRun::reportOf(std::int32_t checkId, const std::wstring& node,
                                  bool passed) const {
    const DbKey* host = repository_->getKey(L"Results\\Hosts\\" + node);
    DbKey* option = host ? repository_->getCheckOption(checkId, host) : nullptr;
    if (!option) return passed ? L"" : L"The node has no result entry for this check.";
    std::wstring text = asCheckOption(option).getErrorMsg();
    // The analysis check keeps its reasons where the analysis wrote them, on the node's object.
    const DbKey* analysis = checkId == kAnalysisCheckId
                                ? repository_->getKey(L"Hosts\\" + node + L"\\Analysis")
                                : nullptr;
    if (text.empty() && analysis) (void)analysis->getStringProperty(L"Details", text);
    // A failed report that ends at its reason's label says why through its items.
    if (!passed && text.ends_with(FormatResourceMessage(kMsgReason)))
        text += failedItemReasons(option);
    return foldLines(text);
}

int CheckerRun::writeResults() {
    std::wstring folder, file = kResultsFile;
    if (!options_.out.empty()) {
        const WindowsPathParts parts = splitWindowsPath(options_.out);
        folder = parts.drive + parts.folder;
        file = parts.name + parts.extension;
        if (file.empty()) return bad(L"--out names no file: " + options_.out);
    }
    DbKey* results = repository_->addKey(L"Results");
    // Named as the user gave it: the folder and the name joined again would mix separators.
    if (KeyConverter().saveDbKeyToXMLFile(results, file, folder) != 0)
        return bad(L"The results could not be written to " +
                   (options_.out.empty() ? folderFilePath(folder, file) : options_.out) + L".");
    return 0;
}

int parseCheckerArguments(const std::vector<std::wstring>& args, CheckerOptions& options,
                          std::wstring& error) {
    options = CheckerOptions();
    // A reason names values as given, folded like a row (as CheckerRun::bad does), so none
    // prints a line of its own or a terminal's control sequence.
    auto bad = [&](const std::wstring& reason) {
        error = foldLines(reason) + L"\n" + kUsage;
        return kCheckerBadInput;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& name = args[i];
        static const wchar_t* const known[] = {L"--nodes",   L"--primary",  L"--groups",
                                               L"--ids",     L"--out",      L"--solution",
                                               L"--options", L"--clusters", L"--primary-cluster"};
        if (std::none_of(std::begin(known), std::end(known),
                         [&](const wchar_t* k) { return name == k; }))
            return bad(L"Unknown argument '" + name + L"'.");
        // The next option is no value: "--nodes --ids 16" lacks the nodes.
        if (i + 1 >= args.size() || args[i + 1].starts_with(L"--"))
            return bad(name + L" needs a value.");
        const std::wstring& value = args[++i];
        std::vector<std::wstring> items;
        (void)splitList(value, items, L',');
        if (name == L"--nodes") {
            for (const std::wstring& node : items)
                if (indexOfString(options.nodes, node, true) < 0) options.nodes.push_back(node);
        } else if (name == L"--primary") {
            options.primary = value;
        } else if (name == L"--groups") {
            for (const std::wstring& group : items)
                if (indexOfString(options.groups, group, true) < 0) options.groups.push_back(group);
        } else if (name == L"--ids") {
            for (const std::wstring& id : items) {
                if (!isNumber(id)) return bad(L"'" + id + L"' is not a CheckID.");
                options.ids.push_back(wideToInt(id));
            }
            if (items.empty()) return bad(L"--ids names no CheckID.");
        } else if (name == L"--solution") {
            for (const std::wstring& id : items)
                if (indexOfString(options.solutions, id, true) < 0) options.solutions.push_back(id);
            if (items.empty()) return bad(L"--solution names no solution.");
        } else if (name == L"--options") {
            for (const std::wstring& id : items)
                if (indexOfString(options.options, id, true) < 0) options.options.push_back(id);
            if (items.empty()) return bad(L"--options names no solution option.");
        } else if (name == L"--clusters") {
            for (const std::wstring& c : items)
                if (indexOfString(options.clusters, c, true) < 0) options.clusters.push_back(c);
            if (items.empty()) return bad(L"--clusters names no cluster.");
        } else if (name == L"--primary-cluster") {
            options.primaryCluster = value;
        } else {
            options.out = value;
        }
    }
    if (options.nodes.empty()) return bad(L"--nodes names no node.");
    if (!options.primaryCluster.empty() &&
        indexOfString(options.clusters, options.primaryCluster, true) < 0)
        return bad(L"The primary cluster '" + options.primaryCluster +
                   L"' is not among the clusters.");
    return 0;
}

std::wstring formatCheckRows(const std::vector<CheckRow>& rows) {
    std::size_t nodeWidth = 4, titleWidth = 5;
    // One line per row, whatever its texts hold.
    std::vector<CheckRow> folded = rows;
    for (CheckRow& r : folded) {
        r.node = foldLines(r.node);
        r.title = foldLines(r.title);
        r.text = foldLines(r.text);
        nodeWidth = std::max(nodeWidth, r.node.size());
        titleWidth = std::max(titleWidth, r.title.size());
    }
    std::wstring out = padded(L"Node", nodeWidth) + L"  CheckID  " + padded(L"Title", titleWidth) +
                       L"  Result  Summary\n";
    for (const CheckRow& r : folded) {
        std::wstring line = padded(r.node, nodeWidth) + L"  " +
                            padded(std::to_wstring(r.checkId), 7) + L"  " +
                            padded(r.title, titleWidth) + L"  " +
                            padded(r.passed ? L"passed" : L"failed", 6) + L"  " + r.text;
        while (!line.empty() && line.back() == L' ') line.pop_back();
        out += line + L"\n";
    }
    return out;
}

int CheckHostMain(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(plat::fromUtf8(argv[i]));
    CheckerOptions options;
    std::wstring error;
    int rc = parseCheckerArguments(args, options, error);
    // The results file is the user's, on the computer the checker is run on, not the node's.
    std::wstring out;
    if (rc == 0 && !options.out.empty() && plat::commandLinePath(options.out, out) != 0) {
        error = foldLines(L"--out names no file: " + options.out);
        rc = kCheckerBadInput;
    }
    if (rc != 0) {
        writeOut(plat::kStdError, L"checkhost: " + error + L"\n");
        return rc;
    }
    if (!out.empty()) options.out = std::move(out);
    // Standard output carries the table alone: what the plug-ins and the engine they run print
    // on the way goes to standard error. A standard handle the host was started without is
    // taken by the null device first, so neither the progress lines nor a file the run opens
    // lands in its place; a standard output that was closed is a table nobody gets.
    const bool outputClosed = plat::GetStdHandle(plat::kStdOutput) < 0;
    (void)plat::FillClosedStdHandles();
    plat::OsHandle table;
    int tableHandle = plat::GetStdHandle(plat::kStdOutput);
    if (tableHandle >= 0 && plat::DuplicateHandle(tableHandle, table) == 0 &&
        plat::SetStdHandle(plat::kStdOutput, plat::kStdError) == 0)
        tableHandle = table.get();
    CheckerRun run(options);
    rc = run.run();
    for (const std::wstring& note : run.notes()) writeOut(plat::kStdError, note + L"\n");
    std::uint32_t written = 0;
    if (!run.rows().empty())
        written = outputClosed ? std::uint32_t(plat::kErrInvalidHandle)
                               : writeTo(tableHandle, formatCheckRows(run.rows()));
    if (table.valid()) (void)plat::SetStdHandle(plat::kStdOutput, table.get());
    if (rc == kCheckerBadInput) writeOut(plat::kStdError, L"checkhost: " + run.error() + L"\n");
    // Rows nobody got are no result, whatever they say.
    if (written != 0) {
        writeOut(plat::kStdError,
                 L"checkhost: the table could not be written to standard output: " +
                     plat::withoutLineEnd(plat::errorText(written)) + L"\n");
        return kCheckerOutputFailed;
    }
    return rc;
}
