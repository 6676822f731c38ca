/*
 * Looks on a node for products named in a local compatibility list and records those present in
 * the node's check option. Both checks take the same path: optionFor finds or creates the option,
 * readCompatibilityList loads the list, DiscoveryInfo supplies the node's facts, and each match
 * worsens the status through statusAfter and goes to addProduct. The first check also accepts an
 * uninstall entry as proof and writes report texts; the second records statuses only. Without
 * facts no product is looked for and the option fails.
 */
#include "probes/core/compat_checks.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "repository/check_option.h"
#include "repository/discovery_info.h"
#include "repository/product.h"
#include "repository/repository.h"

namespace {

enum : std::uint32_t {
    kMsgNotTested = 0xC00A0060,
    kMsgNotSupported = 0xC00A005F,
    kMsgIncompatible = 0xC00A00B0,
    kMsgInternalError = 0xC00A004A,
    kMsgStatus = 0xC00A00AE,
    kMsgPassed = 0xC00A0014,
    kMsgFailed = 0x4001012F,
    kMsgReason = 0xC00A00AC,
};

constexpr const wchar_t* kListFile = L"SCL.xml";

// The supported flag comes from the list an entry was read from, not from the entry itself. It
// later selects the sub-option's status and, in the first check, its message.
struct ListedProduct {
    std::wstring id, version, title;
    bool supported;  // true: compatible but not supported (a warning)
};

// The products of both lists, compatible-but-not-supported first; false when the file cannot be
// read. A missing list counts as empty.
bool readCompatibilityList(std::vector<ListedProduct>& out) {
    // The tree is freed on return, so the product data is kept in out as strings and not as keys.
    std::unique_ptr<DbKey> root(KeyConverter().loadDbKeyFromXMLFile(kListFile, L""));
    if (!root) {
        MIREL_LOG(kDbgError, L"%s could not be read\n", kListFile);
        return false;
    }
    const DbKey* scl = root->getKey(L"SCL");
    if (!scl) return true;
    for (const auto& [list, supported] :
         {std::pair{L"CompatibleNotSupported", true}, std::pair{L"NotSupported", false}}) {
        const DbKey* products = scl->getKey(list);
        if (!products) continue;
        for (DbKey* p : products->getChildren()) {
            auto product = asProduct(p);
            out.push_back({product.getProductID(), product.getVersion(), product.getDisplayTitle(),
                           supported});
        }
    }
    return true;
}

// The option of that CheckID the node's results hold. A node without results gets them: the
// definitions' check group that holds the option, copied under Results\Hosts\<node>, so the
// definitions themselves are never written. Null without such a definition, or for a node name
// that would lead elsewhere in the repository.
DbKey* optionFor(const wchar_t* node, int checkId) {
    const std::wstring name = node ? node : L"";
    if (!MirelDb || name.empty() || name.find(L'\\') != std::wstring::npos) return nullptr;
    const std::wstring path = L"Results\\Hosts\\" + name;
    // Existing results are used as they are: if they lack the option, nothing is copied in from
    // the definitions.
    if (DbKey* host = MirelDb->getKey(path)) return MirelDb->getCheckOption(checkId, host);
    const DbKey* definition = MirelDb->getCheckOption(checkId);
    const DbKey* options = definition ? definition->getParent() : nullptr;
    const DbKey* group = options ? options->getParent() : nullptr;
    if (!group) return nullptr;
    MIREL_LOG(kDbgInfo, L"The node %s has no results: they are made from the definitions\n", name);
    DbKey* host = MirelDb->addKey(path);
    if (!host || !host->addChild(group->clone())) return nullptr;
    // Looked up again below the host, so the caller gets the copy and not the definition found
    // earlier.
    return MirelDb->getCheckOption(checkId, host);
}

// Adds the present product's sub-option to the node's own option.
void addProduct(DbKey* option, const ListedProduct& p, const std::wstring* report) {
    // The id becomes the sub-option's key name, so a product without one gets no entry; the
    // callers have already counted it in the status.
    if (p.id.empty()) return;
    DbKey sub(p.id);
    (void)sub.setStringProperty(L"DisplayTitle", p.title);
    (void)sub.setStringProperty(L"Value", p.title);
    (void)sub.setIntProperty(L"IsSelected", 1);
    (void)sub.setIntProperty(L"Status", p.supported ? kStatusWarning : kStatusFailed);
    if (report) (void)sub.setStringProperty(L"ErrorMsg", *report);
    (void)asCheckOption(option).addSubOption(&sub);
}

// Keeps the worst result, whatever the order of the list. From passed, a supported entry gives
// kStatusWarning, an unsupported one then gives kStatusFailed, and a supported one after that
// leaves it failed.
int statusAfter(int status, const ListedProduct& p) {
    if (!p.supported) return kStatusFailed;
    return status == kStatusFailed ? status : kStatusWarning;
}

}  // namespace

