// The check host's options (checkhost --nodes ... --ids ...): each line of the bytes, read as
// UTF-8, is one argument after the program name. The parser answers 0 or bad input (2) with a
// reason; options it accepts name at least one node, each node, group, solution, option and
// cluster once (case ignored), and a primary cluster among the clusters. Parsing the same
// arguments again gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "hosts/checker/checker.h"
#include "platform/text.h"

namespace {

bool eachOnce(const std::vector<std::wstring>& names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (plat::iequals(names[i], names[j])) return false;
    return true;
}

bool among(const std::wstring& name, const std::vector<std::wstring>& names) {
    for (const std::wstring& n : names)
        if (plat::iequals(n, name)) return true;
    return false;
}

bool same(const CheckerOptions& a, const CheckerOptions& b) {
    return a.nodes == b.nodes && a.primary == b.primary && a.groups == b.groups && a.ids == b.ids &&
           a.out == b.out && a.solutions == b.solutions && a.options == b.options &&
           a.clusters == b.clusters && a.primaryCluster == b.primaryCluster;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::wstring> args;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        args.push_back(plat::fromUtf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    CheckerOptions options;
    std::wstring error;
    const int rc = parseCheckerArguments(args, options, error);
    FUZZ_CHECK(rc == kCheckerAllPassed || rc == kCheckerBadInput);
    if (rc == kCheckerBadInput) {
        FUZZ_CHECK(!error.empty());
    } else {
        FUZZ_CHECK(!options.nodes.empty());
        FUZZ_CHECK(eachOnce(options.nodes) && eachOnce(options.groups) &&
                   eachOnce(options.solutions) && eachOnce(options.options) &&
                   eachOnce(options.clusters));
        FUZZ_CHECK(options.primaryCluster.empty() ||
                   among(options.primaryCluster, options.clusters));
    }
    CheckerOptions again;
    std::wstring againError;
    FUZZ_CHECK(parseCheckerArguments(args, again, againError) == rc);
    FUZZ_CHECK(againError == error);
    if (rc == kCheckerAllPassed) FUZZ_CHECK(same(options, again));
    return 0;
}
