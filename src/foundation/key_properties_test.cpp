/*
 * Runs thousands of random sets and erasures on a KeyProperties and a std::map side by side, then
 * compares contents, order and both lookups, as well as a copy and a store built from the map. The
 * map is searched by a plain scan that ignores case, so the expected result does not depend on the
 * store's index or binary search.
 */
#include "foundation/key_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "platform/text.h"

namespace {

// The store against a plain map under the same rules (names unique ignoring ASCII case, the first
// spelling kept), through many random changes: names and values of one-byte and wider characters,
// values replaced by shorter and longer ones, removals, keys small and large (indexed).
TEST(KeyProperties, BehavesAsASortedMapOfUniqueNamesIgnoringCase) {
    // The seed is fixed, so a failure repeats with the same sequence of changes.
    std::mt19937 rng(20);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    // 0xE9 still fits one byte and 0x100 is the first character that does not, so texts of both
    // widths occur.
    const std::wstring alphabet = std::wstring(L"abcXYZ_09 \"&") + wchar_t(0xE9) + wchar_t(0x100) +
                                  wchar_t(0x3A9) + wchar_t(0x1F600) + wchar_t(0xD800);
    auto text = [&](int maxLen) {
        std::wstring s;
        for (int i = pick(maxLen + 1); i > 0; --i)
            s += alphabet[std::size_t(pick(int(alphabet.size())))];
        return s;
    };
    // 5 names stay below the index threshold of 16, while 40 and 300 can pass it.
    for (int names : {5, 40, 300}) {
        SCOPED_TRACE(names);
        std::vector<std::wstring> pool;
        for (int i = 0; i < names; ++i) pool.push_back(L"n" + std::to_wstring(i) + text(4));
        std::map<std::wstring, std::wstring> model;
        KeyProperties store;
        auto namesake = [&](const std::wstring& n) {
            for (auto it = model.begin(); it != model.end(); ++it)
                if (plat::iequals(it->first, n)) return it;
            return model.end();
        };
        for (int step = 0; step < 4000; ++step) {
            std::wstring name = pool[std::size_t(pick(names))];
            if (pick(2)) name = plat::toUpperAscii(name);
            if (pick(5) == 0) {
                const std::size_t i = store.findIgnoringCase(name);
                auto m = namesake(name);
                ASSERT_EQ(i == KeyProperties::npos, m == model.end());
                if (m != model.end()) {
                    store.erase(i);
                    model.erase(m);
                }
                continue;
            }
            // One value in eight may have up to 200 characters, the others up to 12, so values are
            // replaced both in place and by appending.
            const std::wstring value = text(pick(8) == 0 ? 200 : 12);
            store.setProperty(name, value);
            auto m = namesake(name);
            if (m != model.end())
                m->second = value;
            else
                model.emplace(name, value);
            if (step % 97 == 0) store.shrinkToFit();
        }
        ASSERT_EQ(store.size(), model.size());
        std::size_t i = 0;
        for (const auto& [name, value] : store) {
            auto m = std::next(model.begin(), std::ptrdiff_t(i++));
            EXPECT_EQ(name.str(), m->first);
            EXPECT_EQ(value.str(), m->second);
            EXPECT_EQ(store.find(m->first), i - 1);
            EXPECT_EQ(store.findIgnoringCase(plat::toLowerAscii(m->first)), i - 1);
        }
        EXPECT_EQ(store.find(L"missing"), KeyProperties::npos);
        const KeyProperties copy = store;
        EXPECT_TRUE(copy == store);
        // The map hands over its names in order, so each is added at the end, and the result has
        // to equal a store filled in random order.
        KeyProperties built(model.begin(), model.end());
        EXPECT_TRUE(built == store);
    }
}

}  // namespace
