/*
 * Turns a node's volumes.conf into group, volume and fault records, and packs texts into C-style
 * memory for the exported functions. loadVolumeState checks that the node can be reached, reads
 * and parses the file, then validates each entry while filling the caller's VolumeState. The
 * lookups return pointers into that state, so they hold only as long as it lives unchanged.
 * packTexts and copyText allocate with malloc, because the result is released with free, and throw
 * bad_alloc when that fails.
 */
#include "platform/volumes/volume_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/text.h"
#include "platform/volumes/volumes.h"

namespace zrvm {

namespace {

// Folds only A to Z, independent of the locale; bytes of non-ASCII UTF-8 letters must match
// exactly.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::vector<std::string> list(const plat::ConfSection& s, std::string_view key) {
    std::vector<std::string> out;
    for (const std::wstring& item : plat::splitConfList(s.value(key)))
        out.push_back(plat::toUtf8(item));
    return out;
}

}  // namespace

// The first matching entry wins, and a fault declared with code 0 acts as if there were none.
std::uint32_t VolumeState::fault(std::string_view name) const {
    for (const auto& [n, code] : faults)
        if (iequal(n, name)) return code;
    return 0;
}

const GroupRecord* VolumeState::group(std::string_view name) const {
    for (const GroupRecord& g : groups)
        if (iequal(g.name, name)) return &g;
    return nullptr;
}

// Two passes let an exact spelling win over an earlier entry that differs in case: with Vol1
// listed before VOL1, asking for VOL1 gives the second and vol1 the first. An empty group matches
// volumes of every group.
const VolumeRecord* VolumeState::volume(std::string_view name, std::string_view group) const {
    auto inGroup = [&](const VolumeRecord& v) { return group.empty() || iequal(v.group, group); };
    for (const VolumeRecord& v : volumes)
        if (v.name == name && inGroup(v)) return &v;
    for (const VolumeRecord& v : volumes)
        if (iequal(v.name, name) && inGroup(v)) return &v;
    return nullptr;
}

std::uint32_t loadVolumeState(std::wstring_view node, VolumeState& out, std::string* why) {
    // Starts from an empty state so that nothing from an earlier load remains. A failure further
    // down can leave it partly filled, so callers use it only after 0.
    out = VolumeState{};
    auto fail = [&](std::uint32_t code, std::string text) {
        if (why) *why = std::move(text);
        return code;
    };
    if (!plat::haveSim()) return fail(ZRVM_E_UNAVAILABLE, "no simulated domain");
    auto dir = plat::findNodeDir(node);
    if (!dir) return fail(ZRVM_E_UNAVAILABLE, "unknown machine " + plat::toUtf8(node));
    if (!plat::isNodeOnline(node))
        return fail(ZRVM_E_UNAVAILABLE, plat::toUtf8(node) + " is offline");
    const auto file = *dir / "state" / "volumes.conf";
    // Only a file that is not there means no volume manager; one that is there but cannot be read
    // (a folder, a link to nothing, denied) is no answer about the volumes.
    std::string bytes, error;
    switch (plat::readNodeStateFile(node, "volumes.conf", bytes, &error)) {
        case plat::FileRead::Missing:
            return fail(ZRVM_E_NO_VOLUME_MANAGER, "no volume manager");
        case plat::FileRead::Unreadable:
            return fail(ZRVM_E_UNREADABLE, error);
        case plat::FileRead::Whole:
            break;
    }
    auto conf = plat::Conf::parse(bytes, &error);
    if (!conf) return fail(ZRVM_E_INVALID_DATA, file.string() + ": " + error);
    for (const auto& [key, value] : conf->top().entries) {
        // The size test also skips a bare "fault." with no name after it. For "fault.vm_enum",
        // substr(6) keeps "vm_enum", the name fault() is asked for.
        if (key.size() <= 6 || !iequal(std::string_view(key).substr(0, 6), "fault.")) continue;
        auto code = plat::parseConfNumber32(value);
        if (!code) return fail(ZRVM_E_INVALID_DATA, file.string() + ": " + key + " is no code");
        out.faults.emplace_back(key.substr(6), *code);
    }
    for (const plat::ConfSection& s : conf->all()) {
        if (iequal(s.name, "diskgroup")) {
            GroupRecord g{s.value("name"), s.value("id"), list(s, "volumes"), list(s, "disks")};
            if (g.name.empty())
                return fail(ZRVM_E_INVALID_DATA, file.string() + ": a group without name");
            out.groups.push_back(std::move(g));
        } else if (iequal(s.name, "volume")) {
            // The state starts out absent and the result as 0. An absent state stays distinct from
            // a declared 0: GetDgVolumeStateW answers ZRVM_E_NOT_FOUND for it, while
            // GetLdmVolumeInfoA fills in 0.
            VolumeRecord v{s.value("name"), s.value("record_name"), s.value("group"), {}, 0};
            if (v.name.empty())
                return fail(ZRVM_E_INVALID_DATA, file.string() + ": a volume without name");
            if (const std::string* st = s.get("state")) {
                char* end = nullptr;
                long n = std::strtol(st->c_str(), &end, 10);
                // strtol stops at the first character it cannot use, so "3x" leaves end at the x
                // and is refused. Empty text leaves end at the terminator and needs its own test.
                if (st->empty() || *end)
                    return fail(ZRVM_E_INVALID_DATA, file.string() + ": state " + *st);
                v.state = std::int32_t(n);
            }
            if (const std::string* r = s.get("result")) {
                auto code = plat::parseConfNumber32(*r);
                if (!code) return fail(ZRVM_E_INVALID_DATA, file.string() + ": result " + *r);
                v.result = *code;
            }
            out.volumes.push_back(std::move(v));
        }
    }
    return 0;
}

