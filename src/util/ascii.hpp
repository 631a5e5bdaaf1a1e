#pragma once
// iequals_ascii: whether two texts are equal when the ASCII letters are
// compared without regard to case; every other byte must match as it is.
// The project's one case-blind compare. Boost 1.74's beast::iequals reads a
// byte past the end of both texts when they differ only in case, so it is
// called nowhere.
#include <cstddef>
#include <string_view>

namespace util {

constexpr char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    return true;
}

}  // namespace util
