/*
 * Answers questions about one solution by reading the lists under its key, and finds out what a
 * solution has left on a node. Component names go through repositoryComponent to the process's
 * repository, so the keys handed out are the repository's own; a name it does not know gives no
 * key. The message functions pick entries by Mode and turn message ids into text. The last two
 * functions compare the repository with the node's discovery tree, searching for records while
 * holding the tree's lock, and build on the option and parent lookups above them.
 */
#include "repository/solution.h"

#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/message_key.h"
#include "repository/product.h"
#include "repository/repository.h"
#include "repository/solution_option.h"
#include "repository/solution_records.h"

namespace solution {

namespace {

const wchar_t* const kParagraphEnd = L"\n\n";

DbKey* repositoryComponent(const std::wstring& name) {
    return MirelDb ? MirelDb->getComponent(name) : nullptr;
}

}  // namespace

// The components are the repository's own keys, not copies, so the call also reaches components
// that another solution lists. The result is 0 in every case.
int setSelected(DbKey& s, bool selected) {
    keyacc::writeFlag(s, L"Selected", selected);
    for (DbKey* c : getComponents(s)) asComponent(c).setSelected(selected);
    return 0;
}

std::vector<DbKey*> getSolutionOptions(const DbKey& s, int filter) {
    std::vector<DbKey*> options = keyacc::entryList(s, L"SolutionOptions");
    if (filter != 2 && filter != 4) return options;
    std::vector<DbKey*> out;
    for (DbKey* o : options) {
        bool has = o->hasProperty(L"Selected");
        bool one = keyacc::readInt(*o, L"Selected", 0) == 1;
        // Both filters need Selected to be present: 1 goes to filter 2, 0 or 3 to filter 4, and an
        // option without the property appears in neither.
        if (filter == 2 ? has && one : has && !one) out.push_back(o);
    }
    return out;
}

DbKey* getSolutionOption(const DbKey& s, const std::wstring& optionId) {
    for (DbKey* o : keyacc::entryList(s, L"SolutionOptions"))
        if (plat::iequals(keyacc::readText(*o, L"OptionID"), optionId)) return o;
    return nullptr;
}

std::vector<DbKey*> getComponents(const DbKey& s) {
    std::vector<DbKey*> listed;
    for (const auto& name : keyacc::nameList(s, L"Components"))
        if (DbKey* c = repositoryComponent(name)) listed.push_back(c);
    std::vector<DbKey*> ordered;
    if (MirelDb) MirelDb->orderByInstallSequence(listed, ordered);
    return ordered;
}

DbKey* getComponent(const DbKey& s, const std::wstring& name) {
    // A component the repository knows but this solution does not list gives null, and so does a
    // listed one the repository lacks.
    for (const auto& item : keyacc::nameList(s, L"Components"))
        if (plat::iequals(item, name)) return repositoryComponent(item);
    return nullptr;
}

std::vector<DbKey*> getProducts(const DbKey& s, int kind, int mode) {
    const wchar_t* list = productListName(kind);
    if (!list) return {};
    // 10 switches the Mode filter off, so it cannot be used to ask for entries whose Mode is 10.
    return mode == 10 ? keyacc::entryList(s, list) : keyacc::entryList(s, list, L"Mode", mode);
}

std::vector<std::wstring> getParentProductIDs(const DbKey& s) {
    std::vector<std::wstring> ids;
    for (DbKey* p : keyacc::entryList(s, L"MustExistProducts"))
        if (asProduct(p).isParent()) ids.push_back(asProduct(p).getProductID());
    return ids;
}

std::vector<DbKey*> getSystemChecksForMode(const DbKey& s, int mode, const std::wstring& name) {
    std::vector<DbKey*> out;
    // The name must match exactly here, case included, unlike in the option and component lookups.
    for (DbKey* m : keyacc::entryList(s, L"SystemChecks", L"Mode", mode))
        if (asMessage(m).getName() == name) out.push_back(m);
    return out;
}

std::vector<std::wstring> getIncludeExclude(const DbKey& s, int which, int titles) {
    std::vector<std::wstring> out;
    for (auto& id : keyacc::nameList(s, which == 1 ? L"Include" : L"Exclude")) {
        if (id.empty()) continue;
        // Ids are passed through unchecked, but titles need a known solution, so with titles 1 the
        // result can be shorter than the list and positions need not correspond.
        if (titles != 1) {
            out.push_back(std::move(id));
        } else if (DbKey* other = MirelDb ? MirelDb->getSolution(id) : nullptr) {
            out.push_back(asSolution(other).getDisplayTitle());
        }
    }
    return out;
}

std::wstring getWarningMsgs(const DbKey& s, int mode) {
    std::wstring result;
    for (DbKey* entry : keyacc::entryList(s, L"WarningMsgs", L"Mode", mode)) {
        // An entry counts only if at least one of its SelectedComponents is selected now; without
        // that list, or with an empty one, it is skipped.
        if (!entry->getKey(L"SelectedComponents")) continue;
        bool anySelected = false;
        for (const auto& name : keyacc::nameList(*entry, L"SelectedComponents")) {
            DbKey* c = repositoryComponent(name);
            if (c && asComponent(c).isSelected()) {
                anySelected = true;
                break;
            }
        }
        if (!anySelected) continue;
        std::uint32_t id = keyacc::readMsgId(*entry);
        if (id == 0) continue;
        std::wstring param = keyacc::readText(*entry, L"Param1");
        result +=
            param.empty() ? keyacc::messageTextOfId(id) : keyacc::messageTextOfId(id, {param});
        result += kParagraphEnd;
    }
    return result;
}

std::wstring getPreReqMsgs(const DbKey& s, int mode) {
    std::wstring result;
    for (DbKey* entry : keyacc::entryList(s, L"PreReqMsgs", L"Mode", mode)) {
        std::uint32_t id = keyacc::readMsgId(*entry);
        if (id == 0) continue;
        result += keyacc::messageTextOfId(id);
        result += kParagraphEnd;
    }
    return result;
}

std::wstring getLastEntryText(const DbKey& s, const wchar_t* list, int mode) {
    std::wstring result;
    for (DbKey* entry : keyacc::entryList(s, list, L"Mode", mode))
        if (entry->hasProperty(L"MsgID")) result = keyacc::readText(*entry, L"MsgID");
    return result;
}

std::wstring getPostInstallInstructions(const DbKey& s, int mode) {
    std::wstring result;
    for (DbKey* entry : keyacc::entryList(s, L"PostInstallInstructions", L"Mode", mode)) {
        if (!entry->hasProperty(L"MsgID")) continue;
        result = keyacc::readText(*entry, L"MsgID");
        // A text that parses as a message id is replaced by that message and a paragraph end;
        // read-a, for example, is returned as it is. Assigning instead of appending makes the last
        // entry with a MsgID the answer.
        if (std::uint32_t id = keyacc::parseMsgId(result))
            result = keyacc::messageTextOfId(id) + kParagraphEnd;
    }
    return result;
}

std::vector<DbKey*> getUnInstallComponents(const DbKey& s, int mode) {
    std::vector<DbKey*> out;
    // The component is named by the entry's key name, and the result keeps the order of the list,
    // not the install order that getComponents gives.
    for (DbKey* entry : keyacc::entryList(s, L"UnInstallComponents", L"Mode", mode))
        if (DbKey* c = repositoryComponent(entry->getName())) out.push_back(c);
    return out;
}

}  // namespace solution

