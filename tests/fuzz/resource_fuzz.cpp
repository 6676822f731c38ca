// The resource readers of a language module: the bytes as a module's resource data (its sections
// checked as the build checks authored files: text tables, dialog templates, pictures), as a text
// table, and as a message text formatted with inserts of every kind. A blob that reads is its
// sections exactly; a table read with or without its error list gives the same entries, each id
// once; formatting ends, with the inserts ignored or given.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

const plat::MessageArgs& inserts() {
    static const plat::MessageArgs args = {L"text",
                                           std::int32_t(42),
                                           std::int64_t(-1),
                                           L"",
                                           std::int16_t(-7),
                                           std::uint8_t(200),
                                           L"%1 %2!s!",
                                           std::int32_t(0x7FFFFFFF),
                                           std::int64_t(0x123456789A),
                                           L"\u00e9\u65e5",
                                           std::uint32_t(0xFFFFFFFF),
                                           L"last"};
    return args;
}

void format(std::wstring_view text) {
    (void)plat::formatMessageText(text, inserts());
    (void)plat::formatMessageText(text, {});
    const std::wstring ignored = plat::formatMessageText(text, inserts(), true);
    // Without a '%' a text stays as it is.
    if (text.find(L'%') == std::wstring_view::npos)
        fuzzCheckSame(std::wstring(text), ignored, "a plain text");
}

void textTable(std::string_view bytes) {
    std::vector<std::string> errors;
    const std::vector<plat::TextTableEntry> entries = plat::parseTextTable(bytes, &errors);
    const std::vector<plat::TextTableEntry> quiet = plat::parseTextTable(bytes);
    FUZZ_CHECK(entries.size() == quiet.size());
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(entries[i].id == quiet[i].id && entries[i].text == quiet[i].text);
        FUZZ_CHECK(ids.insert(entries[i].id).second);
        format(entries[i].text);
    }
    for (const std::string& e : errors) FUZZ_CHECK(e.starts_with("line "));
}

void blob(std::string_view bytes) {
    std::vector<plat::ResourceSection> sections;
    if (!plat::parseResourceBlob(bytes, sections)) {
        FUZZ_CHECK(sections.empty());
        return;
    }
    std::size_t total = plat::kResourceMagic.size() + 4;
    for (const plat::ResourceSection& s : sections) {
        total += 8 + s.name.size() + s.bytes.size();
        (void)plat::checkResourceFile(s.name, s.bytes);
    }
    FUZZ_CHECK(total == bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    blob(bytes);
    textTable(bytes);
    format(plat::fromUtf8(bytes));
    return 0;
}
