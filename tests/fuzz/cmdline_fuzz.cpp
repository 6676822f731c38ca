// The installer's command-line table on hostile command lines: the rows the installer entry
// defines, the whole line parsed as one argument (as the entry passes it) and, split at line
// breaks, as a list of arguments; then every row read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/command_line.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

constexpr std::wstring_view kTextRows[] = {L"RELEASE", L"OPTIONS", L"INSTALLDIR", L"NODE"};
constexpr std::wstring_view kIntRows[] = {L"PIPE_OUTPUT",  L"MIRELLANG", L"LAUNCH_MODE",
                                          L"INSTALL_MODE", L"SOLUTION",  L"REBOOT",
                                          L"VALIDATION"};

void readEveryRow(const CommandLineParams& params, std::wstring_view line) {
    FUZZ_CHECK(params.params().size() == std::size(kTextRows) + std::size(kIntRows));
    for (std::wstring_view name : kIntRows) {
        std::int32_t value = -1;
        const int rc = params.getIntValue(name, value);
        FUZZ_CHECK(rc == 0 || rc == kCmdGetFailed);
        if (rc == 0) FUZZ_CHECK(value >= 0 && value <= 0x7FFF);
        std::wstring text;
        FUZZ_CHECK(params.getStringValue(name, text) == kCmdGetFailed);
    }
    for (std::wstring_view name : kTextRows) {
        std::wstring value;
        const int rc = params.getStringValue(name, value);
        FUZZ_CHECK(rc == 0 || rc == kCmdGetFailed);
        if (rc == 0) {
            // Values are cut from the line as given, with their outer quotes taken off.
            FUZZ_CHECK(line.find(value) != std::wstring_view::npos);
            FUZZ_CHECK(value.empty() || (value.front() != L'"' && value.back() != L'"'));
        }
        std::int32_t number = 0;
        FUZZ_CHECK(params.getIntValue(name, number) == kCmdGetFailed);
    }
    // INSTALL_MODE is the one required row: missing exactly when it is 0.
    std::wstring missing;
    const int rc = params.checkRequired(missing);
    std::int32_t mode = -1;
    const bool zero = params.getIntValue(L"INSTALL_MODE", mode) == 0 && mode == 0;
    FUZZ_CHECK(rc == (zero ? kCmdInadequateParameters : 0));
    if (rc != 0) FUZZ_CHECK(missing == L"INSTALL_MODE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring line =
        plat::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

    CommandLineParams whole;
    whole.defineParameters();
    std::wstring unknown;
    const int rc = whole.parseArgument(line, unknown);
    FUZZ_CHECK(rc == 0 || rc == kCmdUnknownParameter);
    if (rc != 0) FUZZ_CHECK(unknown == line);
    readEveryRow(whole, line);

    std::vector<std::wstring> arguments;
    for (std::size_t start = 0; start <= line.size();) {
        std::size_t end = line.find(L'\n', start);
        if (end == std::wstring::npos) end = line.size();
        arguments.emplace_back(line, start, end - start);
        start = end + 1;
    }
    CommandLineParams list;
    list.defineParameters();
    std::wstring unknownList;
    const int listRc = list.parseArguments(arguments, unknownList);
    FUZZ_CHECK(listRc == 0 || listRc == kCmdUnknownParameter);
    if (listRc == 0) FUZZ_CHECK(unknownList.empty());
    readEveryRow(list, line);
    return 0;
}