// Sizes everything first, then fills one block: pointers at the front, where malloc's alignment
// suits them, characters behind. Texts "ab" and "c" with extra "xyz" need three pointers and 3 + 2
// + 4 = 9 characters, terminators included.
template <typename Char>
Char** packTexts(const std::vector<std::basic_string<Char>>& texts,
                 const std::vector<std::basic_string<Char>>& extra, Char** extraOut) {
    std::size_t chars = 0;
    for (const auto& t : texts) chars += t.size() + 1;
    for (const auto& t : extra) chars += t.size() + 1;
    const std::size_t head = (texts.size() + 1) * sizeof(Char*);
    void* block = std::malloc(head + chars * sizeof(Char));
    if (!block) throw std::bad_alloc();
    Char** array = static_cast<Char**>(block);
    Char* p = reinterpret_cast<Char*>(static_cast<char*>(block) + head);
    auto put = [&p](const std::basic_string<Char>& t) {
        Char* at = p;
        std::memcpy(at, t.c_str(), (t.size() + 1) * sizeof(Char));
        p += t.size() + 1;
        return at;
    };
    for (std::size_t i = 0; i < texts.size(); ++i) array[i] = put(texts[i]);
    // The closing null entry means even an empty list yields a real array, never a null pointer.
    array[texts.size()] = nullptr;
    // extraOut must have room for each extra text; without extras it is not touched and may be
    // null.
    for (std::size_t i = 0; i < extra.size(); ++i) extraOut[i] = put(extra[i]);
    return array;
}

// The template's body is visible only here, so each character type used elsewhere must be
// instantiated explicitly or its callers will not link.
template char** packTexts<char>(const std::vector<std::string>&, const std::vector<std::string>&,
                                char**);
template wchar_t** packTexts<wchar_t>(const std::vector<std::wstring>&,
                                      const std::vector<std::wstring>&, wchar_t**);

char* copyText(std::string_view text, bool emptyIsNull) {
    if (text.empty() && emptyIsNull) return nullptr;
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, text.data(), text.size());
    // A string_view need not end in a zero, so the terminator is written separately.
    p[text.size()] = '\0';
    return p;
}

}  // namespace zrvm
