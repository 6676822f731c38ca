// The key-tree text reader on hostile text. The bytes are read twice, as UTF-16LE (the form of
// files and pipe messages) and as UTF-8 (easier for the mutator to shape). Whatever tree comes
// back must be consistent, must write a text that reads back to the same tree, and must free
// cleanly. The reader also serves texts that hold several elements one after the other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "fuzz_check.h"
#include "platform/text.h"

namespace {

// Lookups by name must find what iteration shows; children point back at their parent.
void checkTree(const DbKey* root) {
    std::vector<const DbKey*> stack{root};
    while (!stack.empty()) {
        const DbKey* key = stack.back();
        stack.pop_back();
        for (const auto& [name, value] : key->properties()) {
            std::wstring read;
            FUZZ_CHECK(key->getStringProperty(name.str(), read) == DbKey::kOk);
            FUZZ_CHECK(read == value);
            int number = 0;
            FUZZ_CHECK(key->getIntProperty(name.str(), number) == DbKey::kOk);
        }
        for (const DbKey* child : key->children()) {
            FUZZ_CHECK(child && child->getParent() == key);
            // A name with "\" is a path to getKey; same-named siblings were merged, so the
            // lookup must land on this very child.
            const std::wstring& name = child->getName();
            if (!name.empty() && name.find(L'\\') == std::wstring::npos)
                FUZZ_CHECK(key->getKey(name) == child);
            stack.push_back(child);
        }
    }
}

void roundTrip(std::wstring_view text) {
    const KeyConverter converter;
    FuzzKeyPtr first(converter.convertXMLToDbKey(text));
    if (!first) return;
    checkTree(first.get());

    // What the reader built, written, must read back to a tree that writes the same text.
    const std::wstring written = converter.convertDbKeyToXML(first.get());
    FuzzKeyPtr second(converter.convertXMLToDbKey(written));
    FUZZ_CHECK(second);
    fuzzCheckSame(written, converter.convertDbKeyToXML(second.get()), "text of the tree read back");

    // The text carried as a value (a reply inside a message) comes back exactly.
    FuzzKeyPtr holder(createDbKey(L"Msg"));
    FUZZ_CHECK(holder);
    holder->setStringProperty(L"Text", written);
    FuzzKeyPtr held(converter.convertXMLToDbKey(converter.convertDbKeyToXML(holder.get())));
    std::wstring carried;
    FUZZ_CHECK(held && held->getStringProperty(L"Text", carried) == DbKey::kOk);
    fuzzCheckSame(written, carried, "text carried as a value");

    FuzzKeyPtr copy(first->clone());
    fuzzCheckSame(written, converter.convertDbKeyToXML(copy.get()), "text of the copy");
}

// Element after element, as a reader of several records in one text does. Every element read
// moves the position on; the count is bounded so a slow input stays a finding, not a time-out.
void readSequence(std::wstring_view text) {
    const KeyConverter converter;
    std::size_t pos = 0;
    for (int i = 0; i < 64 && pos < text.size(); ++i) {
        const std::size_t before = pos;
        FuzzKeyPtr key(converter.parseKeyXML(text, pos));
        if (!key) break;
        FUZZ_CHECK(pos > before && pos <= text.size());
    }
}

}  // namespace

// Files are read from and written to UTF-16LE bytes directly: that must give what the text gives.
void bytesAgree(std::string_view bytes) {
    const KeyConverter converter;
    FuzzKeyPtr fromText(converter.convertXMLToDbKey(plat::fromUtf16le(bytes)));
    FuzzKeyPtr fromBytes(converter.convertUtf16leToDbKey(bytes));
    FUZZ_CHECK(!fromText == !fromBytes);
    if (!fromText) return;
    const std::wstring written = converter.convertDbKeyToXML(fromText.get());
    fuzzCheckSame(written, converter.convertDbKeyToXML(fromBytes.get()), "tree read from bytes");
    FUZZ_CHECK(converter.convertDbKeyToUtf16le(fromText.get()) == plat::toUtf16le(written));
    // What the writer wrote is whole; the same text cut before its end is not.
    const std::string full = plat::toUtf16le(written);
    bool whole = false;
    FuzzKeyPtr again(converter.convertUtf16leToDbKey(full, nullptr, &whole));
    FUZZ_CHECK(again && whole);
    FuzzKeyPtr cut(converter.convertUtf16leToDbKey(
        std::string_view(full).substr(0, full.size() - 2), nullptr, &whole));
    FUZZ_CHECK(!whole);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bytesAgree(bytes);
    for (const std::wstring& text : {plat::fromUtf16le(bytes), plat::fromUtf8(bytes)}) {
        roundTrip(text);
        readSequence(text);
    }
    return 0;
}
