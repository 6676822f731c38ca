// The domain's plain-text files (plat::Conf: sim.conf, node.conf, facts.conf, state files) and a
// package file as a node's installer reads it. The bytes are the file. What was read, written
// again, reads back to the same sections and entries, and that text writes itself unchanged; the
// value readers take every value; a package is read only with a code that names one key.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_domain.h"
#include "platform/sim/conf.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"

namespace {

// Line breaks inside a name or value are written as blanks, and reading trims blanks, tabs and
// carriage returns: the text as it reads back after a write.
std::string asWritten(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!out.empty() && blank(out.back())) out.pop_back();
    std::size_t lead = 0;
    while (lead < out.size() && blank(out[lead])) ++lead;
    return out.substr(lead);
}

void checkSameShape(const plat::Conf& a, const plat::Conf& b) {
    FUZZ_CHECK(a.all().size() == b.all().size());
    for (std::size_t i = 0; i < a.all().size(); ++i) {
        const plat::ConfSection& x = a.all()[i];
        const plat::ConfSection& y = b.all()[i];
        FUZZ_CHECK(x.name == y.name);
        FUZZ_CHECK(x.entries.size() == y.entries.size());
        FUZZ_CHECK(x.comments.size() == y.comments.size());
        for (std::size_t e = 0; e < x.entries.size(); ++e) {
            FUZZ_CHECK(x.entries[e].first == y.entries[e].first);
            FUZZ_CHECK(x.entries[e].second == y.entries[e].second);
        }
    }
}

void checkConf(std::string_view bytes) {
    std::string error;
    auto conf = plat::Conf::parse(bytes, &error);
    if (!conf) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return;
    }
    for (const plat::ConfSection& s : conf->all()) {
        FUZZ_CHECK(s.name.find('\n') == std::string::npos);
        for (const auto& [key, value] : s.entries) {
            FUZZ_CHECK(!key.empty());
            // Lookups find the first entry of a key, whatever its case.
            const std::string* found = s.get(key);
            FUZZ_CHECK(found);
            if (auto number = plat::parseConfNumber(value)) {
                if (auto small = plat::parseConfNumber32(value))
                    FUZZ_CHECK(*small == *number);
                else
                    FUZZ_CHECK(*number > 0xFFFFFFFFull);
            }
            for (const std::wstring& item : plat::splitConfList(value)) {
                FUZZ_CHECK(!item.empty());
                FUZZ_CHECK(item.find_first_of(L",;") == std::wstring::npos);
            }
            (void)plat::confSwitchOn(value);
        }
        if (!s.name.empty()) FUZZ_CHECK(conf->section(s.name));
    }
    const std::string written = conf->text();
    auto again = plat::Conf::parse(written, &error);
    if (!again) {
        std::fprintf(stderr, "the written text does not read back: %s\n%s\n", error.c_str(),
                     written.c_str());
        std::abort();
    }
    // What reads back is what was read, with line breaks inside names and values made blanks.
    plat::Conf expected = *conf;
    for (plat::ConfSection& s : expected.all()) {
        s.name = asWritten(s.name);
        for (auto& [key, value] : s.entries) {
            key = asWritten(key);
            value = asWritten(value);
        }
    }
    checkSameShape(expected, *again);
    FUZZ_CHECK(again->text() == written);
}

void checkPackage(std::string_view bytes) {
    static FuzzDomain domain("Packages", "Fuzz Product.msi");
    FUZZ_CHECK(plat::writeFileAtomic(domain.file, bytes));
    plat::pkgstore::Package p;
    const std::uint32_t rc =
        plat::pkgstore::readPackage(L"MASTER", L"C:\\Packages\\Fuzz Product.msi", p);
    FUZZ_CHECK(rc == 0 || rc == plat::pkgstore::kPackageInvalid);
    if (rc != 0) return;
    // The code names the product's uninstall key: one key name, never a path to another.
    FUZZ_CHECK(!p.code.empty() && p.code.find_first_of(L"\\/") == std::wstring::npos);
    FUZZ_CHECK(p.file == L"Fuzz Product.msi");
    FUZZ_CHECK(!p.name.empty() && !p.version.empty());
    FUZZ_CHECK(plat::pkgstore::sameCode(p.code, p.code));
    // The options text of an install names properties the same way.
    const std::wstring options = plat::fromUtf8(std::string(bytes.substr(0, 256)));
    (void)plat::pkgstore::optionValue(options, L"INSTALLDIR");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkConf(bytes);
    checkPackage(bytes);
    return 0;
}