// Runs the checks one after another and returns at the first trace found. False also comes back
// for a null solution or without a repository, where nothing can be looked up.
bool leftWithoutRecord(DbKey* solution, const DiscoveryInfo& reader) {
    if (!solution || !MirelDb) return false;
    const auto s = asSolution(solution);
    std::vector<DbKey*> components = s.getComponents();
    // Filter 3 takes all options, selected or not, because the traces may come from an earlier run
    // with another selection.
    for (DbKey* o : s.getSolutionOptions(3))
        if (o)
            for (DbKey* c : asSolutionOption(o).getComponents()) components.push_back(c);
    for (DbKey* c : components) {
        DbKey* own = c ? MirelDb->getComponent(c->getName()) : nullptr;
        // A link by solution id alone would also match the earlier release, so the package guid is
        // compared too; components of type 1 are left out beforehand.
        if (own && asComponent(own).getComponentType() != 1 &&
            reader.IsComponentLinkedTo(own->getName(), s.getSolutionID(), s.getType(),
                                       asComponent(own).getGuid()))
            return true;
    }
    // Its record, its values gone, or one a killed install left before its version: the
    // installed-state look-up, which matches the version, does not find that one.
    {
        // mirel and the record found under it are pointers into the discovery tree, so they are
        // used only inside this block, while the lock is held.
        auto lock = lockDiscoveryTree();
        const DbKey* mirel = childKey(reader.GetVendorSoftwareKey(), L"Mirel");
        if (records::findEmptiedRecord(mirel, MirelDb->getGuid(), s.getType(), s.getSolutionID()))
            return true;
        const DbKey* record =
            records::findRecord(mirel, MirelDb->getGuid(), s.getType(), s.getSolutionID());
        if (record && !record->hasProperty(L"Version")) return true;
    }
    // Its uninstall entry, whole or as a killed replacement left it.
    if (const std::wstring guid = s.getGuid(); !guid.empty())
        for (const wchar_t* suffix : {L"", records::kStagedSuffix, records::kAsideSuffix})
            if (reader.GetDiscoveryKey(guid + suffix)) return true;
    // A record of one of its options that no other solution recorded on the node offers: a
    // record of this release in any state counts, an emptied one and one a killed write left
    // without its version too (its options are its own).
    const std::vector<SolutionOptionInfo> options =
        reader.GetMirelInstalledSolutionOptions(MirelDb->getGuid());
    if (options.empty()) return false;
    std::vector<DbKey*> others;
    {
        auto lock = lockDiscoveryTree();
        const DbKey* mirel = childKey(reader.GetVendorSoftwareKey(), L"Mirel");
        for (DbKey* other : MirelDb->getSolutions(3)) {
            if (!other) continue;
            const auto o = asSolution(other);
            if (!plat::iequals(o.getSolutionID(), s.getSolutionID()) &&
                records::findRecord(mirel, MirelDb->getGuid(), o.getType(), o.getSolutionID()))
                others.push_back(other);
        }
    }
    for (const SolutionOptionInfo& o : options) {
        // Say opt.one and opt.shared are recorded, this solution is A offering both, and B, which
        // offers only opt.shared, has a record too: opt.shared may belong to B and is passed over,
        // opt.one gives true.
        if (!s.getSolutionOption(o.ID)) continue;
        bool offered = false;
        for (DbKey* other : others) offered = offered || asSolution(other).getSolutionOption(o.ID);
        if (!offered) return true;
    }
    return false;
}

