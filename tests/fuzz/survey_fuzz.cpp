// The device survey's output (devsurvey.xml), as discovery reads the machine type from it. The
// answer is 0 or 1; it is 1 exactly when some line of the bytes holds the system-name tag and the
// server's name, whatever their case, so cutting the bytes at a line break, or adding lines,
// never takes a found server away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "discovery/discovery_internal.h"
#include "fuzz_check.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const int type = discdetail::surveyMachineType(bytes);
    FUZZ_CHECK(type == 0 || type == 1);
    FUZZ_CHECK(discdetail::surveyMachineType(plat::toUpperAscii(bytes)) == type);
    // Each line on its own: the answer is 1 exactly when one line gives it.
    int anyLine = 0;
    std::size_t start = 0;
    for (std::size_t end; start <= bytes.size(); start = end + 1) {
        end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        FUZZ_CHECK(line.find('\n') == std::string_view::npos);
        anyLine |= discdetail::surveyMachineType(line);
    }
    FUZZ_CHECK(anyLine == type);
    const std::string more = std::string(bytes) + "\n<Model>other</Model>\n";
    FUZZ_CHECK(discdetail::surveyMachineType(more) == type);
    FUZZ_CHECK(discdetail::surveyMachineType(more + "<SystemName>Tessaline</SystemName>") == 1);
    return 0;
}
