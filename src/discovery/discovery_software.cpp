// What software a node has: the components the task list discovery.xml names, the maker's
// registry tree (this installer's own records among it) and the uninstall entries.
#include <memory>

#include "discovery/discovery.h"
#include "discovery/discovery_internal.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "ncim/node.h"
#include "platform/registry.h"
#include "repository/discovery_layout.h"

using namespace dlayout;
using namespace discdetail;

namespace {

const wchar_t* const kTaskList = L"discovery.xml";
const wchar_t* const kUninstallPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t* const kUninstallPath32 =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring text(const DbKey& key, std::wstring_view name) {
    std::wstring v;
    key.getStringProperty(name, v);
    return v;
}

// An entry of the task list (a component, or one of its service packs or hot fixes).
struct TaskEntry {
    std::wstring regKey, versionProp, requiredVersion, locationProp, codeProp, displayName, id;
    int show = 1;

    explicit TaskEntry(const DbKey& e)
        : regKey(text(e, L"DiscoverRegKey")),
          versionProp(text(e, L"DisplayVersionProp")),
          requiredVersion(text(e, L"VersionValueProp")),
          locationProp(text(e, L"InstallLocationProp")),
          codeProp(text(e, L"ProductCodeProp")),
          displayName(text(e, L"DisplayName")),
          id(text(e, L"ID")) {
        int v = 1;
        if (e.getIntProperty(L"Show", v) == 0 && v == 0) show = 0;
    }
};

// What the node's registry says of an entry that is present.
struct Found {
    std::wstring version, code, location;
};

// A value not there reads as empty; one of another type, too long or not reachable leaves the
// component unknown, so found is then not complete and the answer says so.
NodeAnswer readFound(NCIMNode& node, const TaskEntry& e, Found& found) {
    const std::pair<const std::wstring*, std::wstring*> reads[] = {
        {&e.versionProp, &found.version},
        {&e.codeProp, &found.code},
        {&e.locationProp, &found.location}};
    for (const auto& [name, into] : reads) {
        if (node.ReadRegistryText(plat::HKEY_LOCAL_MACHINE, e.regKey, *name, kAll, *into) ==
            NodeAnswer::Unreadable)
            return NodeAnswer::Unreadable;
    }
    return NodeAnswer::Present;
}

void writeFound(DbKey& key, const Found& f, const std::wstring& displayName) {
    key.setStringProperty(kVersion, f.version);
    key.setStringProperty(kGuid, f.code);
    key.setStringProperty(kInstallLocation, f.location);
    key.setStringProperty(kDisplayName, displayName);
}

// A key the node's registry could not answer for: the node's software is not known, so its
// discovery fails rather than record the component as missing.
int unreadable(const std::wstring& key) {
    MIREL_LOG(kDbgError, L"The registry key %s of the node cannot be read\n", key);
    return int(kDiscFailed);
}

// Service packs or hot fixes of a component: the last one present wins the one key.
int discoverUpdates(NCIMNode& node, const DbKey& entry, const wchar_t* listName,
                    const wchar_t* keyName, const wchar_t* failText, DbKey& component) {
    const DbKey* list = entry.getKey(listName);
    if (!list) return 0;
    for (const DbKey* child : list->children()) {
        TaskEntry update(*child);
        const NodeAnswer there =
            node.FindRegistryKey(plat::HKEY_LOCAL_MACHINE, update.regKey, kAll);
        if (there == NodeAnswer::Unreadable) return unreadable(update.regKey);
        if (there == NodeAnswer::Absent) continue;
        Found found;
        if (readFound(node, update, found) == NodeAnswer::Unreadable)
            return unreadable(update.regKey);
        DbKey* key = addChildKey(&component, keyName);
        if (!key) {
            MIREL_LOG(kDbgError, L"%s", failText);
            return int(kDiscFailed);
        }
        writeFound(*key, found, update.displayName);
    }
    return 0;
}

using FormOf = TreeValueForm (*)(const std::vector<std::wstring>&, std::wstring_view);

// The tree read's rule from the values' forms: a value this installer reads is a text of its form
// or unreadable; one nobody reads is carried when it can be, as the key converter would, and
// otherwise left out.
TreeValueRule treeRule(FormOf formOf) {
    return [formOf](const TreeValue& v) {
        const TreeValueForm form = formOf(v.keys, v.name);
        if (form == TreeValueForm::Unread)
            return v.text ? TreeValueUse::Keep : TreeValueUse::LeaveOut;
        if (!v.text) return TreeValueUse::Unreadable;
        if (form == TreeValueForm::Code) return TreeValueUse::Keep;
        if (form == TreeValueForm::Number && v.type == plat::REG_DWORD) return TreeValueUse::Keep;
        if (v.type != plat::REG_SZ && v.type != plat::REG_EXPAND_SZ)
            return TreeValueUse::Unreadable;
        const bool ofForm = form == TreeValueForm::Version  ? isVersionText(*v.text)
                            : form == TreeValueForm::Number ? isNumberText(*v.text)
                                                            : true;
        return ofForm ? TreeValueUse::Keep : TreeValueUse::Unreadable;
    };
}

// Reads a key of the node's registry whole and merges it below parent as a key of that name
// (views of one key merge into one): present or absent as the registry answers; unreadable when
// the key, a key below it or a value it reads by formOf could not be read.
NodeAnswer mergeNodeTree(NCIMNode& node, const wchar_t* path, plat::REGSAM access,
                         const wchar_t* name, FormOf formOf, DbKey& parent) {
    DbKeyPtr tree;
    std::uint32_t error = 0;
    std::wstring failedAt;
    const NodeAnswer answer = node.ReadRegistryTree(plat::HKEY_LOCAL_MACHINE, path, access, name,
                                                    treeRule(formOf), tree, &error, &failedAt);
    if (answer == NodeAnswer::Unreadable)
        MIREL_LOG(kDbgError, L"The registry key %s of the node cannot be read whole at %s (%u)\n",
                  path, failedAt, error);
    if (answer == NodeAnswer::Present) (void)parent.addChild(tree.release());
    return answer;
}

}  // namespace