CheckResult CSCLCheck::GetCheckSummary(wchar_t*, int, const wchar_t* node, const wchar_t* domain) {
    TRACE_SCOPE(L"CSCLCheck::GetCheckSummary\n");
    // The status buffer is not this check's.
    beginRun(nullptr, 0, node, false);
    DbKey* option = optionFor(node, checkId());
    if (!option) return kCheckFail;
    std::vector<ListedProduct> products;
    // An unreadable list ends the run before the option's status or text is written.
    if (!readCompatibilityList(products)) return kCheckFail;

    DiscoveryInfo info;
    const int factsError = info.CacheNodeInfo(domain ? domain : L"", node);
    const bool discovered = factsError == 0;
    int status = kStatusPassed;
    if (discovered)
        for (const ListedProduct& p : products) {
            // Either proof is enough: the product by its id, or an uninstall entry by its title.
            // The second is asked only when the first finds nothing.
            if (!info.IsInstalled(p.id, p.version, L"", L"", 0) &&
                !info.IsUninstallEntryPresent(p.title, p.version))
                continue;
            MIREL_LOG(kDbgInfo, L"Listed product %s %s is present\n", p.id, p.version);
            status = statusAfter(status, p);
            const std::wstring report =
                p.id + L"\r\n\r\n" + FormatResourceMessage(kMsgStatus) +
                FormatResourceMessage(kMsgFailed) + L"\r\n\r\n" +
                FormatResourceMessage(kMsgReason) +
                FormatResourceMessage(p.supported ? kMsgNotTested : kMsgNotSupported,
                                      p.title + L" " + p.version);
            addProduct(option, p, &report);
        }
    // A node without discovered facts cannot be cleared.
    if (!discovered) status = kStatusFailed;

    auto opt = asCheckOption(option);
    std::wstring text = opt.getDisplayTitle() + L"\r\n\r\n" + FormatResourceMessage(kMsgStatus);
    if (status == kStatusPassed) {
        text += FormatResourceMessage(kMsgPassed);
    } else {
        // A warning takes this branch too and returns kCheckFail below. The node pointer is not
        // null here, because optionFor gives null for a null node and the method has then already
        // ended.
        text += FormatResourceMessage(kMsgFailed) + L"\r\n\r\n" +
                FormatResourceMessage(kMsgReason) +
                (discovered ? FormatResourceMessage(kMsgIncompatible, std::wstring(node))
                            : noDiscoveredFacts(factsError));
    }
    (void)opt.setErrorMsg(text);
    (void)opt.setStatus(status);
    return status == kStatusPassed ? kCheckOk : kCheckFail;
}

// Matches through IsInstalled alone and passes a null report, so no ErrorMsg is written. As in the
// first check, a warning returns kCheckFail.
CheckResult CHCLCheck::GetCheckSummary(wchar_t*, int, const wchar_t* node, const wchar_t* domain) {
    TRACE_SCOPE(L"CHCLCheck::GetCheckSummary\n");
    // The status buffer is not this check's.
    beginRun(nullptr, 0, node, false);
    DbKey* option = optionFor(node, checkId());
    if (!option) return kCheckFail;
    std::vector<ListedProduct> products;
    if (!readCompatibilityList(products)) return kCheckFail;

    DiscoveryInfo info;
    const int factsError = info.CacheNodeInfo(domain ? domain : L"", node);
    const bool discovered = factsError == 0;
    if (!discovered) (void)noDiscoveredFacts(factsError);
    int status = discovered ? kStatusPassed : kStatusFailed;
    if (discovered)
        for (const ListedProduct& p : products) {
            if (!info.IsInstalled(p.id, p.version, L"", L"", 0)) continue;
            status = statusAfter(status, p);
            addProduct(option, p, nullptr);
        }
    (void)asCheckOption(option).setStatus(status);
    return status == kStatusPassed ? kCheckOk : kCheckFail;
}