std::vector<std::wstring> dependentsOnNode(DbKey* parent, const DiscoveryInfo& reader) {
    if (!parent || !MirelDb) return {};
    const std::wstring id = asSolution(parent).getSolutionID();
    std::vector<std::wstring> out = reader.GetInstalledSolutionInfo(id, L"").DependentSolutions;
    // Looks through out as it grows, so an add-on found in the loop below is not added twice
    // either, whatever the case of its id.
    auto listed = [&](const std::wstring& dep) {
        for (const std::wstring& o : out)
            if (plat::iequals(o, dep)) return true;
        return false;
    };
    // A record of this release in whatever state: one a killed install left before its
    // `Version` (or its status) is the add-on's too, and the parent's uninstall left it behind,
    // standing beside no parent.
    auto recorded = [&](const auto& d) {
        // The lock is taken anew for each solution and let go when the lambda returns; only the
        // yes or no leaves it, not the record pointer.
        auto lock = lockDiscoveryTree();
        return records::findRecord(childKey(reader.GetVendorSoftwareKey(), L"Mirel"),
                                   MirelDb->getGuid(), d.getType(), d.getSolutionID()) != nullptr;
    };
    for (DbKey* other : MirelDb->getSolutions(3)) {
        if (!other) continue;
        const auto d = asSolution(other);
        const std::wstring dep = d.getSolutionID();
        if (listed(dep) || !recorded(d)) continue;
        for (const std::wstring& p : d.getParentProductIDs())
            if (plat::iequals(p, id)) {
                out.push_back(dep);
                break;
            }
    }
    return out;
}
