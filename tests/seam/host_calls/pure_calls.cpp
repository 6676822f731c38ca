// What passes: copies, compares, lengths, conversions, formatting into memory, the heap, threads
// and their locks, the C++ runtime.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

std::string pureCalls(const char* text, const wchar_t* wide, std::mutex& m) {
    // Held until the function returns or throws.
    std::lock_guard<std::mutex> lock(m);
    char buffer[64];
    // Two 64-bit numbers take at most 20 characters each, so with the space and the terminator
    // they fit in 64.
    std::snprintf(buffer, sizeof buffer, "%ld %zu", std::strtol(text, nullptr, 10),
                  std::wcslen(wide));
    // With text "7" and wide L"ab", out is "7 2", then "7", then the text of 1.5. Text without a
    // leading number makes stoi throw.
    std::string out = buffer + std::to_string(std::stoi(text)) + std::to_string(1.5);
    if (std::strcmp(text, "x") == 0 || std::memchr(text, 'y', std::strlen(text)))
        throw std::runtime_error(out);
    auto shared = std::make_shared<std::vector<int>>(8, std::toupper(text[0]));
    std::sort(shared->begin(), shared->end());
    // The worker holds its own share of the vector.
    std::thread worker([shared] { shared->push_back(1); });
    // The join comes before size() so that the push has finished: 8 elements have become 9.
    worker.join();
    return out + std::to_string(shared->size());
}