int Discovery::DiscoverInstalledComponents(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"DiscoverInstalledComponents");
    MIREL_LOG(kDbgError, L"Discovering installed components .... \n");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    try {
        DbKey* software = addChildKey(nodeKey, kSoftware);
        if (!software) {
            MIREL_LOG(kDbgError, L"Can not add SOFTWARE_KEY \n");
            return int(kDiscFailed);
        }
        // Read anew for every node: the media may change between runs of the wizard.
        std::unique_ptr<DbKey> tasks(KeyConverter().loadDbKeyFromXMLFile(kTaskList, L""));
        if (!tasks) {
            MIREL_LOG(kDbgError, L"Can not read the discovery.xml file \n");
            return kDiscTaskListUnreadable;
        }
        const DbKey* components = tasks->getKey(L"Components");
        if (!components) {
            MIREL_LOG(kDbgError, L"Can not read the discovery.xml file \n");
            return kDiscTaskListNoComponents;
        }
        for (const DbKey* entry : components->children()) {
            TaskEntry e(*entry);
            const NodeAnswer there = node.FindRegistryKey(plat::HKEY_LOCAL_MACHINE, e.regKey, kAll);
            if (there == NodeAnswer::Unreadable) return unreadable(e.regKey);
            if (there == NodeAnswer::Absent) continue;
            MIREL_LOG(kDbgInfo, L"Found software %s\n", e.id);
            Found found;
            if (readFound(node, e, found) == NodeAnswer::Unreadable) return unreadable(e.regKey);
            if (!e.requiredVersion.empty() &&
                !compareStrings(e.requiredVersion, found.version, true))
                continue;
            // An id is a key name of the task list, never a path into the node key: an empty id
            // or one holding "\\" is refused, and the node's discovery fails like any key that
            // cannot be made.
            DbKey* component = addChildKey(software, e.id);
            if (!component) {
                MIREL_LOG(kDbgError, L"Can not add key compID for component \n");
                return int(kDiscFailed);
            }
            writeFound(*component, found, e.displayName);
            component->setIntProperty(kShow, e.show);
            if (int rc =
                    discoverUpdates(node, *entry, L"SERVICEPACKS", kServicePackKey,
                                    L"Can not add key ServicePack for component \n", *component))
                return rc;
            if (int rc = discoverUpdates(node, *entry, L"HOTFIXES", kHotfixKey,
                                         L"Can not add key HotFix for component \n", *component))
                return rc;
        }
        const NodeAnswer cluster = node.FindRegistryKey(plat::HKEY_LOCAL_MACHINE, L"Cluster", kAll);
        const NodeAnswer service = node.FindRegistryKey(
            plat::HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\ClusSvc", kAll);
        if (cluster == NodeAnswer::Unreadable || service == NodeAnswer::Unreadable)
            return unreadable(L"Cluster");
        if (cluster == NodeAnswer::Present && service == NodeAnswer::Present) {
            if (!addChildKey(software, kClusterServiceComponent)) return int(kDiscFailed);
        }
    } catch (...) {
        MIREL_LOG(kDbgError, L"Exception occured during discovering installed components\n");
        return int(kDiscFailed);
    }
    return 0;
}

