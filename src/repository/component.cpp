/*
 * Works out the answers about a component that take more than reading one property: the command
 * line for a mode, the disk space as a 64-bit number, whether a node fits, and which options
 * belong to it. platformName and architectureName turn codes into the names that listAdmits looks
 * for in the comma lists. Only getComponentOptions needs more than the key it is given: it
 * searches the global MirelDb and gives an empty list while that is not set.
 */
#include "repository/component.h"

#include <cwctype>
#include <set>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace component {

bool textIs(const DbKey& c, const wchar_t* name, const wchar_t* word) {
    auto it = c.findProperty(name);
    return it != c.propertiesEnd() && it->second.equalsIgnoringCase(word);
}

const wchar_t* platformName(int osType) {
    if (osType >= 3 && osType <= 8) return L"W2K";
    if (osType >= 9 && osType <= 12) return L"W2K3";
    if (osType == 13) return L"Vista";
    if (osType >= 14 && osType <= 17) return L"W2K8";
    if (osType == 18) return L"Windows7";
    if (osType >= 19 && osType <= 22) return L"W2K8R2";
    return L"";
}

const wchar_t* architectureName(int arch) {
    switch (arch) {
        case 1:
            return L"x86";
        case 2:
            return L"IA64";
        case 3:
            return L"x64";
        default:
            return L"";
    }
}

std::wstring getCommandLine(const DbKey& c, int mode) {
    if (mode == 5) {
        auto it = c.findProperty(L"UninstallCommandLine");
        if (it != c.propertiesEnd() && !it->second.empty()) return it->second;
    }
    return keyacc::readText(c, L"CommandLine");
}

bool getOptionOf(const DbKey& c, std::wstring& parent) {
    auto it = c.findProperty(L"OptionOf");
    if (it == c.propertiesEnd() || it->second.empty()) return false;
    parent = it->second;
    return true;
}

// A missing property and a text without digits both give 0, so a caller cannot tell them from a
// stored 0. Text after the digits is ignored: "12 MB" gives 12.
std::int64_t getDiskSpaceRequired(const DbKey& c) {
    auto it = c.findProperty(L"DiskSpaceRequired");
    if (it == c.propertiesEnd()) return 0;
    // As the C library's 64-bit conversion: blanks, an optional sign, digits up to the first other
    // character; a value out of range saturates.
    const std::wstring& t = it->second;
    std::size_t i = 0;
    while (i < t.size() && std::iswspace(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == L'-' || t[i] == L'+')) negative = t[i++] == L'-';
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < t.size() && t[i] >= L'0' && t[i] <= L'9'; ++i) {
        unsigned d = unsigned(t[i] - L'0');
        // Tests before multiplying whether value * 10 + d still fits. UINT64_MAX is
        // 18446744073709551615, so after 1844674407370955161 a digit 5 is taken and a digit 6 sets
        // overflow.
        if (value > (UINT64_MAX - d) / 10)
            overflow = true;
        else
            value = value * 10 + d;
    }
    // The negative range reaches one further: 9223372036854775808 is kept after a minus sign, but
    // is cut to 9223372036854775807 without one.
    const std::uint64_t limit = std::uint64_t(INT64_MAX) + (negative ? 1 : 0);
    if (overflow || value > limit) value = limit;
    // Negated while still unsigned, because the lowest 64-bit number has no positive signed
    // counterpart and negating it as a signed value would overflow.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// Stored as decimal text, which getDiskSpaceRequired reads back to the same number, negative ones
// included.
int setDiskSpaceRequired(DbKey& c, std::int64_t value) {
    return keyacc::writeText(c, L"DiskSpaceRequired", std::to_wstring(value));
}

bool listAdmits(const std::wstring& list, const wchar_t* name) {
    if (!*name) return false;
    std::vector<std::wstring> items;
    if (splitList(list, items, L',') != 0) return false;
    for (const auto& item : items)
        if (plat::iequals(item, name)) return true;
    return false;
}

bool isSupported(const DbKey& c, int osType, int arch, int serverCore) {
    const std::wstring archs = keyacc::readText(c, L"SupportedArchs");
    const std::wstring platforms = keyacc::readText(c, L"SupportedPlatforms");
    // Comes before the shortcut for empty lists, so a component without any lists is still refused
    // on a server core when SupportServerCore is 0. A missing property counts as 1.
    if (serverCore != 0 && keyacc::readInt(c, L"SupportServerCore", 1) == 0) return false;
    if (archs.empty() && platforms.empty()) return true;

    const wchar_t* platform = platformName(osType);
    const wchar_t* archName = architectureName(arch);
    // With the lists "W2K3,W2K8" and "x64", OS type 15 and architecture 3 become W2K8 and x64 and
    // pass; OS type 18 becomes Windows7 and fails.
    bool platformOk = osType == 23 || platforms.empty() || listAdmits(platforms, platform);
    bool archOk = arch == 4 || archs.empty() || listAdmits(archs, archName);
    return platformOk && archOk;
}

std::vector<DbKey*> getComponentOptions(const DbKey& c, int state) {
    TRACE_SCOPE(L"Component::getComponentOptions");
    std::vector<DbKey*> kept;
    if (!MirelDb) return kept;
    DbKey* components = MirelDb->getKey(L"Components");
    if (!components) return kept;

    std::vector<DbKey*> options =
        components->getKeysByStringProperty(L"OptionOf", DbKey::kEqual, c.getName());
    if (state == 2) {
        // Keeps those of getComponents(2) whose names are among the options, compared ignoring
        // case. The keys returned are therefore the ones that call gave, in its order until the
        // sort below.
        std::set<std::wstring, plat::ILess> names;
        for (DbKey* o : options) names.insert(o->getName());
        for (DbKey* s : MirelDb->getComponents(2))
            if (names.count(s->getName())) kept.push_back(s);
    } else if (state == 3) {
        kept = std::move(options);
    } else {
        return kept;
    }

    std::vector<DbKey*> ordered;
    // On a non-zero result ordered is not used and the options go back as they were collected.
    if (MirelDb->orderByInstallSequence(kept, ordered) != 0) return kept;
    return ordered;
}

std::vector<DbKey*> getPreRequisiteSw(const DbKey& c, int kind) {
    if (kind == 3) return keyacc::entryList(c, L"PreRequisitesSw\\Include");
    if (kind == 1) return keyacc::entryList(c, L"PreRequisitesSw\\Exclude");
    return {};
}

std::vector<std::wstring> getDependentFiles(const DbKey& c) {
    std::vector<std::wstring> files;
    for (DbKey* f : keyacc::entryList(c, L"DependentFiles")) {
        std::wstring name = keyacc::readText(*f, L"Name");
        if (!name.empty()) files.push_back(std::move(name));
    }
    return files;
}

}  // namespace component
