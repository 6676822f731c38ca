/*
 * Answers questions about a check definition directly from the properties and child lists of a
 * plain key, keeping nothing between calls. The list test and the architecture names come from the
 * component helpers, while the platform names are a shorter table kept here.
 */
#include "repository/check_option.h"

#include "repository/component.h"

namespace check_option {

std::wstring titleText(const DbKey& key, const wchar_t* idProperty, const wchar_t* plainProperty) {
    std::wstring title = keyacc::messageTextOfId(keyacc::readMsgId(key, idProperty));
    return title.empty() ? keyacc::readText(key, plainProperty) : title;
}

namespace {

// The check definitions were written before the later server systems had names of their own:
// their table stops at W2K8, and codes from 15 on name nothing.
const wchar_t* platformName(int osType) {
    if (osType >= 3 && osType <= 8) return L"W2K";
    if (osType >= 9 && osType <= 12) return L"W2K3";
    if (osType == 13) return L"Vista";
    if (osType == 14) return L"W2K8";
    return L"";
}

}  // namespace

// Both lists must admit the node, and an empty list admits every node. With OS type 18 and
// SupportedPlatforms "W2K8", platformName gives an empty name, listAdmits refuses it and the
// result is false, whatever the architecture.
bool isSupported(const DbKey& key, int osType, int arch) {
    const std::wstring archs = keyacc::readText(key, L"SupportedArchs");
    const std::wstring platforms = keyacc::readText(key, L"SupportedPlatforms");
    if (archs.empty() && platforms.empty()) return true;
    bool platformOk =
        osType == 23 || platforms.empty() || component::listAdmits(platforms, platformName(osType));
    bool archOk = arch == 4 || archs.empty() ||
                  component::listAdmits(archs, component::architectureName(arch));
    return platformOk && archOk;
}

std::vector<DbKey*> selectedChildren(const DbKey& key, const wchar_t* listName, int state) {
    if (state == 2) return keyacc::entryList(key, listName, L"IsSelected", 1);
    if (state == 3) return keyacc::entryList(key, listName);
    return {};
}

DbKey* addSubOption(DbKey& key, const DbKey* sub) {
    DbKey* list = key.addKey(L"SubOptions");
    if (!sub || !list) return nullptr;
    return list->addChild(sub->clone());
}

}  // namespace check_option