int Discovery::DiscoverInstalledSolutions(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"DiscoverInstalledSolutions");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    MIREL_LOG(kDbgError, L"Discovering installed solutions .... \n");
    try {
        DbKey* software = addChildKey(nodeKey, kSoftware);
        if (!software) {
            MIREL_LOG(kDbgError, L"Can not add the key SOFTWARE_KEY\n");
            return int(kDiscFailed);
        }
        MIREL_LOG(kDbgError, L"Detecting for installed solutions\n");
        MIREL_LOG(kDbgError, L"Checking for installed solutions\n");

        struct View {
            const wchar_t* path;
            plat::REGSAM access;
            const wchar_t* found;
            const wchar_t* missing;  // null: nothing is logged
            const wchar_t* failed;
        };
        const View views[] = {
            {L"SOFTWARE\\Wow6432Node\\Calvory", kRead, L"Found CALVORY key under wow64 \n",
             L"There is no CALVORY key under wow64\n", L"Can not convert the key CALVORY\n"},
            {L"SOFTWARE\\Calvory", kRead, L"Found CALVORY key\n", nullptr,
             L"Can not convert the key CALVORY 64 bit hive \n"},
            {L"SOFTWARE\\Calvory", kAll64, L"Found CALVORY key on local 64 bit registry\n",
             L"There is no CALVORY key \n", L"Can not convert the key CALVORY\n"},
        };
        for (const View& v : views) {
            // The 64-bit view is read only on the local computer of a 64-bit system.
            if (v.access == kAll64 && !(repositoryIs64() && node.IsLocalNode())) continue;
            switch (mergeNodeTree(node, v.path, v.access, kVendor, vendorValueForm, *software)) {
                case NodeAnswer::Absent:
                    if (v.missing) MIREL_LOG(kDbgError, L"%s", v.missing);
                    break;
                case NodeAnswer::Present:
                    MIREL_LOG(kDbgError, L"%s", v.found);
                    break;
                case NodeAnswer::Unreadable:
                    MIREL_LOG(kDbgError, L"%s", v.failed);
                    return int(kDiscFailed);
            }
        }
    } catch (...) {
        MIREL_LOG(kDbgError, L"Exception occured during discovering installed solution\n");
        return int(kDiscFailed);
    }
    return 0;
}

int Discovery::DiscoverUninstallKey(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"DiscoverUninstallKey");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    MIREL_LOG(kDbgError, L"Discovering Uninstall keys .... \n");
    try {
        struct Read {
            const wchar_t* path;
            plat::REGSAM access;
            const wchar_t* found;
        };
        // Merged in this order: a value present in several views keeps the text of the last.
        const Read reads[] = {
            {kUninstallPath, kRead, L"Found Uninstallkey key under wow64 \n"},
            {kUninstallPath32, kRead, L"Found Uninstall key under wow64 with second call\n"},
            {kUninstallPath, kAll64, L"Found Uninstall key under 64-bit hive \n"},
        };
        for (const Read& r : reads) {
            switch (
                mergeNodeTree(node, r.path, r.access, kUninstall, uninstallValueForm, *nodeKey)) {
                case NodeAnswer::Absent:
                    break;
                case NodeAnswer::Present:
                    MIREL_LOG(kDbgError, L"%s", r.found);
                    break;
                case NodeAnswer::Unreadable:
                    MIREL_LOG(kDbgError, L"Can not convert the key Uninstall\n");
                    return int(kDiscFailed);
            }
        }
    } catch (...) {
        MIREL_LOG(kDbgError, L"Exception occured during discovering installed solution\n");
        return int(kDiscFailed);
    }
    return 0;
}
