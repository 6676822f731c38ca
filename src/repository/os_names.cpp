/*
 * Turns an OS level into a name index, and an index into display text put together from
 * message-table entries.
 */
#include "repository/os_names.h"

#include <cstdint>
#include <iterator>

#include "foundation/messages.h"

namespace {

// Message ids of the names of indexes 1 to 23.
constexpr std::uint32_t kNameIds[] = {
    0x40090015, 0x40090016, 0x40090017, 0x40090018, 0x40090019, 0x4009001A, 0x4009001B, 0x4009001C,
    0x4009001D, 0x4009001E, 0x4009001F, 0x40090020, 0x40090021, 0x40080018, 0x4008001A, 0x4008001B,
    0x4008001C, 0x4008001D, 0x40080022, 0x4008001E, 0x4008001F, 0x40080020, 0x40080021,
};
constexpr std::uint32_t kUnknownOs = 0x4008000D;
constexpr std::uint32_t kServerCore = 0x4009009A;
constexpr std::uint32_t kWithServicePack = 0x40090022;

}  // namespace

// Level 3 gives 4 and level 22 gives 23; -1 lies outside the name table, so formatOsName answers
// it with the unknown-system text.
int osNameIndex(int osLevel) { return osLevel >= 3 && osLevel <= 22 ? osLevel + 1 : -1; }

std::wstring formatOsName(int index, int servicePack, int serverCore) {
    const bool known = index >= 1 && index <= static_cast<int>(std::size(kNameIds));
    std::wstring name = FormatResourceMessage(known ? kNameIds[index - 1] : kUnknownOs);
    if (serverCore != 0) name += L" " + FormatResourceMessage(kServerCore);
    // Only -1 leaves the service pack out; 0 is printed as a number.
    if (servicePack != -1)
        name += FormatResourceMessage(kWithServicePack) + std::to_wstring(servicePack);
    return name;
}
