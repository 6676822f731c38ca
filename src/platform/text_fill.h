// Growing a string by text written in place, without zeroing the new characters first: large
// texts (a key tree's file, a UTF-16LE conversion) are then written once, not twice.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace plat {

namespace detail {
using FillBytes = std::size_t (*)(void* context, char* out, std::size_t n);
using FillWide = std::size_t (*)(void* context, wchar_t* out, std::size_t n);
void appendFilled(std::string& s, std::size_t n, FillBytes fill, void* context);
void appendFilled(std::wstring& s, std::size_t n, FillWide fill, void* context);
}  // namespace detail

// Appends n characters to s that fill(p, n) writes at p; fill returns how many of them it kept
// (at most n), and s ends there.
template <class String, class Fill>
void appendFilled(String& s, std::size_t n, Fill&& fill) {
    using C = typename String::value_type;
    using F = std::remove_reference_t<Fill>;
    detail::appendFilled(
        s, n,
        [](void* f, C* p, std::size_t k) -> std::size_t { return (*static_cast<F*>(f))(p, k); },
        const_cast<void*>(static_cast<const void*>(&fill)));
}

}  // namespace plat
