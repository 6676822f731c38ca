// A long table-driven test run as several CTest entries. The build registers such a test once per
// part with MIREL_TEST_PART=k/n (mirel_folder_tests' PARTS); each entry runs the rows i with
// i % n == k, so the entries together run every row, each fits the time limit, and a parallel run
// spreads them. Unset (the binary run by hand), every row is the run's. Header only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace testpart {

struct Part {
    std::size_t index = 0;
    std::size_t count = 1;
};

// MIREL_TEST_PART as k/n with k < n; a value of another form fails the test that reads it, which
// then runs every row rather than none.
inline Part current() {
    const char* text = std::getenv("MIREL_TEST_PART");
    if (!text || !*text) return {};
    char* end = nullptr;
    const unsigned long k = std::strtoul(text, &end, 10);
    if (end != text && *end == '/') {
        char* last = nullptr;
        const unsigned long n = std::strtoul(end + 1, &last, 10);
        if (last != end + 1 && *last == '\0' && k < n) return {std::size_t(k), std::size_t(n)};
    }
    ADD_FAILURE() << "MIREL_TEST_PART=" << text << " is not k/n with k < n";
    return {};
}

// Whether the row at `row` is this part's.
inline bool mine(std::size_t row) {
    const Part part = current();
    return row % part.count == part.index;
}

// This part's rows of `rows`, in their order.
template <class T>
std::vector<T> share(const std::vector<T>& rows) {
    const Part part = current();
    std::vector<T> out;
    for (std::size_t i = part.index; i < rows.size(); i += part.count) out.push_back(rows[i]);
    return out;
}

}  // namespace testpart
