#pragma once
// What the fuzz targets share.
//   check(ok, what)   a property that does not hold is a finding: it is named
//                     on standard error and the run aborts, so that the fuzzer
//                     keeps the input that broke it
//   as_text(data, n)  the fuzzer's bytes as text
//   split(text, sep)  the pieces between separators, empty ones included
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>
#include <vector>

namespace fuzz {

inline void check(bool ok, std::string_view what, std::source_location where = std::source_location::current()) {
    if (ok) return;
    std::fprintf(stderr, "property broken at %s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(sep);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

}  // namespace fuzz
