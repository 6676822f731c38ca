// The installer's command-line table on hostile command lines: the rows the installer entry
// defines, the whole line parsed as one argument (as the entry passes it) and, split at line
// breaks, as a list of arguments; then every row read back. The silent runner's table, which adds
// the product description's custom rows before parsing, reads the line as one argument too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/command_line.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

constexpr std::wstring_view kTextRows[] = {L"RELEASE", L"OPTIONS", L"INSTALLDIR", L"NODE"};
constexpr std::wstring_view kIntRows[] = {L"PIPE_OUTPUT",  L"MIRELLANG", L"LAUNCH_MODE",
                                          L"INSTALL_MODE", L"SOLUTION",  L"REBOOT",
                                          L"VALIDATION"};

// The custom rows of the sample product description: a text row and, made required here, an
// integer row.
void addCustomRows(CommandLineParams& params) {
    params.addParameter({L"CLUSTERNAME", std::optional<std::wstring>(L""), 0, L"ClusterSettings"});
    params.addParameter({L"HBPORT", std::int16_t(14150), 1, L"ClusterSettings"});
}
constexpr std::size_t kCustomRows = 2;

void readEveryRow(const CommandLineParams& params, std::wstring_view line,
                  std::size_t customRows = 0) {
    FUZZ_CHECK(params.params().size() == std::size(kTextRows) + std::size(kIntRows) + customRows);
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
    // INSTALL_MODE is the first required row: missing exactly when it is 0; then HBPORT when the
    // custom rows are there.
    std::wstring missing;
    const int rc = params.checkRequired(missing);
    std::int32_t mode = -1;
    const bool zero = params.getIntValue(L"INSTALL_MODE", mode) == 0 && mode == 0;
    bool portZero = false;
    if (customRows != 0) {
        FUZZ_CHECK(params.params().back().name == L"HBPORT" &&
                   params.params().back().location == L"ClusterSettings");
        portZero = std::get<std::int16_t>(params.params().back().value) == 0;
        std::wstring cluster;
        FUZZ_CHECK(params.getStringValue(L"CLUSTERNAME", cluster) == 0);
        FUZZ_CHECK(cluster.empty() || line.find(cluster) != std::wstring_view::npos);
    }
    FUZZ_CHECK(rc == (zero || portZero ? kCmdInadequateParameters : 0));
    if (rc != 0) FUZZ_CHECK(missing == (zero ? L"INSTALL_MODE" : L"HBPORT"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring line =
        plat::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

    CommandLineParams whole;
    whole.defineParameters();
    std::wstring unknown;
    const int rc = whole.parseArgument(line, unknown);
    // A refused character anywhere refuses the whole line, naming none.
    const auto control = CommandLineParams::refusedCharacter;
    const bool refused = std::any_of(line.begin(), line.end(), control);
    FUZZ_CHECK(refused ? rc == kCmdControlCharacter : (rc == 0 || rc == kCmdUnknownParameter));
    if (rc == kCmdUnknownParameter) FUZZ_CHECK(unknown == line);
    if (refused) FUZZ_CHECK(std::none_of(unknown.begin(), unknown.end(), control));
    readEveryRow(whole, line);

    std::vector<std::wstring> arguments;
    for (std::size_t start = 0; start <= line.size();) {
        std::size_t end = line.find(L'\n', start);
        if (end == std::wstring::npos) end = line.size();
        arguments.emplace_back(line, start, end - start);
        start = end + 1;
    }
    CommandLineParams runner;
    runner.defineParameters();
    addCustomRows(runner);
    const int runnerRc = runner.parseArgument(line, unknown);
    FUZZ_CHECK(refused ? runnerRc == kCmdControlCharacter
                       : (runnerRc == 0 || runnerRc == kCmdUnknownParameter));
    readEveryRow(runner, line, kCustomRows);

    CommandLineParams list;
    list.defineParameters();
    std::wstring unknownList;
    const int listRc = list.parseArguments(arguments, unknownList);
    const bool listRefused =
        std::any_of(line.begin(), line.end(), [&](wchar_t c) { return c != L'\n' && control(c); });
    FUZZ_CHECK(listRefused ? listRc == kCmdControlCharacter
                           : (listRc == 0 || listRc == kCmdUnknownParameter));
    if (listRc == 0) FUZZ_CHECK(unknownList.empty());
    readEveryRow(list, line);
    return 0;
}
