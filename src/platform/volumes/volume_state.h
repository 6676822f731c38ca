// A node's volume-manager state as its state/volumes.conf declares it; read afresh by every call
// of the stand-ins, so a change made by a test or another process is seen by the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrvm {

struct GroupRecord {
    std::string name, id;
    std::vector<std::string> volumes, disks;  // as listed
};

struct VolumeRecord {
    std::string name;        // as listed
    std::string recordName;  // the name the record gives; may be empty
    std::string group;
    std::optional<std::int32_t> state;
    std::uint32_t result = 0;  // what GetLdmVolumeInfoA answers
};

struct VolumeState {
    std::vector<GroupRecord> groups;
    std::vector<VolumeRecord> volumes;
    // fault.<name> = code, name as written after "fault."
    std::vector<std::pair<std::string, std::uint32_t>> faults;

    // The code of fault.<name>, compared ignoring ASCII case; 0 when none.
    std::uint32_t fault(std::string_view name) const;
    const GroupRecord* group(std::string_view name) const;
    // The listed name exactly, else ignoring ASCII case.
    const VolumeRecord* volume(std::string_view name, std::string_view group = {}) const;
};

// The node's state: 0, 1722 for an unknown or offline node, 1060 for one without the file (no
// volume manager), 5 for a file that cannot be read, 13 for one that breaks its format (why says
// where).
[[nodiscard]] std::uint32_t loadVolumeState(std::wstring_view node, VolumeState& out,
                                            std::string* why = nullptr);

// One allocation holding an array of count pointers followed by the texts they point to (and the
// extra texts, whose addresses go to extraOut), so ZrVmFree of the array releases them all.
template <typename Char>
Char** packTexts(const std::vector<std::basic_string<Char>>& texts,
                 const std::vector<std::basic_string<Char>>& extra = {}, Char** extraOut = nullptr);
// A text of its own, released by ZrVmFree; null for an empty text when emptyIsNull.
char* copyText(std::string_view text, bool emptyIsNull = true);

}  // namespace zrvm
