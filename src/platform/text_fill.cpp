// Growing a string without zeroing its new characters. Built as C++23 (see CMakeLists.txt) for
// std::basic_string::resize_and_overwrite; the rest of the tree stays C++20.
#include "platform/text_fill.h"

#include <string>

namespace plat::detail {

namespace {

template <class S, class F>
void grow(S& s, std::size_t n, F fill, void* context) {
    const std::size_t at = s.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
    s.resize_and_overwrite(at + n,
                           [&](auto* p, std::size_t) { return at + fill(context, p + at, n); });
#else
    s.resize(at + n);
    s.resize(at + fill(context, s.data() + at, n));
#endif
}

}  // namespace

void appendFilled(std::string& s, std::size_t n, FillBytes fill, void* context) {
    grow(s, n, fill, context);
}

void appendFilled(std::wstring& s, std::size_t n, FillWide fill, void* context) {
    grow(s, n, fill, context);
}

}  // namespace plat::detail
