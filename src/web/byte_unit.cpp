/*
 * Converts byte counts written as a number with an optional unit to plain counts, and back.
 * parse_byte_unit trims blanks, reads the whole part with checked arithmetic and up to six
 * fractional digits, then scales both by the unit's factor, refusing overflow. format_byte_unit
 * picks the largest binary unit that divides the count exactly.
 */
#include "web/byte_unit.hpp"

#include <utility>

#include "util/ascii.hpp"

namespace web {
namespace {

// Matches the whole unit case-blind, so "KB", "kB" and "kb" all give 1000; the empty entry lets a
// bare number mean bytes.
std::optional<std::uint64_t> multiplier(std::string_view unit) {
    static constexpr std::pair<std::string_view, std::uint64_t> units[] = {
        {"", 1},
        {"b", 1},
        {"kb", 1000ull},
        {"kib", 1ull << 10},
        {"mb", 1000ull * 1000},
        {"mib", 1ull << 20},
        {"gb", 1000ull * 1000 * 1000},
        {"gib", 1ull << 30},
        {"tb", 1000ull * 1000 * 1000 * 1000},
        {"tib", 1ull << 40},
        {"pb", 1000ull * 1000 * 1000 * 1000 * 1000},
        {"pib", 1ull << 50},
        {"eb", 1000ull * 1000 * 1000 * 1000 * 1000 * 1000},
        {"eib", 1ull << 60},
    };
    for (auto [name, factor] : units)
        if (util::iequals_ascii(unit, name)) return factor;
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> parse_byte_unit(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);

    std::size_t i = 0;
    std::uint64_t whole = 0;
    while (i < text.size() && is_digit(text[i])) {
        // Each digit is checked for overflow, so "18446744073709551616" (2^64) fails here.
        if (__builtin_mul_overflow(whole, 10u, &whole) || __builtin_add_overflow(whole, unsigned(text[i] - '0'), &whole))
            return std::nullopt;
        ++i;
    }
    if (i == 0) return std::nullopt;
    // At most six fractional digits count; finer ones cannot change a byte count
    // of a sensible limit.
    std::uint64_t frac = 0, denom = 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) {
            // Digits past the sixth are still consumed but ignored, so "1.0000009 KiB" parses like
            // "1.000000 KiB".
            if (denom < 1'000'000) {
                frac = frac * 10 + unsigned(text[i] - '0');
                denom *= 10;
            }
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    while (i < text.size() && blank(text[i])) ++i;
    auto factor = multiplier(text.substr(i));
    if (!factor) return std::nullopt;

    std::uint64_t bytes;
    if (__builtin_mul_overflow(whole, *factor, &bytes)) return std::nullopt;
    // Splitting the product keeps factor × frac from overflowing for large units. For "1.5 MB":
    // frac 5, denom 10, factor 1,000,000; part = 100,000 × 5 + 0 = 500,000, total 1,500,000.
    std::uint64_t part = *factor / denom * frac + (*factor % denom) * frac / denom;
    if (__builtin_add_overflow(bytes, part, &bytes)) return std::nullopt;
    return bytes;
}

std::string format_byte_unit(std::uint64_t bytes) {
    static constexpr std::string_view names[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    // Zero stops the loop at once, since it divides forever; 1048576 divides twice to "1 MiB",
    // 1536 stays "1536 B", and EiB is the cap.
    while (bytes != 0 && unit + 1 < std::size(names) && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + std::string(names[unit]);
}

}  // namespace web
